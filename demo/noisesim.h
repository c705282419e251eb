// noisesim.h - synthetic station records with a known noise spectrum and a few transients, for the
// demonstration and its test: the spectrum model, the record recipe, the synthesis and the SAC writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace noisesim {

// Background noise of a vertical broadband channel in counts, as a one-sided power spectral density
// in counts^2/Hz: a red background that flattens below `floor_hz`, plus the secondary microseism, a
// peak that is Gaussian in log frequency.
struct Model {
    double bg_level = 10.0;     // counts^2/Hz that the background tends to at high frequency
    double bg_slope = 1.5;      // the background rises as f^-slope towards low frequencies ...
    double bg_knee_hz = 1.0;    // ... and equals twice bg_level at this frequency
    double floor_hz = 0.004;    // below this frequency the rise levels off
    double mic_level = 3.0e4;   // counts^2/Hz added at the peak
    double mic_hz = 0.15;       // peak frequency
    double mic_width = 0.3;     // standard deviation of the peak in natural log of frequency
};

// Noise spectrum of `m` at frequency f (Hz), counts^2/Hz.
double noise_psd(const Model& m, double f);

// One transient added to the noise.  Times are seconds from the start of the record.
enum class Kind {
    Quake,    // local or regional earthquake: P and S bursts in f1..f2 Hz with exponential codas
    Surface,  // teleseismic surface waves: a dispersed train sweeping from f1 up to f2 Hz
    Spike     // a one-sample glitch of the digitiser
};
struct Transient {
    Kind kind = Kind::Spike;
    double t0 = 0.0;        // onset (P arrival, start of the train, or the glitch), s
    double amp = 0.0;       // peak amplitude, counts
    double f1 = 0.0, f2 = 0.0;  // frequency range, Hz (not used by spikes)
    double dur = 0.0;       // S-P time of a quake, length of a surface-wave train, s
};

// Everything that fixes a record: same recipe, same samples on every machine.
struct Recipe {
    Model model;
    double sps = 20.0;            // samples per second
    long nsamp = 0;               // samples in the whole record (even)
    std::uint64_t seed = 20240409;
    std::vector<Transient> transients;
};

// The demonstration's record: `hours` of 20 samples per second with a regional earthquake, a
// teleseism and three glitches at fixed fractions of the record.
Recipe demo_recipe(double hours, double sps);

// A synthesized record.  tpsd[k] is the power spectral density (counts^2/Hz, one-sided) of the
// transients alone at frequency k * sps / nsamp, averaged over the whole record: the amount by
// which they raise a plain average of section spectra taken over the record.
struct Record {
    std::vector<float> x;       // counts
    std::vector<double> tpsd;   // entries 0 .. nsamp/2
};

// Synthesizes the record of `r` into `out`.  Returns false with a reason in `err` when the recipe
// is unusable (odd or too small a length, non-positive rate, a transient outside the record).
bool synthesize(const Recipe& r, Record& out, std::string& err);

// Station and time identity written into every file of a record.
struct Station {
    std::string net = "XX", sta = "DEMO", loc = "00", cha = "BHZ";
    int year = 2024, jday = 100;  // reference time of the record, 00:00:00.000 that day
};

// Writes samples x[0..n) as an evenly spaced SAC file (big-endian, header version 6) whose first
// sample lies `b` seconds after the station's reference time.  Returns false with `err` set when
// the file cannot be written.
bool write_sac(const std::string& path, const float* x, long n, double sps, double b,
               const Station& st, std::string& err);

}  // namespace noisesim
