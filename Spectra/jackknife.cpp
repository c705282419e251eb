// jackknife.cpp - delete-one confidence limits of the robust band estimate on the log scale.
#include "spectral.h"

#include <cmath>

namespace spectral {

void jackknife(const float* temp, const float* wt, int nt, float xnt, float sryy, float* syyd1,
               float& sryylo, float& sryyhi, unsigned& flags) {
    if (nt < 1 || nt > kPoolMax) return;
    float syyd1av = 0.0f;
    for (int i = 0; i < nt; ++i) {
        float s = 0.0f;
        float w = 0.0f;
        for (int n = 0; n < nt; ++n) {
            if (n == i) continue;
            s = s + wt[n] * temp[n];
            w = w + wt[n];
        }
        if (w == 0.0f) flags |= kJackknifeZeroWeight;
        syyd1[i] = std::log(s / w);
        syyd1av = syyd1av + syyd1[i];
    }
    syyd1av = syyd1av / xnt;
    float var = 0.0f;
    for (int i = 0; i < nt; ++i) {
        const float d = syyd1av - syyd1[i];
        var = var + d * d;
    }
    // (xnt - 1)/xnt times the sum of squares: the jackknife variance of the log estimate.
    const float err = std::exp(1.96f * std::sqrt((xnt - 1.0f) / xnt * var));
    sryyhi = sryy * err;
    sryylo = sryy / err;
}

}  // namespace spectral
