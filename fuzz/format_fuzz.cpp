// format_fuzz.cpp - fuzz target of the layer's writers: the record layouts the programs write
// with, on arbitrary values (every bit pattern of a real, NaN, infinities and denormals included),
// whose records must keep the widths of their fields; arbitrary layouts on arbitrary items; and
// list-directed records of arbitrary items.
#include <cstring>
#include <string>
#include <vector>

#include "fuzzkit.h"

namespace {

// Layouts the programs write with, the items they take (i integer, r real, d double, t text) and
// the length of the record they make.
struct Known {
    const char* layout;
    const char* items;
    std::size_t length;
};
constexpr Known kKnown[] = {
    {"(1x,5g15.7)", "rrrrr", 76},  {"(1x,g15.7,1x,i6)", "ri", 23}, {"(1x,3g15.7)", "rrr", 46},
    {"(f9.4,3x,f9.4)", "dd", 21},  {"(2g13.6)", "rr", 26},         {"(i2)", "i", 2},
    {"(i5)", "i", 5},              {"(f7.4)", "r", 7},             {"(g15.7)", "r", 15},
    {"(e14.6)", "r", 14},          {"(g15.7)", "d", 15},
    {"(8(i4,',',i3,',',i2,':',i2,';'))", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", 120},
};

struct Values {
    std::vector<textio::WItem> items;
    std::vector<std::string> texts;
};

// Items of the kinds in `kinds`, their values taken from the input.
void take(Values& v, std::string_view kinds, fuzzkit::Bytes& in) {
    v.texts.reserve(kinds.size());
    for (char c : kinds) {
        const std::uint32_t bits = static_cast<std::uint32_t>(in.i32());
        if (c == 'i') {
            v.items.emplace_back(static_cast<int>(bits));
        } else if (c == 'r') {
            float f;
            std::memcpy(&f, &bits, sizeof f);
            v.items.emplace_back(f);
        } else if (c == 'd') {
            const std::uint64_t b = (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(in.i32());
            double d;
            std::memcpy(&d, &b, sizeof d);
            v.items.emplace_back(d);
        } else {
            v.texts.emplace_back(in.until('\n').substr(0, 200));
            v.items.emplace_back(std::string_view(v.texts.back()));
        }
    }
}

// A rough count of the characters and records a layout can write: every number met (a repeat
// count or a width) times the repeat counts of the groups around it.  Nested repeat counts multiply,
// so a 40-character layout can ask for 10^10 records: a valid request that only costs time, which
// the fuzzer would report as a hang.  Layouts beyond the bound are passed over.
bool bounded(std::string_view layout) {
    constexpr double kMost = 1.0e5;
    double scale[64];
    int depth = 0;
    scale[0] = 1.0;
    double n = 0.0;
    bool in_number = false;
    bool quoted = false;
    for (char c : layout) {
        if (c == '\'') quoted = !quoted;
        if (quoted) continue;
        if (c >= '0' && c <= '9') {
            n = (in_number ? n * 10.0 : 0.0) + (c - '0');
            in_number = true;
            if (n * scale[depth] > kMost) return false;
            continue;
        }
        const double count = in_number ? n : 1.0;
        in_number = false;
        if (c == '(') {
            if (depth == 63) return false;
            scale[depth + 1] = scale[depth] * count;
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        }
        if (scale[depth] > kMost) return false;
    }
    return true;
}

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t head = in.u8();
    Values v;
    if ((head & 3) == 0) {
        // A program's layout on arbitrary values: one record of the layout's own length.
        const Known& k = kKnown[(head >> 2) % (sizeof kKnown / sizeof kKnown[0])];
        take(v, k.items, in);
        std::string rec;
        try {
            rec = textio::format(k.layout, textio::WList(v.items.data(), v.items.size()));
        } catch (const textio::testing::AbendThrown&) {
            fuzzkit::broken("a program's own layout ended the run on its own items");
        }
        FUZZ_REQUIRE(rec.size() == k.length);
        FUZZ_REQUIRE(rec.find('\n') == std::string::npos);
    } else if ((head & 3) == 1) {
        // List-directed records of the items the programs write (texts, integers, reals): no
        // record passes column 80 unless one item alone is longer or a real that starts before
        // it runs over, and every record begins with a blank.
        std::string kinds(in.until('\n').substr(0, 12));
        for (char& c : kinds) c = "irt"[static_cast<unsigned char>(c) % 3];
        take(v, kinds, in);
        std::string out;
        try {
            out = textio::ldformat(textio::WList(v.items.data(), v.items.size()));
        } catch (const textio::testing::AbendThrown&) {
            fuzzkit::broken("a list-directed write ended the run");
        }
        std::size_t longest_text = 0;
        for (const auto& t : v.texts) longest_text = std::max(longest_text, t.size());
        std::size_t from = 0;
        for (;;) {
            const std::size_t nl = out.find('\n', from);
            const std::string_view rec = std::string_view(out).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
            FUZZ_REQUIRE(!rec.empty() && rec[0] == ' ');
            // A real that starts before column 80 may reach beyond it by its own width.
            FUZZ_REQUIRE(rec.size() <= 80 + 14 || rec.size() <= longest_text + 1);
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
    } else {
        // An arbitrary layout on arbitrary items: a record, or a fault of the layout that ends
        // the run through the abend function.
        const std::string layout(in.until('\n').substr(0, 300));
        if (!bounded(layout)) return 0;
        std::string kinds(in.until('\n').substr(0, 12));
        for (char& c : kinds) c = "irdt"[static_cast<unsigned char>(c) % 4];
        take(v, kinds, in);
        try {
            std::string rec = textio::format(layout, textio::WList(v.items.data(), v.items.size()));
            std::array<char, 120> text;
            textio::fwrite_text(std::span<char>(text.data(), text.size()), layout,
                             textio::WList(v.items.data(), v.items.size()));
        } catch (const textio::testing::AbendThrown& e) {
            fuzzkit::require_failed_end(e);
        }
    }
    return 0;
}
