// sft.cpp - the prewhitening filter's frequency response (Goertzel-Reinsch recurrence) and its power.
#include "spectral.h"

#include <cmath>

#include "textio.h"

namespace spectral {

// Runs from the last coefficient back to x[0] and yields ct = sum of x[m] cos(m om) and st = minus
// the sum of x[m] sin(m om), m from 0. With n = 1 that is ct = x[0] and st zero.
void sft(const double* x, int n, double om, double& ct, double& st) {
    // Truncation picks the branch: 0 below pi/3, 1 up to 2 pi/3, 2 or more beyond. For om = pi/2
    // the quotient is 1.5, giving 1.
    const long l = static_cast<long>(6.0 * om / 6.283185307179586);
    const double s = std::sin(om);
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0, e = 0.0;
    // Reinsch's modification keeps the recurrence stable near om = 0 and om = pi, where the
    // plain Goertzel coefficient 2 cos(om) loses the information in its last digits.
    if (l == 0) {
        const double h = std::sin(om / 2.0);
        b = -4.0 * (h * h);
        for (int m = 1; m <= n; ++m) {
            const double y = x[n - m];
            c = a;
            d = e;
            a = y + b * d + c;
            e = a + d;
        }
    } else if (l == 1) {
        b = 2.0 * std::cos(om);
        for (int m = 1; m <= n; ++m) {
            const double y = x[n - m];
            a = y + b * e - d;
            d = e;
            e = a;
        }
    } else {
        const double h = std::cos(om / 2.0);
        b = 4.0 * (h * h);
        for (int m = 1; m <= n; ++m) {
            const double y = x[n - m];
            c = a;
            d = e;
            a = y + b * d - c;
            e = a - d;
        }
    }
    st = -(s * d);
    // One formula serves all three branches, since a and b are shifted together: near 0, b is 2
    // cos(om) - 2 and a is a difference of successive terms; near pi, b is 2 cos(om) + 2 and a is
    // their sum.
    ct = a - b * d / 2.0;
}

bool filter_response(const double* arf, int nar, int nfft, float xnfft, float* ar) {
    const bool taps_ok = nar >= 1 && nar <= kMaxTaps;
    const bool length_ok = nfft >= 2 && nfft <= kMaxTransform;
    if (!taps_ok || !length_ok) {
        textio::ldwrite(0, {"Prewhitening response refused: taps", nar, " length", nfft});
        return false;
    }
    for (int i = 1; i <= nfft / 2; ++i) {
        // Same bins as the section spectra, i = 1 to nfft/2 without frequency zero, so ar[i - 1]
        // divides the matching power.
        const double om = static_cast<double>(i) * 6.283185307179586 / static_cast<double>(xnfft);
        double ct = 0.0, st = 0.0;
        sft(arf, nar, om, ct, st);
        ar[i - 1] = static_cast<float>(ct * ct + st * st);
    }
    return true;
}

// Dividing by ones leaves the section powers unchanged.
void unit_response(int nfft, float* ar) {
    const int half = nfft / 2 < kSyyRows ? nfft / 2 : kSyyRows;
    for (int i = 0; i < half; ++i) ar[i] = 1.0f;
}

}  // namespace spectral
