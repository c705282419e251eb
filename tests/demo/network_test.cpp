// network_test.cpp - `noisesim network`: its command line; files that repeat byte for byte and day
// files that stand alone; the scenario's zones against the time zone database, its background
// between Peterson's models and its natural variation; the truth files against the scenario; and
// the truth against noisesurvey's reading of the samples: the daily levels of days of every kind,
// the gain error in every band, the cultural source in local working hours only and its move by
// one UTC hour when Berlin's clocks go forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "noisesim.h"
#include "psdcorr.h"
#include "response.h"
#include "scratch.h"

namespace {

using noisesim::kSecond;
using noisesim::Network;
using noisesim::Time;
constexpr Time kHour = 3600 * kSecond;
constexpr Time kDay = 24 * kHour;

const std::string kExe = NOISESIM_EXE;

// A TSV file as rows of named fields (the header line names them).
using Row = std::map<std::string, std::string>;
std::vector<Row> read_tsv(const std::string& path) {
    std::istringstream in(slurp(path));
    std::vector<Row> rows;
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string v; std::getline(f, v, '\t');) fields.push_back(v);
        if (names.empty()) {
            names = fields;
            continue;
        }
        Row r;
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) r[names[i]] = fields[i];
        rows.push_back(r);
    }
    return rows;
}

Time day_of(const std::string& date) {
    resp::Time t = 0;
    EXPECT_TRUE(resp::parse_iso_time(date, t)) << date;
    return t;
}

int channel_index(const Network& s, const std::string& id) {
    for (std::size_t c = 0; c < s.channels.size(); ++c)
        if (s.channels[c].id == id) return static_cast<int>(c);
    ADD_FAILURE() << "no channel " << id;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size();
    return m == 0 ? std::nan("") : m % 2 ? v[m / 2] : 0.5 * (v[m / 2 - 1] + v[m / 2]);
}

