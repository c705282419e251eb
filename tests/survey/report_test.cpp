// report_test.cpp - the survey's report: statistics on hand-made windows, the hours filter in UTC
// and in named zones across a change of daylight saving time, the band-power series, refusals
// and the gnuplot drawings.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "report.h"
#include "store.h"
#include "store_fixture.h"

namespace survey {
namespace {

using testing::fresh_dir;
using testing::kDay0;
using testing::kHour;
using testing::window;

using Table = std::vector<std::vector<std::string>>;

// A TSV file as rows of fields, the header line first.
Table read_tsv(const std::filesystem::path& file) {
    Table rows;
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    std::string line, field;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream ss(line);
        while (std::getline(ss, field, '\t')) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// A column of a TSV by its header name.
std::size_t col(const Table& t, const std::string& name) {
    for (std::size_t i = 0; i < t.at(0).size(); ++i)
        if (t[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

double num(const std::string& s) { return std::stod(s); }

std::map<std::string, std::string> summary(const std::filesystem::path& out) {
    std::map<std::string, std::string> m;
    for (const auto& row : read_tsv(out / "summary.tsv"))
        if (row.size() == 2) m[row[0]] = row[1];
    return m;
}

// Writes the windows into a new store in `dir`; returns its path.
std::string make_store(const std::filesystem::path& dir, const std::vector<WindowResult>& ws) {
    Store s;
    std::string err, path = (dir / "survey.db").string();
    EXPECT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    for (const WindowResult& w : ws) EXPECT_EQ(s.put(w, false, err), PutResult::written) << err;
    return path;
}

struct Outcome {
    int status;
    std::string out, msg;
};

Outcome report(const ReportOptions& opt) {
    std::ostringstream out, msg;
    int status = run_report(opt, out, msg);
    return {status, out.str(), msg.str()};
}

ReportOptions options(const std::string& store, const std::filesystem::path& dir) {
    ReportOptions o;
    o.store = store;
    o.channel = "XX.TEST.00.BHZ";
    o.out = (dir / "out").string();
    o.plots = false;
    o.models = PETERSON_TABLE;
    return o;
}

// Percentiles interpolate between order statistics; the mode is the centre of the fullest 1 dB
// bin (the lowest of equals); the mean is of power, not of dB; values that are not finite are
// left out.
TEST(Report, SummaryOfOneBand) {
    struct Case {
        std::vector<double> db;
        std::int64_t count;
        double p5, p50, p95, mode, mean;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{-148.7, -150.2, -120.0, -149.5, nan, -149.9, -149.1}, 6,
         -150.2 + 0.25 * 0.3, -149.3, -148.7 + 0.75 * 28.7, -149.5,
         10 * std::log10((std::pow(10, -15.02) + std::pow(10, -14.99) + std::pow(10, -14.95) +
                          std::pow(10, -14.91) + std::pow(10, -14.87) + std::pow(10, -12.0)) / 6)},
        {{-5.1, -10.2, -5.5, -10.5}, 4, -10.5 + 0.15 * 0.3, -7.85, -5.1 - 0.15 * 0.4, -10.5,
         10 * std::log10((std::pow(10, -0.51) + std::pow(10, -1.02) + std::pow(10, -0.55) +
                          std::pow(10, -1.05)) / 4)},
        {{42.0}, 1, 42.0, 42.0, 42.0, 42.5, 42.0},
    };
    for (const Case& c : cases) {
        std::vector<double> v = c.db;
        BandSummary s = summarize(v);
        EXPECT_EQ(s.count, c.count);
        EXPECT_NEAR(s.p5, c.p5, 1e-9);
        EXPECT_NEAR(s.p50, c.p50, 1e-9);
        EXPECT_NEAR(s.p95, c.p95, 1e-9);
        EXPECT_DOUBLE_EQ(s.mode, c.mode);
        EXPECT_NEAR(s.mean, c.mean, 1e-9);
    }
    std::vector<double> none{nan, -HUGE_VAL};
    BandSummary s = summarize(none);
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(std::isnan(s.p50) && std::isnan(s.mean));
}

// The hour of the day in UTC and in named zones, across Chile's end of summer time (2024-04-07
// 03:00Z, from UTC-3 to UTC-4: local 23:00 comes twice) and its start (2024-09-08 04:00Z, local
// midnight skipped).
TEST(Report, HoursInUtcAndNamedZones) {
    auto at = [](int day_offset, int hour, int minute) {
        return kDay0 + (day_offset * 24LL + hour) * kHour + minute * 60LL * kSecond;
    };
    const int apr6 = 96, sep8 = 251;  // days after 2024-01-01
    struct Case {
        const char* zone;
        Time t;
        int hour;
    };
    const Case cases[] = {
        {"UTC", at(0, 23, 59), 23},
        {"UTC", at(-1, 0, 0), 0},  // 2023-12-31
        {"Asia/Ulaanbaatar", at(0, 14, 0), 22},
        {"Asia/Ulaanbaatar", at(0, 15, 59), 23},
        {"America/Santiago", at(apr6, 2, 30), 23},      // Apr 5 23:30 -03
        {"America/Santiago", at(apr6 + 1, 2, 30), 23},  // Apr 6 23:30 -03
        {"America/Santiago", at(apr6 + 1, 3, 30), 23},  // Apr 6 23:30 -04, again
        {"America/Santiago", at(apr6 + 2, 2, 30), 22},  // Apr 7 22:30 -04
        {"America/Santiago", at(sep8, 3, 30), 23},      // Sep 7 23:30 -04
        {"America/Santiago", at(sep8, 4, 30), 1},       // Sep 8 01:30 -03
    };
    for (const Case& c : cases) {
        HourFilter f;
        std::string err;
        ASSERT_TRUE(f.set("", c.zone, err)) << err;
        EXPECT_EQ(f.hour_of(c.t), c.hour) << c.zone << " " << time_text(c.t);
    }

    HourFilter f;
    std::string err;
    ASSERT_TRUE(f.set("22-4", "UTC", err)) << err;
    std::string kept;
    for (int h = 0; h < 24; ++h) kept += f.keeps(at(3, h, 10)) ? '1' : '0';
    EXPECT_EQ(kept, "111110000000000000000011");
    ASSERT_TRUE(f.set(" 0-5, 22-23 ,12", "Asia/Ulaanbaatar", err)) << err;
    kept.clear();
    for (int h = 0; h < 24; ++h) kept += f.keeps(at(3, h, 10)) ? '1' : '0';
    // local = UTC + 8: local 12 is 4 UTC, local 22 to 5 are 14 to 21 UTC
    EXPECT_EQ(kept, "000010000000001111111100");

    for (const char* zone : {"Mars/Olympus_Mons", "../../etc/passwd", "/etc/localtime", "",
                             "America", "America/./Santiago"}) {
        EXPECT_FALSE(f.set("", zone, err)) << zone;
        EXPECT_NE(err.find("unknown time zone"), std::string::npos) << err;
    }
    for (const char* hours : {"24", "5-", "-3", "a-b", "1-2-3", "7,,8", "-1"}) {
        EXPECT_FALSE(f.set(hours, "UTC", err)) << hours;
        EXPECT_NE(err.find("hours"), std::string::npos) << err;
    }
    EXPECT_TRUE(f.hour_of(at(3, 0, 10)) == 8 && f.keeps(at(3, 4, 10)) && !f.keeps(at(3, 0, 10)))
        << "a refused set changed the filter";
}

// Two days of hourly windows with known values, a constant and a skipped window, a window
// stored again under another response epoch and one of another channel: the statistics per band,
// both estimates, the marks, the counts, and the hours and range that select.
TEST(Report, StatisticsFromTheStore) {
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 48; ++k) {
        WindowResult w = window(kDay0 + k * kHour, -150.0 + 0.5 * (k % 20));
        w.bands[3].marks = kAboveCutoff;
        ws.push_back(w);
    }
    ws[5].state = WindowState::Constant;
    ws[5].bands.clear();
    ws[6].state = WindowState::Skipped;
    ws[6].bands.clear();
    ws[6].coverage = 0.5;
    WindowResult newer = window(kDay0 + 7 * kHour, -100.0, 4, "XX.TEST.00.BHZ", "s1", "e2");
    newer.bands[3].marks = kAboveCutoff;
    ws.push_back(newer);  // written after, so it replaces the e1 window of that hour
    ws.push_back(window(kDay0, 0.0, 4, "XX.ELSE.00.BHZ"));
    const std::string store = make_store(dir, ws);

    ReportOptions o = options(store, dir);
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_NE(r.out.find("46 windows used, 1 constant, 1 skipped"), std::string::npos) << r.out;
    auto sum = summary(o.out);
    EXPECT_EQ(sum["windows_used"], "46");
    EXPECT_EQ(sum["constant"], "1");
    EXPECT_EQ(sum["skipped"], "1");
    EXPECT_EQ(sum["superseded_epochs"], "1");
    EXPECT_EQ(sum["hours_filtered_out"], "0");

    // Band 1 by hand: the values -150 + 0.5 (k % 20) of hours 0..47 without 5, 6 and 7, and -100.
    std::vector<double> band1;
    for (int k = 0; k < 48; ++k)
        if (k < 5 || k > 7) band1.push_back(-150.0 + 0.5 * (k % 20));
    band1.push_back(-100.0);
    BandSummary want = summarize(band1);
    for (const char* which : {"robust", "plain"}) {
        const double shift = std::string(which) == "plain" ? 3.0 : 0.0;
        Table t = read_tsv(std::filesystem::path(o.out) / which / "stats.tsv");
        ASSERT_EQ(t.size(), 5u) << which;
        const auto& b1 = t[1];
        EXPECT_EQ(b1[col(t, "band")], "1");
        EXPECT_NEAR(num(b1[col(t, "period_s")]), 4.0, 1e-9);
        EXPECT_EQ(b1[col(t, "windows")], "46");
        EXPECT_NEAR(num(b1[col(t, "p5")]), want.p5 + shift, 1e-3);
        EXPECT_NEAR(num(b1[col(t, "p50")]), want.p50 + shift, 1e-3);
        EXPECT_NEAR(num(b1[col(t, "p95")]), want.p95 + shift, 1e-3);
        EXPECT_NEAR(num(b1[col(t, "mode")]), want.mode + shift, 1e-3);
        EXPECT_NEAR(num(b1[col(t, "mean")]), want.mean + shift, 1e-3);
        EXPECT_NEAR(num(t[2][col(t, "p50")]), want.p50 + 1 + shift, 1e-3);  // band 2 = band 1 + 1
        EXPECT_EQ(b1[col(t, "marks")], "-");
        EXPECT_EQ(t[4][col(t, "marks")], "cut");

        Table h = read_tsv(std::filesystem::path(o.out) / which / "histogram.tsv");
        std::map<std::string, double> shares;
        std::map<std::string, std::int64_t> counts;
        for (std::size_t i = 1; i < h.size(); ++i) {
            shares[h[i][col(h, "band")]] += num(h[i][col(h, "share")]);
            counts[h[i][col(h, "band")]] += std::stoll(h[i][col(h, "count")]);
            EXPECT_EQ(num(h[i][col(h, "db_hi")]) - num(h[i][col(h, "db_lo")]), 1.0);
        }
        ASSERT_EQ(shares.size(), 4u);
        for (const auto& [band, share] : shares) {
            EXPECT_NEAR(share, 1.0, 1e-5) << band;
            EXPECT_EQ(counts[band], 46) << band;
        }
    }

    // Hours 22-4 in Ulaanbaatar (UTC+8) are 14-20 UTC: 7 a day; one day by the range.
    o.estimate = "robust";
    o.hours = "22-4";
    o.zone = "Asia/Ulaanbaatar";
    o.to = "2024-01-01";
    o.out = (dir / "night").string();
    r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    sum = summary(o.out);
    EXPECT_EQ(sum["windows_used"], "7");
    EXPECT_EQ(sum["hours_filtered_out"], "17");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(o.out) / "plain"));
    Table bp = read_tsv(std::filesystem::path(o.out) / "robust" / "bandpower.tsv");
    ASSERT_EQ(bp.size(), 8u);
    EXPECT_EQ(bp[1][0], "2024-01-01T14:00:00.000000");
}

// The band-power series: per window the power of the unmarked bands inside each period band,
// averaged in power; a jump of one day shows in it like a storm.
TEST(Report, BandPowerSeries) {
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 72; ++k) {
        WindowResult w = window(kDay0 + k * kHour, k >= 24 && k < 48 ? -120.0 : -150.0);
        w.bands[3].marks = kAboveCutoff;  // period 0.5 s
        ws.push_back(w);
    }
    ReportOptions o = options(make_store(dir, ws), dir);
    o.period_bands = {"0.4-1.5", "1-3", "3-5", "10-20"};
    o.estimate = "robust";
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    Table t = read_tsv(std::filesystem::path(o.out) / "robust" / "bandpower.tsv");
    ASSERT_EQ(t.size(), 73u);
    EXPECT_EQ(t[0], (std::vector<std::string>{"time", "start_s", "0.4-1.5 s", "1-3 s", "3-5 s",
                                              "10-20 s"}));
    for (int k = 0; k < 72; ++k) {
        const double base = k >= 24 && k < 48 ? -120.0 : -150.0;
        const auto& row = t[k + 1];
        EXPECT_NEAR(num(row[1]), static_cast<double>(kDay0 + k * kHour) / kSecond, 1e-6);
        EXPECT_NEAR(num(row[2]), base + 2, 1e-3) << "only the unmarked 1 s band";
        // periods 1 and 2 s: bands 3 and 2, values base + 2 and base + 1
        EXPECT_NEAR(num(row[3]),
                    10 * std::log10((std::pow(10, (base + 2) / 10) + std::pow(10, (base + 1) / 10)) / 2),
                    1e-3);
        EXPECT_NEAR(num(row[4]), base, 1e-3);
        EXPECT_EQ(row[5], "nan");
    }
}

// Refusals: one line naming what is wrong, status 1.
TEST(Report, Refusals) {
    const auto dir = fresh_dir();
    const std::string store = make_store(
        dir, {window(kDay0, -150.0), window(kDay0 + kHour, -150.0, 4, "XX.TEST.00.BHZ", "s2"),
              window(kDay0 + kHour, -150.0, 4, "XX.TEST.00.BHZ", "s2", "e2")});
    struct Case {
        const char* what;
        void (*change)(ReportOptions&);
        const char* message;
    };
    const Case cases[] = {
        {"several settings", [](ReportOptions&) {}, "s1 (1 windows), s2 (2 windows)"},
        {"unknown settings", [](ReportOptions& o) { o.settings = "s3"; }, "has no windows of settings s3"},
        {"unknown channel", [](ReportOptions& o) { o.channel = "XX.NONE.00.BHZ"; }, "no window of channel"},
        {"bad channel", [](ReportOptions& o) { o.channel = "XX.TEST"; }, "XX.TEST"},
        {"unknown zone", [](ReportOptions& o) { o.zone = "Europe/Atlantis"; }, "unknown time zone \"Europe/Atlantis\""},
        {"bad hours", [](ReportOptions& o) { o.hours = "25"; }, "hours \"25\""},
        {"bad time", [](ReportOptions& o) { o.from = "2024-02-30"; }, "--from"},
        {"empty range", [](ReportOptions& o) { o.from = o.to = "2024-01-01T00:00"; }, "time range is empty"},
        {"nothing selected", [](ReportOptions& o) { o.settings = "s1"; o.from = "2025-01-01"; }, "no estimated window"},
        {"bad period band", [](ReportOptions& o) { o.period_bands = {"5-1"}; }, "period band \"5-1\""},
        {"bad estimate", [](ReportOptions& o) { o.estimate = "median"; }, "--estimate"},
        {"no store", [](ReportOptions& o) { o.store += ".missing"; }, "cannot open store"},
    };
    for (const Case& c : cases) {
        ReportOptions o = options(store, dir);
        c.change(o);
        Outcome r = report(o);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.msg.find(c.message), std::string::npos) << c.what << ": " << r.msg;
        EXPECT_EQ(std::count(r.msg.begin(), r.msg.end(), '\n'), 1) << c.what << ": " << r.msg;
    }
}

