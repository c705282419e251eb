// Unit tests of the response model: stage evaluation worked by hand, the scale to the sensitivity,
// the gain check, the digital -3 dB point, units, times and channel codes.
#include "response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace resp;
using cplx = std::complex<double>;

namespace {

constexpr double kPi = std::numbers::pi;

// Neither gain nor input rate is set here and the number is fixed at 1, so a caller that wants a
// gain or a digital stage fills those fields in itself, as the digital poles and zeros case does
// with input_rate.
Stage pz_stage(Transfer t, double a0, std::vector<cplx> zeros, std::vector<cplx> poles) {
    Stage s;
    s.number = 1;
    s.type = StageType::PolesZeros;
    s.transfer = t;
    s.a0 = a0;
    s.zeros = std::move(zeros);
    s.poles = std::move(poles);
    return s;
}

// The numerator is stored already expanded by expand_fir, while symmetry keeps the form it was
// written in. Number and gain stay at their defaults, so a caller that builds a chain has to set
// them afterwards.
Stage fir_stage(Symmetry sym, std::vector<double> written, double rate, int factor = 1) {
    Stage s;
    s.type = StageType::Coefficients;
    s.transfer = Transfer::Digital;
    s.fir = true;
    s.symmetry = sym;
    s.numerator = expand_fir(sym, written);
    s.has_decimation = true;
    s.input_rate = rate;
    s.factor = factor;
    return s;
}

// The phase difference a - b folded into (-pi, pi].
double phase_diff(cplx a, cplx b) { return std::arg(a / b); }

}  // namespace

TEST(StageResponse, HertzAndRadiansGiveTheSameResponse) {
    // Roots in Hz are those in rad/s over 2 pi; x = i f against i 2 pi f; A0 takes the
    // (2 pi)^(poles - zeros) between them.
    const std::vector<cplx> zr = {{0, 0}, {0, 0}, {-31.4, 0}};
    const std::vector<cplx> pr = {{-0.037, 0.037}, {-0.037, -0.037}, {-250, 0}, {-100, 80}, {-100, -80}};
    std::vector<cplx> zh, ph;
    for (cplx z : zr) zh.push_back(z / (2 * kPi));
    for (cplx p : pr) ph.push_back(p / (2 * kPi));
    const double a0 = 3.7e5;
    Stage rad = pz_stage(Transfer::LaplaceRad, a0, zr, pr);
    // Moving a root factor from rad/s to Hz divides it by 2 pi. Three zero factors stand above
    // five pole factors, so the constant has to carry (2 pi)^(3 - 5), about 0.0253, for both
    // stages to give the same value at the same f.
    Stage hz = pz_stage(Transfer::LaplaceHz, a0 * std::pow(2 * kPi, 3 - 5), zh, ph);
    for (double f : {0.001, 0.01, 0.3, 1.0, 7.0, 50.0}) {
        cplx a = stage_response(rad, f), b = stage_response(hz, f);
        EXPECT_NEAR(std::abs(b) / std::abs(a), 1.0, 1e-12) << f;
        EXPECT_NEAR(phase_diff(a, b), 0.0, 1e-12) << f;
    }
    // A value by hand at s = i (f = 1/2pi): A0 i / (i + 1) = A0 (1 + i) / 2.
    Stage one = pz_stage(Transfer::LaplaceRad, 2.0, {{0, 0}}, {{-1, 0}});
    // With a0 = 2 the hand formula gives 2 (1 + i) / 2 = 1 + i, which is why both parts are
    // expected to be 1.
    cplx h = stage_response(one, 1 / (2 * kPi));
    EXPECT_NEAR(h.real(), 1.0, 1e-12);
    EXPECT_NEAR(h.imag(), 1.0, 1e-12);
}

