// reference.cpp - the literal band phase: every sort done in full, every sum formed afresh.
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "textio.h"

namespace reference {

namespace {

using spectral::kMaxPool;
using spectral::kSyyRows;

// Ascending; -0 before +0; NaN last, by bits (the program's one sorting order).
std::uint64_t key(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    // Bit 32 lies above any key an ordinary float or infinity can get, so NaNs land at the end.
    if ((b & 0x7f800000u) == 0x7f800000u && (b & 0x007fffffu) != 0) return 0x100000000ull | b;
    // Flipping a negative's bits makes larger magnitudes smaller; setting the top bit of a
    // positive lifts it above them. So -0 gives 0x7fffffff and +0 gives 0x80000000.
    return (b & 0x80000000u) ? static_cast<std::uint64_t>(~b) : static_cast<std::uint64_t>(b | 0x80000000u);
}

void ssort1(float* a, int n) {
    std::sort(a, a + n, [](float x, float y) { return key(x) < key(y); });
}

// Sorts the pairs by a, equal keys by b, through a permutation, so a and b stay unmoved while the
// comparator reads them. The static work arrays limit n to kMaxPool and rule out concurrent calls.
void ssort2(float* a, float* b, int n) {
    static int ord[kMaxPool];
    static float ta[kMaxPool], tb[kMaxPool];
    for (int i = 0; i < n; ++i) ord[i] = i;
    std::sort(ord, ord + n, [&](int i, int j) {
        return key(a[i]) < key(a[j]) || (key(a[i]) == key(a[j]) && b[i] < b[j]);
    });
    for (int i = 0; i < n; ++i) {
        ta[i] = a[ord[i]];
        tb[i] = b[ord[i]];
    }
    std::memcpy(a, ta, sizeof(float) * n);
    std::memcpy(b, tb, sizeof(float) * n);
}

// Needs a sorted array with m at least 1; m = 4 averages a[1] and a[2].
float median(const float* a, int m) {
    if (m % 2 == 1) return a[m / 2];
    return (a[m / 2 - 1] + a[m / 2]) / 2.0f;
}

// Spread of the residuals by the rule nscal picks. res keeps its order because the sorting is done
// in restmp. Any nscal other than 0 or 1 hands back the scale the caller already had.
float scale_s(int nscal, const float* res, float* restmp, int nt, float xnt, float previous) {
    if (nscal == 0) {
        for (int i = 0; i < nt; ++i) restmp[i] = res[i];
        ssort1(restmp, nt);
        // One-based ranks, halves rounded away from zero: nt = 10 gives q3 = 8 and q1 = 3. With nt
        // = 1, q1 would round to 0, hence the floor at 1.
        long q3 = std::lround(0.75f * xnt), q1 = std::lround(0.25f * xnt);
        if (q1 < 1) q1 = 1;
        if (q3 < 1) q3 = 1;
        return (restmp[q3 - 1] - restmp[q1 - 1]) / 2.1972246f;
    }
    if (nscal == 1) {
        for (int i = 0; i < nt; ++i) restmp[i] = res[i];
        ssort1(restmp, nt);
        const float xmed = median(restmp, nt);
        for (int i = 0; i < nt; ++i) restmp[i] = std::fabs(res[i] - xmed);
        ssort1(restmp, nt);
        if (nt % 2 == 1) return restmp[nt / 2] / 0.9624236f;
        // The divisor is twice 0.9624236, which folds in the averaging of the two middle
        // deviations.
        return (restmp[nt / 2 - 1] + restmp[nt / 2]) / 1.9248472f;
    }
    return previous;
}

// Weighted mean found by reweighting in two stages, starting from the median. The first stage
// settles centre and scale; the second holds that scale fixed and applies a sharper cut. On return
// wt holds the weights that formed the returned mean, which jackknife and weighted_block rely on.
float robust(const float* temp, int nt, float xnt, int nscal, float uin, float big, float freq,
             float& scale, float* res, float* restmp, float* wt) {
    const float u0 = (uin == 99.0f) ? 2.0f * std::log(xnt) : uin;
    for (int i = 0; i < nt; ++i) res[i] = temp[i];
    ssort1(res, nt);
    float xo = median(res, nt);
    for (int i = 0; i < nt; ++i) res[i] = temp[i] - xo;
    scale = scale_s(nscal, res, restmp, nt, xnt, scale);
    float x = 0.0f;
    int pass = 1;
    for (;;) {
        float wtsum = 0.0f;
        x = 0.0f;
        for (int i = 0; i < nt; ++i) {
            const float r = res[i] / scale;
            // Only high values lose weight: r = 6 gets sqrt(0.25) = 0.5, while low ones keep 1.
            if (r > 1.5f) wt[i] = std::sqrt(1.5f / r);
            else wt[i] = 1.0f;
            x = x + wt[i] * temp[i];
            wtsum = wtsum + wt[i];
        }
        x = x / wtsum;
        // Residuals and scale are renewed before the convergence test, so the second stage starts
        // from ones that match the latest x.
        for (int i = 0; i < nt; ++i) res[i] = temp[i] - x;
        scale = scale_s(nscal, res, restmp, nt, xnt, scale);
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        xo = x;
        pass = pass + 1;
        // Ten passes at most; after the message the last x is still used.
        if (pass > 10) {
            textio::ldwrite(6, {" Huber computation did not converge at frequency=", freq});
            break;
        }
    }
    xo = x;
    pass = 1;
    for (;;) {
        float wtsum = 0.0f;
        x = 0.0f;
        for (int i = 0; i < nt; ++i) {
            const float r = u0 * (res[i] / scale - u0);
            // The weight falls steeply around res / scale = u0, where r = 0 and it is about 0.736.
            // Beyond big the inner exp would overflow, so the weight is set to 0 directly.
            if (r < big) wt[i] = std::exp(-0.3068528f * std::exp(r));
            else wt[i] = 0.0f;
            x = x + wt[i] * temp[i];
            wtsum = wtsum + wt[i];
        }
        x = x / wtsum;
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        for (int i = 0; i < nt; ++i) res[i] = temp[i] - x;
        xo = x;
        pass = pass + 1;
        if (pass > 10) {
            textio::ldwrite(6, {" EXPWT computation did not converge at frequency=", freq});
            break;
        }
    }
    return x;
}

// Drops one value at a time, takes the log of the weighted mean of the rest, and turns the scatter
// of those logs into limits. The weights are not re-estimated for each omission.
void jackknife(const float* temp, const float* wt, int nt, float xnt, float sryy, float* syyd1,
               float& lo, float& hi) {
    float syyd1av = 0.0f;
    for (int i = 0; i < nt; ++i) {
        float s = 0.0f, w = 0.0f;
        for (int n = 0; n < nt; ++n) {
            if (n != i) {
                s = s + wt[n] * temp[n];
                w = w + wt[n];
            }
        }
        syyd1[i] = std::log(s / w);
        syyd1av = syyd1av + syyd1[i];
    }
    syyd1av = syyd1av / xnt;
    float var = 0.0f;
    for (int i = 0; i < nt; ++i) var = var + (syyd1av - syyd1[i]) * (syyd1av - syyd1[i]);
    // The error is formed in logs, so it becomes a factor: logs 0 and 1 give var = 0.5 and err =
    // exp(0.98), about 2.66. The limits lie at equal ratios either side of sryy.
    const float err = std::exp(1.96f * std::sqrt((xnt - 1.0f) / xnt * var));
    hi = sryy * err;
    lo = sryy / err;
}

// Sorts res in place, with xindex1 carrying each value's one-based place in the pool, and writes
// it against theoretical quantiles.
void raw_block(int unit, float freq, float* res, float* xindex1, int nt, float xnt) {
    for (int p = 1; p <= nt; ++p) xindex1[p - 1] = static_cast<float>(p);
    ssort2(res, xindex1, nt);
    float sum1 = 0.0f;
    for (int i = 0; i < nt; ++i) sum1 = sum1 + res[i] * res[i];
    // Makes the mean square of the scaled values 8, that of a chi-square variable with two degrees
    // of freedom.
    const float scal1 = std::sqrt(8.0f * xnt / sum1);
    textio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, nt});
    for (int i = 1; i <= nt; ++i) {
        // The chi-square quantile -2 ln(1 - p) at p = (i - 0.5) / nt. The half keeps the last
        // point finite: for nt = 10 it is 2 ln 20, about 5.99.
        const float pp = 2.0f * std::log(xnt / (xnt - static_cast<float>(i) + 0.5f));
        textio::fwrite(unit, "(1x,5g15.7)", {pp, scal1 * res[i - 1], xindex1[i - 1]});
    }
}

