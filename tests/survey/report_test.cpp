// report_test.cpp - the survey's report: statistics on hand-made windows, the hours filter in UTC
// and in named zones across a change of daylight saving time, the band-power series, refusals
// and the gnuplot drawings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Writes the windows into a new store in `dir`, each settings hash standing for `settings` (as
// `noisesurvey run` records it); returns its path.
std::string make_store(const std::filesystem::path& dir, const std::vector<WindowResult>& ws,
                       const std::string& settings = "window_s=3600 section_s=600 taper=4pi") {
    Store s;
    std::string err, path = (dir / "survey.db").string();
    EXPECT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    EXPECT_TRUE(s.begin_batch(err)) << err;  // one transaction: thousands of windows are quick
    for (const WindowResult& w : ws) {
        EXPECT_TRUE(s.put_settings(w.settings, settings, err)) << err;
        EXPECT_EQ(s.put(w, false, err), PutResult::written) << err;
    }
    EXPECT_TRUE(s.end_batch(true, err)) << err;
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
    EXPECT_NE(script.find("'XX.O'.\"'\".'K.00.BHZ, robust"), std::string::npos) << script;
    EXPECT_NE(script.find("NLNM"), std::string::npos);
}

bool have_gnuplot() { return std::system("command -v gnuplot > /dev/null 2>&1") == 0; }

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What gnuplot draws from a report's script: the script run in its folder with its picture
// replaced by gnuplot's table of points (numbers in plain format).  One curve per plotted element,
// by its title; each point's fields (x, y, ..., then "i" in range, "o" out of range, "u"
// undefined, not drawn; gnuplot keeps one of several undefined points in a row), and the runs of
// points that a line joins (a blank line ends one).
struct Curve {
    std::string title;
    std::vector<std::vector<std::string>> points;
    int runs = 0;
};
std::vector<Curve> drawn(const std::filesystem::path& folder, const std::string& script) {
    const auto table = std::filesystem::absolute(folder.parent_path() / "table.txt");
    const auto gp = std::filesystem::absolute(folder.parent_path() / "table.gp");
    std::string text = "set table " + gnuplot_quote(table.string()) + "\n";
    std::istringstream lines(slurp(folder / script));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("set terminal", 0) != 0 && line.rfind("set output", 0) != 0 &&
            line.rfind("set format", 0) != 0)
            text += line + '\n';
    std::ofstream(gp) << text;
    const std::string cmd = "cd '" + folder.string() + "' && gnuplot '" + gp.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<Curve> curves;
    std::istringstream in(slurp(table));
    bool blank = true;
    while (std::getline(in, line)) {
        if (line.rfind("# Curve title: \"", 0) == 0 && !curves.empty()) {
            curves.back().title = line.substr(16, line.size() - 17);
        } else if (line.rfind("# Curve ", 0) == 0 && line.size() > 8 && std::isdigit(line[8])) {
            curves.emplace_back();
        } else if (line.empty()) {
            blank = true;
        } else if (line[0] != '#' && !curves.empty()) {
            std::istringstream f(line);
            std::vector<std::string> fields;
            for (std::string x; f >> x;) fields.push_back(x);
            curves.back().points.push_back(fields);
            if (blank) ++curves.back().runs;
            blank = false;
        }
    }
    std::filesystem::remove(table);
    std::filesystem::remove(gp);
    return curves;
}

const Curve& curve(const std::vector<Curve>& curves, const std::string& title) {
    for (const Curve& c : curves)
        if (c.title == title) return c;
    ADD_FAILURE() << "no curve " << title;
    static const Curve none;
    return none;
}

// Every file under a folder, by its path relative to it: its size and a digest of its contents,
// or "-> target" for a link.
std::map<std::string, std::string> listing(const std::filesystem::path& top) {
    std::map<std::string, std::string> m;
    if (!std::filesystem::exists(top)) return m;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
        const std::string rel = std::filesystem::relative(e.path(), top).string();
        if (e.is_symlink()) m[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            m[rel] = std::to_string(e.file_size()) + " bytes, digest " +
                     std::to_string(std::hash<std::string>{}(slurp(e.path())));
        else m[rel] = "folder";
    }
    return m;
}

// The first line of a drawing script's title, as gnuplot reads it.
std::string title_of(const std::filesystem::path& script) {
    std::istringstream in(slurp(script));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("set title ", 0) == 0) return line;
    return "";
}

