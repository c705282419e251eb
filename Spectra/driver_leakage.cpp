// driver_leakage.cpp - the leakage of the pieces' means into the lowest bands: no mean is removed
// before the transform, so a record's mean passes through the window into the bands near zero
// frequency.  The run names the bands whose plain average it alone raises noticeably.
#include <cmath>
#include <string>

#include "noisedens.h"

namespace noisedens {

void ones_power(const spectral::Transform& t, int nfft, float scale, float* wpow) {
    // A section holding only a mean m gives m^2 times these estimates, in every piece: the window
    // and the transform are the same for all.
    spectral::transform(t);
    const std::complex<float>* w = t.table;
    for (int i = 1; i <= nfft / 2; ++i) {
        const float a = std::abs(w[i]);
        wpow[i - 1] = (scale * 4.0f) * (a * a);
    }
}

void add_mean_power(const float* data, int npts, int nsections, const float* ar, int nfft,
                    double* meanpow) {
    if (npts < 1 || nsections < 1) return;
    double sum = 0.0;
    for (int k = 0; k < npts; ++k) sum += data[k];
    const double m = sum / npts;
    for (int i = 0; i < nfft / 2; ++i) meanpow[i] += nsections * m * m / ar[i];
}

void name_mean_leakage(const spectral::BandTables& bands, int l, int nsect, const float* wpow,
                       const double* meanpow) {
    std::string list;
    int first = 0;       // first band named
    int last = 0;        // last band named
    int run_from = 0;    // first band of the run of neighbours being collected
    auto close_run = [&]() {
        if (run_from == 0) return;
        if (!list.empty()) list += ", ";
        list += std::to_string(run_from);
        if (last > run_from) list += " to " + std::to_string(last);
        run_from = 0;
    };
    for (int b = 1; b <= l; ++b) {
        const int nl = bands.nl[b - 1];
        const int width = bands.width[b - 1];
        double leak = 0.0;
        for (int i = nl; i < nl + width; ++i) leak += wpow[i - 1] * meanpow[i - 1];
        leak /= static_cast<double>(nsect) * width;
        const double snyy = bands.snyy[b - 1];
        // Raised by more than 10 %: the average without the means, snyy - leak, times 1.1 is
        // below snyy.
        if (!std::isfinite(snyy) || !(leak > 0.1 * (snyy - leak))) continue;
        if (run_from != 0 && b != last + 1) close_run();
        if (run_from == 0) run_from = b;
        if (first == 0) first = b;
        last = b;
    }
    close_run();
    if (first == 0) return;
    note(std::string("The pieces' means alone raise the plain average of ") +
         (first == last ? "band " : "bands ") + list + " (" + num(bands.freq[first - 1]) +
         (first == last ? "" : " to " + num(bands.freq[last - 1])) +
         " cycles per sample) by more than 10 %.");
    note("Remove the mean of each record before the estimate (the AR prewhitening removes it too).");
}

}  // namespace noisedens
