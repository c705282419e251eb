// ldread_fuzz.cpp - fuzz target of the layer's list-directed reader: a file of arbitrary records
// read into a chosen list of integers, reals, doubles and texts, from a unit and as an internal
// record.
#include <array>
#include <cstring>
#include <vector>

#include "fuzzkit.h"
#include "units.h"

namespace {

using Places = fuzzkit::ReadPlaces<100>;
constexpr int kMaxItems = Places::kMaxItems;
constexpr fuzzkit::Marks kMarks{0x5a5a5a5a, -7.25e-3f, 1.0e300, '#'};

struct Plan {
    int nitems;
    int kind[kMaxItems];
    int tlen[kMaxItems];
};

std::vector<textio::RItem> items(const Plan& plan, Places& pl) {
    std::vector<textio::RItem> v;
    for (int k = 0; k < plan.nitems; ++k) {
        switch (plan.kind[k]) {
            case 0: v.emplace_back(&pl.i[k]); break;
            case 1: v.emplace_back(&pl.r[k]); break;
            case 2: v.emplace_back(&pl.d[k]); break;
            default:
                v.emplace_back(std::span<char>(pl.t[k], static_cast<std::size_t>(plan.tlen[k])));
        }
    }
    return v;
}

Places g_unit, g_text;

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    Plan plan{};
    const std::uint8_t head = in.u8();
    plan.nitems = (head & 7) + 1;
    const bool handled = (head & 8) == 0;
    for (int k = 0; k < plan.nitems; ++k) {
        const std::uint8_t b = in.u8();
        plan.kind[k] = b & 3;
        plan.tlen[k] = (b >> 2) % 100 + 1;
    }
    const std::string_view text = in.rest();
    const std::string path = fuzzkit::scratch() + "/ld.txt";
    fuzzkit::put_file(path, text);

    g_unit.fill(kMarks);
    auto list = items(plan, g_unit);
    textio::Rd rd = textio::Rd::Ok;
    bool ended = false;
    try {
        textio::open(units::kFuzzListRead, path, textio::Mode::Read, textio::Status::Old);
        rd = textio::ldread(units::kFuzzListRead, textio::RList(list.data(), list.size()),
                         handled ? textio::kBoth : 0);
        // A second read goes on from the record after the first one.
        if (rd == textio::Rd::Ok) {
            Places again;
            again.fill(kMarks);
            auto more = items(plan, again);
            textio::ldread(units::kFuzzListRead, textio::RList(more.data(), more.size()), textio::kBoth);
        }
    } catch (const textio::testing::AbendThrown& e) {
        ended = true;
        FUZZ_REQUIRE(!handled);  // every failure of the data was handed to the caller
        fuzzkit::require_failed_end(e);
    }
    textio::close_all();
    if (!ended && rd != textio::Rd::Ok) FUZZ_REQUIRE(g_unit.marked(kMarks));  // nothing stored

    // One record read from a unit and the same record as an internal record agree.
    if (!text.empty() && std::memchr(text.data(), '\n', text.size()) == nullptr && !ended) {
        g_text.fill(kMarks);
        auto tl = items(plan, g_text);
        textio::Rd rt = textio::Rd::Ok;
        try {
            rt = textio::ldread_text(text, textio::RList(tl.data(), tl.size()), textio::kBoth);
        } catch (const textio::testing::AbendThrown&) {
            fuzzkit::broken("an internal list-directed read ended the run although it handles both");
        }
        if (handled) {
            FUZZ_REQUIRE(rt == rd);
            if (rt == textio::Rd::Ok) FUZZ_REQUIRE(g_text.same(g_unit));
        }
        if (rt != textio::Rd::Ok) FUZZ_REQUIRE(g_text.marked(kMarks));
    }
    return 0;
}
