// daily_test.cpp - the daily metrics on small stores written through Store::put: every column
// against a direct computation from the known band values, each dead rule, local dates, nights
// and coverage across a daylight-saving change, zones by network, station and channel, the
// weekday-by-hour grid on the days the clocks change, and the same files from a store filled in
// one go, resumed, replaced or merged, and from a store that grew by a day.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.h"
#include "changes.h"
#include "daily.h"
#include "grid.h"
#include "psdcorr.h"
#include "response.h"
#include "store.h"
#include "site.h"
#include "survey_units.h"

namespace survey {
namespace {

namespace fs = std::filesystem;

constexpr Time kHour = 3600 * kSecond;
const char* const kAcc = "(m/s^2)^2/Hz";

fs::path fresh_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path d = fs::path(SURVEY_WORK) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

Time at(const char* when) {
    resp::When w;
    EXPECT_TRUE(resp::parse_when(when, w)) << when;
    return w.t0;
}

psdcorr::Models models() {
    psdcorr::Models m;
    std::string text, err;
    EXPECT_TRUE(resp::load_file(PETERSON_TABLE, psdcorr::kMaxModelBytes, "model table", text, err)) << err;
    EXPECT_TRUE(psdcorr::readmodels(text, PETERSON_TABLE, m, err)) << err;
    return m;
}

double nlnm(double p) {
    static const psdcorr::Models m = models();
    double v = NAN;
    psdcorr::modeldb(m.lo, p, v);
    return v;
}
double nhnm(double p) {
    static const psdcorr::Models m = models();
    double v = NAN;
    psdcorr::modeldb(m.hi, p, v);
    return v;
}

// The periods of the made-up windows (s), lowest frequency first; the first lies above the
// digital filters' cutoff (marked) in every window.
const std::vector<double> kPeriods = {50, 30, 7, 6, 5, 2, 0.5, 0.2};

// A window of `channel` at `start` whose band of period p holds value(p) (robust; plain 3 dB
// above), the band of 0.2 s marked above the cutoff.
WindowResult window(const std::string& channel, Time start, const std::function<double(double)>& value,
                    const char* units = kAcc, WindowState state = WindowState::Estimated, double coverage = 1.0) {
    WindowResult w;
    w.channel = channel;
    w.start = start;
    w.end = start + kHour;
    w.settings = "s1";
    w.epoch = "e1";
    w.state = state;
    w.sections = 11;
    w.coverage = coverage;
    w.samples = 72000;
    w.rate = 20;
    w.units = units;
    if (state != WindowState::Estimated) return w;
    for (double p : kPeriods) {
        BandValue b;
        b.period = p;
        b.freq = 1 / p;
        b.pool = 20;
        b.robust_db = value(p);
        b.plain_db = b.robust_db + 3;
        b.lower_db = b.robust_db - 1;
        b.upper_db = b.robust_db + 1;
        b.marks = p == 0.2 ? kAboveCutoff : 0u;
        w.bands.push_back(b);
    }
    return w;
}

void put_all(const std::string& path, const std::vector<WindowResult>& ws, bool replace = false) {
    Store s;
    std::string err;
    ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    ASSERT_TRUE(s.put_settings("s1", "window_s=3600 section_s=600", err)) << err;
    ASSERT_TRUE(s.begin_batch(err)) << err;
    for (const WindowResult& w : ws) ASSERT_NE(s.put(w, replace, err, 1), PutResult::failed) << err;
    ASSERT_TRUE(s.end_batch(true, err)) << err;
}

AnalysisOptions options(const std::string& store, const fs::path& out) {
    AnalysisOptions o;
    o.store = store;
    o.models = PETERSON_TABLE;
    o.out = out.string();
    return o;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of a TSV file as maps from column name to text.
std::vector<std::map<std::string, std::string>> rows_of(const fs::path& p) {
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(read(p));
    std::string line, cell;
    std::vector<std::string> head;
    std::getline(in, line);
    for (std::istringstream h(line); std::getline(h, cell, '\t');) head.push_back(cell);
    while (std::getline(in, line)) {
        std::map<std::string, std::string> r;
        std::istringstream l(line);
        for (const std::string& name : head) {
            std::getline(l, cell, '\t');
            r[name] = cell;
        }
        out.push_back(r);
    }
    return out;
}

double num(const std::string& s) { return s == "nan" ? NAN : std::stod(s); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return NAN;
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The mean in power of values, in dB.
double power_mean(const std::vector<double>& db) {
    double s = 0;
    for (double v : db) s += std::pow(10, v / 10);
    return 10 * std::log10(s / static_cast<double>(db.size()));
}

// Two UTC days and three hours of one channel: values that move with the hour, hours 3 and 4 of
// each day above the NHNM and below the NLNM everywhere, a constant and a skipped window, a
// window of half coverage.  Every column of metrics.tsv is computed here from those values.
TEST(Metrics, AgreeWithADirectComputation) {
    const fs::path dir = fresh_dir();
    const std::string store = (dir / "s.sqlite").string();
    const Time day0 = at("2024-05-06");  // a Monday
    // Values on the store's step, so that they read back exactly.
    auto value = [](int hour, double p) {
        double v = nlnm(p) + 12 + 0.7 * (hour % 24) + 0.1 * p + (hour >= 24 ? 5 : 0);
        if (hour % 24 == 3) v = nhnm(p) + 4;
        if (hour % 24 == 4) v = nlnm(p) - 2;
        return std::round(v / kValueStepDb) * kValueStepDb;
    };
    std::vector<WindowResult> ws;
    for (int h = 0; h < 51; ++h) {
        WindowState st = h == 10 ? WindowState::Constant : h == 11 ? WindowState::Skipped : WindowState::Estimated;
        ws.push_back(window("XX.ONE.00.BHZ", day0 + h * kHour, [&](double p) { return value(h, p); }, kAcc, st,
                            h == 12 ? 0.5 : 1.0));
    }
    put_all(store, ws);
    AnalysisOptions o = options(store, dir / "out");
    std::ostringstream out, msg;
    ASSERT_EQ(run_metrics(o, out, msg), 0) << msg.str();
    const auto rows = rows_of(dir / "out" / "metrics.tsv");
    ASSERT_EQ(rows.size(), 3u);

    const std::vector<std::pair<double, double>> bands = {{0.1, 1}, {1, 5}, {5, 10}, {20, 100}};
    for (int d = 0; d < 3; ++d) {
        SCOPED_TRACE("day " + std::to_string(d));
        const auto& r = rows[static_cast<std::size_t>(d)];
        EXPECT_EQ(r.at("date"), day_text(day0 / kDay + d));
        EXPECT_EQ(r.at("zone"), "UTC");
        EXPECT_EQ(r.at("units"), kAcc);
        EXPECT_EQ(r.at("epochs"), "e1");
        int windows = 0, constant = 0, skipped = 0, compared = 0, above = 0, below = 0;
        double covered = 0;
        std::vector<double> micro;
        std::vector<std::vector<double>> level(4), day(4), night(4);
        for (int h = 0; h < 51; ++h) {
            const int date = h / 24, hour = h % 24;
            const bool est = h != 10 && h != 11;
            // A night (22-5) belongs to the date it ends.
            const int night_date = hour >= 22 ? date + 1 : date;
            if (est && (hour >= 22 || hour < 5) && night_date == d)
                for (std::size_t k = 0; k < 4; ++k) {
                    std::vector<double> in;
                    for (double p : kPeriods)
                        if (p != 0.2 && p >= bands[k].first && p <= bands[k].second) in.push_back(value(h, p));
                    if (!in.empty()) night[k].push_back(power_mean(in));
                }
            if (date != d) continue;
            ++windows;
            constant += h == 10;
            skipped += h == 11;
            if (!est) continue;
            covered += h == 12 ? 1800 : 3600;
            double msum = 0;
            int mn = 0;
            for (double p : kPeriods) {
                if (p == 0.2) continue;
                const double v = value(h, p);
                ++compared;
                above += v > nhnm(p);
                below += v < nlnm(p);
                if (p >= 4 && p <= 8) msum += v - nlnm(p), ++mn;
            }
            micro.push_back(msum / mn);
            for (std::size_t k = 0; k < 4; ++k) {
                std::vector<double> in;
                for (double p : kPeriods)
                    if (p != 0.2 && p >= bands[k].first && p <= bands[k].second) in.push_back(value(h, p));
                if (in.empty()) continue;
                level[k].push_back(power_mean(in));
                if (hour >= 8 && hour < 18) day[k].push_back(power_mean(in));
            }
        }
        EXPECT_EQ(std::stoi(r.at("windows")), windows);
        EXPECT_EQ(std::stoi(r.at("constant")), constant);
        EXPECT_EQ(std::stoi(r.at("skipped")), skipped);
        EXPECT_NEAR(num(r.at("coverage")), covered / 86400, 1e-4);
        EXPECT_NEAR(num(r.at("above_nhnm_pct")), 100.0 * above / compared, 0.006);
        EXPECT_NEAR(num(r.at("below_nlnm_pct")), 100.0 * below / compared, 0.006);
        EXPECT_NEAR(num(r.at("microseism_db")), median(micro), 0.0006);
        EXPECT_EQ(r.at("dead"), "0");
        EXPECT_EQ(r.at("dead_rule"), "-");
        const char* names[] = {"0.1-1", "1-5", "5-10", "20-100"};
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(names[k]);
            auto same = [](const std::string& got, double want) {
                if (std::isnan(want)) {
                    EXPECT_EQ(got, "nan");
                } else {
                    EXPECT_NEAR(num(got), want, 0.0006);
                }
            };
            same(r.at(std::string("level_") + names[k]), median(level[k]));
            same(r.at(std::string("day_") + names[k]), median(day[k]));
            same(r.at(std::string("night_") + names[k]), median(night[k]));
        }
    }
    // The plain averages lie 3 dB above the robust estimates, every band alike.
    o.estimate = "plain";
    o.out = (dir / "plain").string();
    ASSERT_EQ(run_metrics(o, out, msg), 0) << msg.str();
    const auto plain = rows_of(dir / "plain" / "metrics.tsv");
    EXPECT_NEAR(num(plain[0].at("level_1-5")), num(rows[0].at("level_1-5")) + 3, 0.002);
}

// Each dead rule on a day of its own, and a channel in pascal that gets no model comparisons but
// the constant and own-level rules.
TEST(Metrics, DeadRules) {
    const fs::path dir = fresh_dir();
    const std::string store = (dir / "s.sqlite").string();
    const Time day0 = at("2024-01-01");
    std::vector<WindowResult> ws;
    // XX.G: 20 days at NLNM + 15, day 12 constant, day 14 at NLNM - 6 (below the model), day 16 at
    // NLNM + 3 (12 dB below its own level, above the model).  XX.P (Pa): 20 days at 10 dB, day 15
    // at -2 dB, day 17 constant.
    for (int d = 0; d < 20; ++d)
        for (int h = 0; h < 24; ++h) {
            const Time t = day0 + (d * 24 + h) * kHour;
            const double g = d == 14 ? -6 : d == 16 ? 3 : 15 + 0.3 * ((d * 7 + h) % 5);
            ws.push_back(window("XX.G.00.BHZ", t, [&](double p) { return nlnm(p) + g; }, kAcc,
                                d == 12 ? WindowState::Constant : WindowState::Estimated));
            const double pa = d == 15 ? -2 : 10 + 0.3 * ((d * 3 + h) % 4);
            ws.push_back(window("XX.P.00.BDF", t, [&](double) { return pa; }, "Pa^2/Hz",
                                d == 17 ? WindowState::Constant : WindowState::Estimated));
        }
    put_all(store, ws);
    std::ostringstream out, msg;
    ASSERT_EQ(run_metrics(options(store, dir / "out"), out, msg), 0) << msg.str();
    // The pascal channel is said once to be no ground motion.
    EXPECT_NE(msg.str().find("XX.P.00.BDF is in Pa^2/Hz, not ground motion"), std::string::npos) << msg.str();
    std::map<std::string, std::string> rule;
    for (const auto& r : rows_of(dir / "out" / "metrics.tsv")) {
        if (r.at("dead") == "1") rule[r.at("channel") + " " + r.at("date")] = r.at("dead_rule");
        if (r.at("channel") == "XX.P.00.BDF") {
            EXPECT_EQ(r.at("above_nhnm_pct"), "nan");
            EXPECT_EQ(r.at("microseism_db"), "nan");
            EXPECT_EQ(r.at("level_5-10") == "nan", r.at("dead_rule") == "all-constant");
        }
    }
    const std::map<std::string, std::string> want = {
        {"XX.G.00.BHZ 2024-01-13", "all-constant"},
        {"XX.G.00.BHZ 2024-01-15", "below-low-noise-model"},
        {"XX.G.00.BHZ 2024-01-17", "below-own-level"},
        {"XX.P.00.BDF 2024-01-16", "below-own-level"},
        {"XX.P.00.BDF 2024-01-18", "all-constant"},
    };
    EXPECT_EQ(rule, want);

    // dead.tsv holds them as stretches of one day, and the attention list names them when they
    // are recent.
    AnalysisOptions o = options(store, dir / "changes");
    o.attention_days = 0;
    ASSERT_EQ(run_changes(o, out, msg), 3) << msg.str();
    const auto dead = rows_of(dir / "changes" / "dead.tsv");
    ASSERT_EQ(dead.size(), 5u);
    EXPECT_EQ(dead[0].at("channel") + " " + dead[0].at("first_day") + " " + dead[0].at("days") + " " +
                  dead[0].at("rule"),
              "XX.G.00.BHZ 2024-01-13 1 all-constant");
    const auto att = rows_of(dir / "changes" / "attention.tsv");
    EXPECT_EQ(std::count_if(att.begin(), att.end(), [](const auto& r) { return r.at("kind") == "dead"; }), 5);
    // Ten days later nothing is recent: status 0, an empty attention list.
    o.attention_days = 2;
    ASSERT_EQ(run_changes(o, out, msg), 0) << msg.str();
    EXPECT_EQ(read(dir / "changes" / "attention.tsv"), "kind\tchannel\tsince\tdetail\n");
}

TEST(Zones, MostSpecificWinsAndBadOnesAreRefused) {
    ZoneMap z;
    std::string err;
    ASSERT_TRUE(z.add("XX=Europe/Berlin", err)) << err;
    ASSERT_TRUE(z.add("XX.B=America/Santiago", err)) << err;
    ASSERT_TRUE(z.add("XX.B.00.HHZ = Asia/Tokyo", err)) << err;
    EXPECT_EQ(z.zone_of("YY.A.00.BHZ"), "UTC");
    EXPECT_EQ(z.zone_of("XX.A.00.BHZ"), "Europe/Berlin");
    EXPECT_EQ(z.zone_of("XX.B.00.BHZ"), "America/Santiago");
    EXPECT_EQ(z.zone_of("XX.B.00.HHZ"), "Asia/Tokyo");
    ASSERT_TRUE(z.add("Africa/Algiers", err)) << err;
    EXPECT_EQ(z.zone_of("YY.A.00.BHZ"), "Africa/Algiers");
    for (const char* bad : {"XX=Mars/Olympus", "=Europe/Berlin", "XX.A.B=UTC", "XX=", "XX=../../etc/passwd"}) {
        err.clear();
        EXPECT_FALSE(z.add(bad, err)) << bad;
        EXPECT_FALSE(err.empty());
    }
    // A file of zones as noisesim network writes them: a header, then KEY<tab>ZONE.
    const fs::path dir = fresh_dir();
    std::ofstream(dir / "zones.tsv") << "channel\tzone\nXX.C\tEurope/Minsk\n# a comment\n\nXX.D.00.LHZ=UTC\n";
    ASSERT_TRUE(z.load((dir / "zones.tsv").string(), err)) << err;
    EXPECT_EQ(z.zone_of("XX.C.00.LHZ"), "Europe/Minsk");
    std::ofstream(dir / "bad.tsv") << "XX.E\tEurope/Nowhere\n";
    EXPECT_FALSE(z.load((dir / "bad.tsv").string(), err));
    EXPECT_NE(err.find("bad.tsv line 1"), std::string::npos) << err;
}

TEST(Hours, RangesWrapAndBadOnesAreRefused) {
    struct Case {
        const char* text;
        const char* hours;  // 24 characters, '1' kept
        const char* wraps;
    } cases[] = {
        {"8-18", "000000001111111111000000", "000000000000000000000000"},
        {"22-5", "111110000000000000000011", "000000000000000000000011"},
        {"0-24", "111111111111111111111111", "000000000000000000000000"},
        {"3", "000100000000000000000000", "000000000000000000000000"},
        {"1-3, 20-22", "011000000000000000001100", "000000000000000000000000"},
    };
    for (const Case& c : cases) {
        std::bitset<24> h, w;
        std::string err;
        ASSERT_TRUE(parse_hours(c.text, h, w, err)) << c.text << ": " << err;
        std::string got, wr;
        for (std::size_t i = 0; i < 24; ++i) got += h.test(i) ? '1' : '0', wr += w.test(i) ? '1' : '0';
        EXPECT_EQ(got, c.hours) << c.text;
        EXPECT_EQ(wr, c.wraps) << c.text;
    }
    for (const char* bad : {"", "8-8", "25", "a-b", "8-", "24-3", "-1-4"}) {
        std::bitset<24> h, w;
        std::string err;
        EXPECT_FALSE(parse_hours(bad, h, w, err)) << bad;
    }
}

// A channel in Europe/Berlin over the spring and autumn changes: its local dates, their length
// (23 and 25 hours, covered whole), the nights that end on them, and the grid's cells.
TEST(Zones, NightsAndGridAcrossDaylightSaving) {
    const fs::path dir = fresh_dir();
    const std::string store = (dir / "s.sqlite").string();
    // Every window holds its local hour as its level (+100 on the days of the changes), so that a
    // median names the hours it took.
    std::vector<WindowResult> ws;
    auto add_days = [&](const char* from, int hours) {
        const Time t0 = at(from);
        for (int h = 0; h < hours; ++h) {
            const Time t = t0 + h * kHour;
            const LocalTime l = local_time(t, "Europe/Berlin");
            ws.push_back(window("XX.B.00.BHZ", t, [&](double) { return -150.0 + l.hour; }));
            ws.push_back(window("XX.U.00.BHZ", t, [&](double) { return -150.0 + l.hour; }));
        }
    };
    add_days("2024-03-29T23:00:00Z", 72);  // local 03-30 00:00 to 04-02 00:00 (CET, then CEST)
    add_days("2024-10-25T22:00:00Z", 72);  // local 10-26 00:00 (CEST) to 10-28 23:00 (CET)
    put_all(store, ws);
    AnalysisOptions o = options(store, dir / "out");
    o.zones = {"XX.B=Europe/Berlin"};
    std::ostringstream out, msg;
    ASSERT_EQ(run_metrics(o, out, msg), 0) << msg.str();
    std::map<std::string, std::map<std::string, std::string>> berlin;
    for (const auto& r : rows_of(dir / "out" / "metrics.tsv")) {
        if (r.at("channel") == "XX.U.00.BHZ") {
            EXPECT_EQ(r.at("zone"), "UTC");
        }
        if (r.at("channel") == "XX.B.00.BHZ") berlin[r.at("date")] = r;
    }
    ASSERT_EQ(berlin.count("2024-03-31"), 1u);
    EXPECT_EQ(berlin["2024-03-30"].at("zone"), "Europe/Berlin");
    EXPECT_EQ(berlin["2024-03-30"].at("windows"), "24");
    EXPECT_EQ(berlin["2024-03-31"].at("windows"), "23");
    EXPECT_EQ(berlin["2024-10-27"].at("windows"), "25");
    for (const char* d : {"2024-03-30", "2024-03-31", "2024-04-01", "2024-10-26", "2024-10-27"})
        EXPECT_EQ(berlin[d].at("coverage"), "1.0000") << d;
    // The night that ends on 03-31: hours 22, 23 of 03-30, then 0, 1, 3, 4 (no 2 o'clock), levels
    // -128 -127 -150 -149 -147 -146: median -146.5; on 10-27: 22, 23, 0, 1, 2, 2, 3, 4: -147.5.
    // The day (8-18): hours 8 to 17: -137.5.  The store starts at 03-30 00:00: its night has
    // hours 0 to 4 only.
    EXPECT_NEAR(num(berlin["2024-03-31"].at("night_5-10")), -146.5, 1e-3);
    EXPECT_NEAR(num(berlin["2024-10-27"].at("night_5-10")), -147.5, 1e-3);
    EXPECT_NEAR(num(berlin["2024-03-31"].at("day_5-10")), -137.5, 1e-3);
    EXPECT_NEAR(num(berlin["2024-03-30"].at("night_5-10")), -148, 1e-3);

    // The grid: Sunday 2 o'clock holds the two windows of the repeated hour of 10-27 and none of
    // 03-31, where that hour does not exist; every other Sunday hour one window of each day.
    int last_days = 0;
    ASSERT_EQ(run_grid(o, last_days, out, msg), 0) << msg.str();
    std::map<std::string, std::pair<std::string, std::string>> cell;
    for (const auto& r : rows_of(dir / "out" / "grid.tsv"))
        if (r.at("channel") == "XX.B.00.BHZ" && r.at("band") == "5-10")
            cell[r.at("weekday") + " " + r.at("hour")] = {r.at("windows"), r.at("median_db")};
    EXPECT_EQ(cell.size(), 168u);
    EXPECT_EQ(cell["Sun 2"], std::make_pair(std::string("2"), std::string("-148.000")));
    EXPECT_EQ(cell["Sun 3"].first, "2");
    EXPECT_EQ(cell["Sat 2"].first, "2");
    EXPECT_EQ(cell["Wed 5"], std::make_pair(std::string("0"), std::string("nan")));
}

// A site's files (its assets aside) as one text, without the store's name and the time it was made.
std::string site_text(const fs::path& site) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(site))
        if (e.is_regular_file() && fs::relative(e.path(), site).begin()->string() != "assets") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const fs::path& f : files) {
        std::string t = read(f);
        if (f.filename() == "network.js") {
            const std::size_t a = t.find("{\"store\":"), b = t.find(",\"analysis\":");
            if (a != std::string::npos && b != std::string::npos) t.erase(a + 1, b - a);
        }
        all += fs::relative(f, site).string() + "\n" + t;
    }
    return all;
}