TEST(StageResponse, SymmetricFirEqualsTheFilterWrittenInFull) {
    struct Case {
        const char* what;
        Symmetry sym;
        std::vector<double> written, full;
    };
    const Case cases[] = {
        {"B, odd length", Symmetry::Odd, {0.02, 0.08, 0.15, 0.2, 0.1},
         {0.02, 0.08, 0.15, 0.2, 0.1, 0.2, 0.15, 0.08, 0.02}},
        {"C, even length", Symmetry::Even, {0.1, 0.15, 0.25}, {0.1, 0.15, 0.25, 0.25, 0.15, 0.1}},
    };
    for (const Case& c : cases) {
        // The odd form writes the centre coefficient last and uses it once, so 5 written values
        // become 9. The even form mirrors every value, so 3 become 6. The lists are compared
        // exactly because expansion only copies numbers.
        EXPECT_EQ(expand_fir(c.sym, c.written), c.full) << c.what;
        Stage sym = fir_stage(c.sym, c.written, 200.0);
        Stage full = fir_stage(Symmetry::None, c.full, 200.0);
        // At 200 samples/s the Nyquist frequency is 100 Hz, so 99 Hz is still below it.
        for (double f : {0.0, 1.0, 13.0, 50.0, 99.0}) {
            cplx a = stage_response(sym, f), b = stage_response(full, f);
            EXPECT_NEAR(std::abs(a - b), 0.0, 1e-14) << c.what << " at " << f;
        }
        // A symmetric filter of length n delays by (n - 1) / 2 samples: linear phase.
        const double n = static_cast<double>(c.full.size());
        cplx h = stage_response(sym, 10.0);
        // Nine coefficients delay by 4 samples, 0.02 s, which is a phase of -0.4 pi at 10 Hz. Six
        // delay by 2.5 samples, 0.0125 s, or -0.25 pi.
        cplx delay = std::polar(1.0, -2 * kPi * 10.0 * (n - 1) / 2 / 200.0);
        // Dividing the delay out leaves a real factor. It is positive at 10 Hz for both filters,
        // so the angle is 0; at a frequency where that factor is negative the angle would be pi
        // instead.
        EXPECT_NEAR(std::arg(h / delay), 0.0, 1e-12) << c.what;
    }
}

TEST(StageResponse, PureDelayChangesThePhaseNotTheAmplitude) {
    // h = {0, 0, 0, 1} at 20 samples/s: a delay of 3 samples, 0.15 s.
    Stage d = fir_stage(Symmetry::None, {0, 0, 0, 1}, 20.0);
    for (double f : {0.05, 1.0, 3.3, 9.9}) {
        cplx h = stage_response(d, f);
        EXPECT_NEAR(std::abs(h), 1.0, 1e-14) << f;
        // At 9.9 Hz the delay turns the phase by 9.9 x 0.15 = 1.485 cycles, more than a full turn.
        // Comparing through the quotient drops whole turns, which a plain difference of two angles
        // would not.
        EXPECT_NEAR(phase_diff(h, std::polar(1.0, -2 * kPi * f * 0.15)), 0.0, 1e-12) << f;
    }
    // In a chain the delay leaves the amplitude of the rest alone.
    Response r;
    r.stages = {pz_stage(Transfer::LaplaceRad, 1.0, {}, {{-6.0, 0}}), d};
    Response alone;
    alone.stages = {r.stages[0]};
    for (double f : {0.1, 1.0, 5.0})
        EXPECT_NEAR(std::abs(chain_response(r, f)), std::abs(chain_response(alone, f)), 1e-15);
}

