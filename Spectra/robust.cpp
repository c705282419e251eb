// robust.cpp - the robust band estimate: pool median, residual scale, Huber and EXPWT reweighting.
//
// The pool is sorted once per band.  Every residual table of a pass is the pool less one
// number, and rounding is monotone, so the k-th smallest residual is the k-th smallest pool value
// less that number, rounded: the scale estimates read their order statistics from the sorted pool
// instead of sorting the residuals again, with the same bits.  Bands whose values are not all
// finite take the plain route (sorting every pass), where that argument does not hold.
#include "spectral.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "poolorder.h"
#include "textio.h"

namespace spectral {

namespace {

// Below this exponent expf underflows to 0 for every input (the true value is under a thousandth
// of the least subnormal), so the EXPWT weight is expf(-0.3068528 * 0), checked once at start.
constexpr float kExpNegligible = -110.0f;

struct ExpShortcut {
    bool usable;
    float weight;
};

ExpShortcut exp_shortcut() {
    volatile float lo = kExpNegligible;  // evaluated at run time by the library in use
    const bool underflows = std::exp(static_cast<float>(lo)) == 0.0f &&
                            std::exp(static_cast<float>(lo) * 2.0f) == 0.0f &&
                            std::exp(-std::numeric_limits<float>::infinity()) == 0.0f;
    return {underflows, std::exp(-0.3068528f * 0.0f)};
}

const ExpShortcut g_exp = exp_shortcut();

// The band's pool, sorted, as keys and as values (fixed tables of the pool's size).
std::uint32_t g_keys[kMaxPool];
std::uint32_t g_swap[kMaxPool];
float g_sorted[kMaxPool];

// Least-significant-digit radix sort of 32-bit keys: four passes of 8 bits for small pools,
// three of 11 bits for large ones (the bucket tables then cost less than the passes saved).
template <int kBits>
void radix_passes(std::uint32_t* a, std::uint32_t* b, int n) {
    constexpr int kBuckets = 1 << kBits;
    constexpr int kPasses = (32 + kBits - 1) / kBits;
    for (int pass = 0; pass < kPasses; ++pass) {
        const int shift = pass * kBits;
        int count[kBuckets + 1] = {};
        for (int i = 0; i < n; ++i) ++count[((a[i] >> shift) & (kBuckets - 1)) + 1];
        for (int d = 0; d < kBuckets; ++d) count[d + 1] += count[d];
        for (int i = 0; i < n; ++i) b[count[(a[i] >> shift) & (kBuckets - 1)]++] = a[i];
        std::uint32_t* t = a;
        a = b;
        b = t;
    }
    // An odd number of passes leaves the result in the second table; bring it back.
    if (kPasses % 2 == 1)
        for (int i = 0; i < n; ++i) b[i] = a[i];
}

void radix_sort(std::uint32_t* a, std::uint32_t* b, int n) {
    if (n < 4096) radix_passes<8>(a, b, n);
    else radix_passes<11>(a, b, n);
}

bool all_finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void sort_pool(const float* temp, int nt) {
    for (int i = 0; i < nt; ++i) g_keys[i] = finite_key(temp[i]);
    radix_sort(g_keys, g_swap, nt);
    for (int i = 0; i < nt; ++i) g_sorted[i] = from_finite_key(g_keys[i]);
}

// The sorted residual of rank k (0-based) about centre c: (sorted pool)(k) - c.
inline float rres(float c, int k) { return g_sorted[k] - c; }

// S from the sorted pool, for residuals about the centre c.  Returns false (nothing computed)
// where the shortcut's conditions fail; the caller then uses scale_estimate on res.
bool scale_from_sorted(int nscal, float c, int nt, float xnt, float& scale) {
    if (!std::isfinite(c) || !std::isfinite(rres(c, 0)) || !std::isfinite(rres(c, nt - 1)))
        return false;
    if (nscal == 0) {
        long q3 = std::lround(0.75f * xnt);
        long q1 = std::lround(0.25f * xnt);
        if (q1 < 1) q1 = 1;
        if (q3 < 1) q3 = 1;
        scale = (rres(c, static_cast<int>(q3) - 1) - rres(c, static_cast<int>(q1) - 1)) / 2.1972246f;
        return true;
    }
    // Median deviation: the deviations d(k) = r(k) - xmed grow with k, so their absolute values
    // are two ascending runs (left of the sign change, read backwards, and right of it); merging
    // them up to the middle gives the order statistics a sort would.
    const float xmed = (nt % 2 == 1) ? rres(c, nt / 2) : (rres(c, nt / 2 - 1) + rres(c, nt / 2)) / 2.0f;
    if (!std::isfinite(xmed)) return false;
    auto dev = [&](int k) { return rres(c, k) - xmed; };
    if (!std::isfinite(dev(0)) || !std::isfinite(dev(nt - 1))) return false;
    int lo = 0, hi = nt;  // first rank with dev >= 0
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (dev(mid) >= 0.0f) hi = mid;
        else lo = mid + 1;
    }
    int left = lo - 1;
    int right = lo;
    const int want = nt / 2;  // 0-based rank of the upper middle value
    float prev = 0.0f, cur = 0.0f;
    for (int rank = 0; rank <= want; ++rank) {
        prev = cur;
        const bool take_left =
            right >= nt || (left >= 0 && std::fabs(dev(left)) <= std::fabs(dev(right)));
        if (take_left) cur = std::fabs(dev(left--));
        else cur = std::fabs(dev(right++));
    }
    if (nt % 2 == 1) scale = cur / 0.9624236f;
    else scale = (prev + cur) / 1.9248472f;
    return true;
}

}  // namespace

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
    if (nt < 1 || nt > kMaxPool) return 0.0f;
    if (nt == 1) flags |= kSingleMember;
    // With uin = 99 the threshold is the level a chi-square(2) variable exceeds with chance 1/nt.
    const float u0 = (uin == 99.0f) ? 2.0f * std::log(xnt) : uin;

    const bool sorted = all_finite(temp, nt);
    float xo;
    if (sorted) {
        sort_pool(temp, nt);
        xo = median_sorted(g_sorted, nt);
    } else {
        for (int i = 0; i < nt; ++i) res[i] = temp[i];
        sort_values(res, nt);
        xo = median_sorted(res, nt);
    }
    // The scale S of the residuals res = temp - c.
    auto estimate_scale = [&](float c) {
        const bool selectable = nscal == 0 || nscal == 1;
        if (!(selectable && sorted && scale_from_sorted(nscal, c, nt, xnt, scale)))
            scale = scale_estimate(nscal, res, restmp, nt, xnt, scale);
        if (scale == 0.0f) flags |= kZeroScale;
    };
    for (int i = 0; i < nt; ++i) res[i] = temp[i] - xo;
    estimate_scale(xo);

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
        estimate_scale(x);
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        xo = x;
        if (pass + 1 > 10) {
            textio::ldwrite(6, {" Huber computation did not converge at frequency=", freq});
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
            if (!(r < big)) wt[i] = 0.0f;
            else if (r < kExpNegligible && g_exp.usable) wt[i] = g_exp.weight;
            else wt[i] = std::exp(-0.3068528f * std::exp(r));
            x = x + wt[i] * temp[i];
            wtsum = wtsum + wt[i];
        }
        if (wtsum == 0.0f) flags |= kZeroWeightSum;
        x = x / wtsum;
        if (std::fabs(x - xo) <= 0.01f * xo) break;
        for (int i = 0; i < nt; ++i) res[i] = temp[i] - x;
        xo = x;
        if (pass + 1 > 10) {
            textio::ldwrite(6, {" EXPWT computation did not converge at frequency=", freq});
            flags |= kExpwtNoConvergence;
            break;
        }
    }
    return x;
}

}  // namespace spectral
