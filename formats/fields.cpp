// fields.cpp - lines, columns and number fields of the fixed-column text files.
#include "fields.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace formats {

// Splits text held in memory into lines and fixed columns, and turns a field's text into a number.
// Lines, columns and trimmed fields are views into the caller's text, so that text must outlive
// them. Real numbers pass a strict shape check that copies them into a small buffer before the C
// library converts them; integers are summed digit by digit. No state is kept between calls: the
// caller holds the position.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A last line without a line end leaves pos one past the size, which the test at the top also
    // takes as the end. For "a\nb" pos goes 0, 2, 4.
    pos = end + 1;
    return true;
}

bool is_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

std::string_view columns(std::string_view line, int from, int to) {
    // A from of 0 wraps to the largest size_t, so the range test below returns an empty view
    // before substr could throw.
    std::size_t a = static_cast<std::size_t>(from - 1);
    if (a >= line.size() || to < from) return {};
    std::size_t n = static_cast<std::size_t>(to - from + 1);
    return line.substr(a, n);
}

std::string_view trimmed(std::string_view f) {
    while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
    while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.remove_suffix(1);
    return f;
}

static bool nocase(std::string_view a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Checks the shape of a decimal number and copies it with E for a D exponent into `buf`, so that
// the C library converts exactly the text that was checked.
static bool numtext(std::string_view t, char* buf, std::size_t cap) {
    // The strict bound keeps one byte for the terminator: a 64-byte buffer takes at most 63
    // characters.
    if (t.empty() || t.size() >= cap) return false;
    std::size_t i = 0, n = t.size();
    if (t[i] == '+' || t[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." and "+" do not.
    if (digits == 0) return false;
    std::size_t mant = i;
    if (i < n && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t e = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++e;
        if (e == 0) return false;
    }
    if (i != n) return false;
    std::memcpy(buf, t.data(), n);
    buf[n] = '\0';
    // Text left after the mantissa can only be a checked exponent here, so mant is the index of
    // its letter: 1.5D+03 becomes 1.5E+03.
    if (mant < n) buf[mant] = 'E';
    return true;
}

static bool nonfinitetext(std::string_view t, double& v) {
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    if (nocase(t, "nan")) {
        v = std::nan("");
    } else if (nocase(t, "inf") || nocase(t, "infinity")) {
        v = neg ? -HUGE_VAL : HUGE_VAL;
    } else {
        return false;
    }
    return true;
}

bool real_field(std::string_view f, float& v, bool nonfinite) {
    std::string_view t = trimmed(f);
    char buf[64];
    if (numtext(t, buf, sizeof buf)) {
        // strtof rounds the decimal text once, straight to single precision.
        v = std::strtof(buf, nullptr);
        return true;
    }
    double d;
    if (nonfinite && nonfinitetext(t, d)) {
        v = static_cast<float>(d);
        return true;
    }
    return false;
}

bool double_field(std::string_view f, double& v) {
    char buf[64];
    if (!numtext(trimmed(f), buf, sizeof buf)) return false;
    v = std::strtod(buf, nullptr);
    // strtod gives an infinity on overflow, which is refused here although v has already been set.
    return std::isfinite(v);
}

bool int_field(std::string_view f, int& v) {
    std::string_view t = trimmed(f);
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow. Leading zeros count towards the nine.
    if (t.empty() || t.size() > 9) return false;
    int r = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        r = r * 10 + (c - '0');
    }
    v = neg ? -r : r;
    return true;
}

std::string quoted(std::string_view f) {
    std::string_view t = trimmed(f);
    std::string s = "\"";
    if (t.size() > 40) {
        s.append(t.substr(0, 40));
        s += "...";
    } else {
        s.append(t);
    }
    s += '"';
    return s;
}

}  // namespace formats
