// survey_units.cpp - work units: their lines, the files a unit reads, running units, and the plan of the
// units still to do from a list of files or an SDS archive.
#include "survey_units.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "response.h"
#include "sac_input.h"
#include "store.h"
#include "windows.h"

namespace survey {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "noisesurvey: %s\n", line.c_str()); }

// The longest unit line read: a channel, a day and the files of a day, with room to spare.
constexpr std::size_t kLongestUnitLine = 1 << 20;

bool has_blank(std::string_view s) { return s.find_first_of(" \t\r\n") != std::string_view::npos; }

// A channel that a unit line carries as its first field and that run reads back as the same
// channel: printable ASCII without blanks, and not starting with '#' (a comment line of a units
// file).  Records of other codes are left out of a plan, named.
bool unit_safe_channel(const std::string& channel) {
    if (channel.empty() || channel.front() == '#') return false;
    return std::all_of(channel.begin(), channel.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// A file as a unit line names it: a relative name that starts with "sds:" would be read as an
// archive, so it is written as ./NAME.
std::string unit_file_name(const std::string& path) {
    return path.rfind("sds:", 0) == 0 ? "./" + path : path;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\r\n", at);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The window starts of a day: [first, past) of window indices whose start lies in the day.
void day_windows(std::int64_t day, Time window, std::int64_t& first, std::int64_t& past) {
    first = floor_div(day * kDay - 1, window) + 1;
    past = floor_div((day + 1) * kDay - 1, window) + 1;
}

}  // namespace

bool parse_day(std::string_view text, std::int64_t& day, std::string& err) {
    resp::When w;
    if (!resp::parse_when(text, w) || !w.day) {
        err = "day \"" + std::string(text) + "\" is not YYYY-MM-DD";
        return false;
    }
    day = floor_div(w.t0, kDay);
    return true;
}

std::string day_text(std::int64_t day) { return resp::time_text(day * kDay).substr(0, 10); }

bool parse_unit(std::string_view line, Unit& u, std::string& err) {
    const std::vector<std::string_view> f = fields_of(line);
    Unit got;
    ChannelId id;
    if (f.size() < 3) {
        err = "unit \"" + std::string(line) + "\" is not CHANNEL DAY sds:ROOT or CHANNEL DAY FILE...";
        return false;
    }
    if (!parse_channel(f[0], id, err) || !parse_day(f[1], got.day, err)) {
        err = "unit \"" + std::string(line) + "\": " + err;
        return false;
    }
    got.channel = std::string(f[0]);
    if (f.size() == 3 && f[2].starts_with("sds:")) {
        got.sds = std::string(f[2].substr(4));
        if (got.sds.empty()) {
            err = "unit \"" + std::string(line) + "\" names no archive after sds:";
            return false;
        }
    } else {
        for (std::size_t i = 2; i < f.size(); ++i) got.files.emplace_back(f[i]);
    }
    u = std::move(got);
    return true;
}

std::string unit_text(const Unit& u) {
    std::string t = u.channel + " " + day_text(u.day);
    if (!u.sds.empty()) return t + " sds:" + u.sds;
    for (const std::string& f : u.files) t += " " + unit_file_name(f);
    return t;
}

std::string sds_file(const std::string& root, const ChannelId& c, std::int64_t day) {
    const std::string date = day_text(day);
    const int year = std::stoi(date.substr(0, 4));
    char name[32];
    std::snprintf(name, sizeof name, ".D.%04d.%03lld", year, static_cast<long long>(day - days_before_year(year) + 1));
    return root + "/" + date.substr(0, 4) + "/" + c.net + "/" + c.sta + "/" + c.cha + ".D/" + channel_text(c) + name;
}

bool unit_files(const Unit& u, Time window, std::vector<std::string>& files, std::string& err) {
    if (u.sds.empty()) {
        files = u.files;
        return true;
    }
    ChannelId id;
    if (!parse_channel(u.channel, id, err)) return false;
    std::int64_t first = 0, past = 0;
    day_windows(u.day, window, first, past);
    // The day before holds the records that cross midnight into the day; the last window may
    // reach into the days after.
    const std::int64_t last_day = std::max(u.day, floor_div(past * window - 1, kDay));
    std::vector<std::string> found;
    for (std::int64_t d = u.day - 1; d <= last_day; ++d) {
        std::string f = sds_file(u.sds, id, d);
        std::error_code ec;
        if (std::filesystem::is_regular_file(f, ec)) found.push_back(std::move(f));
    }
    if (found.empty()) {
        err = "no file of " + u.channel + " " + day_text(u.day) + " in the archive " + u.sds + " (" +
              sds_file(u.sds, id, u.day) + ")";
        return false;
    }
    files = std::move(found);
    return true;
}

int run_units(const RunOptions& base, const std::vector<Unit>& units) {
    if (units.empty()) return 0;
    std::string err;
    if (!check_settings(base, err)) return say(err), 2;
    // One store and one reading of the response for all the units: a unit of a quiet channel-day
    // costs little more than its estimates.  A document is calibrated for one channel when all the
    // units are of that channel.
    ChannelId only;
    const bool one_channel =
        std::all_of(units.begin(), units.end(), [&](const Unit& u) { return u.channel == units.front().channel; }) &&
        parse_channel(units.front().channel, only, err);
    RunContext context;
    if (!context.open(base, one_channel ? &only : nullptr, err)) return say(err), 2;
    int status = 0;
    const Time window = std::llround(base.window_s * kSecond);
    for (const Unit& u : units) {
        RunOptions o = base;
        o.channel = u.channel;
        o.from = u.day * kDay;
        o.to = (u.day + 1) * kDay;
        o.label = u.channel + " " + day_text(u.day);
        err.clear();
        if (window <= 0 || !unit_files(u, window, o.files, err)) {
            say(err.empty() ? "window length must be positive" : err);
            status = 2;
            continue;
        }
        status = std::max(status, run_survey(o, context));
    }
    return status;
}

bool read_units(const std::string& path, std::vector<Unit>& units, std::string& err) {
    const std::string name = path == "-" ? std::string("standard input") : path;
    std::ifstream file;
    if (path != "-") {
        // A folder reads as empty and a device such as /dev/zero never ends: only a file or a pipe
        // holds units.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            err = "cannot open the units file " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            err = "the units file " + path + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a file or a pipe");
            return false;
        }
        file.open(path);
        if (!file) {
            err = "cannot open the units file " + path;
            return false;
        }
    }
    std::istream& in = path == "-" ? std::cin : file;
    std::string line;
    for (long n = 1;; ++n) {
        // A line is read in bounded pieces: a unit line is short, a stream without line ends is not
        // units.
        line.clear();
        char c = 0;
        bool got = false;
        while (in.get(c) && c != '\n') {
            got = true;
            if (line.size() >= kLongestUnitLine) {
                err = name + " line " + std::to_string(n) + ": longer than " + std::to_string(kLongestUnitLine) +
                      " characters: not a unit line";
                return false;
            }
            line += c;
        }
        if (!got && !in) break;
        const std::vector<std::string_view> f = fields_of(line);
        if (f.empty() || f[0].starts_with("#")) continue;
        Unit u;
        if (!parse_unit(line, u, err)) {
            err = name + " line " + std::to_string(n) + ": " + err;
            return false;
        }
        units.push_back(std::move(u));
    }
    if (in.bad()) {
        err = "cannot read the units file " + name;
        return false;
    }
    return true;
}

// --- the plan ----------------------------------------------------------------------------------

namespace {

// What the plan knows of one channel-day.
struct Planned {
    std::map<Time, SpanSet> windows;  // per window start where its records hold a sample, the spans
                                      // they cover inside the window
    std::vector<std::string> files;   // files holding such records, in the order met
};

using PlanKey = std::pair<std::string, std::int64_t>;  // channel, day

bool matches(const std::vector<std::string>& patterns, const std::string& channel) {
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return ::fnmatch(p.c_str(), channel.c_str(), 0) == 0; });
}

