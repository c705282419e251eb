// week_test.cpp - noisesim's miniSEED writer read back through the survey's reader, two days of
// the week scenario (the day files, the gap and the dead hour, the instrument's StationXML, the
// hourly background and the spectrum of a quiet hour against it), and the whole week through the
// survey's estimator: the bands it stores read the same in the storm where the background does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "noisesim.h"
#include "psdcorr.h"
#include "response.h"
#include "scratch.h"
#include "estimate.h"
#include "survey_input.h"
#include "windows.h"

namespace {

using noisesim::kSecond;
using noisesim::Time;
constexpr Time kHour = 3600 * kSecond;
constexpr Time kDay = 24 * kHour;

struct Collected : survey::SegmentSink {
    struct Seg {
        survey::Segment seg;
        std::vector<double> x;
    };
    std::vector<Seg> segs;
    void samples(const survey::Segment& s, std::span<const double> block) override {
        if (s.count == 0) segs.push_back({s, {}});
        segs.back().x.insert(segs.back().x.end(), block.begin(), block.end());
    }
    void finished(const survey::Segment& s) override { segs.back().seg = s; }
};

bool read_files(const std::vector<std::string>& files, const char* channel, Collected& c,
                survey::ReadReport& report) {
    survey::ChannelId id;
    std::string err;
    if (!survey::parse_channel(channel, id, err)) return false;
    return survey::read_channel(survey::order_files(files), id, c, report);
}

Time iso(const std::string& s) {
    resp::Time t = 0;
    EXPECT_TRUE(resp::parse_iso_time(s, t)) << s;
    return t;
}

// --- the writer ------------------------------------------------------------------------------

// Written in uneven pieces with a 10 s gap: two segments, the first across midnight and across
// records, with the samples each encoding stores.
TEST(MseedWriter, EveryEncodingAndTwoRecordLengthsReadBackEqual) {
    const std::string dir = fresh_dir();
    ASSERT_FALSE(dir.empty());
    const double sps = 20.0;
    const Time t0 = iso("2024-04-09T23:58:20Z");
    const long n1 = 1234, n2 = 2766, n3 = 1000;
    std::vector<double> x(n1 + n2 + n3);
    for (std::size_t k = 0; k < x.size(); ++k)  // wide swings, halves, and spikes for Steim's widths
        x[k] = 40000.0 * std::sin(0.37 * k) + 0.5 * (k % 3) + (k % 211 == 0 ? 3e6 : 0.0) - (k % 307 == 0 ? 5e5 : 0.0);
    const Time t3 = t0 + static_cast<Time>((n1 + n2) / sps * kSecond) + 10 * kSecond;

    const noisesim::Station st{"XX", "WEEK", "00", "BHZ"};
    for (noisesim::Encoding e : {noisesim::Encoding::Steim1, noisesim::Encoding::Steim2, noisesim::Encoding::Int32,
                                 noisesim::Encoding::Float32, noisesim::Encoding::Float64}) {
        for (int reclen : {512, 4096}) {
            const std::string what = std::string(noisesim::encoding_name(e)) + " " + std::to_string(reclen);
            const std::string path = dir + "/w.mseed";
            noisesim::MseedWriter w(st, sps, {e, reclen});
            std::string err;
            ASSERT_TRUE(w.open(path, err)) << err;
            ASSERT_TRUE(w.write(t0, x.data(), n1, err)) << err;
            ASSERT_TRUE(w.write(t0 + static_cast<Time>(n1 / sps * kSecond), x.data() + n1, n2, err)) << err;
            ASSERT_TRUE(w.write(t3, x.data() + n1 + n2, n3, err)) << err;
            ASSERT_TRUE(w.close(err)) << err;
            EXPECT_EQ(slurp(path).size() % reclen, 0u) << what;

            Collected c;
            survey::ReadReport report;
            ASSERT_TRUE(read_files({path}, "XX.WEEK.00.BHZ", c, report)) << what << ": " << report.failure;
            EXPECT_FALSE(report.corrupt) << what;
            ASSERT_EQ(c.segs.size(), 2u) << what;
            EXPECT_EQ(c.segs[0].seg.start, t0) << what;
            EXPECT_EQ(c.segs[1].seg.start, t3) << what;
            EXPECT_EQ(c.segs[0].seg.rate, sps) << what;
            ASSERT_EQ(c.segs[0].x.size(), static_cast<std::size_t>(n1 + n2)) << what;
            ASSERT_EQ(c.segs[1].x.size(), static_cast<std::size_t>(n3)) << what;
            for (std::size_t k = 0; k < x.size(); ++k) {
                double got = k < static_cast<std::size_t>(n1 + n2) ? c.segs[0].x[k] : c.segs[1].x[k - n1 - n2];
                double want = e == noisesim::Encoding::Float64   ? x[k]
                              : e == noisesim::Encoding::Float32 ? static_cast<float>(x[k])
                                                                 : static_cast<double>(std::llround(x[k]));
                ASSERT_EQ(got, want) << what << " sample " << k;
            }
        }
    }
    std::string err;
    noisesim::MseedWriter w(st, sps, {});
    EXPECT_FALSE(w.open(dir + "/no/such/folder/w.mseed", err));
    EXPECT_NE(err.find("no/such/folder/w.mseed"), std::string::npos) << err;
    run("rm -rf '" + dir + "'");
}

TEST(WeekCommandLine, RefusesWhatItCannotWrite) {
    const std::string dir = fresh_dir();
    ASSERT_FALSE(dir.empty());
    for (const char* opts : {"--days 8", "--days 0", "--encoding int16", "--record-length 1000",
                             "--record-length 128", "--seed 1.5", "--hours 2"}) {
        EXPECT_EQ(run(std::string(NOISESIM_EXE) + " week " + opts + " '" + dir + "/x' 2>/dev/null"), 2) << opts;
    }
    EXPECT_FALSE(std::ifstream(dir + "/x/events.tsv").good());
    run("rm -rf '" + dir + "'");
}

// --- two days of the week --------------------------------------------------------------------

struct Row {
    Time hour;
    std::vector<double> db;
};

class TwoDays : public ::testing::Test {
protected:
    static inline std::string dir, problem;
    static inline noisesim::Week week;
    static inline std::vector<noisesim::Event> events;  // as events.tsv states them
    static inline std::vector<double> freqs;            // the header of background.tsv
    static inline std::vector<Row> rows;

