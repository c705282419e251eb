// psdcorr.h - instrument correction of noisedens spectra and Peterson's noise models: the contract.
//
// Routines report failure by returning false and writing one message line (without line end) into
// an `err` argument; they never end the run themselves.  Text inputs are whole file contents; the
// `name` argument is the file name that messages quote.
#pragma once

#include <complex>
#include <string>
#include <string_view>

namespace psdcorr {

// Sizes of the tables: the band tables of noisedens and the pole and zero arrays of polezero.
inline constexpr int kMaxBands = 8200;
inline constexpr int kMaxPz = 25;
inline constexpr int kMaxModelRows = 32;

// Both noise models end at this period (s); each starts at its first row's period.
inline constexpr double kModelEnd = 100000.0;

// Ground-motion units of a pole-zero table's stage input.
inline constexpr int kDisplacement = 0;
inline constexpr int kVelocity = 1;
inline constexpr int kAcceleration = 2;

// Band spectrum as noisedens writes it: entry i for band i + 1.  Power in data units squared per
// unit of frequency; single precision, as written.
struct Spectrum {
    int l = 0;                      // number of bands
    float freq[kMaxBands];          // band-centre frequency
    float snyy[kMaxBands];          // plain average
    float sryy[kMaxBands];          // robust estimate
    float sryylo[kMaxBands];        // its lower confidence limit
    float sryyhi[kMaxBands];        // its upper confidence limit
};

// One epoch of a pole-zero table.  Dates are yyyymmdd codes of the table's year.mmdd numbers.
struct Epoch {
    long long bdate = 0, edate = 0;
    int units = 0;
    float nf = 0, fnf = 0;          // A0 and the frequency (Hz) at which it normalises the stage
    float ds = 0, fds = 0;          // overall sensitivity and the frequency (Hz) at which it holds
    int np = 0, nz = 0;
    float poler[kMaxPz], polei[kMaxPz];   // rad/s
    float zeror[kMaxPz], zeroi[kMaxPz];   // rad/s
};

// Which epoch to take: `number` (from 1) when not 0, else the last one covering `date` (a yyyymmdd
// code) when not 0, else the last epoch of the table.
struct EpochChoice {
    int number = 0;
    long long date = 0;
};

// One noise model: row i covers periods from per[i] up to per[i + 1] (the last up to kModelEnd).
struct Model {
    int n = 0;
    double per[kMaxModelRows], a[kMaxModelRows], b[kMaxModelRows];
};

struct Models {
    Model lo;   // NLNM
    Model hi;   // NHNM
};

// --- text fields (fields.cpp) -----------------------------------------------------------------

// Whole content of file `path` into `text`.  False, with `err`, when it cannot be read.
bool slurp(const char* path, std::string& text, std::string& err);

// Next line of `text` from `pos` (advanced past its line end) into `line`, a trailing carriage
// return removed.  False when no line is left.
bool nextline(std::string_view text, std::size_t& pos, std::string_view& line);

// True when `s` holds nothing but blanks.
bool blank(std::string_view s);

// Columns from..to (1-based, inclusive) of `line`; a short line reads as if blank-padded.
std::string_view cols(std::string_view line, int from, int to);

// One number standing alone in a field, blanks around it allowed: sign, digits with or without a
// point, exponent letter E or D.  With `nonfinite` also NaN and Inf/Infinity, in any case.  False
// for an empty field, blanks inside the number, or anything else.
bool realfield(std::string_view f, float& v, bool nonfinite = false);
bool doublefield(std::string_view f, double& v);
bool intfield(std::string_view f, int& v);

// Year.mmdd as written by polezero (f9.4) or typed on the command line -> yyyymmdd code.
bool datefield(std::string_view f, long long& code);

// yyyymmdd code -> "yyyy.mmdd".
std::string datetext(long long code);

// The field quoted for a message: trimmed, cut to 40 characters.
std::string quoted(std::string_view f);

// --- the spectrum file (spectrum.cpp) ---------------------------------------------------------

// Reads the records (1x,5g15.7) of a noisedens spectrum file.  Trailing empty lines are allowed.
bool readspec(std::string_view text, std::string_view name, Spectrum& sp, std::string& err);

// The rescaling noisedens applies for a samples-per-second answer: with `sps` not exactly 1, every
// frequency times `sps` and every power divided by it, in single precision.
void rescale(Spectrum& sp, float sps);

// --- the pole-zero table (pzread.cpp) ---------------------------------------------------------

// Reads every epoch group of a polezero table and keeps the chosen one in `ep`.  `nepoch` is the
// number of epochs in the table, `picked` the number of the epoch kept (0 when none fits the
// choice, `ep` then undefined), `ncover` the number of epochs covering a chosen date.  False, with
// `err`, when the table is malformed (reported whatever the choice).
bool readpz(std::string_view text, std::string_view name, const EpochChoice& choice, Epoch& ep,
            int& nepoch, int& picked, int& ncover, std::string& err);

// --- the response (response.cpp) --------------------------------------------------------------

// H(s) = A0 * prod(s - zero) / prod(s - pole) at s = i 2 pi f, f in Hz; poles and zeros in rad/s.
std::complex<double> pzresp(const Epoch& ep, double f);

// Factor |ds| / |H(fds)| that turns |H(f)| into the full response in counts per ground unit.
// False, with `err`, when the sensitivity or |H(fds)| is zero or not finite.
bool respscale(const Epoch& ep, double& scale, std::string& err);

// Power factor from the table's ground-motion units to acceleration: (2 pi f)^4 for displacement,
// (2 pi f)^2 for velocity, 1 for acceleration.
double accfactor(int units, double f);

// Power in ground acceleration, (m/s^2)^2/Hz, of a data-unit power `p` at `f` Hz, `resp2` being
// the squared full response there: p / resp2 * accfactor.
double corrpow(double p, double resp2, int units, double f);

// --- the noise models (peterson.cpp) ----------------------------------------------------------

// Reads the coefficient table: "#" comment lines, empty lines, and rows "NLNM|NHNM period A B"
// with periods rising within each model.
bool readmodels(std::string_view text, std::string_view name, Models& m, std::string& err);

// dB of model `m` at period `t` seconds; false outside the model's periods.
bool modeldb(const Model& m, double t, double& db);

}  // namespace psdcorr
