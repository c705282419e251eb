// pzread.cpp - reading a polezero table group by group and keeping the chosen epoch.
//
// A group: date line (f9.4,3x,f9.4), units (i2), A0 and its frequency (2g13.6), sensitivity and its
// frequency (2g13.6), pole count (i2) and the poles (2g13.6 each, or two empty lines for none),
// zero count (i2) and the zeros (the same way).  Columns are read as laid out because two g13.6
// fields in exponent form can touch.
#include "psdcorr.h"

#include <cmath>
#include <cstdio>

#include "fields.h"

namespace psdcorr {

// Accepts one to four digits, a dot and exactly four digits; a sign, an exponent or an inner blank
// fails. The digits on either side are gathered separately and joined: 1998.0312 gives y = 1998
// and md = 312, hence 19980312. On failure code is left as it was.
bool datefield(std::string_view f, long long& code) {
    std::string_view t = formats::trimmed(f);
    std::size_t dot = t.find('.');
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
    code = y * 10000 + md;
    return true;
}

// The inverse of datefield: 19980312 splits into 1998 and 312, and the four-digit padding restores
// the lost zero, giving 1998.0312.
std::string datetext(long long code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%04lld", code / 10000, code % 10000);
    return buf;
}


namespace {

// Position in the table, shared by the reading steps below. Each step loads its line through need
// and judges it by columns, and the first failure writes the message and returns false up the
// chain. The views refer to the caller's text and name, which must outlive the reader.
struct Reader {
    std::string_view text;
    std::string_view name;
    std::size_t pos = 0;
    int lineno = 0;
    int epoch = 0;              // number of the group being read
    std::string_view line;
    // Must point to a string before any step runs, because fail and need write through it without
    // a test.
    std::string* err = nullptr;

