// arflat_test.cpp - the prewhitening fit: order limit, AR recovery, accuracy on real records against
// an independent least-squares fit, no-order and singular pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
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
    textio::testing::OutputCapture out(1), err(2);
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
        for (int t = 0; t < c.tau; ++t) EXPECT_NEAR(f.x[t], x[t] - f.dmean, 1e-6);
        // From tau+1 on the samples are close to the driving noise.
        double dev = 0.0;
        for (int t = c.tau; t < n; ++t) dev += (f.x[t] - e[t]) * (f.x[t] - e[t]);
        EXPECT_LT(std::sqrt(dev / (n - c.tau)), 0.1);
        EXPECT_EQ(f.err, "");
    }
}

// The samples of a real SAC file, read here without the reader: NPTS is header word 80 (byte 316),
// the header version 6 in word 77 (byte 304) tells the byte order, the samples start at byte 632.
std::vector<float> sac_samples(const std::string& name) {
    std::ifstream in(std::string(SAC_DATA) + "/" + name, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 632) return {};
    auto word = [&bytes](std::size_t at, bool swap) {
        unsigned char c[4];
        std::memcpy(c, &bytes[at], 4);
        if (swap) {
            std::swap(c[0], c[3]);
            std::swap(c[1], c[2]);
        }
        std::uint32_t w;
        std::memcpy(&w, c, 4);
        return w;
    };
    const bool swap = word(304, false) != 6;
    const std::size_t n = word(316, swap);
    if (bytes.size() < 632 + 4 * n) return {};
    std::vector<float> x(n);
    for (std::size_t t = 0; t < n; ++t) {
        const std::uint32_t w = word(632 + 4 * t, swap);
        std::memcpy(&x[t], &w, 4);
    }
    return x;
}

// The least-squares prediction of order p computed another way: demeaned in double, the normal
// equations solved by Cholesky, and the rms taken from the prediction errors themselves.
struct Reference {
    std::vector<double> a;
    double rms = 0.0;
};

Reference cholesky_fit(const std::vector<float>& x, int p) {
    const int n = static_cast<int>(x.size());
    double mean = 0.0;
    for (float v : x) mean += v;
    mean /= n;
    std::vector<double> d(x.begin(), x.end());
    for (double& v : d) v -= mean;

    std::vector<double> q(static_cast<std::size_t>(p * p)), w(static_cast<std::size_t>(p));
    auto at = [p](std::vector<double>& m, int r, int c) -> double& { return m[r * p + c]; };
    for (int j = 0; j < p; ++j) {
        for (int t = p; t < n; ++t) w[j] += d[t] * d[t - j - 1];
        for (int i = 0; i < p; ++i)
            for (int t = p; t < n; ++t) at(q, j, i) += d[t - i - 1] * d[t - j - 1];
    }
    std::vector<double> l(q.size());  // q = l l^T
    for (int j = 0; j < p; ++j) {
        double s = at(q, j, j);
        for (int k = 0; k < j; ++k) s -= at(l, j, k) * at(l, j, k);
        at(l, j, j) = std::sqrt(s);
        for (int i = j + 1; i < p; ++i) {
            double r = at(q, i, j);
            for (int k = 0; k < j; ++k) r -= at(l, i, k) * at(l, j, k);
            at(l, i, j) = r / at(l, j, j);
        }
    }
    Reference ref;
    std::vector<double> y(static_cast<std::size_t>(p));
    ref.a.assign(static_cast<std::size_t>(p), 0.0);
    for (int i = 0; i < p; ++i) {
        double s = w[i];
        for (int k = 0; k < i; ++k) s -= at(l, i, k) * y[k];
        y[i] = s / at(l, i, i);
    }
    for (int i = p - 1; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < p; ++k) s -= at(l, k, i) * ref.a[k];
        ref.a[i] = s / at(l, i, i);
    }
    double energy = 0.0;
    for (int t = p; t < n; ++t) {
        double e = d[t];
        for (int j = 0; j < p; ++j) e -= ref.a[j] * d[t - j - 1];
        energy += e * e;
    }
    ref.rms = std::sqrt(energy / (n - p));
    return ref;
}

// The fit's rms against the independent one.  The real broadband records have normal equations
// with condition numbers near 1e10 (TLY order 6: about 6e9): a single-precision solve leaves an rms
// near 700 on TLY, and on CRLZ order 12 a correlation above 1 and an rms of NaN.
struct AccuracyCase {
    const char* name;
    std::vector<float> x;
    int tau;
    double rel;  // allowed relative deviation of rms
};

TEST(Arflat, RmsAgreesWithAnIndependentDoubleFit) {
    const AccuracyCase cases[] = {
        {"AR(1) 0.9 around 5", ar_series(white_noise(20000, 7), 0.9, 0.0, 5.0), 1, 1e-6},
        {"AR(2) 0.5 -0.3", ar_series(white_noise(20000, 7), 0.5, -0.3, 0.0), 2, 1e-6},
        {"II.TLY.BHZ.SAC", sac_samples("II.TLY.BHZ.SAC"), 6, 1e-3},
        {"CRLZ.HHZ.10.NZ.SAC", sac_samples("CRLZ.HHZ.10.NZ.SAC"), 12, 1e-3},
    };
    for (const AccuracyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.x.size(), 1000u);
        const Reference ref = cholesky_fit(c.x, c.tau);
        const Fit f = run_fit(c.x, c.tau);
        EXPECT_EQ(f.err, "");
        ASSERT_TRUE(std::isfinite(f.rms));
        EXPECT_NEAR(f.rms, ref.rms, c.rel * ref.rms);
        EXPECT_LE(f.cor, 1.0f);
        EXPECT_GE(f.cor, 0.0f);
    }
    // The reference itself: the double-precision fit of TLY leaves an rms of about 80.7.
    EXPECT_NEAR(cholesky_fit(sac_samples("II.TLY.BHZ.SAC"), 6).rms, 80.7, 0.1);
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