// Overwrites wt with weight times value, so it must run after jackknife has used the weights.
void weighted_block(int unit, float freq, const float* temp, float* wt, float* xindex2, int nt) {
    for (int p = 1; p <= nt; ++p) {
        wt[p - 1] = wt[p - 1] * temp[p - 1];
        xindex2[p - 1] = static_cast<float>(p);
    }
    ssort2(wt, xindex2, nt);
    int n = 1;
    while (n <= nt && wt[n - 1] == 0.0f) ++n;
    // Leading zero products are left out of the count and the plot. With nt = 10 and three zeros,
    // n = 4 and m = 7, so i = 1 reads wt[3] and i = 7 reads wt[9].
    const int m = nt - n + 1;
    const float xntw = static_cast<float>(m);
    float sum2 = 0.0f;
    for (int i = n; i <= nt; ++i) sum2 = sum2 + wt[i - 1] * wt[i - 1];
    const float scal2 = std::sqrt(8.0f * xntw / sum2);
    textio::fwrite(unit, "(1x,g15.7,1x,i6)", {freq, m});
    for (int i = 1; i <= m; ++i) {
        const float pp = 2.0f * std::log(xntw / (xntw - static_cast<float>(i) + 0.5f));
        textio::fwrite(unit, "(1x,5g15.7)", {pp, scal2 * wt[n + i - 2], xindex2[n + i - 2]});
    }
}

