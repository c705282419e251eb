// site_analysis.cpp - what the site reads besides the store: the analysis files (metrics, changes,
// dead stretches, attention list, weekday-by-hour grid) checked against their agreed layout, the
// order of attention of the network page, and the JSON forms of the site's data.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include "response.h"
#include "site.h"

namespace survey {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Tsv = TsvTable;

// A line with n tabs gives n + 1 fields, empty ones included: "a\t\tb" gives "a", "", "b", and a
// trailing tab adds an empty last field. A field's index is therefore its column, and the result
// holds at least one field, even for an empty line.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return f;
        at = tab + 1;
    }
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

// Checks that the header starts with `want`; false with the message otherwise.
bool header_starts(const Tsv& t, const std::vector<std::string>& want, std::string& err) {
    // The size is compared first because std::equal reads as many header fields as `want` has.
    // Further columns after the agreed ones pass; read_metrics relies on that for its period
    // bands.
    if (t.header.size() >= want.size() && std::equal(want.begin(), want.end(), t.header.begin()))
        return true;
    err = t.name + " line 1: the header is \"" + joined(t.header) + "\", expected \"" + joined(want) +
          (t.header.size() > want.size() ? " ...\"" : "\"");
    return false;
}

// The fields of one row, read by column with a message naming the file, line and column.
class Fields {
public:
    // Holds references only, so the table and the message string must outlive it. The readers make
    // one per row inside their loops.
    Fields(const Tsv& t, std::size_t row, std::string& err) : t_(t), row_(row), err_(err) {}

    // No bounds check: header_starts has proved that the agreed columns exist, and read_tsv_file
    // that each row is as wide as the header.
    const std::string& text(std::size_t c) const { return t_.rows[row_][c]; }

    // The field must be consumed whole: "1.5dB" stops at the 'd' and is refused, as are an empty
    // field, a leading blank or '+', and a number too large for a double. from_chars also reads
    // "inf" and "NAN", which isfinite turns away, so "nan" in lower case is the one spelling of no
    // value. `v` is set on success only.
    bool number(std::size_t c, double& v) const {
        const std::string& s = text(c);
        if (s == "nan") {
            v = kNaN;
            return true;
        }
        double x = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(x))
            return bad(c, "a number or nan");
        v = x;
        return true;
    }
    // "3.0" is refused because ".0" is left unread, "-1" by the sign test, and a number beyond 64
    // bits by the error code of from_chars.
    bool count(std::size_t c, std::int64_t& v) const {
        const std::string& s = text(c);
        std::int64_t x = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || x < 0)
            return bad(c, "a whole number of at least 0");
        v = x;
        return true;
    }
    bool day(std::size_t c) const {
        if (!valid_day(text(c))) return bad(c, "a day YYYY-MM-DD");
        return true;
    }
    // Only checks; the caller takes the text itself. The list of names is put together once none
    // has matched, for the message.
    bool one_of(std::size_t c, std::initializer_list<const char*> names) const {
        for (const char* n : names)
            if (text(c) == n) return true;
        std::string list;
        for (const char* n : names) list += (list.empty() ? "" : ", ") + std::string(n);
        return bad(c, "one of " + list);
    }
    bool bad(std::size_t c, const std::string& want) const {
        err_ = t_.name + " line " + std::to_string(t_.lines[row_]) + ": " + t_.header[c] + " is \"" +
               text(c) + "\", expected " + want;
        return false;
    }

    // The length and the two dashes fix the shape before parse_when is asked, and w.day must come
    // back set. This fixed width, year first, lets the code below compare days as plain strings.
    static bool valid_day(const std::string& s) {
        resp::When w;
        return s.size() == 10 && s[4] == '-' && s[7] == '-' && resp::parse_when(s, w) && w.day;
    }

private:
    const Tsv& t_;
    std::size_t row_;
    std::string& err_;
};