    static void SetUpTestSuite() {
        dir = fresh_dir();
        if (dir.empty() || run(std::string(NOISESIM_EXE) + " week --days 2 '" + dir + "' > '" + dir + "/out.txt'") != 0) {
            problem = "noisesim week failed in " + dir;
            return;
        }
        week = noisesim::week_scenario(2, 20240409);
        std::istringstream ev(slurp(dir + "/events.tsv"));
        for (std::string line; std::getline(ev, line);) {
            if (line.empty() || line[0] == '#' || line.rfind("kind\t", 0) == 0) continue;
            std::istringstream f(line);
            std::string kind, a, b;
            std::getline(f, kind, '\t');
            std::getline(f, a, '\t');
            std::getline(f, b, '\t');
            events.push_back({kind, iso(a), iso(b), ""});
        }
        std::istringstream bg(slurp(dir + "/background.tsv"));
        for (std::string line; std::getline(bg, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream f(line);
            std::string first;
            std::getline(f, first, '\t');
            std::vector<double> v;
            for (double d; f >> d;) v.push_back(d);
            if (first == "hour") freqs = v;
            else rows.push_back({iso(first), v});
        }
    }
    static void TearDownTestSuite() {
        if (!dir.empty() && problem.empty()) run("rm -rf '" + dir + "'");
    }
    void SetUp() override { ASSERT_EQ(problem, ""); }

    static std::vector<noisesim::Event> of(const std::string& kind) {
        std::vector<noisesim::Event> v;
        for (const auto& e : events)
            if (e.kind == kind) v.push_back(e);
        return v;
    }
    static std::string file(int d) { return dir + "/" + noisesim::day_file(week, d); }
};

TEST_F(TwoDays, EventsListWhatTwoDaysHold) {
    for (const char* kind : {"quake", "glitch", "gap", "dead_hour", "storm"}) EXPECT_FALSE(of(kind).empty()) << kind;
    EXPECT_EQ(of("cultural_peak").size(), 2u);
    for (const auto& e : events) EXPECT_LT(e.start, e.end) << e.kind;
    EXPECT_EQ(of("gap")[0].end - of("gap")[0].start, 40 * 60 * kSecond);
    EXPECT_EQ(of("dead_hour")[0].start % kHour, 0) << "the dead hour is a clock hour";
}

// Each day file read alone holds its UTC day and nothing else; the gap's samples are missing.
TEST_F(TwoDays, DayFilesHoldTheirDays) {
    EXPECT_FALSE(std::ifstream(file(2)).good());
    const Time gap = of("gap")[0].end - of("gap")[0].start;
    for (int d = 0; d < 2; ++d) {
        Collected c;
        survey::ReadReport report;
        ASSERT_TRUE(read_files({file(d)}, "XX.WEEK.00.BHZ", c, report)) << report.failure;
        EXPECT_FALSE(report.corrupt);
        ASSERT_FALSE(c.segs.empty());
        std::int64_t n = 0;
        for (const auto& s : c.segs) n += s.seg.count;
        const Time day0 = week.start + d * kDay;
        EXPECT_EQ(c.segs.front().seg.start, day0) << "day " << d;
        EXPECT_EQ(c.segs.back().seg.time_of(c.segs.back().seg.count), day0 + kDay) << "day " << d;
        const bool gap_today = of("gap")[0].start >= day0 && of("gap")[0].start < day0 + kDay;
        EXPECT_EQ(n, (kDay - (gap_today ? gap : 0)) / kSecond * 20) << "day " << d;
    }
}

// The files in any order make one segment up to the gap and one after it, across midnight; the
// dead hour holds one value, the one before it, and the samples around it vary.
class TwoDaysRead : public TwoDays {
protected:
    static inline Collected c;
    static void SetUpTestSuite() {
        TwoDays::SetUpTestSuite();
        survey::ReadReport report;
        if (problem.empty() && !read_files({file(1), file(0)}, "XX.WEEK.00.BHZ", c, report))
            problem = report.failure;
    }
    // Samples of [a, b) from the segment that holds them.
    static std::vector<double> span(Time a, Time b) {
        for (const auto& s : c.segs) {
            std::int64_t i = (a - s.seg.start) * 20 / kSecond, j = (b - s.seg.start) * 20 / kSecond;
            if (i >= 0 && j <= s.seg.count) return {s.x.begin() + i, s.x.begin() + j};
        }
        return {};
    }
};

TEST_F(TwoDaysRead, GapAndDeadHourWhereTheEventsSay) {
    const auto gap = of("gap")[0], dead = of("dead_hour")[0];
    ASSERT_EQ(c.segs.size(), 2u);
    EXPECT_EQ(c.segs[0].seg.time_of(c.segs[0].seg.count), gap.start);
    EXPECT_EQ(c.segs[1].seg.start, gap.end);
    EXPECT_EQ(c.segs[1].seg.time_of(c.segs[1].seg.count), week.start + 2 * kDay);

    std::vector<double> stuck = span(dead.start - kSecond / 20, dead.end);
    ASSERT_EQ(stuck.size(), 72001u);
    EXPECT_TRUE(std::all_of(stuck.begin(), stuck.end(), [&](double v) { return v == stuck[0]; }));
    auto varies = [](const std::vector<double>& v) { return !v.empty() && *std::min_element(v.begin(), v.end()) < *std::max_element(v.begin(), v.end()); };
    EXPECT_TRUE(varies(span(dead.start - 60 * kSecond, dead.start - kSecond / 20)));
    EXPECT_TRUE(varies(span(dead.end, dead.end + 2 * kSecond)));
    EXPECT_NE(span(dead.end, dead.end + kSecond / 20)[0], stuck[0]);
}

// A glitch stands out by millions of counts from its neighbours; a quake raises the level.
TEST_F(TwoDaysRead, TransientsWhereTheEventsSay) {
    for (const auto& g : of("glitch")) {
        std::vector<double> v = span(g.start - kSecond / 20, g.end + kSecond / 20);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_GT(std::fabs(v[1] - 0.5 * (v[0] + v[2])), 1e6) << noisesim::iso_time(g.start);
    }
    auto rms = [](const std::vector<double>& v) {
        double m = 0.0, s = 0.0;
        for (double x : v) m += x / v.size();
        for (double x : v) s += (x - m) * (x - m) / v.size();
        return std::sqrt(s);
    };
    for (const auto& q : of("quake")) {
        double during = rms(span(q.start, q.end)), before = rms(span(q.start - 20 * 60 * kSecond, q.start));
        EXPECT_GT(during, 10.0 * before) << noisesim::iso_time(q.start);
    }
}

TEST_F(TwoDays, StationXmlDescribesTheInstrument) {
    std::string text = slurp(dir + "/XX.WEEK.00.BHZ.xml"), err;
    std::vector<resp::Response> epochs;
    ASSERT_TRUE(resp::read_stationxml(text, "XX.WEEK.00.BHZ.xml", nullptr, epochs, err)) << err;
    ASSERT_EQ(epochs.size(), 1u);
    const resp::Response& r = epochs[0];
    EXPECT_EQ(r.channel.text(), "XX.WEEK.00.BHZ");
    EXPECT_EQ(r.start, week.start);
    EXPECT_EQ(r.end, week.start + 2 * kDay);
    EXPECT_EQ(r.input.cls, resp::UnitClass::Velocity);
    ASSERT_EQ(r.stages.size(), 3u);
    resp::Calibration cal;
    ASSERT_TRUE(resp::calibrate(r, resp::Stages::All, cal, err)) << err;
    EXPECT_NEAR(cal.ratio, 1.0, 1e-9) << "the stated sensitivity is the product of the stages";
    EXPECT_EQ(cal.output_rate, 20.0);
    EXPECT_GT(cal.cutoff, 8.0);
    EXPECT_LT(cal.cutoff, 10.0);
    for (int i = 0; i < noisesim::kGridPoints; i += 7) {
        const double f = noisesim::grid_frequency(i);
        const std::complex<double> want = noisesim::instrument_response(week.instrument, f);
        EXPECT_NEAR(std::abs(resp::response(r, cal, f)) / std::abs(want), 1.0, 1e-9) << f << " Hz";
    }
    // A velocity sensor: flat between its corners, down by about (120 s / period)^2 far below.
    const double s1 = std::abs(resp::response(r, cal, 1.0));
    EXPECT_NEAR(std::abs(resp::response(r, cal, 0.1)) / s1, 1.0, 0.01);
    EXPECT_NEAR(std::abs(resp::response(r, cal, 0.001)) / s1, std::pow(0.12, 2), 0.003);
}

// The table is the model averaged over each hour, lies between Peterson's models, and shows the
// storm and the daily cycle at the times the events give.
TEST_F(TwoDays, HourlyBackgroundIsTheModelAtTheEventsTimes) {
    ASSERT_EQ(freqs.size(), static_cast<std::size_t>(noisesim::kGridPoints));
    EXPECT_NEAR(freqs.front(), 0.005, 1e-9);
    EXPECT_NEAR(freqs.back(), 10.0, 1e-6);
    ASSERT_EQ(rows.size(), 48u);
    std::string table = slurp(std::string(DEMO_PETERSON)), err;
    psdcorr::Models peterson;
    ASSERT_TRUE(psdcorr::readmodels(table, DEMO_PETERSON, peterson, err)) << err;
    for (std::size_t h = 0; h < rows.size(); ++h) {
        ASSERT_EQ(rows[h].hour, week.start + static_cast<Time>(h) * kHour);
        ASSERT_EQ(rows[h].db.size(), freqs.size());
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            const double f = noisesim::grid_frequency(static_cast<int>(i));
            ASSERT_NEAR(freqs[i], f, 1e-5 * f);
            ASSERT_NEAR(rows[h].db[i], noisesim::hour_db(week, f, rows[h].hour), 6e-4) << h << " " << f;
            double lo = 0.0, hi = 0.0;
            // The quiet background keeps off both models; storm and town stay below the high one.
            if (psdcorr::modeldb(peterson.lo, 1.0 / f, lo) && psdcorr::modeldb(peterson.hi, 1.0 / f, hi)) {
                EXPECT_GT(noisesim::quiet_db(f), lo + 5.0) << f;
                EXPECT_LT(noisesim::quiet_db(f), hi - 5.0) << f;
                EXPECT_LT(rows[h].db[i], hi) << h << " " << f;
            }
        }
    }
    // Columns nearest 0.2 Hz (the storm's band) and 3 Hz (the cultural band).
    auto column = [&](double f) {
        return std::min_element(freqs.begin(), freqs.end(), [f](double a, double b) { return std::fabs(std::log(a / f)) < std::fabs(std::log(b / f)); }) - freqs.begin();
    };
    const auto storm = column(0.2), town = column(3.0);
    const noisesim::Event st = of("storm")[0];
    for (const Row& r : rows) {
        const double raised = r.db[storm] - noisesim::quiet_db(freqs[storm]);
        if (r.hour + kHour <= st.start) {
            EXPECT_NEAR(raised, 0.0, 1e-3) << noisesim::iso_time(r.hour);
        } else if (r.hour >= st.start + 6 * kHour && r.hour + kHour <= st.end) {
            EXPECT_NEAR(raised, 15.0, 1e-3) << noisesim::iso_time(r.hour);
        }
    }
    for (const auto& peak : of("cultural_peak")) {
        const Time day0 = peak.start - (peak.start - week.start) % kDay;
        const Row* best = &rows[(day0 - week.start) / kHour];
        for (const Row& r : rows)
            if (r.hour >= day0 && r.hour < day0 + kDay && r.db[town] > best->db[town]) best = &r;
        EXPECT_EQ(best->hour, peak.start);
        EXPECT_NEAR(best->db[town] - noisesim::quiet_db(freqs[town]), 10.0, 0.1);
    }
}

// The plain average of the survey's section spectra over the first hour that no event touches,
// corrected for the instrument from the StationXML, lies within a few dB of that hour's background.
TEST_F(TwoDaysRead, QuietHourSpectrumLiesOnTheBackground) {
    const Row* quiet = nullptr;
    for (const Row& r : rows) {
        bool touched = false;
        for (const auto& e : events)
            touched |= e.kind != "cultural_peak" && e.start < r.hour + kHour && e.end > r.hour;
        if (!touched) {
            quiet = &r;
            break;
        }
    }
    ASSERT_NE(quiet, nullptr);
    const std::vector<double> x = span(quiet->hour, quiet->hour + kHour);
    ASSERT_EQ(x.size(), 72000u);

    std::string text = slurp(dir + "/XX.WEEK.00.BHZ.xml"), err;
    std::vector<resp::Response> epochs;
    ASSERT_TRUE(resp::read_stationxml(text, "xml", nullptr, epochs, err)) << err;
    resp::Calibration cal;
    ASSERT_TRUE(resp::calibrate(epochs[0], resp::Stages::All, cal, err)) << err;

    // The survey's section spectra of 4096 samples (4-pi prolate window, mean and trend removed),
    // averaged plainly: counts^2/Hz at frequency number k of psd[k].
    const int n = 4096;
    const double sps = 20.0;
    survey::EstimatorSettings settings;
    settings.rate = sps;
    settings.n = n;
    survey::Estimator est;
    ASSERT_TRUE(est.prepare(settings, err)) << err;
    for (std::int64_t a : survey::section_starts(static_cast<std::int64_t>(x.size()), n, settings.nwind))
        ASSERT_EQ(est.add_section(x.data() + a), survey::Estimator::SectionResult::added);
    const int sections = est.sections();
    ASSERT_GT(sections, 30);
    std::vector<double> psd(n / 2 + 1, 0.0);
    for (int s = 0; s < sections; ++s)
        for (int k = 1; k <= n / 2; ++k) psd[k] += est.section(s)[k - 1];

    double sum = 0.0;
    int compared = 0;
    for (int i = 0; i < noisesim::kGridPoints; ++i) {
        const double f = noisesim::grid_frequency(i);
        if (f < 0.03 || f > 7.0) continue;
        double p = 0.0;
        int bins = 0;
        for (int k = 1; k < n / 2; ++k) {
            const double fk = k * sps / n;
            if (fk < f / 1.12 || fk > f * 1.12) continue;
            const double w = 2.0 * M_PI * fk;
            p += psd[k] / sections / std::norm(resp::response(epochs[0], cal, fk)) * w * w;
            ++bins;
        }
        const double diff = 10.0 * std::log10(p / bins) - quiet->db[i];
        EXPECT_LT(std::fabs(diff), 3.0) << f << " Hz, hour " << noisesim::iso_time(quiet->hour);
        sum += diff;
        ++compared;
    }
    EXPECT_GT(compared, 100);
    EXPECT_LT(std::fabs(sum / compared), 0.7) << "mean difference in dB";
}

// --- the whole week: the bands the survey stores, through the storm -------------------------------

// The survey's estimator as the run uses it (sections of 600 s, 4-pi window, 1/8-octave bands)
// on every hour of the week that holds all its samples and is not stuck, corrected for the
// instrument from the StationXML: the robust estimate of each band per hour.
class WholeWeek : public ::testing::Test {
protected:
    struct Hour {
        Time start;
        std::vector<survey::BandValue> bands;
    };
    static inline std::string dir, problem;
    static inline noisesim::Week week;
    static inline std::vector<Hour> hours;

