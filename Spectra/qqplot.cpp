// qqplot.cpp - quantile-plot blocks of a band: the raw pool and the robustly weighted pool.
#include "spectral.h"

#include <algorithm>
#include <cmath>

#include "poolorder.h"
#include "textio.h"

namespace spectral {

namespace {

// Sorts v(1..n) ascending with the positions in pos carried along; equal values keep ascending
// positions, so the position column is the same on every run.
void sort_carrying(float* v, float* pos, int n, int* order) {
    for (int i = 0; i < n; ++i) order[i] = i;
    std::sort(order, order + n, [&](int a, int b) {
        const auto ka = order_key(v[a]);
        const auto kb = order_key(v[b]);
        return ka < kb || (ka == kb && pos[a] < pos[b]);
    });
    // Apply the permutation through the scratch of the index table's own values.
    static float tv[kPoolMax];
    static float tp[kPoolMax];
    for (int i = 0; i < n; ++i) {
        tv[i] = v[order[i]];
        tp[i] = pos[order[i]];
    }
    for (int i = 0; i < n; ++i) {
        v[i] = tv[i];
        pos[i] = tp[i];
    }
}

int g_order[kPoolMax];

// chi-square(2) quantile at probability (i - 0.5)/xn.
float quantile(float xn, int i) { return 2.0f * std::log(xn / (xn - static_cast<float>(i) + 0.5f)); }

}  // namespace

void qq_raw_block(int unit, float freq, float* res, float* xindex1, int nt, float xnt) {
    if (nt < 1 || nt > kPoolMax) return;
    for (int p = 1; p <= nt; ++p) xindex1[p - 1] = static_cast<float>(p);
    sort_carrying(res, xindex1, nt, g_order);
    float sum1 = 0.0f;
    for (int i = 0; i < nt; ++i) sum1 = sum1 + res[i] * res[i];
    // 8 is the mean square of a chi-square(2) variable.
    const float scal1 = std::sqrt(8.0f * xnt / sum1);
    tio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, nt});
    for (int i = 1; i <= nt; ++i) {
        tio::fwrite(unit, "(1x,5g15.7)", {quantile(xnt, i), scal1 * res[i - 1], xindex1[i - 1]});
    }
}

void qq_weighted_block(int unit, float freq, const float* temp, float* wt, float* xindex2,
                       int nt) {
    if (nt < 1 || nt > kPoolMax) return;
    for (int p = 1; p <= nt; ++p) {
        wt[p - 1] = wt[p - 1] * temp[p - 1];
        xindex2[p - 1] = static_cast<float>(p);
    }
    sort_carrying(wt, xindex2, nt, g_order);
    int n = 1;
    while (n <= nt && wt[n - 1] == 0.0f) ++n;
    const int m = nt - n + 1;
    const float xntw = static_cast<float>(m);
    float sum2 = 0.0f;
    for (int i = n; i <= nt; ++i) sum2 = sum2 + wt[i - 1] * wt[i - 1];
    const float scal2 = std::sqrt(8.0f * xntw / sum2);
    tio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, m});
    for (int i = 1; i <= m; ++i) {
        tio::fwrite(unit, "(1x,5g15.7)",
                    {quantile(xntw, i), scal2 * wt[n + i - 2], xindex2[n + i - 2]});
    }
}

}  // namespace spectral
