// estimate_test.cpp - the survey's estimator: agreement with noisedens run as a program on the same
// samples, section placement, mean and trend removal, sections left out (not finite, flat), finite
// values for positive pools, the resolved bands of both layouts, the pool estimates (worked
// example, O(n) jackknife against the direct one, large pools, degenerate pools) and the refusal
// of bad settings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "estimate.h"
#include "sacwrite.h"
#include "spectral.h"

namespace {

using survey::Band;
using survey::BandLayout;
using survey::BandValue;
using survey::EstimatorSettings;
using survey::Estimator;
using survey::PoolEstimator;
using survey::PoolValues;

double power(double db) { return std::pow(10.0, db / 10.0); }

std::vector<double> gaussian(std::size_t count, unsigned seed, double sigma = 1.0) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g(0.0, sigma);
    std::vector<double> x(count);
    for (double& v : x) v = g(gen);
    return x;
}

Estimator prepared(const EstimatorSettings& s) {
    Estimator e;
    std::string err;
    EXPECT_TRUE(e.prepare(s, err)) << err;
    return e;
}

using Section = Estimator::SectionResult;

// Feeds every section that section_starts places in the samples.
void add_run(Estimator& e, const std::vector<double>& x) {
    for (std::int64_t start : survey::section_starts(static_cast<std::int64_t>(x.size()),
                                                     e.settings().n, e.settings().nwind))
        ASSERT_EQ(e.add_section(x.data() + start), Section::added);
}

// --- agreement with noisedens ------------------------------------------------------------------

struct SpectrumLine {
    double freq, plain, robust, lower, upper;
};

std::vector<SpectrumLine> read_spectrum_file(const std::filesystem::path& p) {
    std::vector<SpectrumLine> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) {
        std::istringstream s(line);
        SpectrumLine l{};
        if (s >> l.freq >> l.plain >> l.robust >> l.lower >> l.upper) out.push_back(l);
    }
    return out;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One window of mildly coloured noise (AR(1), coefficient 0.5) at 10 samples/s, 36000 samples in
// one SAC file and one piece, 1024-sample sections, three band ranges: noisedens's spectrum file
// against the estimator fed the same samples through section_starts, with the mean kept as
// noisedens keeps it.  The estimator keeps the bands a section resolves, noisedens's from the
// sixth on.
class AgreesWithNoisedens : public ::testing::TestWithParam<int> {};

TEST_P(AgreesWithNoisedens, OneWindowOfColouredNoise) {
    const int nwind = GetParam();
    constexpr int kSamples = 36000;
    std::vector<float> y(kSamples);
    {
        const std::vector<double> e = gaussian(kSamples, 18);
        double prev = 0;
        for (int k = 0; k < kSamples; ++k) y[k] = static_cast<float>(prev = 0.5 * prev + e[k] + 0.3);
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "estimate_agree_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    sacwrite::File f;
    f.setf(sacwrite::kDelta, 0.1f);
    f.set_samples(y);
    ASSERT_TRUE(f.write((dir / "noise.sac").string()));
    {
        std::ofstream answers(dir / "stdin");
        answers << nwind << "\n1024\n1 0.02\n4 0.1\n16 0.5\n0\n99\nn\ny\nn\nn\n1\n1\nnoise.sac\n"
                << kSamples << "\n10\nsp.out\n";
    }
    const std::string cmd = "cd '" + dir.string() + "' && SACAUX='" + dir.string() + "' '" +
                            NOISEDENS_EXE + "' < stdin > stdout 2> stderr";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "stderr");
    const std::vector<SpectrumLine> all = read_spectrum_file(dir / "sp.out");
    std::vector<SpectrumLine> want;
    std::copy_if(all.begin(), all.end(), std::back_inserter(want),
                 [](const SpectrumLine& l) { return survey::resolved_band(l.freq, 10, 102.4); });
    ASSERT_EQ(all.size() - want.size(), 5u);
    const std::string dialogue = slurp(dir / "stdout");

    EstimatorSettings s;
    s.rate = 10;
    s.n = 1024;
    s.nwind = nwind;
    s.keep_mean = true;
    s.layout = BandLayout::Ranges;
    s.ranges = {{1, 0.02f}, {4, 0.1f}, {16, 0.5f}};
    Estimator e = prepared(s);
    const std::vector<double> x(y.begin(), y.end());
    add_run(e, x);
    char used[64];
    std::snprintf(used, sizeof used, " %d Overlapped data sections used", e.sections());
    EXPECT_NE(dialogue.find(used), std::string::npos) << dialogue;
    std::vector<BandValue> got;
    ASSERT_TRUE(e.estimate(nullptr, got));

    ASSERT_EQ(got.size(), want.size());
    ASSERT_GT(want.size(), 40u);
    auto rel = [](double a, double b) { return std::fabs(a - b) / std::fabs(b); };
    for (std::size_t l = 0; l < want.size(); ++l) {
        SCOPED_TRACE("band " + std::to_string(l + 1));
        EXPECT_LE(rel(got[l].freq, want[l].freq), 1e-6);
        EXPECT_LE(rel(power(got[l].plain_db), want[l].plain), 1e-5);
        EXPECT_LE(rel(power(got[l].robust_db), want[l].robust), 0.01);
        EXPECT_LE(rel(power(got[l].lower_db), want[l].lower), 0.01);
        EXPECT_LE(rel(power(got[l].upper_db), want[l].upper), 0.01);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Windows, AgreesWithNoisedens, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "FourPi" : "Pi"; });

