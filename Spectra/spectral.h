// spectral.h - the spectral core of noisedens: prolate windows, section spectra, the band phase
// (plain and robust band averages, jackknife limits, quantile plots) and the spectrum file.
//
// Conventions of this header:
//   - Numbering in the comments is 1-based, as in the estimator's vocabulary; C++ pointers address
//     entry 1 at index 0.  A table argument "of N" means the caller passes at least N entries.
//   - syy is the spectral matrix of kSyyRows x kMaxSections reals stored column by column:
//     syy(i, n) is syy[(n - 1) * kSyyRows + (i - 1)].
//   - Complex values are std::complex<float> (a pair of reals, layout-compatible with FFTW's).
//   - Reals are float and all arithmetic on them is single precision; double only where noted.
//   - Arguments marked (in) are read, (out) written, (in/out) both.  An output that a routine does
//     not reach keeps the caller's value.  Nothing here allocates while a run goes on, except the
//     transform plan, which is made once per run.
//   - No routine reads or writes outside the tables it is given: every limit is checked before a
//     write; a refusal is reported on standard error (unit 0) and the run goes on.
#pragma once

#include <complex>
#include <cstddef>

#include "specfile.h"
#include "units.h"

struct fftwf_plan_s;  // FFTW's plan type, kept opaque here