// Bands above the digital filters' -3 dB point are not ground motion: the percentile lines of the
// density run through the unmarked bands only, the marked bands' median is drawn as grey points
// with a legend of their own and their histogram cells in grey; the spectrogram leaves them out
// and its title says so.
TEST(Report, MarkedBandsDrawnApart) {
    if (!have_gnuplot()) GTEST_SKIP() << "no gnuplot";
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 10; ++k) {
        WindowResult w = window(kDay0 + k * kHour, -150.0 + k % 3);
        for (int b : {2, 3}) {  // periods 1 and 0.5 s, 25 dB up where the filters took the signal
            w.bands[b].marks = kAboveCutoff;
            w.bands[b].robust_db += 25;
        }
        ws.push_back(w);
    }
    ReportOptions o = options(make_store(dir, ws), dir);
    o.plots = true;
    o.estimate = "robust";
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    const auto robust = std::filesystem::path(o.out) / "robust";
    const std::vector<Curve> density = drawn(robust, "density.gp");
    // Periods 4 and 2 s are unmarked, 1 and 0.5 s marked.  The percentile lines run through the
    // unmarked bands only; the grey median of -150 + (k % 3) + the band's index + 25 (the median
    // of k % 3 over 10 windows is 1) and the grey histogram stand at the marked ones, the coloured
    // histogram at the others.
    for (const char* line : {"5 %", "10 %", "50 %", "90 %", "95 %"}) {
        const Curve& c = curve(density, line);
        EXPECT_EQ(std::count_if(c.points.begin(), c.points.end(),
                                [](const auto& p) { return p.back() == "i"; }),
                  2)
            << line;
    }
    const Curve& grey = curve(density, "marked bands: median (above the filters' -3 dB point)");
    std::map<double, double> medians;
    for (const auto& p : grey.points)
        if (p.back() == "i") medians[num(p[0])] = num(p[1]);
    EXPECT_EQ(medians, (std::map<double, double>{{0.5, -150.0 + 1 + 3 + 25}, {1, -150.0 + 1 + 2 + 25}}));
    EXPECT_EQ(curve(density, "marked bands: windows by 1 dB").points.size(), 12u);
    int drawn_cells = 0;
    for (const Curve& c : density)
        for (const auto& p : c.points) {
            if (p.back() != "i" || c.title.find("Peterson") != std::string::npos) continue;
            const bool grey_curve = c.title.find("marked") != std::string::npos;
            EXPECT_EQ(num(p[0]) < 1.5, grey_curve) << c.title << " at " << p[0];
            drawn_cells += c.title.empty() || c.title.find("by 1 dB") != std::string::npos;
        }
    EXPECT_EQ(drawn_cells, 12);

    // The spectrogram: the bands (of one height on the period axis) one image, a row per band
    // and a cell per window at the band's place on the period axis (the right axis: the period's
    // logarithm); the cells of the marked bands are not drawn.
    int cells = 0;
    for (const Curve& c : drawn(robust, "spectrogram.gp"))
        for (std::size_t j = 0; j < c.points.size(); ++j) {  // x, y, value, type; row by row
            const auto& p = c.points[j];
            const double period = std::pow(10.0, num(p[1]));
            const bool shown = !std::isnan(num(p[2]));  // gnuplot lists the NaN cells too
            EXPECT_EQ(shown, period > 1.5) << "spectrogram at " << period << " s";
            if (!shown) continue;
            const int k = static_cast<int>(j % 10);
            const int band = period > 2.83 ? 0 : 1;  // 4 s or 2 s
            EXPECT_EQ(num(p[2]), -150.0 + k % 3 + band) << "window " << k << " at " << period << " s";
            ++cells;
        }
    EXPECT_EQ(cells, 10 * 2);
    EXPECT_NE(slurp(robust / "spectrogram.gp").find("-3 dB point (marked cut) left out"),
              std::string::npos);
}

// The band-power lines break wherever windows are missing (the hours filtered out, a constant
// window): gnuplot draws them from bandpower-lines.tsv, where a blank line marks each break,
// while bandpower.tsv keeps one row per window and nothing else.
TEST(Report, BandPowerLinesBreakAtMissingWindows) {
    if (!have_gnuplot()) GTEST_SKIP() << "no gnuplot";
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 72; ++k) ws.push_back(window(kDay0 + k * kHour, -150.0 + (k % 5)));
    ws[25].state = WindowState::Constant;  // 01:00 of the second night
    ws[25].bands.clear();
    ReportOptions o = options(make_store(dir, ws), dir);
    o.plots = true;
    o.estimate = "robust";
    o.hours = "22-2";
    o.period_bands = {"0.4-1.5", "3-5"};
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    const auto robust = std::filesystem::path(o.out) / "robust";
    // Nights: 0-2 | 22-23, 0 | 2 | 22-23, 0-2 | 22-23: 3, 3, 1, 5 and 2 windows in five runs.
    Table t = read_tsv(robust / "bandpower.tsv");
    ASSERT_EQ(t.size(), 15u);
    for (const auto& row : t) EXPECT_EQ(row.size(), 4u);
    EXPECT_EQ(slurp(robust / "bandpower-lines.tsv"),
              [&] {
                  std::string want;
                  for (std::size_t i = 0; i < t.size(); ++i) {
                      if (i == 4 || i == 7 || i == 8 || i == 13) want += '\n';
                      want += t[i][0] + '\t' + t[i][1] + '\t' + t[i][2] + '\t' + t[i][3] + '\n';
                  }
                  return want;
              }());
    const std::vector<Curve> lines = drawn(robust, "bandpower.gp");
    ASSERT_EQ(lines.size(), 2u);
    for (const Curve& c : lines) {
        EXPECT_EQ(c.points.size(), 14u) << c.title;
        EXPECT_EQ(c.runs, 5) << c.title;
    }
}

