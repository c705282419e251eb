// bands.cpp - the band loop: band layout, pooling, plain average, and the per-band pool work.
#include "spectral.h"

#include <string>

#include "textio.h"

namespace spectral {

namespace {

float syy_at(const float* syy, int i, int n) {
    return syy[static_cast<std::ptrdiff_t>(n - 1) * kSyyRows + (i - 1)];
}

std::string degenerate_kinds(unsigned flags) {
    std::string s;
    auto add = [&](unsigned bit, const char* what) {
        if (!(flags & bit)) return;
        if (!s.empty()) s += ", ";
        s += what;
    };
    add(kSingleMember, "one member");
    add(kZeroScale, "zero scale");
    add(kZeroWeightSum, "weight sum 0");
    add(kJackknifeZeroWeight, "leave-one-out weight sum 0");
    return s;
}

// Ends the loop before band l: one line on standard error naming the band range and the limit.
void refuse_band(int l, int k, int nl, int width, const char* why, int value, int limit) {
    tio::ldwrite(0, {"Band loop ended before band", l, " (range", k, ", frequency numbers", nl,
                     " to", nl + width - 1, "): ", why, value, " exceeds the limit", limit});
}

}  // namespace

int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const QqPlots& qq,
               float& scale, PoolTables& pool, BandTables& bands) {
    const bool run_ok = nsect >= 1 && nsect <= kSyyCols && nfft >= 2 && nfft <= kNfftMax &&
                        nb >= 1 && nb <= kRangeMax;
    if (!run_ok) {
        tio::ldwrite(0, {"Band phase refused: sections", nsect, " transform length", nfft,
                         " band ranges", nb});
        return 0;
    }
    const bool qq_ok = !qq.on || (qq.qqfrlo != nullptr && qq.qqfrhi != nullptr && qq.nfr >= 0 &&
                                  qq.nfr <= kQqWindowMax);
    const float big = overflow_threshold();
    const int half = nfft / 2;

    int k = 1;
    int l = 1;
    int nl = 1;
    int kfr = 1;
    for (;;) {
        const int width = nband[k - 1];
        // Limits of this band, checked before anything of it is read or written.
        if (width < 1) {
            refuse_band(l, k, nl, 1, "width below 1:", width, 1);
            return l - 1;
        }
        if (nl + width - 1 > half) {
            refuse_band(l, k, nl, width, "last frequency number", nl + width - 1, half);
            return l - 1;
        }
        const int nt = nsect * width;
        if (nt > kPoolMax) {
            refuse_band(l, k, nl, width, "pool of", nt, kPoolMax);
            return l - 1;
        }
        if (l > kBandMax) return l - 1;

        const float delta = static_cast<float>(width / 2) - ((width % 2 == 0) ? 0.5f : 0.0f);
        const float freq = (static_cast<float>(nl) + delta) / xnfft;
        bands.freq[l - 1] = freq;

        bool plot = false;
        if (qq.on && qq_ok) {
            // Mended advance: move on past every window whose upper limit lies below this band.
            while (freq > qq.qqfrhi[kfr - 1] && kfr < qq.nfr) ++kfr;
            plot = qq.qqfrlo[kfr - 1] <= freq && freq <= qq.qqfrhi[kfr - 1];
        }

        const float xnt = static_cast<float>(nt);
        float sum = 0.0f;
        for (int ii = 0; ii < width; ++ii)
            for (int n = 1; n <= nsect; ++n) sum = sum + syy_at(syy, nl + ii, n);
        bands.snyy[l - 1] = sum / xnt;

        unsigned flags = 0;
        if (uin != 0.0f) {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n)
                    pool.temp[(n - 1) + ii * nsect] = syy_at(syy, nl + ii, n);
            const float sryy = robust(pool.temp, nt, xnt, nscal, uin, big, freq, scale, pool.res,
                                      pool.restmp, pool.wt, flags);
            bands.sryy[l - 1] = sryy;
            jackknife(pool.temp, pool.wt, nt, xnt, sryy, pool.syyd1, bands.sryylo[l - 1],
                      bands.sryyhi[l - 1], flags);
            if (plot) {
                for (int p = 0; p < nt; ++p) pool.res[p] = pool.temp[p];
                qq_raw_block(qq.raw_unit, freq, pool.res, pool.xindex1, nt, xnt);
                qq_weighted_block(qq.weighted_unit, freq, pool.temp, pool.wt, pool.xindex2, nt);
            }
        } else if (plot) {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n)
                    pool.res[(n - 1) + ii * nsect] = syy_at(syy, nl + ii, n);
            qq_raw_block(qq.raw_unit, freq, pool.res, pool.xindex1, nt, xnt);
        }
        const unsigned degenerate = flags & ~(kHuberNoConvergence | kExpwtNoConvergence);
        if (degenerate != 0) {
            const std::string kinds = " has a degenerate pool (" + degenerate_kinds(degenerate) +
                                      "); its values are kept as computed";
            tio::ldwrite(0, {"Band", l, " at frequency=", freq, std::string_view(kinds)});
        }

        nl = nl + width;
        if (nl + width > half) break;
        if ((static_cast<float>(nl) + delta) / xnfft > ufreq[k - 1]) ++k;
        if (k > nb) break;
        ++l;
    }
    return l;
}

}  // namespace spectral