// Every regular file below `dir`, sorted, as paths relative to it.
void list_files(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
    DIR* d = ::opendir((dir + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string sub = rel.empty() ? name : rel + "/" + name;
        if (e->d_type == DT_DIR) list_files(dir, sub, out);
        else out.push_back(sub);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
}

// --- the command line ----------------------------------------------------------------------------

TEST(NetworkCommandLine, HelpAndRefusals) {
    const std::string dir = fresh_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(run(kExe + " network --help > '" + dir + "/help.txt'"), 0);
    const std::string help = slurp(dir + "/help.txt");
    for (const char* what : {"truth.tsv", "levels.tsv", "zones.tsv", "network.xml", "Europe/Berlin", "--days",
                             "--seed", "--channel", "--from", "--to", "--truth-only", "Exit status"})
        EXPECT_NE(help.find(what), std::string::npos) << what;
    for (const char* opts :
         {"", "--days 0", "--days 3661", "--days x", "--days", "--seed -1", "--seed 1.5", "--seed 1e16",
          "--from 2024-13-01", "--from 2024-01-31", "--to 2024-07-30", "--from 20240301",
          "--from 2024-03-02T00:00 --to 2024-03-03", "--from 2024-03-02 --to 2024-03-01", "--days 10 --to 2024-02-11",
          "--channel 'XX.*'", "--channel", "--hours 2", "--truth-only extra"}) {
        const std::string target = std::string(opts).empty() ? "" : " '" + dir + "/x'";
        EXPECT_EQ(run(kExe + " network " + opts + target + " 2>/dev/null"), 2) << opts;
    }
    EXPECT_FALSE(std::ifstream(dir + "/x/truth.tsv").good()) << "a refused command line wrote nothing";
    EXPECT_EQ(run(kExe + " network --truth-only /dev/null/x 2>/dev/null"), 1) << "a folder that cannot be made";
    run("rm -rf '" + dir + "'");
}

// --- repeatable files ------------------------------------------------------------------------------

// Two runs with the same options write the same bytes; a day file of one channel written alone
// is the file of the whole run; another seed draws other samples on the same dates.
TEST(NetworkFiles, RepeatByteForByteAndDaysStandAlone) {
    const std::string dir = fresh_dir();
    ASSERT_FALSE(dir.empty());
    for (const char* name : {"a", "b"})
        ASSERT_EQ(run(kExe + " network --days 2 '" + dir + "/" + name + "' > /dev/null"), 0);
    ASSERT_EQ(run(kExe + " network --days 2 --channel 'XN.B*' --channel XN.MOSC.00.LHZ --from 2024-02-02 '" + dir +
                  "/one' > /dev/null"),
              0);
    ASSERT_EQ(run(kExe + " network --days 2 --seed 7 --channel XN.ALGR.00.LHZ '" + dir + "/seed7' > /dev/null"), 0);

    std::vector<std::string> a, b, one, seed7;
    list_files(dir + "/a", "", a);
    list_files(dir + "/b", "", b);
    list_files(dir + "/one", "", one);
    list_files(dir + "/seed7", "", seed7);
    EXPECT_EQ(a.size(), 4u + 6u * 2u) << "four description files and six channels of two days";
    EXPECT_EQ(a, b);
    for (const std::string& f : a) EXPECT_TRUE(slurp(dir + "/a/" + f) == slurp(dir + "/b/" + f)) << f;

    const std::vector<std::string> alone = {"levels.tsv", "network.xml",
                                            "sds/2024/XN/BERL/BHZ.D/XN.BERL.00.BHZ.D.2024.033",
                                            "sds/2024/XN/MOSC/LHZ.D/XN.MOSC.00.LHZ.D.2024.033", "truth.tsv",
                                            "zones.tsv"};
    EXPECT_EQ(one, alone);
    for (const std::string& f : one) EXPECT_TRUE(slurp(dir + "/one/" + f) == slurp(dir + "/a/" + f)) << f;

    ASSERT_EQ(seed7.size(), 4u + 2u);
    for (const std::string& f : seed7) {
        const bool day_file = f.rfind("sds/", 0) == 0;
        EXPECT_EQ(slurp(dir + "/seed7/" + f) == slurp(dir + "/a/" + f), !day_file && f != "levels.tsv") << f;
    }
    run("rm -rf '" + dir + "'");
}

// --- the scenario ----------------------------------------------------------------------------------

// The zones' offsets and local midnights agree with the time zone database for every hour of
// 2024 (with the C library's localtime_r under TZ).
TEST(NetworkScenario, ZonesAgreeWithTheTimeZoneDatabase) {
    const Network s = noisesim::network_scenario(180, 20240201);
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    int compared = 0;
    for (const auto& c : s.channels) {
        if (!std::ifstream("/usr/share/zoneinfo/" + c.zone.name).good()) continue;
        ::setenv("TZ", (":" + c.zone.name).c_str(), 1);
        ::tzset();
        const Time y0 = resp::days_from_civil(2024, 1, 1) * kDay, y1 = resp::days_from_civil(2025, 1, 1) * kDay;
        for (Time t = y0; t < y1; t += kHour) {
            const std::time_t u = static_cast<std::time_t>(t / kSecond);
            std::tm tm{};
            ::localtime_r(&u, &tm);
            ASSERT_EQ(noisesim::zone_offset(c.zone, t), static_cast<Time>(tm.tm_gmtoff) * kSecond)
                << c.zone.name << " " << noisesim::iso_time(t);
            const std::int64_t day = noisesim::local_day(c.zone, t);
            ASSERT_EQ(day, resp::days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)) << c.zone.name;
            if (tm.tm_hour == 0) {
                ASSERT_EQ(noisesim::local_midnight(c.zone, day), t - tm.tm_min * 60 * kSecond) << c.zone.name;
            }
        }
        ++compared;
    }
    if (old) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
    if (compared == 0) GTEST_SKIP() << "no time zone database in /usr/share/zoneinfo";
    EXPECT_EQ(compared, 6);
    // Berlin's clocks go forward inside the span; no other zone changes.
    const std::size_t berlin = 1;
    ASSERT_EQ(s.channels[berlin].zone.name, "Europe/Berlin");
    const Time change = resp::days_from_civil(2024, 3, 31) * kDay + kHour;
    EXPECT_EQ(noisesim::zone_offset(s.channels[berlin].zone, change) -
                  noisesim::zone_offset(s.channels[berlin].zone, change - kSecond),
              kHour);
    EXPECT_GT(change, s.start);
    EXPECT_LT(change, noisesim::network_end(s));
}

// The background (transients aside) lies between Peterson's models at every band a survey stores,
// every third hour of the span; while the sensor is disconnected it lies far below the low-noise
// model.
TEST(NetworkScenario, BackgroundLiesBetweenPetersonsModels) {
    std::string table = slurp(DEMO_PETERSON), err;
    psdcorr::Models peterson;
    ASSERT_TRUE(psdcorr::readmodels(table, DEMO_PETERSON, peterson, err)) << err;
    const Network s = noisesim::network_scenario(180, 20240201);
    double above_low = 1e9, below_high = 1e9, dead_below = 1e9, dead_mic_below = 1e9;
    int dead_hours = 0;
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        for (Time t = s.start; t < noisesim::network_end(s); t += 3 * kHour) {
            const bool dead = noisesim::network_dead(s, static_cast<int>(c), t);
            dead_hours += dead;
            for (double f : s.channels[c].bands_hz) {
                double lo = 0, hi = 0;
                if (!psdcorr::modeldb(peterson.lo, 1 / f, lo) || !psdcorr::modeldb(peterson.hi, 1 / f, hi)) continue;
                const double v = noisesim::network_level_db(s, static_cast<int>(c), f, t);
                if (dead) {
                    dead_below = std::min(dead_below, lo - v);
                    if (1 / f >= 2 && 1 / f <= 10) dead_mic_below = std::min(dead_mic_below, lo - v);
                } else {
                    above_low = std::min(above_low, v - lo);
                    below_high = std::min(below_high, hi - v);
                }
            }
        }
    }
    EXPECT_GE(above_low, 3.0);
    EXPECT_GE(below_high, 7.0);
    EXPECT_EQ(dead_hours, 8 * 8) << "eight days, every third hour";
    EXPECT_GE(dead_below, 13.0);
    EXPECT_GE(dead_mic_below, 25.0) << "the microseism band, where the daily metrics look for dead channels";
}

