// synth.cpp - the noise model, the demonstration's recipe and the synthesis of a record: Gaussian
// noise shaped in the frequency domain to the model spectrum, plus transients made in the time domain.
#include "noisesim.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fftw3.h>

namespace noisesim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Band-limited carrier of unit mean square: a sum of sinusoids spread evenly in log frequency over
// f1..f2 with random phases, so that bursts look like filtered noise rather than a tone.
struct Carrier {
    static constexpr int kTones = 24;
    double f[kTones], ph[kTones];
    Carrier(double f1, double f2, Normal& rnd) {
        for (int j = 0; j < kTones; ++j) {
            f[j] = f1 * std::pow(f2 / f1, (j + rnd.uniform()) / kTones);
            ph[j] = kTwoPi * rnd.uniform();
        }
    }
    double at(double t) const {
        double s = 0.0;
        for (int j = 0; j < kTones; ++j) s += std::cos(kTwoPi * f[j] * t + ph[j]);
        return s * std::sqrt(2.0 / kTones);
    }
};

// Envelope of one body-wave arrival: a rise of a few periods, then an exponential coda.
double arrival(double t, double rise, double decay) {
    if (t <= 0.0) return 0.0;
    return (1.0 - std::exp(-t / rise)) * std::exp(-t / decay);
}

// A quake's P and S bursts: their carriers, rise and coda.
struct QuakeShape {
    Carrier p, s;
    double rise, decay;
    QuakeShape(const Transient& q, Normal& rnd)
        : p(q.f1, q.f2, rnd), s(q.f1, 0.5 * (q.f1 + q.f2), rnd), rise(2.0 / q.f1),
          decay(0.6 * q.dur + 10.0) {}
    // Ground motion per unit amplitude, t seconds after the P arrival; the S wave is three times
    // the P wave, and lower in frequency.
    double at(const Transient& q, double t) const {
        return 0.3 * arrival(t, rise, decay) * p.at(t) + arrival(t - q.dur, rise, decay) * s.at(t);
    }
};

double quake_length(const Transient& q) { return q.dur + 8.0 * (0.6 * q.dur + 10.0); }

// Normal dispersion: the long periods arrive first and the frequency sweeps upwards; a Hann
// envelope over the train.
double surface_at(const Transient& w, double t) {
    double phase = kTwoPi * (w.f1 * t + 0.5 * (w.f2 - w.f1) * t * t / w.dur);
    double env = 0.5 * (1.0 - std::cos(kTwoPi * t / w.dur));
    return env * std::sin(phase);
}

void add_quake(const Transient& q, double sps, Normal& rnd, std::vector<float>& y) {
    QuakeShape shape(q, rnd);
    long n = static_cast<long>(y.size());
    long i0 = static_cast<long>(q.t0 * sps);
    long i1 = std::min(n, i0 + static_cast<long>(quake_length(q) * sps));
    for (long i = i0; i < i1; ++i) y[i] += static_cast<float>(q.amp * shape.at(q, i / sps - q.t0));
}

void add_surface(const Transient& w, double sps, std::vector<float>& y) {
    long n = static_cast<long>(y.size());
    long i0 = static_cast<long>(w.t0 * sps);
    long i1 = std::min(n, i0 + static_cast<long>(w.dur * sps));
    for (long i = i0; i < i1; ++i) y[i] += static_cast<float>(w.amp * surface_at(w, i / sps - w.t0));
}

}  // namespace

double noise_psd(const Model& m, double f) {
    double fe = std::sqrt(f * f + m.floor_hz * m.floor_hz);
    double bg = m.bg_level * (1.0 + std::pow(m.bg_knee_hz / fe, m.bg_slope));
    double z = std::log(f / m.mic_hz) / m.mic_width;
    return bg + m.mic_level * std::exp(-0.5 * z * z);
}

double transient_length(const Transient& t) {
    switch (t.kind) {
        case Kind::Quake: return quake_length(t);
        case Kind::Surface: return t.dur;
        case Kind::Spike: return 0.0;
    }
    return 0.0;
}

