// windowcut.cpp - windowcut: sorts a window list, packs its times eight to a line and writes an
// rdseed answer script that cuts those windows out of a SEED volume.
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "shellcmd.h"
#include "textio.h"
#include "units.h"
#include "wlist.h"
#include "worklock.h"

#ifndef NOISEKIT_LIST_DIR
#error "NOISEKIT_LIST_DIR (directory of the window lists and scripts) must be defined by the build"
#endif

namespace {

// The list directory is fixed at build time; a typed name keeps 41 characters behind it whatever
// its length, so a test build with a short relative folder behaves like the installed program.
constexpr std::string_view kListDir = NOISEKIT_LIST_DIR;
constexpr std::size_t kTypedKept = 41;
constexpr std::size_t kNameLen = kListDir.size() + kTypedKept;

// Program-wide state of one run.
struct Windowcut {
    textio::FText<kListDir.size()> direct;
    textio::FText<kNameLen> filein;    // window list path
    textio::FText<kNameLen> fileout;   // script path
    textio::FText<60> seedvol;         // volume name or tape device, as typed
    textio::FText<4> chan;             // channel code or pattern such as VH?
    prespec::Windows w;             // the windows read and the lines of the times files
    int nn;                         // request passes: n/8 + 1
    int status;                     // exit status of the end after the script: 1 once a command
                                    // has failed or the list ended inside a window record, so
                                    // that no run with a fault passes for done
};

Windowcut wc;

// Two runs in one folder would share the work files "junk", "strtimes" and "endtimes" and write
// one station's windows into the other's list or script.  The lock is taken before the first
// question, so a refused run has asked nothing and written nothing.
void lockworkfolder() {
    int err = 0;
    switch (prespec::lockfolder(err)) {
        case prespec::FolderLock::Held:
            return;
        case prespec::FolderLock::Busy:
            textio::abend(1, "windowcut: another run is working in this folder (it holds the folder's "
                          "lock); nothing done\n");
        case prespec::FolderLock::Unavailable:
            textio::write_line(0, textio::cat({"windowcut: the working folder cannot be locked (",
                                         std::strerror(err), "); going on without the lock"}));
            return;
    }
}

// Reads a whole-line answer into `answer` after its prompt lines.
template <std::size_t N>
void ask(std::initializer_list<std::string_view> prompt, textio::FText<N>& answer) {
    for (std::string_view line : prompt) textio::ldwrite(6, {line});
    textio::fread(5, "(a)", {&answer});
}

// Runs one command line, shows its completion status on `unit` and returns it.
int run(const std::string& cmd, int unit) {
    textio::flush_all();  // our own lines come before anything the command writes
    int status = prespec::runcmd(cmd);
    textio::ldwrite(unit, {status});
    return status;
}

// Sorts the window list in place with the system's sort.  The name goes to the shell as one
// quoted word, so whatever the operator typed cannot run or redirect anything.  A list that does
// not exist ends the run here: the move would otherwise create it from the empty sort output.
// A sort that fails (on a full disk, say) leaves a cut or empty "junk", so the move runs only
// after a sort that succeeded, and the list is otherwise kept as it was.
// Returns true when both commands succeeded.
bool sortlist(const textio::FText<kNameLen>& filein) {
    textio::open(units::kWindowList, filein.view(), textio::Mode::Read, textio::Status::Old);
    textio::close(units::kWindowList);
    std::string q = prespec::shquote(filein.trimmed());
    int sorted = run(textio::format("('sort ',a,'>junk')", {q}), 6);
    if (sorted != 0) {
        textio::write_line(0, textio::cat({"windowcut: the sort failed (status ", std::to_string(sorted),
                                     "); window list ", filein.trimmed(),
                                     " is kept as it was, unsorted"}));
        return false;
    }
    return run(textio::format("('mv junk ',a)", {q}), 6) == 0;
}

// The edits that turn the packed times into rdseed's form: no blanks, then one after each time.
constexpr std::string_view kEdits[] = {
    "sed '1,$s/ //g' < strtimes > junk",
    "sed '1,$s/;/ /g' < junk >strtimes",
    "sed '1,$s/ //g' < endtimes > junk",
    "sed '1,$s/;/ /g' < junk >endtimes",
};

}  // namespace

int main() {
    lockworkfolder();
    wc.direct = kListDir;
    ask({"Enter the qwlist file name"}, wc.filein);
    wc.filein = textio::cat({wc.direct.view(), wc.filein.view()});
    ask({"Enter output file name (e.g. rdsd.pfo_vh.cmd)"}, wc.fileout);
    wc.fileout = textio::cat({wc.direct.view(), wc.fileout.view()});
    ask({"Enter the seed volume name to read from:", "         i.e. tape device (e.g./dev/nrst0)",
         "      or seed volume name (e.g.PFO.seed)"},
        wc.seedvol);
    ask({"Enter the channel or channels  e.g. VH?"}, wc.chan);

    if (!sortlist(wc.filein)) wc.status = 1;
    prespec::Windows& w = wc.w;
    if (!prespec::readlist(units::kWindowList, wc.filein.view(), w)) wc.status = 1;
    textio::ldwrite(6, {"n=", w.n});
    wc.nn = w.n / prespec::kTimesPerLine + 1;
    textio::ldwrite(6, {"nn=", wc.nn});

    prespec::writetimes(units::kStartTimes, "strtimes", w.yrs, w.jdys, w.hrs, w.mns, w.n);
    prespec::writetimes(units::kEndTimes, "endtimes", w.yre, w.jdye, w.hre, w.mne, w.n);
    for (std::string_view edit : kEdits) {
        if (run(std::string(edit), 0) != 0) wc.status = 1;
    }

    prespec::writescript(units::kRdseedScript, units::kStartTimes, units::kEndTimes, wc.fileout.view(),
                         wc.seedvol.view(), wc.chan.view(), w, wc.nn);
    textio::finish();
    return wc.status;
}