// The season, the weather and the events are as the scenario describes them.
TEST(NetworkScenario, NaturalVariationAndEventsAsDescribed) {
    const Network s = noisesim::network_scenario(180, 20240201);
    const int algr = channel_index(s, "XN.ALGR.00.LHZ");

    // The season alone: +-6 dB in the microseism band, highest in mid-January.
    Network season = s;
    season.events.clear();
    season.weather_mic_db.clear();
    season.weather_lp_db.clear();
    season.scatter_mic_db.clear();
    season.scatter_lp_db.clear();
    const double f = 1.0 / 6.0;
    const double base = noisesim::network_quiet_db(f) + s.channels[algr].site_db;
    const Time jan15 = resp::days_from_civil(2024, 1, 15) * kDay;
    EXPECT_NEAR(noisesim::network_level_db(season, algr, f, jan15) - base, 6.0, 1e-9);
    EXPECT_NEAR(noisesim::network_level_db(season, algr, f, jan15 + static_cast<Time>(182.625 * 86400) * kSecond) - base,
                -6.0, 1e-6);
    EXPECT_NEAR(noisesim::network_level_db(season, algr, 1.0, jan15) - noisesim::network_quiet_db(1.0) -
                    s.channels[algr].site_db,
                0.0, 1e-9)
        << "the season stays in the microseism band";

    // The weather: daily AR(1) levels with days of memory, over ten years to have its statistics.
    const Network decade = noisesim::network_scenario(3650, 20240201);
    auto stats = [](const std::vector<double>& v, double& rms, double& keep) {
        double ss = 0, lag = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            ss += v[i] * v[i];
            if (i) lag += v[i] * v[i - 1];
        }
        rms = std::sqrt(ss / v.size());
        keep = lag / ss;
    };
    double rms = 0, keep = 0;
    stats(decade.weather_mic_db, rms, keep);
    EXPECT_NEAR(rms, 1.5, 0.2);
    EXPECT_NEAR(keep, 0.75, 0.05);
    stats(decade.weather_lp_db, rms, keep);
    EXPECT_NEAR(rms, 1.0, 0.15);
    EXPECT_NEAR(keep, 0.75, 0.05);
    stats(decade.scatter_mic_db[algr], rms, keep);
    EXPECT_NEAR(rms, 0.5, 0.07);
    EXPECT_NEAR(keep, 0.5, 0.06);
    // A shorter scenario is the longer one cut: the same weather, the events before its end.
    EXPECT_TRUE(std::equal(s.weather_mic_db.begin(), s.weather_mic_db.end(), decade.weather_mic_db.begin()));
    const Network month = noisesim::network_scenario(30, 20240201);
    std::size_t before = 0;
    for (const auto& e : s.events) before += e.start < noisesim::network_end(month);
    EXPECT_EQ(month.events.size(), before);
    for (const auto& e : month.events) EXPECT_LE(e.end, noisesim::network_end(month)) << e.kind;

    // Events: storms of 2-3 days and quakes at every station, changes of 14 days or more each on a
    // channel of its own but for the station with the aftershocks, nothing at ALGR.
    std::map<std::string, int> kinds;
    std::set<int> changed;
    for (const auto& e : s.events) {
        ++kinds[e.kind];
        const double days = static_cast<double>(e.end - e.start) / kDay;
        if (e.kind == "storm") {
            EXPECT_EQ(e.channel, -1);
            EXPECT_GE(days, 2.0);
            EXPECT_LE(days, 3.0);
        } else if (e.kind == "quake") {
            EXPECT_EQ(e.channel, -1);
            EXPECT_GE(static_cast<double>(e.end - e.start) / kHour, 3.0) << "hours of raised levels";
        } else if (e.kind == "aftershocks" || e.kind == "dead") {
            EXPECT_GE(days, 3.0);
            EXPECT_LE(days, 10.0);
        } else {
            EXPECT_GE(days, 14.0) << e.kind;
        }
        if (e.channel >= 0) {
            EXPECT_NE(e.channel, algr) << e.kind;
            changed.insert(e.channel);
        }
        EXPECT_NE(e.bands, "-") << e.kind;
    }
    EXPECT_EQ(changed.size(), s.channels.size() - 1);
    EXPECT_GE(kinds["storm"], 4);
    EXPECT_GE(kinds["quake"], 3);
    for (const char* k : {"gain", "step", "drift", "cultural", "dead", "aftershocks"}) EXPECT_EQ(kinds[k], 1) << k;
    const int cultural_sps = static_cast<int>(s.channels[1].sps);
    EXPECT_GE(cultural_sps, 10) << s.channels[1].id;
}