    static void SetUpTestSuite() {
        dir = fresh_dir();
        if (dir.empty() || run(std::string(NOISESIM_EXE) + " week '" + dir + "' > /dev/null") != 0) {
            problem = "noisesim week failed in " + dir;
            return;
        }
        week = noisesim::week_scenario(7, 20240409);
        std::string err;
        std::vector<resp::Response> epochs;
        resp::Calibration cal;
        std::string text = slurp(dir + "/XX.WEEK.00.BHZ.xml");
        if (!resp::read_stationxml(text, "xml", nullptr, epochs, err) ||
            !resp::calibrate(epochs[0], resp::Stages::All, cal, err)) {
            problem = err;
            return;
        }
        survey::EstimatorSettings settings;
        settings.rate = week.sps;
        settings.n = static_cast<int>(600 * week.sps);
        survey::Estimator est;
        if (!est.prepare(settings, err)) {
            problem = err;
            return;
        }
        // Counts^2/Hz to (m/s^2)^2/Hz.
        std::vector<double> factor;
        for (double f : est.frequencies())
            factor.push_back(std::pow(2.0 * M_PI * f, 2) / std::norm(resp::response(epochs[0], cal, f)));
        const auto whole = static_cast<std::size_t>(3600 * week.sps);
        survey::WindowCutter cutter(kHour, [&](const survey::WindowData& w) {
            const std::vector<double>& x = w.samples;
            if (x.size() != whole || std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; })) return;
            est.reset();
            for (std::int64_t a : survey::section_starts(static_cast<std::int64_t>(whole), settings.n, settings.nwind))
                est.add_section(x.data() + a);
            Hour h{w.start, {}};
            if (est.estimate(factor.data(), h.bands)) hours.push_back(h);
        });
        std::vector<std::string> files;
        for (int d = 0; d < 7; ++d) files.push_back(dir + "/" + noisesim::day_file(week, d));
        survey::ReadReport report;
        survey::ChannelId id;
        if (!survey::parse_channel("XX.WEEK.00.BHZ", id, err) ||
            !survey::read_channel(survey::order_files(files), id, cutter, report)) {
            problem = "reading the week: " + report.failure;
            return;
        }
        cutter.finish();
    }
    static void TearDownTestSuite() {
        if (!dir.empty() && problem.empty()) run("rm -rf '" + dir + "'");
    }
    void SetUp() override { ASSERT_EQ(problem, ""); }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t m = v.size();
        return m % 2 == 1 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
    }
};

