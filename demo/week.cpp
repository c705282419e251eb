// week.cpp - the week-long scenario: a broadband station's background in ground acceleration with
// its daily cycle and a microseism storm, transients, a gap and a dead hour, recorded through a
// described instrument; written day by day as miniSEED with its StationXML, the hourly background
// and the list of events.
#include "noisesim.h"
#include "response.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fftw3.h>
#include <memory>

namespace noisesim {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kLn10 = 2.302585092994046;
constexpr Time kHour = 3600 * kSecond;
constexpr Time kDaySpan = 24 * kHour;

// The quiet background: (period s, dB re 1 (m/s^2)^2/Hz), straight lines in log period between
// them, level beyond the ends.  It keeps 15 to 30 dB above the low-noise model and well below the
// high-noise model, with the secondary microseism peak at 5 to 7 s.
constexpr PeriodLevel kQuiet[] = {
    {0.1, -140.0}, {0.2, -141.0}, {0.5, -143.0}, {1.0, -146.0}, {2.0, -145.0},
    {3.0, -138.0}, {5.0, -129.0}, {7.0, -128.0}, {10.0, -138.0}, {14.0, -145.0},
    {20.0, -160.0}, {30.0, -170.0}, {50.0, -177.0}, {100.0, -180.0}, {200.0, -176.0},
};

double cultural_weight(double f) { return band_weight(f, 1.0, 10.0, 2.0); }
double storm_weight(double f) { return band_weight(f, 0.1, 0.3, 1.5); }

// Share of the cultural noise at time t: a raised cosine between the local hours of the day's
// activity, 1 midway, 0 at night.
double cultural_share(const Week& w, Time t) {
    double h = std::fmod(static_cast<double>(t) / kHour + w.utc_offset_hours, 24.0);
    if (h < 0.0) h += 24.0;
    if (h <= w.cultural_from || h >= w.cultural_to) return 0.0;
    return 0.5 * (1.0 - std::cos(2.0 * kPi * (h - w.cultural_from) / (w.cultural_to - w.cultural_from)));
}

// Share of the storm at time t: raised-cosine ramps at both ends of its span.
double storm_share(const Week& w, Time t) {
    double x = static_cast<double>(t - w.storm_start) / kHour;
    if (x <= 0.0 || x >= w.storm_hours) return 0.0;
    double r = w.storm_ramp_hours;
    double edge = std::min(x, w.storm_hours - x);
    return edge >= r ? 1.0 : 0.5 * (1.0 - std::cos(kPi * edge / r));
}

Time end_of(const Week& w) { return w.start + w.days * kDaySpan; }

long sample_at(const Week& w, Time t) {
    return static_cast<long>(std::llround(static_cast<double>(t - w.start) * w.sps / kSecond));
}
Time time_of(const Week& w, long i) {
    return w.start + static_cast<Time>(std::llround(static_cast<double>(i) * kSecond / w.sps));
}

std::complex<double> sensor_transfer(const Instrument& in, double f) {
    const std::complex<double> s(0.0, 2.0 * kPi * f);
    std::complex<double> t = 1.0;
    for (const auto& z : in.zeros) t *= s - z;
    for (const auto& p : in.poles) t /= s - p;
    return t;
}

std::string channel_name(const Station& st) {
    return st.net + "." + st.sta + "." + st.loc + "." + st.cha;
}

bool write_stationxml(const Week& w, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::FILE* f = o.f;
    const Instrument& in = w.instrument;
    const Station& st = w.station;
    const std::string from = iso_time(w.start), to = iso_time(end_of(w));
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
                    "  <Source>noisesim</Source>\n"
                    "  <Created>%s</Created>\n", from.c_str());
    std::fprintf(f, "  <Network code=\"%s\" startDate=\"%s\">\n"
                    "    <Description>Synthetic network of the noisesim week</Description>\n",
                 st.net.c_str(), from.c_str());
    std::fprintf(f, "    <Station code=\"%s\" startDate=\"%s\" endDate=\"%s\">\n"
                    "      <Latitude>47.8651</Latitude>\n      <Longitude>107.0532</Longitude>\n"
                    "      <Elevation>1610</Elevation>\n"
                    "      <Site><Name>Synthetic broadband station, local time UTC%+d</Name></Site>\n",
                 st.sta.c_str(), from.c_str(), to.c_str(), w.utc_offset_hours);
    write_channel_xml(f, st, Place{47.8651, 107.0532, 1610.0}, w.sps, in, from, to);
    std::fprintf(f, "    </Station>\n  </Network>\n"
                    "</FDSNStationXML>\n");
    return o.finish(err);
}