TEST(StageResponse, CoefficientsGainsAndDigitalPolesZeros) {
    // An IIR one-pole smoother y = 0.5 x + 0.5 y[-1]: H = 0.5 / (1 - 0.5 z^-1), 1 at 0 Hz and
    // 1/3 at the Nyquist frequency (z = -1).
    Stage iir;
    iir.type = StageType::Coefficients;
    iir.transfer = Transfer::Digital;
    iir.numerator = {0.5};
    // The list holds the denominator of H itself, so the feedback term 0.5 y[-1] appears as -0.5.
    // With the sign reversed the two expected values would swap: 1/3 at 0 Hz and 1 at 50 Hz.
    iir.denominator = {1.0, -0.5};
    iir.has_decimation = true;
    iir.input_rate = 100.0;
    EXPECT_NEAR(std::abs(stage_response(iir, 0.0)), 1.0, 1e-15);
    EXPECT_NEAR(std::abs(stage_response(iir, 50.0)), 1.0 / 3.0, 1e-15);
    // The same filter as digital poles and zeros: 0.5 z / (z - 0.5).
    Stage zpz = pz_stage(Transfer::Digital, 0.5, {{0, 0}}, {{0.5, 0}});
    // The z of a digital stage depends on the sampling rate, which pz_stage leaves unset. The zero
    // at the origin supplies the z in the numerator; without it the amplitudes would still match
    // but the phases would differ by one sample.
    zpz.input_rate = 100.0;
    for (double f : {0.0, 7.0, 31.0}) EXPECT_NEAR(std::abs(stage_response(zpz, f) - stage_response(iir, f)), 0.0, 1e-15);
    // Analog coefficients: 1 / (1 + s) in rad/s at s = i: (1 - i) / 2.
    Stage ac;
    ac.type = StageType::Coefficients;
    ac.transfer = Transfer::LaplaceRad;
    ac.numerator = {1.0};
    ac.denominator = {1.0, 1.0};
    // Choosing f = 1 / (2 pi) makes s exactly i, up to rounding.
    cplx h = stage_response(ac, 1 / (2 * kPi));
    EXPECT_NEAR(h.real(), 0.5, 1e-15);
    EXPECT_NEAR(h.imag(), -0.5, 1e-15);
    // A gain-only stage and an empty coefficient stage are their gain at every frequency.
    Stage g;
    g.has_gain = true;
    g.gain = 419430.0;
    Stage empty = g;
    // This stage is digital but has neither coefficients nor an input rate, so it must answer with
    // its gain without needing a rate. The comparisons below are exact, and 1000 Hz shows that
    // frequency plays no part.
    empty.type = StageType::Coefficients;
    empty.transfer = Transfer::Digital;
    for (double f : {0.0, 3.0, 1000.0}) {
        EXPECT_EQ(stage_response(g, f), cplx(419430.0, 0.0));
        EXPECT_EQ(stage_response(empty, f), cplx(419430.0, 0.0));
    }
}