// --- section placement ---------------------------------------------------------------------------

struct StartsCase {
    std::int64_t npts;
    int n, nwind;
    std::vector<std::int64_t> first;  // the first starts (all of them when count is -1 below)
    long count;                       // sections placed
};

TEST(SectionStarts, NoisedensLayout) {
    const StartsCase cases[] = {
        // Worked layouts: the pi window halves n; the 4-pi window's truncations keep each start at
        // or before 0.29 n (j - 1), with the odd last section after the last pair.
        {5000, 1000, 1, {0, 500, 1000, 1500}, 9},
        {5000, 1000, 0, {0, 290, 580, 870, 1160}, 14},
        {5000, 1002, 0, {0, 290, 581, 871, 1162}, 14},
        // Boundaries of the single-precision count: with 0.29, 1 - offs rounds up, so n samples
        // give no section and n + 1 give one; with 0.5, n samples give one.
        {1000, 1000, 0, {}, 0},
        {1001, 1000, 0, {0}, 1},
        {1000, 1000, 1, {0}, 1},
        {1999, 1000, 1, {0, 500}, 2},
        {1000, 1001, 1, {}, 0},
        {3, 2, 1, {0, 1}, 2},
        {1, 2, 0, {}, 0},
    };
    for (const StartsCase& c : cases) {
        SCOPED_TRACE("npts " + std::to_string(c.npts) + ", n " + std::to_string(c.n) + ", nwind " +
                     std::to_string(c.nwind));
        const std::vector<std::int64_t> s = survey::section_starts(c.npts, c.n, c.nwind);
        ASSERT_EQ(static_cast<long>(s.size()), c.count);
        ASSERT_TRUE(std::equal(c.first.begin(), c.first.end(), s.begin()));
        for (std::int64_t v : s) EXPECT_LE(v + c.n, c.npts);
    }
}

// The pairs follow noisedens's own pair offset and next-pair rule, whatever the count's parity.
TEST(SectionStarts, PairsFollowTheEstimatorsRoutines) {
    for (int nwind : {0, 1}) {
        for (int n : {2, 6, 256, 1000, 1002, 1024, 4099 * 2}) {
            const float offs = nwind == 0 ? 0.29f : 0.5f;
            const float xn = static_cast<float>(n);
            const int koff = spectral::pair_offset(offs, xn);
            for (std::int64_t npts : {std::int64_t{n} * 3 + 1, std::int64_t{50000}, std::int64_t{36000}}) {
                const std::vector<std::int64_t> s = survey::section_starts(npts, n, nwind);
                int k = 1;
                for (std::size_t j = 0; j + 1 < s.size(); j += 2) {
                    ASSERT_EQ(s[j], k - 1) << n << " " << npts;
                    ASSERT_EQ(s[j + 1], k - 1 + koff);
                    k = spectral::next_pair_start(k + n, offs, xn);
                }
                if (s.size() % 2 == 1) {
                    EXPECT_EQ(s.back(), k - 1);
                }
            }
        }
    }
}

// Beyond the integers a float holds exactly (a day at 200 samples/s): the sections still lie
// inside, ascending, about offs n apart, and none is lost.
TEST(SectionStarts, LongRuns) {
    const std::int64_t npts = 24LL * 3600 * 200;
    for (int nwind : {0, 1}) {
        const int n = 180000;
        const std::vector<std::int64_t> s = survey::section_starts(npts, n, nwind);
        const double offs = nwind == 0 ? 0.29 : 0.5;
        EXPECT_EQ(static_cast<long>(s.size()), static_cast<long>((npts / double(n) - (1 - offs)) / offs));
        for (std::size_t j = 1; j < s.size(); ++j) {
            EXPECT_GT(s[j], s[j - 1]);
            EXPECT_NEAR(static_cast<double>(s[j] - s[j - 1]), offs * n, 2.0);
        }
        EXPECT_LE(s.back() + n, npts);
    }
}

// --- sections and bands ----------------------------------------------------------------------------

// A line under noise (an offset of 3e5 counts): with the mean and trend removed the estimates are
// the noise's alone (to rounding); kept, the line leaks into the lowest band far above the noise.
TEST(Estimator, MeanAndTrendRemoval) {
    EstimatorSettings s;
    s.rate = 10;
    s.n = 1024;
    const std::vector<double> noise = gaussian(1024, 5);
    std::vector<double> lined(1024);
    for (std::size_t j = 0; j < lined.size(); ++j) lined[j] = noise[j] + 3e5 + 0.5 * static_cast<double>(j);
    std::vector<BandValue> removed, kept, noisy;
    for (bool keep : {false, true}) {
        s.keep_mean = keep;
        Estimator e = prepared(s);
        ASSERT_EQ(e.add_section(lined.data()), Section::added);
        ASSERT_TRUE(e.estimate(nullptr, keep ? kept : removed));
    }
    s.keep_mean = false;
    Estimator e = prepared(s);
    ASSERT_EQ(e.add_section(noise.data()), Section::added);
    ASSERT_TRUE(e.estimate(nullptr, noisy));
    ASSERT_EQ(removed.size(), noisy.size());
    for (std::size_t l = 0; l < removed.size(); ++l) EXPECT_NEAR(removed[l].plain_db, noisy[l].plain_db, 1e-6) << l;
    EXPECT_GT(kept.front().plain_db, noisy.front().plain_db + 20);
}