// Powers that are not ground acceleration get no models, and the titles and the summary say so;
// acceleration gets them from the table; a table that cannot be read is named in one line, and
// the density's title says the models are missing.
TEST(Report, UnitsAndModelsNamed) {
    const auto dir = fresh_dir();
    struct Case {
        const char* units;
        const char* models;   // --models, from the test's folder; nullptr: the project's table
        std::string summary;  // the start of summary.tsv's models value
        const char* title;    // in the density's title
        const char* quantity; // in the other titles
        int msg_lines;
    };
    const std::string table = PETERSON_TABLE;
    const Case cases[] = {
        {"Pa^2/Hz", "", "not drawn: pressure, Pa^2/Hz: Peterson's models are for ground acceleration",
         "pressure, Pa^2/Hz: Peterson'.\"'\".'s models are for ground acceleration and are not drawn",
         "pressure, Pa^2/Hz", 1},
        {"(PA)^2/Hz", "", "not drawn: pressure, (PA)^2/Hz: ", "pressure, (PA)^2/Hz: Peterson",
         "pressure, (PA)^2/Hz", 1},
        {"(Pa)^2/Hz", "", "not drawn: pressure, (Pa)^2/Hz: ", "pressure, (Pa)^2/Hz: Peterson",
         "pressure, (Pa)^2/Hz", 1},
        {"(V)^2/Hz", "", "not drawn: (V)^2/Hz: Peterson's models", "(V)^2/Hz: Peterson", "(V)^2/Hz", 1},
        {"counts^2/Hz", "", "not drawn: counts^2/Hz: ", "counts^2/Hz: Peterson", "counts^2/Hz", 1},
        {"(m/s^2)^2/Hz", "none.txt", "missing: cannot open ",
         "Peterson'.\"'\".'s models are missing: no model table could be read", "", 2},
        {"(m/s^2)^2/Hz", nullptr, "drawn from " + table, "", "", 1},
    };
    for (const Case& c : cases) {
        std::vector<WindowResult> ws;
        for (int k = 0; k < 3; ++k) {
            ws.push_back(window(kDay0 + k * kHour, -50.0));
            ws.back().units = c.units;
        }
        std::filesystem::remove(dir / "survey.db");
        ReportOptions o = options(make_store(dir, ws), dir);
        o.plots = true;
        o.gnuplot = "noisekit-no-such-gnuplot";  // the scripts say it all
        o.estimate = "robust";
        if (c.models) o.models = c.models[0] ? (dir / c.models).string() : "";
        Outcome r = report(o);
        ASSERT_EQ(r.status, 0) << c.units << ": " << r.msg;
        EXPECT_EQ(std::count(r.msg.begin(), r.msg.end(), '\n'), c.msg_lines) << c.units << r.msg;
        EXPECT_EQ(summary(o.out)["models"].rfind(c.summary, 0), 0u)
            << c.units << ": " << summary(o.out)["models"];
        EXPECT_EQ(summary(o.out)["units"], c.units);
        const auto robust = std::filesystem::path(o.out) / "robust";
        const std::string density = title_of(robust / "density.gp");
        if (*c.title) EXPECT_NE(density.find(std::string("\"\\n\".'") + c.title), std::string::npos)
            << c.units << ": " << density;
        else EXPECT_EQ(density.find("\"\\n\""), std::string::npos) << density;
        for (const char* other : {"spectrogram.gp", "bandpower.gp"}) {
            const std::string t = title_of(robust / other);
            if (*c.quantity) EXPECT_NE(t.find(std::string("\"\\n\".'") + c.quantity + "'"), std::string::npos)
                << other << ": " << t;
            else EXPECT_EQ(t.find("\"\\n\""), std::string::npos) << other << ": " << t;
        }
        EXPECT_EQ(std::filesystem::exists(std::filesystem::path(o.out) / "models.tsv"),
                  c.models == nullptr) << c.units;
        EXPECT_EQ(slurp(robust / "density.gp").find("NLNM") != std::string::npos, c.models == nullptr);
    }
}

// Stores written before the survey kept only resolved bands hold more bands per window: a band
// longer than a sixth of the section and one at the Nyquist frequency.  The report uses the
// resolved bands of every window, so old and new windows share one layout.
TEST(Report, OnlyResolvedBandsOfOldAndNewWindows) {
    const auto dir = fresh_dir();
    auto at = [](Time start, std::vector<double> periods) {
        WindowResult w = window(start, -140.0, static_cast<int>(periods.size()));
        w.rate = 1.0;  // Nyquist 0.5 Hz, a period of 2 s
        for (std::size_t i = 0; i < periods.size(); ++i) {
            w.bands[i].period = periods[i];
            w.bands[i].freq = 1.0 / periods[i];
            w.bands[i].robust_db = -140.0 + periods[i];
        }
        return w;
    };
    std::vector<WindowResult> ws;
    for (int k = 0; k < 6; ++k)
        ws.push_back(k < 3 ? at(kDay0 + k * kHour, {1200, 200, 100, 8, 4, 2})  // older layout
                           : at(kDay0 + k * kHour, {100, 8, 4}));
    ReportOptions o = options(make_store(dir, ws), dir);  // sections of 600 s
    o.estimate = "robust";
    o.spectrogram_tsv = true;
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(r.msg, "");
    auto sum = summary(o.out);
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"windows_used", "6"}, {"other_band_layout", "0"}, {"bands", "3"},
             {"section_s", "600"}, {"unresolved_bands_left_out", "9"}})
        EXPECT_EQ(sum[key], value) << key;
    Table t = read_tsv(std::filesystem::path(o.out) / "robust" / "stats.tsv");
    ASSERT_EQ(t.size(), 4u);
    for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i][col(t, "windows")], "6");
        EXPECT_NEAR(num(t[i][col(t, "p50")]), -140.0 + num(t[i][col(t, "period_s")]), 1e-9);
    }
    Table sp = read_tsv(std::filesystem::path(o.out) / "robust" / "spectrogram.tsv");
    EXPECT_EQ(sp.size(), 1u + 6 * 3);
    for (std::size_t i = 1; i < sp.size(); ++i) {
        const double p = num(sp[i][col(sp, "period_s")]);
        EXPECT_TRUE(p > 2 && p <= 100) << p;
    }
}

