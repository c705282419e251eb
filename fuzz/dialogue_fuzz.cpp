// dialogue_fuzz.cpp - fuzz target of noisedens's whole dialogue: arbitrary typed answers, with SAC
// files and a filter file at hand, run through the program from its first question to its end.
// Every '/' of the input is typed as '_': names then stay inside the scratch folder, and nothing
// outside it can be created.
#include <unistd.h>

#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fuzzkit.h"
#include "noisedens.h"
#include "../tests/tools/sacwrite.h"

namespace {

std::set<std::string> g_fixtures;

void fixture(const std::string& name, std::string_view data) {
    fuzzkit::put_file(name, data);
    g_fixtures.insert(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::setup();
    if (::chdir(fuzzkit::scratch().c_str()) != 0) fuzzkit::broken("chdir");
    ::setenv("SACAUX", fuzzkit::scratch().c_str(), 1);
    fixture("messages", " 108 File does not exist:\n 801 Data is not evenly spaced:\n");
    fixture("f.flt", "0.5\n-0.25\n0.1\n");
    fixture("e.flt", "");
    // SAC files: 200 and 1000 samples of a slow ramp, big- and little-endian, and an uneven one.
    auto sac = [](const char* name, int n, bool little, int leven) {
        sacwrite::File f;
        f.little = little;
        f.seti(sacwrite::kLeven, leven);
        std::vector<float> y(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<float>((k * 37) % 101) - 50.0f;
        f.set_samples(std::move(y));
        g_fixtures.insert(name);
        if (!f.write(name)) fuzzkit::broken("cannot write a SAC fixture");
    };
    sac("a.sac", 200, false, 1);
    sac("b.sac", 1000, true, 1);
    sac("u.sac", 100, false, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string typed(reinterpret_cast<const char*>(data), size);
    for (char& c : typed)
        if (c == '/') c = '_';
    fuzzkit::put_file("answers", typed);
    g_fixtures.insert("answers");
    if (!std::freopen("answers", "r", stdin)) fuzzkit::broken("cannot feed the answers");

    spectral::release_transform(noisedens::nd.fft);
    noisedens::nd.~State();
    new (&noisedens::nd) noisedens::State{};
    try {
        const int status = noisedens::run();
        FUZZ_REQUIRE(status == 0 || status == 1);
    } catch (const textio::testing::AbendThrown& e) {
        // An unreadable answer, the end of the answers, the stop above 8200, a missing filter file
        // or plot file left over: the report (or the stop) and its status.
        fuzzkit::require_failed_end(e);
    }
    FUZZ_REQUIRE(noisedens::nd.nsect >= 0 && noisedens::nd.nsect <= noisedens::kMaxSections);
    FUZZ_REQUIRE(noisedens::nd.pc.npts >= 0 && noisedens::nd.pc.npts <= noisedens::kMaxSamples);
    textio::close_all();
    // Whatever the run created goes; the fixtures stay.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        if (!g_fixtures.count(name)) std::filesystem::remove_all(entry.path(), ec);
    }
    return 0;
}
