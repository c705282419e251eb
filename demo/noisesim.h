// noisesim.h - synthetic station records with a known noise spectrum and a few transients, for the
// demonstration and its test: the spectrum model, the record recipe, the synthesis, the SAC and
// miniSEED writers, and the week-long scenario of a broadband station with its instrument.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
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

// broadband_instrument: the week's sensor and digitiser for a channel of `sps` samples/s: the FIR
// filter runs at 2 sps with its cut-off at `fir_cutoff_hz`, and the sensitivity is stated at
// `gain_freq` Hz (which must lie in the pass band).  week_instrument() is the one of 20 samples/s,
// cut-off 9 Hz, sensitivity at 1 Hz.
Instrument broadband_instrument(double sps, double gain_freq, double fir_cutoff_hz);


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

// A level (dB) at a period (s): a node of a background drawn as straight lines in log period.
struct PeriodLevel {
    double period, db;
};
// period_table_db: the level of `table` (at least one node, periods ascending) at f Hz: straight
// lines in log period between its nodes, the end nodes' levels beyond them.
double period_table_db(std::span<const PeriodLevel> table, double f);

// background_db: dB re 1 (m/s^2)^2/Hz of the background without transients at f Hz and time t.
double background_db(const Week& w, double f, Time t);
// quiet_db: the background with neither cultural noise nor storm.
double quiet_db(double f);
// hour_db: background_db averaged in power over the hour from `hour_start` (60 minute centres).
double hour_db(const Week& w, double f, Time hour_start);

// band_weight: 1 from lo to hi Hz, falling to 0 as a raised cosine in log frequency over a factor
// `taper` beyond both ends; 0 outside the band when taper <= 1.
double band_weight(double f, double lo, double hi, double taper);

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

// --- what the writers share (files.cpp) ----------------------------------------------------

// TextFile: a file written through stdio (created or truncated) that reports its first failure
// with its name.
struct TextFile {
    std::string path;
    std::FILE* f = nullptr;  // null when it could not be opened
    explicit TextFile(std::string p);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    // finish: closes the file.  False, with `err` naming the file, when it could not be opened,
    // written or closed.
    bool finish(std::string& err);
};

// make_dirs: makes folder `path` and those above it that are missing.  False, with `err` naming
// the folder, when one cannot be made.
bool make_dirs(const std::string& path, std::string& err);

// sds_folder: ROOT/YEAR/NET/STA/CHA.D of the UTC day that starts at `day`; sds_file: the day
// file's name in it, NET.STA.LOC.CHA.D.YEAR.DDD.
std::string sds_folder(const std::string& root, const Station& st, Time day);
std::string sds_file(const Station& st, Time day);

// Where a station stands.
struct Place {
    double latitude = 0.0, longitude = 0.0, elevation = 0.0;  // degrees north, east; metres
};

// write_channel_xml: the StationXML 1.1 Channel element of `st` (vertical, at the surface) with
// the response of `in` (sensitivity; poles and zeros; digitiser gain; the decimating FIR filter)
// in force from `from` to `to` (xs:dateTime texts), into the open file f.
void write_channel_xml(std::FILE* f, const Station& st, const Place& place, double sps, const Instrument& in,
                       const std::string& from, const std::string& to);

// --- an archive of many channel-days (archive.cpp) ----------------------------------------------

// archive_main: `noisesim archive` (see its --help); argv[0] is "archive".  Returns the exit status.
int archive_main(int argc, char** argv);


// --- the network scenario (network.cpp: the scenario and its truth; netfiles.cpp: its files) --

// A channel's time zone: a fixed offset from UTC and, for the zones of the European Union, its
// summer time (one hour more from 01:00 UTC on the last Sunday of March to 01:00 UTC on the last
// Sunday of October), which is what the IANA zones the scenario names keep in the years it spans.
struct Zone {
    std::string name = "UTC";  // the IANA zone
    int standard_min = 0;      // standard time, minutes east of UTC
    bool eu_summer = false;    // keeps the European Union's summer time
};

// zone_offset: what zone `z` adds to UTC at UTC instant t, microseconds.
Time zone_offset(const Zone& z, Time t);
// local_day: the local date of UTC instant t in zone z, in days since 1970-01-01.
std::int64_t local_day(const Zone& z, Time t);
// local_midnight: the UTC instant at which local date `day` (days since 1970-01-01) begins in z.
Time local_midnight(const Zone& z, std::int64_t day);
// date_text: "YYYY-MM-DD" of `day` (days since 1970-01-01).
std::string date_text(std::int64_t day);

