// network.cpp - the network scenario: six broadband channels of a synthetic European network over
// half a year, with a known background, weather, storms, earthquakes and injected faults, and its
// truth: each channel's level at any frequency and instant, the band levels a survey reads, and
// the samples drawn from that level.
//
// The scenario (network_scenario(180, 20240201), `noisesim network` without options):
//   span      180 days from 2024-02-01T00:00:00Z to 2024-07-30T00:00:00Z; Europe's clocks go
//             forward on 2024-03-31 at 01:00 UTC
//   channels  network XN, location 00, the week's sensor (120 s broadband velocity sensor, 24-bit
//             digitiser, a FIR filter decimating by 2, -3 dB at 0.433 of the rate):
//               XN.ALGR.00.LHZ  1 sps  Africa/Algiers      stationary throughout
//               XN.BERL.00.BHZ 10 sps  Europe/Berlin       a new cultural source
//               XN.ISTB.00.LHZ  1 sps  Europe/Istanbul     aftershocks; failing sensor, a step
//               XN.MINS.00.LHZ  1 sps  Europe/Minsk        failing sensor, a drift
//               XN.MOSC.00.LHZ  1 sps  Europe/Moscow       dead for eight days
//               XN.REYK.00.LHZ  1 sps  Atlantic/Reykjavik  a gain error, later put right
//   background  in ground acceleration: network_quiet_db (the week's quiet background, reshaped at
//             4-14 s and 50-200 s) plus a level of the station's own (site_db, -1 to +3 dB), plus
//             - the season: +-6 dB in the secondary microseism (4-8 s, tapered over a factor 1.5
//               beyond), highest on 2024-01-15 (+5.7 dB at the start, -6 dB in mid-July);
//             - the weather: daily AR(1) levels common to the network, 1.5 dB rms in the
//               microseism band and 1 dB rms at 20-100 s (same taper), each day keeping 0.75 of
//               the day before (about four days of memory), plus each channel's own AR(1) scatter
//               of 0.5 dB rms in both (0.5 of the day before); daily values at noon UTC, linear
//               between them.
//             With the storms it stays 3 dB or more above the low-noise model and 7 dB or more
//             below the high-noise model over the 180 days.
//   storms    at every station, secondary microseism 0.1-0.3 Hz (tapered over 1.5), 6-hour ramps,
//             from 06:00 UTC: 2024-02-12 (60 h, +12 dB), 03-04 (48 h, +10), 04-05 (72 h, +12),
//             05-21 (54 h, +9), 06-28 (48 h, +8), 07-16 (60 h, +10)
//   quakes    at every station: 02-23T14:37Z, 04-24T03:12Z, 06-09T21:50Z, 07-08T09:05Z: surface
//             waves 15-60 s raised by 24 to 36 dB decaying in 1.5 h, body waves 0.5-5 s by 12 to
//             18 dB decaying in 0.5 h: some six hours of raised levels each
//   changes   from 00:00 local time of their first day (all of them 14 days or more):
//             - REYK: gain error 2024-04-15 to 05-12, all bands +6 dB, then put right;
//             - BERL: a new cultural source from 2024-03-11 to the end, +8 dB over the quiet
//               background at 1.04-4 Hz (above the 1/8-octave band centred on 1 Hz, so that the
//               period band 1-5 s is untouched), Monday to Friday 08:00-18:00 local time (30 s
//               ramps inside those hours), CET then CEST: 07-17 UTC, then 06-16 UTC;
//             - ISTB: failing sensor from 2024-06-03 to the end, a step of +10 dB at 20-100 s;
//               before that, aftershocks of a local earthquake at 2024-03-18T02:14Z for four
//               days: hours raised by 6 to 20 dB at 0.5-10 s, fewer and weaker as days pass;
//             - MINS: failing sensor from 2024-04-29 to the end, a drift of +3 dB per 30 days at
//               20-100 s (9.2 dB by the end);
//             - MOSC: sensor disconnected 2024-06-17 to 06-24: the digitiser's noise alone,
//               1 count rms, 13 dB or more below the low-noise model (25 dB or more at 2-10 s);
//             - ALGR: nothing: it stays stationary.
// Band weights are raised cosines in log frequency (band_weight).  Changes of the background
// (gain, cultural source, dead sensor) act on the samples exactly at their instants; the rest
// shapes the spectrum of overlapping blocks of about half an hour, so it is followed within
// minutes.
#include "noisesim.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "estimate.h"
#include "response.h"