// --- the files and a survey of days of every kind --------------------------------------------------

// The whole scenario's description and truth, and the survey of the days the tests read, made
// when a test first asks for a channel (each test runs in a process of its own under CTest).
class NetworkRun : public ::testing::Test {
protected:
    struct Pick {
        const char *channel, *from, *to, *why;
    };
    static constexpr Pick kPicks[] = {
        {"XN.REYK.00.LHZ", "2024-04-14", "2024-04-15", "the day before the gain error and its first day"},
        {"XN.BERL.00.BHZ", "2024-03-08", "2024-03-08", "a Friday before the cultural source"},
        {"XN.BERL.00.BHZ", "2024-03-28", "2024-03-28", "a Thursday with the source, winter time"},
        {"XN.BERL.00.BHZ", "2024-04-02", "2024-04-02", "a Tuesday with the source, summer time"},
        {"XN.MOSC.00.LHZ", "2024-06-20", "2024-06-20", "a dead day"},
        {"XN.MINS.00.LHZ", "2024-07-20", "2024-07-20", "82 days into the drift"},
        {"XN.ISTB.00.LHZ", "2024-06-12", "2024-06-12", "ten days after the step"},
        {"XN.ALGR.00.LHZ", "2024-02-13", "2024-02-13", "inside a storm"},
    };
    static inline std::string dir, problem;
    static inline Network s;
    // Per channel: the report's hourly band levels (UTC hour start, band -> dB) and its spectrogram
    // (hour start, band centre Hz, dB).
    struct Hourly {
        Time start;
        std::map<std::string, double> band;
    };
    struct Cell {
        Time start;
        double freq, db;
    };
    static inline std::map<std::string, std::vector<Hourly>> hourly;
    static inline std::map<std::string, std::vector<Cell>> cells;