// An SDS day file: the channel and day its name states.
struct SdsFile {
    std::string path, channel;
    std::int64_t day = 0;
};

// The day files of an SDS archive whose channel matches, ROOT/YEAR/NET/STA/CHA.D/NAME.
bool walk_sds(const std::string& root, const std::vector<std::string>& patterns, std::vector<SdsFile>& out,
              std::int64_t& day_files, std::set<std::string>& unsafe, std::string& err) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        err = "archive " + root + " is not a folder";
        return false;
    }
    auto dirs = [](const fs::path& p) {
        std::vector<fs::path> v;
        std::error_code e;
        for (fs::directory_iterator it(p, e), end; !e && it != end; it.increment(e))
            if (it->is_directory(e)) v.push_back(it->path());
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const fs::path& year : dirs(root))
        for (const fs::path& net : dirs(year))
            for (const fs::path& sta : dirs(net))
                for (const fs::path& cha : dirs(sta)) {
                    std::error_code e;
                    std::vector<fs::path> names;
                    for (fs::directory_iterator it(cha, e), end; !e && it != end; it.increment(e))
                        if (it->is_regular_file(e)) names.push_back(it->path());
                    std::sort(names.begin(), names.end());
                    for (const fs::path& p : names) {
                        // NET.STA.LOC.CHA.D.YEAR.DAY
                        const std::string name = p.filename().string();
                        std::vector<std::string> part;
                        std::size_t at = 0;
                        for (std::size_t dot; (dot = name.find('.', at)) != std::string::npos; at = dot + 1)
                            part.push_back(name.substr(at, dot - at));
                        part.push_back(name.substr(at));
                        if (part.size() != 7 || part[4] != "D" || part[5].size() != 4 || part[6].size() != 3 ||
                            part[5] != year.filename().string())
                            continue;
                        char* e1 = nullptr;
                        char* e2 = nullptr;
                        const long y = std::strtol(part[5].c_str(), &e1, 10);
                        const long doy = std::strtol(part[6].c_str(), &e2, 10);
                        if (*e1 != '\0' || *e2 != '\0' || doy < 1 || doy > 366) continue;
                        const std::string channel = part[0] + "." + part[1] + "." + part[2] + "." + part[3];
                        ChannelId id;
                        std::string ignored;
                        if (!parse_channel(channel, id, ignored)) continue;
                        ++day_files;
                        if (!matches(patterns, channel)) continue;
                        if (!unit_safe_channel(channel)) {
                            unsafe.insert(channel);
                            continue;
                        }
                        out.push_back({p.string(), channel, days_before_year(static_cast<int>(y)) + doy - 1});
                    }
                }
    return true;
}

