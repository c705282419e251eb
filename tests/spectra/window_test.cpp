// Prolate windows and their mean square, on the designed values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spectral.h"

using spectral::cplx;

namespace {

// The number of expected values also sets the window length.
struct WindowCase {
    int nwind;
    std::vector<double> w;  // expected window values, 7 significant digits
    double wsum;            // expected mean square (0: not checked)
};

class WindowValues : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowValues, MatchDesignedValues) {
    const WindowCase& c = GetParam();
    const int n = static_cast<int>(c.w.size());
    // prolate multiplies the data in place, so an input of ones returns the window itself.
    std::vector<cplx> x(n, cplx(1.0f, 0.0f));
    spectral::prolate(x.data(), n, c.nwind);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(x[i].real(), c.w[i], 6e-7 * c.w[i]) << "entry " << i + 1;
        EXPECT_EQ(x[i].imag(), 0.0f);
    }
    if (c.wsum != 0.0) {
        // The work array goes in as zeros, so window_mean_square has to fill it itself. For the
        // 8-point pi window the squares of the first four values add up to 4.00814, and twice that
        // over 8 is 1.0020357.
        std::vector<cplx> work(n);
        EXPECT_NEAR(spectral::window_mean_square(work.data(), n, c.nwind), c.wsum, 1e-7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowValues,
    ::testing::Values(
        WindowCase{0, {0.005148181, 0.1518011, 0.8401523, 1.808611, 1.808611, 0.8401523, 0.1518011,
                       0.005148181}, 0.99999994},
        WindowCase{1, {0.4865649, 0.8369703, 1.145484, 1.326177, 1.326177, 1.145484, 0.8369703,
                       0.4865649}, 1.0020357},
        WindowCase{0, {0.4109184, 0.4109184}, 0.0},
        WindowCase{1, {1.002269, 1.002269}, 0.0},
        // Any window choice other than 0 is the pi window.
        WindowCase{7, {1.002269, 1.002269}, 0.0}));

TEST(Window, ScalesBothPartsAlikeAndKeepsZero) {
    std::vector<cplx> ones(8, cplx(1.0f, 0.0f));
    // The window is read back from the ones to serve as the reference factor for the mixed data
    // below.
    spectral::prolate(ones.data(), 8, 0);
    std::vector<cplx> x = {cplx(2.0f, -3.0f), cplx(0.0f, 0.0f), cplx(-1.5f, 4.0f), cplx(0.0f, 1.0f),
                           cplx(1.0f, 1.0f),  cplx(5.0f, 0.0f), cplx(0.25f, -8.0f), cplx(0.0f, 0.0f)};
    const std::vector<cplx> before = x;
    spectral::prolate(x.data(), 8, 0);
    for (int i = 0; i < 8; ++i) {
        const double w = ones[i].real();
        // The added 1 keeps the tolerance usable where a part is zero or small.
        EXPECT_NEAR(x[i].real(), w * before[i].real(), 1e-6 * (1 + std::fabs(before[i].real())));
        EXPECT_NEAR(x[i].imag(), w * before[i].imag(), 1e-6 * (1 + std::fabs(before[i].imag())));
    }
    EXPECT_EQ(x[1], cplx(0.0f, 0.0f));
    EXPECT_EQ(x[7], cplx(0.0f, 0.0f));
}

TEST(Window, LongWindowsHaveUnitMeanSquare) {
    std::vector<cplx> work(1000);
    for (int nwind : {0, 1}) {
        EXPECT_NEAR(spectral::window_mean_square(work.data(), 1000, nwind), 1.0, 1e-6)
            << "nwind " << nwind;
    }
}

TEST(Window, PeaksAndEndsOfLongWindows) {
    // Symmetric; 4-pi peaks at ~1.98394 and ends near 8.5e-5; pi peaks at ~1.35011, ends ~0.3239.
    const int n = 8001;
    std::vector<cplx> a(n, cplx(1.0f, 0.0f)), b(n, cplx(1.0f, 0.0f));
    spectral::prolate(a.data(), n, 0);
    spectral::prolate(b.data(), n, 1);
    // The length is odd, so n / 2 = 4000 is the exact centre, where the window peaks.
    EXPECT_NEAR(a[n / 2].real(), 1.9839443, 1e-6);
    EXPECT_NEAR(b[n / 2].real(), 1.35011, 1e-5);
    EXPECT_NEAR(a[0].real(), 8.5e-5, 1e-5);
    EXPECT_NEAR(b[0].real(), 0.3239, 1e-3);
    // Samples every 97th entry against its mirror image. Since 8000 is not a multiple of 97,
    // indices past the centre test new pairs instead of repeating earlier ones.
    for (int i = 0; i < n; i += 97) EXPECT_NEAR(a[i].real(), a[n - 1 - i].real(), 1e-6);
}

}  // namespace
