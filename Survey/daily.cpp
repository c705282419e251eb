// daily.cpp - the daily metrics: one walk over each selected channel's stored windows that reduces
// every window to its period-band levels, its comparison with Peterson's models and its microseism
// level, then the windows grouped by local date; metrics.tsv; the options and zones that the
// analysis subcommands share.
#include "daily.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

#include "psdcorr.h"
#include "response.h"
#include "store.h"
#include "survey_units.h"

namespace survey {

namespace {

// Stands for "no value" all through the metrics: median_of drops it, and tsv_number writes it as
// "nan".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The same text as power_units in correction.cpp gives for ground motion. analyse_store compares a
// window's units with it to decide whether the channel is set against Peterson's models, so the
// two texts must stay equal.
const char* const kAccelerationUnits = "(m/s^2)^2/Hz";
// Both ends belong to the range: reduce takes band values at periods of exactly 4 s and 8 s.
constexpr double kMicroseismLo = 4, kMicroseismHi = 8;  // s

// A string of blanks alone gives an empty one; the test for npos is needed because substr would
// throw there. Taking off '\r' lets files with CRLF line ends be read.
std::string trim(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Rounds down where C++ division rounds towards zero, so that times before 1970 fall in the right
// day: for -1 and 86400 the quotient is 0 with a remainder and opposite signs, which gives -1. b
// must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The median of the finite values of `v` (reordered); NaN when none.
double median_of(std::vector<double>& v) {
    // Has to come before the sort: a NaN breaks the ordering that std::sort relies on.
    std::erase_if(v, [](double x) { return !std::isfinite(x); });
    if (v.empty()) return kNaN;
    std::sort(v.begin(), v.end());
    return percentile(v, 0.5);
}

// Peterson's models at the periods of the bands met, looked up once each.
class ModelCache {
public:
    // Keeps the pointer, not a copy, so the models must outlive the cache. A null pointer makes
    // at() answer false for every period.
    explicit ModelCache(const psdcorr::Models* m) : m_(m) {}
    // The NLNM and NHNM at `period`; false outside the models' periods (or without models).
    bool at(double period, double& lo, double& hi) {
        // lo and hi are left unset here, so a caller may read them only after a true answer.
        if (!m_) return false;
        auto it = cache_.find(period);
        if (it == cache_.end()) {
            double a = kNaN, b = kNaN;
            // Both models or neither: a period that only one of them covers is stored as a pair of
            // NaN. The failed lookup is thereby remembered too and not tried again.
            const bool in = psdcorr::modeldb(m_->lo, period, a) && psdcorr::modeldb(m_->hi, period, b);
            it = cache_.emplace(period, std::make_pair(in ? a : kNaN, in ? b : kNaN)).first;
        }
        lo = it->second.first;
        hi = it->second.second;
        return std::isfinite(lo) && std::isfinite(hi);
    }

private:
    const psdcorr::Models* m_;
    std::map<double, std::pair<double, double>> cache_;
};

// Reduces a window (its unresolved bands dropped already) to what the metrics use.
void reduce(const WindowResult& w, bool robust, bool ground, const std::vector<PeriodBand>& bands,
            ModelCache& models, WindowLevels& out) {
    // Every field is reset before the state is looked at, so a window that was not estimated still
    // carries one NaN per band and zero counts, and day_metrics can index its bands.
    out.band.assign(bands.size(), kNaN);
    out.compared = out.above = out.below = 0;
    out.microseism = out.quiet = kNaN;
    if (w.state != WindowState::Estimated) return;
    for (std::size_t k = 0; k < bands.size(); ++k) out.band[k] = period_band_power(w, robust, bands[k]);
    double msum = 0, qsum = 0;
    int mn = 0, qn = 0;
    for (const BandValue& b : w.bands) {
        const double v = robust ? b.robust_db : b.plain_db;
        // Values marked as above the cutoff, and those not finite, enter neither the counts nor
        // the microseism means.
        if ((b.marks & kAboveCutoff) || !std::isfinite(v)) continue;
        const bool micro = b.period >= kMicroseismLo && b.period <= kMicroseismHi;
        // Summed before the models are consulted, as the level itself in dB; msum below takes the
        // height above the low noise model instead and needs both models at that period.
        if (micro) qsum += v, ++qn;
        double lo, hi;
        if (!ground || !models.at(b.period, lo, hi)) continue;
        ++out.compared;
        // The comparison adds 0 or 1, and a value equal to a model counts as within it. With
        // models at -160 and -120 dB, a value of -118 adds one to above, and one of -120 adds
        // nothing.
        out.above += v > hi;
        out.below += v < lo;
        if (micro) msum += v - lo, ++mn;
    }
    // For ground motion both fields are the mean height over the low noise model; for other units
    // only quiet is set, to a mean level in the channel's own dB. The own-level rule of
    // day_metrics can therefore use quiet in either case, since it compares a channel only with
    // itself.
    if (ground) {
        out.microseism = mn ? msum / mn : kNaN;
        out.quiet = out.microseism;
    } else {
        out.quiet = qn ? qsum / qn : kNaN;
    }
}

bool matches(const std::vector<std::string>& patterns, const std::string& channel) {
    if (patterns.empty()) return true;
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        // With flags 0 a "*" also matches dots, so "IU.*" takes IU.ULN.00.LH1. The pattern has to
        // match the whole name: "IU" alone takes none of that network's channels.
        return ::fnmatch(p.c_str(), channel.c_str(), 0) == 0;
    });
}

}  // namespace