// A refused report prints nothing as if done and leaves the folder as it was: no file of its
// own, an earlier report's files untouched, a folder it made removed.  A report that succeeds
// replaces the earlier files and removes those it did not write again (no pictures stay beside
// the tables of a run without plots).
TEST(Report, RefusedReportLeavesNothingBehind) {
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 5; ++k) ws.push_back(window(kDay0 + k * kHour, -140.0));
    ReportOptions o = options(make_store(dir, ws), dir);
    o.plots = have_gnuplot();
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    const auto before = listing(o.out);
    ASSERT_TRUE(before.count("robust/stats.tsv") && before.count("plain/bandpower.tsv"));

    struct Case {
        const char* what;
        void (*change)(ReportOptions&);
        const char* message;
        bool anywhere;  // refused in a new folder too
    };
    const Case cases[] = {
        {"nothing selected", [](ReportOptions& o) { o.from = "2030-01-01"; }, "no estimated window", true},
        {"gnuplot failing", [](ReportOptions& o) { o.plots = true; o.gnuplot = "false"; }, "false failed", true},
        {"a folder in a file's place", [](ReportOptions& o) { o.out += "-dir"; }, "a folder has that name", false},
    };
    std::filesystem::create_directories(o.out + "-dir/robust/histogram.tsv");
    const auto before_dir = listing(o.out + "-dir");
    for (const Case& c : cases) {
        ReportOptions bad = o;
        c.change(bad);
        r = report(bad);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.msg.find(c.message), std::string::npos) << c.what << ": " << r.msg;
        EXPECT_EQ(listing(o.out), before) << c.what;
        EXPECT_EQ(listing(o.out + "-dir"), before_dir) << c.what;
        if (!c.anywhere) continue;
        bad.out = (dir / "new" / "report").string();
        r = report(bad);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "new")) << c.what;
    }

    o.plots = false;
    o.estimate = "robust";
    o.from = "2024-01-01T02:00";
    r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_NE(r.out.find("files in " + o.out), std::string::npos);
    const auto after = listing(o.out);
    for (const auto& [name, text] : after) EXPECT_EQ(name.find(".tsv."), std::string::npos) << name;
    for (const char* gone : {"robust/density.png", "robust/density.gp", "robust/bandpower-lines.tsv",
                             "models.tsv"})
        EXPECT_EQ(after.count(gone), 0u) << gone;
    EXPECT_EQ(after.at("plain/stats.tsv"), before.at("plain/stats.tsv"));  // not this run's
    EXPECT_EQ(read_tsv(std::filesystem::path(o.out) / "robust" / "bandpower.tsv").size(), 4u);
}

// Outputs never go through a symbolic link: one in the place of a file is replaced by the file
// (what it pointed to stays as it was); a link in the place of an estimate's folder is refused,
// named; a dangling link given as --out is named as such.
TEST(Report, SymbolicLinksAreNotFollowed) {
    namespace fs = std::filesystem;
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 3; ++k) ws.push_back(window(kDay0 + k * kHour, -140.0));
    ReportOptions o = options(make_store(dir, ws), dir);
    fs::create_directories(fs::path(o.out) / "robust");
    std::ofstream(dir / "precious.txt") << "precious\n";
    fs::create_symlink(dir / "precious.txt", fs::path(o.out) / "robust" / "stats.tsv");
    fs::create_symlink("../../elsewhere.tsv", fs::path(o.out) / "robust" / "histogram.tsv");
    fs::create_symlink(dir / "precious.txt", fs::path(o.out) / "summary.tsv");
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(slurp(dir / "precious.txt"), "precious\n");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.tsv"));
    for (const char* f : {"robust/stats.tsv", "robust/histogram.tsv", "summary.tsv"}) {
        EXPECT_FALSE(fs::is_symlink(fs::path(o.out) / f)) << f;
        EXPECT_TRUE(fs::is_regular_file(fs::path(o.out) / f)) << f;
    }
    EXPECT_EQ(read_tsv(fs::path(o.out) / "robust" / "stats.tsv").size(), 5u);

    fs::create_directories(dir / "elsewhere");
    fs::remove_all(fs::path(o.out) / "plain");
    fs::create_symlink(dir / "elsewhere", fs::path(o.out) / "plain");
    r = report(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.msg.find(o.out + "/plain is a symbolic link"), std::string::npos) << r.msg;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    fs::create_symlink(dir / "missing", dir / "dangling");
    o.out = (dir / "dangling").string();
    r = report(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.msg, "noisesurvey report: " + o.out + " is a symbolic link to " +
                         (dir / "missing").string() + ", which does not exist: give a folder\n");
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Any text reaches gnuplot as itself: quotes (a leading one too), backslashes, backquotes,
// gnuplot's macro sign; a line end starts a title's next line.  A channel and a folder named with
// such characters are drawn.
TEST(Report, GnuplotQuoting) {
    if (!have_gnuplot()) GTEST_SKIP() << "no gnuplot";
    const auto dir = fresh_dir();
    const std::vector<std::string> texts = {
        "'X.STA.00.BHZ", "O'K", "''", "'", "end'", "a\\b\\", "`echo hi`", "@x", "\"dq\"",
        "two\nlines", "", "tab\there", "%s %d"};
    std::string script, want;
    for (const std::string& t : texts) {
        script += "print '<'." + gnuplot_quote(t) + ".'>'\n";
        std::string w = t;
        std::replace(w.begin(), w.end(), '\t', ' ');
        want += "<" + w + ">\n";
    }
    std::ofstream(dir / "print.gp") << script;
    const std::string cmd = "gnuplot '" + (dir / "print.gp").string() + "' 2> '" +
                            (dir / "print.out").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << script;
    EXPECT_EQ(slurp(dir / "print.out"), want) << script;
    for (const std::string& t : texts) EXPECT_EQ(gnuplot_quote(t).find('`') != std::string::npos,
                                                 t.find('`') != std::string::npos) << t;

    const std::string channel = "'Q.S'T\\A.00.BHZ";
    std::vector<WindowResult> ws;
    for (int k = 0; k < 4; ++k) ws.push_back(window(kDay0 + k * kHour, -140.0, 4, channel));
    ReportOptions o = options(make_store(dir, ws), dir);
    o.channel = channel;
    o.plots = true;
    o.out = (dir / "it's \\ `x` @y").string();
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    for (const char* png : {"density.png", "spectrogram.png", "bandpower.png"})
        EXPECT_TRUE(is_png(std::filesystem::path(o.out) / "robust" / png)) << png;
}