TEST(Calibrate, ScalesToTheSensitivityAndChecksTheGains) {
    // A 1 Hz velocity sensor of 1000 V/(m/s) and a digitiser of 1e6 counts/V behind a
    // two-point average at 100 samples/s (|H| = cos(pi f / 100)).
    Response r;
    Stage s1 = pz_stage(Transfer::LaplaceRad, 1.0, {{0, 0}, {0, 0}},
                        {{-4.44, 4.44}, {-4.44, -4.44}});
    s1.has_gain = true;
    s1.gain = 1000.0;
    s1.gain_freq = 1.0;
    // The helper stage has the same roots with A0 = 1 and no gain, so its amplitude at 1 Hz is the
    // shape alone. Taking the inverse makes the normalized shape 1 at 1 Hz, and the gain of 1000
    // then holds at gain_freq.
    s1.a0 = 1.0 / std::abs(stage_response(pz_stage(Transfer::LaplaceRad, 1.0, s1.zeros, s1.poles), 1.0));
    Stage s2 = fir_stage(Symmetry::None, {0.5, 0.5}, 100.0);
    s2.number = 2;
    s2.has_gain = true;
    s2.gain = 1e6;
    r.stages = {s1, s2};
    r.has_sensitivity = true;
    r.sensitivity_freq = 1.0;
    // The stage product at 1 Hz is 1000 x 1e6 times the average's own amplitude there, cos(pi /
    // 100) = 0.99951. The filter's small loss is therefore part of the ratio and cannot be left
    // out at a tolerance of 1e-12.
    const double product = 1e9 * std::cos(kPi / 100.0);
    struct Case {
        double stated;
        bool agree;
    };
    // The ratios come to about 0.9995, 0.961, 0.909 and 1.111. A gap of 4 percent passes and one
    // of 9 percent does not, so these cases fix the tolerance of gains_agree only to somewhere
    // between the two.
    for (Case c : {Case{1e9, true}, Case{1.04e9, true}, Case{1.1e9, false}, Case{0.9e9, false}}) {
        r.sensitivity = c.stated;
        Calibration cal;
        std::string err;
        ASSERT_TRUE(calibrate(r, Stages::All, cal, err)) << err;
        EXPECT_NEAR(cal.ratio, product / c.stated, 1e-12);
        EXPECT_EQ(gains_agree(cal), c.agree) << c.stated;
        // The stated sensitivity sets the scale even where the gains disagree with it;
        // disagreement is reported through gains_agree and does not make calibrate fail.
        EXPECT_NEAR(std::abs(response(r, cal, 1.0)), c.stated, 1e-6 * c.stated);
        // The analog stages alone, scaled the same way, hold the sensitivity at 1 Hz too.
        ASSERT_TRUE(calibrate(r, Stages::Analog, cal, err)) << err;
        EXPECT_NEAR(std::abs(response(r, cal, 1.0)), c.stated, 1e-6 * c.stated);
    }
    Calibration cal;
    std::string err;
    // The response still carries 0.9e9 from the last case. That does not disturb the cutoff, which
    // is measured relative to the digital gain at 1 Hz and not to the absolute scale.
    ASSERT_TRUE(calibrate(r, Stages::All, cal, err));
    EXPECT_DOUBLE_EQ(cal.output_rate, 100.0);
    // -3 dB relative to 1 Hz: cos(pi f / 100) = cos(pi / 100) 10^(-3/20).
    const double want = 100.0 / kPi * std::acos(std::cos(kPi / 100.0) * std::pow(10.0, -3.0 / 20.0));
    EXPECT_NEAR(cal.cutoff, want, 1e-9);
    EXPECT_NEAR(digital_gain_db(r, cal, want), -3.0, 1e-9);
    // Without digital stages there is no such point.
    Response analog = r;
    analog.stages.pop_back();
    ASSERT_TRUE(calibrate(analog, Stages::All, cal, err));
    // The same Calibration object held about 24.98 Hz from the call before, so calibrate has to
    // overwrite the cutoff. Zero is the value that stands for no cutoff.
    EXPECT_EQ(cal.cutoff, 0.0);
}

TEST(Calibrate, RefusesAResponseItCannotScale) {
    Response r;
    r.file = "x.resp";
    // The empty location produces the two adjacent dots in the expected message, and the untouched
    // start and end times produce its epoch text.
    r.channel = {"XX", "ST", "", "BHZ"};
    r.stages = {pz_stage(Transfer::LaplaceRad, 1.0, {{0, 0}}, {{-1, 0}})};
    r.has_sensitivity = true;
    r.sensitivity = 0.0;
    Calibration c;
    std::string err;
    EXPECT_FALSE(calibrate(r, Stages::All, c, err));
    EXPECT_EQ(err, "x.resp, XX.ST..BHZ (epoch 1970-01-01T00:00:00 to open end): the sensitivity is "
                   "zero: the response cannot correct a spectrum");
    r.sensitivity = 100.0;
    // With the zero at the origin, s / (s + 1) is 0 at 0 Hz, so no finite scale could lift it to
    // the sensitivity of 100.
    r.sensitivity_freq = 0.0;  // a zero at 0 Hz
    EXPECT_FALSE(calibrate(r, Stages::All, c, err));
    EXPECT_NE(err.find("the response at the sensitivity frequency 0 Hz is zero"), std::string::npos) << err;
    // Without a stated sensitivity the stage gains' product is the scale.
    r.has_sensitivity = false;
    // The sensitivity and its frequency still hold 100 and 0, but they no longer count once
    // has_sensitivity is false. The reference frequency comes from the stage's gain_freq, 2 Hz,
    // and a scale of 1 leaves the stage product as it is.
    r.stages[0].has_gain = true;
    r.stages[0].gain = 50.0;
    r.stages[0].gain_freq = 2.0;
    ASSERT_TRUE(calibrate(r, Stages::All, c, err)) << err;
    EXPECT_FALSE(c.stated);
    EXPECT_EQ(c.f0, 2.0);
    EXPECT_DOUBLE_EQ(c.scale, 1.0);
}

