// windowlist_fuzz.cpp - fuzz target of windowcut's window-list reader: an arbitrary list read after
// its nine header lines, then the times files and the script written from what was read.
//
// The reader lives in windowcut.cpp's own namespace, beside the program's main; the program's
// source file is compiled into this target as it stands (its main renamed), so the target calls
// the program's real routines.
#define main windowcut_program_main
#include "windowcut.cpp"
#undef main

#include <cstring>
#include <string>

#include "fuzzkit.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::setup();
    // The times files are written in the working folder.
    if (::chdir(fuzzkit::scratch().c_str()) != 0) fuzzkit::broken("chdir");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t how = in.u8();
    fuzzkit::put_file("qwlist", in.rest());

    wc = Windowcut{};
    wc.filein = "qwlist";
    wc.fileout = "script";
    wc.seedvol = "PFO.seed";
    wc.chan = "VH?";
    try {
        readlist();
        FUZZ_REQUIRE(wc.n >= 0 && wc.n <= kMaxWindows);
        for (int i = 0; i < wc.n; ++i) {
            FUZZ_REQUIRE(wc.ms[i] >= 1 && wc.ms[i] <= 12 && wc.me[i] >= 1 && wc.me[i] <= 12);
        }
        if (how & 1) {
            wc.nn = wc.n / kTimesPerLine + 1;
            writetimes(kStartUnit, "strtimes", wc.yrs, wc.jdys, wc.hrs, wc.mns, wc.n);
            writetimes(kEndUnit, "endtimes", wc.yre, wc.jdye, wc.hre, wc.mne, wc.n);
            writescript();
        }
    } catch (const fuzzkit::Ended& e) {
        // Fewer than nine lines, an unreadable value, a month outside 1 to 12.
        FUZZ_REQUIRE(e.status != 0);
        FUZZ_REQUIRE(!e.report.empty() && e.report.back() == '\n');
    }
    tio::close_all();
    return 0;
}
