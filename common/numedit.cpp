// numedit.cpp - editing of numbers into fields (I, F, E, G, list-directed) and parsing them back.
#include "textio_impl.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace textio::detail {
namespace {

// Scratch for the decimal expansion of one value; kept between calls so that large files are
// written without a heap allocation per field.  A double needs at most 309 integer digits.
std::string& scratch() {
    static std::string s(512, '\0');
    return s;
}

// Exact decimal expansion of |v| with `prec` digits in the style of printf's %#.*e or %#.*f
// (the point always present): the correctly rounded decimal of the binary value itself.
std::string_view expand(double a, int prec, char style) {
    std::string& s = scratch();
    std::size_t need = static_cast<std::size_t>(prec) + 340;
    if (s.size() < need) s.resize(need);
    char* b = s.data();
    auto r = std::to_chars(b, b + s.size() - 1, a,
                           style == 'e' ? std::chars_format::scientific : std::chars_format::fixed,
                           prec);
    std::size_t n = static_cast<std::size_t>(r.ptr - b);
    if (prec == 0) {
        // No fraction digits: put the point after the integer digits, as %# does.
        std::size_t at = 0;
        while (at < n && b[at] >= '0' && b[at] <= '9') ++at;
        for (std::size_t i = n; i > at; --i) b[i] = b[i - 1];
        b[at] = '.';
        ++n;
    }
    return {b, n};
}

// Significant digits of |v| rounded to `sig` digits, and the decimal exponent X of the rounded
// value (d.ddd x 10^X).  One conversion serves both the choice of form and the fixed form itself.
struct Sig {
    char dig[64];
    int n;
    int x;
};

Sig significant(double a, int sig) {
    Sig r{};
    r.n = sig < 60 ? sig : 60;
    std::string_view s = expand(a, r.n - 1, 'e');  // "d.ddde+xx" (the point always present)
    r.dig[0] = s[0];
    for (int i = 1; i < r.n; ++i) r.dig[i] = s[static_cast<std::size_t>(i + 1)];
    std::size_t p = s.find('e');
    std::from_chars(s.data() + p + (s[p + 1] == '+' ? 2 : 1), s.data() + s.size(), r.x);
    return r;
}

void stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

void right(std::string& out, std::string_view sign, std::string_view body, int w) {
    int len = static_cast<int>(sign.size() + body.size());
    if (len > w) { stars(out, w); return; }
    out.append(static_cast<std::size_t>(w - len), ' ');
    out.append(sign);
    out.append(body);
}

// Fixed form of a nonzero value from its significant digits, for -1 <= X <= n-1: k = X+1 digits
// before the point and n-k after it, so the rounding is the one already done.  The leading
// zero of a value below 1 gives way when the field is too narrow.
void fixed_from(std::string& out, bool neg, const Sig& g, int w) {
    char buf[80];
    int m = 0;
    if (g.x < 0) {
        buf[m++] = '0';
        buf[m++] = '.';
        for (int i = 0; i < g.n; ++i) buf[m++] = g.dig[i];
    } else {
        for (int i = 0; i < g.n; ++i) {
            buf[m++] = g.dig[i];
            if (i == g.x) buf[m++] = '.';
        }
    }
    std::string_view body(buf, static_cast<std::size_t>(m));
    std::string_view sign = neg ? "-" : "";
    if (static_cast<int>(sign.size() + body.size()) > w && g.x < 0 && g.n > 0) body.remove_prefix(1);
    right(out, sign, body, w);
}

// List-directed exponent form d.ddddE+xx (at least two exponent digits) from significant digits.
void exp_from(std::string& out, bool neg, const Sig& g, int w) {
    char buf[96];
    int m = 0;
    if (neg) buf[m++] = '-';
    buf[m++] = g.dig[0];
    buf[m++] = '.';
    for (int i = 1; i < g.n; ++i) buf[m++] = g.dig[i];
    buf[m++] = 'E';
    buf[m++] = g.x < 0 ? '-' : '+';
    int mag = g.x < 0 ? -g.x : g.x;
    if (mag >= 100) buf[m++] = static_cast<char>('0' + mag / 100);
    buf[m++] = static_cast<char>('0' + mag / 10 % 10);
    buf[m++] = static_cast<char>('0' + mag % 10);
    right(out, {}, std::string_view(buf, static_cast<std::size_t>(m)), w);
}

// NaN, Infinity or -Infinity right-justified; Inf or -Inf below 9 columns; asterisks below 3.
void nonfinite(std::string& out, double v, int w) {
    if (w < 3) { stars(out, w); return; }
    if (std::isnan(v)) { right(out, {}, "NaN", w); return; }
    std::string_view sign = v < 0 ? "-" : "";
    right(out, sign, w < 9 ? "Inf" : "Infinity", w);
}

bool all_zero_digits(std::string_view s) {
    for (char c : s)
        if (c >= '1' && c <= '9') return false;
    return true;
}

}  // namespace