// Sections that cannot be estimated are left out, whether the mean is kept or not: samples that
// are not finite or whose raw estimates overflow, and sections that are a line (stuck, a ramp,
// a line under noise below 1e-9 of the offset); a section that holds a step, or noise just above
// that share, is estimated.  A section left out leaves the sections before it as they were.
TEST(Estimator, SectionsLeftOut) {
    constexpr int kN = 1024;
    const std::vector<double> noise = gaussian(kN, 9);
    auto made = [&](auto sample) {
        std::vector<double> x(kN);
        for (int j = 0; j < kN; ++j) x[static_cast<std::size_t>(j)] = sample(j, noise[static_cast<std::size_t>(j)]);
        return x;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> x;
        Section want;
    };
    const Case cases[] = {
        {"a NaN", made([](int j, double v) { return j == 100 ? std::nan("") : v; }), Section::not_finite},
        {"an infinity", made([&](int j, double v) { return j == kN - 1 ? -inf : v; }), Section::not_finite},
        {"a sample of 1e200", made([](int j, double v) { return j == 500 ? 1e200 : v; }), Section::not_finite},
        {"samples near the largest double", made([](int j, double) { return j % 2 ? 1.5e308 : -1.5e308; }),
         Section::not_finite},
        {"zeros", made([](int, double) { return 0.0; }), Section::flat},
        {"stuck", made([](int, double) { return 4093.0; }), Section::flat},
        {"a ramp", made([](int j, double) { return 100.0 + 3.0 * j; }), Section::flat},
        {"a falling ramp of decimals", made([](int j, double) { return 0.7 - 1e-3 * j; }), Section::flat},
        {"noise 1e-10 of the offset", made([](int, double v) { return 1e6 + 1e-4 * v; }), Section::flat},
        {"noise 1e-8 of the offset", made([](int, double v) { return 1e6 + 1e-2 * v; }), Section::added},
        {"a step between stuck values", made([](int j, double) { return j < 300 ? 812.0 : 4093.0; }), Section::added},
        {"noise", noise, Section::added},
    };
    for (bool keep : {false, true}) {
        EstimatorSettings s;
        s.rate = 10;
        s.n = kN;
        s.keep_mean = keep;
        Estimator e = prepared(s);
        ASSERT_EQ(e.add_section(noise.data()), Section::added);
        std::vector<BandValue> one, after;
        ASSERT_TRUE(e.estimate(nullptr, one));
        for (const Case& c : cases) {
            const std::string at = std::string(c.what) + (keep ? ", mean kept" : "");
            const int before = e.sections();
            EXPECT_EQ(e.add_section(c.x.data()), c.want) << at;
            EXPECT_EQ(e.sections(), before + (c.want == Section::added ? 1 : 0)) << at;
            if (c.want == Section::added) e.reset(), e.add_section(noise.data());
            ASSERT_TRUE(e.estimate(nullptr, after));
            ASSERT_EQ(after.size(), one.size());
            for (std::size_t l = 0; l < one.size(); ++l) ASSERT_EQ(after[l].plain_db, one[l].plain_db) << at;
        }
    }
    Estimator unprepared;
    EXPECT_EQ(unprepared.add_section(noise.data()), Section::unprepared);
}

// Windows of an hour at 1 sample/s in sections of 600 s whose estimates used to hold NaN: a
// digitiser stuck from the tenth minute on, a step between two stuck values, an exact ramp, one
// sample of 1e200.  The sections that are a line are reported flat, those that hold the 1e200
// not_finite, the others added; no band value is NaN (a window without sections has none).
TEST(Estimator, DeadStuckRampAndOverflowingWindows) {
    constexpr int kWindow = 3600, kN = 600;
    const std::vector<std::int64_t> starts = survey::section_starts(kWindow, kN, 0);
    ASSERT_EQ(starts.size(), 18u);
    auto noise = [](unsigned seed) {
        std::vector<double> x = gaussian(kWindow, seed);
        for (double& v : x) v += 1000.0;
        return x;
    };
    struct Case {
        const char* what;
        std::vector<double> x;
        int flat, not_finite;
    };
    std::vector<Case> cases;
    {
        std::vector<double> x = noise(21);
        std::fill(x.begin() + 600, x.end(), x[599]);
        cases.push_back({"stuck from the tenth minute", x, 14, 0});  // 4 sections start before it
    }
    {
        std::vector<double> x(kWindow, 812.0);
        std::fill(x.begin() + 1700, x.end(), 4093.0);
        cases.push_back({"a step between stuck values", x, 15, 0});  // 3 sections hold the step
    }
    {
        std::vector<double> x(kWindow);
        for (int j = 0; j < kWindow; ++j) x[static_cast<std::size_t>(j)] = 100.0 + 3.0 * j;
        cases.push_back({"an exact ramp", x, 18, 0});
    }
    {
        std::vector<double> x = noise(22);
        x[1000] = 1e200;
        cases.push_back({"a sample of 1e200", x, 0, 3});  // in 3 sections
    }
    for (const Case& c : cases) {
        EstimatorSettings s;
        s.rate = 1;
        s.n = kN;
        Estimator e = prepared(s);
        int flat = 0, not_finite = 0;
        for (std::int64_t a : starts) {
            const Section r = e.add_section(c.x.data() + a);
            flat += r == Section::flat;
            not_finite += r == Section::not_finite;
        }
        EXPECT_EQ(flat, c.flat) << c.what;
        EXPECT_EQ(not_finite, c.not_finite) << c.what;
        EXPECT_EQ(e.sections(), 18 - c.flat - c.not_finite) << c.what;
        std::vector<BandValue> out;
        EXPECT_EQ(e.estimate(nullptr, out), e.sections() > 0) << c.what;
        for (const BandValue& b : out) {
            EXPECT_TRUE(std::isfinite(b.plain_db) && std::isfinite(b.robust_db)) << c.what << " at " << b.freq << " Hz";
        }
    }
}

