// estimate.h - the survey's spectral estimator: sections placed as noisedens places them, windowed
// with its prolate windows, transformed and pooled in bands, and per band the plain average, the
// robust estimate (Huber and EXPWT reweighting) and its jackknife limits, all in double precision
// and for pools of any size.  The contract of the noisesurvey_core library.
//
// Units: samples in any unit u; raw estimates and band values are one-sided power spectral
// densities in u^2/Hz (noisedens's estimates divided by the samples per second, as its rescaling
// does), before any correction the caller applies through the factor of Estimator::estimate.
// Frequency number i (1..n/2) of a section of n samples is i * rate / n Hz.
//
// Arguments marked (in) are read, (out) written, (in/out) both.  Nothing here prints: refusals
// come back as one message line, non-convergence and degenerate pools as marks of the band.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "results.h"

namespace survey {

// --- sections --------------------------------------------------------------------------------

// section_starts: where the sections of n samples lie in a continuous run of npts samples, as
// noisedens lays them out in one piece: its section count (offset 0.29 n apart for the 4-pi
// window, 0.5 n for the pi window), cut in pairs koff = offs * n apart, each pair starting about
// 2 offs n after the previous one, and the odd last section after the last pair.  The arithmetic
// of the positions is noisedens's single precision while npts and n are at most 2^24 (so a piece
// it can read gets exactly its sections), the same formulas in double beyond that.
//   npts  (in) samples of the run (below n: no section)
//   n     (in) section length, >= 2 (smaller: no section)
//   nwind (in) 0: the 4-pi window, any other value: the pi window
// Returns the offsets (from 0) of the sections' first samples, ascending, in noisedens's column
// order; every section lies inside the run (start + n <= npts).
std::vector<std::int64_t> section_starts(std::int64_t npts, int n, int nwind);

// --- one pool --------------------------------------------------------------------------------

// The values of one band.  Powers as pooled (u^2/Hz times the factor), not in dB.
struct PoolValues {
    double plain = 0;   // plain average
    double robust = 0;  // robust estimate
    double lower = 0;   // its jackknife limits (95 %): robust / err and robust * err
    double upper = 0;
    unsigned marks = 0; // kDegenerate, kNotConverged (BandMark bits)
};

// PoolEstimator: noisedens's band estimate of one pool, in double precision: the plain average;
// the robust estimate started at the pool median with the residual scale chosen by nscal, up to
// ten one-sided Huber passes (the scale re-estimated in each), then up to ten EXPWT passes (scale
// held), each stage ending when |x - xo| <= 0.01 xo; the jackknife limits of jackknife_limits
// with the final weights.  Its work tables grow to the largest pool seen and are then reused.
// A degenerate pool (one member, a residual scale of 0, a weight sum of 0, a leave-one-out weight
// sum of 0) keeps its values as computed, which may then be NaN or infinite, and is marked
// kDegenerate; a stage that did not settle in ten passes keeps its tenth estimate and is marked
// kNotConverged.
class PoolEstimator {
public:
    // estimate: the values of one pool.
    //   pool  (in) the estimates in pool order; an empty pool gives NaN values marked kDegenerate
    //   nscal (in) residual scale: 0 interquartile, 1 median deviation (others: treated as 0;
    //              Estimator::prepare refuses them)
    //   uin   (in) robustness parameter u0; exactly 99 computes it per pool as 2 ln nt
    // Returns the values; weights() then holds the final EXPWT weights in pool order.
    PoolValues estimate(std::span<const double> pool, int nscal, double uin);

    // The final weights of the last pool estimated (valid until the next estimate).
    std::span<const double> weights() const { return {wt_.data(), nt_}; }

private:
    // The pool split at its upper quartile: the members at or below it (most passes give them
    // weight 1, so that their sum suffices) and those above it, sorted with their running sums,
    // so that a pass weighs only the members above its threshold.  False (nothing decided) for
    // non-finite members, a scale that is not positive or weights that are all 0; estimate()
    // then passes over every member in pool order.
    bool estimate_split(std::span<const double> pool, int nscal, double u0, PoolValues& v);
    PoolValues estimate_direct(std::span<const double> pool, int nscal, double u0, PoolValues v);
    double scale_about(std::span<const double> pool, double c, int nscal, unsigned& marks);

