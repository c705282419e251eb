// estimate.cpp - the survey's spectral estimator: section placement, the section spectra of one
// window, the band layouts and the plain, robust and jackknife band values in double precision.
#include "estimate.h"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spectral.h"

namespace survey {

// =============================================================================================
// Section placement
// =============================================================================================

namespace {

// noisedens's layout of one piece, in the precision Real.  In single precision it is noisedens's
// own arithmetic (count, pair offset and next pair start), exact while the sample numbers are
// integers a float holds.
template <typename Real>
std::vector<std::int64_t> layout(std::int64_t npts, int n, int nwind) {
    std::vector<std::int64_t> starts;
    const Real offs = nwind == 0 ? Real(0.29) : Real(0.5);
    const Real xn = static_cast<Real>(n);
    const Real r = static_cast<Real>(npts) / xn;
    const Real a = Real(1) - offs;
    const Real v = (r - a) / offs;
    if (!(v >= Real(1))) return starts;
    const auto count = static_cast<std::int64_t>(v);
    const auto koff = static_cast<std::int64_t>(offs * xn);
    const Real back = (Real(1) - offs * Real(2)) * xn;
    starts.reserve(static_cast<std::size_t>(count));
    std::int64_t k = 1;  // 1-based sample number where the next pair begins
    for (std::int64_t pair = 0; pair < count / 2; ++pair) {
        starts.push_back(k - 1);
        starts.push_back(k - 1 + koff);
        k += n;
        k = static_cast<std::int64_t>(static_cast<Real>(k) - back);
    }
    if (count % 2 == 1) starts.push_back(k - 1);
    // The count keeps every section inside; rounding far beyond single precision's exact integers
    // must not take one past the end.
    while (!starts.empty() && starts.back() + n > npts) starts.pop_back();
    return starts;
}

}  // namespace

std::vector<std::int64_t> section_starts(std::int64_t npts, int n, int nwind) {
    if (n < 2 || npts < n) return {};
    constexpr std::int64_t kExactInFloat = std::int64_t{1} << 24;
    if (npts <= kExactInFloat && n <= kExactInFloat) return layout<float>(npts, n, nwind);
    return layout<double>(npts, n, nwind);
}

// =============================================================================================
// One pool
// =============================================================================================

namespace {

const double kLn9 = std::log(9.0);              // interquartile range of chi-square(2)
const double kMadChi2 = 2.0 * std::asinh(0.5);  // median absolute deviation of chi-square(2)
const double kOneLessLn2 = 1.0 - std::log(2.0); // a residual of u0 scale units keeps weight 2/e
const double kBig = std::log(std::numeric_limits<double>::max());  // exp(r) overflows beyond
constexpr int kMaxPasses = 10;
constexpr double kSettled = 0.01;               // a stage ends when the estimate moves <= 1 %

bool settled(double x, double xo) { return std::fabs(x - xo) <= kSettled * xo; }

// Whether a stage of passes ends with pass `pass` (from 1), whose estimate x follows xo: it
// settled, or it was the last pass (marked kNotConverged).
bool stage_ends(int pass, double x, double xo, unsigned& marks) {
    if (settled(x, xo)) return true;
    if (pass < kMaxPasses) return false;
    marks |= kNotConverged;
    return true;
}

// Median of the ascending table a of m >= 1 values.
double median_sorted(const double* a, std::size_t m) {
    if (m % 2 == 1) return a[m / 2];
    return (a[m / 2 - 1] + a[m / 2]) / 2.0;
}

}  // namespace

// The residual scale of pool - c.  The pool is sorted once per band in sorted_: the residuals'
// order statistics are those of the pool less c.
double PoolEstimator::scale_about(std::span<const double> pool, double c, int nscal,
                                  unsigned& marks) {
    const std::size_t nt = pool.size();
    double scale;
    if (nscal != 1) {
        const double xnt = static_cast<double>(nt);
        const auto q3 = std::max<long long>(1, std::llround(0.75 * xnt));
        const auto q1 = std::max<long long>(1, std::llround(0.25 * xnt));
        scale = ((sorted_[q3 - 1] - c) - (sorted_[q1 - 1] - c)) / kLn9;
    } else {
        const double xmed = median_sorted(sorted_.data(), nt) - c;
        for (std::size_t i = 0; i < nt; ++i) dev_[i] = std::fabs((pool[i] - c) - xmed);
        // Upper middle value by selection; for an even pool the lower middle one is the largest
        // value below it.
        const std::size_t mid = nt / 2;
        std::nth_element(dev_.begin(), dev_.begin() + static_cast<std::ptrdiff_t>(mid),
                         dev_.begin() + static_cast<std::ptrdiff_t>(nt));
        if (nt % 2 == 1) {
            scale = dev_[mid] / kMadChi2;
        } else {
            const double lower = *std::max_element(dev_.begin(), dev_.begin() + static_cast<std::ptrdiff_t>(mid));
            scale = (lower + dev_[mid]) / (2.0 * kMadChi2);
        }
    }
    if (scale == 0.0) marks |= kDegenerate;
    return scale;
}

PoolValues PoolEstimator::estimate(std::span<const double> pool, int nscal, double uin) {
    PoolValues v;
    const std::size_t nt = pool.size();
    nt_ = nt;
    if (nt == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        v.plain = v.robust = v.lower = v.upper = nan;
        v.marks = kDegenerate;
        return v;
    }
    if (sorted_.size() < nt) {
        sorted_.resize(nt);
        res_.resize(nt);
        dev_.resize(nt);
        wt_.resize(nt);
        upper_sums_.resize(nt + 1);
    }
    const double xnt = static_cast<double>(nt);
    double sum = 0;
    for (double p : pool) sum += p;
    v.plain = sum / xnt;
    if (nt == 1) v.marks |= kDegenerate;

    // With uin = 99 the threshold is the level a chi-square(2) variable exceeds with chance 1/nt.
    const double u0 = uin == 99.0 ? 2.0 * std::log(xnt) : uin;
    PoolValues split = v;
    if (std::isfinite(sum) && nt >= 2 && u0 > 0 && estimate_split(pool, nscal, u0, split)) return split;
    return estimate_direct(pool, nscal, u0, v);
}

namespace {

// EXPWT weight exp(-(1 - ln 2) e^r) of a member r scale units (in u0's measure) beyond u0.  Below
// kUnitWeight, (1 - ln 2) e^r < 2^-54 and the weight rounds to exactly 1.
constexpr double kUnitWeight = -40.0;
double expwt(double r) { return r < kBig ? std::exp(-kOneLessLn2 * std::exp(r)) : 0.0; }

}  // namespace

namespace {

// Order-preserving key of a double: the bits with the sign bit flipped for positive values, all
// bits flipped for negative ones.
std::uint64_t order_key(double x) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return b ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(b) >> 63) | (std::uint64_t{1} << 63));
}

