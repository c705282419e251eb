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
    tio::FText<4> sta;   // station of the last record read
    tio::FText<4> net;   // read, never used
    // Window start and end: full year, month, day, hour, minute, second, day of year.
    int yrs[kMaxWindows], ms[kMaxWindows], dys[kMaxWindows], hrs[kMaxWindows], mns[kMaxWindows];
    float scs[kMaxWindows];
    int yre[kMaxWindows], me[kMaxWindows], dye[kMaxWindows], hre[kMaxWindows], mne[kMaxWindows];
    float sce[kMaxWindows];
    int jdys[kMaxWindows], jdye[kMaxWindows];
    int leap;
    int n;   // windows read
    tio::FText<120> linestr, lineend;
};

// Reads the windows of the list `filein` (on `unit`) after its nine header lines, up to the end of
// the list or the 160th window, into w (w.n windows).  Two-digit years get their century, each date
// its own leap flag and day of year.  Ends the run through the layer with the input error report
// for a list shorter than its header or an unreadable value, and with a message naming the record
// (status 1) for a month outside 1 to 12 or a day of month outside 1 to 31.
// Returns false when the list ends inside a window record: a last record cut short, or a quote
// left open that takes the rest of the list.  The windows before it are kept, and one line on
// standard error names the record and its station.
bool readlist(int unit, std::string_view filein, Windows& w);

// Writes the times of windows 1..n into the file `name` on `unit`, in one formatted write: year,
// day of year, hour and minute of each (seconds dropped), eight to a record.
void writetimes(int unit, const char* name, const int* yr, const int* jday, const int* hr,
                const int* mn, int n);

// Writes the rdseed script `fileout`: for each of the nn passes one 15-line request built from the
// next lines of "strtimes" and "endtimes" (read on start_unit and end_unit into w.linestr and
// w.lineend), then "quit".  seedvol and chan are written at their full widths.  A list without
// windows gets "quit" alone.
void writescript(int script_unit, int start_unit, int end_unit, std::string_view fileout,
                 std::string_view seedvol, std::string_view chan, Windows& w, int nn);

}  // namespace prespec