// Pools of finite positive members give finite values: pools of one member (one section; the
// robust estimate is then the member, marked, without limits) and members near the largest
// double (a factor of 5e306: every value moves by the factor exactly).  A pool of zeros gives
// minus infinity, not NaN.
TEST(Estimator, FiniteValuesForPositivePools) {
    EstimatorSettings s;
    s.rate = 1;
    s.n = 600;
    const std::vector<double> x = gaussian(3600, 31);
    Estimator e = prepared(s);
    ASSERT_EQ(e.add_section(x.data()), Section::added);
    std::vector<BandValue> one;
    ASSERT_TRUE(e.estimate(nullptr, one));
    ASSERT_EQ(one.front().pool, 1);
    for (const BandValue& b : one) {
        ASSERT_TRUE(std::isfinite(b.robust_db) && std::isfinite(b.plain_db)) << b.freq;
        if (b.pool == 1) {
            EXPECT_EQ(b.robust_db, b.plain_db);
            EXPECT_TRUE(std::isnan(b.lower_db) && std::isnan(b.upper_db));
            EXPECT_TRUE(b.marks & survey::kDegenerate);
        }
    }

    add_run(e, x);
    std::vector<BandValue> unit, huge, zero;
    ASSERT_TRUE(e.estimate(nullptr, unit));
    const std::vector<double> big(300, 5e306), none(300, 0.0);
    ASSERT_TRUE(e.estimate(big.data(), huge));
    ASSERT_TRUE(e.estimate(none.data(), zero));
    const double shift = 10 * std::log10(5e306);
    for (std::size_t l = 0; l < unit.size(); ++l) {
        SCOPED_TRACE(unit[l].freq);
        EXPECT_NEAR(huge[l].plain_db - unit[l].plain_db, shift, 1e-9);
        EXPECT_NEAR(huge[l].robust_db - unit[l].robust_db, shift, 1e-9);
        EXPECT_NEAR(huge[l].lower_db - unit[l].lower_db, shift, 1e-9);
        EXPECT_NEAR(huge[l].upper_db - unit[l].upper_db, shift, 1e-9);
        EXPECT_EQ(huge[l].marks, unit[l].marks);
        EXPECT_EQ(zero[l].plain_db, -std::numeric_limits<double>::infinity());
        EXPECT_EQ(zero[l].robust_db, -std::numeric_limits<double>::infinity());
        EXPECT_TRUE(zero[l].marks & survey::kDegenerate);
    }
}

// White noise of variance 1 is 2 / rate per Hz (one-sided) in every band; a factor multiplies
// every estimate; reset() forgets the sections, and the same sections give the same values again.
TEST(Estimator, LevelFactorAndReset) {
    EstimatorSettings s;
    s.rate = 20;
    s.n = 2000;
    s.nwind = 1;
    const std::vector<double> x = gaussian(40000, 7);
    Estimator e = prepared(s);
    add_run(e, x);
    EXPECT_EQ(e.sections(), 39);
    std::vector<BandValue> plain, twice, again;
    ASSERT_TRUE(e.estimate(nullptr, plain));
    const std::vector<double> two(1000, 2.0);
    ASSERT_TRUE(e.estimate(two.data(), twice));
    e.reset();
    EXPECT_FALSE(e.estimate(nullptr, again));
    EXPECT_TRUE(again.empty());
    add_run(e, x);
    ASSERT_TRUE(e.estimate(nullptr, again));

    const double level = 10 * std::log10(2.0 / s.rate);
    ASSERT_EQ(plain.size(), e.bands().size());
    for (std::size_t l = 0; l < plain.size(); ++l) {
        SCOPED_TRACE(l);
        const BandValue& b = plain[l];
        if (b.pool >= 400) {
            EXPECT_NEAR(b.plain_db, level, 0.6);
        }
        EXPECT_LE(b.lower_db, b.robust_db);
        EXPECT_LE(b.robust_db, b.upper_db);
        EXPECT_NEAR(twice[l].plain_db - b.plain_db, 10 * std::log10(2.0), 1e-9);
        EXPECT_NEAR(twice[l].robust_db - b.robust_db, 10 * std::log10(2.0), 1e-9);
        EXPECT_EQ(again[l].plain_db, b.plain_db);
        EXPECT_EQ(again[l].robust_db, b.robust_db);
        EXPECT_DOUBLE_EQ(b.period, 1 / b.freq);
        EXPECT_EQ(b.pool, 39 * e.bands()[l].count);
    }
}