// Orders a[0..n) (no NaN) as the passes need it: positions i1 <= mid - 1 <= mid <= i3 hold their
// order statistics with nothing larger before them, and a[i3..n) is ascending.  One bucket pass on
// the high bits of the keys (4096 buckets over the keys' span), then a sort of each bucket that
// holds a chosen position and of every bucket above i3's; the buckets below stay unsorted.
//   keys, spill (in/out) work space of n values each
void order_for_passes(double* a, std::size_t n, std::size_t i1, std::size_t mid, std::size_t i3,
                      std::uint64_t* keys, double* spill) {
    constexpr int kBucketBits = 12;
    constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
    static thread_local std::uint32_t start[kBuckets + 1], next[kBuckets];
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = order_key(a[i]);
        keys[i] = k;
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kBucketBits);
    std::memset(start, 0, sizeof start);
    for (std::size_t i = 0; i < n; ++i) ++start[((keys[i] - lo) >> shift) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) {
        start[b + 1] += start[b];
        next[b] = start[b];
    }
    for (std::size_t i = 0; i < n; ++i) spill[next[(keys[i] - lo) >> shift]++] = a[i];
    std::memcpy(a, spill, n * sizeof(double));
    auto bucket_of = [&](std::size_t p) {
        return static_cast<std::size_t>(std::upper_bound(start, start + kBuckets + 1, static_cast<std::uint32_t>(p)) - start) - 1;
    };
    std::size_t sorted_to = 0;  // buckets below this one sorted or passed over
    for (const std::size_t p : {i1, mid == 0 ? mid : mid - 1, mid, i3}) {
        const std::size_t b = bucket_of(p);
        if (b < sorted_to) continue;
        std::sort(a + start[b], a + start[b + 1]);
        sorted_to = b + 1;
    }
    for (std::size_t b = sorted_to; b < kBuckets; ++b) std::sort(a + start[b], a + start[b + 1]);
}

// Below this many members selection and a comparison sort are quicker than the bucket pass.
constexpr std::size_t kBucketsFrom = 512;

// The Huber tail of members p[0..n), all above the threshold: sum of sqrt(k / (p - c)) p into num
// and of the weights into den (k = 1.5 scale), in two interleaved running sums, two members at a
// time (one SSE2 register where the machine has it, the same sums in the same order otherwise).
void huber_tail(const double* p, std::size_t n, double c, double k, double& num, double& den) {
    double n0 = 0, n1 = 0, d0 = 0, d1 = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    __m128d vn = _mm_setzero_pd(), vd = _mm_setzero_pd();
    const __m128d vc = _mm_set1_pd(c), vk = _mm_set1_pd(k);
    for (; j + 2 <= n; j += 2) {
        const __m128d x = _mm_loadu_pd(p + j);
        const __m128d w = _mm_sqrt_pd(_mm_div_pd(vk, _mm_sub_pd(x, vc)));
        vn = _mm_add_pd(vn, _mm_mul_pd(w, x));
        vd = _mm_add_pd(vd, w);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, vn);
    n0 = lanes[0], n1 = lanes[1];
    _mm_storeu_pd(lanes, vd);
    d0 = lanes[0], d1 = lanes[1];
#else
    for (; j + 2 <= n; j += 2) {
        const double w0 = std::sqrt(k / (p[j] - c)), w1 = std::sqrt(k / (p[j + 1] - c));
        n0 += w0 * p[j];
        n1 += w1 * p[j + 1];
        d0 += w0;
        d1 += w1;
    }
#endif
    if (j < n) {
        const double w = std::sqrt(k / (p[j] - c));
        n0 += w * p[j];
        d0 += w;
    }
    num += n0 + n1;
    den += d0 + d1;
}

}  // namespace

bool PoolEstimator::estimate_split(std::span<const double> pool, int nscal, double u0, PoolValues& v) {
    const std::size_t nt = pool.size();
    double* a = sorted_.data();
    std::copy(pool.begin(), pool.end(), a);
    // The order statistics the passes read, by selection: the middle, the quartiles.
    const std::size_t mid = nt / 2;
    const double xnt = static_cast<double>(nt);
    const auto i3 = static_cast<std::size_t>(std::max<long long>(1, std::llround(0.75 * xnt)) - 1);
    const auto i1 = static_cast<std::size_t>(std::max<long long>(1, std::llround(0.25 * xnt)) - 1);
    // Large pools are ordered by a bucket pass; small ones by selection of the middle and the
    // quartiles and a sort of the members above the upper quartile.
    const bool buckets = nt >= kBucketsFrom;
    if (buckets) {
        if (keys_.size() < nt) keys_.resize(nt), spill_.resize(nt);
        order_for_passes(a, nt, i1, mid, i3, keys_.data(), spill_.data());
    } else {
        std::nth_element(a, a + mid, a + nt);
        if (i3 > mid) std::nth_element(a + mid + 1, a + i3, a + nt);
        if (i1 < mid) std::nth_element(a, a + i1, a + mid);
    }
    const double q1 = a[i1], q3 = a[i3];
    const double median = nt % 2 == 1 ? a[mid] : (*std::max_element(a + std::min(i1, mid - 1), a + mid) + a[mid]) / 2.0;

    // Members a[0..i3] lie at or below q3; the rest, above it, sorted with their running sums.
    const std::size_t nlow = i3 + 1;
    double low_sum = 0;
    for (std::size_t i = 0; i < nlow; ++i) low_sum += a[i];
    double* up = a + nlow;
    const std::size_t nup = nt - nlow;
    if (!buckets) std::sort(up, up + nup);
    double* sums = upper_sums_.data();
    sums[0] = 0;
    for (std::size_t j = 0; j < nup; ++j) sums[j + 1] = sums[j] + up[j];

    auto scale_at = [&](double c, double& scale) {
        if (nscal != 1) {
            scale = ((q3 - c) - (q1 - c)) / kLn9;
        } else {
            const double xmed = median - c;
            for (std::size_t i = 0; i < nt; ++i) dev_[i] = std::fabs((a[i] - c) - xmed);
            const auto m = static_cast<std::ptrdiff_t>(mid);
            std::nth_element(dev_.begin(), dev_.begin() + m, dev_.begin() + static_cast<std::ptrdiff_t>(nt));
            scale = nt % 2 == 1 ? dev_[mid] / kMadChi2
                                : (*std::max_element(dev_.begin(), dev_.begin() + m) + dev_[mid]) / (2.0 * kMadChi2);
        }
        return std::isfinite(scale) && scale > 0.0;
    };
    // One weighted mean: members for which `reduced` is false weigh 1, `weight` weighs the others.
    // `reduced` is false below some threshold; when that lies above q3 (the usual case), the
    // members at or below q3 enter as their sum, else they are weighed one by one.
    std::size_t first_reduced = 0;
    bool low_reduced = false;
    auto weighted_mean = [&](auto reduced, auto weight, auto tail, double& x) {
        low_reduced = reduced(q3);
        double num = low_sum;
        double den = static_cast<double>(nlow);
        if (low_reduced) {
            num = den = 0;
            for (std::size_t i = 0; i < nlow; ++i) {
                const double w = reduced(a[i]) ? weight(a[i]) : 1.0;
                num += w * a[i];
                den += w;
            }
        }
        first_reduced = static_cast<std::size_t>(std::partition_point(up, up + nup, [&](double p) { return !reduced(p); }) - up);
        num += sums[first_reduced];
        den += static_cast<double>(first_reduced);
        tail(up + first_reduced, nup - first_reduced, num, den);
        x = num / den;
        return den != 0.0;  // all weights 0: a degenerate pool
    };

    double xo = median, scale = 0, x = 0;
    if (!scale_at(xo, scale)) return false;
    // One-sided Huber passes: members above the estimate by more than 1.5 scale units lose weight.
    for (int pass = 1;; ++pass) {
        const double c = xo;
        const double s = scale;
        const double k = 1.5 * s;
        if (!weighted_mean([&](double p) { return (p - c) / s > 1.5; }, [&](double p) { return std::sqrt(k / (p - c)); },
                           [&](const double* p, std::size_t n, double& num, double& den) { huber_tail(p, n, c, k, num, den); },
                           x))
            return false;
        if (!scale_at(x, scale)) return false;
        if (stage_ends(pass, x, xo, v.marks)) break;
        xo = x;
    }
    // EXPWT passes with the last Huber scale: members beyond u0 scale units get no weight.
    xo = x;
    const double s = scale;
    double c = x;
    auto r_of = [&](double p) { return u0 * ((p - c) / s - u0); };
    for (int pass = 1;; ++pass) {
        auto tail = [&](const double* p, std::size_t n, double& num, double& den) {
            for (std::size_t j = 0; j < n; ++j) {
                const double w = expwt(r_of(p[j]));
                num += w * p[j];
                den += w;
            }
        };
        if (!weighted_mean([&](double p) { return r_of(p) >= kUnitWeight; }, [&](double p) { return expwt(r_of(p)); }, tail, x))
            return false;
        if (stage_ends(pass, x, xo, v.marks)) break;
        c = xo = x;
    }
    v.robust = x;
    // The last pass's weights in pool order: 1 below its first reduced member, when that lay
    // above q3.
    const double unit_below = low_reduced ? -std::numeric_limits<double>::infinity()
                              : first_reduced < nup ? up[first_reduced] : std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < nt; ++i) {
        const double p = pool[i];
        wt_[i] = p < unit_below || r_of(p) < kUnitWeight ? 1.0 : expwt(r_of(p));
    }
    if (!jackknife_limits(pool, weights(), v.robust, v.lower, v.upper)) v.marks |= kDegenerate;
    return true;
}

