// arflat_test.cpp - the prewhitening fit: order limit, AR recovery, no-order and singular pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "abend_capture.h"
#include "arflat.h"
#include "textio.h"

namespace {

// Gaussian white noise of unit variance from a fixed seed (Box-Muller on a 64-bit LCG).
std::vector<float> white_noise(int n, unsigned long long seed) {
    std::vector<float> e(static_cast<std::size_t>(n));
    auto uniform = [&seed]() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(seed >> 11) + 0.5) / 9007199254740992.0;
    };
    for (auto& v : e) {
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        v = static_cast<float>(r * std::cos(6.283185307179586 * uniform()));
    }
    return e;
}

// x(t) = c1 x(t-1) + c2 x(t-2) + e(t) + level.
std::vector<float> ar_series(const std::vector<float>& e, double c1, double c2, double level) {
    std::vector<float> x(e.size());
    double x1 = 0.0, x2 = 0.0;
    for (std::size_t t = 0; t < e.size(); ++t) {
        const double v = c1 * x1 + c2 * x2 + e[t];
        x2 = x1;
        x1 = v;
        x[t] = static_cast<float>(v + level);
    }
    return x;
}

struct Fit {
    std::vector<float> x;
    std::vector<double> b;
    int tau = 0;
    float cor = 0, rms = 0, dmean = 0;
    std::string out, err;
};

// Runs arflat on a copy of x with a taps table of 60 entries preset to a marker.
Fit run_fit(std::vector<float> x, int tau) {
    Fit f;
    f.x = std::move(x);
    f.b.assign(60, 777.0);
    f.tau = tau;
    tio::testing::OutputCapture out(1), err(2);
    arflat(static_cast<int>(f.x.size()), f.x.data(), f.b.data(), f.tau, f.cor, f.rms, f.dmean);
    f.err = err.text();
    f.out = out.text();
    return f;
}

TEST(Arflat, OrderAbove48IsLoweredAndTheCallerSeesIt) {
    const Fit f = run_fit(white_noise(3000, 1), 60);
    EXPECT_EQ(f.tau, 48);
    for (int j = 0; j < 48; ++j) {
        EXPECT_NE(f.b[j], 777.0) << "tap " << j + 1;
        EXPECT_LT(std::fabs(f.b[j]), 0.2) << "white noise has no predictable part, tap " << j + 1;
    }
    EXPECT_EQ(f.b[48], 777.0) << "nothing is written past the 48th tap";
    EXPECT_EQ(f.err, "");
    EXPECT_EQ(f.out, "");
}

// Known autoregressions are recovered; the taps come back negated (prediction-error filter).
struct ArCase {
    const char* name;
    double c1, c2, level;
    int tau;
};

TEST(Arflat, RecoversKnownAutoregressions) {
    const ArCase cases[] = {
        {"AR(1) 0.9 around 5", 0.9, 0.0, 5.0, 1},
        {"AR(2) 0.5 -0.3", 0.5, -0.3, 0.0, 2},
    };
    for (const ArCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 20000;
        const std::vector<float> e = white_noise(n, 7);
        const std::vector<float> x = ar_series(e, c.c1, c.c2, c.level);
        const Fit f = run_fit(x, c.tau);
        EXPECT_EQ(f.tau, c.tau);
        EXPECT_NEAR(f.b[0], -c.c1, 0.02);
        if (c.tau == 2) {
            EXPECT_NEAR(f.b[1], -c.c2, 0.02);
        }
        EXPECT_EQ(f.b[c.tau], 777.0);
        EXPECT_NEAR(f.dmean, c.level, 0.3);
        EXPECT_NEAR(f.rms, 1.0, 0.03) << "the prediction errors are the unit-variance noise";
        // The first tau samples are only demeaned.
        for (int t = 0; t < c.tau; ++t) EXPECT_EQ(f.x[t], x[t] - f.dmean);
        // From tau+1 on the samples are close to the driving noise.
        double dev = 0.0;
        for (int t = c.tau; t < n; ++t) dev += (f.x[t] - e[t]) * (f.x[t] - e[t]);
        EXPECT_LT(std::sqrt(dev / (n - c.tau)), 0.1);
        EXPECT_EQ(f.err, "");
    }
}

TEST(Arflat, Ar1CorrelationIsTheExplainedShare) {
    const Fit f = run_fit(ar_series(white_noise(40000, 3), 0.9, 0.0, 0.0), 1);
    EXPECT_NEAR(f.cor, 0.81, 0.02);
}

TEST(Arflat, OrderZeroOnlyRemovesTheMean) {
    const Fit f = run_fit({1.0f, 2.0f, 3.0f, 4.0f}, 0);
    EXPECT_EQ(f.tau, 0);
    EXPECT_EQ(f.dmean, 2.5f);
    EXPECT_EQ(f.x, (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
    EXPECT_EQ(f.cor, 0.0f);
    EXPECT_FLOAT_EQ(f.rms, std::sqrt(1.25f));
    EXPECT_EQ(f.b[0], 777.0) << "no taps after the leading 1";
    EXPECT_EQ(f.err, "");
}

TEST(Arflat, AllZeroPieceWarnsWithTheOrderAndGivesTheIdentityFilter) {
    const Fit f = run_fit(std::vector<float>(500, 0.0f), 5);
    EXPECT_EQ(f.err, "Warning from QR decomposition in WHITEN, INFO is not 0! info=    5\n");
    EXPECT_EQ(f.out, "");
    for (int j = 0; j < 5; ++j) EXPECT_EQ(f.b[j], 0.0) << "tap " << j + 1;
    EXPECT_EQ(f.b[5], 777.0);
    for (float v : f.x) EXPECT_EQ(v, 0.0f);
}

TEST(Arflat, PieceNoLongerThanTheOrderHasNoEquationsAndReadsNothingBeyondIt) {
    // Exactly sized storage, so that the sanitizer build sees any read past the piece.
    const Fit f = run_fit({1.0f, 2.0f, 6.0f}, 5);
    EXPECT_EQ(f.err, "Warning from QR decomposition in WHITEN, INFO is not 0! info=    5\n");
    EXPECT_EQ(f.dmean, 3.0f);
    EXPECT_EQ(f.x, (std::vector<float>{-2.0f, -1.0f, 3.0f}));
}

TEST(Arflat, RepeatedFitsDoNotCarryStateFromTheLastCall) {
    const std::vector<float> x = ar_series(white_noise(5000, 11), 0.6, 0.0, 1.0);
    const Fit first = run_fit(x, 3);
    run_fit(ar_series(white_noise(800, 12), -0.4, 0.2, -3.0), 7);
    run_fit(std::vector<float>(300, 0.0f), 4);  // singular: leaves the solver's tables as they were
    const Fit again = run_fit(x, 3);
    EXPECT_EQ(again.x, first.x);
    EXPECT_EQ(std::vector<double>(again.b.begin(), again.b.begin() + 3),
              std::vector<double>(first.b.begin(), first.b.begin() + 3));
    EXPECT_EQ(again.cor, first.cor);
    EXPECT_EQ(again.rms, first.rms);
}

}  // namespace
