// noisedens.h - program-wide state of the noise-spectrum estimator and the driver's own routines.
//
// Every setting, counter and fixed table of a run lives in one struct with static storage (`nd`,
// defined in noisedens.cpp), zeroed before the first question and never reallocated.  The table
// sizes are the limits of a run.  The driver routines below take what they use as arguments,
// marked (in), (out) or (in/out) as in spectral.h.
#pragma once

#include <complex>

#include "spectral.h"
#include "textio.h"

namespace noisedens {

// Limits of a run: the table sizes of the spectral routines, which the driver's tables share.
using spectral::kMaxQqWindows;
using spectral::kMaxRanges;
using spectral::kMaxSamples;
using spectral::kMaxSections;
using spectral::kMaxTaps;
using spectral::kMaxTransform;
using spectral::kSyyRows;

// The quantile-plot files: raw pools, then weighted pools (the latter only when uin is not 0).
// The units of every file the driver opens are in units.h.
inline constexpr const char* kQqNames[2] = {"OQQPLT.DAT", "FQQPLT.DAT"};
inline constexpr int kQqUnits[2] = {units::kQqRaw, units::kQqWeighted};

using Text1 = textio::FText<1>;
using Text80 = textio::FText<80>;

// The current piece and the file being read into it.
struct Piece {
    int nfil;                    // files of the piece
    int nnn;                     // current file within the piece
    Text80 sacfil;               // SAC file name
    int nptsr;                   // most samples to take from the file
    int nlen;                    // samples the reader delivered
    float beg;                   // begin time of the file, seconds (reported only)
    float dt;                    // sampling interval of the file, seconds (reported only)
    int nerr;                    // reader status: <= 0 success, > 0 error
    int npts;                    // samples of the piece so far
    int nsct;                    // sections of the piece

    // What the piece's samples hold, found as they are read: a piece with a sample that is not a
    // finite number, or whose estimates overflow, is left out of the spectrum.
    int nbad;                    // first non-finite sample, numbered in the piece (0: none)
    int nbadf;                   //   the same sample numbered in its file
    float xbad;                  //   its value (NaN or an infinity)
    Text80 badfil;               //   that file
    float big;                   // largest magnitude of the finite samples
    int nbigf;                   //   the first sample of that magnitude, numbered in its file
    Text80 bigfil;               //   that file
};

// The sampling intervals of the files whose samples joined a piece.  The estimator works in
// cycles per sample; DELTA only serves to warn when the pieces or the frequency-axis factor do
// not agree with it.
struct Deltas {
    bool have;                   // a file has been taken
    float first;                 // DELTA of the first file taken, seconds
    Text80 file;                 // that file
    bool mixed;                  // a file with another DELTA has been named
};

struct State {
    // Dialogue settings.
    int nwind;                   // 0: 4-pi prolate window, any other value: pi window
    float offs;                  // section start offset as a fraction of nfft (0.29 or 0.5)
    int nfft;                    // section transform length, even, 2..8200
    float xnfft;                 // nfft as a real
    int nband[kMaxRanges];       // frequencies per band, per band range
    float ufreq[kMaxRanges];     // upper limit of each band range, cycles per sample
    int nb;                      // band ranges given; the last one ends at 0.5
    int nscal;                   // 0 interquartile, 1 median-deviation scale
    float uin;                   // robustness parameter; 99 computes it, 0 means no robust estimate
    Text1 qqout;                 // "y"/"Y": write quantile-plot files
    bool qqmade[2];              // plot files this run created and still removes if it ends
                                 //   before the band phase (kQqNames order)
    float qqfrlo[kMaxQqWindows]; // quantile-plot windows, cycles per sample; the terminating
    float qqfrhi[kMaxQqWindows]; //   pair of the list stays at position nfr + 1
    int nfr;                     // quantile-plot windows stored
    Text1 form;                  // "y"/"Y": the data are SAC binary files
    Text1 pwht;                  // "y"/"Y": data already prewhitened, filter file per piece
    Text1 arwht;                 // "y"/"Y": prewhiten each piece by AR prediction
    int npcs;                    // number of pieces
    int nn;                      // current piece
    int nsect;                   // sections stored in syy so far
    float sps;                   // samples per second: frequency axis factor of the results
    Text80 filnam;               // AR filter file of the piece, later the spectrum file
    float times;                 // processor time of the run, seconds
    float timing[2];             // user and system processor time, seconds

    Piece pc;                    // current piece and file
    Deltas deltas;               // sampling intervals of the files taken