// --- zones and local time ----------------------------------------------------------------------

bool ZoneMap::add(const std::string& line, std::string& err) {
    // The first "=" splits the line. Without one the whole line is the zone and the key stays
    // empty, which sets the default; "=UTC" is refused, as its key is missing.
    const std::size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? std::string() : trim(line.substr(0, eq));
    const std::string zone = trim(eq == std::string::npos ? line : line.substr(eq + 1));
    if (zone.empty() || (eq != std::string::npos && key.empty())) {
        err = "zone \"" + line + "\": expected ZONE or KEY=ZONE (KEY a network, NET.STA or NET.STA.LOC.CHA)";
        return false;
    }
    // Two dots (NET.STA.LOC) are refused because zone_of never looks up such a key, and the entry
    // would have no effect.
    const auto dots = std::count(key.begin(), key.end(), '.');
    if (!key.empty() && dots != 0 && dots != 1 && dots != 3) {
        err = "zone \"" + line + "\": " + key + " is not a network, NET.STA or NET.STA.LOC.CHA";
        return false;
    }
    // UTC needs no entry in the zone folder: local_time and local_midnight work it out by
    // arithmetic.
    if (zone != "UTC" && !known_zone(zone)) {
        err = "zone \"" + line + "\": unknown time zone \"" + zone + "\" (no such zone in " + zone_dir() + ")";
        return false;
    }
    // Reached only after all checks, so a refused line changes nothing. A later line replaces an
    // earlier one of the same key.
    if (key.empty()) default_ = zone;
    else by_key_[key] = zone;
    return true;
}

bool ZoneMap::load(const std::string& path, std::string& err) {
    std::ifstream in(path);
    if (!in) {
        err = "cannot read the zones file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    // n also counts blank lines and remarks, so the number in an error message is that of the line
    // in the file.
    for (int n = 1; std::getline(in, line); ++n) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        std::string l = t;
        const std::size_t tab = l.find('\t');
        // A row KEY<tab>ZONE is rewritten as KEY=ZONE so that add checks both forms alike. A line
        // that holds an "=" anywhere is passed on as it is.
        if (tab != std::string::npos && l.find('=') == std::string::npos) {
            const std::string head = trim(l.substr(0, tab));
            // Column titles are recognised on the first line only; further down the same word is
            // taken as a key.
            if (n == 1 && (head == "channel" || head == "station" || head == "key")) continue;
            l = head + "=" + l.substr(tab + 1);
        }
        if (!add(l, err)) {
            err = path + " line " + std::to_string(n) + ": " + err;
            return false;
        }
    }
    return true;
}

