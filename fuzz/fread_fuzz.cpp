// fread_fuzz.cpp - fuzz target of the layer's formatted reader: the record layouts the programs
// quote, read from arbitrary records with matching items, and arbitrary layouts with arbitrary
// items; from a unit and as an internal record.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzkit.h"
#include "units.h"

namespace {

using Places = fuzzkit::ReadPlaces<200>;
constexpr int kMaxItems = Places::kMaxItems;
constexpr fuzzkit::Marks kMarks{-0x2b2b2b2b, 3.5e7f, -2.0e-300, '%'};

// The layouts the programs read with, and the items each one takes: i integer, r real,
// d double, a<n> text of n characters.
struct Known {
    const char* layout;
    const char* items;
};
constexpr Known kKnown[] = {
    {"(a)", "a80"},           {"(a)", "a100"},         {"(a)", "a50"},
    {"(a1)", "a1"},           {"(i)", "i"},            {"(i3)", "i"},
    {"(i4,1x,a)", "ia160"},   {"(i6,2x,a3,a1)", "ia3a1"}, {"(i6,2x,a3,a1,i3)", "ia3a1i"},
    {"(/)", ""},              {"(8(/))", ""},          {"(i4)", "i"},
    {"(i2)", "i"},            {"(g13.0)", "r"},        {"(e14.6)", "r"},
    {"(f9.4,3x,f9.4)", "rr"}, {"(2g13.6)", "rr"},      {"(1x,5g15.7)", "rrrrr"},
    {"(1x,g15.7,1x,i6)", "ri"}, {"(f7.4)", "d"},
};

std::vector<textio::RItem> items_of(std::string_view kinds, Places& pl) {
    std::vector<textio::RItem> v;
    int k = 0;
    for (std::size_t q = 0; q < kinds.size() && k < kMaxItems; ++k) {
        char c = kinds[q++];
        if (c == 'i') v.emplace_back(&pl.i[k]);
        else if (c == 'r') v.emplace_back(&pl.r[k]);
        else if (c == 'd') v.emplace_back(&pl.d[k]);
        else {
            std::size_t n = 0;
            while (q < kinds.size() && kinds[q] >= '0' && kinds[q] <= '9') n = n * 10 + (kinds[q++] - '0');
            if (n < 1) n = 1;
            if (n > 200) n = 200;
            v.emplace_back(std::span<char>(pl.t[k], n));
        }
    }
    return v;
}

Places g_unit, g_text;

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t head = in.u8();
    const bool known = (head & 1) == 0;
    const bool handled = (head & 2) == 0;
    std::string layout;
    std::string kinds;
    if (known) {
        const Known& k = kKnown[(head >> 2) % (sizeof kKnown / sizeof kKnown[0])];
        layout = k.layout;
        kinds = k.items;
    } else {
        // An arbitrary layout on the first line, the items on the second ("i", "r", "d", "a12").
        layout = std::string(in.until('\n').substr(0, 400));
        kinds = std::string(in.until('\n').substr(0, 40));
    }
    const std::string_view text = in.rest();
    const std::string path = fuzzkit::scratch() + "/fr.txt";
    fuzzkit::put_file(path, text);

    g_unit.fill(kMarks);
    auto list = items_of(kinds, g_unit);
    textio::Rd rd = textio::Rd::Ok;
    bool ended = false;
    try {
        textio::open(units::kFuzzFormattedRead, path, textio::Mode::Read, textio::Status::Old);
        rd = textio::fread(units::kFuzzFormattedRead, layout, textio::RList(list.data(), list.size()),
                        handled ? textio::kBoth : 0);
        if (rd == textio::Rd::Ok) {
            Places again;
            again.fill(kMarks);
            auto more = items_of(kinds, again);
            textio::fread(units::kFuzzFormattedRead, layout, textio::RList(more.data(), more.size()),
                       textio::kBoth);
        }
    } catch (const textio::testing::AbendThrown& e) {
        ended = true;
        // The programs' own layouts with matching items fail only through the data, which a
        // caller that handles both outcomes gets back.
        FUZZ_REQUIRE(!(known && handled));
        fuzzkit::require_failed_end(e);
    }
    textio::close_all();
    if (!ended && rd != textio::Rd::Ok) FUZZ_REQUIRE(g_unit.marked(kMarks));

    // The same single record as an internal record, through the same layout.
    if (known && !text.empty() && std::memchr(text.data(), '\n', text.size()) == nullptr) {
        g_text.fill(kMarks);
        auto tl = items_of(kinds, g_text);
        textio::Rd rt = textio::Rd::Ok;
        bool tended = false;
        try {
            rt = textio::fread_text(text, layout, textio::RList(tl.data(), tl.size()), textio::kBoth);
        } catch (const textio::testing::AbendThrown& e) {
            tended = true;
            FUZZ_REQUIRE(e.status != 0);
        }
        if (!tended && rt != textio::Rd::Ok) FUZZ_REQUIRE(g_text.marked(kMarks));
        // A layout that stays within one record reads it the same way from a file.
        if (handled && !tended && rt == textio::Rd::Ok && rd == textio::Rd::Ok &&
            layout.find('/') == std::string::npos)
            FUZZ_REQUIRE(g_text.same(g_unit));
    }
    return 0;
}
