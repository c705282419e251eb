// evaluate.cpp - the complex response of stages and of a channel, its scale to the stated
// sensitivity, and the digital stages' -3 dB point.
#include "response.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace resp {

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Coefficients of ascending powers of x, by Horner's rule from the highest.
cplx poly(const std::vector<double>& c, cplx x) {
    // For c = {1, 2, 3} the running value goes 3, then 3x + 2, then (3x + 2)x + 1. An empty list
    // gives 0, which is why stage_response tests for empty lists before it calls this.
    cplx v(0.0, 0.0);
    for (std::size_t k = c.size(); k-- > 0;) v = v * x + c[k];
    return v;
}

// The stage's variable at f: i 2 pi f, i f, or z = exp(i 2 pi f / rate).
cplx variable(const Stage& s, double f) {
    switch (s.transfer) {
        case Transfer::LaplaceRad: return cplx(0.0, kTwoPi * f);
        case Transfer::LaplaceHz: return cplx(0.0, f);
        // At f = rate / 4 the angle is pi / 2 and z is i. The division needs a positive input
        // rate, which stage_response and derive_a0 check before they come here.
        default: return std::polar(1.0, kTwoPi * f / s.input_rate);
    }
}

// A coefficient stage with both lists empty counts as no filter: it contributes its gain alone,
// needs no input rate, and is not digital whatever its transfer type says.
bool filters_anything(const Stage& s) {
    return (s.type == StageType::PolesZeros) ||
           (s.type == StageType::Coefficients && (!s.numerator.empty() || !s.denominator.empty()));
}

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// h times the zeros' and poles' factors at x: zeros and poles taken in turn keep the running value
// near the size of the result.
cplx pz_product(const Stage& s, cplx x, cplx h) {
    std::size_t n = s.zeros.size() > s.poles.size() ? s.zeros.size() : s.poles.size();
    // Where the counts differ, the factors left over follow alone: with 3 zeros and 1 pole, k = 0
    // takes one of each, and k = 1 and k = 2 take a zero.
    for (std::size_t k = 0; k < n; ++k) {
        if (k < s.zeros.size()) h *= x - s.zeros[k];
        if (k < s.poles.size()) h /= x - s.poles[k];
    }
    return h;
}

}  // namespace

std::string describe_epoch(const Response& r) {
    std::string w = r.file;
    if (!r.channel.cha.empty()) w += ", " + r.channel.text();
    return w + " (epoch " + time_text(r.start) + " to " + time_text(r.end) + ")";
}

bool is_digital(const Stage& s) {
    return s.transfer == Transfer::Digital && filters_anything(s);
}

std::vector<double> expand_fir(Symmetry sym, const std::vector<double>& half) {
    std::vector<double> full = half;
    if (sym == Symmetry::None || half.empty()) return full;
    // The odd form stores its middle coefficient once, so the mirror skips it: {a, b, c} becomes a
    // b c b a when odd and a b c c b a when even. The return for an empty half above keeps the
    // subtraction from wrapping below zero.
    std::size_t k = half.size() - (sym == Symmetry::Odd ? 1 : 0);
    while (k-- > 0) full.push_back(half[k]);
    return full;
}

cplx stage_response(const Stage& s, double f) {
    const double g = s.has_gain ? s.gain : 1.0;
    if (!filters_anything(s)) return cplx(g, 0.0);
    // This function has no error to return, so a digital stage without a usable rate gives NaN. It
    // spreads through the product in chain_response, and calibrate then refuses the response.
    if (s.transfer == Transfer::Digital && !(s.input_rate > 0.0))
        return cplx(std::nan(""), std::nan(""));
    const cplx x = variable(s, f);
    cplx h;
    if (s.type == StageType::PolesZeros) {
        h = pz_product(s, x, cplx(s.a0, 0.0));
    } else {
        // Digital filters are polynomials in 1/z, analog ones in x.
        const cplx v = s.transfer == Transfer::Digital ? 1.0 / x : x;
        h = s.numerator.empty() ? cplx(1.0, 0.0) : poly(s.numerator, v);
        if (!s.denominator.empty()) h /= poly(s.denominator, v);
    }
    return g * h;
}