void edit_int(std::string& out, std::int64_t v, int w, int m) {
    char buf[24];
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    auto r = std::to_chars(buf, buf + sizeof buf, mag);
    std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string_view sign = v < 0 ? "-" : "";
    if (w == 0) {
        out.append(sign);
        out.append(digits);
        return;
    }
    int nd = static_cast<int>(digits.size());
    if (m > 0 && nd < m) {
        int len = static_cast<int>(sign.size()) + m;
        if (len > w) { stars(out, w); return; }
        out.append(static_cast<std::size_t>(w - len), ' ');
        out.append(sign);
        out.append(static_cast<std::size_t>(m - nd), '0');
        out.append(digits);
        return;
    }
    right(out, sign, digits, w);
}

void edit_f(std::string& out, double v, int w, int d) {
    if (!std::isfinite(v)) { nonfinite(out, v, w); return; }
    std::string_view s = expand(std::fabs(v), d, 'f');  // "ddd.ddd", point always present
    bool neg = v < 0 && !all_zero_digits(s);
    std::string_view sign = neg ? "-" : "";
    int len = static_cast<int>(sign.size() + s.size());
    if (len > w && d > 0 && s.size() > 2 && s[0] == '0' && s[1] == '.') s.remove_prefix(1);
    right(out, sign, s, w);
}

void edit_e(std::string& out, double v, int w, int d, int e) {
    if (!std::isfinite(v)) { nonfinite(out, v, w); return; }
    if (d <= 0) { stars(out, w); return; }  // no digit to show the value with
    double a = std::fabs(v);
    char digits[128];
    int nd = d < 120 ? d : 120;
    int exp10 = 0;
    if (a == 0.0) {
        for (int i = 0; i < nd; ++i) digits[i] = '0';
    } else {
        std::string_view s = expand(a, nd - 1, 'e');  // "d.ddde+xx"
        digits[0] = s[0];
        for (int i = 1; i < nd; ++i) digits[i] = s[static_cast<std::size_t>(i + 1)];
        std::size_t p = s.find('e');
        std::from_chars(s.data() + p + (s[p + 1] == '+' ? 2 : 1), s.data() + s.size(), exp10);
        exp10 += 1;
    }
    // Exponent part: E+dd by default, +ddd (letter dropped) from 100 to 999; with Ee, e digits.
    char ex[16];
    int nex = 0;
    int mag = exp10 < 0 ? -exp10 : exp10;
    char esign = exp10 < 0 ? '-' : '+';
    if (e > 0) {
        if (e > 9) e = 9;
        int limit = 1;
        for (int i = 0; i < e; ++i) limit *= 10;
        if (mag >= limit) { stars(out, w); return; }
        ex[nex++] = 'E';
        ex[nex++] = esign;
        char num[16];
        auto r = std::to_chars(num, num + sizeof num, mag);
        int nn = static_cast<int>(r.ptr - num);
        for (int i = nn; i < e && nex < 14; ++i) ex[nex++] = '0';
        for (int i = 0; i < nn; ++i) ex[nex++] = num[i];
    } else if (mag <= 99) {
        ex[nex++] = 'E';
        ex[nex++] = esign;
        ex[nex++] = static_cast<char>('0' + mag / 10);
        ex[nex++] = static_cast<char>('0' + mag % 10);
    } else if (mag <= 999) {
        ex[nex++] = esign;
        ex[nex++] = static_cast<char>('0' + mag / 100);
        ex[nex++] = static_cast<char>('0' + mag / 10 % 10);
        ex[nex++] = static_cast<char>('0' + mag % 10);
    } else {
        stars(out, w);
        return;
    }
    bool neg = v < 0;
    int len = (neg ? 1 : 0) + 2 + nd + nex;
    bool zero = true;
    if (len > w) { zero = false; --len; }
    if (len > w) { stars(out, w); return; }
    out.append(static_cast<std::size_t>(w - len), ' ');
    if (neg) out.push_back('-');
    if (zero) out.push_back('0');
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(nd));
    out.append(ex, static_cast<std::size_t>(nex));
}

