// windowcut.cpp - windowcut: sorts a window list, packs its times eight to a line and writes an
// rdseed answer script that cuts those windows out of a SEED volume.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "shellcmd.h"
#include "textio.h"
#include "wlist.h"

#ifndef NOISEKIT_LIST_DIR
#error "NOISEKIT_LIST_DIR (directory of the window lists and scripts) must be defined by the build"
#endif

namespace {

// The list directory is fixed at build time; a typed name keeps 41 characters behind it whatever
// its length, so a test build with a short relative folder behaves like the installed program.
constexpr std::string_view kListDir = NOISEKIT_LIST_DIR;
constexpr std::size_t kTypedKept = 41;
constexpr std::size_t kNameLen = kListDir.size() + kTypedKept;

// Units of the files of a run.
constexpr int kListUnit = 1;
constexpr int kStartUnit = 2;
constexpr int kEndUnit = 3;
constexpr int kScriptUnit = 4;

// Program-wide state of one run.
struct Windowcut {
    tio::FText<kListDir.size()> direct;
    tio::FText<kNameLen> filein;    // window list path
    tio::FText<kNameLen> fileout;   // script path
    tio::FText<60> seedvol;         // volume name or tape device, as typed
    tio::FText<4> chan;             // channel code or pattern such as VH?
    prespec::Windows w;             // the windows read and the lines of the times files
    int nn;                         // request passes: n/8 + 1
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
    tio::open(kListUnit, filein.view(), tio::Mode::Read, tio::Status::Old);
    tio::close(kListUnit);
    std::string q = prespec::shquote(filein.trimmed());
    run(tio::format("('sort ',a,'>junk')", {q}), 6);
    run(tio::format("('mv junk ',a)", {q}), 6);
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
    prespec::Windows& w = wc.w;
    prespec::readlist(kListUnit, wc.filein.view(), w);
    tio::ldwrite(6, {"n=", w.n});
    wc.nn = w.n / prespec::kTimesPerLine + 1;
    tio::ldwrite(6, {"nn=", wc.nn});

    prespec::writetimes(kStartUnit, "strtimes", w.yrs, w.jdys, w.hrs, w.mns, w.n);
    prespec::writetimes(kEndUnit, "endtimes", w.yre, w.jdye, w.hre, w.mne, w.n);
    run("sed '1,$s/ //g' < strtimes > junk", 0);
    run("sed '1,$s/;/ /g' < junk >strtimes", 0);
    run("sed '1,$s/ //g' < endtimes > junk", 0);
    run("sed '1,$s/;/ /g' < junk >endtimes", 0);

    prespec::writescript(kScriptUnit, kStartUnit, kEndUnit, wc.fileout.view(), wc.seedvol.view(),
                         wc.chan.view(), w, wc.nn);
    tio::finish();
    return 0;
}