    static void SetUpTestSuite() {
        dir = fresh_dir();
        s = noisesim::network_scenario(180, 20240201);
        if (dir.empty() || run(kExe + " network --truth-only '" + dir + "' > /dev/null") != 0)
            problem = "noisesim network --truth-only failed in " + dir;
    }
    static void TearDownTestSuite() {
        if (!dir.empty() && problem.empty()) run("rm -rf '" + dir + "'");
    }
    void SetUp() override { ASSERT_EQ(problem, ""); }

    // The picked days of channel `id` written, surveyed by noisesurvey run and read back from its
    // report; false (and the reason in `problem`) when a program failed.
    static bool surveyed(const std::string& id) {
        if (hourly.count(id)) return true;
        for (const Pick& p : kPicks) {
            if (p.channel != id) continue;
            if (run(kExe + " network --channel " + id + " --from " + p.from + " --to " + p.to + " '" + dir +
                    "' > /dev/null") != 0) {
                problem = "noisesim network failed for " + id;
                return false;
            }
        }
        const std::string sta = id.substr(3, 4), cha = id.substr(11), folder = dir + "/sds/2024/XN/" + sta + "/" + cha + ".D";
        std::vector<std::string> files;
        list_files(folder, "", files);
        std::string cmd = std::string(NOISESURVEY_EXE) + " run --store '" + dir + "/" + sta + ".sqlite' --stationxml '" +
                          dir + "/network.xml'";
        for (const std::string& f : files) cmd += " '" + folder + "/" + f + "'";
        const std::string rep = dir + "/report-" + sta;
        if (files.empty() || run(cmd + " > /dev/null 2>&1") != 0 ||
            run(std::string(NOISESURVEY_EXE) + " report --store '" + dir + "/" + sta + ".sqlite' --channel " + id +
                " --no-plots --spectrogram-tsv --estimate robust --out '" + rep + "' > /dev/null 2>&1") != 0) {
            problem = "noisesurvey failed for " + id;
            return false;
        }
        for (const Row& r : read_tsv(rep + "/robust/bandpower.tsv")) {
            Hourly h{static_cast<Time>(std::llround(std::stod(r.at("start_s")))) * kSecond, {}};
            for (const auto& b : noisesim::kNetBands) h.band[b.name] = std::stod(r.at(std::string(b.name) + " s"));
            hourly[id].push_back(h);
        }
        for (const Row& r : read_tsv(rep + "/robust/spectrogram.tsv"))
            cells[id].push_back({static_cast<Time>(std::llround(std::stod(r.at("start_s")))) * kSecond,
                                 std::stod(r.at("freq_hz")), std::stod(r.at("db"))});
        return true;
    }

    // The survey's level of band `band` on the UTC day from `day`: the median of its hours.
    static double survey_day(const std::string& id, const std::string& band, Time day) {
        std::vector<double> v;
        for (const Hourly& h : hourly[id])
            if (h.start >= day && h.start < day + kDay && !std::isnan(h.band.at(band))) v.push_back(h.band.at(band));
        EXPECT_TRUE(v.empty() || v.size() == 24u) << id << " " << noisesim::iso_time(day);
        return median(v);
    }
};