    // Prewhitening of the current piece.
    int tau;                     // order of the fitted filter
    float cor;                   // prediction correlation of the fit
    float rms;                   // rms of the prediction errors
    float dmean;                 // mean removed before the fit
    double arf[kMaxTaps];        // prediction-error filter, arf[0] = 1
    int nar;                     // taps in use
    float ar[kMaxTransform];     // power response of the filter at frequency numbers 1..nfft/2

    // Prepared once per run.
    double wsum;                 // mean square of the data window
    float scale;                 // power scale 1/(2 nfft wsum)
    int koff;                    // offset between the two sections of a pair, samples
    float wpow[kMaxTransform / 2];  // estimate of a section of ones at frequency numbers 1..nfft/2

    // The pieces' means as they reach the estimates: sum over the sections stored of the square
    // of their piece's mean divided by the piece's filter response, per frequency number.
    double meanpow[kMaxTransform / 2];

    // Large tables.
    float syy[kSyyRows * kMaxSections];   // raw estimates; syy(i, n) at (n-1)*kSyyRows + (i-1)
    float data[kMaxSamples];              // samples of the current piece
    // FFTW chooses its kernels, and so the rounding of every estimate, by the table's alignment:
    // fixed here, so that results do not move with the fields placed before it.
    alignas(32) std::complex<float> datasect[spectral::kMaxDatasect];

    spectral::Transform fft;     // the section transform, planned once per run on datasect