namespace noisesim {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLn10 = 2.302585092994046;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Time kMinute = 60 * kSecond;
constexpr Time kHour = 60 * kMinute;
constexpr Time kDay = 24 * kHour;
constexpr double kMonthS = 30.0 * 86400.0;  // the drift's unit of time, s

// The bands of the natural variation: the secondary microseism (4-8 s) and the long periods.
constexpr double kMicLo = 0.125, kMicHi = 0.25, kLpLo = 0.01, kLpHi = 0.05, kNaturalTaper = 1.5;
// The upper edge of the 1/8-octave band centred on 1 Hz, 2^(1/16) Hz: a source above it leaves
// the periods of 1 s and more alone.
constexpr double kAboveOneHz = 1.0442737824274138;
constexpr double kYearS = 365.25 * 86400.0;

// Weather: daily AR(1) levels, dB rms and the share each day keeps of the day before.
constexpr double kMicRms = 1.5, kLpRms = 1.0, kWeatherKeep = 0.75;

// The network's quiet background, dB re 1 (m/s^2)^2/Hz: the week's (quiet_db) where it fits; in
// the secondary microseism and at the longest periods set so that the season, the weather and the
// storms keep it between Peterson's models.  From 0.1 to 100 s it lies 7.7 dB or more above the
// low-noise model (9.9 dB at 3-10 s, where the season and weather take up to 10 dB off) and 21 dB
// or more below the high-noise model (28 dB at 3-10 s, where they and a storm add up to 26 dB).
constexpr PeriodLevel kNetQuiet[] = {
    {0.1, -140.0}, {0.2, -141.0}, {0.5, -143.0}, {1.0, -146.0}, {2.0, -145.0}, {3.0, -136.0},
    {4.0, -128.0}, {5.0, -127.0}, {6.0, -133.0}, {7.0, -138.0}, {8.0, -142.0}, {10.0, -145.0},
    {14.0, -150.0}, {20.0, -160.0}, {30.0, -170.0}, {50.0, -176.0}, {100.0, -176.0}, {200.0, -174.0},
};
constexpr double kScatterRms = 0.5, kScatterKeep = 0.5;

static_assert(std::size(kNetBands) == 4, "network_levels gives four bands a day");

// A survey's default settings, whose band layout levels.tsv reads.
constexpr double kSectionS = 600.0;
constexpr int kOctaveDivisions = 8;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 0 Sunday, 1 Monday, ... 6 Saturday: 1970-01-01 was a Thursday.
int weekday(std::int64_t day) { return static_cast<int>(((day + 4) % 7 + 7) % 7); }

std::int64_t last_sunday(int year, int month) {
    const std::int64_t d = resp::days_from_civil(year, month, 31);  // March and October
    return d - weekday(d);
}

// The year of the proleptic Gregorian calendar in which UTC instant t falls.
int year_of(Time t) {
    const std::int64_t z = floor_div(t, kDay) + 719468;  // days from 0000-03-01
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;  // 0 for March ... 11 for February
    return static_cast<int>(yoe + era * 400 + (mp >= 10 ? 1 : 0));
}

// Random streams: the seed mixed with what a stream is for, so that each block of each channel
// is drawn on its own.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
std::uint64_t stream(std::uint64_t seed, std::uint64_t what, std::uint64_t a = 0, std::uint64_t b = 0) {
    return splitmix(splitmix(splitmix(seed ^ splitmix(what)) ^ a) ^ b);
}
enum : std::uint64_t { kWeatherMic = 1, kWeatherLp, kScatterMic, kScatterLp, kAftershocks, kBackground,
                       kCultural, kDeadNoise };

std::vector<double> ar1(std::uint64_t seed, int n, double rms, double keep) {
    Normal rnd(seed);
    std::vector<double> v(static_cast<std::size_t>(n));
    double x = rms * rnd();
    const double fresh = rms * std::sqrt(1.0 - keep * keep);
    for (double& y : v) {
        y = x;
        x = keep * x + fresh * rnd();
    }
    return v;
}

// The daily series at t: value i lies at noon UTC of day i - 1.
double daily(const Network& s, const std::vector<double>& v, Time t) {
    if (v.empty()) return 0.0;
    const double u = static_cast<double>(t - s.start) / kDay + 0.5;
    if (!(u > 0.0)) return v.front();
    const double last = static_cast<double>(v.size() - 1);
    if (u >= last) return v.back();
    const auto i = static_cast<std::size_t>(u);
    const double w = u - static_cast<double>(i);
    return v[i] + w * (v[i + 1] - v[i]);
}

double event_weight(const NetEvent& e, int part, double f) {
    if (e.kind == "gain" || e.kind == "dead") return 1.0;
    return part == 0 ? band_weight(f, e.f_lo, e.f_hi, e.taper) : band_weight(f, e.f2_lo, e.f2_hi, e.taper);
}

// Share of a storm at t: raised-cosine ramps of time_s at both ends.
double ramp_share(const NetEvent& e, Time t) {
    const double x = static_cast<double>(t - e.start) / kSecond, len = static_cast<double>(e.end - e.start) / kSecond;
    const double edge = std::min(x, len - x);
    return edge >= e.time_s ? 1.0 : 0.5 * (1.0 - std::cos(kPi * edge / e.time_s));
}

// Amplitude share of a cultural source at local time `local` (UTC instant plus the zone's
// offset): on weekdays between its hours, with ramps.
double cultural_gate_local(const NetEvent& e, Time local) {
    const std::int64_t day = floor_div(local, kDay);
    const int wd = weekday(day);
    if (wd < 1 || wd > 5) return 0.0;
    const double sec = static_cast<double>(local - day * kDay) / kSecond;
    const double a = e.day_from_h * 3600.0, b = e.day_to_h * 3600.0;
    if (sec < a || sec >= b) return 0.0;
    const double edge = std::min(sec - a, b - sec);
    return edge >= e.time_s ? 1.0 : 0.5 * (1.0 - std::cos(kPi * edge / e.time_s));
}
double cultural_gate(const NetEvent& e, const Zone& z, Time t) { return cultural_gate_local(e, t + zone_offset(z, t)); }

// What acts on a channel at one instant: dB added over the natural bands and over each event's
// band, and the changes that act on the samples themselves.
struct Terms {
    struct Part {
        const NetEvent* e;
        int part;  // 0: the event's band, 1: its second band (a quake's body waves)
        double db;
    };
    double mic = 0.0, lp = 0.0;  // dB times the microseism and long-period weights
    std::vector<Part> parts;
    double gain_db = 0.0;
    std::vector<std::pair<const NetEvent*, double>> cultural;  // the source and its power share
    bool dead = false;
};

void terms_at(const Network& s, int ch, Time t, bool transients, Terms& out) {
    out.parts.clear();
    out.cultural.clear();
    out.gain_db = 0.0;
    out.dead = false;
    const auto c = static_cast<std::size_t>(ch);
    out.mic = s.season_db * std::cos(2.0 * kPi * (static_cast<double>(t - s.season_peak) / kSecond) / kYearS) +
              daily(s, s.weather_mic_db, t) + (c < s.scatter_mic_db.size() ? daily(s, s.scatter_mic_db[c], t) : 0.0);
    out.lp = daily(s, s.weather_lp_db, t) + (c < s.scatter_lp_db.size() ? daily(s, s.scatter_lp_db[c], t) : 0.0);
    for (const NetEvent& e : s.events) {
        if ((e.channel != -1 && e.channel != ch) || t < e.start || t >= e.end) continue;
        const double since = static_cast<double>(t - e.start) / kSecond;
        if (e.kind == "gain") {
            out.gain_db += e.size_db;
        } else if (e.kind == "step") {
            out.parts.push_back({&e, 0, e.size_db});
        } else if (e.kind == "drift") {
            out.parts.push_back({&e, 0, e.slope_db_per_30d * since / kMonthS});
        } else if (e.kind == "cultural") {
            const double g = cultural_gate(e, s.channels[c].zone, t);
            if (g > 0.0) out.cultural.push_back({&e, g * g});
        } else if (e.kind == "dead") {
            out.dead = true;
        } else if (e.kind == "storm") {
            out.parts.push_back({&e, 0, e.size_db * ramp_share(e, t)});
        } else if (transients && e.kind == "quake") {
            out.parts.push_back({&e, 0, e.size_db * std::exp(-since / e.time_s)});
            out.parts.push_back({&e, 1, e.size2_db * std::exp(-since / e.time2_s)});
        } else if (transients && e.kind == "aftershocks") {
            const auto h = static_cast<std::size_t>(since / 3600.0);
            if (h < e.hourly_db.size() && e.hourly_db[h] != 0.0) out.parts.push_back({&e, 0, e.hourly_db[h]});
        }
    }
}

// Variance of a standard Gaussian times `rms` rounded to whole counts.
double rounded_variance(double rms) {
    double v = 0.0;
    const int most = static_cast<int>(std::ceil(12.0 * rms)) + 1;
    for (int k = -most; k <= most; ++k) {
        const double p = 0.5 * (std::erfc(-(k + 0.5) / (rms * std::sqrt(2.0))) -
                                std::erfc(-(k - 0.5) / (rms * std::sqrt(2.0))));
        v += k * k * p;
    }
    return v;
}

// Counts^2/Hz per (m/s^2)^2/Hz at f: |R|^2 / (2 pi f)^2.
double counts_per_acceleration(const Instrument& in, double f) {
    return std::norm(instrument_response(in, f)) / (4.0 * kPi * kPi * f * f);
}

// The digitiser's rounded noise alone, white, in ground acceleration.
double dead_db(const Network& s, const NetChannel& c, double f) {
    const double counts = 2.0 * rounded_variance(s.dead_rms_counts) / c.sps;
    return 10.0 * std::log10(counts / counts_per_acceleration(c.instrument, f));
}

double base_db(const NetChannel& c, double f) { return network_quiet_db(f) + c.site_db; }

// The power ((m/s^2)^2/Hz) from what acts at one instant (tr, not dead) and what is fixed at the
// frequency: the quiet background with the station's own level, the natural bands' weights, and
// the events' weights, weight(event, part).
template <class Weight>
double combine(const Terms& tr, double base, double mic, double lp, Weight weight) {
    double db = base + tr.mic * mic + tr.lp * lp;
    for (const Terms::Part& p : tr.parts) db += p.db * weight(p.e, p.part);
    double power = std::pow(10.0, db / 10.0);
    for (const auto& [e, share] : tr.cultural)
        power += share * std::pow(10.0, base / 10.0) * (std::pow(10.0, e->size_db / 10.0) - 1.0) * weight(e, 0);
    return tr.gain_db == 0.0 ? power : power * std::pow(10.0, tr.gain_db / 10.0);
}

double level_from(const Network& s, const NetChannel& c, const Terms& tr, double f) {
    if (tr.dead) return dead_db(s, c, f);
    return 10.0 * std::log10(combine(tr, base_db(c, f), band_weight(f, kMicLo, kMicHi, kNaturalTaper),
                                     band_weight(f, kLpLo, kLpHi, kNaturalTaper),
                                     [f](const NetEvent* e, int part) { return event_weight(*e, part, f); }));
}

// The digital stages' -3 dB point as resp::calibrate finds it: a scan of 2000 steps up to the
// output Nyquist frequency for the first step below -3 dB against the sensitivity frequency,
// then bisection.
double fir_cutoff(const Instrument& in) {
    auto gain = [&](double f) {
        std::complex<double> h = 0.0;
        for (std::size_t k = 0; k < in.fir.size(); ++k)
            h += in.fir[k] * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(k) / in.fir_rate);
        return std::abs(h);
    };
    const double ref = gain(in.gain_freq);
    auto below = [&](double f) { return 20.0 * std::log10(gain(f) / ref) < -3.0; };
    const double nyquist = in.fir_rate / in.fir_factor / 2.0;
    double lo = 0.0;
    for (int k = 1; k <= 2000; ++k) {
        const double f = nyquist * k / 2000;
        if (below(f)) {
            double hi = f;
            for (int i = 0; i < 50; ++i) {
                const double mid = 0.5 * (lo + hi);
                (below(mid) ? hi : lo) = mid;
            }
            return hi;
        }
        lo = f;
    }
    return 0.0;
}

