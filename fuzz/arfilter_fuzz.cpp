// arfilter_fuzz.cpp - fuzz target of noisedens's AR filter-file reader (the given-filter mode,
// question 15a of the dialogue): an arbitrary file read as one tap a line.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzzkit.h"
#include "noisedens.h"

namespace {

double arf[noisedens::kMaxTaps + 8];

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzkit::scratch() + "/filter";
    fuzzkit::put_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
    noisedens::Text80 filnam(path);

    for (double& a : arf) a = -1.0e-300;
    const double guard = arf[noisedens::kMaxTaps];
    int nar = -1;
    try {
        nar = noisedens::read_filter_file(filnam, units::kArFilter, arf);
    } catch (const textio::testing::AbendThrown&) {
        fuzzkit::broken("reading an existing filter file ended the run");
    }
    FUZZ_REQUIRE(nar >= 1 && nar <= noisedens::kMaxTaps);
    FUZZ_REQUIRE(arf[0] == 1.0);
    // Nothing past the taps in use.
    for (int k = nar; k < noisedens::kMaxTaps + 8; ++k)
        FUZZ_REQUIRE(std::memcmp(&arf[k], &guard, sizeof guard) == 0);
    FUZZ_REQUIRE(!textio::is_open(units::kArFilter));
    return 0;
}