bool write_background(const Week& w, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::fprintf(o.f, "# noisesim week %s: the background without transients, dB re 1 (m/s^2)^2/Hz of ground\n"
                      "# acceleration, averaged in power over each clock hour; a row per hour (its start, UTC),\n"
                      "# a column per frequency in Hz (next line)\nhour",
                 channel_name(w.station).c_str());
    for (int i = 0; i < kGridPoints; ++i) std::fprintf(o.f, "\t%.6g", grid_frequency(i));
    std::fputc('\n', o.f);
    for (Time h = w.start; h < end_of(w); h += kHour) {
        std::fputs(iso_time(h).c_str(), o.f);
        for (int i = 0; i < kGridPoints; ++i) std::fprintf(o.f, "\t%.3f", hour_db(w, grid_frequency(i), h));
        std::fputc('\n', o.f);
    }
    return o.finish(err);
}

bool write_events(const Week& w, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::fprintf(o.f, "# noisesim week %s: what happens when (UTC; the end is not included)\n"
                      "kind\tstart\tend\twhat\n",
                 channel_name(w.station).c_str());
    for (const Event& e : week_events(w))
        std::fprintf(o.f, "%s\t%s\t%s\t%s\n", e.kind.c_str(), iso_time(e.start).c_str(),
                     iso_time(e.end).c_str(), e.what.c_str());
    return o.finish(err);
}

// The noise is made in overlapping blocks of kBlock samples, one every kBlock/2 samples, each
// stationary noise of the spectrum at its centre: its transform's bins drawn as Gaussian numbers
// scaled by the square root of that spectrum.  Weighted by sin(pi (j + 1/2) / kBlock), two
// neighbouring blocks' squared weights sum to 1, so the variance passes smoothly from one
// block's spectrum to the next and the joints make no artefact.  A block is 27 minutes at 20
// samples/s, so the bins lie 0.0006 Hz apart, fine enough for periods of hundreds of seconds.
constexpr long kBlock = 32768, kHop = kBlock / 2;

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

class NoiseBlocks {
public:
    NoiseBlocks(const Week& w)
        : w_(w), rnd_(w.seed), spec_(fftw_alloc_complex(kHop + 1)), buf_(fftw_alloc_real(kBlock)),
          quiet_(kHop + 1), cult_(kHop + 1), storm_(kHop + 1), lngain_(kHop + 1), win_(kBlock) {
        plan_ = fftw_plan_dft_c2r_1d(static_cast<int>(kBlock), spec_.get(), buf_.get(), FFTW_ESTIMATE);
        // Counts^2/Hz per (m/s^2)^2/Hz is |R|^2 / (2 pi f)^2; the inverse transform's sum over
        // all bins makes E|Y(k)|^2 = sps S(f_k) / (2 n) give the one-sided density S.
        for (long k = 1; k < kHop; ++k) {
            double f = k * w.sps / kBlock;
            quiet_[k] = quiet_db(f);
            cult_[k] = w.cultural_db * cultural_weight(f);
            storm_[k] = w.storm_db * storm_weight(f);
            lngain_[k] = std::log(std::norm(instrument_response(w.instrument, f)) /
                                  (4.0 * kPi * kPi * f * f) * w.sps / (4.0 * kBlock));
        }
        for (long j = 0; j < kBlock; ++j) win_[j] = std::sin(kPi * (j + 0.5) / kBlock);
    }
    ~NoiseBlocks() { fftw_destroy_plan(plan_); }
    bool ready() const { return spec_ && buf_ && plan_; }

    // Block k, centred on sample k * kHop: its first half weighted into head[0..kHop), its
    // second half into tail[0..kHop).
    void make(long k, double* head, double* tail) {
        Time t = time_of(w_, k * kHop);
        double c = cultural_share(w_, t), s = storm_share(w_, t);
        fftw_complex* y = spec_.get();
        for (long j = 0; j <= kHop; ++j) {
            double g1 = rnd_(), g2 = rnd_();
            double a = 0.0;
            if (j > 0 && j < kHop)
                a = std::exp(0.5 * (kLn10 / 10.0 * (quiet_[j] + c * cult_[j] + s * storm_[j]) + lngain_[j]));
            y[j][0] = a * g1;
            y[j][1] = a * g2;
        }
        fftw_execute(plan_);
        const double* x = buf_.get();
        for (long j = 0; j < kHop; ++j) {
            head[j] = x[j] * win_[j];
            tail[j] = x[kHop + j] * win_[kHop + j];
        }
    }

private:
    const Week& w_;
    Normal rnd_;
    std::unique_ptr<fftw_complex, FftwFree> spec_;
    std::unique_ptr<double, FftwFree> buf_;
    fftw_plan plan_ = nullptr;
    std::vector<double> quiet_, cult_, storm_, lngain_, win_;
};

