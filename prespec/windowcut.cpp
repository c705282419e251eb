// windowcut.cpp - windowcut: sorts a window list, packs its times eight to a line and writes an
// rdseed answer script that cuts those windows out of a SEED volume.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "julday.h"
#include "shellcmd.h"
#include "textio.h"

#ifndef NOISEKIT_LIST_DIR
#error "NOISEKIT_LIST_DIR (directory of the window lists and scripts) must be defined by the build"
#endif

namespace {

// The list directory is fixed at build time; a typed name keeps 41 characters behind it whatever
// its length, so a test build with a short relative folder behaves like the installed program.
constexpr std::string_view kListDir = NOISEKIT_LIST_DIR;
constexpr std::size_t kTypedKept = 41;
constexpr std::size_t kNameLen = kListDir.size() + kTypedKept;

constexpr int kMaxWindows = 160;   // one rdseed run per list; later records are not read
constexpr int kTimesPerLine = 8;   // rdseed takes at most eight windows per request

// Units of the files of a run.
constexpr int kListUnit = 1;
constexpr int kStartUnit = 2;
constexpr int kEndUnit = 3;
constexpr int kScriptUnit = 4;

// A time cut to its minute, packed for rdseed: year,day,hour:minute; eight to a record.
constexpr std::string_view kTimesLayout = "(8(i4,',',i3,',',i2,':',i2,';'))";

// Program-wide state of one run.
struct Windowcut {
    tio::FText<kListDir.size()> direct;
    tio::FText<kNameLen> filein;    // window list path
    tio::FText<kNameLen> fileout;   // script path
    tio::FText<60> seedvol;         // volume name or tape device, as typed
    tio::FText<4> chan;             // channel code or pattern such as VH?
    tio::FText<4> sta;              // station of the last record read
    tio::FText<4> net;              // read, never used
    // Window start and end: full year, month, day, hour, minute, second, day of year.
    int yrs[kMaxWindows], ms[kMaxWindows], dys[kMaxWindows], hrs[kMaxWindows], mns[kMaxWindows];
    float scs[kMaxWindows];
    int yre[kMaxWindows], me[kMaxWindows], dye[kMaxWindows], hre[kMaxWindows], mne[kMaxWindows];
    float sce[kMaxWindows];
    int jdys[kMaxWindows], jdye[kMaxWindows];
    int leap;
    int n;    // windows read
    int nn;   // request passes: n/8 + 1
    tio::FText<120> linestr, lineend;
};

Windowcut wc;

// Reads a whole-line answer into `answer` after its prompt lines.
template <std::size_t N>
void ask(std::initializer_list<std::string_view> prompt, tio::FText<N>& answer) {
    for (std::string_view line : prompt) tio::ldwrite(6, {line});
    tio::fread(5, "(a)", {&answer});
}

// Runs one command line and shows its completion status on `unit`.
void run(const std::string& cmd, int unit) {
    tio::flush_all();  // our own lines come before anything the command writes
    int status = prespec::runcmd(cmd);
    tio::ldwrite(unit, {status});
}

// Sorts the window list in place with the system's sort.  The name goes to the shell as one
// quoted word, so whatever the operator typed cannot run or redirect anything.  A list that does
// not exist ends the run here: the move would otherwise create it from the empty sort output.
void sortlist(const tio::FText<kNameLen>& filein) {
    tio::open(kListUnit, filein.view(), tio::Status::Old);
    tio::close(kListUnit);
    std::string q = prespec::shquote(filein.trimmed());
    run(tio::format("('sort ',a,'>junk')", {q}), 6);
    run(tio::format("('mv junk ',a)", {q}), 6);
}

[[noreturn]] void badmonth(int rec, std::string_view which, int mo) {
    tio::abend(1, tio::cat({"windowcut: window list ", wc.filein.trimmed(), ", window record ",
                            std::to_string(rec), " (station ", wc.sta.trimmed(), "): ", which,
                            " month ", std::to_string(mo), " is outside 1 to 12\n"}));
}

// Reads the windows after the nine header lines, up to the end of the list or the 160th window.
// Each date gets its own century and its own leap flag.
void readlist() {
    tio::open(kListUnit, wc.filein.view());
    tio::fread(kListUnit, "(8(/))", {});
    int i = 0;
    while (i < kMaxWindows) {
        tio::Rd rd = tio::ldread(kListUnit,
                                 {&wc.sta, &wc.net, &wc.yrs[i], &wc.ms[i], &wc.dys[i], &wc.hrs[i],
                                  &wc.mns[i], &wc.scs[i], &wc.yre[i], &wc.me[i], &wc.dye[i],
                                  &wc.hre[i], &wc.mne[i], &wc.sce[i]},
                                 tio::kEnd);
        if (rd == tio::Rd::End) break;
        wc.yrs[i] = prespec::fullyear(wc.yrs[i]);
        wc.yre[i] = prespec::fullyear(wc.yre[i]);
        wc.leap = prespec::leapflag(wc.yrs[i]);
        if (!prespec::julday(wc.leap, wc.ms[i], wc.dys[i], wc.jdys[i]))
            badmonth(i + 1, "start", wc.ms[i]);
        wc.leap = prespec::leapflag(wc.yre[i]);
        if (!prespec::julday(wc.leap, wc.me[i], wc.dye[i], wc.jdye[i]))
            badmonth(i + 1, "end", wc.me[i]);
        ++i;
    }
    wc.n = i;
    tio::close(kListUnit);
}

// Writes the times of windows 1..n in one formatted write: eight to a record by reversion.
void writetimes(int unit, const char* name, const int* yr, const int* jday, const int* hr,
                const int* mn, int n) {
    static std::array<tio::WItem, 4 * kMaxWindows> items;
    if (n > kMaxWindows) n = kMaxWindows;  // the table holds 160 windows
    for (int i = 0; i < n; ++i) {
        items[4 * i] = yr[i];
        items[4 * i + 1] = jday[i];
        items[4 * i + 2] = hr[i];
        items[4 * i + 3] = mn[i];
    }
    tio::open(unit, name);
    tio::fwrite(unit, kTimesLayout, tio::WList(items.data(), static_cast<std::size_t>(4 * n)));
    tio::close(unit);
}

// One request of up to eight windows: the answers to rdseed's questions in its order.
void writeblock() {
    tio::fwrite(kScriptUnit, "(a)", {wc.seedvol});
    tio::fwrite(kScriptUnit, "(a)", {"datalist"});
    tio::fwrite(kScriptUnit, "(a)", {"1"});
    tio::fwrite(kScriptUnit, "(a)", {"d"});
    tio::fwrite(kScriptUnit, "(a)", {""});
    // A three-letter station must not carry a blank into rdseed's station answer.
    if (wc.sta.at(4) == ' ')
        tio::fwrite(kScriptUnit, "(a)", {wc.sta.sub(1, 3)});
    else
        tio::fwrite(kScriptUnit, "(a)", {wc.sta});
    tio::fwrite(kScriptUnit, "(a)", {wc.chan});
    tio::fwrite(kScriptUnit, "(a)", {""});
    tio::fwrite(kScriptUnit, "(a)", {"1"});
    tio::fwrite(kScriptUnit, "(a)", {"N"});
    tio::fwrite(kScriptUnit, "(a)", {"0"});
    tio::fwrite(kScriptUnit, "(a)", {wc.linestr});
    tio::fwrite(kScriptUnit, "(a)", {wc.lineend});
    tio::fwrite(kScriptUnit, "(a)", {"200000"});
    tio::fwrite(kScriptUnit, "(a)", {"N"});
}

// The script: one request per line of times, then "quit".  A list without windows gets "quit"
// alone rather than a request with blank times.
void writescript() {
    tio::open(kScriptUnit, wc.fileout.view());
    tio::open(kStartUnit, "strtimes");
    tio::open(kEndUnit, "endtimes");
    for (int k = 1; k <= wc.nn && wc.n > 0; ++k) {
        // With n a multiple of 8 the last pass finds no line; nothing can follow that end.
        if (tio::fread(kStartUnit, "(a)", {&wc.linestr}, tio::kEnd) == tio::Rd::End) break;
        tio::fread(kEndUnit, "(a)", {&wc.lineend});
        writeblock();
    }
    tio::fwrite(kScriptUnit, "(a)", {"quit"});
    tio::close(kStartUnit);
    tio::close(kEndUnit);
    tio::close(kScriptUnit);
}

}  // namespace