std::vector<double> survey_bands(double sps, double cutoff) {
    survey::EstimatorSettings st;
    st.rate = sps;
    st.n = static_cast<int>(std::llround(kSectionS * sps));
    st.octave_divisions = kOctaveDivisions;
    survey::Estimator est;
    std::string err;
    std::vector<double> v;
    if (!est.prepare(st, err)) return v;
    for (const survey::Band& b : est.bands())
        if (!(cutoff > 0.0 && b.freq > cutoff)) v.push_back(b.freq);
    return v;
}

// --- the scenario's plan ------------------------------------------------------------------------

struct ChannelPlan {
    const char *sta, *cha;
    double sps;
    const char* zone;
    int standard_min;
    bool eu_summer;
    double lat, lon, elev;
    const char* site;
    double site_db;
    const char* role;
};
constexpr ChannelPlan kChannels[] = {
    {"ALGR", "LHZ", 1.0, "Africa/Algiers", 60, false, 36.7528, 3.0420, 200.0, "Algiers, Algeria", 1.0,
     "stationary throughout: the season, weather, storms and earthquakes alone"},
    {"BERL", "BHZ", 10.0, "Europe/Berlin", 60, true, 52.5200, 13.4050, 34.0, "Berlin, Germany", 3.0,
     "a new cultural source from 2024-03-11, local weekdays 08-18, across the change to summer time"},
    {"ISTB", "LHZ", 1.0, "Europe/Istanbul", 180, false, 41.0082, 28.9784, 40.0, "Istanbul, Turkey", 2.0,
     "aftershocks from 2024-03-18 for four days; failing sensor from 2024-06-03, a step at 20-100 s"},
    {"MINS", "LHZ", 1.0, "Europe/Minsk", 180, false, 53.9006, 27.5590, 220.0, "Minsk, Belarus", -1.0,
     "failing sensor from 2024-04-29, a drift at 20-100 s"},
    {"MOSC", "LHZ", 1.0, "Europe/Moscow", 180, false, 55.7558, 37.6173, 150.0, "Moscow, Russia", 1.0,
     "dead 2024-06-17 to 2024-06-24: the sensor disconnected"},
    {"REYK", "LHZ", 1.0, "Atlantic/Reykjavik", 0, false, 64.1466, -21.9426, 30.0, "Reykjavik, Iceland", 0.0,
     "gain error 2024-04-15 to 2024-05-12, every band +6 dB, then put right"},
};
enum { kAlgr, kBerl, kIstb, kMins, kMosc, kReyk };  // by id