// noisesurvey, run from the build tree without --models, finds Peterson's models where the build
// tree keeps them beside its programs and draws them.
TEST(Report, ModelsFoundFromTheProgramsFolder) {
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 3; ++k) ws.push_back(window(kDay0 + k * kHour, -140.0));
    const std::string store = make_store(dir, ws);
    const std::string exe = std::filesystem::canonical(NOISESURVEY_EXE).string();
    const std::string cmd = "'" + exe + "' report --store '" + store +
                            "' --channel XX.TEST.00.BHZ --estimate robust --gnuplot "
                            "noisekit-no-such-gnuplot --out '" + (dir / "out").string() + "' 2> '" +
                            (dir / "msg").string() + "' > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "msg");
    const std::string build = exe.substr(0, exe.rfind('/', exe.rfind('/') - 1));
    EXPECT_EQ(summary(dir / "out")["models"],
              "drawn from " + build + "/share/noisekit/peterson_noise_models.txt");
    EXPECT_EQ(read_tsv(dir / "out" / "models.tsv").at(0),
              (std::vector<std::string>{"period_s", "nlnm", "nhnm"}));
    EXPECT_EQ(slurp(dir / "msg").find("models"), std::string::npos) << slurp(dir / "msg");
}

// The subcommand's options land in the options a run takes; defaults stay where none is given.
TEST(Report, CommandLine) {
    CLI::App app("noisesurvey");
    ReportOptions opt;
    opt.models = "/usr/share/noisekit/peterson_noise_models.txt";
    CLI::App* sub = add_report_command(app, opt);
    std::vector<std::string> args{"report", "--store", "s.db", "--channel", "IU.ULN.00.LH1", "--hours",
                                  "22-4", "--zone", "Asia/Ulaanbaatar", "--estimate", "plain",
                                  "--no-plots", "--spectrogram-tsv", "--period-bands", "1-5",
                                  "20-100", "-o", "night"};
    std::reverse(args.begin(), args.end());
    app.parse(args);
    EXPECT_TRUE(sub->parsed());
    EXPECT_EQ(opt.store, "s.db");
    EXPECT_EQ(opt.channel, "IU.ULN.00.LH1");
    EXPECT_EQ(opt.hours, "22-4");
    EXPECT_EQ(opt.zone, "Asia/Ulaanbaatar");
    EXPECT_EQ(opt.estimate, "plain");
    EXPECT_FALSE(opt.plots);
    EXPECT_TRUE(opt.spectrogram_tsv);
    EXPECT_EQ(opt.period_bands, (std::vector<std::string>{"1-5", "20-100"}));
    EXPECT_EQ(opt.out, "night");
    EXPECT_EQ(opt.models, "/usr/share/noisekit/peterson_noise_models.txt");
    EXPECT_TRUE(opt.from.empty() && opt.settings.empty());
    const std::string help = sub->help();
    EXPECT_NE(help.find("--no-plots"), std::string::npos) << help;
    EXPECT_NE(help.find("--spectrogram-tsv"), std::string::npos) << help;
    EXPECT_EQ(help.find("{false}"), std::string::npos) << help;
    EXPECT_EQ(help.find("{true}"), std::string::npos) << help;

    CLI::App app2("noisesurvey");
    ReportOptions opt2;
    add_report_command(app2, opt2);
    std::vector<std::string> bad{"report", "-s", "s.db", "--channel", "X.Y..Z", "--estimate", "median"};
    std::reverse(bad.begin(), bad.end());
    EXPECT_THROW(app2.parse(bad), CLI::ValidationError);
    EXPECT_TRUE(opt2.plots);
    EXPECT_FALSE(opt2.spectrogram_tsv);
}