TEST(Units, GroundMotionPressureAndEverythingElse) {
    // per_si is the size of one named unit in SI units: 1e-9 for NM/S, 100 for hPa. Upper and
    // lower case mix freely in most names, yet MPA is expected as Other, since a capital M could
    // mean milli or mega.
    const struct {
        const char* name;
        UnitClass cls;
        double per_si;
    } cases[] = {
        {"M", UnitClass::Displacement, 1},       {"m", UnitClass::Displacement, 1},
        {"M/S", UnitClass::Velocity, 1},          {"m/s", UnitClass::Velocity, 1},
        {"M/SEC", UnitClass::Velocity, 1},        {"meters/second", UnitClass::Velocity, 1},
        {"NM/S", UnitClass::Velocity, 1e-9},      {"M/S**2", UnitClass::Acceleration, 1},
        {"m/s^2", UnitClass::Acceleration, 1},    {"M/S/S", UnitClass::Acceleration, 1},
        {"m/s2", UnitClass::Acceleration, 1},     {"CM/SEC**2", UnitClass::Acceleration, 1e-2},
        {"PA", UnitClass::Pressure, 1},           {"Pa", UnitClass::Pressure, 1},
        {"hPa", UnitClass::Pressure, 100},        {"HPA", UnitClass::Pressure, 100},
        {"mbar", UnitClass::Pressure, 100},       {"kPa", UnitClass::Pressure, 1000},
        {"pascals", UnitClass::Pressure, 1},      {"MPA", UnitClass::Other, 1},
        {"V", UnitClass::Other, 1},               {"COUNTS", UnitClass::Other, 1},
        {"", UnitClass::Other, 1},                {"M/S**3", UnitClass::Other, 1},
    };
    for (const auto& c : cases) {
        Units u = classify_units(c.name);
        EXPECT_EQ(u.cls, c.cls) << c.name;
        EXPECT_EQ(u.per_si, c.per_si) << c.name;
        // The name is kept exactly as given, so its case survives even though classification
        // accepts several spellings.
        EXPECT_EQ(u.name, c.name);
        EXPECT_EQ(is_ground_motion(u.cls), c.cls != UnitClass::Pressure && c.cls != UnitClass::Other)
            << c.name;
    }
}