// One-based row i of one-based section n; each section occupies kSyyRows consecutive floats.
float at(const float* syy, int i, int n) { return syy[static_cast<std::ptrdiff_t>(n - 1) * kSyyRows + (i - 1)]; }

}  // namespace

int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const spectral::QqPlots& qq,
               float& scale, spectral::PoolTables& pool, spectral::BandTables& bands, bool& cut) {
    // Stays true on the early returns for a width below 1 or a pool too large for the tables.
    cut = true;
    const float big = std::log(std::numeric_limits<float>::max());
    // k is the entry of nband and ufreq in use, l the band being formed, nl its first row and kfr
    // the current plot range.
    int k = 1, l = 1, nl = 1, kfr = 1;
    for (;;) {
        const int width = nband[k - 1];
        if (width < 1) return l - 1;
        if (static_cast<long long>(nl) + width - 1 > nfft / 2) {
            // The check at the loop's end used the old width, so a wider new entry can still
            // overrun here. That is a normal end unless not even the first band fits.
            cut = l == 1;
            return l - 1;
        }
        const int nt = nsect * width;
        if (nt > kMaxPool) return l - 1;
        // Offset from the first row to the band's centre: width 3 gives 1, width 4 gives 1.5.
        const float delta = static_cast<float>(width / 2) - ((width % 2 == 0) ? 0.5f : 0.0f);
        bands.freq[l - 1] = (static_cast<float>(nl) + delta) / xnfft;
        const float freq = bands.freq[l - 1];
        bands.nl[l - 1] = nl;
        bands.width[l - 1] = width;
        if (qq.on) {
            while (freq > qq.qqfrhi[kfr - 1] && kfr < qq.nfr) kfr = kfr + 1;
        }
        const float xnt = static_cast<float>(nt);
        float sum = 0.0f;
        // Rows outside, sections inside: float sums depend on the order of addition, so changing
        // it can change the last bits.
        for (int ii = 0; ii < width; ++ii)
            for (int n = 1; n <= nsect; ++n) sum = sum + at(syy, nl + ii, n);
        bands.snyy[l - 1] = sum / xnt;
        const bool plot = qq.on && qq.qqfrlo[kfr - 1] <= freq && freq <= qq.qqfrhi[kfr - 1];
        if (uin != 0.0f) {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n) pool.temp[(n - 1) + ii * nsect] = at(syy, nl + ii, n);
            bands.sryy[l - 1] = robust(pool.temp, nt, xnt, nscal, uin, big, freq, scale, pool.res,
                                       pool.restmp, pool.wt);
            jackknife(pool.temp, pool.wt, nt, xnt, bands.sryy[l - 1], pool.syyd1,
                      bands.sryylo[l - 1], bands.sryyhi[l - 1]);
            if (plot) {
                // raw_block sorts its input, so it gets a copy; weighted_block still needs temp in
                // step with wt.
                for (int p = 0; p < nt; ++p) pool.res[p] = pool.temp[p];
                raw_block(qq.raw_unit, freq, pool.res, pool.xindex1, nt, xnt);
                weighted_block(qq.weighted_unit, freq, pool.temp, pool.wt, pool.xindex2, nt);
            }
        } else if (plot) {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n) pool.res[(n - 1) + ii * nsect] = at(syy, nl + ii, n);
            raw_block(qq.raw_unit, freq, pool.res, pool.xindex1, nt, xnt);
        }
        nl = nl + width;
        if (nl + width > nfft / 2) break;
        // Tests the next band's centre, assuming the current width, against this entry's upper
        // frequency; k moves on by at most one entry per band.
        if ((static_cast<float>(nl) + delta) / xnfft > ufreq[k - 1]) k = k + 1;
        // Both breaks come before l is raised, so l is the number of finished bands.
        if (k > nb) break;
        l = l + 1;
    }
    cut = false;
    return l;
}

}  // namespace reference
