// bands.cpp - the band loop: band layout, pooling, plain average, and the per-band pool work.
#include "spectral.h"

#include <cstdio>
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

// One whole line on standard error (list-directed output would break it at column 80).
void say(const std::string& text) { textio::fwrite(0, "(a)", {std::string_view(text)}); }

std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.7g", static_cast<double>(v));
    return b;
}

std::string band_name(int l, int k) {
    return "Band loop ended before band " + std::to_string(l) + " (range " + std::to_string(k) + "): ";
}

}  // namespace

int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const QqPlots& qq,
               float& scale, PoolTables& pool, BandTables& bands, bool& cut) {
    cut = true;
    const bool run_ok = nsect >= 1 && nsect <= kMaxSections && nfft >= 2 &&
                        nfft <= kMaxTransform && nb >= 1 && nb <= kMaxRanges;
    if (!run_ok) {
        say("Band phase refused: sections " + std::to_string(nsect) + ", transform length " +
            std::to_string(nfft) + ", band ranges " + std::to_string(nb));
        return 0;
    }
    const bool qq_ok = !qq.on || (qq.qqfrlo != nullptr && qq.qqfrhi != nullptr && qq.nfr >= 0 &&
                                  qq.nfr <= kMaxQqWindows);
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
            say(band_name(l, k) + "its width " + std::to_string(width) + " is below 1");
            return l - 1;
        }
        // Widths come from the operator: the last row and the pool size are formed in 64 bits.
        const long long last_row = static_cast<long long>(nl) + width - 1;
        if (last_row > half) {
            say(band_name(l, k) + "it would take frequency numbers " + std::to_string(nl) + " to " +
                std::to_string(last_row) + ", beyond the last one, " + std::to_string(half));
            // The rows left cannot hold a band of this width: the spectrum ends here, as the end
            // test would have ended it at this width, unless nothing was made at all.
            cut = l == 1;
            return l - 1;
        }
        const int nt = nsect * width;  // at most 500 x 4100 once the row test has passed
        if (nt > kMaxPool) {
            say(band_name(l, k) + "its pool of " + std::to_string(nt) +
                " estimates exceeds the limit of " + std::to_string(kMaxPool));
            return l - 1;
        }
        if (l > kBandMax) return l - 1;

        const float delta = static_cast<float>(width / 2) - ((width % 2 == 0) ? 0.5f : 0.0f);
        const float freq = (static_cast<float>(nl) + delta) / xnfft;
        bands.freq[l - 1] = freq;
        bands.nl[l - 1] = nl;
        bands.width[l - 1] = width;

        bool plot = false;
        if (qq.on && qq_ok) {
            // Window advance: move on past every window whose upper limit lies below this band,
            // however many there are.  One step per band would stop a wide band step at a window
            // it has already passed and leave the band in the window after it unplotted (windows
            // (0.1, 0.12), (0.13, 0.14), (0.2, 0.3), centres 0.11 then 0.25: 0.25 is plotted).
            while (freq > qq.qqfrhi[kfr - 1] && kfr < qq.nfr) ++kfr;
            plot = qq.qqfrlo[kfr - 1] <= freq && freq <= qq.qqfrhi[kfr - 1];
        }

        const float xnt = static_cast<float>(nt);
        // The plain average adds the pool in pool order; in the robust path it adds the copy in
        // temp, so that the matrix (one page per section) is walked once.
        float sum = 0.0f;
        if (uin != 0.0f) {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n)
                    pool.temp[(n - 1) + ii * nsect] = syy_at(syy, nl + ii, n);
            for (int p = 0; p < nt; ++p) sum = sum + pool.temp[p];
        } else {
            for (int ii = 0; ii < width; ++ii)
                for (int n = 1; n <= nsect; ++n) sum = sum + syy_at(syy, nl + ii, n);
        }
        bands.snyy[l - 1] = sum / xnt;

        unsigned flags = 0;
        if (uin != 0.0f) {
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
            say("Band " + std::to_string(l) + " at frequency " + num(freq) + " has a degenerate pool (" +
                degenerate_kinds(degenerate) + "); its values are kept as computed");
        }

        nl = nl + width;
        if (nl + width > half) break;
        if ((static_cast<float>(nl) + delta) / xnfft > ufreq[k - 1]) ++k;
        if (k > nb) break;
        ++l;
    }
    cut = false;
    return l;
}

}  // namespace spectral
