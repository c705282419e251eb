// qqplot.cpp - quantile-plot blocks of a band: the raw pool and the robustly weighted pool.
#include "spectral.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "poolorder.h"
#include "textio.h"

namespace spectral {

namespace {

// Sorts v(1..n) ascending with the positions in pos (1..n, as reals) carried along; equal values
// keep ascending positions, so the position column is the same on every run.  Key and position
// are packed into one integer (positions need 14 bits), so the sort compares integers only.
static_assert(kMaxPool < (1 << 14), "pool positions must fit in 14 bits");

void sort_carrying(float* v, float* pos, int n) {
    static std::uint64_t packed[kMaxPool];
    for (int i = 0; i < n; ++i)
        packed[i] = (order_key(v[i]) << 14) | static_cast<std::uint64_t>(pos[i] - 1.0f);
    std::sort(packed, packed + n);
    for (int i = 0; i < n; ++i) {
        const int p = static_cast<int>(packed[i] & 0x3fffu);
        pos[i] = static_cast<float>(p + 1);
    }
    // Values back from their positions: the caller's positions are 1..n in pool order.
    static float copy[kMaxPool];
    for (int i = 0; i < n; ++i) copy[i] = v[i];
    for (int i = 0; i < n; ++i) v[i] = copy[static_cast<int>(pos[i]) - 1];
}

// chi-square(2) quantile at probability (i - 0.5)/xn.
float quantile(float xn, int i) { return 2.0f * std::log(xn / (xn - static_cast<float>(i) + 0.5f)); }

}  // namespace

void qq_raw_block(int unit, float freq, float* res, float* xindex1, int nt, float xnt) {
    if (nt < 1 || nt > kMaxPool) return;
    for (int p = 1; p <= nt; ++p) xindex1[p - 1] = static_cast<float>(p);
    sort_carrying(res, xindex1, nt);
    float sum1 = 0.0f;
    for (int i = 0; i < nt; ++i) sum1 = sum1 + res[i] * res[i];
    // 8 is the mean square of a chi-square(2) variable.
    const float scal1 = std::sqrt(8.0f * xnt / sum1);
    textio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, nt});
    for (int i = 1; i <= nt; ++i) {
        textio::fwrite(unit, "(1x,5g15.7)", {quantile(xnt, i), scal1 * res[i - 1], xindex1[i - 1]});
    }
}

void qq_weighted_block(int unit, float freq, const float* temp, float* wt, float* xindex2,
                       int nt) {
    if (nt < 1 || nt > kMaxPool) return;
    for (int p = 1; p <= nt; ++p) {
        wt[p - 1] = wt[p - 1] * temp[p - 1];
        xindex2[p - 1] = static_cast<float>(p);
    }
    sort_carrying(wt, xindex2, nt);
    int n = 1;
    while (n <= nt && wt[n - 1] == 0.0f) ++n;
    const int m = nt - n + 1;
    const float xntw = static_cast<float>(m);
    float sum2 = 0.0f;
    for (int i = n; i <= nt; ++i) sum2 = sum2 + wt[i - 1] * wt[i - 1];
    const float scal2 = std::sqrt(8.0f * xntw / sum2);
    textio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, m});
    for (int i = 1; i <= m; ++i) {
        textio::fwrite(unit, "(1x,5g15.7)",
                    {quantile(xntw, i), scal2 * wt[n + i - 2], xindex2[n + i - 2]});
    }
}

}  // namespace spectral
