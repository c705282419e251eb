// The readers on real files and on fixtures: the same instrument from StationXML and RESP, several
// channels and epochs, the abbreviated dictionary forms, the pole-zero table, and bad input.
#include "response.h"
#include "response_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

using namespace resp;
using cplx = std::complex<double>;

namespace {

using response_files::data;
using response_files::fixture;
using response_files::slurp;

// A null channel reads whatever the file holds. EXPECT is used because ASSERT needs a function
// returning void, so after a failed read the test goes on with whatever vector came back, and it
// may be empty.
std::vector<Response> resp_file(const std::string& path, const char* channel = nullptr) {
    std::vector<Response> e;
    std::string err;
    ChannelCode c;
    if (channel) {
        EXPECT_TRUE(parse_channel(channel, c));
    }
    EXPECT_TRUE(read_resp(slurp(path), path, channel ? &c : nullptr, e, err)) << err;
    return e;
}

// The StationXML twin of resp_file, with the same arguments and the same behaviour on failure, so
// tests can swap one for the other and compare results.
std::vector<Response> xml_file(const std::string& path, const char* channel = nullptr) {
    std::vector<Response> e;
    std::string err, text = slurp(path);
    ChannelCode c;
    if (channel) {
        EXPECT_TRUE(parse_channel(channel, c));
    }
    EXPECT_TRUE(read_stationxml(text, path, channel ? &c : nullptr, e, err)) << err;
    return e;
}

// A response that cannot be scaled is recorded as a failure but execution goes on, so results
// computed from the returned value mean nothing after that.
Calibration calibrated(const Response& r, Stages which = Stages::All) {
    Calibration c;
    std::string err;
    EXPECT_TRUE(calibrate(r, which, c, err)) << err;
    return c;
}

// Amplitudes within `rel` and the phase of their ratio within `rad` at log-spaced frequencies.
void expect_same_response(const Response& a, const Response& b, double f1, double f2, double rel,
                          double rad, const std::string& what) {
    // Each response is scaled by its own calibration. A difference in stated sensitivity therefore
    // shows up as an amplitude error, just as a difference in poles, coefficients or rates does.
    Calibration ca = calibrated(a), cb = calibrated(b);
    for (int k = 0; k <= 60; ++k) {
        // The 61 points run from f1 at k = 0 to f2 at k = 60 with a constant ratio between
        // neighbours. From 0.001 to 50 Hz the middle point is sqrt(0.001 x 50), about 0.22 Hz, so
        // low frequencies get as much weight as high ones.
        double f = f1 * std::pow(f2 / f1, k / 60.0);
        // The checks use the quotient of the two values: its modulus gives a relative error
        // whatever the units, and its angle stays near 0 even where the phases themselves wrap. An
        // amplitude of exactly zero in the first response would spoil both.
        cplx ha = response(a, ca, f), hb = response(b, cb, f);
        EXPECT_NEAR(std::abs(hb) / std::abs(ha), 1.0, rel) << what << " at " << f << " Hz";
        EXPECT_NEAR(std::arg(hb / ha), 0.0, rad) << what << " at " << f << " Hz";
    }
}

}  // namespace

TEST(RealFiles, StationXmlAndRespOfTheSameInstrumentAgree) {
    struct Case {
        const char* name;
        double f2;
        std::size_t stages;
    };
    // The second instrument ends at 1 sample/s, so its range stops at 0.45 Hz, short of the
    // Nyquist frequency of 0.5 Hz. The first has a single stage and is compared up to 50 Hz.
    for (Case c : {Case{"CMG-3T_LP120_HF50_SG1500_STgroundVel", 50.0, 1},
                   Case{"130-01_PG1_FR1", 0.45, 14}}) {
        std::vector<Response> x = xml_file(data(std::string("stationxml/") + c.name + ".xml"));
        std::vector<Response> r = resp_file(data(std::string("resp/") + c.name + ".resp"));
        // Both sizes are asserted before any indexing, because the reading helpers return even
        // after a failure.
        ASSERT_EQ(x.size(), 1u);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(x[0].channel.text(), "XX.YY.00.ZZZ");
        EXPECT_EQ(r[0].channel.text(), "XX.YY.00.ZZZ");
        EXPECT_EQ(x[0].stages.size(), c.stages);
        EXPECT_EQ(r[0].stages.size(), c.stages);
        expect_same_response(x[0], r[0], 0.001, c.f2, 1e-5, 1e-5, c.name);
    }
    // The digitiser: a gain-only first stage, decimation from 102400 to 1 sample/s, and a phase
    // that wraps many times over its delay of some 33 s.
    Response d = xml_file(data("stationxml/130-01_PG1_FR1.xml"))[0];
    EXPECT_EQ(d.stages[0].type, StageType::Gain);
    // The first stage only applies a gain, so the sampling rate first appears on the second one.
    EXPECT_EQ(d.stages[1].input_rate, 102400.0);
    double delay = 0.0;
    // The sum runs over the delays stored with the stages, not over a delay worked out from the
    // phase.
    for (const Stage& s : d.stages) delay += s.delay;
    EXPECT_NEAR(delay, 32.35, 0.01);
    Calibration c = calibrated(d);
    // Going from 102400 to 1 sample/s takes a total decimation of 102400, so one wrong or skipped
    // factor along the chain would show here.
    EXPECT_EQ(c.output_rate, 1.0);
    // Its sensitivity names no input units; the first stage that does says volts.
    EXPECT_EQ(d.input.name, "V");
    // Volts are neither ground motion nor pressure, so they fall into the remaining class.
    EXPECT_EQ(d.input.cls, UnitClass::Other);
}