// Reads the 14 fixed columns, then three per period band. The header decides the bands once; each
// row then gets `level`, `day` and `night` of exactly a.bands.size() values.
bool read_metrics(const Tsv& t, AnalysisFiles& a, std::string& err) {
    static const std::vector<std::string> head{
        "channel",        "date",           "zone",          "units", "windows",
        "constant",       "skipped",        "coverage",      "above_nhnm_pct",
        "below_nlnm_pct", "microseism_db",  "dead",          "dead_rule", "epochs"};
    if (!header_starts(t, head, err)) return false;
    // Cannot wrap below zero: header_starts has shown that the header is at least as long as
    // `head`.
    const std::size_t rest = t.header.size() - head.size();
    a.bands.clear();
    // Visits complete groups of three only, so k + 1 and k + 2 exist. With 18 columns the group at
    // 14 is read, the one at 17 is not, and the remainder test after the loop refuses the file (4
    // % 3 = 1).
    for (std::size_t k = head.size(); k + 2 < t.header.size(); k += 3) {
        const std::string& h = t.header[k];
        // rfind from position 0 is a prefix test. A column without the prefix and a bare "level_"
        // both leave `band` empty, so one test refuses both.
        const std::string band = h.rfind("level_", 0) == 0 ? h.substr(6) : std::string();
        if (band.empty() || t.header[k + 1] != "day_" + band || t.header[k + 2] != "night_" + band) {
            err = t.name + " line 1: columns " + std::to_string(k + 1) + " to " + std::to_string(k + 3) +
                  " are \"" + h + " " + t.header[k + 1] + " " + t.header[k + 2] +
                  "\", expected level_B day_B night_B of a period band B";
            return false;
        }
        a.bands.push_back(band);
    }
    if (rest % 3 != 0) {
        err = t.name + " line 1: after the columns of every day come three per period band (level_B "
                       "day_B night_B); the last band's are incomplete";
        return false;
    }
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Fields f(t, r, err);
        MetricsRow m;
        m.channel = f.text(0);
        m.date = f.text(1);
        m.zone = f.text(2);
        m.units = f.text(3);
        // The chain stops at the first field that fails, so `err` names the leftmost bad one of
        // these columns.
        if (!f.day(1) || !f.count(4, m.windows) || !f.count(5, m.constant) || !f.count(6, m.skipped) ||
            !f.number(7, m.coverage) || !f.number(8, m.above_nhnm_pct) || !f.number(9, m.below_nlnm_pct) ||
            !f.number(10, m.microseism_db) || !f.one_of(11, {"0", "1"}))
            return false;
        m.dead = f.text(11) == "1";
        m.dead_rule = f.text(12);
        m.epochs = f.text(13);
        for (std::size_t b = 0; b < a.bands.size(); ++b) {
            double level, day, night;
            // With 14 fixed columns, band 0 is in columns 14 to 16 (counted from 0) and band 1 in
            // 17 to 19.
            if (!f.number(head.size() + 3 * b, level) || !f.number(head.size() + 3 * b + 1, day) ||
                !f.number(head.size() + 3 * b + 2, night))
                return false;
            m.level.push_back(level);
            m.day.push_back(day);
            m.night.push_back(night);
        }
        if (!a.metrics.empty()) {
            const MetricsRow& p = a.metrics.back();
            // With >= an equal pair is refused too, so a channel's date cannot occur twice.
            // Comparing with the previous row alone is enough, as that row has passed the same
            // test.
            if (std::tie(p.channel, p.date) >= std::tie(m.channel, m.date)) {
                err = t.name + " line " + std::to_string(t.lines[r]) + ": " + m.channel + " " + m.date +
                      " comes after " + p.channel + " " + p.date +
                      ": rows go by channel, then date, each once";
                return false;
            }
        }
        a.metrics.push_back(std::move(m));
    }
    return true;
}

bool read_changes(const Tsv& t, AnalysisFiles& a, std::string& err) {
    if (!header_starts(t, {"channel", "series", "kind", "first_day", "last_day", "size_db",
                           "slope_db_per_30d", "before_db", "after_db", "bands", "class"},
                       err))
        return false;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Fields f(t, r, err);
        ChangeRow c;
        c.channel = f.text(0);
        c.series = f.text(1);
        c.kind = f.text(2);
        c.first_day = f.text(3);
        c.last_day = f.text(4);
        c.bands = f.text(9);
        c.change_class = f.text(10);
        // The texts are copied before the checks, but the row joins `a.changes` only after all of
        // them have passed. `series` and `bands` are taken as they stand.
        if (!f.one_of(2, {"step", "drift"}) || !f.day(3) || !f.day(4) || !f.number(5, c.size_db) ||
            !f.number(6, c.slope_db_per_30d) || !f.number(7, c.before_db) || !f.number(8, c.after_db) ||
            !f.one_of(10, {"gain", "cultural", "channel", "network"}))
            return false;
        // Both days have passed the day check, so string order is date order. Equal days are
        // allowed: a change may lie within one day.
        if (c.last_day < c.first_day) return f.bad(4, "a day not before first_day " + c.first_day);
        a.changes.push_back(std::move(c));
    }
    return true;
}

bool read_dead(const Tsv& t, AnalysisFiles& a, std::string& err) {
    if (!header_starts(t, {"channel", "first_day", "last_day", "days", "rule"}, err)) return false;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Fields f(t, r, err);
        DeadRow d;
        d.channel = f.text(0);
        d.first_day = f.text(1);
        d.last_day = f.text(2);
        d.rule = f.text(4);
        if (!f.day(1) || !f.day(2) || !f.count(3, d.days)) return false;
        if (d.last_day < d.first_day) return f.bad(2, "a day not before first_day " + d.first_day);
        a.dead.push_back(std::move(d));
    }
    return true;
}

