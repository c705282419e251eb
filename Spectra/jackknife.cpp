// jackknife.cpp - delete-one confidence limits of the robust band estimate on the log scale.
//
// Each leave-one-out sum adds the weighted pool values in pool order, skipping its own member.
// Sums are formed for a block of members at once: before the block every one of them has seen
// exactly the additions of the running prefix sum, inside the block each skips its own member,
// and after it every sum receives the same term at the same step.  That last, long stretch is a
// set of independent single-precision sums kept in vector registers; a vector add rounds each
// lane as a scalar add would, so every width gives the same bits.
#include "spectral.h"

#include <cmath>

#include "fastpath.h"

namespace spectral {

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef float v8f __attribute__((vector_size(32)));

template <typename V>
[[gnu::always_inline]] inline void splat(V& v, float x) {
    for (unsigned q = 0; q < sizeof(V) / sizeof(float); ++q) v[q] = x;
}

// Leave-one-out sums of term (= wt * temp) and of wt for every member of a pool of nt.
template <typename V>
[[gnu::always_inline]] inline void loo_sums(const float* term, const float* wt, int nt,
                                            float* s_out, float* w_out) {
    constexpr int kVec = sizeof(V) / sizeof(float);
    constexpr int kRegs = 4;  // four vectors of sums and four of weights: eight add chains
    constexpr int kLanes = kVec * kRegs;
    float ps = 0.0f;  // prefix sums over the members before the block
    float pw = 0.0f;
    for (int i0 = 0; i0 < nt; i0 += kLanes) {
        const int lanes = nt - i0 < kLanes ? nt - i0 : kLanes;
        float s[kLanes];
        float w[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            s[j] = ps;
            w[j] = pw;
        }
        for (int n = i0; n < i0 + lanes; ++n) {
            for (int j = 0; j < lanes; ++j) {
                if (j == n - i0) continue;
                s[j] = s[j] + term[n];
                w[j] = w[j] + wt[n];
            }
        }
        V vs0, vs1, vs2, vs3, vw0, vw1, vw2, vw3;
        __builtin_memcpy(&vs0, s + 0 * kVec, sizeof(V));
        __builtin_memcpy(&vs1, s + 1 * kVec, sizeof(V));
        __builtin_memcpy(&vs2, s + 2 * kVec, sizeof(V));
        __builtin_memcpy(&vs3, s + 3 * kVec, sizeof(V));
        __builtin_memcpy(&vw0, w + 0 * kVec, sizeof(V));
        __builtin_memcpy(&vw1, w + 1 * kVec, sizeof(V));
        __builtin_memcpy(&vw2, w + 2 * kVec, sizeof(V));
        __builtin_memcpy(&vw3, w + 3 * kVec, sizeof(V));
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

__attribute__((target("avx"))) void loo_wide(const float* term, const float* wt, int nt,
                                             float* s, float* w) {
    loo_sums<v8f>(term, wt, nt, s, w);
}

using LooKernel = void (*)(const float*, const float*, int, float*, float*);

bool has_wide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

LooKernel g_loo = has_wide() ? loo_wide : loo_narrow;

// Work tables of the leave-one-out sums (pool-sized, fixed).
float g_term[kPoolMax];
float g_s[kPoolMax];
float g_w[kPoolMax];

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

const char* lanes_in_use() { return g_loo == loo_wide ? "avx" : "sse2"; }

}  // namespace fastpath

void jackknife(const float* temp, const float* wt, int nt, float xnt, float sryy, float* syyd1,
               float& sryylo, float& sryyhi, unsigned& flags) {
    if (nt < 1 || nt > kPoolMax) return;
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