TEST(RealFiles, CrlzDigitalStagesAndTheirCutoff) {
    std::vector<Response> e = resp_file(data("resp/RESP.NZ.CRLZ.10.HHZ"), "NZ.CRLZ.10.HHZ");
    ASSERT_EQ(e.size(), 1u);
    const Response& r = e[0];
    ASSERT_EQ(r.stages.size(), 6u);
    EXPECT_EQ(r.stages[0].transfer, Transfer::LaplaceHz);
    EXPECT_EQ(r.input.cls, UnitClass::Velocity);
    // The indices start at 0, so these are the third to the sixth stage.
    for (int k = 2; k < 6; ++k) EXPECT_TRUE(r.stages[k].fir) << k;
    Calibration c = calibrated(r);
    EXPECT_TRUE(gains_agree(c));
    EXPECT_EQ(c.output_rate, 100.0);
    // The stated gains below bracket this figure: -1.3 dB at 42.2 Hz and -5.0 dB at 43.8 Hz leave
    // the -3 dB point between them, below the Nyquist frequency of 50 Hz.
    EXPECT_NEAR(c.cutoff, 43.1, 0.05);
    // The digital stages' gains as the file's own header comment states them.
    const struct {
        double f, db;
    } gains[] = {{42.2, -1.3}, {43.8, -5.0}, {45.3, -12.0}, {46.9, -25.0}, {48.5, -46.0}};
    // The allowance grows with the attenuation, as the curve gets steep and the header's figures
    // are rounded: 0.53 dB at -1.3 dB, but 1.42 dB at -46 dB.
    for (auto g : gains) EXPECT_NEAR(digital_gain_db(r, c, g.f), g.db, 0.5 + 0.02 * -g.db) << g.f;
}

TEST(RealFiles, EveryRealRespFileReads) {
    for (const char* f : {"RESP.BK.DANT.00.LCL", "RESP.BW.FURT..EHZ", "RESP.XX.NS085..BHZ",
                          "RESP.repeated_stage_0"}) {
        std::vector<Response> e = resp_file(data(std::string("resp/") + f));
        // No channel is named, so a size of 1 also means that the file yields one epoch in all,
        // the one with a repeated stage 0 included.
        ASSERT_EQ(e.size(), 1u) << f;
        EXPECT_TRUE(e[0].has_sensitivity) << f;
        EXPECT_FALSE(e[0].stages.empty()) << f;
    }
    // FURT's third stage is a FIR written in symmetric form C.
    Response furt = resp_file(data("resp/RESP.BW.FURT..EHZ"))[0];
    EXPECT_EQ(furt.stages[2].symmetry, Symmetry::Even);
    // The numerator holds the expanded filter. Mirroring every written value gives an even count,
    // which would be odd if the centre were used only once.
    EXPECT_EQ(furt.stages[2].numerator.size() % 2, 0u);
}