// Hands samples to the file of their day, leaving out the gap.
class DayFiles {
public:
    DayFiles(const Week& w, const std::string& dir, const MseedFormat& fmt)
        : w_(w), dir_(dir), out_(w.station, w.sps, fmt), per_day_(sample_at(w, w.start + kDaySpan)),
          gap0_(sample_at(w, w.gap_start)), gap1_(sample_at(w, w.gap_end)) {}

    bool write(long first, const double* x, long n, std::string& err) {
        for (long i = first; i < first + n;) {
            long day = i / per_day_;
            long stop = std::min(first + n, (day + 1) * per_day_);
            if (i < gap0_) stop = std::min(stop, gap0_);
            if (i >= gap0_ && i < gap1_) {
                i = std::min(stop, gap1_);
                continue;
            }
            if (day != day_) {
                if (!out_.close(err) || !out_.open(dir_ + "/" + day_file(w_, static_cast<int>(day)), err))
                    return false;
                day_ = day;
            }
            if (!out_.write(time_of(w_, i), x + (i - first), stop - i, err)) return false;
            i = stop;
        }
        return true;
    }
    bool close(std::string& err) { return out_.close(err); }

private:
    const Week& w_;
    std::string dir_;
    MseedWriter out_;
    long per_day_, gap0_, gap1_;
    long day_ = -1;
};

}  // namespace

double band_weight(double f, double lo, double hi, double taper) {
    if (f >= lo && f <= hi) return 1.0;
    if (!(taper > 1.0)) return 0.0;
    const double x = f < lo ? std::log(lo / f) / std::log(taper) : std::log(f / hi) / std::log(taper);
    return x >= 1.0 ? 0.0 : 0.5 * (1.0 + std::cos(kPi * x));
}

Instrument week_instrument() { return broadband_instrument(20.0, 1.0, 9.0); }

Instrument broadband_instrument(double sps, double gain_freq, double fir_cutoff_hz) {
    Instrument in;
    in.gain_freq = gain_freq;
    in.fir_rate = 2.0 * sps;
    const double w0 = 2.0 * kPi / 120.0, h = 0.707;    // the 120 s corner, damped near 1/sqrt 2
    const double w1 = 2.0 * kPi * 50.0, c = std::sqrt(0.5);  // a 50 Hz Butterworth pair
    in.zeros = {0.0, 0.0};
    in.poles = {{-w0 * h, w0 * std::sqrt(1.0 - h * h)}, {-w0 * h, -w0 * std::sqrt(1.0 - h * h)},
                {-w1 * c, w1 * c}, {-w1 * c, -w1 * c}};
    in.a0 = 1.0 / std::abs(sensor_transfer(in, in.gain_freq));
    // A 63-tap windowed sinc (Blackman); at 40 samples/s with its cut-off at 9 Hz it is flat to
    // about 7 Hz, -3 dB near 8.7 Hz, far down by 11 Hz; scaled to unit gain at 0 Hz.
    const int m = 31;
    const double fc = fir_cutoff_hz / in.fir_rate;
    in.fir.resize(2 * m + 1);
    double sum = 0.0;
    for (int k = -m; k <= m; ++k) {
        double x = 2.0 * kPi * fc * k;
        double sinc = k == 0 ? 1.0 : std::sin(x) / x;
        double u = kPi * (k + m) / m;
        double blackman = 0.42 - 0.5 * std::cos(u) + 0.08 * std::cos(2.0 * u);
        in.fir[k + m] = sinc * blackman;
        sum += in.fir[k + m];
    }
    for (double& v : in.fir) v /= sum;
    in.sensitivity = std::abs(instrument_response(in, in.gain_freq));
    return in;
}

std::complex<double> instrument_response(const Instrument& in, double f) {
    std::complex<double> fir = 0.0;
    for (std::size_t k = 0; k < in.fir.size(); ++k)
        fir += in.fir[k] * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(k) / in.fir_rate);
    return in.sensor_gain * in.a0 * sensor_transfer(in, f) * in.digitiser_gain * fir;
}