// One channel of the network.
struct NetChannel {
    Station code;                 // NET, STA, LOC, CHA (its year and jday are not used)
    std::string id;               // "NET.STA.LOC.CHA"
    double sps = 1.0;             // samples per second
    Zone zone;
    double latitude = 0.0, longitude = 0.0, elevation = 0.0;  // degrees north, east; metres
    std::string site;             // the place, for the StationXML and the map
    double site_db = 0.0;         // the station's own level above network_quiet_db, dB, every
                                  // frequency
    Instrument instrument;        // broadband_instrument(sps, ...)
    double cutoff_hz = 0.0;       // the digital stages' -3 dB point, as the response library
                                  // computes it: the survey marks the bands above it
    std::vector<double> bands_hz; // the band centres (Hz, ascending) that a survey with its default
                                  // settings (hourly windows, 600 s sections, 1/8 octave) stores
                                  // unmarked for this channel
    std::string role;             // what happens to it, one line
};

// One event or change of the truth, of one channel or of all.  It adds dB to the background's
// level (10 log10 of its power in (m/s^2)^2/Hz) over its frequencies, times its weight there: 1
// from f_lo to f_hi Hz, falling to 0 as a raised cosine in log frequency over a factor `taper`
// beyond both ends (taper 1: a sharp band).  It acts over [start, end).
//   gain         every frequency (f_lo 0, f_hi inf) multiplied by 10^(size_db/10): the samples
//                are scaled, the response is not
//   step         size_db over the band
//   drift        slope_db_per_30d * (t - start) / 30 days over the band; size_db is what it
//                reaches at `end`
//   cultural     an independent source of size_db above the quiet background (network_quiet_db +
//                site_db)
//                in the band, on local weekdays (Monday to Friday) from day_from_h to day_to_h
//                local time, switched on and off by raised-cosine ramps of time_s seconds that lie
//                inside those hours
//   dead         the sensor disconnected: the samples are the digitiser's own noise, Gaussian of
//                Network::dead_rms_counts rounded to whole counts; size_db is NaN
//   storm        size_db over the band (the secondary microseism) with raised-cosine ramps of
//                time_s seconds at both ends
//   quake        size_db over the band (surface waves) and size2_db over f2_lo..f2_hi (body
//                waves and coda, same taper), each decaying as exp(-(t - start) / time_s) and
//                exp(-(t - start) / time2_s); `end` is where both are below 0.5 dB
//   aftershocks  hourly_db[h] over the band in hour h from start (0: a quiet hour)
// Quakes and aftershocks are transients: network_level_db leaves them out.
struct NetEvent {
    std::string kind;
    int channel = -1;             // index in Network::channels; -1 every channel ("*")
    Time start = 0, end = 0;      // UTC, end excluded
    double size_db = 0.0;
    double slope_db_per_30d = std::nan("");  // drifts only
    double f_lo = 0.0, f_hi = 0.0, taper = 1.0;
    double time_s = 0.0;
    double size2_db = 0.0, f2_lo = 0.0, f2_hi = 0.0, time2_s = 0.0;
    std::vector<double> hourly_db;
    int day_from_h = 8, day_to_h = 18;
    std::string bands;            // the period bands of levels.tsv whose level it changes by 0.5 dB
                                  // or more at full strength on a channel that resolves them,
                                  // joined by ","; "-" for none (filled by network_scenario)
    std::string text;             // what it is, one line
};

// The period bands of levels.tsv (seconds), as the survey's daily metrics name them (named apart
// from survey::PeriodBand, so that a file may use both namespaces).
struct NetBand {
    double lo, hi;
    const char* name;
};
inline constexpr NetBand kNetBands[] = {{0.1, 1.0, "0.1-1"}, {1.0, 5.0, "1-5"}, {5.0, 10.0, "5-10"},
                                           {20.0, 100.0, "20-100"}};