void edit_g(std::string& out, double v, int w, int d, int e) {
    if (!std::isfinite(v)) { nonfinite(out, v, w); return; }
    int n = e > 0 ? e + 2 : 4;  // blanks that stand in for the exponent part
    double a = std::fabs(v);
    std::size_t start = out.size();
    if (a == 0.0) {
        edit_f(out, 0.0, w - n, 0);
    } else if (d <= 0) {
        edit_e(out, v, w, d, e);
        return;
    } else {
        Sig g = significant(a, d);
        if (g.x < -1 || g.x > d - 1 || d > 60) {
            edit_e(out, v, w, d, e);
            return;
        }
        fixed_from(out, v < 0, g, w - n);
    }
    if (w - n < 1 || out[start] == '*') {  // the fixed form does not fit: the whole field
        out.resize(start);
        stars(out, w);
    } else {
        out.append(static_cast<std::size_t>(n), ' ');
    }
}

int ld_int(std::string& out, std::int64_t v) {
    std::size_t before = out.size();
    out.append("  ");
    edit_int(out, v, 0, 0);
    int digits = static_cast<int>(out.size() - before) - 2 - (v < 0 ? 1 : 0);
    return digits + 2;
}

namespace {

// List-directed real of `sig` significant digits.  The form follows the magnitude of the value
// itself, before any rounding: within [0.1, 10^sig) it is fixed with sig - k digits after the
// point (k digits before it, 0 below 1), so 999999.94 at six digits rounds to "1000000." in fixed
// form while 0.099999994 goes to exponent form and rounds there to 1.00000E-01.
int ld_float(std::string& out, double v, int sig, int fixed_w, int exp_w) {
    if (!std::isfinite(v)) {
        out.push_back(' ');
        nonfinite(out, v, exp_w);
        return 7;
    }
    if (v == 0.0) {
        out.append("  0.");
        return 4;
    }
    out.push_back(' ');
    double a = std::fabs(v);
    double top = 1.0;  // 10^sig, exact for the digit counts used here
    for (int i = 0; i < sig; ++i) top *= 10.0;
    if (a >= 0.1 && a < top) {
        int k = 0;
        for (double p = 1.0; a >= p; p *= 10.0) ++k;
        edit_f(out, v, fixed_w, sig - k);
    } else {
        exp_from(out, v < 0, significant(a, sig), exp_w);
    }
    return 7;
}

}  // namespace

int ld_real(std::string& out, float v) { return ld_float(out, v, 6, 10, 14); }

int ld_double(std::string& out, double v) { return ld_float(out, v, 15, 20, 24); }

// ---------------------------------------------------------------------------------------------

