// demo_test.cpp - the demonstration's generator and noisedens on a two-hour record: the robust
// estimate against the known noise spectrum, the plain average against the transients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "noisesim.h"
#include "scratch.h"

namespace {

// The record of the test and the band layout of tests/demo/short.answers.
constexpr double kHours = 2.0, kSps = 10.0;
constexpr int kNfft = 1024;
constexpr int kNb = 2;
constexpr int kNband[kNb] = {2, 8};
constexpr float kUfreq[kNb] = {0.05f, 0.5f};

struct Band {
    double freq, plain, robust, lo, hi;  // as written by noisedens, Hz and counts^2/Hz
    int nl = 0, width = 0;               // first frequency number and number of frequencies
    double known = 0.0;                  // the noise spectrum averaged over the band's frequencies
    double transients = 0.0;             // the transients' record-averaged density over the band
};

std::string generate(const std::string& dir) {
    return std::string(NOISESIM_EXE) + " --hours 2 --sps 10 --file-minutes 15 '" + dir +
           "' > '" + dir + "/noisesim.out'";
}

// First rows and widths of the bands, walked up the frequency axis as the estimator does.
std::vector<Band> band_layout() {
    std::vector<Band> b;
    int k = 0, nl = 1;
    for (;;) {
        Band x;
        x.nl = nl;
        x.width = kNband[k];
        b.push_back(x);
        float delta = static_cast<float>(kNband[k] / 2) - (kNband[k] % 2 == 0 ? 0.5f : 0.0f);
        nl += kNband[k];
        if (nl + kNband[k] > kNfft / 2) break;
        if ((static_cast<float>(nl) + delta) / static_cast<float>(kNfft) > kUfreq[k]) ++k;
        if (k >= kNb) break;
    }
    return b;
}

class DemoRecord : public ::testing::Test {
protected:
    static std::string dir, problem;
    static std::vector<Band> bands;

    static void SetUpTestSuite() {
        dir = fresh_dir();
        if (dir.empty()) {
            problem = "no work folder";
            return;
        }
        if (run(generate(dir)) != 0) {
            problem = "noisesim failed";
            return;
        }
        int st = run("cd '" + dir + "' && SACAUX='" DEMO_SACAUX "' '" NOISEDENS_EXE "' < '" DEMO_ANSWERS
                     "' > dialogue.txt 2> errors.txt");
        if (st != 0) {
            problem = "noisedens ended with status " + std::to_string(st) + ": " +
                      slurp(dir + "/errors.txt");
            return;
        }
        bands = band_layout();
        std::ifstream f(dir + "/short.psd");
        std::size_t i = 0;
        for (Band x; f >> x.freq >> x.plain >> x.robust >> x.lo >> x.hi; ++i) {
            if (i >= bands.size()) {
                problem = "more bands in the spectrum file than the answers make";
                return;
            }
            x.nl = bands[i].nl;
            x.width = bands[i].width;
            bands[i] = x;
        }
        if (i != bands.size()) {
            problem = "spectrum file holds " + std::to_string(i) + " bands, expected " +
                      std::to_string(bands.size());
            return;
        }

        // The same recipe as the program's, so the transients' density is that of the files.
        noisesim::Recipe r = noisesim::demo_recipe(kHours, kSps);
        noisesim::Record rec;
        std::string err;
        if (!noisesim::synthesize(r, rec, err)) {
            problem = err;
            return;
        }
        const double df = kSps / kNfft;             // frequency step of the sections
        const double dk = kSps / r.nsamp;           // frequency step of the whole record
        for (Band& b : bands) {
            for (int j = 0; j < b.width; ++j) b.known += noisesim::noise_psd(r.model, (b.nl + j) * df);
            b.known /= b.width;
            long k0 = std::lround((b.nl - 0.5) * df / dk), k1 = std::lround((b.nl + b.width - 0.5) * df / dk);
            if (k1 > r.nsamp / 2) k1 = r.nsamp / 2;
            for (long k = k0; k <= k1; ++k) b.transients += rec.tpsd[k];
            b.transients /= static_cast<double>(k1 - k0 + 1);
        }
    }
    static void TearDownTestSuite() {
        if (!dir.empty() && problem.empty()) run("rm -rf '" + dir + "'");
    }
    void SetUp() override {
        ASSERT_EQ(problem, "") << "work folder " << dir;
    }
};

std::string DemoRecord::dir, DemoRecord::problem;
std::vector<Band> DemoRecord::bands;

TEST_F(DemoRecord, BandsAtTheFrequenciesOfTheAnswers) {
    ASSERT_GT(bands.size(), 50u);
    for (const Band& b : bands) {
        double centre = (b.nl + (b.width - 1) / 2.0) * kSps / kNfft;
        EXPECT_NEAR(b.freq, centre, 1e-5 * centre) << "band from row " << b.nl;
        EXPECT_LE(b.lo, b.robust);
        EXPECT_LE(b.robust, b.hi);
    }
}

// The jackknife counts every raw estimate of a band as independent, while overlapping sections and
// neighbouring frequencies are not, so its band is somewhat narrow: on clean noise it holds the
// truth in about four bands of five.  Two in three is the floor here.
TEST_F(DemoRecord, RobustEstimateHoldsTheKnownSpectrumInMostBands) {
    int inside = 0, touched = 0, touched_inside = 0;
    std::string outside;
    for (const Band& b : bands) {
        bool in = b.lo <= b.known && b.known <= b.hi;
        inside += in;
        if (b.transients >= b.known) {
            ++touched;
            touched_inside += in;
        }
        if (!in) {
            char line[120];
            std::snprintf(line, sizeof line, "\n  %8.4f Hz: robust/known %.3f, band %.3f to %.3f",
                          b.freq, b.robust / b.known, b.lo / b.known, b.hi / b.known);
            outside += line;
        }
    }
    int n = static_cast<int>(bands.size());
    EXPECT_GE(3 * inside, 2 * n) << inside << " of " << n << " bands hold the known spectrum;"
                                 << " outside:" << outside;
    EXPECT_GE(3 * touched_inside, 2 * touched)
        << touched_inside << " of the " << touched << " bands that the transients touch";
}

// A band is touched when the transients, spread over the record, at least double its power.
TEST_F(DemoRecord, PlainAverageIsPulledUpWhereTheTransientsAre) {
    int touched = 0;
    for (const Band& b : bands) {
        if (b.transients < b.known) continue;
        ++touched;
        EXPECT_GT(b.plain, 1.5 * b.known) << b.freq << " Hz";
        EXPECT_GT(b.plain, b.hi) << b.freq << " Hz: plain average inside the robust band";
    }
    EXPECT_GE(touched, 20) << "the record's transients touch too few bands to show anything";
}

TEST_F(DemoRecord, GeneratorRepeatsItsRecord) {
    std::string again = fresh_dir();
    ASSERT_FALSE(again.empty());
    ASSERT_EQ(run(generate(again)), 0);
    for (int i = 1; i <= 8; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "/XX.DEMO.00.BHZ.%02d.SAC", i);
        std::string a = slurp(dir + name), b = slurp(again + name);
        EXPECT_EQ(a.size(), 632u + 4u * 9000u) << name;
        EXPECT_TRUE(a == b) << name << " differs between two runs";
    }
    EXPECT_FALSE(std::ifstream(again + "/XX.DEMO.00.BHZ.09.SAC").good());
    run("rm -rf '" + again + "'");
}

}  // namespace
