// psdcorr.h - instrument correction of noisedens spectra and Peterson's noise models: the contract.
//
// Routines report failure by returning false and writing one message line (without line end) into
// an `err` argument; they never end the run themselves.  Text inputs are whole file contents; the
// `name` argument is the file name that messages quote.
#pragma once

#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "pztable.h"
#include "response.h"
#include "specfile.h"

namespace psdcorr {

// Sizes of the tables: the bands of a spectrum file and the pole and zero arrays of polezero.
using formats::kMaxBands;
using formats::kMaxPz;
inline constexpr int kMaxModelRows = 32;

// Both noise models end at this period (s); each starts at its first row's period.
inline constexpr double kModelEnd = 100000.0;

// Ground-motion units of a pole-zero table's stage input.
using formats::kAcceleration;
using formats::kDisplacement;
using formats::kVelocity;

// Band spectrum as noisedens writes it: the five columns (entry i for band i + 1; power in data
// units squared per unit of frequency, single precision as written) and the number of bands.
struct Spectrum : formats::SpectrumBands {
    int l = 0;
};

// One epoch of a pole-zero table (dates as yyyymmdd codes).
using Epoch = formats::PoleZeroEpoch;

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

// --- input files ---------------------------------------------------------------------------------

// Largest inputs read whole (resp::load_file): a spectrum file holds at most kMaxBands records of
// 77 characters, a model table a few dozen rows; the response files have the library's limits.
inline constexpr std::size_t kMaxSpectrumBytes = 4u << 20;
inline constexpr std::size_t kMaxModelBytes = 1u << 20;

// --- the spectrum file (specfile.h) -----------------------------------------------------------

// Reads the records of a noisedens spectrum file into `sp` (formats::read_spectrum).
inline bool readspec(std::string_view text, std::string_view name, Spectrum& sp,
                     std::string& err) {
    return formats::read_spectrum(text, name, sp.l, sp, err);
}

// The rescaling noisedens applies for a samples-per-second answer (formats::rescale).
inline void rescale(Spectrum& sp, float sps) { formats::rescale(sps, sp.l, sp); }

// --- the pole-zero table (epoch.cpp) ----------------------------------------------------------

// Reads every epoch group of a polezero table (formats::read_pole_zero_table) and keeps the
// chosen one in `ep`.  `nepoch` is the number of epochs in the table, `picked` the number of the
// epoch kept (0 when none fits the choice, `ep` then undefined), `ncover` the number of epochs
// covering a chosen date.  False, with `err`, when the table is malformed (reported whatever the
// choice).
bool readpz(std::string_view text, std::string_view name, const EpochChoice& choice, Epoch& ep,
            int& nepoch, int& picked, int& ncover, std::string& err);

// --- the response (response.cpp) --------------------------------------------------------------

// H(s) = A0 * prod(s - zero) / prod(s - pole) at s = i 2 pi f, f in Hz; poles and zeros in rad/s
// (the epoch's stage as resp::from_table_epoch makes it).
std::complex<double> pzresp(const Epoch& ep, double f);

// Factor |ds| / |H(fds)| that turns |H(f)| into the full response in counts per ground unit.
// False, with `err`, when the sensitivity or |H(fds)| is zero or not finite.
bool respscale(const Epoch& ep, double& scale, std::string& err);

// Power factor from the table's ground-motion units to acceleration: (2 pi f)^4 for displacement,
// (2 pi f)^2 for velocity, 1 for acceleration.
double accfactor(int units, double f);

// The units code accfactor takes for a unit class; input units that are not ground motion take
// kAcceleration's factor 1, so that their power stays in their own units.
int unitcode(resp::UnitClass c);

// Power in ground acceleration, (m/s^2)^2/Hz, of a data-unit power `p` at `f` Hz, `resp2` being
// the squared full response there: p / resp2 * accfactor.
double corrpow(double p, double resp2, int units, double f);

// --- the noise models (peterson.cpp) ----------------------------------------------------------

// Reads the coefficient table: "#" comment lines, empty lines, and rows "NLNM|NHNM period A B"
// with periods rising within each model.
bool readmodels(std::string_view text, std::string_view name, Models& m, std::string& err);

// dB of model `m` at period `t` seconds; false outside the model's periods.
bool modeldb(const Model& m, double t, double& db);

// --- where the model table is found (peterson.cpp) --------------------------------------------

// The table's file name in the places below.
inline constexpr char kModelFileName[] = "peterson_noise_models.txt";

// this_program: the file of the running program as the kernel names it (/proc/self/exe, links
// resolved); "" when it cannot be read.
std::string this_program();

// model_places: where a program looks for the model table when none is named, in order and
// without repeats: EXE_DIR/../share/noisekit/ (where the build tree keeps a copy for the programs
// of its folders), EXE_DIR/REL/ (REL the installed data folder relative to the installed
// programs' folder, ../share/noisekit by default), and the path fixed at build time.
//   exe (in) the program's file (this_program()); "": the first two places are left out
std::vector<std::string> model_places(const std::string& exe);

// find_models: the model table a run reads.
//   given (in)  the table named by the user (--models); when not empty it is taken as it is and
//               reading it reports its own errors
//   exe   (in)  the program's file, as for model_places
//   path  (out) the table: `given`, else the first of model_places(exe) that is a readable
//               regular file; untouched when false
//   err   (out) when false: one line naming every place tried and why each failed
bool find_models(const std::string& given, const std::string& exe, std::string& path,
                 std::string& err);

}  // namespace psdcorr