Time utc(int y, int m, int d, int h = 0, int mi = 0) {
    return resp::days_from_civil(y, m, d) * kDay + h * kHour + mi * kMinute;
}
std::int64_t day_number(int y, int m, int d) { return resp::days_from_civil(y, m, d); }

std::string fmt(const char* f, double a, double b = 0.0, double c = 0.0) {
    char buf[300];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

// The period bands that event `e` at full strength changes by 0.5 dB or more on a channel that
// resolves them, against the channel's quiet background.
std::string bands_touched(const Network& s, const NetEvent& e) {
    std::string out;
    for (const NetBand& pb : kNetBands) {
        bool touched = false;
        for (std::size_t c = 0; c < s.channels.size() && !touched; ++c) {
            if (e.channel != -1 && static_cast<std::size_t>(e.channel) != c) continue;
            const NetChannel& ch = s.channels[c];
            double before = 0.0, after = 0.0;
            int n = 0;
            for (double f : ch.bands_hz) {
                if (1.0 / f < pb.lo || 1.0 / f > pb.hi) continue;
                const double b = base_db(ch, f);
                double a = b;
                if (e.kind == "dead") a = dead_db(s, ch, f);
                else if (e.kind == "gain") a = b + e.size_db;
                else if (e.kind == "cultural")
                    a = 10.0 * std::log10(std::pow(10.0, b / 10.0) *
                                          (1.0 + (std::pow(10.0, e.size_db / 10.0) - 1.0) * event_weight(e, 0, f)));
                else if (e.kind == "aftershocks")
                    a = b + *std::max_element(e.hourly_db.begin(), e.hourly_db.end()) * event_weight(e, 0, f);
                else a = b + e.size_db * event_weight(e, 0, f) + e.size2_db * event_weight(e, 1, f);
                before += std::pow(10.0, b / 10.0);
                after += std::pow(10.0, a / 10.0);
                ++n;
            }
            touched = n > 0 && std::fabs(10.0 * std::log10(after / before)) >= 0.5;
        }
        if (touched) out += (out.empty() ? "" : ",") + std::string(pb.name);
    }
    return out.empty() ? "-" : out;
}

}  // namespace

double network_quiet_db(double f) { return period_table_db(kNetQuiet, f); }

// --- zones ----------------------------------------------------------------------------------------

Time zone_offset(const Zone& z, Time t) {
    Time off = z.standard_min * kMinute;
    if (!z.eu_summer) return off;
    const int y = year_of(t);
    if (t >= last_sunday(y, 3) * kDay + kHour && t < last_sunday(y, 10) * kDay + kHour) off += kHour;
    return off;
}

std::int64_t local_day(const Zone& z, Time t) { return floor_div(t + zone_offset(z, t), kDay); }

Time local_midnight(const Zone& z, std::int64_t day) {
    Time u = day * kDay - z.standard_min * kMinute;
    for (int i = 0; i < 2; ++i) u = day * kDay - zone_offset(z, u);
    return u;
}

std::string date_text(std::int64_t day) { return resp::time_text(day * kDay).substr(0, 10); }

// --- the scenario -----------------------------------------------------------------------------------

