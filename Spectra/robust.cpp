// robust.cpp - the robust band estimate: pool median, residual scale, Huber and EXPWT reweighting.
#include "spectral.h"

#include <cmath>
#include <limits>

#include "poolorder.h"
#include "textio.h"

namespace spectral {

float overflow_threshold() { return std::log(std::numeric_limits<float>::max()); }

float median_sorted(const float* a, int m) {
    if (m % 2 == 1) return a[m / 2];
    return (a[m / 2 - 1] + a[m / 2]) / 2.0f;
}

float scale_estimate(int nscal, const float* res, float* restmp, int nt, float xnt,
                     float previous) {
    if (nscal != 0 && nscal != 1) return previous;
    for (int i = 0; i < nt; ++i) restmp[i] = res[i];
    sort_values(restmp, nt);
    if (nscal == 0) {
        // ln 9: the interquartile range of a chi-square variable with two degrees of freedom.
        long q3 = std::lround(0.75f * xnt);
        long q1 = std::lround(0.25f * xnt);
        if (q1 < 1) q1 = 1;  // a pool of one member: order statistic 0 does not exist
        if (q3 < 1) q3 = 1;
        return (restmp[q3 - 1] - restmp[q1 - 1]) / 2.1972246f;
    }
    // 2 asinh(1/2): the median absolute deviation of a chi-square variable with two degrees
    // of freedom; the even case divides the middle pair's sum by twice that.
    const float xmed = median_sorted(restmp, nt);
    for (int i = 0; i < nt; ++i) restmp[i] = std::fabs(res[i] - xmed);
    sort_values(restmp, nt);
    if (nt % 2 == 1) return restmp[nt / 2] / 0.9624236f;
    return (restmp[nt / 2 - 1] + restmp[nt / 2]) / 1.9248472f;
}

float robust(const float* temp, int nt, float xnt, int nscal, float uin, float big, float freq,
             float& scale, float* res, float* restmp, float* wt, unsigned& flags) {
    if (nt < 1 || nt > kPoolMax) return 0.0f;
    if (nt == 1) flags |= kSingleMember;
    // With uin = 99 the threshold is the level a chi-square(2) variable exceeds with chance 1/nt.
    const float u0 = (uin == 99.0f) ? 2.0f * std::log(xnt) : uin;

    for (int i = 0; i < nt; ++i) res[i] = temp[i];
    sort_values(res, nt);
    float xo = median_sorted(res, nt);
    for (int i = 0; i < nt; ++i) res[i] = temp[i] - xo;
    scale = scale_estimate(nscal, res, restmp, nt, xnt, scale);
    if (scale == 0.0f) flags |= kZeroScale;

    float x = 0.0f;
    for (int pass = 1;; ++pass) {
        float wtsum = 0.0f;
        x = 0.0f;
        for (int i = 0; i < nt; ++i) {
            const float r = res[i] / scale;
            wt[i] = (r > 1.5f) ? std::sqrt(1.5f / r) : 1.0f;
            x = x + wt[i] * temp[i];
            wtsum = wtsum + wt[i];
        }
        if (wtsum == 0.0f) flags |= kZeroWeightSum;
        x = x / wtsum;
        for (int i = 0; i < nt; ++i) res[i] = temp[i] - x;
        scale = scale_estimate(nscal, res, restmp, nt, xnt, scale);
        if (scale == 0.0f) flags |= kZeroScale;
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        xo = x;
        if (pass + 1 > 10) {
            tio::ldwrite(6, {" Huber computation did not converge at frequency=", freq});
            flags |= kHuberNoConvergence;
            break;
        }
    }

    xo = x;
    for (int pass = 1;; ++pass) {
        float wtsum = 0.0f;
        x = 0.0f;
        for (int i = 0; i < nt; ++i) {
            const float r = u0 * (res[i] / scale - u0);
            // 0.3068528 = 1 - ln 2: a residual of exactly u0 scale units keeps the weight 2/e.
            wt[i] = (r < big) ? std::exp(-0.3068528f * std::exp(r)) : 0.0f;
            x = x + wt[i] * temp[i];
            wtsum = wtsum + wt[i];
        }
        if (wtsum == 0.0f) flags |= kZeroWeightSum;
        x = x / wtsum;
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        for (int i = 0; i < nt; ++i) res[i] = temp[i] - x;
        xo = x;
        if (pass + 1 > 10) {
            tio::ldwrite(6, {" EXPWT computation did not converge at frequency=", freq});
            flags |= kExpwtNoConvergence;
            break;
        }
    }
    return x;
}

}  // namespace spectral