std::string ZoneMap::zone_of(const std::string& channel) const {
    std::string key = channel;
    // NET.STA.LOC.CHA, then NET.STA, then NET.
    const std::size_t d1 = channel.find('.');
    // The test for npos matters: npos + 1 is 0, so the search would start again at the front of
    // the name.
    const std::size_t d2 = d1 == std::string::npos ? d1 : channel.find('.', d1 + 1);
    // For IU.ULN.00.LH1 the keys tried are the whole name, IU.ULN and IU. A name with too few dots
    // yields empty candidates, which are passed over.
    for (const std::string& k : {channel, d2 == std::string::npos ? std::string() : channel.substr(0, d2),
                                 d1 == std::string::npos ? std::string() : channel.substr(0, d1)}) {
        if (k.empty()) continue;
        auto it = by_key_.find(k);
        if (it != by_key_.end()) return it->second;
    }
    return default_;
}

LocalTime local_time(Time t, const std::string& zone) {
    LocalTime l;
    // Rounding down puts a moment before 1970 into the second that contains it, not the one after.
    std::int64_t s = floor_div(t, kSecond);
    if (zone != "UTC") {
        // localtime_r converts by the zone the process has set, so the zone must be chosen before
        // the call.
        use_zone(zone);
        const std::time_t tt = static_cast<std::time_t>(s);
        std::tm tm{};
        localtime_r(&tt, &tm);
        l.date = resp::days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        l.hour = tm.tm_hour;
    } else {
        l.date = floor_div(s, 86400);
        // What is left of the day after its date is taken off, in whole hours. For s = -1 the date
        // is -1 and the rest is 86399 s, hour 23.
        l.hour = static_cast<int>(floor_div(s - l.date * 86400, 3600));
    }
    // Counts from Monday = 0: date 0 gives 3, a Thursday. The added 7 keeps the result in 0 to 6
    // for dates before 1970: date -4 gives -1, then 6, a Sunday.
    l.weekday = static_cast<int>(((l.date + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    return l;
}

Time local_midnight(std::int64_t date, const std::string& zone) {
    // UTC days all have 86400 s, so no zone needs to be set.
    if (zone == "UTC") return date * 86400 * kSecond;
    use_zone(zone);
    int y = 1970, m = 1, d = 1;
    std::sscanf(day_text(date).c_str(), "%d-%d-%d", &y, &m, &d);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Leaves it to mktime to find whether summer time holds on that date; a fixed value could put
    // midnight an hour off.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // Where midnight does not exist mktime may land on the date before: step to the date's first hour.
    for (int h = 0; h < 48 && local_time(static_cast<Time>(t) * kSecond, zone).date < date; ++h) t += 3600;
    return static_cast<Time>(t) * kSecond;
}

// Turns a list such as "22-5,12" into a set of hours. A range whose end lies before its start runs
// over midnight, and wraps marks its part before midnight: "22-5" keeps 22, 23 and 0 to 4, and
// wraps holds 22 and 23. Both outputs are replaced only when the whole text is good.
bool parse_hours(const std::string& text, std::bitset<24>& hours, std::bitset<24>& wraps,
                 std::string& err) {
    std::bitset<24> keep, wrap;
    // Accepts 0 to 24; the callers below allow 24 only as the end of a range. The limit of two
    // digits also keeps stoi from overflowing.
    auto hour = [](const std::string& s, int& h) {
        if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
        h = std::stoi(s);
        return h <= 24;
    };
    std::stringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        item = trim(item);
        const std::size_t dash = item.find('-');
        int a = 0, b = 0;
        // A single hour is taken as a range of one, so "7" becomes 7 to 8. The comma expression
        // sets b and yields true. Equal ends such as "5-5" are refused, since they could mean no
        // hour or the whole day.
        bool ok = dash == std::string::npos ? hour(item, a) && a < 24 && (b = a + 1, true)
                                            : hour(trim(item.substr(0, dash)), a) &&
                                                  hour(trim(item.substr(dash + 1)), b) && a < 24 && a != b;
        if (!ok) {
            err = "hours \"" + text + "\": \"" + item +
                  "\" is not an hour (0 to 23) or a range A-B of hours A <= h < B (such as 22-5)";
            return false;
        }
        any = true;
        for (int h = a; h < (a < b ? b : 24); ++h) {
            keep.set(static_cast<std::size_t>(h));
            if (a > b) wrap.set(static_cast<std::size_t>(h));
        }
        if (a > b)
            for (int h = 0; h < b; ++h) keep.set(static_cast<std::size_t>(h));
    }
    // Reached with an empty text, which yields no item at all. An empty item between two commas
    // has been refused in the loop already.
    if (!any) {
        err = "hours \"" + text + "\": no hour given";
        return false;
    }
    hours = keep;
    wraps = wrap;
    return true;
}

// --- the metrics -------------------------------------------------------------------------------

void day_metrics(const std::vector<WindowLevels>& windows, std::size_t nbands, bool ground,
                 const std::string& zone, const std::bitset<24>& day_hours,
                 const std::bitset<24>& night_hours, const std::bitset<24>& night_wraps,
                 std::vector<DayMetrics>& days) {
    // Gather per date: the windows that start in it, and the night windows that end in it.
    struct Gather {
        // Pointers into the caller's windows, which stay unchanged while the days are computed.
        std::vector<const WindowLevels*> own, night;
    };
    // The map hands out the dates in rising order, which the dead rules at the end depend on when
    // they walk back through the days.
    std::map<std::int64_t, Gather> by_date;
    for (const WindowLevels& w : windows) {
        by_date[w.local.date].own.push_back(&w);
        const auto h = static_cast<std::size_t>(w.local.hour);
        // With night hours 22-5, a window at 23 h on date D and one at 2 h on D + 1 both go to D +
        // 1. Only estimated windows are gathered, so the loop over g.night needs no test of the
        // state.
        if (w.state == WindowState::Estimated && night_hours.test(h))
            by_date[w.local.date + (night_wraps.test(h) ? 1 : 0)].night.push_back(&w);
    }
    days.clear();
    for (const auto& [date, g] : by_date) {
        if (g.own.empty()) continue;  // a night that ends on a date without windows of its own
        DayMetrics d;
        d.date = date;
        // A set, so that each epoch is named once and the joined text does not depend on the order
        // of the windows.
        std::set<std::string> epochs;
        std::int64_t compared = 0, above = 0, below = 0;
        double covered = 0;
        std::vector<double> micro, quiet;
        std::vector<std::vector<double>> level(nbands), day(nbands), night(nbands);
        for (const WindowLevels* w : g.own) {
            ++d.windows;
            if (!w->epoch.empty()) epochs.insert(w->epoch);
            if (w->state == WindowState::Constant) ++d.constant;
            if (w->state == WindowState::Skipped) ++d.skipped;
            if (w->state != WindowState::Estimated) continue;
            // Seconds of data: the covered share times the window's length. A window counts whole
            // on the date it starts, even when it runs past midnight.
            covered += w->coverage * static_cast<double>(w->end - w->start) / kSecond;
            compared += w->compared;
            above += w->above;
            below += w->below;
            micro.push_back(w->microseism);
            quiet.push_back(w->quiet);
            const bool in_day = day_hours.test(static_cast<std::size_t>(w->local.hour));
            for (std::size_t k = 0; k < nbands; ++k) {
                level[k].push_back(w->band[k]);
                if (in_day) day[k].push_back(w->band[k]);
            }
        }
        for (const WindowLevels* w : g.night)
            for (std::size_t k = 0; k < nbands; ++k) night[k].push_back(w->band[k]);
        // Measured from midnight to midnight because a local day need not have 86400 s: a change
        // of the clock by one hour makes it 82800 or 90000 s.
        const double length = static_cast<double>(local_midnight(date + 1, zone) - local_midnight(date, zone)) / kSecond;
        // Overlapping windows, or one that runs into the next date, can add up to more than the
        // day, hence the limit of 1.
        d.coverage = length > 0 ? std::min(1.0, covered / length) : 0.0;
        // A share of all the day's compared band values, not a mean of the windows' shares: 30
        // above out of 1200 compared give 2.5. With nothing compared it is NaN, not 0.
        d.above_pct = ground && compared ? 100.0 * static_cast<double>(above) / static_cast<double>(compared) : kNaN;
        d.below_pct = ground && compared ? 100.0 * static_cast<double>(below) / static_cast<double>(compared) : kNaN;
        d.microseism = ground ? median_of(micro) : kNaN;
        d.quiet = median_of(quiet);
        // Each call appends one entry per band, NaN where no window gave a value, so the three
        // lists keep the order of the bands and write_metrics can index them together.
        for (std::size_t k = 0; k < nbands; ++k) {
            d.level.push_back(median_of(level[k]));
            d.day.push_back(median_of(day[k]));
            d.night.push_back(median_of(night[k]));
        }
        if (!epochs.empty()) {
            d.epochs.clear();
            for (const std::string& e : epochs) d.epochs += (d.epochs.empty() ? "" : ";") + e;
        }
        days.push_back(std::move(d));
    }
    // The dead rules, in date order: the own level is the 5th percentile of the previous dates'
    // levels that were not dead themselves, so that a dead stretch does not become its own norm.
    for (std::size_t i = 0; i < days.size(); ++i) {
        // The first rule that fires names the day; the later ones are not tried.
        DayMetrics& d = days[i];
        // Every window of the date must be constant: a single skipped or estimated one leaves the
        // day to the rules below.
        if (d.windows > 0 && d.constant == d.windows) {
            d.dead = true;
            d.dead_rule = "all-constant";
            continue;
        }
        // microseism is a height over the low noise model, so a day this far beneath it has a
        // negative value; the limit itself counts as dead.
        if (ground && std::isfinite(d.microseism) && d.microseism <= -kDeadBelowModelDb) {
            d.dead = true;
            d.dead_rule = "below-low-noise-model";
            continue;
        }
        // Without a level in the microseism range there is nothing to judge, and the day is not
        // called dead.
        if (!std::isfinite(d.quiet)) continue;
        std::vector<double> before;
        // Walks back from the day before i. The test on the date ends the loop at the first day
        // that is too old, which is right only because the days are sorted; dates missing in
        // between shorten the list. Days already found dead are left out, so the outer loop must
        // run forward.
        for (std::size_t j = i; j-- > 0 && days[j].date >= d.date - kOwnLevelDays;)
            if (!days[j].dead && std::isfinite(days[j].quiet)) before.push_back(days[j].quiet);
        // Too little history gives no own level, so the first days of a channel cannot be found
        // dead by this rule.
        if (static_cast<int>(before.size()) < kOwnLevelMinDays) continue;
        std::sort(before.begin(), before.end());
        if (d.quiet <= percentile(before, 0.05) - kDeadBelowOwnDb) {
            d.dead = true;
            d.dead_rule = "below-own-level";
        }
    }
}

// Returns 2 when the analysis cannot be used, 1 when a channel was left out because its settings
// are ambiguous, else 0. After a 2, `a` may be partly filled and should not be read.
int analyse_store(const AnalysisOptions& opt, bool keep_windows, const std::string& who, Analysis& a,
                  std::ostream& msg) {
    // Returns nothing, so that "return say(...), 2" can write the message and give the status in
    // one statement.
    auto say = [&](const std::string& line) { msg << who << ": " << line << '\n'; };
    std::string err;
    if (opt.estimate != "robust" && opt.estimate != "plain")
        return say("--estimate takes robust or plain, not \"" + opt.estimate + "\""), 2;
    const bool robust = opt.estimate == "robust";
    if (!parse_period_bands(opt.period_bands, a.bands, err)) return say(err), 2;
    std::bitset<24> day_wraps;  // a day is counted on the date it starts
    if (!parse_hours(opt.day_hours, a.day_hours, day_wraps, err)) return say("--day-hours: " + err), 2;
    if (!parse_hours(opt.night_hours, a.night_hours, a.night_wraps, err)) return say("--night-hours: " + err), 2;
    ZoneMap zones;
    // The file is read before the zones given one by one, so that an option replaces the file's
    // entry of the same key.
    if (!opt.zones_file.empty() && !zones.load(opt.zones_file, err)) return say(err), 2;
    for (const std::string& z : opt.zones)
        if (!zones.add(z, err)) return say(err), 2;

    Store store;
    if (!store.open(opt.store, Store::Mode::read_only, err)) return say(err), 2;
    std::vector<std::string> all;
    if (!store.channels(all, err)) return say(err), 2;
    std::erase_if(all, [&](const std::string& c) { return !matches(opt.channels, c); });
    if (all.empty()) return say("store " + opt.store + " holds no window of the channels asked"), 2;

    // Held outside the channel loop: the table is read at the first ground-motion channel and
    // serves all later ones, and a store without such channels needs no table.
    std::optional<psdcorr::Models> models;
    int status = 0;
    KeepTz keep_tz;
    a.channels.clear();
    for (const std::string& channel : all) {
        std::vector<SettingsCount> have;
        if (!store.settings_of(channel, have, err)) return say(err), 2;
        std::string settings = opt.settings;
        // Windows made with different settings are not mixed into one series. The channel is left
        // out and the others go on.
        if (settings.empty() && have.size() > 1) {
            std::string list;
            for (const SettingsCount& c : have)
                list += (list.empty() ? "" : ", ") + c.hash + " (" + std::to_string(c.windows) + " windows)";
            say("channel " + channel + " left out: its windows have " + std::to_string(have.size()) +
                " settings; choose one with --settings: " + list);
            status = 1;
            continue;
        }
        if (settings.empty()) settings = have.front().hash;
        if (std::none_of(have.begin(), have.end(), [&](const SettingsCount& c) { return c.hash == settings; }))
            continue;  // a channel without windows of the settings asked is not selected
        std::string text;
        double section = 0;
        // When the settings text cannot be read, section stays 0 and the bands are filtered by the
        // sampling rate alone; the run does not stop.
        if (store.settings_text(settings, text, err)) section = section_of(text);

        ChannelDays cd;
        cd.channel = channel;
        cd.settings = settings;
        cd.zone = zones.zone_of(channel);
        std::vector<WindowLevels> windows;
        std::int64_t other_units = 0;
        std::optional<ModelCache> cache;
        // Both a model table that cannot be read and a store error end the walk with false; this
        // flag tells them apart afterwards.
        bool models_failed = false;
        // Receives the channel's windows one at a time from latest_windows. The first estimated
        // one fixes the units and the kind of comparison; false ends the walk.
        auto take = [&](WindowResult& w) -> bool {
            if (w.state == WindowState::Estimated) {
                // Drops bands before reduce sees them. Without a section length only frequencies
                // below half the sampling rate stay, so at 1 Hz a band at 0.5 Hz goes; the negated
                // test drops a NaN frequency as well.
                std::erase_if(w.bands, [&](const BandValue& b) {
                    return section > 0 ? !resolved_band(b.freq, w.rate, section) : !(b.freq < 0.5 * w.rate);
                });
                // An empty cache means that no estimated window has been met yet. It is filled for
                // other units too, with a null pointer, so this branch runs once per channel.
                if (!cache) {
                    cd.units = w.units;
                    cd.ground = w.units == kAccelerationUnits;
                    if (cd.ground && !models) {
                        std::string path, table;
                        models.emplace();
                        if (!psdcorr::find_models(opt.models, psdcorr::this_program(), path, err) ||
                            !resp::load_file(path.c_str(), psdcorr::kMaxModelBytes, "model table", table, err) ||
                            !psdcorr::readmodels(table, path, *models, err))
                            return !(models_failed = true);
                    }
                    cache.emplace(cd.ground ? &*models : nullptr);
                } else if (w.units != cd.units) {
                    // Such a window is dropped altogether and does not count among the day's
                    // windows either, since levels in different units cannot share a median.
                    ++other_units;
                    return true;
                }
            }
            WindowLevels& l = windows.emplace_back();
            l.start = w.start;
            l.end = w.end;
            l.state = w.state;
            l.coverage = w.coverage;
            l.epoch = w.epoch;
            l.local = local_time(w.start, cd.zone);
            // Used only before the first estimated window. Those windows are constant or skipped,
            // and reduce returns for them before it looks at the models or at cd.ground, which is
            // not settled yet.
            ModelCache none(nullptr);
            reduce(w, robust, cd.ground, a.bands, cache ? *cache : none, l);
            return true;
        };
        const bool ok = latest_windows(store, channel, settings, std::numeric_limits<Time>::min(),
                                       std::numeric_limits<Time>::max(), take, err);
        // Has to be tested before ok, as the walk has failed in this case too and the general
        // message would not say what the models are needed for.
        if (models_failed)
            return say("Peterson's models are needed for ground-motion channels (" + channel + "): " + err), 2;
        if (!ok) return say(err), 2;
        // The test of cache keeps the note from channels without an estimated window, whose units
        // are unknown.
        if (!cd.ground && cache)
            say("note: " + channel + " is in " + (cd.units.empty() ? "no units named" : cd.units) +
                ", not ground motion: no comparison with Peterson's models (band levels, counts, coverage, "
                "the constant and own-level rules only)");
        if (other_units)
            say("note: " + channel + ": " + std::to_string(other_units) + " windows in units other than " +
                cd.units + " (those of its first estimated window) left out");
        // Must precede the move below, which empties windows.
        day_metrics(windows, a.bands.size(), cd.ground, cd.zone, a.day_hours, a.night_hours, a.night_wraps, cd.days);
        if (keep_windows) cd.windows = std::move(windows);
        a.channels.push_back(std::move(cd));
    }
    if (a.channels.empty()) return say("no channel of the store has windows of settings " + opt.settings), 2;
    return status;
}

// Makes the column name from the band as the user wrote it, less its blanks: "1 - 5" becomes 1-5.
std::string band_label(const std::string& given) {
    std::string t = given;
    std::erase_if(t, [](char c) { return c == ' ' || c == '\t'; });
    return t;
}

std::string tsv_number(double v, const char* format) {
    // Handled apart because printf may write a NaN with a sign, depending on the platform.
    if (std::isnan(v)) return "nan";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

void write_metrics(const Analysis& a, const AnalysisOptions& opt, std::ostream& out) {
    out << "channel\tdate\tzone\tunits\twindows\tconstant\tskipped\tcoverage\tabove_nhnm_pct\tbelow_nlnm_pct\t"
           "microseism_db\tdead\tdead_rule\tepochs";
    // Three columns for each band in the order of the options; the rows below follow the order of
    // a.bands, so `opt` must be the options the analysis was made with.
    for (const std::string& b : opt.period_bands)
        out << "\tlevel_" << band_label(b) << "\tday_" << band_label(b) << "\tnight_" << band_label(b);
    out << '\n';
    for (const ChannelDays& c : a.channels)
        for (const DayMetrics& d : c.days) {
            out << c.channel << '\t' << day_text(d.date) << '\t' << c.zone << '\t' << (c.units.empty() ? "-" : c.units)
                << '\t' << d.windows << '\t' << d.constant << '\t' << d.skipped << '\t'
                << tsv_number(d.coverage, "%.4f") << '\t' << tsv_number(d.above_pct, "%.2f") << '\t'
                << tsv_number(d.below_pct, "%.2f") << '\t' << tsv_number(d.microseism) << '\t' << (d.dead ? 1 : 0)
                << '\t' << d.dead_rule << '\t' << d.epochs;
            for (std::size_t k = 0; k < d.level.size(); ++k)
                out << '\t' << tsv_number(d.level[k]) << '\t' << tsv_number(d.day[k]) << '\t'
                    << tsv_number(d.night[k]);
            out << '\n';
        }
}

bool make_folder(const std::string& dir, std::string& err) {
    std::error_code ec;
    // Follows symbolic links, so a link to a folder is accepted. An error of these two queries is
    // not reported here; create_directories then meets the same path and gives the reason.
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (std::filesystem::exists(dir, ec)) {
        err = dir + " exists and is not a folder";
        return false;
    }
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        err = "cannot make the folder " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

bool write_file(const std::string& path, const std::string& text, std::string& err) {
    // The temporary file lies in the same folder because rename cannot cross file systems. The
    // rename swaps the file in one step, so a reader finds the old text or the whole new one, and
    // a failed write leaves the old file in place.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        err = "cannot write a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // The mask can be read only by setting it, so it is put back at once. mkstemp makes the file
    // readable by its owner alone; this gives it the mode of an ordinary new file, such as 0644
    // under a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const char* p = text.data();
    std::size_t left = text.size();
    int e = 0;
    // write may take only part of the text, so the loop goes on from where it stopped; a call
    // broken off by a signal is repeated.
    while (left > 0 && e == 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error is turned into EIO; otherwise the loop would
        // not end.
        if (n <= 0) e = n < 0 ? errno : EIO;
        else p += n, left -= static_cast<std::size_t>(n);
    }
    // Some write errors show only on closing. An earlier error is kept, as it is nearer the cause.
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && std::rename(temp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        err = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// --- the subcommand ----------------------------------------------------------------------------

void add_analysis_options(CLI::App* cmd, AnalysisOptions& opt) {
    // The options are bound to the fields of `opt` by reference, so it must live until the command
    // line has been parsed. The defaults shown in the help are those it holds now.
    cmd->add_option("-s,--store", opt.store, "the store written by `noisesurvey run` (or merge)")->required();
    cmd->add_option("-c,--channel", opt.channels,
                    "channels NET.STA.LOC.CHA to take, shell wildcards allowed (repeatable; default all)");
    cmd->add_option("--settings", opt.settings, "settings hash, for channels whose windows were made with several");
    cmd->add_option("--estimate", opt.estimate, "robust (the robust estimates) or plain (the plain averages)")
        ->check(CLI::IsMember({"robust", "plain"}))
        ->capture_default_str();
    cmd->add_option("--period-bands", opt.period_bands, "period bands LO-HI in seconds")->capture_default_str();
    cmd->add_option("--zone", opt.zones,
                    "time zone of the local dates and hours: ZONE for every channel, or NET=ZONE, NET.STA=ZONE, "
                    "NET.STA.LOC.CHA=ZONE (repeatable; the most specific wins; default UTC), ZONE UTC or a name "
                    "such as Europe/Berlin");
    cmd->add_option("--zones", opt.zones_file, "a file of such zones, one per line (or KEY<tab>ZONE rows)");
    cmd->add_option("--day-hours", opt.day_hours, "local hours A-B (A <= hour < B) of the day levels")
        ->capture_default_str();
    cmd->add_option("--night-hours", opt.night_hours,
                    "local hours of the night levels (a night belongs to the date it ends)")
        ->capture_default_str();
    std::string places;
    for (const std::string& p : psdcorr::model_places(psdcorr::this_program()))
        places += (places.empty() ? "" : ", ") + p;
    cmd->add_option("--models", opt.models, "Peterson's noise model table; default: the first found of " + places);
    cmd->add_option("-o,--out", opt.out, "output folder (created when missing)")->capture_default_str();
}

CLI::App* add_metrics_command(CLI::App& app, AnalysisOptions& opt) {
    CLI::App* sub = app.add_subcommand(
        "metrics", "Daily metrics of every channel: shares of band values outside Peterson's models, the "
                   "microseism level, dead days, band levels over the day, its day hours and its night, window "
                   "counts and coverage (OUT/metrics.tsv).");
    add_analysis_options(sub, opt);
    return sub;
}

int run_metrics(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg) {
    Analysis a;
    int status = analyse_store(opt, false, "noisesurvey metrics", a, msg);
    // Only 2 stops here: with status 1 the remaining channels are still written, and the 1 is
    // returned at the end.
    if (status == 2) return 2;
    // The table is built in memory first, so write_file gets it whole.
    std::ostringstream text;
    write_metrics(a, opt, text);
    std::string err;
    const std::string path = (std::filesystem::path(opt.out) / "metrics.tsv").string();
    // The order matters: write_file makes its temporary file in this folder, which must exist by
    // then.
    if (!make_folder(opt.out, err) || !write_file(path, text.str(), err)) {
        msg << "noisesurvey metrics: " << err << '\n';
        return 2;
    }
    std::size_t days = 0;
    for (const ChannelDays& c : a.channels) days += c.days.size();
    out << "metrics of " << a.channels.size() << " channels, " << days << " channel-days: " << path << '\n';
    return status;
}

int run_metrics(const AnalysisOptions& opt) { return run_metrics(opt, std::cout, std::cerr); }

}  // namespace survey
