// fields.cpp - file contents, lines, and the number fields of the spectrum and pole-zero files.
#include "psdcorr.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace psdcorr {

bool slurp(const char* path, std::string& text, std::string& err) {
    text.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        err = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // A directory opens on Linux but fails on the first read.
    bool bad = std::ferror(f) != 0;
    // Kept before fclose, which may set errno itself and hide the cause of the failed read.
    int e = errno;
    std::fclose(f);
    if (bad) {
        err = std::string("cannot read ") + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// pos is the caller's cursor and moves past the newline. A last line without a newline leaves it
// at size + 1, which the first test also takes as the end. "a\n" is one line with no empty one
// after it, while "a\n\nb" gives a, an empty line and b.
bool nextline(std::string_view text, std::size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return true;
}

bool blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// Columns count from 1 and both ends belong to the field. A short line gives what it has: columns
// 4 to 9 of "ABCDE" are "DE", and columns 6 to 9 are empty.
std::string_view cols(std::string_view line, int from, int to) {
    std::size_t a = static_cast<std::size_t>(from - 1);
    if (a >= line.size() || to < from) return {};
    std::size_t n = static_cast<std::size_t>(to - from + 1);
    return line.substr(a, n);
}

static std::string_view trim(std::string_view f) {
    while (!f.empty() && (f.front() == ' ' || f.front() == '\t')) f.remove_prefix(1);
    while (!f.empty() && (f.back() == ' ' || f.back() == '\t')) f.remove_suffix(1);
    return f;
}

// Only a is folded, so b has to be given in lower case.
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
    // One place in buf is held back for the closing null: with 64 places, 63 characters is the
    // longest number taken.
    if (t.empty() || t.size() >= cap) return false;
    std::size_t i = 0, n = t.size();
    if (t[i] == '+' || t[i] == '-') ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass but a lone "." or
    // sign does not.
    std::size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    std::size_t mant = i;
    if (i < n && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t e = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++e;
        if (e == 0) return false;
    }
    // Anything left over refuses the field, so "1.5 2" or "0x10" is not read as its leading
    // number.
    if (i != n) return false;
    std::memcpy(buf, t.data(), n);
    buf[n] = '\0';
    // mant is the index of the exponent letter, if there is one: "1.5D+03" has it at 3 and becomes
    // "1.5E+03". strtof and strtod would stop at a D and drop the exponent.
    if (mant < n) buf[mant] = 'E';
    return true;
}

// Takes the words that numtext refuses, in either case and with an optional sign; the sign counts
// for infinity and is dropped for nan.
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

bool realfield(std::string_view f, float& v, bool nonfinite) {
    std::string_view t = trim(f);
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

bool doublefield(std::string_view f, double& v) {
    char buf[64];
    if (!numtext(trim(f), buf, sizeof buf)) return false;
    v = std::strtod(buf, nullptr);
    // A well-formed number can still be too large: "1D400" converts to infinity and is refused
    // here, after v has been overwritten.
    return std::isfinite(v);
}

bool intfield(std::string_view f, int& v) {
    std::string_view t = trim(f);
    bool neg = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
    }
    // Nine digits at most keep r within 999999999, so the sum below cannot overflow a 32-bit int.
    // Leading zeros count towards the nine, the sign does not.
    if (t.empty() || t.size() > 9) return false;
    int r = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        r = r * 10 + (c - '0');
    }
    v = neg ? -r : r;
    return true;
}

bool datefield(std::string_view f, long long& code) {
    std::string_view t = trim(f);
    std::size_t dot = t.find('.');
    // One to four digits before the point and exactly four after it: "1994.0702" has dot 4 and
    // size 9.
    if (dot == std::string_view::npos || dot == 0 || dot > 4 || t.size() != dot + 5) return false;
    long long y = 0, md = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == dot) continue;
        char c = t[i];
        if (c < '0' || c > '9') return false;
        if (i < dot)
            y = y * 10 + (c - '0');
        else
            md = md * 10 + (c - '0');
    }
    // "1994.0702" becomes 19940702, so codes compare as plain integers in date order. The four
    // digits after the point are not checked against a calendar.
    code = y * 10000 + md;
    return true;
}

std::string datetext(long long code) {
    char buf[32];
    // The padding restores zeros lost in the division: 19940102 leaves 102, written as
    // "1994.0102".
    std::snprintf(buf, sizeof buf, "%lld.%04lld", code / 10000, code % 10000);
    return buf;
}

std::string quoted(std::string_view f) {
    std::string_view t = trim(f);
    std::string s = "\"";
    // Keeps a message short when the field is long: 41 characters or more are cut to 40 and marked
    // with dots inside the quotes.
    if (t.size() > 40) {
        s.append(t.substr(0, 40));
        s += "...";
    } else {
        s.append(t);
    }
    s += '"';
    return s;
}

}  // namespace psdcorr