// Every band the survey stores whose known background is the same in the storm as in quiet hours
// (the long periods, and the band between the storm's and the town's) reads the same there: the
// median of its hourly robust estimates over the storm's full-strength hours lies within 0.5 dB of
// the median over the hours without storm.  (Bands of periods longer than a sixth of the section,
// which the mean and trend removal fills with the storm's microseisms, are not stored.)
TEST_F(WholeWeek, BandsOfTheSameBackgroundReadTheSameInTheStorm) {
    const Time storm0 = week.storm_start, storm1 = storm0 + static_cast<Time>(week.storm_hours * kHour);
    const Time ramp = static_cast<Time>(week.storm_ramp_hours * kHour);
    std::vector<const Hour*> storm, quiet;
    for (const Hour& h : hours) {
        if (h.start >= storm0 + ramp && h.start + kHour <= storm1 - ramp) storm.push_back(&h);
        if (h.start + kHour <= storm0 || h.start >= storm1) quiet.push_back(&h);
    }
    ASSERT_GE(storm.size(), 36u);
    ASSERT_GE(quiet.size(), 110u);
    const std::vector<survey::BandValue>& layout = hours.front().bands;
    EXPECT_GT(layout.front().freq * 600, 6 * (1 - 1e-12)) << "a band longer than a sixth of the section";
    EXPECT_LT(layout.back().freq, week.sps / 2) << "a band above Nyquist";
    int compared = 0;
    for (std::size_t l = 0; l < layout.size(); ++l) {
        const double f = layout[l].freq;
        std::vector<double> in_storm, in_quiet;
        double lo = 1e300, hi = -1e300;
        for (const auto* group : {&storm, &quiet})
            for (const Hour* h : *group) {
                const double known = noisesim::hour_db(week, f, h->start);
                lo = std::min(lo, known);
                hi = std::max(hi, known);
                (group == &storm ? in_storm : in_quiet).push_back(h->bands[l].robust_db);
            }
        if (hi - lo > 0.01) continue;
        ++compared;
        EXPECT_NEAR(median(in_storm), median(in_quiet), 0.5) << 1 / f << " s";
    }
    EXPECT_GE(compared, 20);
}

// Day by day in blocks: the first day does not depend on how many follow it.
TEST_F(TwoDays, FirstDayIsTheSameInAShorterRun) {
    const std::string one = fresh_dir();
    ASSERT_EQ(run(std::string(NOISESIM_EXE) + " week --days 1 '" + one + "' > /dev/null"), 0);
    EXPECT_TRUE(slurp(one + "/" + noisesim::day_file(week, 0)) == slurp(file(0)));
    run("rm -rf '" + one + "'");
}

}  // namespace
