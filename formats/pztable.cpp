// pztable.cpp - the pole-zero table of polezero: date numbers, the writer of a group and the
// reader of a whole table.
#include "pztable.h"

#include <cmath>
#include <cstdio>

#include "fields.h"
#include "textio.h"

namespace formats {

// Writes one epoch's group of a pole-zero table, reads a whole table back, and converts days
// between date numbers, yyyymmdd codes and text. The table reader takes the first line of each
// group and hands over to Reader::group, which pulls the other lines in the order the writer puts
// them. Both sides share the layout constants and kMaxPz, so a change of line order must be made
// in both. The first fault stores its message through Reader::err, and false then travels up
// through every caller.
double datenum(int yr, int mo, int dy) {
    return static_cast<double>(yr) + static_cast<double>(mo) / 100.0 +
           static_cast<double>(dy) / 10000.0;
}

bool date_code(std::string_view f, long long& code) {
    std::string_view t = trimmed(f);
    std::size_t dot = t.find('.');
    // The point must be followed by exactly four characters: in "1994.0903" dot is 4 and the size
    // 9. A second point is refused by the digit test below, since only the first is skipped.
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
    // Working on digits keeps the code exact, with no floating-point rounding: 1994 and 903 give
    // 19940903.
    code = y * 10000 + md;
    return true;
}

std::string date_text(long long code) {
    char buf[32];
    // The zero padding keeps the month in place: 19940903 leaves the remainder 903, which must
    // print as 0903.
    std::snprintf(buf, sizeof buf, "%lld.%04lld", code / 10000, code % 10000);
    return buf;
}

namespace {

// Columns of the fields, from the layouts above.
constexpr int kBdateLast = kPzDateWidth;
// With a width of 9 and a gap of 3 the end date takes columns 13 to 21, and columns 10 to 12 must
// be blank.
constexpr int kEdateFirst = kBdateLast + kPzDateGap + 1;
constexpr int kEdateLast = kBdateLast + kPzDateGap + kPzDateWidth;
constexpr int kPairLast = 2 * kPzPairWidth;

// A group of zeros or poles; an empty group is two empty lines.
void write_pairs(int unit, int n, const float (&re)[kMaxPz], const float (&im)[kMaxPz]) {
    textio::fwrite(unit, kPzCountLayout, {n});
    if (n <= 0) {
        textio::fwrite(unit, kPzEmptyGroupLayout, {});
        return;
    }
    // The second bound stops a count above kMaxPz from reading past the arrays.
    for (int i = 0; i < n && i < kMaxPz; ++i) textio::fwrite(unit, kPzPairLayout, {re[i], im[i]});
}

// A layout as a message quotes it: "(i2)" and the like.
std::string layout(const char* l) { return std::string(" ") + l; }

// The reader's place in the table and the message of its first fault.
struct Reader {
    std::string_view text;
    std::string_view name;
    // Offset of the next unread line, shared by need() and the loop in read_pole_zero_table, so
    // each goes on where the other stopped.
    std::size_t pos = 0;
    int lineno = 0;
    int epoch = 0;              // number of the group being read
    std::string_view line;
    // Must be set before any method that can fail, because the messages are written through it.
    std::string* err = nullptr;