// Fractional octaves: the bands a section resolves and only those (period at most a sixth of the
// section, centre below Nyquist), their frequency numbers consecutive, none empty, each centre on
// the grid 2^(k/N) with its numbers between the half-open edges 2^(+-1/(2N)) about it; the
// numbers just outside the kept bands belong to bands that are not resolved.  With sections of
// 600 s at 20 samples/s the longest period kept is 98.7 s (not 609, 304 or 197 s) and the
// highest centre lies below 10 Hz (not 10.37 Hz).
TEST(Estimator, OctaveLayout) {
    struct Case {
        double rate;
        int n, divisions;
    };
    for (const Case c : {Case{10, 1024, 8}, Case{200, 180000, 8}, Case{1, 900, 3}, Case{100, 4096, 1},
                         Case{40, 99, 12}, Case{20, 12000, 8}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.n) + " 1/" + std::to_string(c.divisions));
        EstimatorSettings s;
        s.rate = c.rate;
        s.n = c.n;
        s.octave_divisions = c.divisions;
        Estimator e = prepared(s);
        const std::vector<double>& f = e.frequencies();
        ASSERT_EQ(f.size(), static_cast<std::size_t>(c.n / 2));
        const double section_s = c.n / c.rate;
        auto centre_of = [&](int i) { return std::exp2(std::floor(c.divisions * std::log2(f[i - 1]) + 0.5) / c.divisions); };
        ASSERT_FALSE(e.bands().empty());
        int next = e.bands().front().first;
        double previous = 0;
        for (const Band& b : e.bands()) {
            EXPECT_EQ(b.first, next);
            ASSERT_GE(b.count, 1);
            next += b.count;
            EXPECT_GT(b.freq, previous);
            previous = b.freq;
            EXPECT_TRUE(survey::resolved_band(b.freq, c.rate, section_s)) << b.freq;
            const double k = c.divisions * std::log2(b.freq);
            EXPECT_NEAR(k, std::round(k), 1e-9);
            const double lo = b.freq * std::exp2(-0.5 / c.divisions), hi = b.freq * std::exp2(0.5 / c.divisions);
            for (int i = b.first; i < b.first + b.count; ++i) {
                EXPECT_GE(f[i - 1], lo * (1 - 1e-12));
                EXPECT_LT(f[i - 1], hi * (1 + 1e-12));
            }
        }
        const int first = e.bands().front().first;
        if (first > 1) {
            EXPECT_FALSE(survey::resolved_band(centre_of(first - 1), c.rate, section_s));
        }
        if (next <= c.n / 2) {
            EXPECT_FALSE(survey::resolved_band(centre_of(next), c.rate, section_s));
        }
        if (c.n == 12000) {
            EXPECT_NEAR(1 / e.bands().front().freq, 98.7, 0.05);
            EXPECT_LT(e.bands().back().freq, 10.0);
            EXPECT_NEAR(centre_of(next), 10.37, 0.01);
        }
    }
}

// noisedens's band walk from ranges, kept from the band whose centre is frequency number 6 on.
TEST(Estimator, RangeLayout) {
    struct Case {
        int n;
        std::vector<survey::BandRange> ranges;
        std::vector<int> first;
        std::vector<double> centre;  // frequency numbers
    };
    const Case cases[] = {
        // The walk: 1, 2, ..., 6 (a width of 1 to 0.1 cycles per sample), then 7, 11, ..., 27.
        {64, {{1, 0.1f}, {4, 0.5f}}, {6, 7, 11, 15, 19, 23, 27}, {6, 8.5, 12.5, 16.5, 20.5, 24.5, 28.5}},
        // 1, 2, 4, 8, 12: the walk moves on at 0.05 and 0.06; only the widest bands are resolved.
        {32, {{1, 0.05f}, {2, 0.06f}, {4, 0.5f}}, {8, 12}, {9.5, 13.5}},
        // 1, 4, ..., 19 (centres 2, 5, ..., 20).
        {48, {{3, 0.5f}}, {7, 10, 13, 16, 19}, {8, 11, 14, 17, 20}},
    };
    for (const Case& c : cases) {
        EstimatorSettings s;
        s.rate = 2;
        s.n = c.n;
        s.layout = BandLayout::Ranges;
        s.ranges = c.ranges;
        Estimator e = prepared(s);
        ASSERT_EQ(e.bands().size(), c.first.size()) << c.n;
        for (std::size_t l = 0; l < c.first.size(); ++l) {
            EXPECT_EQ(e.bands()[l].first, c.first[l]);
            EXPECT_DOUBLE_EQ(e.bands()[l].freq, c.centre[l] / c.n * s.rate);
        }
    }
}