bool read_attention(const Tsv& t, AnalysisFiles& a, std::string& err) {
    if (!header_starts(t, {"kind", "channel", "since", "detail"}, err)) return false;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Fields f(t, r, err);
        if (!f.one_of(0, {"dead", "change", "above-nhnm"})) return false;
        // The braces fill AttentionRow in the order of its members, which must stay that of the
        // columns. Only the kind is checked; channel, since and detail are passed on as text.
        a.attention.push_back({f.text(0), f.text(1), f.text(2), f.text(3)});
    }
    return true;
}

bool read_grid(const Tsv& t, AnalysisFiles& a, std::string& err) {
    if (!header_starts(t, {"channel", "band", "weekday", "hour", "windows", "median_db"}, err))
        return false;
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Fields f(t, r, err);
        GridRow g;
        g.channel = f.text(0);
        g.band = f.text(1);
        const auto day = std::find(std::begin(kDays), std::end(kDays), f.text(2));
        if (day == std::end(kDays)) return f.bad(2, "a weekday Mon to Sun");
        // The position in kDays is the weekday number, "Wed" giving 2, so the order of that array
        // is part of the meaning of GridRow.
        g.weekday = static_cast<int>(day - std::begin(kDays));
        std::int64_t hour = 0;
        // For a field that is no count, `bad` overwrites the message of `count`, so "x" and "24"
        // are both reported as not being an hour 0 to 23.
        if (!f.count(3, hour) || hour > 23) return f.bad(3, "an hour 0 to 23");
        g.hour = static_cast<int>(hour);
        if (!f.count(4, g.windows) || !f.number(5, g.median_db)) return false;
        a.grid.push_back(std::move(g));
    }
    return true;
}

}  // namespace

bool read_tsv_file(const std::string& path, TsvTable& t, bool& found, std::string& err) {
    const fs::path file = path;
    // Emptied before anything can fail, so no rows of an earlier file stay in `t`; a missing file
    // leaves a table with a name and nothing else.
    t = TsvTable{};
    t.name = file.string();
    std::error_code ec;
    found = fs::exists(file, ec);
    if (!found) return true;
    std::ifstream in(file, std::ios::binary);
    // On POSIX systems a folder can open as a stream and fail only when read, hence the second
    // test.
    if (!in || fs::is_directory(file, ec)) {
        err = "cannot read " + t.name + ": " + (in ? "a folder has that name" : std::strerror(errno));
        return false;
    }
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line)) {
        // Counts passed-over lines as well, so that messages give the line an editor shows.
        ++n;
        // Taken off before the test for an empty line, so that a blank line ending in "\r\n" is
        // passed over too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f = split_tabs(line);
        // The first line that is not empty is the header. An empty `t.header` can serve as the
        // flag because split_tabs never returns an empty list.
        if (t.header.empty()) {
            t.header = std::move(f);
            continue;
        }
        if (f.size() != t.header.size()) {
            err = t.name + " line " + std::to_string(n) + ": " + std::to_string(f.size()) +
                  " fields where the header names " + std::to_string(t.header.size());
            return false;
        }
        t.rows.push_back(std::move(f));
        // `lines` runs parallel to `rows`; Fields::bad and read_metrics look up both by the same
        // index.
        t.lines.push_back(n);
    }
    // getline stops at the end of the file and at a read error alike. Without this test a file cut
    // short by an error would pass for a whole one.
    if (in.bad()) {
        err = "cannot read " + t.name + ": " + std::strerror(errno);
        return false;
    }
    if (t.header.empty()) {
        err = t.name + ": no header line";
        return false;
    }
    return true;
}

bool read_analysis(const std::string& dir, AnalysisFiles& a, std::string& err) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err = "the analysis folder " + dir + (fs::exists(dir, ec) ? " is not a folder" : " does not exist");
        return false;
    }
    // Everything is gathered in `got` and moved into `a` at the very end, so a failure in any file
    // leaves the caller's `a` as it was.
    AnalysisFiles got;
    got.given = true;
    struct Part {
        const char* name;
        bool (*read)(const Tsv&, AnalysisFiles&, std::string&);
    };
    // Each file is paired with its reader; a further file needs a reader of the same signature and
    // an entry here. The first malformed file ends the call.
    for (const Part& p : {Part{"metrics.tsv", read_metrics}, Part{"changes.tsv", read_changes},
                          Part{"dead.tsv", read_dead}, Part{"attention.tsv", read_attention},
                          Part{"grid.tsv", read_grid}}) {
        Tsv t;
        bool found = false;
        if (!read_tsv_file((fs::path(dir) / p.name).string(), t, found, err)) return false;
        if (!found) {
            got.missing.push_back(p.name);
            continue;
        }
        if (!p.read(t, got, err)) return false;
    }
    a = std::move(got);
    return true;
}