    std::string here() const {
        return std::string(name) + " line " + std::to_string(lineno) + " (epoch " +
               std::to_string(epoch) + "): ";
    }
    bool fail(const std::string& msg) {
        *err = here() + msg;
        return false;
    }
    // Next line, which must exist: the table ends only after a whole group.
    bool need(const char* what) {
        if (formats::next_line(text, pos, line)) {
            ++lineno;
            return true;
        }
        *err = std::string(name) + ": the table ends inside epoch " + std::to_string(epoch) +
               " where " + what + " should follow";
        return false;
    }
    // Nothing may follow the last field.
    bool onlyin(int lastcol) {
        // Columns count from 1 and string positions from 0, so position n is the first character
        // after column n. The size test comes first because substr throws when it starts past the
        // end.
        std::size_t n = static_cast<std::size_t>(lastcol);
        if (line.size() > n && !formats::is_blank(line.substr(n)))
            return fail("text after column " + std::to_string(lastcol) + ": " +
                        formats::quoted(line.substr(n)));
        return true;
    }
    bool count(const char* what, int& n) {
        if (!need(what)) return false;
        if (!formats::int_field(formats::columns(line, 1, 2), n))
            return fail(std::string("expected ") + what + " (i2), found " + formats::quoted(line));
        if (!onlyin(2)) return false;
        // This range is what keeps roots inside the pole and zero arrays of the epoch, so it has
        // to be checked before the count is used.
        if (n < 0 || n > kMaxPz)
            return fail(std::string(what) + " " + std::to_string(n) + " is outside 0 to " +
                        std::to_string(kMaxPz));
        return true;
    }
    bool pair(const char* what, float& a, float& b) {
        if (!need(what)) return false;
        if (!formats::real_field(formats::columns(line, 1, 13), a) || !formats::real_field(formats::columns(line, 14, 26), b))
            return fail(std::string("expected ") + what + " (2g13.6), found " + formats::quoted(line));
        if (!onlyin(26)) return false;
        if (!std::isfinite(a) || !std::isfinite(b))
            return fail(std::string(what) + " is not finite: " + formats::quoted(line));
        return true;
    }
    // A count of 0 still takes two lines of the table. Both must be consumed here, or the next
    // step would read an empty line as its own.
    bool empties(const char* what) {
        for (int i = 0; i < 2; ++i) {
            if (!need(what)) return false;
            if (!formats::is_blank(line))
                return fail(std::string("expected an empty line (a count of 0 is followed by two), "
                                        "found ") +
                            formats::quoted(line));
        }
        return true;
    }
    bool roots(const char* what, int n, float* re, float* im) {
        if (n == 0) return empties(what);
        for (int i = 0; i < n; ++i)
            if (!pair(what, re[i], im[i])) return false;
        return true;
    }
    // Expects the date line to be loaded already by readpz and fetches the others itself. A group
    // with 3 poles and no zeros takes 11 lines: five up to the pole count, three poles, the zero
    // count and two empty lines. On failure e may be partly filled.
    bool group(Epoch& e) {
        if (!datefield(formats::columns(line, 1, 9), e.bdate) || !datefield(formats::columns(line, 13, 21), e.edate) ||
            !formats::is_blank(formats::columns(line, 10, 12)))
            return fail("expected the date line (f9.4,3x,f9.4) of an epoch, found " +
                        formats::quoted(line));
        if (!onlyin(21)) return false;
        if (!need("the units line")) return false;
        if (!formats::int_field(formats::columns(line, 1, 2), e.units))
            return fail("expected the units line (i2), found " + formats::quoted(line));
        if (!onlyin(2)) return false;
        if (e.units != kDisplacement && e.units != kVelocity && e.units != kAcceleration)
            return fail("units " + std::to_string(e.units) +
                        " is none of 0 (displacement), 1 (velocity), 2 (acceleration)");
        if (!pair("the A0 line", e.nf, e.fnf)) return false;
        if (!pair("the sensitivity line", e.ds, e.fds)) return false;
        if (!count("the pole count", e.np)) return false;
        if (!roots("a pole line", e.np, e.poler, e.polei)) return false;
        if (!count("the zero count", e.nz)) return false;
        return roots("a zero line", e.nz, e.zeror, e.zeroi);
    }
};

}  // namespace

bool readpz(std::string_view text, std::string_view name, const EpochChoice& choice, Epoch& ep,
            int& nepoch, int& picked, int& ncover, std::string& err) {
    nepoch = 0;
    picked = 0;
    ncover = 0;
    if (text.empty()) {
        err = std::string(name) + " is empty";
        return false;
    }
    Reader r;
    r.text = text;
    r.name = name;
    r.err = &err;
    Epoch cur;
    while (formats::next_line(text, r.pos, r.line)) {
        ++r.lineno;
        if (formats::is_blank(r.line)) {
            // Empty lines may end the table; anything after them is a misplaced group.
            std::size_t p = r.pos;
            std::string_view rest;
            int n = r.lineno;
            while (formats::next_line(text, p, rest)) {
                ++n;
                if (!formats::is_blank(rest)) {
                    r.lineno = n;
                    r.line = rest;
                    r.epoch = nepoch + 1;
                    return r.fail("a group must follow the previous one directly; found " +
                                  formats::quoted(rest) + " after empty lines");
                }
            }
            break;
        }
        r.epoch = nepoch + 1;
        // A fresh epoch for each group, so that no roots of a longer group before it remain in the
        // unused array entries.
        cur = Epoch{};
        if (!r.group(cur)) return false;
        ++nepoch;
        bool take;
        // A number takes precedence over a date. Date codes order like the dates themselves, and
        // both end days count as covered.
        if (choice.number != 0) {
            take = nepoch == choice.number;
        } else if (choice.date != 0) {
            take = cur.bdate <= choice.date && choice.date <= cur.edate;
            if (take) ++ncover;
        } else {
            take = true;
        }
        // Reading goes on after a match, so a later match replaces an earlier one and later groups
        // are still checked. For 19980312, with epochs 19970101 to 19981231 and 19980101 to
        // 19991231, ncover ends at 2 and picked at 2.
        if (take) {
            ep = cur;
            picked = nepoch;
        }
    }
    if (nepoch == 0) {
        err = std::string(name) + " holds no epoch (only empty lines)";
        return false;
    }
    // True means only that the table is well formed. A number beyond the last epoch, or a date
    // that none covers, also ends here with picked at 0, so callers must test picked before using
    // ep.
    return true;
}

}  // namespace psdcorr
