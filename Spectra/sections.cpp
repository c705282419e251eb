// sections.cpp - the transform plan of a run and the raw power estimates of each piece's sections.
#include "spectral.h"

#include <fftw3.h>

#include <cmath>

#include "textio.h"

namespace spectral {

namespace {

// Works because a complex float is stored as its real part followed by its imaginary part, the
// layout FFTW expects.
fftwf_complex* as_fftw(cplx* p) { return reinterpret_cast<fftwf_complex*>(p); }

bool length_in_range(int nfft) { return nfft >= 2 && nfft <= kMaxTransform; }

}  // namespace

// Any earlier plan is released first, so a refused call leaves t empty instead of holding the old
// plan. The plan is in place and bound to datasect: transform() overwrites that table, which must
// outlive t.
bool prepare_transform(Transform& t, cplx* datasect, int nfft) {
    release_transform(t);
    if (!length_in_range(nfft) || datasect == nullptr) {
        textio::ldwrite(0, {"Transform length refused:", nfft});
        return false;
    }
    // FFTW_ESTIMATE plans without timing trials, so the plan (and every rounding of the
    // transform) is the same from run to run; it also leaves the table's contents alone.
    fftwf_plan p = fftwf_plan_dft_1d(nfft, as_fftw(datasect), as_fftw(datasect), FFTW_FORWARD,
                                     FFTW_ESTIMATE);
    if (p == nullptr) {
        textio::ldwrite(0, {"Transform could not be planned for length", nfft});
        return false;
    }
    t.plan = p;
    t.table = datasect;
    t.nfft = nfft;
    return true;
}

void transform(const Transform& t) {
    if (t.plan != nullptr) fftwf_execute(t.plan);
}

void release_transform(Transform& t) {
    if (t.plan != nullptr) fftwf_destroy_plan(t.plan);
    t = Transform{};
}

// The cast truncates: an offs of 0.25 with 1001 samples gives 250, not 250.25.
int pair_offset(float offs, float xnfft) { return static_cast<int>(offs * xnfft); }

// Squaring a pair's doubled amplitudes brings a factor 4; with the 2 in this divisor, each bin
// ends as 2|X|^2 / (wsum * nfft).
float power_scale(double wsum, float xnfft) {
    return static_cast<float>(1.0 / (wsum * 2.0 * static_cast<double>(xnfft)));
}

int next_pair_start(int k, float offs, float xnfft) {
    // k has already moved nfft past the pair's start, so stepping back by (1 - 2 offs) * nfft
    // makes a net advance of two offsets. With nfft 1024 and offs 0.25, k = 1025 goes back 512 to
    // 513, and the partner 256 later starts at 769.
    const float back = (1.0f - offs * 2.0f) * xnfft;
    return static_cast<int>(static_cast<float>(k) - back);
}

int section_spectra(const float* data, int npts, int nsct, int nfft, float xnfft, float offs,
                    int koff, int nwind, float scale, const float* ar, const Transform& t,
                    float* syy, int& nsect) {
    if (nsct <= 0) return 0;
    const bool settings_ok = length_in_range(nfft) && t.plan != nullptr && t.nfft == nfft &&
                             nsect >= 0 && nsect <= kMaxSections && npts >= 0 &&
                             npts <= kMaxSamples && koff >= 0;
    if (!settings_ok) {
        textio::ldwrite(0, {"Section spectra refused: inconsistent settings, no section stored"});
        return 0;
    }
    // Sections beyond the matrix are not stored (the driver should have refused them already).
    int want = nsct;
    const int room = kMaxSections - nsect;
    if (want > room) {
        textio::ldwrite(0, {"Sections beyond the limit of", kMaxSections, " not stored:", want - room});
        want = room;
    }
    cplx* datasect = t.table;
    const int half = nfft / 2;
    auto column = [&](int j) { return syy + static_cast<std::ptrdiff_t>(j - 1) * kSyyRows; };
    // A section of nfft samples starting at k (and its partner koff later) must lie in the piece.
    auto inside = [&](int k, int extra) { return k >= 1 && k - 1 + extra + nfft <= npts; };

    int stored = 0;
    int k = 1;
    const int ns = want / 2;
    for (int n = 1; n <= 2 * ns - 1; n += 2) {
        if (!inside(k, koff) || nsect + n + 1 > kMaxSections) break;
        for (int i = 1; i <= nfft; ++i) {
            // Two real sections share one complex transform, the earlier as real part and the
            // later as imaginary part.
            datasect[i - 1] = cplx(data[k - 1], data[k + koff - 1]);
            ++k;
        }
        k = next_pair_start(k, offs, xnfft);
        prolate(datasect, nfft, nwind);
        transform(t);
        float* first = column(nsect + n);
        float* second = column(nsect + n + 1);
        for (int i = 1; i <= half; ++i) {
            // A real series has a conjugate-symmetric spectrum, so bins i and nfft - i separate
            // the two: the sum with the conjugate is twice the first section's transform, the
            // difference twice the second's in modulus. Bin 0 is skipped, so row i - 1 holds bin
            // i.
            const cplx t0 = datasect[i];
            const cplx t1 = datasect[nfft - i];
            const float a = std::abs(t0 + std::conj(t1));
            const float b = std::abs(t0 - std::conj(t1));
            first[i - 1] = (scale * (a * a)) / ar[i - 1];
            second[i - 1] = (scale * (b * b)) / ar[i - 1];
        }
        stored += 2;
    }
    // An odd count leaves one section without a partner. With want = 5 the pairs fill columns 1 to
    // 4 after nsect and this fills the fifth; it runs only if every pair was stored, so no column
    // is left empty between.
    if (stored == 2 * ns && want % 2 == 1 && inside(k, 0) && nsect + want <= kMaxSections) {
        for (int i = 1; i <= nfft; ++i) {
            datasect[i - 1] = cplx(data[k - 1], 0.0f);
            ++k;
        }
        prolate(datasect, nfft, nwind);
        transform(t);
        float* last = column(nsect + want);
        for (int i = 1; i <= half; ++i) {
            const float a = std::abs(datasect[i]);
            // The factor 4 stands in for the doubling that separating a pair brings, so both
            // routes share one scale.
            last[i - 1] = ((scale * 4.0f) * (a * a)) / ar[i - 1];
        }
        stored += 1;
    }
    if (stored < want) {
        textio::ldwrite(0, {"Sections reaching beyond the piece's", npts,
                         " samples not stored:", want - stored});
    }
    // Raised only now, because the column numbers above count from the old value.
    nsect += stored;
    return stored;
}

}  // namespace spectral