// The distribution found in passes over values it does not keep equals summarize() of all of
// them: count, percentiles and mode exactly, the 1 dB bins, the mean to rounding.  Ties (values
// on a grid of 1/8 dB, a single value, two values), values that are not finite, a huge range, a
// single value and two; held values so few that the ranges are narrowed several times.
TEST(Report, DistributionWithoutTheValues) {
    const double inf = HUGE_VAL, nan = std::nan("");
    std::mt19937 rng(7);
    auto grid = [&](int n, double step) {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) v.push_back(-170.0 + step * static_cast<double>(rng() % 400));
        return v;
    };
    std::vector<double> scattered;
    for (int i = 0; i < 3000; ++i)
        scattered.push_back(-150.0 + 1e-3 * static_cast<double>(static_cast<int>(rng() % 40000) - 20000) / 7.0);
    std::vector<double> mixed = grid(2000, 0.125);
    for (int i = 0; i < 2000; i += 37) mixed[static_cast<std::size_t>(i)] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
    struct Case {
        const char* what;
        std::vector<double> db;
        std::size_t held;
    };
    const Case cases[] = {
        {"ties on a 1/8 dB grid", grid(5000, 0.125), 8},
        {"ties, many held", grid(5000, 0.125), 4096},
        {"scattered", scattered, 16},
        {"one value repeated", std::vector<double>(1000, -140.25), 4},
        {"two values", [] { std::vector<double> v(999, -140.0); v.resize(1500, -139.5); return v; }(), 4},
        {"not finite mixed in", mixed, 8},
        {"around zero, signed zeros", {0.5, -0.0, 0.0, -0.5, 0.0, -0.0, 1.5, -1.5, 0.25}, 1},
        {"huge range", {1e300, -1e300, 5.0, -7.5, 1e-300, 3e299, -2.5e12, 42.0}, 2},
        {"one", {-123.456}, 1},
        {"two", {-123.456, 98.5}, 1},
        {"nothing finite", {nan, inf, -inf}, 4},
    };
    for (const Case& c : cases) {
        std::vector<double> all = c.db;
        const BandSummary want = summarize(all);
        std::map<double, std::int64_t> want_bins;
        for (double x : c.db)
            if (std::isfinite(x)) ++want_bins[std::floor(x)];
        int passes = 0;
        const ValuePass pass = [&](const std::function<void(std::span<const double>)>& visit) {
            ++passes;
            for (std::size_t i = 0; i < c.db.size(); i += 7)
                visit(std::span<const double>(c.db).subspan(i, std::min<std::size_t>(7, c.db.size() - i)));
            return true;
        };
        BandDistribution got;
        ASSERT_TRUE(distribution(pass, got, c.held)) << c.what;
        const BandSummary& g = got.summary;
        EXPECT_EQ(g.count, want.count) << c.what;
        if (want.count == 0) {
            EXPECT_TRUE(std::isnan(g.p5) && std::isnan(g.p50) && std::isnan(g.mode) && std::isnan(g.mean)) << c.what;
            EXPECT_TRUE(got.bins.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(g.p5, want.p5) << c.what;
        EXPECT_EQ(g.p10, want.p10) << c.what;
        EXPECT_EQ(g.p50, want.p50) << c.what;
        EXPECT_EQ(g.p90, want.p90) << c.what;
        EXPECT_EQ(g.p95, want.p95) << c.what;
        EXPECT_EQ(g.mode, want.mode) << c.what;
        EXPECT_NEAR(g.mean, want.mean, 1e-12 * std::max(1.0, std::fabs(want.mean))) << c.what;
        EXPECT_EQ(got.bins, (std::vector<std::pair<double, std::int64_t>>(want_bins.begin(), want_bins.end())))
            << c.what;
        EXPECT_LE(passes, 8) << c.what;
    }

    // A pass that fails ends it.
    int calls = 0;
    BandDistribution got;
    EXPECT_FALSE(distribution(
        [&](const std::function<void(std::span<const double>)>& visit) {
            const double v[] = {1.0, 2.0, 3.0};
            visit(v);
            return ++calls < 2;
        },
        got, 1));
}

// The scratch table gives back what was added, block by block, also the block still being
// gathered; its file is gone from the folder from the start; a folder that cannot take it is
// named.
TEST(Report, ValueSpillReadsBackByBlock) {
    const auto dir = fresh_dir();
    ValueSpill spill;
    std::string err;
    ASSERT_TRUE(spill.open(dir.string(), 3, 2, err)) << err;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    const std::int64_t rows = 2 * static_cast<std::int64_t>(ValueSpill::kBlockRows) + 300;
    for (std::int64_t k = 0; k < rows; ++k) {
        const double v[3] = {static_cast<double>(k), -0.5 * static_cast<double>(k), 1e300 / static_cast<double>(k + 1)};
        const std::uint8_t f[2] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 7)};
        ASSERT_TRUE(spill.add(k * kSecond, v, f, err)) << err;
    }
    EXPECT_EQ(spill.rows(), rows);
    ASSERT_EQ(spill.blocks(), 3u);
    std::int64_t k = 0;
    std::vector<Time> t;
    std::vector<double> a, b, c;
    std::vector<std::uint8_t> f0, f1;
    for (std::size_t blk = 0; blk < spill.blocks(); ++blk) {
        ASSERT_TRUE(spill.times(blk, t, err) && spill.values(blk, 0, a, err) && spill.values(blk, 1, b, err) &&
                    spill.values(blk, 2, c, err) && spill.flags(blk, 0, f0, err) && spill.flags(blk, 1, f1, err))
            << err;
        ASSERT_EQ(t.size(), blk < 2 ? ValueSpill::kBlockRows : 300u);
        for (std::size_t r = 0; r < t.size(); ++r, ++k) {
            ASSERT_EQ(t[r], k * kSecond);
            ASSERT_EQ(a[r], static_cast<double>(k));
            ASSERT_EQ(b[r], -0.5 * static_cast<double>(k));
            ASSERT_EQ(c[r], 1e300 / static_cast<double>(k + 1));
            ASSERT_EQ(f0[r], static_cast<std::uint8_t>(k));
            ASSERT_EQ(f1[r], static_cast<std::uint8_t>(k * 7));
        }
    }
    EXPECT_EQ(k, rows);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    ValueSpill none;
    EXPECT_FALSE(none.open((dir / "missing").string(), 1, 0, err));
    EXPECT_NE(err.find("cannot make a scratch file in " + (dir / "missing").string()), std::string::npos) << err;
}