// The files from a store filled in one go equal those from a store filled in two runs (the
// second resuming), one rewritten with --replace, and one merged from two stores, and so do the
// sites made of them (html making its own analysis); a store that grew by a day keeps every
// earlier row of metrics.tsv.
TEST(Metrics, SameFilesAfterResumeReplaceAndMerge) {
    const fs::path dir = fresh_dir();
    const Time day0 = at("2024-02-05");
    std::vector<WindowResult> ws;
    const char* channels[] = {"XX.A.00.BHZ", "XX.B.00.BHZ", "XX.C.00.BHZ"};
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < 40 * 24; ++h) {
            const int d = h / 24;
            const double level = 10 + 0.2 * ((h * 7 + c * 3) % 11) + (c == 1 && d >= 20 ? 6 : 0);
            ws.push_back(window(channels[c], day0 + h * kHour, [&](double p) { return nlnm(p) + level; }, kAcc,
                                c == 2 && d == 30 ? WindowState::Constant : WindowState::Estimated));
        }
    const std::size_t half = ws.size() / 2;
    auto files = [&](const std::string& store, const std::string& name) {
        AnalysisOptions o = options(store, dir / name);
        std::ostringstream out, msg;
        EXPECT_EQ(run_metrics(o, out, msg), 0) << msg.str();
        EXPECT_EQ(run_changes(o, out, msg), 3) << msg.str();
        o.plots = false;
        EXPECT_EQ(run_grid(o, 0, out, msg), 0) << msg.str();
        SiteOptions so;
        so.store = store;
        so.out = (dir / name / "site").string();
        so.models = PETERSON_TABLE;
        so.assets = SITE_ASSETS;
        so.gnuplot = (dir / "no-gnuplot").string();  // the report's images are not compared
        o.out = (dir / name / "site-analysis").string();
        EXPECT_EQ(run_site(so, o, false, out, msg), 0) << msg.str();
        return read(dir / name / "metrics.tsv") + read(dir / name / "changes.tsv") + read(dir / name / "dead.tsv") +
               read(dir / name / "attention.tsv") + read(dir / name / "grid.tsv") + "--- the site\n" +
               site_text(dir / name / "site");
    };
    put_all((dir / "straight.sqlite").string(), ws);
    const std::string straight = files((dir / "straight.sqlite").string(), "straight");
    EXPECT_NE(straight.find("XX.B.00.BHZ\tlevel_"), std::string::npos) << straight;
    EXPECT_NE(straight.find("ch/XX.B.00.BHZ/channel.js"), std::string::npos);
    // run_analysis, the site's one call, writes the same files as the three subcommands.
    {
        AnalysisOptions o = options((dir / "straight.sqlite").string(), dir / "all");
        o.plots = false;
        std::ostringstream out, msg;
        EXPECT_EQ(run_analysis(o, out, msg), 3) << msg.str();
        EXPECT_EQ(read(dir / "all" / "metrics.tsv") + read(dir / "all" / "changes.tsv") + read(dir / "all" / "dead.tsv") +
                      read(dir / "all" / "attention.tsv") + read(dir / "all" / "grid.tsv"),
                  straight.substr(0, straight.find("--- the site\n")));
    }

    // Resumed: the first half, then everything (the first half is found done).
    put_all((dir / "resumed.sqlite").string(), {ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(half)});
    put_all((dir / "resumed.sqlite").string(), ws);
    EXPECT_EQ(files((dir / "resumed.sqlite").string(), "resumed"), straight);
    // Replaced: everything written again over the first run.
    put_all((dir / "replaced.sqlite").string(), ws);
    put_all((dir / "replaced.sqlite").string(), ws, true);
    EXPECT_EQ(files((dir / "replaced.sqlite").string(), "replaced"), straight);
    // Merged: two halves in two stores added into a third.
    put_all((dir / "one.sqlite").string(), {ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(half)});
    put_all((dir / "two.sqlite").string(), {ws.begin() + static_cast<std::ptrdiff_t>(half), ws.end()});
    testing::internal::CaptureStdout();
    ASSERT_EQ(run_merge((dir / "merged.sqlite").string(), {(dir / "one.sqlite").string(), (dir / "two.sqlite").string()}),
              0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(files((dir / "merged.sqlite").string(), "merged"), straight);

    // A store that grows by a day keeps its earlier rows.
    std::vector<WindowResult> shorter;
    for (const WindowResult& w : ws)
        if (w.start < day0 + 39 * kDay) shorter.push_back(w);
    put_all((dir / "shorter.sqlite").string(), shorter);
    files((dir / "shorter.sqlite").string(), "shorter");
    const std::string before = read(dir / "shorter" / "metrics.tsv"), after = read(dir / "straight" / "metrics.tsv");
    std::istringstream b(before);
    std::string line;
    while (std::getline(b, line)) EXPECT_NE(after.find(line + "\n"), std::string::npos) << line;
}