double period_table_db(std::span<const PeriodLevel> table, double f) {
    const double p = 1.0 / f;
    const std::size_t n = table.size();
    if (!(p > table[0].period)) return table[0].db;
    if (p >= table[n - 1].period) return table[n - 1].db;
    std::size_t i = 1;
    while (table[i].period < p) ++i;
    const PeriodLevel& a = table[i - 1];
    const PeriodLevel& b = table[i];
    return a.db + (b.db - a.db) * std::log(p / a.period) / std::log(b.period / a.period);
}

double quiet_db(double f) { return period_table_db(kQuiet, f); }

double background_db(const Week& w, double f, Time t) {
    return quiet_db(f) + w.cultural_db * cultural_share(w, t) * cultural_weight(f) +
           w.storm_db * storm_share(w, t) * storm_weight(f);
}

double hour_db(const Week& w, double f, Time hour_start) {
    double p = 0.0;
    for (int m = 0; m < 60; ++m)
        p += std::pow(10.0, background_db(w, f, hour_start + m * 60 * kSecond + 30 * kSecond) / 10.0);
    return 10.0 * std::log10(p / 60.0);
}

double grid_frequency(int i) {
    return 0.005 * std::pow(10.0 / 0.005, static_cast<double>(i) / (kGridPoints - 1));
}

std::string iso_time(Time t) { return resp::time_text(t) + "Z"; }

std::string day_file(const Week& w, int d) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%04d.%03d.mseed", w.station.year, w.station.jday + d);
    // Past the end of the year the day number runs on; the week starts in April.
    return channel_name(w.station) + tail;
}

Week week_scenario(int days, std::uint64_t seed) {
    Week w;
    w.days = days;
    w.seed = seed;
    w.start = (resp::days_from_civil(w.station.year, 1, 1) + w.station.jday - 1) * kDaySpan;
    w.instrument = week_instrument();
    w.storm_start = w.start + kDaySpan + 6 * kHour;

    // Quakes: body waves 0.05-5 Hz (peak velocity in m/s), then their surface waves at 17 to 50 s.
    struct Quake {
        int day, h, m, s;
        double body, surface;
    };
    const Quake quakes[] = {{0, 14, 12, 30, 5e-5, 1e-5},
                            {2, 8, 41, 10, 2e-4, 4e-5},
                            {4, 21, 3, 40, 3e-5, 8e-6},
                            {6, 5, 27, 0, 1e-4, 2e-5}};
    const double counts = w.instrument.sensitivity;
    const double sp = 50.0;  // S-P time, s
    for (const Quake& q : quakes) {
        double t0 = q.day * 86400.0 + q.h * 3600.0 + q.m * 60.0 + q.s;
        w.transients.push_back({Kind::Quake, t0, q.body * counts, 0.05, 5.0, sp});
        w.transients.push_back({Kind::Surface, t0 + sp + 200.0, q.surface * counts, 0.02, 0.06, 600.0});
    }
    // Glitches of the digitiser: single samples of millions of counts.
    w.transients.push_back({Kind::Spike, 17 * 3600.0 + 45 * 60.0 + 12.35, 3e6, 0.0, 0.0, 0.0});
    w.transients.push_back({Kind::Spike, 86400.0 + 3 * 3600.0 + 33 * 60.0 + 33.3, -2.5e6, 0.0, 0.0, 0.0});
    w.transients.push_back({Kind::Spike, 3 * 86400.0 + 11 * 3600.0 + 11 * 60.0 + 11.1, 4e6, 0.0, 0.0, 0.0});
    w.transients.push_back({Kind::Spike, 5 * 86400.0 + 19 * 3600.0 + 2 * 60.0 + 7.85, -3.5e6, 0.0, 0.0, 0.0});
    const double len = days * 86400.0;
    std::erase_if(w.transients, [len](const Transient& t) { return t.t0 >= len; });

    w.gap_start = w.start + 9 * kHour + 17 * 60 * kSecond;
    w.gap_end = w.gap_start + 40 * 60 * kSecond;
    w.dead_start = w.start + kDaySpan + 2 * kHour;
    w.dead_end = w.dead_start + kHour;
    if (w.dead_start >= end_of(w)) w.dead_start = w.dead_end = 0;
    return w;
}

