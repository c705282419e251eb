// units.cpp - channel codes and the classes of input units (ground motion, pressure or something
// else).
#include "response.h"

#include <cctype>

namespace resp {

namespace {

// Reads and compares channel codes, and sorts unit names into classes with a factor to SI. Parsed
// codes keep the case they were typed in; same_channel and channel_key normalise them through the
// same helpers, so equal channels get equal keys, and a change to one must be made in the other.
// classify_units strips a normalised name from the front, length first and then time, and accepts
// it only when nothing is left.
std::string upper(std::string_view s) {
    std::string u;
    for (char c : s)
        if (c != ' ' && c != '\t') u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool code_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '?' ||
           c == '*';
}

std::string location(std::string_view loc) {
    std::string u = upper(loc);
    return (u == "??" || u == "--") ? std::string() : u;
}

bool strip_prefix(std::string& s, const char* p) {
    std::string_view v = s;
    // Searching backwards from position 0 can match only at the start. The string is left alone on
    // a mismatch.
    if (v.rfind(p, 0) != 0) return false;
    s.erase(0, std::string_view(p).size());
    return true;
}

}  // namespace

std::string printable(std::string_view s) {
    std::string p(s);
    // Replaces one for one, so the length stays the same; bytes from 0x80 up are kept.
    for (char& c : p)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return p;
}

std::string ChannelCode::text() const { return net + "." + sta + "." + loc + "." + cha; }

bool parse_channel(std::string_view s, ChannelCode& c) {
    std::string part[4];
    int k = 0;
    for (char ch : s) {
        if (ch == '.') {
            // Stops a fourth dot before `k` can index past the four parts.
            if (++k > 3) return false;
            continue;
        }
        if (!code_char(ch)) return false;
        part[k] += ch;
    }
    // Only the location may be empty, as in "II.ASCN..BHE". `c` is untouched on failure.
    if (k != 3 || part[0].empty() || part[1].empty() || part[3].empty()) return false;
    c.net = part[0];
    c.sta = part[1];
    c.loc = part[2] == "--" ? std::string() : part[2];
    c.cha = part[3];
    return true;
}

bool same_channel(const ChannelCode& a, const ChannelCode& b) {
    return upper(a.net) == upper(b.net) && upper(a.sta) == upper(b.sta) &&
           location(a.loc) == location(b.loc) && upper(a.cha) == upper(b.cha);
}

std::string channel_key(const ChannelCode& c) {
    // The codes are printable (the readers make them so): a control character cannot occur in them.
    return upper(c.net) + '\x1f' + upper(c.sta) + '\x1f' + location(c.loc) + '\x1f' + upper(c.cha);
}

Units classify_units(std::string_view name) {
    Units u;
    u.name = std::string(name);
    std::string s = upper(name);
    static const struct {
        const char* text;
        double per_si;
    } pressures[] = {{"PA", 1.0}, {"PASCAL", 1.0}, {"PASCALS", 1.0},
                     {"HPA", 100.0}, {"MBAR", 100.0}, {"KPA", 1000.0}};
    // Pressures must match the whole name, unlike the lengths below, which are prefixes.
    for (const auto& p : pressures)
        if (s == p.text) {
            u.cls = UnitClass::Pressure;
            u.per_si = p.per_si;
            return u;
        }
    // The length: metres or a decimal part of them.
    double per_si = 0.0;
    // Order matters, as the first prefix wins: "METERS" must precede "METER", and "M" must come
    // last or it would leave "ETERS" behind.
    static const struct {
        const char* text;
        double per_si;
    } lengths[] = {{"METERS", 1.0}, {"METRES", 1.0}, {"METER", 1.0}, {"METRE", 1.0},
                   {"CM", 1e-2},    {"MM", 1e-3},    {"UM", 1e-6},   {"NM", 1e-9},
                   {"M", 1.0}};
    for (const auto& l : lengths) {
        if (strip_prefix(s, l.text)) {
            per_si = l.per_si;
            break;
        }
    }
    // Zero means no length matched; the result then carries the name but no class set here.
    if (per_si == 0.0) return u;
    // The time: none, once, or twice.
    int powers = 0;
    // Longest first, or "/S" would leave "ECOND" unread.
    static const char* const seconds[] = {"/SECOND", "/SEC", "/S"};
    auto per_second = [&]() {
        for (const char* t : seconds)
            if (strip_prefix(s, t)) return true;
        return false;
    };
    if (per_second()) {
        powers = 1;
        // The square may be an exponent or a second division. "nm/s**2" loses "NM", "/S" and
        // "**2", giving acceleration with factor 1e-9; "M/S/S" takes the other branch.
        if (strip_prefix(s, "**2") || strip_prefix(s, "^2") || strip_prefix(s, "2"))
            powers = 2;
        else if (per_second())
            powers = 2;
    }
    // Trailing text rejects the name: "M/S - Velocity" leaves "-VELOCITY" and gets no motion
    // class.
    if (!s.empty()) return u;
    u.cls = powers == 0 ? UnitClass::Displacement
                        : powers == 1 ? UnitClass::Velocity : UnitClass::Acceleration;
    u.per_si = per_si;
    return u;
}

bool is_ground_motion(UnitClass c) {
    return c == UnitClass::Displacement || c == UnitClass::Velocity || c == UnitClass::Acceleration;
}

const char* unit_class_name(UnitClass c) {
    switch (c) {
        case UnitClass::Displacement: return "displacement";
        case UnitClass::Velocity: return "velocity";
        case UnitClass::Acceleration: return "acceleration";
        case UnitClass::Pressure: return "pressure";
        default: return "other";
    }
}

}  // namespace resp