TEST(Times, FormsUsersAndFilesWrite) {
    // Time counts microseconds. The LL suffix matters: an hour is 3.6e9 of them, more than a
    // 32-bit int holds.
    const Time day = kDay, hour = 3600LL * 1000000;
    const Time d2003 = days_from_civil(2003, 3, 12) * day;
    // A text with a date alone stands for the whole day, marked by isday; one with a clock time is
    // an instant. An offset is taken off to reach UTC, so 06:00 at +02:00 becomes 04:00. Month 13,
    // hour 25 and 29 February of a common year are refused.
    const struct {
        const char* text;
        bool ok, isday;
        Time t;
    } cases[] = {
        {"2003.0312", true, true, d2003},
        {"2003-03-12", true, true, d2003},
        {"2003-03-12T06:30", true, false, d2003 + 6 * hour + 30 * 60000000LL},
        {"2003-03-12T06:30:15.25Z", true, false, d2003 + 6 * hour + (30 * 60 + 15) * 1000000LL + 250000},
        {"2003-03-12 06:00:00+02:00", true, false, d2003 + 4 * hour},
        {"2003.1301", false, false, 0},
        {"2003-02-29", false, false, 0},
        {"2004-02-29", true, true, days_from_civil(2004, 2, 29) * day},
        {"2003-03-12T25:00", false, false, 0},
        {"12 March 2003", false, false, 0},
    };
    for (const auto& c : cases) {
        When w;
        EXPECT_EQ(parse_when(c.text, w), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(w.day, c.isday) << c.text;
        EXPECT_EQ(w.t0, c.t) << c.text;
    }
    Time t;
    // Day 71 of 2003 is 12 March, because January and February take 59 days. In the leap year 1996
    // they take 60, so day 61 below is 1 March, and day 366 does not exist in 2003.
    ASSERT_TRUE(parse_resp_time("2003,071,00:00:00.0000", t));
    EXPECT_EQ(t, d2003);
    ASSERT_TRUE(parse_resp_time("1996,061", t));
    EXPECT_EQ(time_text(t), "1996-03-01T00:00:00");
    EXPECT_FALSE(parse_resp_time("2003,366", t));
    ASSERT_TRUE(parse_iso_time("2023-06-20T01:00:04.032449Z", t));
    EXPECT_EQ(time_text(t), "2023-06-20T01:00:04.032449");
    EXPECT_EQ(time_text(kOpenEnd), "open end");
}

TEST(Channels, CodesWithAndWithoutLocation) {
    ChannelCode c;
    ASSERT_TRUE(parse_channel("BW.BGLD..EHE", c));
    EXPECT_EQ(c.text(), "BW.BGLD..EHE");
    EXPECT_TRUE(same_channel(c, ChannelCode{"bw", "BGLD", "??", "EHE"}));
    ASSERT_TRUE(parse_channel("NZ.CRLZ.10.HHZ", c));
    EXPECT_EQ(c.loc, "10");
    // Two dashes are the written form of an empty location and are stored as such.
    ASSERT_TRUE(parse_channel("XX.YY.--.ZZZ", c));
    EXPECT_EQ(c.loc, "");
    // In turn these have too few parts, too many, an empty network, an empty channel and a space
    // inside the station.
    for (const char* bad : {"NZ.CRLZ.HHZ", "NZ.CRLZ.10.HHZ.X", ".CRLZ.10.HHZ", "NZ.CRLZ.10.", "NZ.CR LZ.10.HHZ"})
        EXPECT_FALSE(parse_channel(bad, c)) << bad;
}

TEST(ChooseEpoch, InstantsDaysAndTheLatest) {
    std::vector<Response> e(3);
    const Time d = kDay;
    // An epoch includes its start and excludes its end, so noon of day 20 belongs to e[1] and the
    // microsecond before it to e[0]. The vector is deliberately out of time order, which makes
    // index order useless for finding the latest epoch.
    e[0].start = 10 * d, e[0].end = 20 * d + d / 2;  // ends at noon of day 20
    e[1].start = 20 * d + d / 2, e[1].end = kOpenEnd;
    e[2].start = 5 * d, e[2].end = 8 * d;
    const struct {
        When w;
        int index, ncover;
    } cases[] = {
        {When{}, 1, 0},
        {When{true, 15 * d, false}, 0, 1},
        {When{true, 20 * d + d / 2 - 1, false}, 0, 1},
        {When{true, 20 * d + d / 2, false}, 1, 1},
        {When{true, 20 * d, true}, 1, 2},  // the day of the change: the later epoch
        {When{true, 9 * d, false}, -1, 0},
        {When{true, 6 * d, true}, 2, 1},
    };
    for (const auto& c : cases) {
        int n;
        EXPECT_EQ(choose_epoch(e, c.w, n), c.index) << c.w.t0 / d;
        EXPECT_EQ(n, c.ncover) << c.w.t0 / d;
    }
}