// The scenario: channels, events, and the natural variation common to the network.
struct Network {
    std::string net = "XN";
    Time start = 0;               // 00:00:00 UTC of its first day
    int days = 180;
    std::uint64_t seed = 20240201;
    std::vector<NetChannel> channels;
    std::vector<NetEvent> events; // by start, then channel
    double season_db = 6.0;       // the secondary microseism (4-8 s) raised by season_db *
    Time season_peak = 0;         // cos(2 pi (t - season_peak) / 365.25 days)
    // The weather: daily AR(1) levels (dB) at noon UTC of days -1 .. days, linear between them,
    // common to the network in the microseism band (4-8 s) and at long periods (20-100 s), and
    // each channel's own scatter about them (scatter_*[channel]).
    std::vector<double> weather_mic_db, weather_lp_db;
    std::vector<std::vector<double>> scatter_mic_db, scatter_lp_db;
    double dead_rms_counts = 1.0; // the digitiser's noise while a sensor is disconnected
};

// network_scenario: the scenario of `days` days (1 to 3660; 180 unless asked) from 2024-02-01
// drawn from `seed`.  Its dates are fixed: a shorter scenario is the longer one cut (events
// that start after its end are left out, and those that run past it end with it); the natural
// variation of its days does not depend on `days`.
Network network_scenario(int days, std::uint64_t seed);

// Network::start + days.
Time network_end(const Network& s);

// network_quiet_db: the network's quiet background at f_hz, dB re 1 (m/s^2)^2/Hz: the week's
// quiet background (quiet_db) raised at 4-5 s and 50-200 s and lowered at 6-14 s, so that the
// season, the weather and the storms keep the network's background between Peterson's models.
double network_quiet_db(double f_hz);

// network_level_db: the background's level of channel `channel` (index in s.channels) at f_hz
// (> 0) and UTC instant t, dB re 1 (m/s^2)^2/Hz, with every change applied (gain, step, drift,
// cultural source; a dead sensor: the digitiser's noise, 13 dB or more below the low-noise
// model, 25 dB or more at 2-10 s), storms and weather; quakes and aftershocks (transients) left
// out.  The channel's index is not checked.
double network_level_db(const Network& s, int channel, double f_hz, Time t);
// network_total_db: network_level_db with the quakes and aftershocks put in: the spectrum the
// samples are drawn from.
double network_total_db(const Network& s, int channel, double f_hz, Time t);
// network_dead: whether the channel's sensor is disconnected at t.
bool network_dead(const Network& s, int channel, Time t);

// network_band_db: the band level a survey with its default settings reads for the hour from
// `hour_start` without transients: the mean in power of network_level_db at the hour's centre
// over the channel's bands_hz whose period lies in [lo_s, hi_s]; NaN when none does.
double network_band_db(const Network& s, int channel, double lo_s, double hi_s, Time hour_start);
// network_day_db: the median of network_band_db over the 24 hours of the UTC day from
// `day_start` (the mean of the 12th and 13th); NaN when the channel resolves no band there.
double network_day_db(const Network& s, int channel, double lo_s, double hi_s, Time day_start);
// network_levels: network_day_db of every day of the scenario in every band of kNetBands, what
// levels.tsv holds: out[d][b] for day d from 0 and band b in the order of kNetBands (out:
// resized to s.days).
void network_levels(const Network& s, int channel, std::vector<std::array<double, 4>>& out);

// network_samples: the counts of channel `channel` from sample `first` (0 at Network::start) for
// x.size() samples (out: x, overwritten), as the files hold them before rounding to whole
// counts.  Every block of the noise is drawn from a stream of its own, so a day comes out the
// same whichever days are drawn with it.  It plans an FFTW transform: not to be called from two
// threads at once.
void network_samples(const Network& s, int channel, std::int64_t first, std::vector<double>& x);

// What write_network writes of the samples: the channels whose id matches one of `channels`
// (shell wildcards; all when empty) on the UTC days from `first_day` to `last_day` (indices from
// 0, included) of the scenario; nothing without day_files.
struct NetworkSelection {
    std::vector<std::string> channels;
    int first_day = 0, last_day = -1;  // last_day < 0: the last day of the scenario
    bool day_files = true;
};

// write_network: into `dir` (which must exist) network.xml (StationXML 1.1, every channel),
// zones.tsv, truth.tsv and levels.tsv for the whole scenario, and the selected day files as an
// SDS archive under dir/sds/.  False with `err` naming the file when one cannot be written.
bool write_network(const Network& s, const std::string& dir, const NetworkSelection& sel, std::string& err);

// network_main: `noisesim network` (see its --help); argv[0] is "network".  Returns the exit status.
int network_main(int argc, char** argv);

}  // namespace noisesim