TEST(Estimator, RefusesBadSettings) {
    EstimatorSettings good;
    good.rate = 10;
    good.n = 64;
    struct Case {
        const char* what;
        void (*change)(EstimatorSettings&);
    };
    const Case cases[] = {
        {"sampling rate", [](EstimatorSettings& s) { s.rate = 0; }},
        {"sampling rate", [](EstimatorSettings& s) { s.rate = std::nan(""); }},
        {"section length", [](EstimatorSettings& s) { s.n = 1; }},
        {"scale choice", [](EstimatorSettings& s) { s.nscal = 2; }},
        {"robustness parameter", [](EstimatorSettings& s) { s.uin = 0; }},
        {"octave division", [](EstimatorSettings& s) { s.octave_divisions = 0; }},
        {"band ranges", [](EstimatorSettings& s) { s.layout = BandLayout::Ranges; }},
        {"band range 1", [](EstimatorSettings& s) { s.layout = BandLayout::Ranges; s.ranges = {{0, 0.5f}}; }},
        {"band range 1", [](EstimatorSettings& s) { s.layout = BandLayout::Ranges; s.ranges = {{2, 0.4f}}; }},
        {"band range 1", [](EstimatorSettings& s) { s.layout = BandLayout::Ranges; s.ranges = {{2, 0.5f}, {4, 0.5f}}; }},
        {"no band fits", [](EstimatorSettings& s) { s.layout = BandLayout::Ranges; s.ranges = {{33, 0.5f}}; }},
        {"no band of sections of 0.8 s at 10 samples/s is resolved", [](EstimatorSettings& s) { s.n = 8; }},
    };
    for (const Case& c : cases) {
        EstimatorSettings s = good;
        c.change(s);
        Estimator e;
        std::string err;
        EXPECT_FALSE(e.prepare(s, err)) << c.what;
        EXPECT_NE(err.find(c.what), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
        EXPECT_FALSE(e.prepared());
        EXPECT_EQ(e.add_section(std::vector<double>(64).data()), Section::unprepared);
    }
    Estimator e;
    std::string err;
    EXPECT_TRUE(e.prepare(good, err)) << err;
}

// --- small pools -----------------------------------------------------------------------------------

// Windows of 7 sections (half an hour of 600 s sections) of white noise, bands of one frequency
// number: the robust estimate's mean power reads low by the table's bias, and with the correction
// it lies on the true level (2 per Hz at 1 sample/s); the correction moves the limits with it and
// leaves the plain average alone.
TEST(SmallPools, CorrectionMatchesTheTable) {
    EstimatorSettings s;
    s.rate = 1;
    s.n = 256;
    s.layout = BandLayout::Ranges;
    s.ranges = {{1, 0.5f}};
    Estimator plain = prepared(s);
    s.debias = true;
    Estimator corrected = prepared(s);
    const std::int64_t npts = 0.71 * 256 + 7 * 0.29 * 256 + 1;
    ASSERT_EQ(survey::section_starts(npts, 256, 0).size(), 7u);
    const double bias = survey::small_pool_bias_db(0, 0, 7, 1);
    ASSERT_LT(bias, -0.5);
    double sum = 0, sum_corrected = 0;
    int values = 0;
    std::vector<BandValue> a, b;
    for (unsigned trial = 0; trial < 150; ++trial) {
        const std::vector<double> x = gaussian(static_cast<std::size_t>(npts), 1000 + trial);
        plain.reset();
        corrected.reset();
        add_run(plain, x);
        add_run(corrected, x);
        ASSERT_TRUE(plain.estimate(nullptr, a));
        ASSERT_TRUE(corrected.estimate(nullptr, b));
        for (std::size_t l = 0; l < a.size(); ++l) {
            ASSERT_NEAR(b[l].robust_db - a[l].robust_db, -bias, 1e-12);
            if (!(a[l].marks & survey::kDegenerate)) {  // else limits NaN both ways
                ASSERT_NEAR(b[l].lower_db - a[l].lower_db, -bias, 1e-12);
                ASSERT_NEAR(b[l].upper_db - a[l].upper_db, -bias, 1e-12);
            }
            ASSERT_EQ(b[l].plain_db, a[l].plain_db);
            if (plain.bands()[l].first < 9) continue;  // clear of the mean and trend removal
            sum += power(a[l].robust_db) / 2;
            sum_corrected += power(b[l].robust_db) / 2;
            ++values;
        }
    }
    // About 0.05 dB of sampling error with these 17850 correlated values.
    EXPECT_NEAR(10 * std::log10(sum / values), bias, 0.15);
    EXPECT_NEAR(10 * std::log10(sum_corrected / values), 0.0, 0.15);
}

// The table's bias: none for a pool of one member, and beyond the table's 100 sections and 64
// frequencies it falls as their reciprocals, continuing its last row and column.  The run's
// warning threshold: half an hour of 600 s sections passes 0.5 dB, an hour does not.  A given
// robustness parameter is not measured, and the correction refuses it.
TEST(SmallPools, BiasOfTheLayout) {
    for (int nwind : {0, 1})
        for (int nscal : {0, 1}) {
            auto bias = [&](int sections, int freqs) { return survey::small_pool_bias_db(nwind, nscal, sections, freqs); };
            EXPECT_EQ(bias(1, 1), 0.0);
            EXPECT_NEAR(bias(1000, 1), bias(100, 1) / 10, 1e-12);
            EXPECT_NEAR(bias(7, 640), bias(7, 64) / 10, 1e-12);
            EXPECT_NEAR(bias(200, 128), bias(100, 64) / 4, 1e-12);
            for (int sections : {2, 7, 18, 23, 45})
                for (int freqs : {1, 2, 13, 40}) EXPECT_LT(bias(sections, freqs), 0.0) << sections << " " << freqs;
        }
    EstimatorSettings s;
    s.rate = 20;
    s.n = 12000;
    Estimator e = prepared(s);
    EXPECT_GT(e.worst_bias_db(7), 0.5);
    EXPECT_LT(e.worst_bias_db(18), 0.5);
    EXPECT_EQ(e.worst_bias_db(0), 0.0);
    EXPECT_EQ(Estimator().worst_bias_db(18), 0.0);
    s.uin = 3;
    Estimator given = prepared(s);
    EXPECT_TRUE(std::isnan(given.worst_bias_db(18)));
    s.debias = true;
    std::string err;
    EXPECT_FALSE(given.prepare(s, err));
    EXPECT_NE(err.find("small-pool correction"), std::string::npos) << err;
}

// --- one pool ------------------------------------------------------------------------------------

// The worked example of the estimator's robust stages and jackknife (its values are single
// precision, to about four digits).
TEST(PoolEstimator, WorkedExample) {
    PoolEstimator pe;
    const std::vector<double> pool = {1, 2, 3, 10};
    PoolValues v = pe.estimate(pool, 0, 99);
    EXPECT_NEAR(v.plain, 4.0, 1e-15);
    EXPECT_NEAR(v.robust, 1.9990, 2e-4);
    EXPECT_NEAR(v.lower, 1.0806, 2e-4);
    EXPECT_NEAR(v.upper, 3.6982, 5e-4);
    EXPECT_EQ(v.marks, 0u);
    const double wt[] = {0.99999, 0.99986, 0.99704, 0};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pe.weights()[i], wt[i], 1e-5);
    v = pe.estimate(pool, 1, 99);
    EXPECT_NEAR(v.robust, 1.9993, 2e-4);
}