    std::vector<double> sorted_, res_, dev_, wt_, upper_sums_;
    std::vector<std::uint64_t> keys_;  // the members' sort keys
    std::vector<double> spill_;
    std::size_t nt_ = 0;
};

// jackknife_limits: delete-one limits of a weighted mean on the log scale with the weights held
// fixed: y(i) = ln of the weighted mean without member i, each formed in O(1) as the total less
// member i; err = exp(1.96 sqrt((nt - 1)/nt * sum (y(i) - mean y)^2)).
//   pool, wt (in) members and their weights, the same size nt >= 1
//   centre   (in) the estimate the limits are put around (the robust estimate)
//   lower, upper (out) centre / err and centre * err
// Returns false when some leave-one-out weight sum is 0 (or not positive): the limits are then
// as computed (NaN).
bool jackknife_limits(std::span<const double> pool, std::span<const double> wt, double centre,
                      double& lower, double& upper);

// log_one_less: ln(1 - u) by its series to u^6, for 0 <= u < 1e-3, where it is as accurate as
// the double it returns (the jackknife's estimates of members that are a small part of the total).
//   u (in) the part, 0 <= u < 1e-3 (larger: the series is no longer accurate)
double log_one_less(double u);

// --- small pools -----------------------------------------------------------------------------

// small_pool_bias_db: the bias of the robust estimate of a band pooled from `freqs` frequency
// numbers of `sections` sections, on stationary Gaussian noise, with the robustness parameter
// computed (uin 99): 10 log10 of the estimate's mean against the true level (negative: it reads
// low).  From the table that bench/pool_bias measured on white noise (standard errors at most
// 0.01 dB) for every count of sections from 1 to 40 (the bias is not smooth there: pools of
// 4k + 3 members read lowest) and of frequencies from 1 to 12, and sparser rows and columns up
// to 100 sections and 64 frequencies; between them it is interpolated linearly in 1/sections
// and 1/freqs, beyond them scaled by 100/sections and 64/freqs (the bias falls about as their
// reciprocals).
//   nwind    (in) 0: the 4-pi window, other: the pi window
//   nscal    (in) 1: median deviation, other: interquartile
//   sections (in) sections pooled, freqs (in) frequency numbers of the band; below 1: 0 is returned
// Returns the bias in dB (0 for a pool of one member, whose value is its member).
double small_pool_bias_db(int nwind, int nscal, int sections, int freqs);

// --- the estimator ---------------------------------------------------------------------------

// A band range as noisedens's dialogue takes it: nband frequency numbers per band up to the upper
// limit ufreq in cycles per sample (single precision, compared as noisedens compares it); the
// last range ends at 0.5.
struct BandRange {
    int nband = 1;
    float ufreq = 0.5f;
};

enum class BandLayout {
    Octave,  // fractional octaves: centres 1 Hz * 2^(k/N), edges at 2^(+-1/(2N)) around them
    Ranges,  // noisedens's layout from band ranges
};

struct EstimatorSettings {
    double rate = 0;          // samples per second, finite and > 0
    int n = 0;                // section length in samples, >= 2
    int nwind = 0;            // 0: 4-pi prolate window (sections 0.29 n apart), else pi (0.5 n)
    bool keep_mean = false;   // false: mean and linear trend of each section removed first
    BandLayout layout = BandLayout::Octave;
    int octave_divisions = 8; // N of the 1/N-octave bands, >= 1
    std::vector<BandRange> ranges;  // for BandLayout::Ranges: at least one, the last (only the
                                    // last) ending at 0.5, every nband >= 1
    int nscal = 0;            // residual scale: 0 interquartile, 1 median deviation
    double uin = 99;          // robustness parameter: 99 computes u0 = 2 ln nt per pool, any
                              // other finite value > 0 is u0 itself
    bool debias = false;      // subtract the small-pool bias (small_pool_bias_db) from each
                              // band's robust value and limits; needs uin 99 (prepare refuses
                              // it otherwise)
};

// A band of the layout.
struct Band {
    int first = 0;    // first frequency number (1..n/2)
    int count = 0;    // frequency numbers in the band, >= 1
    double freq = 0;  // centre, Hz
};

// Estimator: the band spectrum of one window from its sections.  Plan once, execute many:
// prepare() makes the transform plan, the window values, their mean square and the band layout
// once per settings; add_section() then windows, transforms and stores one section without
// allocating (the section matrix grows only to the most sections a window has held), and
// estimate() pools and estimates every band.  reset() starts the next window.  One estimator
// per thread; prepare() calls FFTW's planner, which must not run in two threads at once.
// Movable, not copyable.
class Estimator {
public:
    Estimator();
    ~Estimator();
    Estimator(Estimator&&) noexcept;
    Estimator& operator=(Estimator&&) noexcept;

