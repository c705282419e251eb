// jackknife.cpp - delete-one confidence limits of the robust band estimate on the log scale.
//
// Each leave-one-out sum adds the weighted pool values in pool order, skipping its own member.
// Sums are formed for a block of members at once: before the block every one of them has seen
// exactly the additions of the running prefix sum, inside the block each skips its own member
// (adds +0 in its place), and after it every sum receives the same term at the same step.  That last, long stretch is a
// set of independent single-precision sums kept in vector registers; a vector add rounds each
// lane as a scalar add would, so every width gives the same bits.
#include "spectral.h"

#include <cmath>
#include <type_traits>

#include "fastpath.h"

namespace spectral {

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));
typedef int v4i __attribute__((vector_size(16)));
typedef int v8i __attribute__((vector_size(32)));

// Every lane set to x (a copy, not arithmetic: negative zeros and NaNs pass unchanged), written
// as a shuffle of lane 0 so that both compilers emit one broadcast.
template <typename V>
[[gnu::always_inline]] inline void splat(V& v, float x) {
    V one = {};
    one[0] = x;
#if defined(__clang__)
    if constexpr (sizeof(V) == 16) v = __builtin_shufflevector(one, one, 0, 0, 0, 0);
    else v = __builtin_shufflevector(one, one, 0, 0, 0, 0, 0, 0, 0, 0);
#else
    typedef int lane_index __attribute__((vector_size(sizeof(V))));
    v = __builtin_shuffle(one, lane_index{});
#endif
}

// Leave-one-out sums of term (= wt * temp) and of wt for every member of a pool of nt.
template <typename V>
[[gnu::always_inline]] inline void loo_sums(const float* term, const float* wt, int nt,
                                            float* s_out, float* w_out) {
    constexpr int kVec = sizeof(V) / sizeof(float);
    constexpr int kRegs = 4;  // four vectors of sums and four of weights: eight add chains
    constexpr int kLanes = kVec * kRegs;
    using VI = std::conditional_t<sizeof(V) == 16, v4i, v8i>;
    // Lane numbers of the four vectors, to mask the lane of the member being left out.
    VI lane0, lane1, lane2, lane3;
    for (int q = 0; q < kVec; ++q) {
        lane0[q] = q;
        lane1[q] = q + kVec;
        lane2[q] = q + 2 * kVec;
        lane3[q] = q + 3 * kVec;
    }
    float ps = 0.0f;  // prefix sums over the members before the block
    float pw = 0.0f;
    for (int i0 = 0; i0 < nt; i0 += kLanes) {
        const int lanes = nt - i0 < kLanes ? nt - i0 : kLanes;
        V vs0, vs1, vs2, vs3, vw0, vw1, vw2, vw3;
        splat(vs0, ps);
        vs1 = vs0;
        vs2 = vs0;
        vs3 = vs0;
        splat(vw0, pw);
        vw1 = vw0;
        vw2 = vw0;
        vw3 = vw0;
        // Inside the block each lane adds +0 in place of its own member: a sum never holds -0
        // (it starts at +0, and a rounded sum is -0 only when both addends are), so adding +0
        // leaves it exactly as skipping would.
        for (int n = i0; n < i0 + lanes; ++n) {
            V t = {}, u = {};
            splat(t, term[n]);
            splat(u, wt[n]);
            const int own = n - i0;
            const VI keep0 = lane0 != own, keep1 = lane1 != own, keep2 = lane2 != own,
                     keep3 = lane3 != own;
            vs0 = vs0 + (V)((VI)t & keep0);
            vs1 = vs1 + (V)((VI)t & keep1);
            vs2 = vs2 + (V)((VI)t & keep2);
            vs3 = vs3 + (V)((VI)t & keep3);
            vw0 = vw0 + (V)((VI)u & keep0);
            vw1 = vw1 + (V)((VI)u & keep1);
            vw2 = vw2 + (V)((VI)u & keep2);
            vw3 = vw3 + (V)((VI)u & keep3);
        }
        for (int n = i0 + lanes; n < nt; ++n) {
            V t = {}, u = {};
            splat(t, term[n]);
            splat(u, wt[n]);
            vs0 = vs0 + t;
            vs1 = vs1 + t;
            vs2 = vs2 + t;
            vs3 = vs3 + t;
            vw0 = vw0 + u;
            vw1 = vw1 + u;
            vw2 = vw2 + u;
            vw3 = vw3 + u;
        }
        float s[kLanes];
        float w[kLanes];
        __builtin_memcpy(s + 0 * kVec, &vs0, sizeof(V));
        __builtin_memcpy(s + 1 * kVec, &vs1, sizeof(V));
        __builtin_memcpy(s + 2 * kVec, &vs2, sizeof(V));
        __builtin_memcpy(s + 3 * kVec, &vs3, sizeof(V));
        __builtin_memcpy(w + 0 * kVec, &vw0, sizeof(V));
        __builtin_memcpy(w + 1 * kVec, &vw1, sizeof(V));
        __builtin_memcpy(w + 2 * kVec, &vw2, sizeof(V));
        __builtin_memcpy(w + 3 * kVec, &vw3, sizeof(V));
        for (int j = 0; j < lanes; ++j) {
            s_out[i0 + j] = s[j];
            w_out[i0 + j] = w[j];
        }
        for (int n = i0; n < i0 + lanes; ++n) {
            ps = ps + term[n];
            pw = pw + wt[n];
        }
    }
}

void loo_narrow(const float* term, const float* wt, int nt, float* s, float* w) {
    loo_sums<v4f>(term, wt, nt, s, w);
}

__attribute__((target("avx2"))) void loo_wide(const float* term, const float* wt, int nt,
                                             float* s, float* w) {
    loo_sums<v8f>(term, wt, nt, s, w);
}

using LooKernel = void (*)(const float*, const float*, int, float*, float*);

bool has_wide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

LooKernel g_loo = has_wide() ? loo_wide : loo_narrow;

// Work tables of the leave-one-out sums (pool-sized, fixed).
float g_term[kMaxPool];
float g_s[kMaxPool];
float g_w[kMaxPool];

}  // namespace

namespace fastpath {

bool select_lanes(Lanes lanes) {
    switch (lanes) {
        case Lanes::Auto: g_loo = has_wide() ? loo_wide : loo_narrow; return true;
        case Lanes::Narrow: g_loo = loo_narrow; return true;
        case Lanes::Wide:
            if (!has_wide()) return false;
            g_loo = loo_wide;
            return true;
    }
    return false;
}

const char* lanes_in_use() { return g_loo == loo_wide ? "avx2" : "sse2"; }

}  // namespace fastpath

void jackknife(const float* temp, const float* wt, int nt, float xnt, float sryy, float* syyd1,
               float& sryylo, float& sryyhi, unsigned& flags) {
    if (nt < 1 || nt > kMaxPool) return;
    for (int n = 0; n < nt; ++n) g_term[n] = wt[n] * temp[n];
    g_loo(g_term, wt, nt, g_s, g_w);
    float syyd1av = 0.0f;
    for (int i = 0; i < nt; ++i) {
        if (g_w[i] == 0.0f) flags |= kJackknifeZeroWeight;
        syyd1[i] = std::log(g_s[i] / g_w[i]);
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