bool derive_a0(Stage& s, std::string& why) {
    // An A0 of 0 is the mark for one to derive; any other value is kept as stated. A second call
    // therefore leaves a derived A0 alone.
    if (s.type != StageType::PolesZeros || s.a0 != 0.0) return true;
    const double h = s.transfer == Transfer::Digital && !(s.input_rate > 0.0)
                         ? std::nan("")
                         : std::abs(pz_product(s, variable(s, s.a0_freq), cplx(1.0, 0.0)));
    // With |H| = 250 at the normalization frequency A0 becomes 0.004. An h of 0, or one so small
    // that 1/h overflows, makes a0 infinite, and the test below refuses it before the stage is
    // changed.
    const double a0 = 1.0 / h;
    if (!(std::isfinite(h) && h > 0.0 && std::isfinite(a0))) {
        why = "the normalization factor A0 is 0 or not given, and the poles and zeros give " +
              std::string(h == 0.0 ? "zero" : std::isinf(h) || std::isinf(a0) ? "infinity" : "no number") +
              " at the normalization frequency " + num(s.a0_freq) + " Hz, so A0 cannot be derived";
        return false;
    }
    s.a0 = a0;
    s.a0_derived = true;
    return true;
}

cplx chain_response(const Response& r, double f, Stages which) {
    cplx h(1.0, 0.0);
    for (const Stage& s : r.stages) {
        bool digital = is_digital(s);
        // The two shares split the chain without overlap, so their product is the whole. A stage
        // with just a gain is not digital and falls in the analog share, even when it stands after
        // digital filters.
        if ((which == Stages::Analog && digital) || (which == Stages::Digital && !digital))
            continue;
        h *= stage_response(s, f);
    }
    return h;
}

// Fills c with what response and digital_gain_db need, so it must succeed before either is used.
// On failure c may be partly filled and err holds the reason.
bool calibrate(const Response& r, Stages which, Calibration& c, std::string& err) {
    c = Calibration{};
    c.which = which;
    c.stated = r.has_sensitivity;
    if (c.stated) {
        if (!(std::isfinite(r.sensitivity) && r.sensitivity != 0.0)) {
            err = describe_epoch(r) + ": the sensitivity is " +
                  (r.sensitivity == 0.0 ? "zero" : "not finite") +
                  ": the response cannot correct a spectrum";
            return false;
        }
        c.f0 = r.sensitivity_freq;
    } else {
        // Without a stated sensitivity the reference is the first stage gain's frequency, or 1 Hz
        // when no stage has a gain.
        c.f0 = 1.0;
        for (const Stage& s : r.stages)
            if (s.has_gain) {
                c.f0 = s.gain_freq;
                break;
            }
    }
    // The whole chain is evaluated even when a share is asked for, because the stated sensitivity
    // belongs to the whole chain and is compared with it.
    const double all = std::abs(chain_response(r, c.f0));
    const double sel = which == Stages::All ? all : std::abs(chain_response(r, c.f0, which));
    for (double v : {all, sel}) {
        // Written as a negation so that NaN, which fails each comparison, is refused too.
        if (!(std::isfinite(v) && v > 0.0)) {
            err = describe_epoch(r) + ": the response at the sensitivity frequency " + num(c.f0) +
                  " Hz is " + (v == 0.0 ? "zero" : "not finite") +
                  ", so the sensitivity cannot scale it";
            return false;
        }
    }
    const double target = c.stated ? std::fabs(r.sensitivity) : all;
    // With 1000 stated, 990 from the whole chain and 495 from the chosen share, scale is 1000 /
    // 495 and ratio 0.99. The scaled share then has the stated magnitude at f0. The sign of the
    // sensitivity is dropped.
    c.scale = target / sel;
    c.product = all;
    c.ratio = c.stated ? all / std::fabs(r.sensitivity) : 1.0;

    bool digital = false;
    for (const Stage& s : r.stages) {
        if (is_digital(s)) digital = true;
        // Each later decimation overwrites the rate, so the last one stands: 200 samples/s
        // decimated by 5 gives 40, and the scan below runs to 20 Hz in steps of 0.01 Hz.
        if (s.has_decimation && s.input_rate > 0.0 && s.factor > 0)
            c.output_rate = s.input_rate / s.factor;
    }
    // Must be set before the scan, since digital_gain_db divides by it. Without digital stages, or
    // without a usable rate or level, the cutoff keeps its default and the calibration still
    // succeeds.
    c.digital0 = std::abs(chain_response(r, c.f0, Stages::Digital));
    if (!digital || !(c.output_rate > 0.0) || !(std::isfinite(c.digital0) && c.digital0 > 0.0))
        return true;
    // A scan up to the output Nyquist frequency finds the first step below the level, then
    // bisection pins the crossing.
    const double nyquist = c.output_rate / 2.0;
    constexpr int kSteps = 2000;
    auto below = [&](double f) { return digital_gain_db(r, c, f) < kCutoffDb; };
    double lo = 0.0;
    for (int k = 1; k <= kSteps; ++k) {
        double f = nyquist * k / kSteps;
        if (below(f)) {
            double hi = f;
            for (int i = 0; i < 50; ++i) {
                // hi stays at a frequency below the level and lo at the last one not found below,
                // so each halving keeps the crossing between them.
                double mid = 0.5 * (lo + hi);
                (below(mid) ? hi : lo) = mid;
            }
            c.cutoff = hi;
            break;
        }
        lo = f;
    }
    return true;
}

