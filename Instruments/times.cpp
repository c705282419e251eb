// times.cpp - UTC times as microseconds: the forms users type, StationXML's and RESP's dates.
#include "response.h"

#include <cstdio>

namespace resp {

namespace {

// Turns date and time text into a signed count of microseconds since 1970-01-01 UTC, and such a
// count back into text. The parsers walk a trimmed view with a small cursor that moves on as
// characters match, so the order of calls inside a condition is the grammar. parse_when handles
// the YYYY.MMDD form itself and passes other text to iso, which parse_iso_time also uses;
// parse_resp_time reads a year and a day of year. All of them take the day from days_from_civil,
// and the caller's result is written only once the text has been accepted.
constexpr std::int64_t kSecond = 1000000;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; valid_date checks the month before calling.
int month_days(int y, int m) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

// A small cursor over the text being parsed.
struct Scan {
    std::string_view s;
    std::size_t p = 0;
    bool end() const { return p >= s.size(); }
    // On a mismatch the cursor stays put, so callers can try one character after another.
    bool eat(char c) {
        if (p < s.size() && s[p] == c) {
            ++p;
            return true;
        }
        return false;
    }
    // Exactly `n` digits (or 1..n when `upto`).
    bool digits(int n, int& v, bool upto = false) {
        // A failed read does not rewind the cursor; callers give up on the text instead. With at
        // most 4 digits asked for, `v` cannot overflow.
        v = 0;
        int k = 0;
        while (k < n && p < s.size() && s[p] >= '0' && s[p] <= '9') {
            v = v * 10 + (s[p] - '0');
            ++p;
            ++k;
        }
        return upto ? k > 0 : k == n;
    }
    // A fraction after the point: up to 6 digits kept as microseconds, further digits ignored.
    bool fraction(std::int64_t& us) {
        us = 0;
        int k = 0;
        std::int64_t scale = 100000;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            // The first digit counts 100000, so ".5" gives 500000. Later digits are cut, not
            // rounded: ".1234567" gives 123456.
            if (k < 6) us += (s[p] - '0') * scale;
            scale /= 10;
            ++p;
            ++k;
        }
        return k > 0;
    }
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                          s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool valid_date(int y, int m, int d) {
    // The month test must come before month_days, which would otherwise read outside its table.
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= month_days(y, m);
}

// hh:mm[:ss[.f]] from the cursor; `t` gets the time of day.
bool clock(Scan& c, std::int64_t& t, bool minutes_needed = true) {
    int h, mi = 0, se = 0;
    std::int64_t us = 0;
    if (!c.digits(2, h)) return false;
    if (c.eat(':')) {
        if (!c.digits(2, mi)) return false;
        if (c.eat(':')) {
            if (!c.digits(2, se)) return false;
            if (c.eat('.') && !c.fraction(us)) return false;
        }
    } else if (minutes_needed) {
        return false;
    }
    // Second 60 is let through for leap seconds; 23:59:60 comes out equal to 00:00:00 of the next
    // day.
    if (h > 23 || mi > 59 || se > 60) return false;
    t = ((h * 60LL + mi) * 60LL + se) * kSecond + us;
    return true;
}

// The ISO forms; `day` tells whether the text held a date alone.
bool iso(std::string_view s, Time& t, bool& day) {
    Scan c{trim(s)};
    int y, m, d;
    if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, m) || !c.eat('-') || !c.digits(2, d) ||
        !valid_date(y, m, d))
        return false;
    Time at = days_from_civil(y, m, d) * kDay;
    if (c.end() || (c.eat('Z') && c.end())) {
        t = at;
        day = true;
        return true;
    }
    if (!c.eat('T') && !c.eat(' ')) return false;
    std::int64_t tod;
    if (!clock(c, tod)) return false;
    at += tod;
    // Nothing to add for Z; a time with no zone at all skips both branches and is taken as UTC
    // too.
    if (c.eat('Z')) {
    } else if (c.p < c.s.size() && (c.s[c.p] == '+' || c.s[c.p] == '-')) {
        int sign = c.s[c.p] == '-' ? -1 : 1;
        ++c.p;
        int oh, om = 0;
        if (!c.digits(2, oh)) return false;
        // Offset minutes are optional but need the colon: "+05" and "+05:30" pass, while "+0530"
        // leaves "30" unread and fails the end test below.
        if (c.eat(':') ? !c.digits(2, om) : false) return false;
        if (oh > 23 || om > 59) return false;
        // Local time is ahead of UTC for a plus sign, hence the subtraction: 12:00+05:30 becomes
        // 06:30 UTC.
        at -= sign * (oh * 60LL + om) * 60LL * kSecond;
    }
    if (!c.end()) return false;
    t = at;
    day = false;
    return true;
}

}  // namespace