namespace spectral {

using cplx = std::complex<float>;

// Table sizes: the limits of a run, here and in the driver's tables (noisedens.h).
using formats::kMaxTransform;              // longest section transform (nfft)
inline constexpr int kMaxSections = 500;    // sections over all pieces: the columns of syy
inline constexpr int kSyyRows = kMaxTransform;  // rows of syy: frequency numbers 1..nfft/2 are used
inline constexpr int kMaxDatasect = 2 * kMaxTransform;  // entries of the datasect table
inline constexpr int kMaxSamples = 50000;   // samples of one piece, all its files together
inline constexpr int kMaxPool = 10000;      // estimates in one band pool
inline constexpr int kBandMax = formats::kMaxBands;  // entries of each per-band result table
inline constexpr int kMaxRanges = 10;       // band ranges (nband, ufreq)
inline constexpr int kMaxQqWindows = 500;   // quantile-plot frequency windows
inline constexpr int kMaxTaps = 500;        // prewhitening filter taps, the leading 1 included

// =============================================================================================
// Data windows
// =============================================================================================

// prolate: multiplies x(1..n) in place by the prolate data window of n points.
//   x     (in/out) complex table of n; both parts of entry i are scaled by the same value w(i).
//   n     (in)     number of entries (the driver passes nfft); n < 1 does nothing.
//   nwind (in)     0: the 4-pi window, any other value: the pi window.
// The window is evaluated afresh per call in double precision (Horner's rule) and each part is
// rounded back to single precision; its normalisation factor is recomputed per call.
void prolate(cplx* x, int n, int nwind);

// window_values: the values of the prolate data window of n points themselves, in double
// precision, the very values prolate multiplies by (before its rounding to single precision).
//   w     (out) double table of n: w(i) for i = 1..n.
//   n     (in)  number of points; n < 1 writes nothing.
//   nwind (in)  window choice as for prolate.
void window_values(double* w, int n, int nwind);

// window_mean_square: the window's mean square wsum (double), computed once per run.
//   work  (out) complex scratch table of nfft (the driver passes datasect): filled with (1, 0)
//               and windowed; its contents are left as windowed.
//   nfft  (in)  transform length, 1..kMaxDatasect;  nwind (in) window choice as for prolate.
// Returns sum over i of |work(i)|^2 (modulus and square in single precision, sum in double)
// divided by nfft.  Returns 0 when nfft is outside 1..kMaxDatasect (nothing written).
double window_mean_square(cplx* work, int nfft, int nwind);

// =============================================================================================
// Per-run preparation of the section spectra
// =============================================================================================

// The complex forward transform of one length, planned once per run on one table.
struct Transform {
    fftwf_plan_s* plan = nullptr;  // in-place FFTW_FORWARD plan made with FFTW_ESTIMATE
    cplx* table = nullptr;         // the table the plan transforms (the driver's datasect)
    int nfft = 0;                  // transform length
};

// prepare_transform: plans the unnormalised in-place forward transform of datasect(1..nfft).
//   t        (out) the prepared transform (any earlier plan in t is released first).
//   datasect (in)  the table the plan works on, of at least nfft entries; its contents are kept.
//   nfft     (in)  any length 2..kMaxTransform (large prime factors included).
// Returns false (t left empty, message on unit 0) when nfft is out of range or planning fails.
bool prepare_transform(Transform& t, cplx* datasect, int nfft);

// transform: replaces t.table(1..t.nfft) by its forward transform
// c(j) = sum_m c(m) exp(-2 pi i (j-1)(m-1)/nfft).
//   t (in) a prepared transform; an empty one does nothing.
void transform(const Transform& t);

// release_transform: frees the plan of t (in/out) at the end of a run; t becomes empty.
void release_transform(Transform& t);

// pair_offset: koff, the offset in samples between the two sections of a pair, from offs and
// xnfft (in): truncation of the single-precision product offs * xnfft.
int pair_offset(float offs, float xnfft);

// power_scale: scale = 1 / (wsum * 2 * xnfft) from wsum and xnfft (in), in double precision,
// rounded to a real.
float power_scale(double wsum, float xnfft);

// =============================================================================================
// Prewhitening response
// =============================================================================================

// sft: ct + i st = sum over j = 1..n of x(j) exp(-i om (j-1)), all in double precision, by the
// Goertzel recurrence with Reinsch's modification.  n <= 0 gives ct = st = 0.
//   x (in) double table of n;  om (in) angular frequency;  ct, st (out).
void sft(const double* x, int n, double om, double& ct, double& st);

// filter_response: ar(i) = |sum_j arf(j) exp(-i om (j-1))|^2 at om = 2 pi i / xnfft, for
// i = 1..nfft/2 (double precision, rounded to a real).
//   arf (in) double table of nar taps, arf(1) = 1;  nar (in) 1..kMaxTaps;
//   nfft, xnfft (in);  ar (out) real table of nfft/2 (kSyyRows at most).
// Returns false (ar untouched, message on unit 0) when nar or nfft is out of range.
bool filter_response(const double* arf, int nar, int nfft, float xnfft, float* ar);

// unit_response: ar (out) of nfft/2, with nfft (in): ar(i) = 1.0 for i = 1..nfft/2 (a piece
// that is not prewhitened).
void unit_response(int nfft, float* ar);

// =============================================================================================
// Section spectra of one piece
// =============================================================================================

// next_pair_start: the value of k at which the next pair begins, from k (in) just after the
// current pair was copied (its first section's start + nfft), offs and xnfft (in): truncation of
// real(k) - (1.0 - offs * 2.0) * xnfft, single precision in that order.
int next_pair_start(int k, float offs, float xnfft);

// section_spectra: cuts the nsct sections of one piece, windows and transforms them two at a
// time (one as the real, the other as the imaginary part), and stores one raw estimate per
// frequency number 1..nfft/2 in syy columns nsect + 1 .. nsect + nsct:
//   pair (t0 = X(i+1), t1 = X(nfft-i+1)):  (scale * (|t0 + conj t1| * |t0 + conj t1|)) / ar(i)
//                                          (scale * (|t0 - conj t1| * |t0 - conj t1|)) / ar(i)
//   odd last section:                      ((scale * 4) * (|X(i+1)| * |X(i+1)|)) / ar(i)
//   data  (in)     the piece's samples data(1..npts);   npts (in) 0..kMaxSamples.
//   nsct  (in)     section count of the piece (the driver's section_count); nsct <= 0 stores
//                  nothing.
//   nfft, xnfft, offs, koff, nwind, scale (in)  the run's settings and prepared values.
//   ar    (in)     response of the piece at frequency numbers 1..nfft/2.
//   t     (in)     the prepared transform; its table (datasect) is used as scratch.
//   syy   (in/out) the spectral matrix (kSyyRows x kMaxSections, column by column).
//   nsect (in/out) columns filled before the piece; on return advanced by the sections stored.
// Returns the number of sections stored.  That is nsct unless a limit would be passed: sections
// beyond column kMaxSections, or whose samples would lie beyond data(npts), are not stored (the
// caller is expected to have refused them already; one line on unit 0 if it has not).
int section_spectra(const float* data, int npts, int nsct, int nfft, float xnfft, float offs,
                    int koff, int nwind, float scale, const float* ar, const Transform& t,
                    float* syy, int& nsect);

// =============================================================================================
// Band phase
// =============================================================================================

// Per-estimate work tables of one band pool, indexed by pool position (kMaxPool entries each).
// The driver keeps one of these in its program-wide state.
struct PoolTables {
    float temp[kMaxPool];     // the pool in pool order (robust path)
    float res[kMaxPool];      // residuals; sorted copies of the pool
    float restmp[kMaxPool];   // sorted residuals / absolute deviations for the scale estimate
    float wt[kMaxPool];       // final robust weights; then the weighted pool of the plot block
    float syyd1[kMaxPool];    // log leave-one-out estimates of the jackknife
    float xindex1[kMaxPool];  // pool positions carried through the raw-pool sort (as reals)
    float xindex2[kMaxPool];  // pool positions carried through the weighted-pool sort
};

// Per-band results, entry l for band l (kBandMax entries each): the columns of the spectrum file,
// and where each band's pool lies in syy.
struct BandTables : formats::SpectrumBands {
    int nl[kBandMax];        // first frequency number (row of syy) of the band
    int width[kBandMax];     // frequency numbers in the band
};

// The quantile-plot request of the dialogue.
struct QqPlots {
    bool on = false;                  // qqout was "y" or "Y"
    const float* qqfrlo = nullptr;    // lower window limits, table of kMaxQqWindows
    const float* qqfrhi = nullptr;    // upper window limits, table of kMaxQqWindows
    int nfr = 0;                      // windows stored; with 0, window 1 (the list's terminating
                                      // pair, still held in the tables) is the one in use
    // The plot files' units.  The driver creates the files (status new) at the plot question and
    // closes them after the rescaling; the band phase only writes to them.
    int raw_unit = units::kQqRaw;            // open unit of "OQQPLT.DAT"
    int weighted_unit = units::kQqWeighted;  // open unit of "FQQPLT.DAT" (written when uin != 0)
};

// Sorting order used by every sort and selection of the band phase: ascending; a negative zero
// before a positive zero; NaN after every number; equal values (same bits) in pool-position
// order where positions are carried.  This makes the plot blocks' position column reproducible.

// overflow_threshold: big = ln of the largest finite real (88.72284), computed in single precision.
float overflow_threshold();

// median_sorted: median of the ascending table a(1..m) (in), m >= 1 (in): a(m/2 + 1) for odd m,
// (a(m/2) + a(m/2 + 1)) / 2 for even m.
float median_sorted(const float* a, int m);

// scale_estimate (S): copies res(1..nt) (in) into restmp (out, of nt), sorts it and returns the
// residual scale chosen by nscal (in; xnt (in) is nt as a real):
//   nscal 0: (restmp(q3) - restmp(q1)) / 2.1972246, q3 = nint(0.75 xnt), q1 = nint(0.25 xnt)
//            (q1 = 0 for a pool of one member is read as position 1: never outside the pool);
//   nscal 1: xmed = median of restmp, restmp(i) = |res(i) - xmed|, sorted; the median
//            deviation / 0.9624236 (odd nt) or the middle pair's sum / 1.9248472 (even nt);
//   any other nscal: no estimate, `previous` (in) is returned unchanged.
float scale_estimate(int nscal, const float* res, float* restmp, int nt, float xnt,
                     float previous);

// Outcome bits of one band's pool computations.
enum PoolFlag : unsigned {
    kHuberNoConvergence = 1u,   // ten Huber passes without convergence (message written)
    kExpwtNoConvergence = 2u,   // ten EXPWT passes without convergence (message written)
    kZeroScale = 4u,            // a residual scale of 0 was met
    kZeroWeightSum = 8u,        // a pass had a weight sum of 0
    kSingleMember = 16u,        // nt = 1
    kJackknifeZeroWeight = 32u, // a leave-one-out weight sum of 0
};

// robust: the robust estimate of one pool (start, up to ten Huber passes, up to ten EXPWT
// passes).  Writes " Huber computation did not converge at frequency=" / " EXPWT computation did
// not converge at frequency=" with freq, list-directed to unit 6, when a stage does not settle.
//   temp (in) pool of nt (1..kMaxPool) estimates;  xnt (in) nt as a real.
//   nscal (in) scale choice;  uin (in) robustness parameter (99: u0 = 2 ln xnt);
//   big (in) overflow_threshold();  freq (in) band centre for the messages.
//   scale (in/out) residual scale: the value used when nscal selects no estimate; on return
//                  the scale of the last Huber pass.
//   res, restmp (out) work tables of nt;  wt (out) final EXPWT weights of nt.
//   flags (in/out) PoolFlag bits are or-ed in.
// Returns sryy; values are kept as computed (not finite in the degenerate cases).
// nt outside 1..kMaxPool: returns 0 with nothing read or written.
float robust(const float* temp, int nt, float xnt, int nscal, float uin, float big, float freq,
             float& scale, float* res, float* restmp, float* wt, unsigned& flags);

// jackknife: delete-one limits on the log scale with the weights held fixed:
// sryylo = sryy / err, sryyhi = sryy * err, err = exp(1.96 sqrt((xnt-1)/xnt * var)).
//   temp, wt (in) pool and final weights of nt;  syyd1 (out) log leave-one-out estimates of nt;
//   sryy (in);  sryylo, sryyhi (out);  flags (in/out) kJackknifeZeroWeight when a
//   leave-one-out weight sum is 0.  nt outside 1..kMaxPool: nothing read or written.
void jackknife(const float* temp, const float* wt, int nt, float xnt, float sryy, float* syyd1,
               float& sryylo, float& sryyhi, unsigned& flags);

// qq_raw_block: sorts res(1..nt) (the pool in pool order) ascending with the pool positions
// carried in xindex1 and writes the raw-pool block to `unit`: header "(1x,g15.7,1x,i6)" freq, nt;
// then per i "(1x,5g15.7)" pp = 2 ln(xnt / (xnt - i + 0.5)), scal1 * res(i), xindex1(i).
//   unit (in) the raw plot file's open unit;  freq (in) band centre;  nt, xnt (in) pool size.
//   res, xindex1 (in/out) tables of nt.  nt outside 1..kMaxPool: nothing read or written.
void qq_raw_block(int unit, float freq, float* res, float* xindex1, int nt, float xnt);

// qq_weighted_block: wt(p) = wt(p) * temp(p), sorted ascending with the positions in xindex2;
// the block of the m nonzero weighted values: header freq, m, then the m value records.
//   unit (in) the weighted plot file's open unit;  freq (in) band centre.
//   temp (in) pool of nt;  wt (in/out) final weights in, sorted weighted values out;
//   xindex2 (out) of nt.  nt outside 1..kMaxPool: nothing read or written.
void qq_weighted_block(int unit, float freq, const float* temp, float* wt, float* xindex2,
                       int nt);

// band_phase: the band loop.  Walks up the frequency axis in bands of nband(k) adjacent
// frequency numbers, range k = 1..nb; per band l sets freq(l), snyy(l) and, when uin != 0,
// sryy(l), sryylo(l), sryyhi(l); writes the quantile-plot blocks of selected bands when
// qq.on (window advance: while freq(l) > qqfrhi(kfr) and kfr < nfr, kfr = kfr + 1; a band is
// selected when qqfrlo(kfr) <= freq(l) <= qqfrhi(kfr)).
//   syy (in) spectral matrix, columns 1..nsect, rows 1..nfft/2;  nsect, nfft, xnfft (in).
//   nband, ufreq (in) tables of nb (1..kMaxRanges) band ranges;  nscal, uin (in) dialogue answers.
//   qq (in) plot request;  scale (in/out) the residual scale carried from band to band.
//   pool (out) work tables;  bands (out) per-band results, the rows of each band included.
//   cut (out) true when the spectrum is cut short: a refusal below ended the loop before a band
//             that the band table asks for and that fits below nfft/2, or no band was made.
// Returns l, the number of bands made (0 when none could be made).
// Refusals (one line on unit 0 each, the loop ends before the band, the bands made are kept):
// a band whose pool would exceed kMaxPool estimates, whose width is below 1 (both cut the
// spectrum), or whose rows would pass nfft/2 (the rows left are fewer than one band of its range:
// the top of the spectrum for that width, a cut only when it is the first band); a run with nsect
// outside 1..kMaxSections, nfft outside 2..kMaxTransform or nb outside 1..kMaxRanges makes no
// band.  A band with a degenerate pool (PoolFlag bits other than the non-convergence ones) keeps
// its values as computed and gets one line on unit 0 naming it.
int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const QqPlots& qq,
               float& scale, PoolTables& pool, BandTables& bands, bool& cut);

// =============================================================================================
// Rescaling and the spectrum file
// =============================================================================================

// rescale(sps, l, bands) and write_spectrum(unit, l, bands): the spectrum file's own routines
// (specfile.h), applied by the driver to the band tables after the band phase.
using formats::rescale;
using formats::write_spectrum;

}  // namespace spectral
