// prolate.cpp - the 4-pi and pi prolate data windows and the window's mean square.
#include "spectral.h"

#include <cmath>

namespace spectral {

namespace {

// Polynomial coefficients in u = 1 - x^2, highest power first, exactly as designed.
constexpr double kFourPi[22] = {
    2.6197747176990865e-11, 2.981202586212574e-10,  3.0793023552299688e-09,
    2.8727486379692355e-08, 2.4073904863499727e-07, 1.801135941032311e-06,
    1.1948784162527709e-05, 6.974627664150947e-05,  0.00035507361197109844,
    0.0015607376779150112,  0.005854201507214244,   0.018482388295519674,
    0.04831567114072051,    0.10252816895203815,    0.1723358327149915,
    0.22242525852102707,    0.21163435697968191,    0.14041394473085306,
    0.05992394053289235,    0.01447650989763285,    0.0015672417352380246,
    4.290463314003411e-05};

constexpr double kPi[11] = {
    5.347693901692085e-11, 2.2654256220146654e-09, 7.807510200422966e-08, 2.1373409644281953e-06,
    4.5094847544714944e-05, 0.0007049895722148317, 0.007741269330406475, 0.05528062745207758,
    0.22753754228751827, 0.43433904277546204, 0.22902051859068018};

// Horner's rule from the top coefficient: u*c_top, then (p + c_j)*u, the constant added last.
double horner(const double* c, int ncoef, double u) {
    double p = u * c[0];
    for (int j = 1; j < ncoef - 1; ++j) p = (p + c[j]) * u;
    return p + c[ncoef - 1];
}

// The value w(i) of the window of n points, in double precision.
double window_value(int i, double dn, bool fourpi) {
    // The normalisation is taken afresh per value, as the window itself is.
    const double d = fourpi ? std::sqrt(2.0 / 0.508125548147497) : std::sqrt(2.0);
    const double* coef = fourpi ? kFourPi : kPi;
    const int ncoef = fourpi ? 22 : 11;
    const double xi = (static_cast<double>(i) * 2.0 + (-1.0)) / dn + (-1.0);
    const double u = (1.0 - xi) * (xi + 1.0);
    return d * horner(coef, ncoef, u);
}

}  // namespace

void prolate(cplx* x, int n, int nwind) {
    if (n < 1) return;
    const bool fourpi = (nwind == 0);
    const double dn = static_cast<double>(n);
    for (int i = 1; i <= n; ++i) {
        const double w = window_value(i, dn, fourpi);
        const double re = x[i - 1].real();
        const double im = x[i - 1].imag();
        // A complex product by (w, 0), written out so that both parts see the same factor.
        x[i - 1] = cplx(static_cast<float>(w * re - 0.0 * im), static_cast<float>(w * im + 0.0 * re));
    }
}

void window_values(double* w, int n, int nwind) {
    const double dn = static_cast<double>(n);
    for (int i = 1; i <= n; ++i) w[i - 1] = window_value(i, dn, nwind == 0);
}

double window_mean_square(cplx* work, int nfft, int nwind) {
    if (nfft < 1 || nfft > kMaxDatasect) return 0.0;
    for (int i = 0; i < nfft; ++i) work[i] = cplx(1.0f, 0.0f);
    prolate(work, nfft, nwind);
    double sum = 0.0;
    for (int i = 0; i < nfft; ++i) {
        const float m = std::abs(work[i]);
        sum += static_cast<double>(m * m);
    }
    return sum / static_cast<double>(nfft);
}

}  // namespace spectral