std::int64_t days_from_civil(int y, int m, int d) {
    // Days from 0000-03-01 by whole eras of 400 years, then shifted to 1970-01-01.
    y -= m <= 2;
    // Rounds down for negative years as well, so that `yoe` stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Months count from March, which puts the leap day last in the year. April is month 1, (153 +
    // 2) / 5 = 31, the days of March before it.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool parse_when(std::string_view s, When& w) {
    std::string_view t = trim(s);
    // YYYY.MMDD, the toolkit's own day form.
    std::size_t dot = t.find('.');
    // A dot alone does not decide, because ISO times with fractional seconds have one too; those
    // also hold '-' and ':'.
    if (dot != std::string_view::npos && t.find('-') == std::string_view::npos &&
        t.find(':') == std::string_view::npos) {
        long long code;
        if (!formats::date_code(t, code)) return false;
        // Splits the number by decimal places: 19940903 gives 1994, 9 and 3.
        int y = static_cast<int>(code / 10000), m = static_cast<int>(code / 100 % 100),
            d = static_cast<int>(code % 100);
        if (!valid_date(y, m, d)) return false;
        w.given = true;
        w.day = true;
        w.t0 = days_from_civil(y, m, d) * kDay;
        return true;
    }
    Time at;
    bool day;
    if (!iso(t, at, day)) return false;
    w.given = true;
    w.day = day;
    w.t0 = at;
    return true;
}

bool parse_iso_time(std::string_view s, Time& t) {
    bool day;
    return iso(s, t, day);
}

bool parse_resp_time(std::string_view s, Time& t) {
    Scan c{trim(s)};
    int y, doy;
    if (!c.digits(4, y) || !c.eat(',') || !c.digits(3, doy, true)) return false;
    if (y < 1 || doy < 1 || doy > (leap(y) ? 366 : 365)) return false;
    // Day 1 is 1 January itself, hence the minus one: "2001,32" is 1 February.
    Time at = (days_from_civil(y, 1, 1) + doy - 1) * kDay;
    if (c.eat(',')) {
        std::int64_t tod;
        // Here the hour may stand alone, so "1994,246,12" is noon.
        if (!clock(c, tod, false)) return false;
        at += tod;
    }
    if (!c.end()) return false;
    t = at;
    return true;
}

std::string time_text(Time t) {
    // The open-end marker is no real date and must be caught before the arithmetic.
    if (t == kOpenEnd) return "open end";
    // Rounds down before 1970 so that `rest` is never negative: t = -1 gives day -1 and prints
    // 1969-12-31T23:59:59.999999.
    std::int64_t days = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
    std::int64_t rest = t - days * kDay;
    // Civil date from days since 1970-01-01 (the inverse of days_from_civil).
    std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the era, so that dividing by 365 gives the year
    // without slipping at its end.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil year.
    if (m <= 2) ++y;
    std::int64_t us = rest % kSecond, sec = rest / kSecond;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(sec / 3600), static_cast<long long>(sec / 60 % 60),
                  static_cast<long long>(sec % 60));
    std::string out = buf;
    if (us != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
        out += buf;
    }
    return out;
}

}  // namespace resp