// Sorts indices, not the standings, so the caller's list keeps its order and each index still
// points into it.
std::vector<std::size_t> attention_order(const std::vector<Standing>& s) {
    std::vector<std::size_t> order(s.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto group = [&](const Standing& x) {
        // The first condition that holds decides: a channel dead now goes to group 0 even when it
        // also has a change or an earlier dead day.
        return x.dead_now ? 0 : !x.latest_change.empty() ? 1 : !x.last_dead_day.empty() ? 2 : 3;
    };
    // The sort must be stable: channels dead now compare as equal to each other, and only a stable
    // sort then keeps them in the order given.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Standing& a = s[i];
        const Standing& b = s[j];
        const int ga = group(a), gb = group(b);
        if (ga != gb) return ga < gb;
        if (ga == 0) return false;  // dead channels keep the order given
        if (ga == 1) {
            if (a.latest_change != b.latest_change) return a.latest_change > b.latest_change;
            // The sign does not count: of two changes on one day, -12 dB comes before +5 dB.
            const double sa = std::fabs(a.latest_change_db), sb = std::fabs(b.latest_change_db);
            if (sa != sb) return sa > sb;
        } else if (ga == 2) {
            if (a.last_dead_day != b.last_dead_day) return a.last_dead_day > b.last_dead_day;
        } else {
            const bool na = std::isnan(a.above_nhnm_pct), nb = std::isnan(b.above_nhnm_pct);
            // NaN is set apart before the shares are compared, since comparisons with it are false
            // both ways and would give the sort no consistent order. The number comes first: for
            // 3.2 against NaN `nb` is true. Two NaN fall through to the channel.
            if (na != nb) return nb;
            if (!na && a.above_nhnm_pct != b.above_nhnm_pct) return a.above_nhnm_pct > b.above_nhnm_pct;
        }
        return a.channel < b.channel;
    });
    return order;
}

std::string json_db(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[400];
    // Values far past any power in dB (kept exactly by the store) in the shortest exact form.
    if (std::fabs(v) >= 1e9) return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    // Below 1e9 this form takes at most 14 characters ("-1000000000.00" after rounding), so the
    // buffer cannot run out. It always has a point and two decimals, so stripping zeros stops at
    // the point at the latest: "100.00" becomes "100." and then "100".
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    std::string s(buf, r.ptr);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // Small negative values round to minus zero: -0.001 goes from "-0.00" through "-0." and "-0"
    // to "0".
    if (s == "-0") s = "0";
    return s;
}

std::string json_string(const std::string& s) {
    std::string o = "\"";
    // Read as unsigned bytes: where char is signed, bytes from 0x80 up would be negative and pass
    // the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\t': o += "\\t"; break;
            case '<': o += "\\u003c"; break;
            case '>': o += "\\u003e"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    o += buf;
                } else {
                    o += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence of 2 to 4 bytes, shortest form, no surrogates, at most U+10FFFF.
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        // A length of 0 marks a byte that cannot begin a sequence: a stray continuation byte, or
        // 0xC0 and 0xC1, which could only spell ASCII in a longer form. Leads from 0xF5 lie past
        // U+10FFFF. The test against `n` keeps the reads of p[i + k] below inside the string.
        bool ok = len > 0 && c < 0xF5 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        // After 0xE0 a second byte below 0xA0 would be a longer form of a two-byte character;
        // after 0xED one from 0xA0 up would be a surrogate, U+D800 to U+DFFF.
        if (ok && len == 3) ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
        // Likewise 0xF0 with a second byte below 0x90 fits in three bytes, and 0xF4 with one from
        // 0x90 up exceeds U+10FFFF.
        if (ok && len == 4) ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
        if (!ok) {
            o += "\\ufffd";
            // Steps over one byte only, so that a sound character right after a bad lead is kept:
            // C3 41 gives U+FFFD and "A". A sequence cut short gives one U+FFFD for each of its
            // bytes.
            ++i;
            continue;
        }
        o.append(s, i, len);
        i += len;
    }
    return o + "\"";
}

std::string site_file_name(const std::string& channel) {
    std::string n;
    for (char c : channel) {
        // The ranges are spelled out because isalnum depends on the locale. The test goes byte by
        // byte, so a letter of two UTF-8 bytes becomes "__".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        n += keep ? c : '_';
    }
    // "." and ".." alone would name folders of their own.
    if (n.find_first_not_of('.') == std::string::npos) n = std::string(n.size(), '_');
    return n;
}

}  // namespace survey