// The O(n) leave-one-out sums (total less one member) against sums formed afresh per member, on a
// small pool and on one large enough that most members are a tiny part of the total.
TEST(PoolEstimator, JackknifeEqualsDirectLeaveOneOut) {
    for (const std::size_t nt : {37, 3000}) {
        std::mt19937 gen(3);
        std::exponential_distribution<double> chi2(1.0);
        std::vector<double> pool(nt);
        for (double& p : pool) p = chi2(gen);
        pool[5] = 40;
        pool[20] = 25;
        PoolEstimator pe;
        const PoolValues v = pe.estimate(pool, 0, 99);
        const auto wt = pe.weights();
        std::vector<double> y(nt);
        double mean = 0;
        for (std::size_t i = 0; i < nt; ++i) {
            // Each sum afresh, in long double, so that it owes nothing to the total.
            long double s = 0, w = 0;
            for (std::size_t n = 0; n < nt; ++n) {
                if (n == i) continue;
                s += static_cast<long double>(wt[n]) * pool[n];
                w += wt[n];
            }
            y[i] = static_cast<double>(std::log(s / w));
            mean += y[i];
        }
        mean /= static_cast<double>(nt);
        double var = 0;
        for (double d : y) var += (mean - d) * (mean - d);
        const double xnt = static_cast<double>(nt);
        const double err = std::exp(1.96 * std::sqrt((xnt - 1) / xnt * var));
        EXPECT_NEAR(v.upper, v.robust * err, 1e-12 * v.upper) << nt;
        EXPECT_NEAR(v.lower, v.robust / err, 1e-12 * v.lower) << nt;
        EXPECT_LT(wt[5], 1e-6) << nt;  // the outliers lose their weight
        EXPECT_GT(v.upper, v.robust) << nt;
    }
}

// ln(1 - u) by its series against std::log where 1 - u is exact (u a multiple of 2^-53 with few
// bits), to the rounding of the result.
TEST(PoolEstimator, LogOneLessSeries) {
    const double two53 = std::ldexp(1.0, -53);
    for (const double u : {0.0, two53, 3 * two53, std::ldexp(1.0, -40), std::ldexp(5.0, -33), std::ldexp(1.0, -20),
                           std::ldexp(3.0, -16), std::ldexp(1.0, -11), std::ldexp(7.0, -13), std::ldexp(1023.0, -20)}) {
        const double want = std::log(1.0 - u);
        EXPECT_NEAR(survey::log_one_less(u), want, 2 * std::numeric_limits<double>::epsilon() * std::fabs(want)) << u;
    }
}

// The estimator's passes written out literally: every member weighed in pool order in every pass.
PoolValues literal_passes(const std::vector<double>& pool, int nscal, double uin, std::vector<double>& wt) {
    const std::size_t nt = pool.size();
    const double xnt = static_cast<double>(nt);
    std::vector<double> sorted = pool;
    std::sort(sorted.begin(), sorted.end());
    auto median = [](const std::vector<double>& a) {
        const std::size_t m = a.size();
        return m % 2 == 1 ? a[m / 2] : (a[m / 2 - 1] + a[m / 2]) / 2.0;
    };
    auto scale_about = [&](double c) {
        if (nscal == 1) {
            std::vector<double> dev(nt);
            for (std::size_t i = 0; i < nt; ++i) dev[i] = std::fabs((pool[i] - c) - (median(sorted) - c));
            std::sort(dev.begin(), dev.end());
            return median(dev) / (2.0 * std::asinh(0.5));
        }
        const auto q3 = std::max<long long>(1, std::llround(0.75 * xnt));
        const auto q1 = std::max<long long>(1, std::llround(0.25 * xnt));
        return ((sorted[q3 - 1] - c) - (sorted[q1 - 1] - c)) / std::log(9.0);
    };
    const double u0 = uin == 99 ? 2 * std::log(xnt) : uin;
    PoolValues v;
    wt.assign(nt, 0.0);
    auto mean_with = [&](auto weight) {
        double x = 0, ws = 0;
        for (std::size_t i = 0; i < nt; ++i) {
            wt[i] = weight(pool[i]);
            x += wt[i] * pool[i];
            ws += wt[i];
        }
        return x / ws;
    };
    double xo = median(sorted), c = xo, scale = scale_about(xo), x = 0;
    for (int pass = 1;; ++pass, xo = x) {
        x = mean_with([&](double p) { return (p - c) / scale > 1.5 ? std::sqrt(1.5 / ((p - c) / scale)) : 1.0; });
        c = x;
        scale = scale_about(x);
        if (std::fabs(x - xo) <= 0.01 * xo) break;
        if (pass == 10) v.marks |= survey::kNotConverged;
        if (pass == 10) break;
    }
    xo = x;
    for (int pass = 1;; ++pass, c = xo = x) {
        x = mean_with([&](double p) {
            const double r = u0 * ((p - c) / scale - u0);
            return r < std::log(std::numeric_limits<double>::max()) ? std::exp(-(1 - std::log(2.0)) * std::exp(r)) : 0.0;
        });
        if (std::fabs(x - xo) <= 0.01 * xo) break;
        if (pass == 10) v.marks |= survey::kNotConverged;
        if (pass == 10) break;
    }
    v.robust = x;
    survey::jackknife_limits(pool, wt, x, v.lower, v.upper);
    return v;
}