namespace {

// Below this share of the total ln(1 - u) is taken from its series.
constexpr double kSeriesBelow = 1e-3;

}  // namespace

// Every pass over every member in pool order: pools outside the split's case (non-finite members,
// scales that are not positive, weights that are all 0).
PoolValues PoolEstimator::estimate_direct(std::span<const double> pool, int nscal, double u0, PoolValues v) {
    const std::size_t nt = pool.size();
    std::copy(pool.begin(), pool.end(), sorted_.begin());
    std::sort(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(nt));
    double xo = median_sorted(sorted_.data(), nt);
    for (std::size_t i = 0; i < nt; ++i) res_[i] = pool[i] - xo;
    double scale = scale_about(pool, xo, nscal, v.marks);

    double x = 0;
    for (int pass = 1;; ++pass) {
        double wtsum = 0;
        x = 0;
        for (std::size_t i = 0; i < nt; ++i) {
            const double r = res_[i] / scale;
            wt_[i] = r > 1.5 ? std::sqrt(1.5 / r) : 1.0;
            x += wt_[i] * pool[i];
            wtsum += wt_[i];
        }
        if (wtsum == 0.0) v.marks |= kDegenerate;
        x /= wtsum;
        for (std::size_t i = 0; i < nt; ++i) res_[i] = pool[i] - x;
        scale = scale_about(pool, x, nscal, v.marks);
        if (stage_ends(pass, x, xo, v.marks)) break;
        xo = x;
    }

    xo = x;
    for (int pass = 1;; ++pass) {
        double wtsum = 0;
        x = 0;
        for (std::size_t i = 0; i < nt; ++i) {
            wt_[i] = expwt(u0 * (res_[i] / scale - u0));
            x += wt_[i] * pool[i];
            wtsum += wt_[i];
        }
        if (wtsum == 0.0) v.marks |= kDegenerate;
        x /= wtsum;
        if (stage_ends(pass, x, xo, v.marks)) break;
        for (std::size_t i = 0; i < nt; ++i) res_[i] = pool[i] - x;
        xo = x;
    }
    v.robust = x;
    if (!jackknife_limits(pool, weights(), v.robust, v.lower, v.upper)) v.marks |= kDegenerate;
    return v;
}

double log_one_less(double u) {
    // Terms up to u^6/6: the next one is below u * 1e-18 / 7, far under the rounding of the sum.
    return -u * (1.0 + u * (1.0 / 2 + u * (1.0 / 3 + u * (1.0 / 4 + u * (1.0 / 5 + u * (1.0 / 6))))));
}