    std::string here() const {
        return std::string(name) + " line " + std::to_string(lineno) + " (epoch " +
               std::to_string(epoch) + "): ";
    }
    // Returns false in every case, so a check can report and leave in one statement.
    bool fail(const std::string& msg) {
        *err = here() + msg;
        return false;
    }
    // Next line, which must exist: the table ends only after a whole group.
    bool need(const char* what) {
        // On failure line and lineno still describe the last line read, so the message below names
        // the epoch and the expected line instead of a line number.
        if (next_line(text, pos, line)) {
            ++lineno;
            return true;
        }
        *err = std::string(name) + ": the table ends inside epoch " + std::to_string(epoch) +
               " where " + what + " should follow";
        return false;
    }
    // Nothing may follow the last field.
    bool onlyin(int lastcol) {
        std::size_t n = static_cast<std::size_t>(lastcol);
        if (line.size() > n && !is_blank(line.substr(n)))
            return fail("text after column " + std::to_string(lastcol) + ": " +
                        quoted(line.substr(n)));
        return true;
    }
    bool count(const char* what, int& n) {
        if (!need(what)) return false;
        // Only the first two columns are converted. "123" gives 12 here and is then refused by
        // onlyin() for the 3 in column 3.
        if (!int_field(columns(line, 1, kPzCountWidth), n))
            return fail(std::string("expected ") + what + layout(kPzCountLayout) + ", found " +
                        quoted(line));
        if (!onlyin(kPzCountWidth)) return false;
        // Two columns can hold up to 99, or a negative such as -1, so this test is what keeps
        // roots() inside the kMaxPz entries of its arrays.
        if (n < 0 || n > kMaxPz)
            return fail(std::string(what) + " " + std::to_string(n) + " is outside 0 to " +
                        std::to_string(kMaxPz));
        return true;
    }
    bool pair(const char* what, float& a, float& b) {
        if (!need(what)) return false;
        // A line that ends before column 14 yields an empty second field, which real_field
        // refuses.
        if (!real_field(columns(line, 1, kPzPairWidth), a) ||
            !real_field(columns(line, kPzPairWidth + 1, kPairLast), b))
            return fail(std::string("expected ") + what + layout(kPzPairLayout) + ", found " +
                        quoted(line));
        if (!onlyin(kPairLast)) return false;
        // The words NaN and Inf are already refused by real_field, but digits beyond the float
        // range, such as 1E39, convert to an infinity and are caught here.
        if (!std::isfinite(a) || !std::isfinite(b))
            return fail(std::string(what) + " is not finite: " + quoted(line));
        return true;
    }
    bool empties(const char* what) {
        for (int i = 0; i < 2; ++i) {
            if (!need(what)) return false;
            if (!is_blank(line))
                return fail(std::string("expected an empty line (a count of 0 is followed by two), "
                                        "found ") +
                            quoted(line));
        }
        return true;
    }
    bool roots(const char* what, int n, float* re, float* im) {
        // n has passed count(), so it is 0 to kMaxPz; a count of 0 still has its two empty lines
        // to consume, or the next read would start on them.
        if (n == 0) return empties(what);
        for (int i = 0; i < n; ++i)
            if (!pair(what, re[i], im[i])) return false;
        return true;
    }
    bool group(PoleZeroEpoch& e) {
        // The date line is already in line when group() is called, so there is no need() before
        // this test.
        if (!date_code(columns(line, 1, kBdateLast), e.bdate) ||
            !date_code(columns(line, kEdateFirst, kEdateLast), e.edate) ||
            !is_blank(columns(line, kBdateLast + 1, kEdateFirst - 1)))
            return fail("expected the date line" + layout(kPzDateLayout) +
                        " of an epoch, found " + quoted(line));
        if (!onlyin(kEdateLast)) return false;
        if (!need("the units line")) return false;
        if (!int_field(columns(line, 1, kPzCountWidth), e.units))
            return fail("expected the units line" + layout(kPzCountLayout) + ", found " +
                        quoted(line));
        if (!onlyin(kPzCountWidth)) return false;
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

void write_pole_zero_group(int unit, double bdate, double edate, int units, float nf, float fnf,
                           float ds, float fds, int nz, const float (&zeror)[kMaxPz],
                           const float (&zeroi)[kMaxPz], int np, const float (&poler)[kMaxPz],
                           const float (&polei)[kMaxPz]) {
    textio::fwrite(unit, kPzDateLayout, {bdate, edate});
    textio::fwrite(unit, kPzCountLayout, {units});
    textio::fwrite(unit, kPzPairLayout, {nf, fnf});
    textio::fwrite(unit, kPzPairLayout, {ds, fds});
    // Poles go first although the parameters list zeros first; Reader::group reads them in this
    // order.
    write_pairs(unit, np, poler, polei);
    write_pairs(unit, nz, zeror, zeroi);
}

bool read_pole_zero_table(std::string_view text, std::string_view name,
                          std::vector<PoleZeroEpoch>& epochs, std::string& err) {
    // Cleared before any check, so a failure never leaves epochs of an earlier call in the result.
    epochs.clear();
    if (text.empty()) {
        err = std::string(name) + " is empty";
        return false;
    }
    Reader r;
    r.text = text;
    r.name = name;
    r.err = &err;
    // This loop sees only lines where a group may start; group() consumes the rest through the
    // same r.pos.
    while (next_line(text, r.pos, r.line)) {
        ++r.lineno;
        const int next = static_cast<int>(epochs.size()) + 1;
        if (is_blank(r.line)) {
            // Empty lines may end the table; anything after them is a misplaced group.
            std::size_t p = r.pos;
            std::string_view rest;
            // The look-ahead runs on copies of the position and line number; the reader's own line
            // number changes only when a misplaced line is found, so that the message names that
            // line.
            int n = r.lineno;
            while (next_line(text, p, rest)) {
                ++n;
                if (!is_blank(rest)) {
                    r.lineno = n;
                    r.line = rest;
                    r.epoch = next;
                    return r.fail("a group must follow the previous one directly; found " +
                                  quoted(rest) + " after empty lines");
                }
            }
            break;
        }
        r.epoch = next;
        // The braces also zero the pole and zero tables, so entries beyond np and nz hold 0.
        PoleZeroEpoch cur{};
        // A group that fails is dropped whole with cur, while the epochs stored before it stay in
        // the result.
        if (!r.group(cur)) return false;
        epochs.push_back(cur);
    }
    if (epochs.empty()) {
        err = std::string(name) + " holds no epoch (only empty lines)";
        return false;
    }
    return true;
}

}  // namespace formats