// Passes that weigh only the members above each threshold against the literal passes, on pools
// whose thresholds lie far above the upper quartile, near it (ties there, strong outliers) or at
// and below it, with either scale and a given u0.
TEST(PoolEstimator, ThresholdPassesEqualLiteralPasses) {
    std::mt19937 gen(5);
    std::exponential_distribution<double> chi2(1.0);
    auto pool_of = [&](std::size_t n, auto shape) {
        std::vector<double> p(n);
        for (std::size_t i = 0; i < n; ++i) p[i] = shape(i, chi2(gen));
        return p;
    };
    struct Case {
        const char* what;
        std::vector<double> pool;
    };
    const Case cases[] = {
        {"chi-square(2)", pool_of(5000, [](std::size_t, double e) { return e; })},
        {"5 % outliers x100", pool_of(4001, [](std::size_t i, double e) { return i % 20 == 3 ? 100 * e : e; })},
        {"a third above 50", pool_of(3000, [](std::size_t i, double e) { return i % 3 == 0 ? 50 + e : e; })},
        {"ties at the quartiles", pool_of(2000, [](std::size_t, double e) { return std::round(4 * e) / 4; })},
        {"small pool", {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3}},
        {"upper half equal", pool_of(101, [](std::size_t i, double e) { return i < 50 ? e : 7.0; })},
        {"signed members", pool_of(1500, [](std::size_t i, double e) { return i == 9 ? -0.0 : e - 0.6; })},
    };
    PoolEstimator pe;
    for (const Case& c : cases)
        for (int nscal : {0, 1})
            for (double uin : {99.0, 3.0}) {
                std::vector<double> wt;
                const PoolValues want = literal_passes(c.pool, nscal, uin, wt);
                const PoolValues got = pe.estimate(c.pool, nscal, uin);
                const std::string at = std::string(c.what) + " nscal " + std::to_string(nscal) + " u0 " + std::to_string(uin);
                // Degenerate pools (a zero scale) give NaN both ways.
                auto close = [](double a, double b, double tol) {
                    return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tol;
                };
                EXPECT_PRED3(close, got.robust, want.robust, 1e-12 * want.robust) << at;
                EXPECT_PRED3(close, got.lower, want.lower, 1e-10 * want.lower) << at;
                EXPECT_PRED3(close, got.upper, want.upper, 1e-10 * want.upper) << at;
                EXPECT_EQ(got.marks & ~survey::kDegenerate, want.marks) << at;
                for (std::size_t i = 0; i < wt.size(); ++i)
                    ASSERT_PRED3(close, pe.weights()[i], wt[i], 1e-12) << at << " member " << i;
            }
}

// Pools far beyond noisedens's 10000 estimates: 50000 chi-square(2) values of level 1 with 2 %
// of them 100 times higher.  The plain average follows the transients, the robust estimate stays
// at the background, its limits tight about it.
TEST(PoolEstimator, LargePool) {
    std::mt19937 gen(11);
    std::exponential_distribution<double> chi2(1.0);
    std::vector<double> pool(50000);
    for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = chi2(gen) * (i % 50 == 7 ? 100.0 : 1.0);
    PoolEstimator pe;
    for (int nscal : {0, 1}) {
        const PoolValues v = pe.estimate(pool, nscal, 99);
        EXPECT_EQ(v.marks, 0u);
        EXPECT_NEAR(v.plain, 2.98, 0.1);
        EXPECT_NEAR(v.robust, 1.0, 0.05);
        EXPECT_LT(v.lower, v.robust);
        EXPECT_GT(v.upper, v.robust);
        EXPECT_LT(v.upper / v.lower, 1.1);
    }
}

// Degenerate pools are marked (their robust passes, on undefined values, do not settle either) and
// keep their values as computed; a given u0 is used as it is.
TEST(PoolEstimator, DegenerateAndGivenParameter) {
    PoolEstimator pe;
    struct Case {
        std::vector<double> pool;
        unsigned marks;
    };
    const unsigned undefined = survey::kDegenerate | survey::kNotConverged;
    const Case cases[] = {
        {{}, survey::kDegenerate},
        {{2.5}, undefined},
        {{4, 4, 4, 4, 4, 9}, undefined},  // zero scale
        {{1, 2, 3, 10}, 0u},
        {{1, 1, 3, 5}, survey::kNotConverged},  // the passes swing on past ten; nothing printed
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const unsigned marks = pe.estimate(c.pool, 0, 99).marks;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(marks, c.marks) << c.pool.size();
    }
    EXPECT_EQ(pe.estimate(std::vector<double>{2.5}, 0, 99).plain, 2.5);
    // A large u0 keeps every member: the robust estimate is then the Huber stage's, weights near 1.
    const PoolValues v = pe.estimate(std::vector<double>{1, 2, 3, 10}, 0, 50);
    EXPECT_GT(v.robust, 2.5);
    for (double w : pe.weights()) EXPECT_GT(w, 0.99);
}

}  // namespace
