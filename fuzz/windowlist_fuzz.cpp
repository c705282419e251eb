// windowlist_fuzz.cpp - fuzz target of windowcut's window-list reader: an arbitrary list read after
// its nine header lines, then the times files and the script written from what was read.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzzkit.h"
#include "units.h"
#include "wlist.h"

namespace {
prespec::Windows w;
}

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

    w = prespec::Windows{};
    try {
        prespec::readlist(units::kWindowList, "qwlist", w);
        FUZZ_REQUIRE(w.n >= 0 && w.n <= prespec::kMaxWindows);
        for (int i = 0; i < w.n; ++i) {
            FUZZ_REQUIRE(w.ms[i] >= 1 && w.ms[i] <= 12 && w.me[i] >= 1 && w.me[i] <= 12);
            FUZZ_REQUIRE(w.dys[i] >= 1 && w.dys[i] <= 31 && w.dye[i] >= 1 && w.dye[i] <= 31);
            FUZZ_REQUIRE(w.jdys[i] >= 1 && w.jdys[i] <= 366 && w.jdye[i] >= 1 && w.jdye[i] <= 366);
        }
        if (how & 1) {
            const int nn = w.n / prespec::kTimesPerLine + 1;
            prespec::writetimes(units::kStartTimes, "strtimes", w.yrs, w.jdys, w.hrs, w.mns, w.n);
            prespec::writetimes(units::kEndTimes, "endtimes", w.yre, w.jdye, w.hre, w.mne, w.n);
            prespec::writescript(units::kRdseedScript, units::kStartTimes, units::kEndTimes,
                                 "script", "PFO.seed", "VH? ", w, nn);
        }
    } catch (const textio::testing::AbendThrown& e) {
        // Fewer than nine lines, an unreadable value, a month outside 1 to 12 or a day
        // outside 1 to 31.
        fuzzkit::require_failed_end(e);
    }
    textio::close_all();
    return 0;
}
