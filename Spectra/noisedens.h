// noisedens.h - program-wide state of the noise-spectrum estimator and the driver's own routines.
//
// Every setting, counter and fixed table of a run lives in one struct with static storage (`nd`,
// defined in noisedens.cpp), zeroed before the first question and never reallocated.  The table
// sizes are the limits of a run.  The driver routines below take what they use as arguments.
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

using Text1 = tio::FText<1>;
using Text80 = tio::FText<80>;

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

// Yes/no answers mean yes exactly when the character is "y" or "Y".
inline bool yes(const Text1& a) { return a.c[0] == 'y' || a.c[0] == 'Y'; }

// One line on standard error for the refusals and choices the driver adds to the dialogue.
void note(std::string_view line);
// A real as a message shows it (six significant digits, "%g").
std::string num(float v);

// ---- driver_dialogue.cpp: the questions asked before the pieces and after the band phase ----

// The data-window question; sets offs (0.29 for the 4-pi window, else 0.5).
void ask_window(int& nwind, float& offs);
// The section transform length, raised to even; stops the run above 8200.
void ask_fft_length(int& nfft, float& xnfft);
// The band-averaging table into nband/ufreq; the list is asked afresh when a pair is refused.
void ask_bands(int* nband, float* ufreq, int& nb);
// The residual-scale choice, 0 or 1.
void ask_scaling(int& nscal);
// The quantile-plot frequency windows; returns nfr.  The terminating pair stays at index nfr.
int ask_qq_windows(float* qqfrlo, float* qqfrhi);
// Creates the quantile-plot files new and exclusively and leaves them open on kQqUnits, so that
// no other run can take them before the band phase writes them; made[i] is set for each file
// created.  When one cannot be created (another run's, a leftover) the files made are removed and
// the run ends with status 1.
void create_plot_files(float uin, bool* made);
// Closes and removes the plot files that made[] marks (a run ending before its band phase) and
// clears the marks.
void remove_plot_files(bool* made);
// The sampling-rate factor of the frequency axis, finite and above 0.
float ask_sps();
// Says on standard error what the factor sps means when it is neither 1 nor within 1 % of the
// samples per second that the first file's DELTA gives.
void check_sps(float sps, const Deltas& d);
// Names the spectrum file and opens it new on `unit`, asking again until one can be created.
void ask_spectrum_file(Text80& filnam, int unit);
// End-of-run report "Elapsed time = " from the processor-time clock.
void report_time(float& times, float* timing);

// ---- noisedens.cpp: the run ----

// One whole run: the dialogue with its checks and the phases between the questions, on the state
// nd, from the first question to the end-of-run report.  Returns the exit status of the run.
int run();

// ---- driver_pieces.cpp: building a piece from SAC files and counting its sections ----

// The file questions of piece nn: reads the files into data (kMaxSamples entries), reports each read
// and the piece, and leaves the piece's length in p.npts, with its first non-finite sample and
// its largest sample in p.nbad.. and p.big...  p keeps the last file's reader outputs (nlen, beg,
// dt are left as they were by a failed read).
void read_piece(int nn, float* data, Piece& p, Deltas& d);
// Notes the DELTA of a file taken into a piece; names the first one that differs by more than 1 %
// from the first file's (once per run).
void note_delta(float dt, const Text80& file, Deltas& d);
// Sections of nfft samples, offs * nfft apart, that fit into npts samples (never below 0).
int section_count(int npts, float xnfft, float offs);

// ---- driver_leakage.cpp: the pieces' means in the lowest bands ----

// wpow(i), i = 1..nfft/2: the estimate ((scale * 4) * |X(i+1)|^2) of a section of ones, X its
// transform.  t's table must hold the window applied to ones (as window_mean_square leaves it);
// it is transformed in place.
void ones_power(const spectral::Transform& t, int nfft, float scale, float* wpow);
// Adds a kept piece to meanpow(i), i = 1..nfft/2: nsections times the square of the mean of
// data(1..npts) (in double) divided by ar(i).
void add_mean_power(const float* data, int npts, int nsections, const float* ar, int nfft,
                    double* meanpow);
// Names on standard error the bands 1..l whose plain average the means alone, wpow * meanpow
// averaged over the band's pool as the plain average is, raise by more than 10 %, with one line
// advising to remove the mean; nothing when there are none.
void name_mean_leakage(const spectral::BandTables& bands, int l, int nsect, const float* wpow,
                       const double* meanpow);

// ---- driver_ar.cpp: the prewhitening of a piece ----

// The filter file of the given-filter mode: opens it as an existing file on `unit`, reads one tap a line into arf[1..] (at
// most 499, up to the end of the file or an unreadable value), sets arf[0] = 1; returns nar.
int read_filter_file(const Text80& filnam, int unit, double* arf);
// The order of the fitted filter (asked again below 0) and its report record.
void ask_ar_order(int& tau);

}  // namespace noisedens
