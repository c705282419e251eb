// wlist.h - windowcut's window list: reading the window records, writing the times files and the
// rdseed answer script.
#pragma once

#include <string_view>

#include "textio.h"

namespace prespec {

constexpr int kMaxWindows = 160;   // one rdseed run per list; later records are not read
constexpr int kTimesPerLine = 8;   // rdseed takes at most eight windows per request

// The windows of one list and the lines of the times files being turned into requests.
struct Windows {
    textio::FText<4> sta;   // station of the last record read
    textio::FText<4> net;   // read, never used
    // Window start and end: full year, month, day, hour, minute, second, day of year.
    int yrs[kMaxWindows], ms[kMaxWindows], dys[kMaxWindows], hrs[kMaxWindows], mns[kMaxWindows];
    float scs[kMaxWindows];
    int yre[kMaxWindows], me[kMaxWindows], dye[kMaxWindows], hre[kMaxWindows], mne[kMaxWindows];
    float sce[kMaxWindows];
    int jdys[kMaxWindows], jdye[kMaxWindows];
    int leap;
    int n;   // windows read
    textio::FText<120> linestr, lineend;
};

// readlist: the windows of a list, read after its nine header lines up to the end of the list or
// the 160th window.
//   unit   (in)  the unit the list is read on, closed again before the return.
//   filein (in)  the list's name (opened for reading, created empty when missing).
//   w      (out) w.n windows; two-digit years get their century, each date its own leap flag and
//                day of year.
// Returns false when the list ends inside a window record: a last record cut short, or a quote
// left open that takes the rest of the list.  The windows before it are kept, and one line on
// standard error names the record and its station.  A list shorter than its header or an
// unreadable value ends the run with the input error report (status 2); a month outside 1 to 12
// or a day of month outside 1 to 31 ends it with a message naming the record (status 1).
bool readlist(int unit, std::string_view filein, Windows& w);

// writetimes: the times file `name` (in), written on `unit` (in) in one formatted write and
// closed: year, day of year, hour and minute of each window (seconds dropped), eight to a record.
//   yr, jday, hr, mn (in) tables of the windows' times, entries 1..n.
//   n  (in) windows; at most kMaxWindows are written.
void writetimes(int unit, const char* name, const int* yr, const int* jday, const int* hr,
                const int* mn, int n);

// writescript: the rdseed script, then "quit"; a list without windows gets "quit" alone.
//   script_unit, fileout (in) the unit and the name the script is written to.
//   start_unit, end_unit (in) the units "strtimes" and "endtimes" are read on, one line each per
//                        pass.
//   seedvol, chan (in) volume and channel, written at their full widths.
//   w  (in/out) w.n windows; w.linestr and w.lineend take the lines read.
//   nn (in) passes, one 15-line request each, as long as "strtimes" has lines.
// Every file is closed before the return.  "endtimes" ending before "strtimes" ends the run with
// the input error report.
void writescript(int script_unit, int start_unit, int end_unit, std::string_view fileout,
                 std::string_view seedvol, std::string_view chan, Windows& w, int nn);

}  // namespace prespec
