// export.cpp - `noisesurvey export`: the windows and band values of a store of any layout as TSV or
// CSV rows with the columns users know from the store's window and band rows.
#include "export.h"

#include <fnmatch.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "response.h"
#include "store.h"

namespace survey {

namespace {

// Streams the windows of a store to standard output as separated text, one row per band or per
// window. run_export settles the time range before it opens the store, then walks channels, their
// settings hashes and their windows, and a callback fills one reused Line for each row. Line
// tracks whether a separator is due, so fields must be written through it in column order.
// Messages go to standard error and so never mix with the rows.
void say(const std::string& line) { std::fprintf(stderr, "noisesurvey: %s\n", line.c_str()); }

// The order here must match the calls in window_fields, since the header is made from these names
// and nothing else ties a name to its value.
const char* const kWindowColumns[] = {"channel", "settings", "start",   "epoch",   "end",
                                      "state",   "sections", "coverage", "samples", "rate",
                                      "units",   "written",  "digest",  "seen"};
// The band branch of run_export must write its fields in this order. A window without bands gets
// one empty field per name, so both kinds of row keep the same width.
const char* const kBandColumns[] = {"band", "freq", "period", "pool", "plain", "robust", "lower", "upper", "marks"};

// One line of fields, separated and quoted as the format wants.
class Line {
public:
    explicit Line(bool csv) : csv_(csv) {}
    // Resetting first_ matters as much as emptying the text: otherwise the next row would open
    // with a separator and shift every column.
    void clear() { text_.clear(), first_ = true; }
    void text(const std::string& s) {
        next();
        if (csv_) {
            if (s.find_first_of(",\"\r\n") == std::string::npos) {
                text_ += s;
                return;
            }
            // The field is wrapped in quotes and inner quotes are doubled, so a"b becomes "a""b".
            text_ += '"';
            for (char c : s) {
                if (c == '"') text_ += '"';
                text_ += c;
            }
            text_ += '"';
            return;
        }
        // Tabs, line ends and the backslash itself escaped as \t \n \r \\.
        for (char c : s) switch (c) {
            case '\t': text_ += "\\t"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            // Without this case a literal backslash followed by t would read the same as an
            // escaped tab.
            case '\\': text_ += "\\\\"; break;
            default: text_ += c;
            }
    }
    void integer(long long v) {
        next();
        // A 64-bit integer needs at most 20 characters with its sign, so the buffer cannot run
        // out. to_chars adds no terminator, hence the append by pointer range.
        char buf[24];
        text_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    // The shortest form that reads back as the same double; nothing for NaN (NULL in the store).
    void real(double v) {
        next();
        // next() has already written the separator, so the field stays empty but later columns
        // keep their places.
        if (std::isnan(v)) return;
        if (std::isinf(v)) {
            text_ += v > 0 ? "inf" : "-inf";
            return;
        }
        char buf[32];
        text_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    void empty() { next(); }
    // Writes the line; false when standard output fails.
    bool put() {
        // The newline stays in the buffer, so clear() must come before the next row's fields.
        // Output is buffered: success here does not yet prove that the row was written, which is
        // why run_export flushes at the end.
        text_ += '\n';
        return std::fwrite(text_.data(), 1, text_.size(), stdout) == text_.size();
    }

private:
    void next() {
        if (!first_) text_ += csv_ ? ',' : '\t';
        first_ = false;
    }
    bool csv_;
    bool first_ = true;
    std::string text_;
};

// Appends only the window part of a row; the caller clears the line before and adds band fields or
// calls put() after.
void window_fields(Line& l, const Store::StoredWindow& sw) {
    const WindowResult& w = sw.result;
    l.text(w.channel);
    l.text(w.settings);
    l.integer(w.start);
    l.text(w.epoch);
    l.integer(w.end);
    l.text(state_name(w.state));
    l.integer(w.sections);
    l.real(w.coverage);
    l.integer(w.samples);
    l.real(w.rate);
    l.text(w.units);
    l.integer(sw.written);
    l.text(w.digest);
    l.integer(w.seen);
}

// An empty list selects everything; otherwise one matching pattern is enough. With flags 0 a star
// also spans dots, so *.BHZ matches XX.ABC.00.BHZ.
bool selected(const std::vector<std::string>& patterns, const std::string& name) {
    return patterns.empty() || std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
               return ::fnmatch(p.c_str(), name.c_str(), 0) == 0;
           });
}

}  // namespace

std::vector<std::string> export_columns(bool windows_only) {
    std::vector<std::string> names(std::begin(kWindowColumns), std::end(kWindowColumns));
    if (!windows_only) names.insert(names.end(), std::begin(kBandColumns), std::end(kBandColumns));
    return names;
}

// The options are bound by reference, so opt must outlive the parsing of app.
CLI::App* add_export_command(CLI::App& app, ExportOptions& opt) {
    CLI::App* sub = app.add_subcommand(
        "export", "Write a store's windows and band values (of any layout) as rows of text: a header line, then a "
                  "row per window and band.");
    sub->add_option("store", opt.store, "the store read")->required();
    sub->add_option("-c,--channel", opt.channels,
                    "channels NET.STA.LOC.CHA to write, shell wildcards allowed (repeatable; default all)");
    sub->add_option("--settings", opt.settings, "settings hashes to write (repeatable; default all)");
    sub->add_option("--from", opt.from,
                    "windows starting at or after: YYYY-MM-DD, YYYY.MMDD or YYYY-MM-DDThh:mm[:ss] (UTC)");
    sub->add_option("--to", opt.to, "windows starting before (a day alone includes that day)");
    sub->add_flag("--windows", opt.windows_only, "one row per window, without the band columns");
    sub->add_flag("--csv", opt.csv, "comma-separated values instead of tab-separated");
    return sub;
}

int run_export(const ExportOptions& o) {
    // A side left out stays at the limit of Time, which leaves the range open there.
    Time from = std::numeric_limits<Time>::min(), to = std::numeric_limits<Time>::max();
    resp::When when;
    if (!o.from.empty()) {
        if (!resp::parse_when(o.from, when))
            return say("--from wants a time as YYYY-MM-DD[Thh:mm[:ss]] or YYYY.MMDD, not \"" + o.from + "\""), 2;
        from = when.t0;
    }
    if (!o.to.empty()) {
        if (!resp::parse_when(o.to, when))
            return say("--to wants a time as YYYY-MM-DD[Thh:mm[:ss]] or YYYY.MMDD, not \"" + o.to + "\""), 2;
        // The end is exclusive, so a bare day is moved on by one day: the same day given to --from
        // and --to selects exactly that day.
        to = when.day ? when.t0 + resp::kDay : when.t0;
    }
    if (from >= to) return say("the time range is empty (--from is not before --to)"), 2;

    Store store;
    std::string err;
    if (!store.open(o.store, Store::Mode::read_only, err)) return say(err), 2;
    std::vector<std::string> channels;
    if (!store.channels(channels, err)) return say(err), 2;

    Line line(o.csv);
    for (const std::string& name : export_columns(o.windows_only)) line.text(name);
    // Carries the state of the output through the nested loops; once false, each level breaks and
    // the final check reports it.
    bool written = line.put();
    std::int64_t rows = 0;
    for (const std::string& channel : channels) {
        if (!selected(o.channels, channel)) continue;
        std::vector<SettingsCount> hashes;
        if (!store.settings_of(channel, hashes, err)) return say(err), 2;
        for (const SettingsCount& h : hashes) {
            // Hashes are compared whole, without the wildcards that channels allow.
            if (!o.settings.empty() && std::find(o.settings.begin(), o.settings.end(), h.hash) == o.settings.end())
                continue;
            const bool ok = store.windows(
                channel, h.hash, from, to,
                [&](const Store::StoredWindow& sw) {
                    // Counts windows, not lines of output; it only decides between exit codes 0
                    // and 1.
                    ++rows;
                    const std::vector<BandValue>& bands = sw.result.bands;
                    // The i == 0 test runs the body once even without bands: 0 bands give one row,
                    // 3 bands give three.
                    for (std::size_t i = 0; i == 0 || i < bands.size(); ++i) {
                        line.clear();
                        window_fields(line, sw);
                        if (o.windows_only) {
                            written = line.put();
                            break;
                        }
                        if (bands.empty()) {
                            for (std::size_t k = 0; k < std::size(kBandColumns); ++k) line.empty();
                        } else {
                            const BandValue& b = bands[i];
                            line.integer(static_cast<long long>(i + 1));
                            line.real(b.freq);
                            line.real(b.period);
                            line.integer(b.pool);
                            line.real(b.plain_db);
                            line.real(b.robust_db);
                            line.real(b.lower_db);
                            line.real(b.upper_db);
                            line.integer(b.marks);
                        }
                        if (!(written = line.put())) break;
                    }
                    return written;
                },
                err);
            if (!ok) return say(err), 2;
            if (!written) break;
        }
        if (!written) break;
    }
    // The flush comes first because buffered rows may fail only when they are really written out,
    // for example on a full disk.
    if (std::fflush(stdout) != 0 || !written || std::ferror(stdout))
        return say("cannot write standard output: the rows are incomplete"), 2;
    if (rows == 0) {
        say("store " + o.store + " holds no window of the channels, settings and times asked");
        return 1;
    }
    return 0;
}

}  // namespace survey