    // Band phase.
    spectral::PoolTables pool;   // per-estimate work tables of one band's pool
    spectral::BandTables bands;  // freq, snyy, sryy, sryylo, sryyhi; entry l - 1 for band l
    int l;                       // bands made by the band loop
};

extern State nd;

// yes: true when the one-character answer `a` (in) is "y" or "Y".
inline bool yes(const Text1& a) { return a.c[0] == 'y' || a.c[0] == 'Y'; }

// note: `line` (in) as one record on standard error, for the refusals and choices the driver adds
// to the dialogue.
void note(std::string_view line);
// num: `v` (in) as a message shows it (six significant digits, "%g").
std::string num(float v);

// Every routine below that asks a question reads the answer on standard input through the text
// layer: an unreadable answer or the end of the answers ends the run with the input error report
// (status 2), as every unhandled read does.

// ---- driver_dialogue.cpp: the questions asked before the pieces and after the band phase ----

// ask_window: the data-window question.
//   nwind (out) the answer: 0 the 4-pi window, any other value the pi window.
//   offs  (out) the section offset that goes with it: 0.29 for the 4-pi window, else 0.5.
void ask_window(int& nwind, float& offs);
// ask_fft_length: the section transform length.
//   nfft  (out) the answer, an odd one raised by one (with the line saying so); an answer below 1
//               is refused on standard error and asked again.
//   xnfft (out) nfft as a real.
// Above kMaxTransform after raising: the line naming the limit and a stop "2000" with status 1.
void ask_fft_length(int& nfft, float& xnfft);
// ask_bands: the band-averaging table, pairs of width and upper frequency up to the pair ending
// at 0.5.
//   nband, ufreq (out) tables of kMaxRanges: entries 1..nb set.
//   nb           (out) pairs given.
// A width below 1, or a kMaxRanges-th pair not ending at 0.5, is refused on standard error and
// the whole list is asked again.
void ask_bands(int* nband, float* ufreq, int& nb);
// ask_scaling: the residual-scale choice `nscal` (out), 0 or 1; anything else is refused on
// standard error and asked again.
void ask_scaling(int& nscal);
// ask_qq_windows: the quantile-plot frequency windows, one pair a line.
//   qqfrlo, qqfrhi (in/out) tables of kMaxQqWindows; a pair not read, or values a read does not
//                  reach, keep the tables' values.
// Returns nfr, the windows stored (at most kMaxQqWindows).  The list ends at the pair whose upper
// value is 0.5, which stays at index nfr uncounted, or at an unreadable pair or the end of the
// answers (both handled here, not the end of the run).
int ask_qq_windows(float* qqfrlo, float* qqfrhi);
// create_plot_files: creates the quantile-plot files new and exclusively at the plot question and
// leaves them open on kQqUnits, so that no other run can take them before the band phase writes
// them.
//   uin  (in)  robustness parameter: the weighted-pool file is made only when it is not 0.
//   made (out) of 2, kQqNames order: set for each file created.
// When one cannot be created (another run's, a leftover) the files made are removed and the run
// ends with status 1 and a line on standard error.
void create_plot_files(float uin, bool* made);
// remove_plot_files: closes and removes the plot files that made (in/out, of 2) marks, for a run
// ending before its band phase, and clears the marks.
void remove_plot_files(bool* made);
// ask_sps: returns the answer to the sampling-rate question, the factor of the frequency axis; an
// answer that is not a finite number above 0 is refused on standard error and asked again.
float ask_sps();
// check_sps: one note on standard error when `sps` (in) is neither 1 nor within 1 % of the samples
// per second that the first file's DELTA in `d` (in) gives; nothing without a usable DELTA.
void check_sps(float sps, const Deltas& d);
// ask_spectrum_file: names the spectrum file and opens it new for writing.
//   filnam (out) the name as typed.
//   unit   (in)  the unit to open it on.
// An empty name, an existing file or one that cannot be created is refused on standard error and
// the question asked again, so the finished spectrum is never lost to a name.
void ask_spectrum_file(Text80& filnam, int unit);
// report_time: the end-of-run report "Elapsed time = " on standard output.
//   times  (out) user plus system processor time of the run, seconds.
//   timing (out) of 2: user and system time, seconds.
void report_time(float& times, float* timing);

// ---- noisedens.cpp: the run ----

// run: one whole run on the state nd, from the first question to the end-of-run report: the
// dialogue with its checks and the phases between the questions.  Returns the exit status of a
// run that ends normally (0, or 1 when the spectrum is cut short or no piece gave a section);
// every other end goes through the layer's abnormal end.
int run();

// ---- driver_pieces.cpp: building a piece from SAC files and counting its sections ----

// read_piece: the file questions of piece nn, each file read by rsac1 and reported, the files'
// samples joined.
//   nn   (in)     the piece's number, for the prompts.
//   data (out)    table of kMaxSamples: samples 1..p.npts of the piece; a file that would pass
//                 the table is cut, with a note on standard error.
//   p    (in/out) the piece: p.npts, p.nbad.. (first non-finite sample) and p.big.. (largest
//                 sample) set afresh; the last file's reader outputs (nlen, beg, dt are left as
//                 they were by a failed read).
//   d    (in/out) the sampling intervals of the run's files (note_delta).
// A file the reader refuses is reported by the reader on standard output and adds nothing.
void read_piece(int nn, float* data, Piece& p, Deltas& d);
// note_delta: notes `dt` (in), the DELTA of `file` (in), taken into a piece, in `d` (in/out); the
// first file that differs by more than 1 % from the first file's is named on standard error
// (once per run).
void note_delta(float dt, const Text80& file, Deltas& d);
// section_count: the sections of nfft samples, offs * nfft apart, that fit into npts samples,
// from npts, xnfft and offs (in) in single precision; never below 0.
int section_count(int npts, float xnfft, float offs);

// ---- driver_leakage.cpp: the pieces' means in the lowest bands ----

// ones_power: the estimate of a section of ones, ((scale * 4) * |X(i+1)|^2) with X its transform.
//   t     (in)  the section transform; its table must hold the window applied to ones (as
//               window_mean_square leaves it) and is transformed in place.
//   nfft, scale (in) the run's transform length and power scale.
//   wpow  (out) entries 1..nfft/2.
void ones_power(const spectral::Transform& t, int nfft, float scale, float* wpow);
// add_mean_power: adds a kept piece to meanpow.
//   data, npts (in)  the piece's samples; nothing is added when npts or nsections is below 1.
//   nsections  (in)  the sections the piece gave.
//   ar, nfft   (in)  the piece's filter response at frequency numbers 1..nfft/2.
//   meanpow    (in/out) entries 1..nfft/2 grow by nsections * mean^2 / ar(i) (mean in double).
void add_mean_power(const float* data, int npts, int nsections, const float* ar, int nfft,
                    double* meanpow);
// name_mean_leakage: names on standard error the bands whose plain average the pieces' means
// alone (wpow * meanpow, averaged over the band's pool as the plain average is) raise by more
// than 10 %, with one line advising to remove the mean; nothing when there are none.
//   bands, l (in) the band tables and the bands made;  nsect (in) sections stored.
//   wpow, meanpow (in) as ones_power and add_mean_power leave them.
void name_mean_leakage(const spectral::BandTables& bands, int l, int nsect, const float* wpow,
                       const double* meanpow);

// ---- driver_ar.cpp: the prewhitening of a piece ----

// read_filter_file: the filter file of the given-filter mode, one tap a line.
//   filnam (in)  the file's name; it must exist (a missing file ends the run with the file-open
//                report, status 2).
//   unit   (in)  the unit it is read on, closed again before the return.
//   arf    (out) table of kMaxTaps: arf[0] = 1, then the taps read, up to kMaxTaps - 1, the end of
//                the file or an unreadable value (neither ends the run).
// Returns nar, the taps in arf including the leading 1.
int read_filter_file(const Text80& filnam, int unit, double* arf);
// ask_ar_order: the order `tau` (out) of the fitted filter, asked again below 0 (note on standard
// error), and its report record on standard output.
void ask_ar_order(int& tau);

}  // namespace noisedens