// A report of thousands of windows whose values tie (a grid of 1/4 dB, a band of one value, a
// band of two) writes the statistics and the histograms of a direct computation on all values;
// spectrogram.tsv is written on request only.
TEST(Report, StatisticsOfManyWindowsWithTies) {
    const auto dir = fresh_dir();
    std::mt19937 rng(11);
    std::vector<WindowResult> ws;
    std::vector<std::vector<double>> robust(4), plain(4);
    for (int k = 0; k < 3000; ++k) {
        WindowResult w = window(kDay0 + k * kHour, -150.0);
        for (int i = 0; i < 4; ++i) {
            BandValue& b = w.bands[static_cast<std::size_t>(i)];
            b.robust_db = i == 2 ? -140.0 : i == 3 ? (k % 5 ? -141.25 : -120.5) : -160.0 + 0.25 * static_cast<double>(rng() % 120);
            b.plain_db = b.robust_db + 0.001 * static_cast<double>(rng() % 3000);
        }
        // The direct computation takes the values as the store keeps them.
        round_as_stored(w);
        for (int i = 0; i < 4; ++i) {
            robust[static_cast<std::size_t>(i)].push_back(w.bands[static_cast<std::size_t>(i)].robust_db);
            plain[static_cast<std::size_t>(i)].push_back(w.bands[static_cast<std::size_t>(i)].plain_db);
        }
        ws.push_back(w);
    }
    ReportOptions o = options(make_store(dir, ws), dir);
    Outcome r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    auto f3 = [](double v) {
        char b[64];
        std::snprintf(b, sizeof b, "%.3f", v);
        return std::string(b);
    };
    for (const auto& [which, values] : {std::pair{"robust", robust}, std::pair{"plain", plain}}) {
        const auto folder = std::filesystem::path(o.out) / which;
        const Table t = read_tsv(folder / "stats.tsv");
        const Table h = read_tsv(folder / "histogram.tsv");
        ASSERT_EQ(t.size(), 5u) << which;
        std::size_t hrow = 1;
        for (std::size_t i = 0; i < 4; ++i) {
            std::vector<double> v = values[i];
            const BandSummary want = summarize(v);
            const auto& row = t[i + 1];
            EXPECT_EQ(row[col(t, "windows")], "3000") << which << " band " << i + 1;
            for (const auto& [name, x] : std::vector<std::pair<const char*, double>>{
                     {"p5", want.p5}, {"p10", want.p10}, {"p50", want.p50}, {"p90", want.p90},
                     {"p95", want.p95}, {"mode", want.mode}})
                EXPECT_EQ(row[col(t, name)], f3(x)) << which << " band " << i + 1 << " " << name;
            EXPECT_NEAR(num(row[col(t, "mean")]), want.mean, 0.0011) << which << " band " << i + 1;
            std::map<double, std::int64_t> bins;
            for (double x : v) ++bins[std::floor(x)];
            for (const auto& [lo, count] : bins) {
                ASSERT_LT(hrow, h.size());
                EXPECT_EQ(h[hrow][col(h, "band")], std::to_string(i + 1));
                EXPECT_EQ(num(h[hrow][col(h, "db_lo")]), lo);
                EXPECT_EQ(std::stoll(h[hrow][col(h, "count")]), count);
                ++hrow;
            }
        }
        EXPECT_EQ(hrow, h.size()) << which;
        EXPECT_FALSE(std::filesystem::exists(folder / "spectrogram.tsv")) << which;
    }
    o.spectrogram_tsv = true;
    o.estimate = "robust";
    r = report(o);
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_EQ(read_tsv(std::filesystem::path(o.out) / "robust" / "spectrogram.tsv").size(), 1u + 3000 * 4);
}

// The matrix the spectrogram is drawn from (spectrogram.bin, written with the scripts also when
// gnuplot is missing): float32 cells, a row per band from the shortest period (two for a band of
// a height of its own on the period axis), a cell per slot of time from the first window.
// Missing windows (a gap, a constant window) and cells of a marked band are NaN; past
// kMaxColumns slots each column is the mean of the windows of several slots, NaN when fewer than
// half of them hold one; a layout of many heights is drawn as one image of rows of one height.
std::vector<float> matrix_of(const std::filesystem::path& folder, std::int64_t& columns) {
    const std::string gp = slurp(folder / "spectrogram.gp");
    const std::size_t at = gp.find("binary array=(");
    EXPECT_NE(at, std::string::npos) << gp;
    columns = std::stoll(gp.substr(at + 14));
    const std::string bytes = slurp(folder / "spectrogram.bin");
    std::vector<float> cells(bytes.size() / sizeof(float));
    std::memcpy(cells.data(), bytes.data(), cells.size() * sizeof(float));
    return cells;
}

std::size_t images_in(const std::filesystem::path& script) {
    const std::string gp = slurp(script);
    std::size_t n = 0;
    for (std::size_t at = gp.find("with image"); at != std::string::npos; at = gp.find("with image", at + 1)) ++n;
    return n;
}