Parse parse_int_field(std::string_view f, std::int64_t& v) {
    bool neg = false, sign_seen = false, digit_seen = false;
    std::int64_t acc = 0;
    for (char c : f) {
        if (c == ' ' || c == '\t') continue;
        if ((c == '+' || c == '-') && !sign_seen && !digit_seen) {
            sign_seen = true;
            neg = c == '-';
            continue;
        }
        if (c < '0' || c > '9') return Parse::Bad;
        digit_seen = true;
        if (acc > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return Parse::Overflow;
        acc = acc * 10 + (c - '0');
    }
    v = neg ? -acc : acc;
    return Parse::Ok;
}

Parse parse_int_token(std::string_view t, std::int64_t& v) {
    bool digit = false;
    for (char c : t) digit = digit || (c >= '0' && c <= '9');
    if (!digit) return Parse::Bad;
    return parse_int_field(t, v);
}

namespace {

bool same_word(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Shared by fields and tokens: `need_digit` refuses a value with no digit at all.
Parse parse_real(std::string_view f, int d, bool dbl, bool need_digit, double& dv, float& fv) {
    static std::string buf;
    buf.clear();
    std::size_t i = 0, n = f.size();
    auto skip = [&] { while (i < n && (f[i] == ' ' || f[i] == '\t')) ++i; };
    skip();
    bool neg = false;
    if (i < n && (f[i] == '+' || f[i] == '-')) { neg = f[i] == '-'; ++i; skip(); }
    // Infinity and NaN as written by the output editing.
    {
        std::size_t j = n;
        while (j > i && (f[j - 1] == ' ' || f[j - 1] == '\t')) --j;
        std::string_view w = f.substr(i, j - i);
        if (same_word(w, "inf") || same_word(w, "infinity")) {
            double inf = std::numeric_limits<double>::infinity();
            dv = neg ? -inf : inf;
            fv = static_cast<float>(dv);
            return Parse::Ok;
        }
        if (same_word(w, "nan")) {
            dv = std::numeric_limits<double>::quiet_NaN();
            fv = std::numeric_limits<float>::quiet_NaN();
            return Parse::Ok;
        }
    }
    if (neg) buf.push_back('-');
    int ndig = 0;
    bool point = false;
    for (; i < n; ++i) {
        char c = f[i];
        if (c == ' ' || c == '\t') continue;
        if (c >= '0' && c <= '9') { buf.push_back(c); ++ndig; continue; }
        if (c == '.' && !point) { point = true; buf.push_back('.'); continue; }
        break;
    }
    long exp10 = 0;
    bool has_exp = false;
    if (i < n) {
        char c = f[i];
        bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q';
        if (!letter && c != '+' && c != '-') return Parse::Bad;
        has_exp = true;
        if (letter) ++i;
        skip();
        bool eneg = false;
        if (i < n && (f[i] == '+' || f[i] == '-')) { eneg = f[i] == '-'; ++i; }
        int edig = 0;
        for (; i < n; ++i) {
            char e = f[i];
            if (e == ' ' || e == '\t') continue;
            if (e < '0' || e > '9') return Parse::Bad;
            ++edig;
            if (exp10 < 100000) exp10 = exp10 * 10 + (e - '0');
        }
        if (edig == 0) return Parse::Bad;
        if (eneg) exp10 = -exp10;
    }
    if (ndig == 0) {
        if (has_exp || need_digit) return Parse::Bad;
        dv = 0.0;
        fv = 0.0f;
        return Parse::Ok;
    }
    if (!point) exp10 -= d;  // the last d digits are the fraction
    buf.push_back('e');
    char num[24];
    auto r = std::to_chars(num, num + sizeof num, exp10);
    buf.append(num, static_cast<std::size_t>(r.ptr - num));
    errno = 0;
    char* end = nullptr;
    if (dbl) {
        dv = std::strtod(buf.c_str(), &end);
        if (std::isinf(dv)) return Parse::Overflow;
        fv = static_cast<float>(dv);
    } else {
        fv = std::strtof(buf.c_str(), &end);
        if (std::isinf(fv)) return Parse::Overflow;
        dv = fv;
    }
    return Parse::Ok;
}

}  // namespace

Parse parse_real_field(std::string_view f, int d, bool dbl, double& dv, float& fv) {
    return parse_real(f, d, dbl, false, dv, fv);
}

Parse parse_real_token(std::string_view t, bool dbl, double& dv, float& fv) {
    return parse_real(t, 0, dbl, true, dv, fv);
}

}  // namespace textio::detail
