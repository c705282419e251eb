// rsac1_fuzz.cpp - fuzz target of the SAC reader rsac1: arbitrary bytes as a SAC file, steered
// towards either byte order, read with arbitrary capacities into arrays of arbitrary sizes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzkit.h"
#include "sac.h"

namespace {

constexpr float kSentinel = -4.0e33f;
constexpr std::size_t kNvhdrByte = 76 * 4;   // word 77
constexpr std::size_t kLevenByte = 105 * 4;  // word 106

void put_word(std::string& f, std::size_t at, std::uint32_t v, bool little) {
    if (f.size() < at + 4) f.resize(at + 4, '\0');
    for (int k = 0; k < 4; ++k) {
        const int shift = little ? 8 * k : 8 * (3 - k);
        f[at + k] = static_cast<char>((v >> shift) & 0xff);
    }
}

bool is_status(int s) {
    using namespace sac;
    return s == kSuccess || s == kShortRead || s == kOpenFailed || s == kNoSuchFile ||
           s == kReadFailed || s == kNoFreeUnit || s == kNotEvenlySpaced;
}

}  // namespace

FUZZKIT_INITIALIZE_WITH_CATALOGUE  // SAC files go through the SAC reader and its messages

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t how = in.u8();
    const std::int32_t maxpts_raw = in.i32();
    const std::uint8_t sizing = in.u8();
    std::string file(in.rest());

    // Byte order: leave the file as it is, or make its version word read 6 one way or the other,
    // optionally with LEVEN set in the same order.
    const int order = how & 3;
    if (order == 1 || order == 2) {
        const bool little = order == 2;
        put_word(file, kNvhdrByte, 6, little);
        if (how & 4) put_word(file, kLevenByte, 1, little);
    }
    // Capacities: mostly small, now and then the extremes.
    int maxpts = maxpts_raw;
    if ((how & 0x18) == 0) maxpts = maxpts_raw % 5000;
    std::size_t room;
    switch (sizing & 3) {
        case 0: room = static_cast<std::size_t>(std::clamp(maxpts, 0, 8192)); break;
        case 1: room = sizing >> 2; break;
        case 2: room = static_cast<std::size_t>(std::clamp(maxpts, 0, 8192)) + (sizing >> 2); break;
        default: room = 0; break;
    }

    const std::string path = fuzzkit::scratch() + "/f.sac";
    fuzzkit::put_file(path, file);
    textio::FText<80> name(path);

    std::vector<float> y(room, kSentinel);
    int nlen = -17;
    float beg = 123.0f, del = 456.0f;
    int nerr = 99999;
    try {
        sac::rsac1(name.view(), std::span<float>(y.data(), y.size()), nlen, beg, del, maxpts, nerr);
    } catch (const textio::testing::AbendThrown&) {
        fuzzkit::broken("rsac1 ended the run on a file (it reports by status only)");
    }

    FUZZ_REQUIRE(is_status(nerr));
    if (nerr == sac::kNotEvenlySpaced || nerr == sac::kNoSuchFile || nerr == sac::kOpenFailed ||
        nerr == sac::kNoFreeUnit) {
        FUZZ_REQUIRE(nlen == -17 && beg == 123.0f && del == 456.0f);
    }
    if (nerr <= 0) {
        FUZZ_REQUIRE(nlen >= 0);
        FUZZ_REQUIRE(nlen <= maxpts && static_cast<std::size_t>(nlen) <= y.size());
        FUZZ_REQUIRE(sac::hdr.npts == nlen);
        if (nerr == sac::kShortRead)
            FUZZ_REQUIRE(nlen == std::min<long long>(maxpts, static_cast<long long>(y.size())));
    }
    // Nothing written past the samples delivered.
    if (nlen >= 0 && nlen != -17) {
        for (std::size_t k = static_cast<std::size_t>(nlen); k < y.size(); ++k)
            FUZZ_REQUIRE(std::memcmp(&y[k], &kSentinel, sizeof(float)) == 0);
    }
    // Nothing stays open between calls.
    for (int u = 1; u <= units::kSacFreeTop; ++u)
        if (u != 5 && u != 6) FUZZ_REQUIRE(!sac::zbound(u) && !textio::is_open(u));
    return 0;
}