    // prepare: takes the settings; earlier sections are dropped.
    //   settings (in)  as above
    //   err      (out) one message line naming the setting at fault, when false is returned
    // Returns false (the estimator then unprepared) for settings out of range, when no band of
    // the layout holds a frequency number, or when no band is resolved (see bands()).
    bool prepare(const EstimatorSettings& settings, std::string& err);
    bool prepared() const;
    const EstimatorSettings& settings() const;

    // The band layout, lowest frequency first: the bands of the layout (octaves or ranges) that
    // hold a frequency number and are resolved by a section, resolved_band(centre, rate,
    // n / rate) of results.h: period at most a sixth of the section (the removal of a section's
    // mean and trend, and its window, leak the power of higher frequencies into its first few
    // numbers), centre below the Nyquist frequency.  The frequency numbers of the bands left out
    // are pooled nowhere.
    const std::vector<Band>& bands() const;
    // The frequencies of frequency numbers 1..n/2 in Hz: entry j is number j + 1.
    const std::vector<double>& frequencies() const;

    // What add_section did with a section.
    enum class SectionResult {
        added,       // its raw estimates are stored
        not_finite,  // a sample, or a raw estimate (an overflow), is not a finite number: left out
        flat,        // its samples less their mean and linear trend are zero (to within 1e-9 of
                     // its largest magnitude): a dead or stuck digitiser, a step between stuck
                     // values, an exact ramp; left out
        unprepared,  // the estimator is not prepared: nothing stored
    };

    // add_section: one section.
    //   x (in) n samples (the caller's; not kept).
    // Returns added when it stored the section's raw estimates at frequency numbers 1..n/2:
    // 4 |X(i)|^2 / (2 n wsum) / rate, X the transform of the (detrended unless keep_mean)
    // windowed section, wsum the window's mean square.  Stores nothing and returns not_finite,
    // flat or unprepared as above; the flatness test also holds with keep_mean (a section of
    // equal samples is flat), and a section that holds a step itself is not flat.
    SectionResult add_section(const double* x);

    // Sections stored since prepare() or reset().
    int sections() const;
    // The raw estimates of stored section s (0-based), frequency numbers 1..n/2; empty when s
    // is not a stored section.  Valid until the next add_section, reset or prepare.
    std::span<const double> section(int s) const;

    // reset: forgets the sections (keeping the memory) for the next window.
    void reset();

    // estimate: the values of every band from the sections stored.
    //   factor (in)  n/2 power corrections, entry j for frequency number j + 1, applied to each
    //                raw estimate before pooling (the instrument correction); nullptr for none
    //   out    (out) one BandValue per band of bands(), in that order: freq and period of its
    //                centre, pool size (sections times frequency numbers), the plain average, the
    //                robust estimate and its limits in dB (10 log10), marks kDegenerate /
    //                kNotConverged.  Cleared (capacity kept) first.  With debias, the robust
    //                estimate and its limits less small_pool_bias_db of the band's pool layout
    //                (the sections stored, its frequency numbers).
    // A band whose pool members are finite and positive gets a finite plain average and robust
    // estimate, however large its members (a pool near the largest double is scaled by a power
    // of two while it is estimated).  When the robust passes give no finite value (a degenerate
    // pool: one member, a residual scale of 0, weights that are all 0) the robust estimate is
    // the pool's median, its limits are NaN and the band is marked kDegenerate; so a pool of
    // zeros (a factor of 0) gives plain and robust values of minus infinity dB and NaN limits.
    // Limits are NaN also where the jackknife has a leave-one-out weight sum of 0 (marked
    // kDegenerate).  Only members that are not finite (which only a factor that is not finite
    // gives) can give values that are not finite: the median then skips NaN members.
    // Returns false, with out empty, when no section is stored or the estimator is unprepared.
    bool estimate(const double* factor, std::vector<BandValue>& out);

    // worst_bias_db: the largest |small_pool_bias_db| of the uncorrected robust values among the
    // bands of the layout for a window of `sections` sections (what a run can warn of once, at
    // the sections a whole window holds: see debias).
    //   sections (in) sections of the window
    // Returns dB >= 0; 0 when unprepared or sections < 1; NaN when uin is not 99 (not measured).
    double worst_bias_db(int sections) const;

    // estimate_plain: estimate() reduced to the plain averages, on the same pools: robust_db,
    // lower_db and upper_db are NaN and no band is marked.  What a plain-average survey costs on
    // the same sections and transforms (the benchmarks compare the two).
    bool estimate_plain(const double* factor, std::vector<BandValue>& out);

private:
    bool pool_bands(const double* factor, bool robust, std::vector<BandValue>& out);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace survey