// truth.tsv holds the scenario's events as it states them; zones.tsv its zones; levels.tsv its
// daily band levels; network.xml every channel with its coordinates and a response whose digital
// cut-off is the one the levels leave out.
TEST_F(NetworkRun, DescriptionFilesAreTheScenario) {
    const std::vector<Row> truth = read_tsv(dir + "/truth.tsv");
    ASSERT_EQ(truth.size(), s.events.size());
    EXPECT_EQ(slurp(dir + "/truth.tsv").substr(0, slurp(dir + "/truth.tsv").find('\n')),
              "kind\tchannel\tfirst_day\tlast_day\tstart\tend\tsize_db\tslope_db_per_30d\tbands\ttext");
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const noisesim::NetEvent& e = s.events[i];
        const Row& r = truth[i];
        EXPECT_EQ(r.at("kind"), e.kind);
        EXPECT_EQ(r.at("channel"), e.channel < 0 ? "*" : s.channels[static_cast<std::size_t>(e.channel)].id);
        EXPECT_EQ(day_of(r.at("start")), e.start);
        EXPECT_EQ(day_of(r.at("end")), e.end);
        const noisesim::Zone zone = e.channel < 0 ? noisesim::Zone{} : s.channels[static_cast<std::size_t>(e.channel)].zone;
        EXPECT_EQ(r.at("first_day"), noisesim::date_text(noisesim::local_day(zone, e.start))) << e.kind;
        EXPECT_EQ(r.at("last_day"), noisesim::date_text(noisesim::local_day(zone, e.end - 1))) << e.kind;
        if (std::isnan(e.size_db)) EXPECT_EQ(r.at("size_db"), "nan");
        else EXPECT_NEAR(std::stod(r.at("size_db")), e.size_db, 1e-4);
        EXPECT_EQ(r.at("slope_db_per_30d"), e.kind == "drift" ? "3" : "nan");
        EXPECT_EQ(r.at("bands"), e.bands);
        EXPECT_FALSE(r.at("text").empty());
    }
    // Changes start at local midnight: the gain error's days are Reykjavik's (UTC), the failing
    // sensor's Istanbul's (UTC+3).
    std::map<std::string, Row> change;
    for (const Row& r : truth) change[r.at("kind")] = r;
    EXPECT_EQ(change["gain"].at("first_day") + " " + change["gain"].at("last_day"), "2024-04-15 2024-05-12");
    EXPECT_EQ(change["step"].at("first_day") + " " + change["step"].at("start"), "2024-06-03 2024-06-02T21:00:00Z");
    EXPECT_EQ(change["cultural"].at("bands"), "0.1-1");
    EXPECT_EQ(change["step"].at("bands"), "20-100");
    EXPECT_EQ(change["gain"].at("bands"), "1-5,5-10,20-100") << "every band a 1 sample/s channel resolves";

    const std::vector<Row> zones = read_tsv(dir + "/zones.tsv");
    ASSERT_EQ(zones.size(), s.channels.size());
    for (std::size_t c = 0; c < zones.size(); ++c) {
        EXPECT_EQ(zones[c].at("channel"), s.channels[c].id);
        EXPECT_EQ(zones[c].at("zone"), s.channels[c].zone.name);
    }

    const std::vector<Row> levels = read_tsv(dir + "/levels.tsv");
    ASSERT_EQ(levels.size(), s.channels.size() * 180);
    for (std::size_t i = 0; i < levels.size(); i += 7) {
        const Row& r = levels[i];
        const int c = static_cast<int>(i / 180);
        const Time day = s.start + static_cast<Time>(i % 180) * kDay;
        ASSERT_EQ(r.at("channel"), s.channels[static_cast<std::size_t>(c)].id);
        ASSERT_EQ(r.at("day"), noisesim::date_text(day / kDay));
        for (const auto& b : noisesim::kNetBands) {
            const double want = noisesim::network_day_db(s, c, b.lo, b.hi, day);
            const std::string& got = r.at(std::string("level_") + b.name);
            if (std::isnan(want)) EXPECT_EQ(got, "nan");
            else EXPECT_NEAR(std::stod(got), want, 6e-4) << r.at("channel") << " " << r.at("day") << " " << b.name;
        }
    }
    int dead = 0;
    for (const Row& r : levels) dead += std::stoi(r.at("dead_hours"));
    EXPECT_EQ(dead, 8 * 24);

    const std::string xml = slurp(dir + "/network.xml");
    std::string err;
    std::vector<resp::Response> epochs;
    ASSERT_TRUE(resp::read_stationxml(xml, "network.xml", nullptr, epochs, err)) << err;
    ASSERT_EQ(epochs.size(), s.channels.size());
    for (const resp::Response& r : epochs) {
        const noisesim::NetChannel& c = s.channels[static_cast<std::size_t>(channel_index(s, r.channel.text()))];
        EXPECT_EQ(r.start, s.start);
        EXPECT_EQ(r.end, noisesim::network_end(s));
        resp::Calibration cal;
        ASSERT_TRUE(resp::calibrate(r, resp::Stages::All, cal, err)) << err;
        EXPECT_NEAR(cal.ratio, 1.0, 1e-9) << c.id;
        EXPECT_EQ(cal.output_rate, c.sps) << c.id;
        EXPECT_NEAR(cal.cutoff, c.cutoff_hz, 1e-9 * c.cutoff_hz) << c.id;
        for (double f : {0.01, 0.1, 0.3 * c.sps})
            EXPECT_NEAR(std::abs(resp::response(r, cal, f)) / std::abs(noisesim::instrument_response(c.instrument, f)),
                        1.0, 1e-9)
                << c.id << " " << f;
        const std::size_t at = xml.find("<Station code=\"" + c.code.sta + "\"");
        ASSERT_NE(at, std::string::npos) << c.id;
        char coords[160];
        std::snprintf(coords, sizeof coords, "<Latitude>%.4f</Latitude>\n      <Longitude>%.4f</Longitude>", c.latitude,
                      c.longitude);
        EXPECT_EQ(xml.find(coords, at), xml.find("<Latitude>", at)) << c.id;
    }
}