// The most windows one record may touch: more is a damaged header (a rate far too low).
constexpr std::int64_t kMaxWindowsPerRecord = 10'000'000;

// Whether the store holds the window at `start` as a run of the unit would leave it: a row that
// covers at least what the records cover now, under the epoch in force and that epoch's digest
// when a response is given (a row of unknown digest or span, from a store of the first layout,
// counts as held).
//   held    (in) the stored rows of the unit's day by window start
//   covered (in) microseconds of the window the records' spans cover now
//   set     (in) the channel's response epochs; nullptr: no response given, any epoch holds it
bool window_held(const std::map<Time, std::vector<StoredRow>>& held, Time start, Time covered,
                 const ResponseSet* set) {
    const auto it = held.find(start);
    if (it == held.end()) return false;
    std::string key, digest;
    if (set != nullptr) {
        const int epoch = epoch_at(*set, start);
        if (epoch < 0) return false;  // no epoch covers it: a run never stores it
        key = epoch_key(*set, epoch);
        digest = epoch_digest(*set, epoch);
    }
    return std::any_of(it->second.begin(), it->second.end(), [&](const StoredRow& row) {
        if (set != nullptr && (row.epoch != key || (!row.digest.empty() && row.digest != digest))) return false;
        return row.seen < 0 || row.seen >= covered;
    });
}

}  // namespace