void add_transient(const Transient& t, double sps, std::uint64_t seed, long first, double* y, long n) {
    const long i0 = static_cast<long>(t.t0 * sps);
    const long i1 = t.kind == Kind::Spike ? i0 + 1 : i0 + static_cast<long>(transient_length(t) * sps);
    const long a = std::max(i0, first), b = std::min(i1, first + n);
    if (a >= b) return;
    if (t.kind == Kind::Spike) {
        y[i0 - first] += t.amp;
        return;
    }
    if (t.kind == Kind::Surface) {
        for (long i = a; i < b; ++i) y[i - first] += t.amp * surface_at(t, i / sps - t.t0);
        return;
    }
    Normal rnd(seed);
    QuakeShape shape(t, rnd);
    for (long i = a; i < b; ++i) y[i - first] += t.amp * shape.at(t, i / sps - t.t0);
}

Recipe demo_recipe(double hours, double sps) {
    Recipe r;
    r.sps = sps;
    r.nsamp = 2 * static_cast<long>(std::llround(hours * 3600.0 * sps / 2.0));
    double len = r.nsamp / sps;
    // A regional earthquake (body waves near 2 Hz), a teleseism's surface waves (20 to 40 s) and
    // three glitches; times as fractions of the record, so a longer or shorter record keeps them.
    r.transients = {
        {Kind::Quake, 0.15 * len, 2000.0, 0.7, 5.0, 25.0},
        {Kind::Spike, 0.30 * len, 40000.0, 0.0, 0.0, 0.0},
        {Kind::Surface, 0.52 * len, 150.0, 0.025, 0.06, 600.0},
        {Kind::Spike, 0.76 * len, -50000.0, 0.0, 0.0, 0.0},
        {Kind::Spike, 0.91 * len, 45000.0, 0.0, 0.0, 0.0},
    };
    return r;
}

bool synthesize(const Recipe& r, Record& out, std::string& err) {
    const long n = r.nsamp;
    if (n < 16 || n % 2 != 0) {
        err = "the record must hold an even number of samples, at least 16";
        return false;
    }
    if (!(r.sps > 0.0)) {
        err = "the sampling rate must be above 0";
        return false;
    }
    for (const Transient& t : r.transients) {
        if (!(t.t0 >= 0.0) || t.t0 * r.sps >= n) {
            err = "a transient starts outside the record";
            return false;
        }
    }
    Normal rnd(r.seed);
    const long nh = n / 2;
    float* buf = fftwf_alloc_real(2 * (nh + 1));
    if (!buf) {
        err = "no memory for the transform";
        return false;
    }
    fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(buf);

    // Noise: the inverse transform y(j) = sum of Y(k) exp(2 pi i jk/n) over all n terms has variance
    // sum |Y(k)|^2, so a one-sided density S(f) needs E|Y(k)|^2 = sps S(f_k) / (2 n).  The zero
    // frequency and the Nyquist term are left out.
    for (long k = 0; k <= nh; ++k) {
        double g1 = rnd(), g2 = rnd();
        double a = 0.0;
        if (k > 0 && k < nh) a = std::sqrt(r.sps * noise_psd(r.model, k * r.sps / n) / (4.0 * n));
        spectrum[k][0] = static_cast<float>(a * g1);
        spectrum[k][1] = static_cast<float>(a * g2);
    }
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum, buf, FFTW_ESTIMATE);
    fftwf_execute(inv);
    fftwf_destroy_plan(inv);
    out.x.assign(buf, buf + n);

    // Transients alone, then their record-averaged density from their transform.
    std::vector<float> y(n, 0.0f);
    for (const Transient& t : r.transients) {
        switch (t.kind) {
            case Kind::Quake: add_quake(t, r.sps, rnd, y); break;
            case Kind::Surface: add_surface(t, r.sps, y); break;
            case Kind::Spike: y[static_cast<long>(t.t0 * r.sps)] += static_cast<float>(t.amp); break;
        }
    }
    std::copy(y.begin(), y.end(), buf);
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(static_cast<int>(n), buf, spectrum, FFTW_ESTIMATE);
    fftwf_execute(fwd);
    fftwf_destroy_plan(fwd);
    out.tpsd.assign(nh + 1, 0.0);
    for (long k = 1; k <= nh; ++k) {
        double re = spectrum[k][0], im = spectrum[k][1];
        out.tpsd[k] = 2.0 * (re * re + im * im) / (n * r.sps);
    }
    fftwf_free(buf);
    for (long i = 0; i < n; ++i) out.x[i] += y[i];
    return true;
}

}  // namespace noisesim