bool jackknife_limits(std::span<const double> pool, std::span<const double> wt, double centre,
                      double& lower, double& upper) {
    const std::size_t nt = pool.size();
    double total = 0, wtotal = 0;
    for (std::size_t i = 0; i < nt; ++i) {
        total += wt[i] * pool[i];
        wtotal += wt[i];
    }
    // The log leave-one-out estimates' sum of squared deviations, from their sums about the log
    // of the whole weighted mean (close to their mean, so the difference of the sums loses
    // little), with no chain of divisions from member to member.
    bool ok = true;
    double shift = std::log(total / wtotal);
    if (!std::isfinite(shift)) shift = 0;
    // A member of weight 1 that is a small part u = x / total of the total: its estimate is
    // ln(total - x) - ln(wtotal - 1) = ln(1 - u) + ln(total / (wtotal - 1)), the first term by
    // its series.
    const double unit_shift = std::log(total / (wtotal - 1.0)) - shift;
    const bool series = total > 0 && wtotal > 1.0 && std::isfinite(unit_shift) && std::isfinite(total);
    const double per_total = 1.0 / total;
    auto by_series = [&](std::size_t i) {
        const double u = pool[i] * per_total;
        return series && wt[i] == 1.0 && u >= 0 && u < kSeriesBelow;
    };
    auto deviation = [&](std::size_t i) {
        if (by_series(i)) return log_one_less(pool[i] * per_total) + unit_shift;
        const double w = wtotal - wt[i];
        if (!(w > 0.0)) ok = false;
        return std::log((total - wt[i] * pool[i]) / w) - shift;
    };
    // Even and odd members in two interleaved sums, two at a time (one SSE2 register where the
    // machine has it, the same sums otherwise); a pair with a member outside the series is
    // completed member by member.
    double s1[2] = {0, 0}, s2[2] = {0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    if (series) {
        __m128d v1 = _mm_setzero_pd(), v2 = _mm_setzero_pd();
        const __m128d per = _mm_set1_pd(per_total), below = _mm_set1_pd(kSeriesBelow), one = _mm_set1_pd(1.0),
                      zero = _mm_setzero_pd(), at = _mm_set1_pd(unit_shift);
        const __m128d c2 = _mm_set1_pd(1.0 / 2), c3 = _mm_set1_pd(1.0 / 3), c4 = _mm_set1_pd(1.0 / 4),
                      c5 = _mm_set1_pd(1.0 / 5), c6 = _mm_set1_pd(1.0 / 6);
        for (; i + 2 <= nt; i += 2) {
            const __m128d u = _mm_mul_pd(_mm_loadu_pd(pool.data() + i), per);
            const __m128d in = _mm_and_pd(_mm_cmpeq_pd(_mm_loadu_pd(wt.data() + i), one),
                                          _mm_and_pd(_mm_cmpge_pd(u, zero), _mm_cmplt_pd(u, below)));
            __m128d h = _mm_add_pd(c5, _mm_mul_pd(u, c6));
            h = _mm_add_pd(c4, _mm_mul_pd(u, h));
            h = _mm_add_pd(c3, _mm_mul_pd(u, h));
            h = _mm_add_pd(c2, _mm_mul_pd(u, h));
            h = _mm_add_pd(one, _mm_mul_pd(u, h));
            __m128d d = _mm_add_pd(_mm_sub_pd(zero, _mm_mul_pd(u, h)), at);
            if (_mm_movemask_pd(in) != 3) d = _mm_set_pd(deviation(i + 1), deviation(i));
            v1 = _mm_add_pd(v1, d);
            v2 = _mm_add_pd(v2, _mm_mul_pd(d, d));
        }
        _mm_storeu_pd(s1, v1);
        _mm_storeu_pd(s2, v2);
    }
#endif
    for (; i < nt; ++i) {
        const double d = deviation(i);
        s1[i & 1] += d;
        s2[i & 1] += d * d;
    }
    const double sum1 = s1[0] + s1[1], sum2 = s2[0] + s2[1];
    const double xnt = static_cast<double>(nt);
    // (nt - 1)/nt times the sum of squares: the jackknife variance of the log estimate.
    double ss = sum2 - sum1 * sum1 / xnt;
    if (ss < 0) ss = 0;  // rounding; NaN stays NaN
    const double err = std::exp(1.96 * std::sqrt((xnt - 1.0) / xnt * ss));
    upper = centre * err;
    lower = centre / err;
    return ok;
}

// =============================================================================================
// Small pools
// =============================================================================================

namespace {

// The rows and columns of the table of small-pool biases.
constexpr int kBiasSections[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 50, 60, 80, 100};
constexpr int kBiasFreqs[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 24, 32, 48, 64};
constexpr std::size_t kBiasRows = std::size(kBiasSections), kBiasColumns = std::size(kBiasFreqs);

// The bias in dB of the robust estimate (10 log10 of its mean against the true level) on white
// Gaussian noise: bench/pool_bias table --window W --scale S --cxx (sections of 1024 samples,
// bands from frequency number 9 on, 1100 to 2000 trials per row, standard errors at most
// 0.009 dB).
// [window: 4-pi, pi][scale: interquartile, median deviation][sections][frequencies].
constexpr double kBias[2][2][kBiasRows][kBiasColumns] = {
    {
        {  // 4pi, iqr: a row per count of sections, a column per count of frequencies
            /*   1 */ {-0.01, -0.15, -0.85, -0.41, -0.22, -0.20, -0.59, -0.37, -0.25, -0.24, -0.50, -0.37, -0.27, -0.33, -0.30, -0.26, -0.22, -0.17, -0.14},
            /*   2 */ {-0.24, -0.47, -0.24, -0.38, -0.23, -0.32, -0.23, -0.28, -0.22, -0.26, -0.21, -0.24, -0.21, -0.20, -0.17, -0.16, -0.13, -0.09, -0.07},
            /*   3 */ {-1.66, -0.26, -0.28, -0.34, -0.38, -0.23, -0.22, -0.24, -0.25, -0.18, -0.18, -0.19, -0.15, -0.16, -0.13, -0.12, -0.09, -0.07, -0.06},
            /*   4 */ {-1.02, -0.57, -0.38, -0.30, -0.26, -0.23, -0.21, -0.19, -0.18, -0.16, -0.15, -0.14, -0.13, -0.12, -0.10, -0.09, -0.07, -0.05, -0.04},
            /*   5 */ {-0.67, -0.38, -0.43, -0.28, -0.21, -0.19, -0.21, -0.17, -0.15, -0.14, -0.15, -0.13, -0.11, -0.11, -0.09, -0.08, -0.06, -0.05, -0.04},
            /*   6 */ {-0.59, -0.45, -0.26, -0.25, -0.19, -0.19, -0.15, -0.15, -0.13, -0.13, -0.11, -0.11, -0.10, -0.09, -0.08, -0.07, -0.05, -0.04, -0.03},
            /*   7 */ {-1.08, -0.33, -0.25, -0.23, -0.22, -0.15, -0.14, -0.14, -0.14, -0.11, -0.10, -0.10, -0.09, -0.08, -0.07, -0.06, -0.05, -0.03, -0.03},
            /*   8 */ {-0.76, -0.39, -0.27, -0.21, -0.18, -0.15, -0.14, -0.12, -0.11, -0.10, -0.10, -0.09, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*   9 */ {-0.56, -0.30, -0.28, -0.19, -0.15, -0.13, -0.13, -0.11, -0.10, -0.09, -0.09, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.02, -0.02},
            /*  10 */ {-0.51, -0.33, -0.20, -0.18, -0.14, -0.13, -0.11, -0.10, -0.09, -0.09, -0.08, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02, -0.02},
            /*  11 */ {-0.77, -0.27, -0.20, -0.17, -0.16, -0.12, -0.10, -0.10, -0.10, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.04, -0.03, -0.03, -0.02},
            /*  12 */ {-0.58, -0.29, -0.20, -0.15, -0.13, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.04, -0.03, -0.02, -0.02, -0.01},
            /*  13 */ {-0.46, -0.25, -0.22, -0.16, -0.12, -0.11, -0.11, -0.09, -0.08, -0.07, -0.07, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02},
            /*  14 */ {-0.44, -0.27, -0.17, -0.15, -0.12, -0.11, -0.09, -0.09, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02},
            /*  15 */ {-0.59, -0.22, -0.16, -0.14, -0.12, -0.09, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02, -0.01},
            /*  16 */ {-0.48, -0.24, -0.17, -0.13, -0.11, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  17 */ {-0.38, -0.20, -0.17, -0.12, -0.10, -0.08, -0.08, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.01, -0.01},
            /*  18 */ {-0.37, -0.22, -0.14, -0.12, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  19 */ {-0.48, -0.19, -0.14, -0.11, -0.10, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  20 */ {-0.40, -0.20, -0.13, -0.10, -0.09, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  21 */ {-0.34, -0.18, -0.14, -0.11, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  22 */ {-0.32, -0.19, -0.12, -0.10, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  23 */ {-0.40, -0.17, -0.12, -0.10, -0.08, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  24 */ {-0.35, -0.18, -0.12, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  25 */ {-0.29, -0.15, -0.12, -0.09, -0.07, -0.06, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  26 */ {-0.28, -0.16, -0.10, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  27 */ {-0.35, -0.15, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  28 */ {-0.30, -0.16, -0.11, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  29 */ {-0.27, -0.14, -0.11, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  30 */ {-0.26, -0.15, -0.10, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  31 */ {-0.31, -0.14, -0.10, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  32 */ {-0.27, -0.14, -0.10, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  33 */ {-0.24, -0.12, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  34 */ {-0.23, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  35 */ {-0.28, -0.12, -0.08, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  36 */ {-0.24, -0.13, -0.09, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  37 */ {-0.22, -0.12, -0.09, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  38 */ {-0.21, -0.12, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  39 */ {-0.25, -0.11, -0.07, -0.06, -0.05, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  40 */ {-0.22, -0.11, -0.08, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  50 */ {-0.17, -0.10, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  60 */ {-0.16, -0.08, -0.06, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  80 */ {-0.12, -0.07, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00},
            /* 100 */ {-0.10, -0.05, -0.04, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00, 0.00, 0.00},
        },
        {  // 4pi, mad: a row per count of sections, a column per count of frequencies
            /*   1 */ {0.00, -0.11, -0.74, -0.39, -0.47, -0.39, -0.46, -0.41, -0.45, -0.42, -0.43, -0.39, -0.38, -0.35, -0.32, -0.29, -0.24, -0.18, -0.14},
            /*   2 */ {-0.20, -0.45, -0.40, -0.38, -0.37, -0.35, -0.34, -0.32, -0.31, -0.29, -0.28, -0.26, -0.24, -0.23, -0.20, -0.17, -0.14, -0.11, -0.09},
            /*   3 */ {-1.45, -0.63, -0.47, -0.37, -0.34, -0.30, -0.28, -0.25, -0.24, -0.22, -0.21, -0.20, -0.18, -0.16, -0.14, -0.12, -0.10, -0.07, -0.06},
            /*   4 */ {-0.99, -0.56, -0.40, -0.33, -0.28, -0.25, -0.22, -0.21, -0.19, -0.18, -0.16, -0.15, -0.14, -0.12, -0.10, -0.09, -0.07, -0.05, -0.04},
            /*   5 */ {-1.05, -0.52, -0.38, -0.29, -0.25, -0.22, -0.20, -0.18, -0.17, -0.15, -0.15, -0.14, -0.12, -0.11, -0.09, -0.08, -0.06, -0.05, -0.04},
            /*   6 */ {-0.87, -0.47, -0.33, -0.27, -0.23, -0.20, -0.18, -0.16, -0.14, -0.13, -0.13, -0.12, -0.10, -0.09, -0.08, -0.07, -0.05, -0.04, -0.03},
            /*   7 */ {-0.86, -0.43, -0.31, -0.24, -0.20, -0.17, -0.15, -0.14, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.05, -0.04, -0.03, -0.02},
            /*   8 */ {-0.76, -0.40, -0.28, -0.22, -0.19, -0.16, -0.14, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.08, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*   9 */ {-0.74, -0.38, -0.27, -0.21, -0.18, -0.15, -0.14, -0.12, -0.11, -0.10, -0.10, -0.09, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*  10 */ {-0.67, -0.35, -0.24, -0.19, -0.16, -0.14, -0.12, -0.11, -0.10, -0.09, -0.09, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.03, -0.02},
            /*  11 */ {-0.65, -0.33, -0.23, -0.18, -0.15, -0.13, -0.12, -0.10, -0.09, -0.09, -0.08, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02, -0.02},
            /*  12 */ {-0.59, -0.31, -0.21, -0.17, -0.14, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02},
            /*  13 */ {-0.57, -0.29, -0.20, -0.15, -0.13, -0.11, -0.09, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.02, -0.02, -0.01},
            /*  14 */ {-0.53, -0.27, -0.19, -0.15, -0.12, -0.11, -0.09, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  15 */ {-0.51, -0.26, -0.18, -0.14, -0.12, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  16 */ {-0.48, -0.25, -0.17, -0.14, -0.11, -0.10, -0.09, -0.08, -0.07, -0.06, -0.06, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  17 */ {-0.46, -0.24, -0.17, -0.13, -0.11, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  18 */ {-0.44, -0.22, -0.15, -0.12, -0.10, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  19 */ {-0.42, -0.22, -0.15, -0.12, -0.10, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  20 */ {-0.40, -0.21, -0.15, -0.11, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  21 */ {-0.39, -0.20, -0.14, -0.11, -0.09, -0.08, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  22 */ {-0.37, -0.19, -0.13, -0.10, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  23 */ {-0.36, -0.19, -0.13, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  24 */ {-0.35, -0.18, -0.12, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  25 */ {-0.34, -0.17, -0.12, -0.09, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  26 */ {-0.32, -0.17, -0.12, -0.09, -0.07, -0.06, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  27 */ {-0.32, -0.17, -0.11, -0.09, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  28 */ {-0.31, -0.16, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  29 */ {-0.30, -0.15, -0.11, -0.08, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  30 */ {-0.29, -0.15, -0.11, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  31 */ {-0.28, -0.15, -0.10, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  32 */ {-0.27, -0.14, -0.10, -0.08, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  33 */ {-0.27, -0.14, -0.10, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  34 */ {-0.26, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  35 */ {-0.25, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  36 */ {-0.25, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  37 */ {-0.24, -0.12, -0.09, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  38 */ {-0.24, -0.12, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  39 */ {-0.23, -0.12, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  40 */ {-0.22, -0.12, -0.08, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  50 */ {-0.19, -0.10, -0.07, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  60 */ {-0.16, -0.08, -0.06, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  80 */ {-0.12, -0.06, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /* 100 */ {-0.10, -0.05, -0.04, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00, 0.00},
        },
    },
    {
        {  // pi, iqr: a row per count of sections, a column per count of frequencies
            /*   1 */ {0.00, -0.24, -1.57, -0.97, -0.62, -0.55, -1.05, -0.74, -0.54, -0.50, -0.75, -0.57, -0.42, -0.47, -0.39, -0.34, -0.27, -0.19, -0.15},
            /*   2 */ {-0.25, -0.86, -0.49, -0.66, -0.45, -0.53, -0.39, -0.43, -0.34, -0.37, -0.30, -0.33, -0.29, -0.26, -0.22, -0.19, -0.15, -0.11, -0.09},
            /*   3 */ {-1.58, -0.48, -0.45, -0.50, -0.51, -0.32, -0.29, -0.30, -0.31, -0.23, -0.21, -0.22, -0.18, -0.17, -0.14, -0.12, -0.10, -0.06, -0.05},
            /*   4 */ {-0.99, -0.66, -0.50, -0.41, -0.35, -0.31, -0.27, -0.24, -0.22, -0.20, -0.19, -0.17, -0.15, -0.14, -0.11, -0.10, -0.08, -0.05, -0.04},
            /*   5 */ {-0.64, -0.44, -0.52, -0.35, -0.26, -0.23, -0.25, -0.20, -0.17, -0.16, -0.17, -0.15, -0.12, -0.11, -0.10, -0.08, -0.06, -0.05, -0.04},
            /*   6 */ {-0.57, -0.52, -0.32, -0.31, -0.23, -0.22, -0.18, -0.18, -0.15, -0.15, -0.13, -0.13, -0.11, -0.10, -0.09, -0.07, -0.06, -0.04, -0.03},
            /*   7 */ {-1.05, -0.38, -0.29, -0.27, -0.25, -0.18, -0.16, -0.15, -0.15, -0.12, -0.11, -0.11, -0.09, -0.09, -0.07, -0.06, -0.05, -0.03, -0.03},
            /*   8 */ {-0.74, -0.42, -0.30, -0.24, -0.20, -0.17, -0.15, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*   9 */ {-0.54, -0.33, -0.31, -0.22, -0.17, -0.14, -0.15, -0.12, -0.10, -0.10, -0.10, -0.09, -0.07, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*  10 */ {-0.49, -0.36, -0.23, -0.20, -0.15, -0.14, -0.11, -0.11, -0.09, -0.09, -0.08, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02, -0.01},
            /*  11 */ {-0.75, -0.29, -0.22, -0.19, -0.17, -0.13, -0.11, -0.11, -0.10, -0.08, -0.08, -0.08, -0.06, -0.06, -0.05, -0.04, -0.03, -0.02, -0.02},
            /*  12 */ {-0.57, -0.31, -0.22, -0.17, -0.14, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.02, -0.01},
            /*  13 */ {-0.45, -0.26, -0.23, -0.16, -0.13, -0.11, -0.11, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  14 */ {-0.42, -0.28, -0.18, -0.15, -0.12, -0.11, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.02, -0.02, -0.01},
            /*  15 */ {-0.58, -0.23, -0.17, -0.14, -0.13, -0.10, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  16 */ {-0.47, -0.25, -0.18, -0.14, -0.11, -0.10, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  17 */ {-0.38, -0.22, -0.18, -0.13, -0.11, -0.09, -0.09, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.02, -0.02, -0.01},
            /*  18 */ {-0.36, -0.23, -0.15, -0.12, -0.10, -0.09, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.01, -0.01},
            /*  19 */ {-0.47, -0.20, -0.14, -0.12, -0.10, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.01, -0.01},
            /*  20 */ {-0.39, -0.21, -0.15, -0.11, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  21 */ {-0.33, -0.18, -0.15, -0.11, -0.08, -0.07, -0.07, -0.06, -0.05, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  22 */ {-0.31, -0.19, -0.13, -0.10, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  23 */ {-0.40, -0.17, -0.12, -0.10, -0.09, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  24 */ {-0.34, -0.18, -0.13, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  25 */ {-0.29, -0.16, -0.13, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01},
            /*  26 */ {-0.28, -0.17, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  27 */ {-0.34, -0.15, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  28 */ {-0.30, -0.16, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  29 */ {-0.26, -0.14, -0.11, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  30 */ {-0.25, -0.15, -0.10, -0.08, -0.06, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  31 */ {-0.30, -0.13, -0.10, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  32 */ {-0.27, -0.14, -0.10, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  33 */ {-0.23, -0.13, -0.10, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  34 */ {-0.23, -0.14, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  35 */ {-0.27, -0.12, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  36 */ {-0.24, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  37 */ {-0.21, -0.12, -0.09, -0.07, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  38 */ {-0.21, -0.12, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  39 */ {-0.25, -0.11, -0.08, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  40 */ {-0.22, -0.12, -0.08, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  50 */ {-0.17, -0.10, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  60 */ {-0.16, -0.08, -0.06, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  80 */ {-0.12, -0.06, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00, 0.00},
            /* 100 */ {-0.10, -0.05, -0.04, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00, 0.00},
        },
        {  // pi, mad: a row per count of sections, a column per count of frequencies
            /*   1 */ {-0.01, -0.18, -1.39, -0.94, -1.02, -0.84, -0.83, -0.74, -0.72, -0.66, -0.63, -0.58, -0.52, -0.47, -0.40, -0.35, -0.27, -0.20, -0.15},
            /*   2 */ {-0.18, -0.82, -0.73, -0.65, -0.58, -0.52, -0.47, -0.43, -0.39, -0.36, -0.34, -0.32, -0.28, -0.25, -0.21, -0.18, -0.15, -0.11, -0.08},
            /*   3 */ {-1.39, -0.72, -0.61, -0.49, -0.43, -0.37, -0.34, -0.30, -0.28, -0.25, -0.23, -0.21, -0.19, -0.17, -0.14, -0.12, -0.09, -0.06, -0.05},
            /*   4 */ {-0.95, -0.65, -0.50, -0.41, -0.35, -0.30, -0.27, -0.24, -0.22, -0.20, -0.19, -0.18, -0.16, -0.14, -0.12, -0.10, -0.08, -0.06, -0.04},
            /*   5 */ {-1.02, -0.58, -0.44, -0.35, -0.29, -0.25, -0.23, -0.20, -0.18, -0.17, -0.16, -0.14, -0.13, -0.11, -0.09, -0.08, -0.06, -0.05, -0.03},
            /*   6 */ {-0.85, -0.52, -0.38, -0.30, -0.25, -0.22, -0.19, -0.17, -0.16, -0.14, -0.13, -0.12, -0.11, -0.10, -0.08, -0.07, -0.05, -0.04, -0.03},
            /*   7 */ {-0.83, -0.46, -0.34, -0.26, -0.22, -0.19, -0.17, -0.15, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.06, -0.06, -0.04, -0.03, -0.02},
            /*   8 */ {-0.74, -0.43, -0.31, -0.24, -0.20, -0.17, -0.15, -0.14, -0.13, -0.11, -0.11, -0.10, -0.09, -0.08, -0.06, -0.06, -0.04, -0.03, -0.02},
            /*   9 */ {-0.72, -0.39, -0.28, -0.22, -0.19, -0.16, -0.14, -0.13, -0.11, -0.10, -0.10, -0.09, -0.08, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02},
            /*  10 */ {-0.65, -0.36, -0.26, -0.21, -0.17, -0.15, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.05, -0.05, -0.04, -0.03, -0.02},
            /*  11 */ {-0.63, -0.34, -0.24, -0.19, -0.16, -0.13, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.04, -0.03, -0.02, -0.02},
            /*  12 */ {-0.57, -0.31, -0.22, -0.17, -0.14, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.02, -0.01},
            /*  13 */ {-0.56, -0.30, -0.21, -0.17, -0.14, -0.12, -0.11, -0.10, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.04, -0.03, -0.02, -0.02},
            /*  14 */ {-0.52, -0.28, -0.20, -0.15, -0.13, -0.11, -0.09, -0.08, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.01},
            /*  15 */ {-0.50, -0.26, -0.19, -0.14, -0.12, -0.10, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  16 */ {-0.47, -0.25, -0.18, -0.14, -0.12, -0.10, -0.09, -0.08, -0.07, -0.06, -0.06, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02},
            /*  17 */ {-0.45, -0.24, -0.17, -0.13, -0.11, -0.09, -0.08, -0.07, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  18 */ {-0.43, -0.23, -0.16, -0.13, -0.10, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01},
            /*  19 */ {-0.42, -0.22, -0.15, -0.12, -0.10, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.05, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  20 */ {-0.39, -0.21, -0.15, -0.11, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  21 */ {-0.38, -0.20, -0.14, -0.11, -0.09, -0.08, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.01, -0.01},
            /*  22 */ {-0.37, -0.19, -0.14, -0.11, -0.09, -0.07, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  23 */ {-0.36, -0.19, -0.13, -0.10, -0.09, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01},
            /*  24 */ {-0.34, -0.18, -0.12, -0.10, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  25 */ {-0.33, -0.17, -0.12, -0.09, -0.08, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  26 */ {-0.32, -0.17, -0.12, -0.09, -0.07, -0.06, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  27 */ {-0.31, -0.16, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  28 */ {-0.30, -0.16, -0.11, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  29 */ {-0.29, -0.15, -0.11, -0.08, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  30 */ {-0.28, -0.15, -0.10, -0.08, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  31 */ {-0.28, -0.14, -0.10, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  32 */ {-0.27, -0.14, -0.10, -0.08, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  33 */ {-0.26, -0.14, -0.10, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  34 */ {-0.26, -0.14, -0.09, -0.07, -0.06, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  35 */ {-0.25, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  36 */ {-0.24, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  37 */ {-0.24, -0.13, -0.09, -0.07, -0.06, -0.05, -0.04, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01},
            /*  38 */ {-0.23, -0.12, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, 0.00},
            /*  39 */ {-0.23, -0.12, -0.08, -0.07, -0.05, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01},
            /*  40 */ {-0.22, -0.12, -0.08, -0.06, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, 0.00},
            /*  50 */ {-0.18, -0.10, -0.07, -0.05, -0.04, -0.04, -0.03, -0.03, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01},
            /*  60 */ {-0.16, -0.08, -0.06, -0.04, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /*  80 */ {-0.12, -0.06, -0.04, -0.03, -0.03, -0.02, -0.02, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00},
            /* 100 */ {-0.10, -0.05, -0.04, -0.03, -0.02, -0.02, -0.02, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, -0.01, 0.00, 0.00, 0.00},
        },
    },
};

// Where v lies on an ascending axis: the entry at or below it (i) and the share t of the way to
// the next one in reciprocals; beyond the last entry, i is the last, t 0 and `beyond` the share
// last / v by which the bias there is scaled.
void place_on(const int* axis, std::size_t size, int v, std::size_t& i, double& t, double& beyond) {
    t = 0;
    beyond = 1;
    if (v >= axis[size - 1]) {
        i = size - 1;
        beyond = static_cast<double>(axis[size - 1]) / v;
        return;
    }
    i = static_cast<std::size_t>(std::upper_bound(axis, axis + size, v) - axis) - 1;
    const double lo = 1.0 / axis[i], hi = 1.0 / axis[i + 1];
    t = (1.0 / v - lo) / (hi - lo);
}

}  // namespace

double small_pool_bias_db(int nwind, int nscal, int sections, int freqs) {
    // A pool of one member is its own estimate (the table's entry measures 0 to within its error).
    if (sections < 1 || freqs < 1 || (sections == 1 && freqs == 1)) return 0;
    const auto& table = kBias[nwind != 0 ? 1 : 0][nscal == 1 ? 1 : 0];
    std::size_t r = 0, c = 0;
    double tr = 0, tc = 0, sr = 1, sc = 1;
    place_on(kBiasSections, kBiasRows, sections, r, tr, sr);
    place_on(kBiasFreqs, kBiasColumns, freqs, c, tc, sc);
    auto at = [&](std::size_t i, std::size_t j) { return table[std::min(i, kBiasRows - 1)][std::min(j, kBiasColumns - 1)]; };
    const double b = (1 - tr) * ((1 - tc) * at(r, c) + tc * at(r, c + 1)) + tr * ((1 - tc) * at(r + 1, c) + tc * at(r + 1, c + 1));
    return b * sr * sc;
}

// =============================================================================================
// The estimator
// =============================================================================================

namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanFree {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};

// A section is flat when what its mean and trend leave is within this share of its largest
// magnitude: a stuck digitiser, or a line, leaves only the rounding of the fit.
constexpr double kFlatShare = 1e-9;

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Checks of the settings: the message line of the first one at fault, "" when all hold.
std::string refusal(const EstimatorSettings& s) {
    if (!(std::isfinite(s.rate) && s.rate > 0))
        return "sampling rate " + num(s.rate) + " refused: it must be a finite number above 0";
    if (s.n < 2) return "section length " + std::to_string(s.n) + " refused: at least 2 samples";
    if (s.nscal != 0 && s.nscal != 1)
        return "scale choice " + std::to_string(s.nscal) +
               " refused: 0 (interquartile) or 1 (median deviation)";
    if (s.uin != 99.0 && !(std::isfinite(s.uin) && s.uin > 0))
        return "robustness parameter " + num(s.uin) +
               " refused: 99 to compute it, or a finite value above 0";
    if (s.debias && s.uin != 99.0)
        return "small-pool correction with robustness parameter " + num(s.uin) +
               " refused: its biases are measured with the parameter computed (99) only";
    if (s.layout == BandLayout::Octave) {
        if (s.octave_divisions < 1)
            return "octave division " + std::to_string(s.octave_divisions) + " refused: bands of 1/N octave need N >= 1";
        return "";
    }
    if (s.ranges.empty()) return "band ranges refused: none given";
    for (std::size_t k = 0; k < s.ranges.size(); ++k) {
        const BandRange& r = s.ranges[k];
        const std::string which = "band range " + std::to_string(k + 1) + " (" + std::to_string(r.nband) + ", " + num(r.ufreq) + ")";
        if (r.nband < 1) return which + " refused: a band holds at least 1 frequency";
        const bool last = k + 1 == s.ranges.size();
        if (last != (r.ufreq == 0.5f))
            return which + " refused: the ranges end at 0.5 cycles per sample, with the last one";
    }
    return "";
}

// noisedens's band loop, without its pool limit: bands of nband(k) frequency numbers walking up
// from number 1; the range moves on when the next band's centre (with this band's offset) lies
// above ufreq(k); the loop ends when the next band of the width would pass n/2.
std::vector<Band> range_bands(const EstimatorSettings& s) {
    std::vector<Band> bands;
    const int half = s.n / 2;
    const float xnfft = static_cast<float>(s.n);
    const std::size_t nb = s.ranges.size();
    std::size_t k = 0;
    int nl = 1;
    for (;;) {
        const int width = s.ranges[k].nband;
        if (static_cast<long long>(nl) + width - 1 > half) break;
        const float delta = static_cast<float>(width / 2) - ((width % 2 == 0) ? 0.5f : 0.0f);
        bands.push_back({nl, width, (nl + static_cast<double>(delta)) / s.n * s.rate});
        nl += width;
        if (static_cast<long long>(nl) + width > half) break;
        if ((static_cast<float>(nl) + delta) / xnfft > s.ranges[k].ufreq) ++k;
        if (k >= nb) break;
    }
    return bands;
}

// Fractional-octave bands on the grid 1 Hz * 2^(k/N): frequency number i belongs to the band
// whose index k is nearest to N log2(f_i), so the half-open edges 2^((k +- 1/2)/N) give every
// number exactly one band, and bands without a number do not arise.
std::vector<Band> octave_bands(const EstimatorSettings& s, const std::vector<double>& freqs) {
    std::vector<Band> bands;
    const double divisions = s.octave_divisions;
    long long current = std::numeric_limits<long long>::min();
    for (std::size_t j = 0; j < freqs.size(); ++j) {
        const auto k = static_cast<long long>(std::floor(divisions * std::log2(freqs[j]) + 0.5));
        if (k != current) {
            current = k;
            bands.push_back({static_cast<int>(j) + 1, 0, std::exp2(static_cast<double>(k) / divisions)});
        }
        ++bands.back().count;
    }
    return bands;
}

}  // namespace

struct Estimator::Impl {
    EstimatorSettings settings;
    int half = 0;
    std::vector<Band> bands;
    std::vector<double> freqs;
    std::vector<double> window;  // prolate window values
    std::vector<double> tc;      // sample times about the section's centre, for the trend
    double stt = 0;              // sum of tc^2
    double power = 0;            // 4 / (2 n wsum) / rate: |X|^2 to u^2/Hz
    std::unique_ptr<double, FftwFree> in;
    std::unique_ptr<fftw_complex, FftwFree> out;
    std::unique_ptr<fftw_plan_s, PlanFree> plan;
    std::vector<double> matrix;  // raw estimates, section by section, half values each
    int sections = 0;
    std::vector<double> pool;
    PoolEstimator pools;
};

Estimator::Estimator() = default;
Estimator::~Estimator() = default;
Estimator::Estimator(Estimator&&) noexcept = default;
Estimator& Estimator::operator=(Estimator&&) noexcept = default;

bool Estimator::prepare(const EstimatorSettings& settings, std::string& err) {
    impl_.reset();
    const std::string refused = refusal(settings);
    if (!refused.empty()) {
        err = refused;
        return false;
    }
    auto m = std::make_unique<Impl>();
    m->settings = settings;
    const int n = settings.n;
    m->half = n / 2;
    m->freqs.resize(static_cast<std::size_t>(m->half));
    for (int i = 1; i <= m->half; ++i)
        m->freqs[static_cast<std::size_t>(i - 1)] = static_cast<double>(i) * settings.rate / n;
    m->bands = settings.layout == BandLayout::Ranges ? range_bands(settings)
                                                     : octave_bands(settings, m->freqs);
    if (m->bands.empty()) {
        err = "band layout refused: no band fits in the " + std::to_string(m->half) +
              " frequencies of a section of " + std::to_string(n) + " samples";
        return false;
    }
    const double section_s = n / settings.rate;
    std::erase_if(m->bands, [&](const Band& b) { return !resolved_band(b.freq, settings.rate, section_s); });
    if (m->bands.empty()) {
        err = "band layout refused: no band of sections of " + num(section_s) + " s at " + num(settings.rate) +
              " samples/s is resolved (periods up to a sixth of the section, " + num(section_s / 6) +
              " s, and centres below " + num(settings.rate / 2) + " Hz): give longer sections";
        return false;
    }

    m->window.resize(static_cast<std::size_t>(n));
    spectral::window_values(m->window.data(), n, settings.nwind);
    double wsum = 0;
    for (double w : m->window) wsum += w * w;
    wsum /= n;
    m->power = 4.0 / (wsum * 2.0 * n) / settings.rate;

    m->tc.resize(static_cast<std::size_t>(n));
    const double centre = (n - 1) / 2.0;
    m->stt = 0;
    for (int j = 0; j < n; ++j) {
        m->tc[static_cast<std::size_t>(j)] = j - centre;
        m->stt += (j - centre) * (j - centre);
    }

    m->in.reset(fftw_alloc_real(static_cast<std::size_t>(n)));
    m->out.reset(fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    if (!m->in || !m->out) {
        err = "no memory for sections of " + std::to_string(n) + " samples";
        return false;
    }
    // FFTW_ESTIMATE: no timing trials, so the plan, and every rounding, repeats from run to run.
    m->plan.reset(fftw_plan_dft_r2c_1d(n, m->in.get(), m->out.get(), FFTW_ESTIMATE));
    if (!m->plan) {
        err = "the transform of " + std::to_string(n) + " samples could not be planned";
        return false;
    }
    impl_ = std::move(m);
    return true;
}

bool Estimator::prepared() const { return impl_ != nullptr; }

const EstimatorSettings& Estimator::settings() const {
    static const EstimatorSettings none;
    return impl_ ? impl_->settings : none;
}

const std::vector<Band>& Estimator::bands() const {
    static const std::vector<Band> none;
    return impl_ ? impl_->bands : none;
}

const std::vector<double>& Estimator::frequencies() const {
    static const std::vector<double> none;
    return impl_ ? impl_->freqs : none;
}

int Estimator::sections() const { return impl_ ? impl_->sections : 0; }

std::span<const double> Estimator::section(int s) const {
    if (!impl_ || s < 0 || s >= impl_->sections) return {};
    const auto h = static_cast<std::size_t>(impl_->half);
    return {impl_->matrix.data() + static_cast<std::size_t>(s) * h, h};
}

double Estimator::worst_bias_db(int sections) const {
    if (!impl_ || sections < 1) return 0;
    const EstimatorSettings& s = impl_->settings;
    if (s.uin != 99.0) return std::numeric_limits<double>::quiet_NaN();
    double worst = 0;
    for (const Band& b : impl_->bands) worst = std::max(worst, std::fabs(small_pool_bias_db(s.nwind, s.nscal, sections, b.count)));
    return worst;
}

void Estimator::reset() {
    if (impl_) impl_->sections = 0;
}

Estimator::SectionResult Estimator::add_section(const double* x) {
    if (!impl_) return SectionResult::unprepared;
    Impl& m = *impl_;
    const auto n = static_cast<std::size_t>(m.settings.n);
    double sum = 0, tsum = 0, largest = 0;
    for (std::size_t j = 0; j < n; ++j) {
        if (!std::isfinite(x[j])) return SectionResult::not_finite;
        sum += x[j];
        tsum += m.tc[j] * x[j];
        largest = std::max(largest, std::fabs(x[j]));
    }
    // Least-squares line a + b t about the centre (t and the line's two terms are orthogonal).
    const double a_fit = sum / static_cast<double>(n), b_fit = tsum / m.stt;
    // Samples whose sums overflow would give raw estimates that overflow.
    if (!std::isfinite(a_fit) || !std::isfinite(b_fit)) return SectionResult::not_finite;
    // Nothing but a line: its transform would be rounding (or exact zeros), and a pool of such
    // estimates pulls the band's values down or leaves no scale at all.  Real sections show a
    // residual above the bound within their first samples.
    const double bound = kFlatShare * largest;
    std::size_t j = 0;
    while (j < n && std::fabs(x[j] - a_fit - b_fit * m.tc[j]) <= bound) ++j;
    if (j == n) return SectionResult::flat;

    const double a = m.settings.keep_mean ? 0.0 : a_fit;
    const double b = m.settings.keep_mean ? 0.0 : b_fit;
    double* in = m.in.get();
    for (std::size_t k = 0; k < n; ++k) in[k] = (x[k] - a - b * m.tc[k]) * m.window[k];
    fftw_execute(m.plan.get());

    const auto h = static_cast<std::size_t>(m.half);
    const std::size_t need = (static_cast<std::size_t>(m.sections) + 1) * h;
    if (m.matrix.size() < need) m.matrix.resize(std::max(need, 2 * m.matrix.size()));
    double* row = m.matrix.data() + static_cast<std::size_t>(m.sections) * h;
    const fftw_complex* X = m.out.get();
    bool finite = true;
    for (std::size_t i = 1; i <= h; ++i) {
        row[i - 1] = m.power * (X[i][0] * X[i][0] + X[i][1] * X[i][1]);
        finite &= row[i - 1] <= std::numeric_limits<double>::max();
    }
    if (!finite) return SectionResult::not_finite;  // the row is left unclaimed
    ++m.sections;
    return SectionResult::added;
}

bool Estimator::estimate(const double* factor, std::vector<BandValue>& out) {
    return pool_bands(factor, true, out);
}

bool Estimator::estimate_plain(const double* factor, std::vector<BandValue>& out) {
    return pool_bands(factor, false, out);
}

namespace {

// Pools whose largest member lies beyond this share of the largest double per member are scaled
// by a power of two (exactly) before their sums are formed, so that no sum overflows.
constexpr double kRoom = std::numeric_limits<double>::max() / 16;
const double kDbPerOctave = 10.0 * std::log10(2.0);

// The median of the members of a[0..n) that are numbers, by selection (a is reordered); NaN when
// none is.
double median_of_numbers(double* a, std::size_t n) {
    n = static_cast<std::size_t>(std::partition(a, a + n, [](double v) { return !std::isnan(v); }) - a);
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t mid = n / 2;
    std::nth_element(a, a + mid, a + n);
    if (n % 2 == 1) return a[mid];
    return (*std::max_element(a, a + mid) + a[mid]) / 2.0;
}

}  // namespace

bool Estimator::pool_bands(const double* factor, bool robust, std::vector<BandValue>& out) {
    out.clear();
    if (!impl_ || impl_->sections == 0) return false;
    Impl& m = *impl_;
    const auto nsect = static_cast<std::size_t>(m.sections);
    const auto h = static_cast<std::size_t>(m.half);
    auto db = [](double p) { return 10.0 * std::log10(p); };
    for (const Band& band : m.bands) {
        // Pool order as noisedens's: frequency by frequency, the sections of each in turn.
        const std::size_t nt = nsect * static_cast<std::size_t>(band.count);
        if (m.pool.size() < nt) m.pool.resize(nt);
        std::size_t p = 0;
        double largest = 0;
        for (int ii = 0; ii < band.count; ++ii) {
            const auto row = static_cast<std::size_t>(band.first - 1 + ii);
            const double c = factor != nullptr ? factor[row] : 1.0;
            for (std::size_t s = 0; s < nsect; ++s) {
                const double e = m.matrix[s * h + row] * c;
                m.pool[p++] = e;
                largest = std::max(largest, e);
            }
        }
        int octaves = 0;  // the pool's scale: its values are 2^octaves times those estimated
        if (largest > kRoom / static_cast<double>(nt) && largest <= std::numeric_limits<double>::max()) {
            octaves = std::ilogb(largest);
            for (std::size_t i = 0; i < nt; ++i) m.pool[i] = std::ldexp(m.pool[i], -octaves);
        }
        PoolValues v;
        if (robust) {
            v = m.pools.estimate({m.pool.data(), nt}, m.settings.nscal, m.settings.uin);
            if (!std::isfinite(v.robust)) {
                // A degenerate pool (one member, no spread, no weight): its median stands in.
                v.robust = median_of_numbers(m.pool.data(), nt);
                v.lower = v.upper = std::numeric_limits<double>::quiet_NaN();
                v.marks |= kDegenerate;
            }
        } else {
            double sum = 0;
            for (std::size_t i = 0; i < nt; ++i) sum += m.pool[i];
            v.plain = sum / static_cast<double>(nt);
            v.robust = v.lower = v.upper = std::numeric_limits<double>::quiet_NaN();
        }
        // The small-pool correction moves the robust estimate and its limits alike.
        const double shift = octaves * kDbPerOctave;
        const double debias = robust && m.settings.debias
                                  ? small_pool_bias_db(m.settings.nwind, m.settings.nscal, m.sections, band.count)
                                  : 0.0;
        BandValue b;
        b.freq = band.freq;
        b.period = 1.0 / band.freq;
        b.pool = static_cast<int>(nt);
        b.plain_db = db(v.plain) + shift;
        b.robust_db = db(v.robust) + shift - debias;
        b.lower_db = db(v.lower) + shift - debias;
        b.upper_db = db(v.upper) + shift - debias;
        b.marks = v.marks;
        out.push_back(b);
    }
    return true;
}

}  // namespace survey