int run_plan(const PlanOptions& p) {
    std::string err;
    if (!check_settings(p.settings, err)) return say(err), 2;
    const Time window = std::llround(p.settings.window_s * kSecond);
    const std::string hash = settings_hash(settings_text(p.settings));
    std::int64_t from = INT64_MIN / kDay, to = INT64_MAX / kDay;
    if ((!p.from.empty() && !parse_day(p.from, from, err)) || (!p.to.empty() && !parse_day(p.to, to, err)))
        return say(err), 2;
    if (from > to) return say("the first day " + p.from + " lies after the last " + p.to), 2;
    if (p.sds.empty() == p.files.empty()) return say("give either files or an archive (--sds), not both"), 2;
    if (has_blank(p.sds)) return say("archive " + p.sds + " holds a blank, which a unit line cannot"), 2;
    for (const std::string& pat : p.channels)
        if (has_blank(pat)) return say("channel pattern \"" + pat + "\" holds a blank"), 2;

    Store store;
    const bool check_store = !p.store.empty() && std::filesystem::exists(p.store);
    if (check_store && !store.open(p.store, Store::Mode::read_only, err, Store::Check::integrity))
        return say(err), 2;

    int status = 0;
    std::set<std::string> unsafe;  // channels whose codes a unit line cannot carry
    std::map<PlanKey, Planned> units;
    std::vector<std::string> files;
    if (!p.sds.empty()) {
        std::vector<SdsFile> found;
        std::int64_t day_files = 0;
        if (!walk_sds(p.sds, p.channels, found, day_files, unsafe, err)) return say(err), 2;
        for (const std::string& c : unsafe) {
            say("day files of channel \"" + resp::printable(c) + "\", whose code a unit line cannot carry (a " +
                "control character or a leading #), are left out");
            status = 1;
        }
        if (day_files == 0)
            return say("archive " + p.sds + " holds no day file of the SDS layout "
                       "(ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DAY): is " + p.sds + " its root?"), 2;
        if (found.empty())
            return say("none of the " + std::to_string(day_files) + " day files of archive " + p.sds +
                       " is of the channels asked"), 2;
        // Without a store the units are the days of the files, and the days before whose last
        // window reaches into a file.  With one, the records tell which windows each unit would
        // store: a day's windows hold records of the day before (across midnight) and, when they
        // are long, of the days after.
        const std::int64_t reach = (window + kDay - 1) / kDay;
        for (const SdsFile& f : found) {
            for (std::int64_t d = floor_div(floor_div(f.day * kDay, window) * window, kDay); !check_store && d <= f.day; ++d)
                if (d >= from && d <= to) units[{f.channel, d}];
            if (check_store && f.day >= from - 1 && f.day <= to + reach) files.push_back(f.path);
        }
    } else {
        for (const std::string& f : p.files) {
            if (has_blank(f)) {
                say("file \"" + f + "\" holds a blank, which a unit line cannot: left out");
                status = 1;
            } else {
                files.push_back(f);
            }
        }
    }

    // One file's records: the window starts they touch, by channel-day.
    for (const std::string& f : files) {
        ReadReport report;
        scan_records(
            f,
            [&](const ChannelId& id, Time start, double rate, std::int64_t count) {
                const std::string channel = channel_text(id);
                if (!matches(p.channels, channel)) return;
                if (!unit_safe_channel(channel)) {
                    if (unsafe.insert(channel).second) {
                        say(f + ": records of channel \"" + resp::printable(channel) + "\", whose code a unit line " +
                            "cannot carry (a blank, a control character or a leading #), are left out");
                        status = 1;
                    }
                    return;
                }
                Time first = 0, past = 0;
                record_span(start, rate, count, first, past);
                if (past <= first) return;
                const std::int64_t w0 = floor_div(first, window), w1 = floor_div(past - 1, window);
                if (w1 - w0 > kMaxWindowsPerRecord) {
                    say(f + ": a record of " + channel + " at " + time_text(start) + " spans " +
                        std::to_string(w1 - w0 + 1) + " windows: left out");
                    status = 1;
                    return;
                }
                for (std::int64_t k = w0; k <= w1; ++k) {
                    const Time ws = k * window;
                    const std::int64_t day = floor_div(ws, kDay);
                    if (day < from || day > to) continue;
                    Planned& u = units[{channel, day}];
                    u.windows[ws].add(std::max(first, ws), std::min(past, ws + window));
                    if (u.files.empty() || u.files.back() != f) u.files.push_back(f);
                }
            },
            report);
        for (const std::string& n : report.notes) say(n);
        if (report.corrupt) status = 1;
    }

    // The response the units will run with, read once for every channel.
    ResponseSource responses;
    if (!responses.load(p.response, p.response_file, err)) return say(err), 2;
    std::map<std::string, std::optional<ResponseSet>> sets;  // per channel; none: the file holds none
    auto response_of = [&](const std::string& channel) -> const ResponseSet* {
        auto it = sets.find(channel);
        if (it == sets.end()) {
            ChannelId id;
            ResponseSet set;
            std::string why;
            const bool ok = parse_channel(channel, id, why) && responses.set_for(id, set, why);
            if (!ok) say(why + ": the units of " + channel + " are listed, and their runs will refuse them");
            it = sets.emplace(channel, ok ? std::optional<ResponseSet>(std::move(set)) : std::nullopt).first;
        }
        return it->second ? &*it->second : nullptr;
    };

    std::int64_t listed = 0, done = 0;
    std::map<Time, std::vector<StoredRow>> held;
    for (const auto& [key, u] : units) {
        if (check_store && !u.windows.empty()) {
            held.clear();
            if (!store.rows(key.first, hash, key.second * kDay, (key.second + 1) * kDay,
                            [&](Time start, const StoredRow& row) { held[start].push_back(row); }, err))
                return say(err), 2;
            const ResponseSet* set = p.response == ResponseKind::None ? nullptr : response_of(key.first);
            const bool all_held = (p.response == ResponseKind::None || set != nullptr) &&
                                  std::all_of(u.windows.begin(), u.windows.end(), [&](const auto& w) {
                                      return window_held(held, w.first, w.second.covered(w.first, w.first + window),
                                                         set);
                                  });
            if (all_held) {
                ++done;
                continue;
            }
        }
        Unit out;
        out.channel = key.first;
        out.day = key.second;
        if (!p.sds.empty()) out.sds = p.sds;
        else out.files = u.files;
        std::printf("%s\n", unit_text(out).c_str());
        ++listed;
    }
    std::fflush(stdout);
    say(std::to_string(listed) + " units to do" +
        (check_store ? ", " + std::to_string(done) + " held in " + p.store + " already" : std::string()));
    return status;
}

}  // namespace survey