// Days covered less than --min-coverage stay out of the series: eight poorly covered days of a
// raised level are no change, unless the least coverage is lowered.  In a network of three the
// change is the channel's alone: the others' reference is not the mean of two that it moves.
TEST(Changes, PoorlyCoveredDaysLeftOutInANetworkOfThree) {
    const fs::path dir = fresh_dir();
    const std::string store = (dir / "s.sqlite").string();
    const Time day0 = at("2024-03-04");
    std::vector<WindowResult> ws;
    for (const char* ch : {"XX.A.00.BHZ", "XX.B.00.BHZ", "XX.C.00.BHZ"})
        for (int h = 0; h < 40 * 24; ++h) {
            const int d = h / 24;
            const bool poor = ch[3] == 'A' && d >= 20 && d < 28;
            const double level = 12 + 0.3 * ((h * 5 + ch[3]) % 7) + (poor ? 8 : 0);
            ws.push_back(window(ch, day0 + h * kHour, [&](double p) { return nlnm(p) + level; }, kAcc,
                                WindowState::Estimated, poor ? 0.3 : 1.0));
        }
    put_all(store, ws);
    Analysis a;
    std::ostringstream msg;
    AnalysisOptions o = options(store, dir / "out");
    ASSERT_EQ(analyse_store(o, false, "test", a, msg), 0) << msg.str();
    ChangeReport r;
    find_channel_changes(a, o, r);
    EXPECT_TRUE(r.changes.empty());
    o.min_coverage = 0.2;
    find_channel_changes(a, o, r);
    std::ostringstream t;
    write_changes(r, t);
    ASSERT_EQ(r.changes.size(), 2u) << t.str();
    EXPECT_EQ(r.changes[0].channel + " " + day_text(r.changes[0].first_day) + " " + r.changes[0].cls,
              "XX.A.00.BHZ 2024-03-24 gain");
    EXPECT_NEAR(r.changes[0].size, 8, 0.5);
    EXPECT_EQ(day_text(r.changes[1].first_day), "2024-04-01");
}