std::vector<Event> week_events(const Week& w) {
    std::vector<Event> ev;
    const Time end = end_of(w);
    char what[200];
    if (w.storm_start < end) {
        std::snprintf(what, sizeof what,
                      "microseism storm: 0.1-0.3 Hz raised by %g dB, ramps of %g h at both ends",
                      w.storm_db, w.storm_ramp_hours);
        ev.push_back({"storm", w.storm_start, w.storm_start + static_cast<Time>(w.storm_hours * kHour), what});
    }
    for (std::size_t i = 0; i < w.transients.size(); ++i) {
        const Transient& t = w.transients[i];
        Time t0 = w.start + static_cast<Time>(std::llround(t.t0 * kSecond));
        const double mps = t.amp / w.instrument.sensitivity;
        if (t.kind == Kind::Quake) {
            // The quake's surface waves follow it in the list; the event spans both.
            const Transient& sw = w.transients[i + 1];
            Time t1 = w.start + static_cast<Time>(std::llround((sw.t0 + sw.dur) * kSecond));
            std::snprintf(what, sizeof what,
                          "earthquake: body waves %g-%g Hz (S-P %g s, peak about %.2g m/s), surface "
                          "waves %g-%g Hz from %s (%.2g m/s)",
                          t.f1, t.f2, t.dur, mps, sw.f1, sw.f2,
                          iso_time(w.start + static_cast<Time>(std::llround(sw.t0 * kSecond))).c_str(),
                          sw.amp / w.instrument.sensitivity);
            ev.push_back({"quake", t0, t1, what});
        } else if (t.kind == Kind::Spike) {
            std::snprintf(what, sizeof what, "glitch: one sample off by %.0f counts", t.amp);
            ev.push_back({"glitch", t0, t0 + static_cast<Time>(std::llround(kSecond / w.sps)), what});
        }
    }
    if (w.gap_start < end && w.gap_end > w.gap_start)
        ev.push_back({"gap", w.gap_start, w.gap_end, "no samples"});
    if (w.dead_end > w.dead_start)
        ev.push_back({"dead_hour", w.dead_start, w.dead_end,
                      "the digitiser stuck at its last value: constant samples"});
    const double mid = 0.5 * (w.cultural_from + w.cultural_to);
    const int utc_hour = ((static_cast<int>(std::floor(mid)) - w.utc_offset_hours) % 24 + 24) % 24;
    std::snprintf(what, sizeof what, "daily cycle: the clock hour of the most cultural noise, 1-10 Hz up to "
                                     "%g dB, %02d:00 local time (UTC%+d)",
                  w.cultural_db, static_cast<int>(std::floor(mid)), w.utc_offset_hours);
    for (int d = 0; d < w.days; ++d) {
        Time t0 = w.start + d * kDaySpan + utc_hour * kHour;
        ev.push_back({"cultural_peak", t0, t0 + kHour, what});
    }
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
    return ev;
}

bool write_week(const Week& w, const std::string& dir, const MseedFormat& fmt, std::string& err) {
    if (!write_stationxml(w, dir + "/" + channel_name(w.station) + ".xml", err) ||
        !write_background(w, dir + "/background.tsv", err) || !write_events(w, dir + "/events.tsv", err))
        return false;

    NoiseBlocks blocks(w);
    if (!blocks.ready()) {
        err = "no memory for the transform";
        return false;
    }
    DayFiles files(w, dir, fmt);
    const long total = sample_at(w, end_of(w));
    const long dead0 = sample_at(w, w.dead_start), dead1 = sample_at(w, w.dead_end);
    std::vector<double> head(kHop), tail(kHop), next(kHop);
    blocks.make(0, head.data(), tail.data());
    double stuck = 0.0;
    for (long first = 0; first < total; first += kHop) {
        blocks.make(first / kHop + 1, head.data(), next.data());
        const long n = std::min(kHop, total - first);
        for (long j = 0; j < n; ++j) tail[j] += head[j];
        for (std::size_t i = 0; i < w.transients.size(); ++i)
            add_transient(w.transients[i], w.sps, w.seed + 1 + i, first, tail.data(), n);
        for (long j = 0; j < n; ++j) {
            long i = first + j;
            if (i >= dead0 && i < dead1) tail[j] = stuck;
            else stuck = tail[j];
        }
        if (!files.write(first, tail.data(), n, err)) return false;
        tail.swap(next);
    }
    return files.close(err);
}

}  // namespace noisesim
