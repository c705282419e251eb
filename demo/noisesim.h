// noisesim.h - synthetic station records with a known noise spectrum and a few transients, for the
// demonstration and its test: the spectrum model, the record recipe, the synthesis, the SAC and
// miniSEED writers, and the week-long scenario of a broadband station with its instrument.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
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

// Standard normal deviates by the Box-Muller method on the fully specified mt19937_64, so that a
// seed gives the same record with every standard library.
struct Normal {
    std::mt19937_64 gen;
    bool have = false;
    double spare = 0.0;
    explicit Normal(std::uint64_t seed) : gen(seed) {}
    double uniform() {  // in (0, 1]
        return (static_cast<double>(gen() >> 11) + 1.0) * (1.0 / 9007199254740992.0);
    }
    double operator()() {
        if (have) {
            have = false;
            return spare;
        }
        double r = std::sqrt(-2.0 * std::log(uniform()));
        double a = 6.283185307179586 * uniform();
        spare = r * std::sin(a);
        have = true;
        return r * std::cos(a);
    }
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

// add_transient: adds the part of transient `t` that falls on samples first .. first+n-1 of a
// record sampled at `sps` (t.t0 counts from sample 0) to y[0..n).  The carriers of a quake are
// drawn from `seed` alone, so every stretch of a long record gets the same event.
void add_transient(const Transient& t, double sps, std::uint64_t seed, long first, double* y, long n);

// Seconds after t.t0 by which transient `t` has faded to nothing.
double transient_length(const Transient& t);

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

// --- miniSEED output (mseedout.cpp) -----------------------------------------------------------

using Time = std::int64_t;  // microseconds since 1970-01-01T00:00:00 UTC
inline constexpr Time kSecond = 1000000;

enum class Encoding { Steim1, Steim2, Int32, Float32, Float64 };

// parse_encoding: "steim1", "steim2", "int32", "float32" or "float64"; false (e untouched) else.
bool parse_encoding(std::string_view s, Encoding& e);
const char* encoding_name(Encoding e);

// Record lengths written: powers of two from 256 to 1048576 bytes.
bool valid_record_length(long bytes);

struct MseedFormat {
    Encoding encoding = Encoding::Steim2;
    int reclen = 4096;  // bytes per record
};

// MseedWriter: one miniSEED 2 file of one channel (big-endian records with blockette 1000, data
// quality D), written as samples arrive.  Integer encodings store the samples rounded to the
// nearest count (halves away from zero, clamped to 32 bits); FLOAT32 rounds to single precision.
// At most two records' worth of samples is held between calls.
class MseedWriter {
public:
    // st (in) the channel code; sps (in) samples per second; fmt (in) encoding and record length.
    MseedWriter(const Station& st, double sps, MseedFormat fmt);
    ~MseedWriter();
    MseedWriter(const MseedWriter&) = delete;
    MseedWriter& operator=(const MseedWriter&) = delete;

    // open: creates (or truncates) `path`.  False with `err` naming it on failure.
    bool open(const std::string& path, std::string& err);

    // write: x[0..n), x[0] taken at time `start`.  When `start` is not the time the next sample
    // is due (within half a sample), the records so far are finished and new ones begin at
    // `start`, so a gap in time is a gap in the file.  False with `err` when packing or writing
    // failed.
    bool write(Time start, const double* x, long n, std::string& err);

    // close: packs what is held into a last, shorter record and closes the file.  False with
    // `err` when that failed.  The destructor closes without reporting.
    bool close(std::string& err);

private:
    bool pack(bool flush, std::string& err);