// The subcommands as users run them: --help, refusals with status 2, a channel left out (status
// 1), the attention status 3.
TEST(Commands, HelpRefusalsAndStatuses) {
    const fs::path dir = fresh_dir();
    const std::string store = (dir / "s.sqlite").string();
    const Time day0 = at("2024-01-01");
    std::vector<WindowResult> ws;
    for (int h = 0; h < 48; ++h) {
        ws.push_back(window("XX.A.00.BHZ", day0 + h * kHour, [](double p) { return nlnm(p) + 10; }));
        WindowResult w = window("XX.B.00.BHZ", day0 + h * kHour, [](double p) { return nlnm(p) + 10; });
        w.settings = h < 24 ? "s1" : "s2";
        ws.push_back(w);
    }
    put_all(store, ws);
    const std::string exe = NOISESURVEY_EXE, models = std::string(" --models ") + PETERSON_TABLE;
    const std::string out = " -o " + (dir / "out").string();
    struct Case {
        std::string args;
        int status;
        const char* said;  // in standard output or error
    } cases[] = {
        {"metrics --help", 0, "--night-hours"},
        {"changes --help", 0, "--min-days"},
        {"grid --help", 0, "--last-days"},
        {"metrics -s " + store + models + out + " --zone XX=Mars/Olympus", 2, "unknown time zone \"Mars/Olympus\""},
        {"metrics -s " + (dir / "none.sqlite").string() + models + out, 2, "none.sqlite"},
        {"metrics -s " + store + models + out + " --day-hours 8-8", 2, "--day-hours"},
        {"metrics -s " + store + models + out + " --period-bands 5-1", 2, "period band \"5-1\""},
        {"changes -s " + store + models + out + " --estimate median", 2, "--estimate"},
        {"metrics -s " + store + models + out + " -c 'YY.*'", 2, "holds no window of the channels asked"},
        {"metrics -s " + store + models + out, 1, "XX.B.00.BHZ left out: its windows have 2 settings"},
        {"metrics -s " + store + models + out + " --settings s2", 0, "metrics of 1 channels"},
        {"changes -s " + store + models + out + " -c XX.A.00.BHZ", 0, "0 items need attention"},
    };
    for (const Case& c : cases) {
        const std::string cmd = exe + " " + c.args + " >" + (dir / "said").string() + " 2>&1";
        const int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << c.args;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.args << "\n" << read(dir / "said");
        EXPECT_NE(read(dir / "said").find(c.said), std::string::npos) << c.args << "\n" << read(dir / "said");
    }
}

}  // namespace
}  // namespace survey