int main() {
    wc.direct = kListDir;
    ask({"Enter the qwlist file name"}, wc.filein);
    wc.filein = tio::cat({wc.direct.view(), wc.filein.view()});
    ask({"Enter output file name (e.g. rdsd.pfo_vh.cmd)"}, wc.fileout);
    wc.fileout = tio::cat({wc.direct.view(), wc.fileout.view()});
    ask({"Enter the seed volume name to read from:", "         i.e. tape device (e.g./dev/nrst0)",
         "      or seed volume name (e.g.PFO.seed)"},
        wc.seedvol);
    ask({"Enter the channel or channels  e.g. VH?"}, wc.chan);

    sortlist(wc.filein);
    readlist();
    tio::ldwrite(6, {"n=", wc.n});
    wc.nn = wc.n / kTimesPerLine + 1;
    tio::ldwrite(6, {"nn=", wc.nn});

    writetimes(kStartUnit, "strtimes", wc.yrs, wc.jdys, wc.hrs, wc.mns, wc.n);
    writetimes(kEndUnit, "endtimes", wc.yre, wc.jdye, wc.hre, wc.mne, wc.n);
    run("sed '1,$s/ //g' < strtimes > junk", 0);
    run("sed '1,$s/;/ /g' < junk >strtimes", 0);
    run("sed '1,$s/ //g' < endtimes > junk", 0);
    run("sed '1,$s/;/ /g' < junk >endtimes", 0);

    writescript();
    tio::finish();
    return 0;
}