bool is_png(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    char magic[8] = {};
    return in.read(magic, 8) && std::string(magic + 1, 3) == "PNG" &&
           std::filesystem::file_size(p) > 2000;
}

// gnuplot draws the three images of each estimate, with a channel name that holds a quote; when
// gnuplot cannot be found the files are written and one line says so.
TEST(Report, Drawings) {
    const auto dir = fresh_dir();
    const std::string channel = "XX.O'K.00.BHZ";
    std::vector<WindowResult> ws;
    for (int k = 0; k < 30; ++k) {
        WindowResult w = window(kDay0 + k * kHour, -160.0 + (k % 7), 12, channel);
        w.bands.back().marks = kAboveCutoff;
        ws.push_back(w);
    }
    ReportOptions o = options(make_store(dir, ws), dir);
    o.channel = channel;
    o.plots = true;
    o.gnuplot = "noisekit-no-such-gnuplot";
    Outcome r = report(o);
    EXPECT_EQ(r.status, 0) << r.msg;
    EXPECT_NE(r.msg.find("plots not drawn"), std::string::npos) << r.msg;
    EXPECT_EQ(std::count(r.msg.begin(), r.msg.end(), '\n'), 1) << r.msg;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(o.out) / "robust" / "stats.tsv"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(o.out) / "robust" / "density.png"));

    if (std::system("command -v gnuplot > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
    o.gnuplot = "gnuplot";
    r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    for (const char* which : {"robust", "plain"})
        for (const char* png : {"density.png", "spectrogram.png", "bandpower.png"})
            EXPECT_TRUE(is_png(std::filesystem::path(o.out) / which / png)) << which << "/" << png;
    std::ifstream gp(std::filesystem::path(o.out) / "robust" / "density.gp");
    std::string script((std::istreambuf_iterator<char>(gp)), {});
    EXPECT_NE(script.find("'XX.O''K.00.BHZ, robust"), std::string::npos);
    EXPECT_NE(script.find("NLNM"), std::string::npos);
}

// The subcommand's options land in the options a run takes; defaults stay where none is given.
TEST(Report, CommandLine) {
    CLI::App app("noisesurvey");
    ReportOptions opt;
    opt.models = "/usr/share/noisekit/peterson_noise_models.txt";
    CLI::App* sub = add_report_command(app, opt);
    std::vector<std::string> args{"report", "--store", "s.db", "--channel", "IU.ULN.00.LH1", "--hours",
                                  "22-4", "--zone", "Asia/Ulaanbaatar", "--estimate", "plain",
                                  "--no-plots", "--period-bands", "1-5", "20-100", "-o", "night"};
    std::reverse(args.begin(), args.end());
    app.parse(args);
    EXPECT_TRUE(sub->parsed());
    EXPECT_EQ(opt.store, "s.db");
    EXPECT_EQ(opt.channel, "IU.ULN.00.LH1");
    EXPECT_EQ(opt.hours, "22-4");
    EXPECT_EQ(opt.zone, "Asia/Ulaanbaatar");
    EXPECT_EQ(opt.estimate, "plain");
    EXPECT_FALSE(opt.plots);
    EXPECT_EQ(opt.period_bands, (std::vector<std::string>{"1-5", "20-100"}));
    EXPECT_EQ(opt.out, "night");
    EXPECT_EQ(opt.models, "/usr/share/noisekit/peterson_noise_models.txt");
    EXPECT_TRUE(opt.from.empty() && opt.settings.empty());

    CLI::App app2("noisesurvey");
    ReportOptions opt2;
    add_report_command(app2, opt2);
    std::vector<std::string> bad{"report", "-s", "s.db", "--channel", "X.Y..Z", "--estimate", "median"};
    std::reverse(bad.begin(), bad.end());
    EXPECT_THROW(app2.parse(bad), CLI::ValidationError);
    EXPECT_TRUE(opt2.plots);
}

}  // namespace
}  // namespace survey