// Each day's level in each band as the survey reads it (the median of its hourly robust band
// levels) lies within 0.75 dB of levels.tsv: a storm, a drift, a step, a dead sensor, a gain
// error and a cultural source alike.  Surveyed whole, the scenario's 3310 channel-day-bands
// without transients read 0.09 dB below the truth on average (the robust estimate of bands of
// few frequency numbers reads low) with 0.14 dB rms; the largest departures, up to 0.8 dB, fall
// on days a storm begins or ends, whose median is one hour's reading on the ramp rather than a
// middle of many.  The days here lie off the ramps (0.26 dB at most): 0.75 dB holds them with
// room and still catches a change of the wrong size.
TEST_F(NetworkRun, SurveyReadsTheDailyLevelsOfTheTruth) {
    for (const Pick& p : kPicks) ASSERT_TRUE(surveyed(p.channel)) << problem;
    const std::vector<Row> levels = read_tsv(dir + "/levels.tsv");
    int compared = 0;
    for (const Pick& p : kPicks) {
        for (Time day = day_of(p.from); day <= day_of(p.to); day += kDay) {
            const Row* truth = nullptr;
            for (const Row& r : levels)
                if (r.at("channel") == p.channel && r.at("day") == noisesim::date_text(day / kDay)) truth = &r;
            ASSERT_NE(truth, nullptr) << p.channel;
            for (const auto& b : noisesim::kNetBands) {
                const std::string& want = truth->at(std::string("level_") + b.name);
                const double got = survey_day(p.channel, b.name, day);
                if (want == "nan") {
                    EXPECT_TRUE(std::isnan(got)) << p.channel << " " << b.name << ": the rate does not resolve it";
                    continue;
                }
                EXPECT_NEAR(got, std::stod(want), 0.75) << p.channel << " " << noisesim::iso_time(day) << " " << b.name
                                                        << " (" << p.why << ")";
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 2 * 3 + 3 * 4 + 4 * 3);
}

// The gain error raises every band the channel resolves by 6 dB: against the truth without it,
// the survey reads 0 dB the day before and 6 dB on its first day (tolerance as above).
TEST_F(NetworkRun, GainErrorRaisesEveryBandBySixDecibels) {
    ASSERT_TRUE(surveyed("XN.REYK.00.LHZ")) << problem;
    const int reyk = channel_index(s, "XN.REYK.00.LHZ");
    Network without = s;
    std::erase_if(without.events, [](const noisesim::NetEvent& e) { return e.kind == "gain"; });
    ASSERT_EQ(without.events.size() + 1, s.events.size());
    int bands = 0;
    for (const auto& [date, raised] : {std::pair{"2024-04-14", 0.0}, std::pair{"2024-04-15", 6.0}}) {
        const Time day = day_of(date);
        for (const auto& b : noisesim::kNetBands) {
            const double natural = noisesim::network_day_db(without, reyk, b.lo, b.hi, day);
            if (std::isnan(natural)) continue;
            EXPECT_NEAR(survey_day("XN.REYK.00.LHZ", b.name, day) - natural, raised, 0.75) << date << " " << b.name;
            EXPECT_NEAR(noisesim::network_day_db(s, reyk, b.lo, b.hi, day) - natural, raised, 1e-9) << date << " " << b.name;
            ++bands;
        }
    }
    EXPECT_EQ(bands, 6);
}

// The cultural source raises the 1/8-octave bands inside 1-4 Hz in the local working hours of
// weekdays by its 8 dB, and the nights not at all; before it began, days and nights read alike.
// Each band's hourly robust level scatters by some 0.3 dB (about 200 independent estimates an
// hour: neighbouring frequency numbers and overlapping sections are correlated), so the
// difference of a band's median over 10 working hours and over 7 night hours scatters by about
// 0.15 dB (0.44 dB at most here): 0.75 dB for each band; their mean over the 15 bands within
// 0.25 dB of the size.
TEST_F(NetworkRun, CulturalSourceRaisesWorkingHoursOnly) {
    ASSERT_TRUE(surveyed("XN.BERL.00.BHZ")) << problem;
    const int berl = channel_index(s, "XN.BERL.00.BHZ");
    const noisesim::Zone& zone = s.channels[static_cast<std::size_t>(berl)].zone;
    for (const auto& [date, raised] : {std::pair{"2024-03-08", 0.0}, std::pair{"2024-03-28", 8.0},
                                       std::pair{"2024-04-02", 8.0}}) {
        const Time day = day_of(date);
        std::map<double, std::vector<double>> work, night;
        for (const Cell& c : cells["XN.BERL.00.BHZ"]) {
            if (c.start < day || c.start >= day + kDay || c.freq < 1.09 || c.freq > 3.67) continue;
            const int local = static_cast<int>(((c.start + noisesim::zone_offset(zone, c.start)) % kDay) / kHour);
            if (local >= 8 && local < 18) work[c.freq].push_back(c.db);
            if (local >= 22 || local < 5) night[c.freq].push_back(c.db);
        }
        ASSERT_EQ(work.size(), 15u) << date << ": the bands from 2^(1/8) to 2^(15/8) Hz";
        double mean = 0;
        for (auto& [freq, v] : work) {
            ASSERT_EQ(v.size(), 10u);
            ASSERT_EQ(night[freq].size(), 7u);
            const double diff = median(v) - median(night[freq]);
            EXPECT_NEAR(diff, raised, 0.75) << date << " " << freq << " Hz";
            mean += diff / 15;
        }
        EXPECT_NEAR(mean, raised, 0.25) << date;
    }
}

// The working hours are local: in winter time (UTC+1) the raised hours are 07-16 UTC, after the
// clocks go forward on 2024-03-31 (UTC+2) 06-15 UTC, in the survey's hourly levels of the band
// 0.1-1 s as in the truth.
TEST_F(NetworkRun, WorkingHoursMoveOneUtcHourAtSummerTime) {
    ASSERT_TRUE(surveyed("XN.BERL.00.BHZ")) << problem;
    const int berl = channel_index(s, "XN.BERL.00.BHZ");
    for (const auto& [date, first] : {std::pair{"2024-03-28", 7}, std::pair{"2024-04-02", 6}}) {
        const Time day = day_of(date);
        std::vector<double> levels(24, std::nan(""));
        for (const Hourly& h : hourly["XN.BERL.00.BHZ"])
            if (h.start >= day && h.start < day + kDay) levels[static_cast<std::size_t>((h.start - day) / kHour)] = h.band.at("0.1-1");
        const double quiet = median(levels);  // 14 hours of 24 are quiet
        std::set<int> surveyed, truth, want;
        for (int h = 0; h < 24; ++h) {
            if (levels[static_cast<std::size_t>(h)] > quiet + 4.0) surveyed.insert(h);
            const Time t = day + h * kHour + kHour / 2;
            if (noisesim::network_level_db(s, berl, 2.0, t) - noisesim::network_quiet_db(2.0) -
                    s.channels[static_cast<std::size_t>(berl)].site_db >
                4.0)
                truth.insert(h);
        }
        for (int h = first; h < first + 10; ++h) want.insert(h);
        EXPECT_EQ(surveyed, want) << date;
        EXPECT_EQ(truth, want) << date;
    }
}

}  // namespace