Network network_scenario(int days, std::uint64_t seed) {
    Network s;
    s.days = days;
    s.seed = seed;
    s.start = utc(2024, 2, 1);
    s.season_peak = utc(2024, 1, 15);
    const Time end = network_end(s);

    for (const ChannelPlan& p : kChannels) {
        NetChannel c;
        c.code = Station{s.net, p.sta, "00", p.cha, 2024, 32};
        c.id = s.net + "." + p.sta + ".00." + p.cha;
        c.sps = p.sps;
        c.zone = Zone{p.zone, p.standard_min, p.eu_summer};
        c.latitude = p.lat;
        c.longitude = p.lon;
        c.elevation = p.elev;
        c.site = p.site;
        c.site_db = p.site_db;
        // Sensitivity stated well inside the pass band: 0.1 Hz at 1 sample/s, 1 Hz above.
        c.instrument = broadband_instrument(p.sps, p.sps < 5.0 ? 0.1 : 1.0, 0.45 * p.sps);
        c.cutoff_hz = fir_cutoff(c.instrument);
        c.bands_hz = survey_bands(c.sps, c.cutoff_hz);
        c.role = p.role;
        s.channels.push_back(std::move(c));
    }

    // The natural variation, day by day from the start whatever the length.
    const int n = days + 2;
    s.weather_mic_db = ar1(stream(seed, kWeatherMic), n, kMicRms, kWeatherKeep);
    s.weather_lp_db = ar1(stream(seed, kWeatherLp), n, kLpRms, kWeatherKeep);
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        s.scatter_mic_db.push_back(ar1(stream(seed, kScatterMic, c), n, kScatterRms, kScatterKeep));
        s.scatter_lp_db.push_back(ar1(stream(seed, kScatterLp, c), n, kScatterRms, kScatterKeep));
    }

    std::vector<NetEvent>& ev = s.events;
    struct Storm {
        int m, d;
        double hours, db;
    };
    for (const Storm& st : {Storm{2, 12, 60, 12}, Storm{3, 4, 48, 10}, Storm{4, 5, 72, 12}, Storm{5, 21, 54, 9},
                            Storm{6, 28, 48, 8}, Storm{7, 16, 60, 10}}) {
        NetEvent e;
        e.kind = "storm";
        e.start = utc(2024, st.m, st.d, 6);
        e.end = e.start + static_cast<Time>(st.hours * kHour);
        e.size_db = st.db;
        e.f_lo = 0.1;
        e.f_hi = 0.3;
        e.taper = 1.5;
        e.time_s = 6 * 3600.0;
        e.text = fmt("microseism storm at every station: 0.1-0.3 Hz (3.3-10 s) raised by %g dB for %g h, "
                     "ramps of 6 h",
                     st.db, st.hours);
        ev.push_back(e);
    }
    struct Quake {
        int m, d, h, mi;
        double surface_db, body_db;
    };
    for (const Quake& q : {Quake{2, 23, 14, 37, 30, 15}, Quake{4, 24, 3, 12, 24, 12}, Quake{6, 9, 21, 50, 36, 18},
                           Quake{7, 8, 9, 5, 27, 14}}) {
        NetEvent e;
        e.kind = "quake";
        e.start = utc(2024, q.m, q.d, q.h, q.mi);
        e.size_db = q.surface_db;
        e.f_lo = 1.0 / 60.0;
        e.f_hi = 1.0 / 15.0;
        e.taper = 1.5;
        e.time_s = 1.5 * 3600.0;
        e.size2_db = q.body_db;
        e.f2_lo = 0.2;
        e.f2_hi = 2.0;
        e.time2_s = 0.5 * 3600.0;
        const double last = std::max(e.time_s * std::log(e.size_db / 0.5), e.time2_s * std::log(e.size2_db / 0.5));
        e.end = e.start + static_cast<Time>(std::ceil(last)) * kSecond;
        e.text = fmt("earthquake felt at every station: surface waves 15-60 s raised by %g dB and body waves "
                     "0.5-5 s by %g dB, decaying in 1.5 h and 0.5 h",
                     q.surface_db, q.body_db);
        ev.push_back(e);
    }
    {
        NetEvent e;
        e.kind = "aftershocks";
        e.channel = kIstb;
        e.start = utc(2024, 3, 18, 2, 14);
        e.f_lo = 0.1;
        e.f_hi = 2.0;
        e.taper = 1.5;
        // Omori's decay: hour h holds aftershocks with chance 1/(1 + h/30), raised by 6 to 18 dB,
        // less as days pass; the main shock's hour by 20 dB.
        Normal rnd(stream(seed, kAftershocks));
        e.hourly_db.assign(96, 0.0);
        e.hourly_db[0] = 20.0;
        for (std::size_t h = 1; h < e.hourly_db.size(); ++h) {
            const double chance = rnd.uniform(), size = rnd.uniform();
            if (chance <= 1.0 / (1.0 + h / 30.0)) e.hourly_db[h] = 6.0 + 12.0 * size / (1.0 + h / 24.0);
        }
        e.end = e.start + static_cast<Time>(e.hourly_db.size()) * kHour;
        e.size_db = 20.0;
        e.text = "aftershocks of a local earthquake at 2024-03-18T02:14Z: hours raised by 6 to 20 dB at 0.1-2 Hz "
                 "(0.5-10 s), fewer and weaker over four days";
        ev.push_back(e);
    }
    // The changes, from 00:00 local time of their first day to 00:00 after their last (to the end
    // of the scenario when no last day is given).
    struct Change {
        const char* kind;
        int channel;
        int first_m, first_d, last_m, last_d;  // last_m 0: to the end
        double size_db, slope, f_lo, f_hi, taper, time_s;
        const char* text;
    };
    const Change changes[] = {
        {"gain", kReyk, 4, 15, 5, 12, 6.0, kNaN, 0.0, kInf, 1.0, 0.0,
         "gain error: the samples 6 dB too high in power at every frequency (amplitude x1.995), the response "
         "unchanged; put right after the last day"},
        {"cultural", kBerl, 3, 11, 0, 0, 8.0, kNaN, kAboveOneHz, 4.0, 1.0, 30.0,
         "a new cultural source: +8 dB over the quiet background at 1.04-4 Hz, Monday to Friday 08:00-18:00 local "
         "time (Europe/Berlin: 07-17 UTC in winter, 06-16 UTC from 2024-03-31)"},
        {"step", kIstb, 6, 3, 0, 0, 10.0, kNaN, kLpLo, kLpHi, kNaturalTaper, 0.0,
         "failing sensor: the long periods 20-100 s (0.01-0.05 Hz) raised by 10 dB at once"},
        {"drift", kMins, 4, 29, 0, 0, 0.0, 3.0, kLpLo, kLpHi, kNaturalTaper, 0.0,
         "failing sensor: the long periods 20-100 s (0.01-0.05 Hz) rising by 3 dB per 30 days"},
        {"dead", kMosc, 6, 17, 6, 24, kNaN, kNaN, 0.0, kInf, 1.0, 0.0,
         "sensor disconnected: the digitiser's noise alone, 1 count rms rounded to whole counts"},
    };
    for (const Change& c : changes) {
        NetEvent e;
        e.kind = c.kind;
        e.channel = c.channel;
        const Zone& z = s.channels[static_cast<std::size_t>(c.channel)].zone;
        e.start = local_midnight(z, day_number(2024, c.first_m, c.first_d));
        e.end = c.last_m == 0 ? end : local_midnight(z, day_number(2024, c.last_m, c.last_d) + 1);
        e.size_db = c.size_db;
        e.slope_db_per_30d = c.slope;
        e.f_lo = c.f_lo;
        e.f_hi = c.f_hi;
        e.taper = c.taper;
        e.time_s = c.time_s;
        e.text = c.text;
        ev.push_back(e);
    }

    // Cut to the span.
    std::erase_if(ev, [&](const NetEvent& e) { return e.start >= end; });
    for (NetEvent& e : ev) {
        e.end = std::min(e.end, end);
        if (e.kind == "drift") e.size_db = e.slope_db_per_30d * static_cast<double>(e.end - e.start) / kSecond / kMonthS;
        e.bands = bands_touched(s, e);
    }
    std::stable_sort(ev.begin(), ev.end(), [](const NetEvent& a, const NetEvent& b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
    return s;
}

Time network_end(const Network& s) { return s.start + static_cast<Time>(s.days) * kDay; }

double network_level_db(const Network& s, int channel, double f_hz, Time t) {
    Terms tr;
    terms_at(s, channel, t, false, tr);
    return level_from(s, s.channels[static_cast<std::size_t>(channel)], tr, f_hz);
}

double network_total_db(const Network& s, int channel, double f_hz, Time t) {
    Terms tr;
    terms_at(s, channel, t, true, tr);
    return level_from(s, s.channels[static_cast<std::size_t>(channel)], tr, f_hz);
}

bool network_dead(const Network& s, int channel, Time t) {
    for (const NetEvent& e : s.events)
        if (e.kind == "dead" && e.channel == channel && t >= e.start && t < e.end) return true;
    return false;
}

namespace {

// What of a channel's level at its survey bands does not change with time, computed once for
// many hours: power() is the power of level_from at bands_hz[j].
class BandTable {
public:
    BandTable(const Network& s, int ch) : s_(s), c_(s.channels[static_cast<std::size_t>(ch)]) {
        const std::size_t n = c_.bands_hz.size();
        for (double f : c_.bands_hz) {
            base_.push_back(base_db(c_, f));
            mic_.push_back(band_weight(f, kMicLo, kMicHi, kNaturalTaper));
            lp_.push_back(band_weight(f, kLpLo, kLpHi, kNaturalTaper));
            dead_.push_back(std::pow(10.0, dead_db(s, c_, f) / 10.0));
        }
        weights_.assign(2 * s.events.size(), std::vector<double>(n, 0.0));
        for (std::size_t e = 0; e < s.events.size(); ++e)
            for (std::size_t j = 0; j < n; ++j)
                for (int part = 0; part < 2; ++part)
                    weights_[2 * e + static_cast<std::size_t>(part)][j] = event_weight(s.events[e], part, c_.bands_hz[j]);
    }
    std::size_t size() const { return base_.size(); }
    double period(std::size_t j) const { return 1.0 / c_.bands_hz[j]; }

    double power(const Terms& tr, std::size_t j) const {
        if (tr.dead) return dead_[j];
        return combine(tr, base_[j], mic_[j], lp_[j], [&](const NetEvent* e, int part) { return weight(e, part)[j]; });
    }

private:
    const std::vector<double>& weight(const NetEvent* e, int part) const {
        return weights_[2 * static_cast<std::size_t>(e - s_.events.data()) + static_cast<std::size_t>(part)];
    }
    const Network& s_;
    const NetChannel& c_;
    std::vector<double> base_, mic_, lp_, dead_;  // dead_: the digitiser's noise as power
    std::vector<std::vector<double>> weights_;  // event e's part p at 2 e + p
};

// The day's level in each of `bands`: the median over its 24 hours of each hour's mean in power
// over the channel's bands whose period lies in the band, at the hour's centre.
void day_levels(const Network& s, const BandTable& table, int ch, Time day, std::span<const NetBand> bands,
                double* out) {
    std::vector<std::vector<double>> hours(bands.size());
    Terms tr;
    std::vector<double> sum(bands.size());
    std::vector<int> n(bands.size());
    for (int h = 0; h < 24; ++h) {
        terms_at(s, ch, day + h * kHour + 30 * kMinute, false, tr);
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(n.begin(), n.end(), 0);
        for (std::size_t j = 0; j < table.size(); ++j) {
            const double p = table.period(j);
            double power = -1.0;
            for (std::size_t b = 0; b < bands.size(); ++b) {
                if (p < bands[b].lo || p > bands[b].hi) continue;
                if (power < 0.0) power = table.power(tr, j);
                sum[b] += power;
                ++n[b];
            }
        }
        for (std::size_t b = 0; b < bands.size(); ++b)
            if (n[b]) hours[b].push_back(10.0 * std::log10(sum[b] / n[b]));
    }
    for (std::size_t b = 0; b < bands.size(); ++b) {
        std::vector<double>& v = hours[b];
        std::sort(v.begin(), v.end());
        out[b] = v.size() == 24 ? 0.5 * (v[11] + v[12]) : kNaN;
    }
}

}  // namespace

double network_band_db(const Network& s, int channel, double lo_s, double hi_s, Time hour_start) {
    Terms tr;
    terms_at(s, channel, hour_start + 30 * kMinute, false, tr);
    const NetChannel& c = s.channels[static_cast<std::size_t>(channel)];
    double sum = 0.0;
    int n = 0;
    for (double f : c.bands_hz) {
        if (1.0 / f < lo_s || 1.0 / f > hi_s) continue;
        sum += std::pow(10.0, level_from(s, c, tr, f) / 10.0);
        ++n;
    }
    return n ? 10.0 * std::log10(sum / n) : kNaN;
}

double network_day_db(const Network& s, int channel, double lo_s, double hi_s, Time day_start) {
    const NetBand band{lo_s, hi_s, ""};
    double level = kNaN;
    day_levels(s, BandTable(s, channel), channel, day_start, std::span(&band, 1), &level);
    return level;
}

void network_levels(const Network& s, int channel, std::vector<std::array<double, 4>>& out) {
    const BandTable table(s, channel);
    out.assign(static_cast<std::size_t>(s.days), {});
    for (int d = 0; d < s.days; ++d)
        day_levels(s, table, channel, s.start + d * kDay, kNetBands, out[static_cast<std::size_t>(d)].data());
}

// --- the samples ----------------------------------------------------------------------------------

namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

// Standard normal deviates by Marsaglia's polar method on mt19937_64: the transform's bins need
// one deviate per sample, and this spares Box-Muller's sine and cosine.
class PolarNormal {
public:
    explicit PolarNormal(std::uint64_t seed) : gen_(seed) {}
    double operator()() {
        if (have_) {
            have_ = false;
            return spare_;
        }
        double u, v, q;
        do {
            u = static_cast<double>(gen_() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            v = static_cast<double>(gen_() >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            q = u * u + v * v;
        } while (q >= 1.0 || q == 0.0);
        const double m = std::sqrt(-2.0 * std::log(q) / q);
        spare_ = v * m;
        have_ = true;
        return u * m;
    }

private:
    std::mt19937_64 gen_;
    bool have_ = false;
    double spare_ = 0.0;
};

// The noise is made in overlapping blocks of `block` samples (a power of two near half an hour),
// one every block/2 samples, block k centred on sample k * block/2 and drawn from its own
// stream: stationary noise of the spectrum at its centre, its transform's bins Gaussian numbers
// scaled by the square root of that spectrum, weighted by sin(pi (j + 1/2) / block) so that two
// neighbours' squared weights sum to 1 and the variance passes smoothly from one to the next.
class Blocks {
public:
    Blocks(const Network& s, int ch)
        : s_(s), ch_(ch), c_(s.channels[static_cast<std::size_t>(ch)]),
          block_(std::max(256L, 1L << std::lround(std::log2(1800.0 * c_.sps)))), hop_(block_ / 2),
          spec_(fftw_alloc_complex(static_cast<std::size_t>(hop_ + 1))),
          buf_(fftw_alloc_real(static_cast<std::size_t>(block_))) {
        plan_ = fftw_plan_dft_c2r_1d(static_cast<int>(block_), spec_.get(), buf_.get(), FFTW_ESTIMATE);
        const auto m = static_cast<std::size_t>(hop_ + 1);
        freq_.assign(m, 0.0);
        base_.assign(m, 0.0);
        mic_.assign(m, 0.0);
        lp_.assign(m, 0.0);
        lngain_.assign(m, 0.0);
        for (std::size_t k = 1; k < m - 1; ++k) {
            const double f = static_cast<double>(k) * c_.sps / static_cast<double>(block_);
            freq_[k] = f;
            base_[k] = base_db(c_, f);
            mic_[k] = band_weight(f, kMicLo, kMicHi, kNaturalTaper);
            lp_[k] = band_weight(f, kLpLo, kLpHi, kNaturalTaper);
            // E|Y(k)|^2 = sps S(f_k) / (2 n) gives the one-sided density S through the inverse
            // transform's sum over all n bins.
            lngain_[k] = std::log(counts_per_acceleration(c_.instrument, f) * c_.sps / (4.0 * static_cast<double>(block_)));
        }
        win_.resize(static_cast<std::size_t>(block_));
        for (long j = 0; j < block_; ++j) win_[static_cast<std::size_t>(j)] = std::sin(kPi * (j + 0.5) / static_cast<double>(block_));
    }
    ~Blocks() {
        if (plan_) fftw_destroy_plan(plan_);
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    bool ready() const { return spec_ && buf_ && plan_; }
    long hop() const { return hop_; }

    // The natural background of block k with its transients, weighted.
    const double* background(std::int64_t k) {
        Terms tr;
        terms_at(s_, ch_, centre(k), true, tr);
        std::vector<double> db(base_);
        for (std::size_t j = 1; j + 1 < db.size(); ++j) db[j] += tr.mic * mic_[j] + tr.lp * lp_[j];
        for (const Terms::Part& p : tr.parts) {
            const std::vector<double>& w = weights(*p.e, p.part);
            for (std::size_t j = 1; j + 1 < db.size(); ++j) db[j] += p.db * w[j];
        }
        for (std::size_t j = 1; j + 1 < db.size(); ++j) db[j] = 0.5 * (kLn10 / 10.0 * db[j] + lngain_[j]);
        return draw(stream(s_.seed, kBackground, static_cast<std::uint64_t>(ch_), static_cast<std::uint64_t>(k)), db);
    }

    // Cultural source `e` (index `ei` in the events) at full strength in block k, weighted.
    const double* cultural(const NetEvent& e, std::size_t ei, std::int64_t k) {
        if (cultural_of_ != &e) {
            cultural_of_ = &e;
            cultural_.assign(base_.size(), -kInf);
            const double extra = std::pow(10.0, e.size_db / 10.0) - 1.0;
            for (std::size_t j = 1; j + 1 < cultural_.size(); ++j) {
                const double w = event_weight(e, 0, freq_[j]) * extra;
                if (w > 0.0) cultural_[j] = 0.5 * (kLn10 / 10.0 * base_[j] + std::log(w) + lngain_[j]);
            }
        }
        return draw(stream(s_.seed, kCultural, (static_cast<std::uint64_t>(ch_) << 16) + ei, static_cast<std::uint64_t>(k)),
                    cultural_);
    }

    Time centre(std::int64_t k) const {
        return s_.start + static_cast<Time>(std::llround(static_cast<double>(k * hop_) * kSecond / c_.sps));
    }

private:
    // Gaussian bins scaled by exp(half_ln_s[j]), transformed and windowed into buf_.
    const double* draw(std::uint64_t seed, const std::vector<double>& half_ln_s) {
        PolarNormal rnd(seed);
        fftw_complex* y = spec_.get();
        for (long j = 0; j <= hop_; ++j) {
            const double g1 = rnd(), g2 = rnd();
            const auto u = static_cast<std::size_t>(j);
            const double a = j > 0 && j < hop_ ? std::exp(half_ln_s[u]) : 0.0;
            y[j][0] = a * g1;
            y[j][1] = a * g2;
        }
        fftw_execute(plan_);
        double* x = buf_.get();
        for (long j = 0; j < block_; ++j) x[j] *= win_[static_cast<std::size_t>(j)];
        return x;
    }

    const std::vector<double>& weights(const NetEvent& e, int part) {
        for (auto& [key, w] : cache_)
            if (key.first == &e && key.second == part) return w;
        std::vector<double> w(freq_.size(), 0.0);
        for (std::size_t j = 1; j + 1 < w.size(); ++j) w[j] = event_weight(e, part, freq_[j]);
        cache_.push_back({{&e, part}, std::move(w)});
        return cache_.back().second;
    }

    const Network& s_;
    int ch_;
    const NetChannel& c_;
    long block_, hop_;
    std::unique_ptr<fftw_complex, FftwFree> spec_;
    std::unique_ptr<double, FftwFree> buf_;
    fftw_plan plan_ = nullptr;
    std::vector<double> freq_, base_, mic_, lp_, lngain_, win_;
    const NetEvent* cultural_of_ = nullptr;  // the source whose spectrum cultural_ holds
    std::vector<double> cultural_;
    std::vector<std::pair<std::pair<const NetEvent*, int>, std::vector<double>>> cache_;
};

// Adds the blocks of the stretch [first, first + n) drawn by `make(k)` to y, each times gate[i]
// where gate is given; blocks whose samples in the stretch all have gate 0 are not drawn.
template <class Make>
void add_blocks(long hop, std::int64_t first, std::vector<double>& y, const std::vector<double>* gate, Make make) {
    const auto n = static_cast<std::int64_t>(y.size());
    const std::int64_t k0 = floor_div(first, hop), k1 = floor_div(first + n - 1, hop) + 1;
    for (std::int64_t k = k0; k <= k1; ++k) {
        // Block k covers samples (k - 1) hop .. (k + 1) hop - 1.
        const std::int64_t a = std::max((k - 1) * hop, first), b = std::min((k + 1) * hop, first + n);
        if (a >= b) continue;
        if (gate && std::all_of(gate->begin() + (a - first), gate->begin() + (b - first), [](double g) { return g == 0.0; }))
            continue;
        const double* x = make(k);
        for (std::int64_t i = a; i < b; ++i) {
            const double v = x[i - (k - 1) * hop];
            y[static_cast<std::size_t>(i - first)] += gate ? (*gate)[static_cast<std::size_t>(i - first)] * v : v;
        }
    }
}

}  // namespace

void network_samples(const Network& s, int channel, std::int64_t first, std::vector<double>& x) {
    std::fill(x.begin(), x.end(), 0.0);
    if (x.empty()) return;
    const NetChannel& c = s.channels[static_cast<std::size_t>(channel)];
    Blocks blocks(s, channel);
    if (!blocks.ready()) return;
    const auto n = static_cast<std::int64_t>(x.size());
    auto time_of = [&](std::int64_t i) {
        return s.start + static_cast<Time>(std::llround(static_cast<double>(i) * kSecond / c.sps));
    };
    const Time t0 = time_of(first), t1 = time_of(first + n);
    add_blocks(blocks.hop(), first, x, nullptr, [&](std::int64_t k) { return blocks.background(k); });

    for (std::size_t ei = 0; ei < s.events.size(); ++ei) {
        const NetEvent& e = s.events[ei];
        if (e.channel != channel || e.end <= t0 || e.start >= t1) continue;
        if (e.kind == "cultural") {
            // The zones change their offsets on whole UTC hours only.
            std::vector<double> gate(x.size(), 0.0);
            std::int64_t hour = INT64_MIN;
            Time offset = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                const Time t = time_of(first + i);
                if (t < e.start || t >= e.end) continue;
                if (floor_div(t, kHour) != hour) {
                    hour = floor_div(t, kHour);
                    offset = zone_offset(c.zone, hour * kHour);
                }
                gate[static_cast<std::size_t>(i)] = cultural_gate_local(e, t + offset);
            }
            add_blocks(blocks.hop(), first, x, &gate, [&](std::int64_t k) { return blocks.cultural(e, ei, k); });
        }
    }
    for (const NetEvent& e : s.events) {
        if (e.channel != channel || e.kind != "gain" || e.end <= t0 || e.start >= t1) continue;
        const double a = std::pow(10.0, e.size_db / 20.0);
        for (std::int64_t i = 0; i < n; ++i) {
            const Time t = time_of(first + i);
            if (t >= e.start && t < e.end) x[static_cast<std::size_t>(i)] *= a;
        }
    }
    // A disconnected sensor: the digitiser's noise, drawn in chunks of 4096 samples of their own.
    constexpr std::int64_t kChunk = 4096;
    for (const NetEvent& e : s.events) {
        if (e.channel != channel || e.kind != "dead" || e.end <= t0 || e.start >= t1) continue;
        std::int64_t chunk = -1;
        std::vector<double> z(kChunk);
        for (std::int64_t i = 0; i < n; ++i) {
            const Time t = time_of(first + i);
            if (t < e.start || t >= e.end) continue;
            const std::int64_t g = first + i;
            if (floor_div(g, kChunk) != chunk) {
                chunk = floor_div(g, kChunk);
                PolarNormal rnd(stream(s.seed, kDeadNoise, static_cast<std::uint64_t>(channel), static_cast<std::uint64_t>(chunk)));
                for (double& v : z) v = s.dead_rms_counts * rnd();
            }
            x[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(g - chunk * kChunk)];
        }
    }
}

}  // namespace noisesim