TEST(RealFiles, IrisStationXmlChannelsAndTheirEpochs) {
    std::vector<Response> uln = xml_file(data("stationxml/IU_ULN_00_LH1.xml"), "IU.ULN.00.LH1");
    ASSERT_EQ(uln.size(), 1u);
    EXPECT_EQ(time_text(uln[0].start), "2013-09-29T00:00:00");
    EXPECT_EQ(uln[0].stages.size(), 3u);
    Calibration c = calibrated(uln[0]);
    EXPECT_EQ(c.output_rate, 1.0);
    // At 1 sample/s the Nyquist frequency is 0.5 Hz, so the cutoff has to lie below it.
    EXPECT_GT(c.cutoff, 0.3);
    EXPECT_LT(c.cutoff, 0.5);
    // The channel's own place, not its station's (ANMO's channel stands 8 m from the station's
    // point).
    EXPECT_EQ(uln[0].latitude, 47.8651);
    EXPECT_EQ(uln[0].longitude, 107.0532);
    EXPECT_EQ(uln[0].elevation, 1610.0);
    EXPECT_EQ(xml_file(data("stationxml/IU_ANMO_00_BHZ.xml"), "IU.ANMO.00.BHZ")[0].latitude, 34.945981);
    // ANMO's epoch begins after its 2010 record: no epoch covers the record's time.
    std::vector<Response> anmo = xml_file(data("stationxml/IU_ANMO_00_BHZ.xml"), "IU.ANMO.00.BHZ");
    ASSERT_EQ(anmo.size(), 1u);
    When w;
    ASSERT_TRUE(parse_when("2010-02-27T06:29:59.8", w));
    int n;
    // An instant outside the epoch gives -1 and does not fall back to the nearest one, although
    // the file holds only that epoch. The cover count n is required by the call but not checked
    // here.
    EXPECT_EQ(choose_epoch(anmo, w, n), -1);
    ASSERT_TRUE(parse_when("2012-03-12T20:28:00", w));
    EXPECT_EQ(choose_epoch(anmo, w, n), 0);
}

TEST(Fixtures, SeveralChannelsAndEpochsInOneFile) {
    // The same checks run on both formats, so the two fixtures have to be changed together.
    for (bool xml : {false, true}) {
        const std::string path = fixture(xml ? "multi.xml" : "multi.resp");
        std::vector<Response> all = xml ? xml_file(path) : resp_file(path);
        // The three are two epochs of BHZ and one of BHN; naming a channel below filters them.
        ASSERT_EQ(all.size(), 3u) << path;
        std::vector<Response> z = xml ? xml_file(path, "XX.FIX..BHZ") : resp_file(path, "XX.FIX..BHZ");
        ASSERT_EQ(z.size(), 2u);
        EXPECT_EQ(time_text(z[0].end), "2015-04-10T12:00:00");
        EXPECT_EQ(z[1].end, kOpenEnd);
        // The first epoch ends at noon on 10 April 2015 and the second holds from that instant on.
        // The date alone stands for the whole day, which touches both, and the later one wins.
        const struct {
            const char* when;
            int index;
            double sensitivity;
        } cases[] = {{"2012.0101", 0, 3e8},
                     {"2015-04-10T11:59:59", 0, 3e8},
                     {"2015-04-10T12:00", 1, 6e8},
                     {"2015.0410", 1, 6e8},
                     {"2009-12-31T23:00", -1, 0}};
        for (const auto& c : cases) {
            When w;
            ASSERT_TRUE(parse_when(c.when, w)) << c.when;
            int n;
            int i = choose_epoch(z, w, n);
            EXPECT_EQ(i, c.index) << path << " " << c.when;
            // Index -1 means that no epoch covers the time. Cast to size_t it would become a huge
            // index, so the sensitivity is looked up only for a real one.
            if (i >= 0) {
                EXPECT_EQ(z[static_cast<std::size_t>(i)].sensitivity, c.sensitivity) << c.when;
            }
        }
        std::vector<Response> n = xml ? xml_file(path, "XX.FIX.10.BHN") : resp_file(path, "XX.FIX.10.BHN");
        ASSERT_EQ(n.size(), 1u);
        // Its poles and zeros are written in Hz; the response is BHZ's (rad/s) of the same epoch.
        EXPECT_EQ(n[0].stages[0].transfer, Transfer::LaplaceHz);
        // BHZ's second epoch is the one to compare with. The range ends at 49 Hz because the last
        // filter turns 1000 samples/s into 100, putting the Nyquist frequency at 50 Hz.
        expect_same_response(z[1], n[0], 0.001, 49.0, 1e-9, 1e-9, path + " BHN against BHZ");
    }
    // RESP and StationXML fixtures describe the same responses.
    std::vector<Response> r = resp_file(fixture("multi.resp")), x = xml_file(fixture("multi.xml"));
    // Pairing by index relies on both readers returning the channels and epochs in the same order.
    for (std::size_t i = 0; i < 3; ++i)
        expect_same_response(r[i], x[i], 0.001, 49.0, 1e-9, 1e-9, "multi " + std::to_string(i));
}