bool gains_agree(const Calibration& c) { return std::fabs(c.ratio - 1.0) <= kGainTolerance; }

std::string gains_note(const Response& r, const Calibration& c) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "the stage gains multiply to %g at %g Hz, %.1f%% from the stated sensitivity %g; "
                  "the correction holds the stated one",
                  c.product, c.f0, 100.0 * (c.ratio - 1.0), r.sensitivity);
    return b;
}

std::string a0_note(const Stage& s) {
    return "stage " + std::to_string(s.number) +
           ": the normalization factor A0 is 0 or not given; it is taken as 1/|H(fn)| = " +
           num(s.a0) + ", which makes the poles and zeros 1 at fn = " + num(s.a0_freq) + " Hz";
}

cplx response(const Response& r, const Calibration& c, double f) {
    // The share chosen in calibrate is used again here, because the scale was worked out for that
    // share and does not fit another.
    return c.scale * chain_response(r, f, c.which);
}

// The caller provides room for n values in out.
void response(const Response& r, const Calibration& c, const double* f, std::size_t n, cplx* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = response(r, c, f[i]);
}

double digital_gain_db(const Response& r, const Calibration& c, double f) {
    // Relative to the digital stages' own level at f0, so the gain is 0 dB there whatever their
    // gains are.
    return 20.0 * std::log10(std::abs(chain_response(r, f, Stages::Digital)) / c.digital0);
}

std::string describe_stage(const Stage& s) {
    std::string d;
    if (s.type == StageType::PolesZeros) {
        d = "poles and zeros, ";
        d += s.transfer == Transfer::LaplaceRad  ? "Laplace (rad/s)"
             : s.transfer == Transfer::LaplaceHz ? "Laplace (Hz)"
                                                 : "digital (z)";
        d += ", " + std::to_string(s.zeros.size()) + " zeros, " + std::to_string(s.poles.size()) +
             " poles, A0 " + num(s.a0) + (s.a0_derived ? " (derived)" : "") + " at " +
             num(s.a0_freq) + " Hz";
    } else if (s.type == StageType::Coefficients && s.fir) {
        static const char* const sym[] = {"A", "B", "C"};
        // The symmetry's numeric value picks the letter, so the table must follow the
        // enumeration's order. The count is that of the expanded numerators, not of the rows in
        // the file.
        d = "FIR, " + std::to_string(s.numerator.size()) + " coefficients (symmetry " +
            sym[static_cast<int>(s.symmetry)] + ")";
    } else if (s.type == StageType::Coefficients) {
        d = std::string(s.transfer == Transfer::Digital ? "digital" : "analog") +
            " coefficients, " + std::to_string(s.numerator.size()) + " numerators, " +
            std::to_string(s.denominator.size()) + " denominators";
        if (s.transfer != Transfer::Digital)
            d += s.transfer == Transfer::LaplaceRad ? " (rad/s)" : " (Hz)";
    } else {
        d = "gain only";
    }
    if (!s.input_units.empty() || !s.output_units.empty())
        d += ", " + (s.input_units.empty() ? std::string("?") : s.input_units) + " to " +
             (s.output_units.empty() ? std::string("?") : s.output_units);
    if (s.has_gain) d += ", gain " + num(s.gain) + " at " + num(s.gain_freq) + " Hz";
    if (s.has_decimation) {
        d += ", " + num(s.input_rate) + " samples/s";
        if (s.factor != 1) d += " decimated by " + std::to_string(s.factor);
        if (s.delay != 0.0) d += ", delay " + num(s.delay) + " s";
    }
    return d;
}

}  // namespace resp