    Station st_;
    double sps_;
    MseedFormat fmt_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool write_failed_ = false;
    Time run_start_ = 0;      // time of the first held sample
    long held_ = 0;           // samples held
    std::int32_t seq_ = 1;    // sequence number of the next record
    std::vector<std::int32_t> ints_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
};

// --- the week-long scenario (week.cpp) ---------------------------------------------------------

// A broadband velocity sensor (120 s corner, flat in velocity to tens of Hz) and a 24-bit
// digitiser sampling at 40 samples/s, decimated by a FIR filter to 20 samples/s.
struct Instrument {
    double sensor_gain = 1500.0;             // V per m/s at gain_freq
    double digitiser_gain = 1677721.6;       // counts per V: 2^24 counts over 10 V
    double gain_freq = 1.0;                  // Hz
    std::vector<std::complex<double>> zeros;  // rad/s
    std::vector<std::complex<double>> poles;  // rad/s
    double a0 = 1.0;                         // makes |A0 T(gain_freq)| = 1
    double fir_rate = 40.0;                  // samples per second into the FIR
    int fir_factor = 2;                      // its decimation
    std::vector<double> fir;                 // the whole symmetric filter, odd length, sum 1
    double sensitivity = 0.0;                // counts per m/s at gain_freq, all stages
};

Instrument week_instrument();

// instrument_response: counts per m/s of ground velocity at f Hz, every stage.
std::complex<double> instrument_response(const Instrument& in, double f);

// One entry of the scenario's list of events.  Kinds: "storm", "quake", "glitch", "gap",
// "dead_hour", "cultural_peak".
struct Event {
    std::string kind;
    Time start = 0, end = 0;  // UTC; end excluded
    std::string what;
};

// The week: a quiet background in ground acceleration between Peterson's low- and high-noise
// models, cultural noise at 1-10 Hz by local day, a two-day microseism storm, earthquakes,
// glitches, a gap and a dead hour, recorded by week_instrument() at 20 samples/s.
struct Week {
    Station station{"XX", "WEEK", "00", "BHZ", 2024, 100};
    double sps = 20.0;
    int days = 7;
    Time start = 0;               // 00:00:00 UTC of the station's reference day
    std::uint64_t seed = 20240409;
    int utc_offset_hours = 8;     // local time of the station (Ulaanbaatar's)
    Instrument instrument;

    double cultural_db = 10.0;    // raised at 1-10 Hz at the peak of the day ...
    double cultural_from = 6.5, cultural_to = 18.5;  // ... between these local hours, peak midway

    double storm_db = 15.0;       // secondary microseism 0.1-0.3 Hz raised by this much ...
    Time storm_start = 0;         // ... for storm_hours from here,
    double storm_hours = 48.0, storm_ramp_hours = 6.0;  // the ramps up and down included

    std::vector<Transient> transients;  // quakes, surface waves and glitches; t0 in s from start
    Time gap_start = 0, gap_end = 0;    // no samples here
    Time dead_start = 0, dead_end = 0;  // the digitiser stuck at its last value here
};

// week_scenario: the week's layout cut to `days` days (events after the end are dropped).
Week week_scenario(int days, std::uint64_t seed);

// background_db: dB re 1 (m/s^2)^2/Hz of the background without transients at f Hz and time t.
double background_db(const Week& w, double f, Time t);
// quiet_db: the background with neither cultural noise nor storm.
double quiet_db(double f);
// hour_db: background_db averaged in power over the hour from `hour_start` (60 minute centres).
double hour_db(const Week& w, double f, Time hour_start);

// The frequency grid of the hourly table: `kGridPoints` log-spaced from 0.005 to 10 Hz.
inline constexpr int kGridPoints = 200;
double grid_frequency(int i);

std::vector<Event> week_events(const Week& w);

// day_file: the name of day `d` (from 0): "NET.STA.LOC.CHA.YYYY.DDD.mseed".
std::string day_file(const Week& w, int d);

// iso_time: "YYYY-MM-DDThh:mm:ss[.ffffff]Z".
std::string iso_time(Time t);

// write_week: the day files, "NET.STA.LOC.CHA.xml" (StationXML 1.1), "background.tsv" and
// "events.tsv" into `dir` (which must exist).  Generates and writes block by block: memory does
// not grow with the number of days.  False with `err` when a file cannot be written.
bool write_week(const Week& w, const std::string& dir, const MseedFormat& fmt, std::string& err);

// --- an archive of many channel-days (archive.cpp) ----------------------------------------------

// archive_main: `noisesim archive` (see its --help); argv[0] is "archive".  Returns the exit status.
int archive_main(int argc, char** argv);

}  // namespace noisesim