TEST(Fixtures, AbbreviatedDictionaryFormIsTheFullForm) {
    std::vector<Response> d = resp_file(fixture("dictionary.resp"), "XX.FIX..BHZ");
    // This gives both BHZ epochs. The dictionary file describes the second, so full[1] is the
    // counterpart of d[0], as the sensitivity of 6e8 confirms.
    std::vector<Response> full = resp_file(fixture("multi.resp"), "XX.FIX..BHZ");
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].stages.size(), 3u);
    EXPECT_EQ(d[0].sensitivity, 6e8);
    EXPECT_EQ(d[0].stages[2].symmetry, Symmetry::Odd);
    EXPECT_EQ(d[0].stages[2].factor, 10);
    for (std::size_t k = 0; k < 3; ++k) {
        // Descriptions are compared as text and the numerators as exact numbers, so a difference
        // in coefficients is caught whether or not the description mentions them.
        EXPECT_EQ(describe_stage(d[0].stages[k]), describe_stage(full[1].stages[k])) << k;
        EXPECT_EQ(d[0].stages[k].numerator, full[1].stages[k].numerator) << k;
    }
    expect_same_response(d[0], full[1], 0.001, 49.0, 1e-12, 1e-12, "dictionary");
}

namespace {

// 1 / |prod(x - zero) / prod(x - pole)| at x = i 2 pi f (rad/s) or i f (Hz), multiplied out plainly.
double inverse_gain(const std::vector<cplx>& zeros, const std::vector<cplx>& poles, double f, bool hz) {
    // The frequency must not fall on a zero, since num would then be 0 and the result infinite.
    // The calls below use 1 Hz, the normalization frequency.
    const cplx x(0.0, hz ? f : 2.0 * std::numbers::pi * f);
    cplx num(1.0, 0.0), den(1.0, 0.0);
    for (cplx z : zeros) num *= x - z;
    for (cplx p : poles) den *= x - p;
    return std::abs(den) / std::abs(num);
}

// Replaces every `from` in `s`.
std::string edit_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever. Finding nothing is not an error here, unlike in edit.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

std::string exact(double v) {
    char b[40];
    // Seventeen significant digits are enough for a double to be read back as the identical value,
    // which the comparison with the derived A0 at 1e-13 needs. The buffer leaves room for sign,
    // point and exponent.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

// Infrasound sensors, among others, are published with A0 = 0: it is taken as 1 / |H(fn)|, and the
// document then answers as the same document with that A0 written out.
TEST(Fixtures, A0OfZeroOrNoneIsDerivedFromThePolesAndZeros) {
    const std::string x = slurp(fixture("multi.xml")), r = slurp(fixture("multi.resp"));
    const std::vector<Response> stated = resp_file(fixture("multi.resp"));
    ASSERT_EQ(stated.size(), 3u);
    // BHZ's two epochs share a stage in rad/s, BHN's is in Hz.
    const std::string a0z = "2.5007894497E+02", a0n = "3.9801300256E+01";
    // Index 0 is a BHZ epoch in rad/s and index 2 is BHN in Hz. Each inverse gain is taken with
    // the x of its own unit, so the two values differ although they describe the same sensor.
    const double dz = inverse_gain(stated[0].stages[0].zeros, stated[0].stages[0].poles, 1.0, false);
    const double dn = inverse_gain(stated[2].stages[0].zeros, stated[2].stages[0].poles, 1.0, true);
    // The fixture's own A0 is right to its 11 digits.
    EXPECT_NEAR(dz, 250.07894497, 1e-8);
    // Writes z as the A0 of both BHZ epochs and n as that of BHN. An empty string removes the
    // text: in XML the whole element goes, while in RESP the field code stays behind. The label's
    // spacing has to match the fixture, or nothing is replaced.
    auto with_a0 = [&](bool xml, const std::string& z, const std::string& n) {
        std::string t = xml ? x : r;
        const char* open = xml ? "<NormalizationFactor>" : "A0 normalization factor:               ";
        const char* close = xml ? "</NormalizationFactor>" : "";
        t = edit_all(t, open + a0z + close, z.empty() ? "" : open + z + close);
        return edit_all(t, open + a0n + close, n.empty() ? "" : open + n + close);
    };
    auto read = [&](bool xml, const std::string& text) {
        std::vector<Response> e;
        std::string err;
        EXPECT_TRUE(xml ? read_stationxml(text, "f.xml", nullptr, e, err) : read_resp(text, "f.resp", nullptr, e, err))
            << err;
        return e;
    };
    std::vector<Response> derived[2];
    // The bool also serves as the index into derived: 0 for RESP, 1 for StationXML.
    for (bool xml : {false, true}) {
        // RESP without its B053F07 line is read as A0 missing: the field's line is taken away whole.
        std::string none = with_a0(xml, "", "");
        // Without this step the RESP text would keep a bare B053F07 line with neither label nor
        // value, which is a different input from a field that is absent.
        if (!xml) none = edit_all(none, "B053F07     \n", "");
        // The reference documents carry the plainly computed A0 with full digits, because the
        // fixture's 11 digits are too coarse for the limits used below.
        const std::vector<Response> written = read(xml, with_a0(xml, exact(dz), exact(dn)));
        // Zero is tried in two spellings, "0" for BHZ and "0.0E+00" for BHN, followed by the
        // variant without any A0.
        for (const std::string& text : {with_a0(xml, "0", "0.0E+00"), none}) {
            std::vector<Response> e = read(xml, text);
            ASSERT_EQ(e.size(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                const Stage& s = e[i].stages[0];
                EXPECT_TRUE(s.a0_derived) << i;
                // The first two responses are BHZ's epochs and the third is BHN. The tolerance
                // scales with A0, leaving room for little more than rounding in the order of the
                // multiplications.
                EXPECT_NEAR(s.a0, i < 2 ? dz : dn, 1e-14 * s.a0) << i;
                EXPECT_NE(describe_stage(s).find(" (derived) at 1 Hz"), std::string::npos) << describe_stage(s);
                EXPECT_FALSE(written[i].stages[0].a0_derived);
                expect_same_response(written[i], e[i], 0.001, 49.0, 1e-13, 1e-13, "derived A0 " + std::to_string(i));
            }
            // The second text overwrites the first, so what remains is the result of the variant
            // without A0.
            derived[xml] = e;
        }
    }
    // Exact equality holds only if both readers turn the poles and zeros into the same doubles and
    // derive A0 through the same arithmetic.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(derived[0][i].stages[0].a0, derived[1][i].stages[0].a0) << i;
}

TEST(PoleZeroTable, EpochsAsResponses) {
    const std::string t =
        "2003.0312   2005.0601\n 1\n  1.00000     0.159155    \n  1000.00     0.159155    \n"
        " 2\n -1.00000      1.00000    \n -1.00000     -1.00000    \n 2\n"
        "       0.           0.    \n       0.           0.    \n";
    std::vector<Response> e;
    std::string err;
    ASSERT_TRUE(read_table(t, "pz.txt", e, err)) << err;
    ASSERT_EQ(e.size(), 1u);
    // The table names no units, yet its response counts as ground velocity.
    EXPECT_EQ(e[0].input.cls, UnitClass::Velocity);
    EXPECT_EQ(time_text(e[0].start), "2003-03-12T00:00:00");
    // An epoch's end is exclusive, so an end date of 1 June 2005 that includes the whole day is
    // stored as midnight of 2 June.
    EXPECT_EQ(time_text(e[0].end), "2005-06-02T00:00:00");  // the whole end day
    // |R(1/pi Hz)| = 1000 x (4 / sqrt 20) / (1 / sqrt 5) = 2000.
    Calibration c = calibrated(e[0]);
    // The poles are -1 +/- i, with two zeros at the origin. At 1/pi Hz s is 2i, giving 4 / sqrt
    // 20; at the table's 0.159155 Hz s is i, giving 1 / sqrt 5. The quotient is 2, times the
    // sensitivity of 1000. That frequency is a rounded 1 / (2 pi), hence the tolerance of 1e-6.
    EXPECT_NEAR(std::abs(response(e[0], c, 1.0 / std::numbers::pi)), 2000.0, 2000.0 * 1e-6);
    EXPECT_FALSE(read_table("nonsense\n", "pz.txt", e, err));
    EXPECT_EQ(err, "pz.txt line 1 (epoch 1): expected the date line (f9.4,3x,f9.4) of an epoch, "
                   "found \"nonsense\"");
}

TEST(LoadFile, RefusesAFileLargerThanItsKind) {
    std::string path = ::testing::TempDir() + "/big.resp";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block(1 << 20, '#');
    // Three blocks of 1 MiB put the file above the first limit of 2 MiB and below the second of 4
    // MiB, so one file serves both the refusal and the success.
    for (int i = 0; i < 3; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    std::string text, err;
    EXPECT_FALSE(load_file(path.c_str(), 2u << 20, "RESP file", text, err));
    EXPECT_EQ(err, path + " is larger than 2 MiB, more than any RESP file holds");
    // A refused file must leave the text empty, so a caller never sees part of it.
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(load_file(path.c_str(), 4u << 20, "RESP file", text, err)) << err;
    EXPECT_EQ(text.size(), 3u << 20);
    EXPECT_FALSE(load_file("/nonexistent/x", 10, "RESP file", text, err));
    // The end of the message is the system's own wording for a missing file, so this check depends
    // on the platform and its language.
    EXPECT_EQ(err, "cannot open /nonexistent/x: No such file or directory");
    std::remove(path.c_str());
}

namespace {

// Replaces the first `from` in `s` (which must be there).
std::string edit(std::string s, const std::string& from, const std::string& to) {
    std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    // Only the first match changes, which in the multi fixtures usually means BHZ's first epoch.
    // If the text is missing, the EXPECT above has already failed the test and the string comes
    // back unedited, since a position of npos cannot be replaced.
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

}  // namespace

TEST(BadInput, RespFaultsNameTheLineAndWhatWasExpected) {
    const std::string m = slurp(fixture("multi.resp"));
    const std::string d = slurp(fixture("dictionary.resp"));
    const std::string pzline = "B053F07     A0 normalization factor:               2.5007894497E+02";
    const std::string list =
        "B055F03     Stage sequence number:                 4\n"
        "B055F04     Response in units lookup:              COUNTS\n";
    std::string gap = m;
    // Stage 3 is numbered in three separate blockettes, and all of them have to move to 5.
    // Changing just one would leave a stage 3 and a stage 5 with parts missing, not a clean gap of
    // 1, 2, 5.
    for (const char* b : {"B061F03", "B057F03", "B058F03"}) {
        const std::string three = std::string(b) + "     Stage sequence number:                 3";
        gap = edit(gap, three, std::string(b) + "     Stage sequence number:                 5");
    }
    struct Case {
        const char* what;
        std::string text;
        const char* channel;
        std::string msg;  // the start of the message after "f.resp line "
    };
    // Order matters: the response list case is picked by its index, 4, after the loop. The line
    // numbers in the messages count from the fixtures' first line, so adding or removing a line
    // near their top shifts many of them.
    const Case cases[] = {
        {"malformed number", edit(m, pzline, "B053F07     A0 normalization factor:               2.5OO7E+02"),
         "XX.FIX..BHZ",
         "19: expected a number for the A0 normalization factor, found \"2.5OO7E+02\""},
        {"not a field", edit(m, "B058F06     Number of calibrations:                0\n",
                             "Number of calibrations: 0\n"),
         nullptr, "35: expected a blockette field such as \"B053F04 ...\", found \"Number of calibrations: 0\""},
        {"rows short of their count", edit(m, "B053F14     Number of poles:                       3",
                                           "B053F14     Number of poles:                       4"),
         nullptr, "15: blockette 53 announces 4 poles, 3 follow"},
        {"gap in the stage sequence", gap, "XX.FIX..BHZ",
         "56: XX.FIX..BHZ: the stage sequence has a gap: stage 5 follows stage 2, stage 3 is missing"},
        {"a response list", edit(m, "#\nB058F03     Stage sequence number:                 0", list + "#\nB058F03     Stage sequence number:                 0"), "XX.FIX..BHZ",
         "80: XX.FIX..BHZ stage 4 is a response list (blockette 55), which the library does not evaluate"},
        {"composite poles and zeros", edit(m, "A [Laplace Transform (Rad/sec)]", "C [Composite]"),
         "XX.FIX..BHZ",
         "15: XX.FIX..BHZ stage 1 is composite poles and zeros (transfer function type C), which the "
         "library does not evaluate"},
        {"a digital stage without its rate",
         edit(m, "B057F03     Stage sequence number:                 3\n"
                 "B057F04     Input sample rate:                     1.000000E+03",
              "B057F03     Stage sequence number:                 3\n"
              "B057F04     Input sample rate:                     0.000000E+00"),
         "XX.FIX..BHZ",
         "56: XX.FIX..BHZ stage 3 is digital but no decimation blockette gives its input sample rate"},
        {"a stage given twice", edit(m, "B058F03     Stage sequence number:                 2",
                                     "B058F03     Stage sequence number:                 1"),
         nullptr, "51: stage 1 has its gain twice (first at line 32)"},
        {"a bad date", edit(m, "2010,001,00:00:00.0000", "2010-01-01"), nullptr,
         "8: expected a date \"YYYY,DDD,hh:mm:ss\" for the start date, found \"2010-01-01\""},
        {"a dictionary key the file lacks",
         edit(d, "B060F06     Response lookup key:                   12",
              "B060F06     Response lookup key:                   21"),
         "XX.FIX..BHZ", "87: stage 3 refers to response lookup key 21, which the file does not define"},
        {"an A0 of 0 at 0 Hz, where the zeros at the origin make H zero",
         edit(edit(m, pzline, "B053F07     A0 normalization factor:               0"),
              "B053F08     Normalization frequency:               1",
              "B053F08     Normalization frequency:               0"),
         "XX.FIX..BHZ",
         "15: XX.FIX..BHZ stage 1: the normalization factor A0 is 0 or not given, and the poles and "
         "zeros give zero at the normalization frequency 0 Hz, so A0 cannot be derived"},
        {"a generic response in the dictionary",
         edit(d, "B041F03     Response lookup key:                   12\n",
              "B046F03     Response lookup key:                   12\n"
              "B046F04     Response name:                         GEN\n"
              "B041F03     Response lookup key:                   22\n"),
         "XX.FIX..BHZ",
         "89: XX.FIX..BHZ stage 3 is a generic response (blockette 46), which the library does not "
         "evaluate"},
    };
    for (const Case& c : cases) {
        std::vector<Response> e;
        std::string err;
        ChannelCode ch;
        if (c.channel) {
            ASSERT_TRUE(parse_channel(c.channel, ch));
        }
        // The channel filter is part of the case: faults that concern evaluation are reported for
        // a chosen channel, while faults of syntax or row counts are tested with none.
        EXPECT_FALSE(read_resp(c.text, "f.resp", c.channel ? &ch : nullptr, e, err)) << c.what;
        EXPECT_EQ(err, "f.resp line " + c.msg) << c.what;
    }
    // An unevaluated stage of another channel does not stop the chosen one.
    std::vector<Response> e;
    std::string err;
    ChannelCode bhn{"XX", "FIX", "10", "BHN"};
    // The text still contains the response list under BHZ, but only BHN is asked for, and its
    // single epoch is read normally.
    EXPECT_TRUE(read_resp(cases[4].text, "f.resp", &bhn, e, err)) << err;
    EXPECT_EQ(e.size(), 1u);
    // A channel the file lacks is no fault of the file: the caller names what it holds.
    ChannelCode none{"XX", "FIX", "", "LHZ"};
    std::vector<ChannelCode> held;
    // Success with no responses is how an absent channel is reported. The vector still held BHN
    // from the call before, so read_resp also has to drop old contents.
    EXPECT_TRUE(read_resp(m, "f.resp", &none, e, err, &held));
    EXPECT_TRUE(e.empty());
    // BHZ is listed once although it has two epochs.
    EXPECT_EQ(list_channels(held), "XX.FIX..BHZ, XX.FIX.10.BHN");
}

TEST(BadInput, StationXmlFaultsNameTheLineAndTheElement) {
    const std::string x = slurp(fixture("multi.xml"));
    // The context names BHZ's first epoch because edit changes the first match in the file, and
    // that is where most of the faults below land.
    const std::string ctx = "channel XX.FIX..BHZ (epoch 2010-01-01T00:00:00 to 2015-04-10T12:00:00): ";
    struct Case {
        const char* what;
        std::string text;
        std::string msg;
    };
    // Renaming stage 2 to 4 yields the order 1, 4, 3 in the document, yet the message says 3
    // follows 1: the gap is judged by number, not by position. In the last case the XML parser
    // turns the line end inside the attribute into a space, so the message shows one.
    const Case cases[] = {
        {"not XML", slurp(fixture("multi.resp")),
         "f.xml line 252: not a StationXML document: not well-formed XML (No document element found)"},
        {"another XML document", "<?xml version=\"1.0\"?>\n<html><body/></html>\n",
         "f.xml line 2: not a StationXML document: its root element is <html>, expected <FDSNStationXML>"},
        {"broken XML", edit(x, "</Source>", "</Sauce>"),
         "f.xml line 3: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        {"schema version 2", edit(x, "schemaVersion=\"1.2\"", "schemaVersion=\"2.0\""),
         "f.xml line 2: schemaVersion \"2.0\" is not one this reader knows (1.0 to 1.2)"},
        {"malformed number", edit(x, "<Value>750</Value>", "<Value>7S0</Value>"),
         "f.xml line 31: " + ctx + "expected a number in <Value>, found \"7S0\""},
        {"missing number", edit(x, "<Real>-3.7000000000E-02</Real>", ""),
         "f.xml line 27: " + ctx + "<Pole> lacks <Real>"},
        {"stage sequence with a gap", edit(x, "<Stage number=\"2\">", "<Stage number=\"4\">"),
         "f.xml line 42: " + ctx + "the stage sequence has a gap: stage 3 follows stage 1, stage 2 is missing"},
        {"response list", edit(x, "<FIR>", "<ResponseList/><FIR>"),
         "f.xml line 43: " + ctx + "stage 3 is a response list (<ResponseList>), which the library does not evaluate"},
        {"polynomial", edit(x, "<InstrumentSensitivity>", "<InstrumentPolynomial/><InstrumentSensitivity>"),
         "f.xml line 12: " + ctx + "a polynomial response (<InstrumentPolynomial>), which the library does not evaluate"},
        {"unknown transfer type", edit(x, "LAPLACE (RADIANS/SECOND)", "LAPLACE (DEGREES)"),
         "f.xml line 22: " + ctx + "expected a <PzTransferFunctionType> of LAPLACE (RADIANS/SECOND), "
         "LAPLACE (HERTZ) or DIGITAL (Z-TRANSFORM), found \"LAPLACE (DEGREES)\""},
        {"digital stage without rate", edit(x, "<Decimation><InputSampleRate>1000</InputSampleRate><Factor>10</Factor><Offset>0</Offset><Delay>0.004</Delay><Correction>0.004</Correction></Decimation>", ""),
         "f.xml line 42: " + ctx + "stage 3 is digital but no <Decimation> gives its input sample rate"},
        {"an A0 not given at 0 Hz, where the zeros at the origin make H zero",
         edit(x, "<NormalizationFactor>2.5007894497E+02</NormalizationFactor>\n              "
                 "<NormalizationFrequency>1</NormalizationFrequency>",
              "<NormalizationFrequency>0</NormalizationFrequency>"),
         "f.xml line 19: " + ctx + "stage 1: the normalization factor A0 is 0 or not given, and the poles "
         "and zeros give zero at the normalization frequency 0 Hz, so A0 cannot be derived"},
        {"bad channel date", edit(x, "startDate=\"2010-01-01T00:00:00Z\" endDate", "startDate=\"yesterday\" endDate"),
         "f.xml line 8: expected a date and time in the startDate of channel XX.FIX..BHZ, found \"yesterday\""},
        {"line end inside a quoted value",
         edit(x, "startDate=\"2010-01-01T00:00:00Z\" endDate", "startDate=\"2010-01-01\n00:00\" endDate"),
         "f.xml line 8: expected a date and time in the startDate of channel XX.FIX..BHZ, found \"2010-01-01 00:00\""},
    };
    for (const Case& c : cases) {
        std::vector<Response> e;
        std::string err, text = c.text;
        ChannelCode ch{"XX", "FIX", "", "BHZ"};
        EXPECT_FALSE(read_stationxml(text, "f.xml", &ch, e, err)) << c.what;
        // The whole message is compared, line number included, so a change of wording in the
        // reader or of lines in the fixture has to be followed here.
        EXPECT_EQ(err, c.msg) << c.what;
    }
    // Empty unit names, as real files have them, are accepted.
    std::string empty = edit(x, "<InputUnits><Name>m/s</Name></InputUnits>\n            <OutputUnits>",
                             "<InputUnits><Name/></InputUnits>\n            <OutputUnits>");
    // The two edits cover both spellings of an empty name, the self-closed <Name/> and the
    // <Name></Name> pair. This one empties the volts of the second stage, whose input_units are
    // then expected to be an empty string and not an error.
    empty = edit(empty, "<InputUnits><Name>V</Name></InputUnits>", "<InputUnits><Name></Name></InputUnits>");
    std::vector<Response> e;
    std::string err;
    ChannelCode ch{"XX", "FIX", "", "BHZ"};
    ASSERT_TRUE(read_stationxml(empty, "f.xml", &ch, e, err)) << err;
    EXPECT_EQ(e[0].input.name, "m/s");  // the first stage still names them
    EXPECT_EQ(e[0].stages[1].input_units, "");
}