TEST(Report, SpectrogramMatrixShowsMissingWindows) {
    const auto dir = fresh_dir();
    std::vector<WindowResult> ws;
    for (int k = 0; k < 20; ++k) {
        if (k >= 10 && k <= 12) continue;  // a gap of three hours
        WindowResult w = window(kDay0 + k * kHour, -150.0 + k);
        if (k == 13) {
            w.state = WindowState::Constant;
            w.bands.clear();
        }
        if (k == 16) w.bands[1].marks = kAboveCutoff;
        ws.push_back(w);
    }
    ReportOptions o;
    const auto robust = dir / "out" / "robust";
    std::int64_t columns = 0;
    // The robust estimates' matrix of a new store of `ws`, drawn by `gnuplot`.
    auto matrix_for = [&](const std::vector<WindowResult>& ws, const char* gnuplot) {
        std::filesystem::remove(dir / "survey.db");
        o = options(make_store(dir, ws), dir);
        o.plots = true;
        o.gnuplot = gnuplot;
        o.estimate = "robust";
        const Outcome r = report(o);
        EXPECT_EQ(r.status, 0) << r.msg;
        return matrix_of(robust, columns);
    };
    std::vector<float> cells = matrix_for(ws, "noisekit-no-such-gnuplot");
    ASSERT_EQ(columns, 20);
    ASSERT_EQ(cells.size(), 4u * 20);  // periods 0.5, 1, 2, 4 s: one height, a row each
    EXPECT_EQ(images_in(robust / "spectrogram.gp"), 1u);
    for (int band = 0; band < 4; ++band)
        for (int k = 0; k < 20; ++k) {
            const bool missing = (k >= 10 && k <= 13) || (k == 16 && band == 1);
            const float c = cells[static_cast<std::size_t>((3 - band) * 20 + k)];
            if (missing) EXPECT_TRUE(std::isnan(c)) << "band " << band + 1 << ", hour " << k;
            else EXPECT_EQ(c, static_cast<float>(-150.0 + k + band)) << "band " << band + 1 << ", hour " << k;
        }
    const std::string gp = slurp(robust / "spectrogram.gp");
    EXPECT_NE(gp.find("binary array=(20,4) skip=0 "), std::string::npos) << gp;
    EXPECT_NE(gp.find("dx=3600 "), std::string::npos) << gp;
    EXPECT_NE(gp.find("origin=(1704069000.000000,"), std::string::npos) << gp;
    EXPECT_NE(gp.find("set xrange [1704067200.000000:1704139200.000000]"), std::string::npos) << gp;

    // 4805 hourly slots: three to a column.
    ws.clear();
    for (int k = 0; k < 4805; ++k)
        if ((k < 100 || k >= 106) && k != 200) ws.push_back(window(kDay0 + k * kHour, -150.0 + k % 7));
    cells = matrix_for(ws, "noisekit-no-such-gnuplot");
    ASSERT_EQ(columns, 1602);
    ASSERT_EQ(cells.size(), 4u * 1602);
    auto mean = [](std::vector<int> ks) {
        double sum = 0;
        for (int k : ks) sum += -150.0 + k % 7;
        return static_cast<float>(sum / static_cast<double>(ks.size()));
    };
    const std::map<int, std::vector<int>> want = {
        {0, {0, 1, 2}}, {32, {96, 97, 98}}, {33, {}}, {34, {}}, {35, {106, 107}},
        {66, {198, 199}}, {1601, {4803, 4804}}};
    for (const auto& [c, ks] : want) {
        const float got = cells[static_cast<std::size_t>(3 * 1602 + c)];  // band 1: the last row
        if (ks.empty()) EXPECT_TRUE(std::isnan(got)) << "column " << c;
        else EXPECT_EQ(got, mean(ks)) << "column " << c;
    }
    EXPECT_NE(slurp(robust / "spectrogram.gp").find("dx=10800 "), std::string::npos);

    // Bands of heights of their own: an image of two equal rows each.  Bands of more heights than
    // the images allowed: one image of 400 rows, each the band that holds its middle.
    for (const std::vector<double>& periods :
         {std::vector<double>{100, 8, 4}, [] {
              std::vector<double> p;
              for (int i = 40; i > 0; --i) p.push_back(2.0 + i + 0.03 * i * i);  // up to 90 s
              return p;
          }()}) {
        ws.clear();
        for (int k = 0; k < 3; ++k) {
            WindowResult w = window(kDay0 + k * kHour, -150.0, static_cast<int>(periods.size()));
            for (std::size_t i = 0; i < periods.size(); ++i) {
                w.bands[i].period = periods[i];
                w.bands[i].freq = 1.0 / periods[i];
                w.bands[i].robust_db = -150.0 + static_cast<double>(i);
            }
            ws.push_back(w);
        }
        cells = matrix_for(ws, "noisekit-no-such-gnuplot");
        ASSERT_EQ(columns, 3);
        std::vector<float> rows;  // each row's first cell, all of its cells equal
        for (std::size_t i = 0; i < cells.size(); i += 3) {
            EXPECT_TRUE(cells[i] == cells[i + 1] && cells[i] == cells[i + 2]);
            rows.push_back(cells[i]);
        }
        const auto n = static_cast<float>(periods.size());
        if (periods.size() == 3) {
            EXPECT_EQ(rows, (std::vector<float>{-148, -148, -149, -149, -150, -150}));
            EXPECT_EQ(images_in(robust / "spectrogram.gp"), 3u);
        } else {
            ASSERT_EQ(rows.size(), 400u);
            EXPECT_EQ(images_in(robust / "spectrogram.gp"), 1u);
            EXPECT_EQ(rows.front(), -150 + n - 1);
            EXPECT_EQ(rows.back(), -150.0f);
            EXPECT_TRUE(std::is_sorted(rows.rbegin(), rows.rend()));
            EXPECT_EQ(std::set<float>(rows.begin(), rows.end()).size(), periods.size());
        }
        if (!have_gnuplot()) continue;
        matrix_for(ws, "gnuplot");
        EXPECT_TRUE(is_png(robust / "spectrogram.png"));
    }
}

}  // namespace
}  // namespace survey
