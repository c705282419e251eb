// Runs of the real psdcorr with a response from a RESP file or StationXML: the full correction
// against the poles-and-zeros one, the marked bands, the choice of channel and epoch, the
// warnings, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

using namespace psdcorr_test;

std::string data(const std::string& rel) { return std::string(PSDCORR_DATA) + "/" + rel; }
std::string fixture(const std::string& rel) { return std::string(PSDCORR_FIXTURES) + "/" + rel; }

// A spectrum file with one band at each frequency, all powers `p`, as noisedens writes it.
std::string spectrum(const std::vector<double>& freqs, double p = 1e-6) {
    std::string s;
    // A record is one blank, five fields of 15 and a newline: 1 + 75 + 1 = 77 characters, 78 with
    // the terminating null, so 128 is enough. A positive value takes 13 characters in %15.7E,
    // which leaves blanks between the fields.
    char buf[128];
    for (double f : freqs) {
        std::snprintf(buf, sizeof buf, " %15.7E%15.7E%15.7E%15.7E%15.7E\n", f, p, p, p, p);
        s += buf;
    }
    return s;
}

// Field k (from 0) of every band line.
std::vector<std::string> column(const std::string& out, std::size_t k) {
    std::vector<std::string> v;
    // at() throws when a line has fewer than k + 1 fields, so a missing column fails the test
    // instead of being read past the end. fields() has to keep empty fields: an unmarked band is
    // expected as "" in column 8.
    for (const std::string& b : bands(out)) v.push_back(fields(b).at(k));
    return v;
}

// The digital stages' gain of a RESP file in dB at f relative to f0, from its FIR coefficients
// and input rates read here line by line.
double fir_gain_db(const std::string& resp, double f, double f0) {
    // Both maps are keyed by the stage number. A stage with coefficients also needs an entry in
    // rate, since gain() divides by it and operator[] would put 0 in for a missing one.
    std::map<int, std::vector<double>> coef;
    std::map<int, double> rate;
    std::istringstream in(resp);
    std::string line;
    // The stage that the following coefficient and rate lines belong to. The stage line must come
    // before them, or they are filed under 0.
    int stage = 0;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "B061F03" || tag == "B057F03") {
            // The label's words are read too and give 0 in atoi; the last word of the line is the
            // number, and it is the value that stays.
            std::string word;
            while (w >> word) stage = std::atoi(word.c_str());
        } else if (tag == "B061F09") {
            // The index i is read only to get past it. The coefficient's place in the vector
            // serves as its delay in samples, so the lines must stand in ascending order in the
            // file.
            int i;
            double c;
            w >> i >> c;
            coef[stage].push_back(c);
        } else if (tag == "B057F04") {
            std::string word;
            while (w >> word) rate[stage] = std::atof(word.c_str());
        }
    }
    // Amplitude of the whole digital chain at fr: for each stage |sum of c[i] * exp(-2 pi j fr i /
    // rate)|, multiplied over the stages. Each stage runs at its own input rate. The coefficients
    // are taken as listed, so a file that lists only half of a symmetric filter would give a wrong
    // gain here. The phase, and with it the delay, drops out in abs().
    auto gain = [&](double fr) {
        double g = 1.0;
        for (const auto& [st, c] : coef) {
            std::complex<double> h = 0.0;
            for (std::size_t i = 0; i < c.size(); ++i)
                h += c[i] * std::polar(1.0, -2 * std::numbers::pi * fr * static_cast<double>(i) / rate[st]);
            g *= std::abs(h);
        }
        return g;
    };
    // If the tags were not recognised the map would be empty, every gain would be 1 and the result
    // 0 dB. The count shows that the filters were really read, so this helper suits only a
    // response with four FIR stages.
    EXPECT_EQ(coef.size(), 4u);
    return 20.0 * std::log10(gain(f) / gain(f0));
}

}  // namespace

// Corrects one spectrum twice, with the whole response and with --pz-only, so that everything but
// the digital stages cancels in the difference. That difference is then held against the filter
// gain computed here independently of the program.
TEST_F(Program, CrlzFullCorrectionRemovesTheDigitalFilters) {
    const std::string r = slurp(data("resp/RESP.NZ.CRLZ.10.HHZ"));
    put("RESP.NZ.CRLZ.10.HHZ", r);
    const std::vector<double> f = {1.0, 40.0, 42.2, 43.8, 45.3};
    put("noise.txt", spectrum(f));
    const std::string src = "--resp RESP.NZ.CRLZ.10.HHZ --channel NZ.CRLZ.10.HHZ noise.txt";
    Result full = run(src), pz = run("--pz-only " + src);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(pz.status, 0) << pz.err;
    EXPECT_EQ(full.err, "");
    std::vector<std::string> a = column(full.out, 3), b = column(pz.out, 3);
    ASSERT_EQ(a.size(), f.size());
    // Starts at 1 because f[0] is the 1 Hz reference itself, where the expected difference is 0.
    // The correction divides by the response, so a filter that lowers the amplitude raises the
    // corrected level: a gain of 0.5, or -6.02 dB, makes the full result 6.02 dB higher. Hence the
    // minus sign.
    for (std::size_t i = 1; i < f.size(); ++i) {
        double diff = std::stod(a[i]) - std::stod(b[i]);
        EXPECT_NEAR(diff, -fir_gain_db(r, f[i], 1.0), 0.05) << f[i] << " Hz";
    }
    // The -3 dB point is at 43.1 Hz: the two top bands are marked, and only with the full response.
    EXPECT_EQ(column(full.out, 8), (std::vector<std::string>{"", "", "", "cut", "cut"}));
    EXPECT_EQ(column(pz.out, 8), (std::vector<std::string>{"", "", "", "", ""}));
    // The numbers in these header lines follow from the filter: 160 coefficients are centred on
    // sample 79.5, and 79.5 / 2000 = 0.03975 s. The last line relates 43.13 Hz to a Nyquist
    // frequency of 50 Hz: 43.13 / 50 = 0.863.
    for (const char* s :
         {"# response: RESP file RESP.NZ.CRLZ.10.HHZ, channel NZ.CRLZ.10.HHZ, epoch 1 of 1, "
          "2003-03-12T00:00:00 to open end\n",
          "# input units: M/S (velocity)\n",
          "# stage 4: FIR, 160 coefficients (symmetry A), COUNTS to COUNTS, gain 1 at 1 Hz, 2000 "
          "samples/s decimated by 5, delay 0.03975 s\n",
          "# correction: the full response, scaled to the sensitivity at 1 Hz",
          "# digital stages: -3 dB at 43.13 Hz (0.863 of the Nyquist frequency)"})
        EXPECT_NE(full.out.find(s), std::string::npos) << s << "\n" << full.out;
    // With --pz-only the digital stages are still listed, but marked as not used, so that the
    // header shows what was left out.
    EXPECT_NE(pz.out.find("# stage 4 (not used): FIR"), std::string::npos) << pz.out;
    EXPECT_NE(pz.out.find("# correction: the analog stages only (--pz-only"), std::string::npos);
}

// The two readers must arrive at the same response. The two runs also write their options in the
// two accepted ways, "--resp=FILE" and "--stationxml FILE".
TEST_F(Program, StationXmlAndRespOfOneSensorGiveTheSameTable) {
    put("s.xml", slurp(data("stationxml/CMG-3T_LP120_HF50_SG1500_STgroundVel.xml")));
    put("s.resp", slurp(data("resp/CMG-3T_LP120_HF50_SG1500_STgroundVel.resp")));
    put("noise.txt", spectrum({0.001, 0.1, 1.0, 10.0, 45.0}));
    Result x = run("--stationxml s.xml --channel XX.YY.00.ZZZ noise.txt");
    Result r = run("--resp=s.resp --channel=XX.YY.00.ZZZ noise.txt");
    ASSERT_EQ(x.status, 0) << x.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the band lines are compared, because the header names the source file and its format
    // and so differs between the runs.
    EXPECT_EQ(bands(x.out), bands(r.out));
    EXPECT_NE(x.out.find("# response: StationXML file s.xml, channel XX.YY.00.ZZZ"), std::string::npos);
    // No digital stage: nothing is marked, and the header says so.
    EXPECT_NE(x.out.find("# digital stages: no -3 dB point"), std::string::npos);
}

// An infrasound-style A0 of 0: the run goes on, says so once, and corrects as the same document
// with A0 written as 1/|H(fn)| (250.07894497 for this sensor) does.
TEST_F(Program, AnA0OfZeroIsDerivedAndNamedOnce) {
    const std::string x = slurp(fixture("multi.xml"));
    // The fixture must hold exactly this text. Only its first occurrence is replaced, so that has
    // to be the one in the epoch that --date 2012.0101 selects below.
    const std::string a0 = "<NormalizationFactor>2.5007894497E+02</NormalizationFactor>";
    put("zero.xml", x.substr(0, x.find(a0)) + "<NormalizationFactor>0</NormalizationFactor>" +
                        x.substr(x.find(a0) + a0.size()));
    put("noise.txt", spectrum({0.01, 0.1, 1.0, 10.0, 40.0}));
    Result z = run("--stationxml zero.xml --channel XX.FIX..BHZ --date 2012.0101 noise.txt");
    ASSERT_EQ(z.status, 0) << z.err;
    // The whole of stderr is compared, not searched, so a second copy of the note or an added
    // warning would fail the test. The first epoch alone covers 2012-01-01, so no note on the
    // choice of epoch joins it.
    EXPECT_EQ(z.err, "psdcorr: note: zero.xml, XX.FIX..BHZ: stage 1: the normalization factor A0 is 0 or not "
                     "given; it is taken as 1/|H(fn)| = 250.079, which makes the poles and zeros 1 at fn = 1 Hz\n");
    EXPECT_NE(z.out.find("# stage 1: poles and zeros, Laplace (rad/s), 2 zeros, 3 poles, A0 250.079 (derived) at 1 Hz"),
              std::string::npos) << z.out;
    // The untouched document, with A0 stated, is the reference. Equal band lines show that the
    // derived value enters the correction just as the stated one does.
    put("stated.xml", x);
    Result s = run("--stationxml stated.xml --channel XX.FIX..BHZ --date 2012.0101 noise.txt");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(bands(z.out), bands(s.out));
}

TEST_F(Program, EpochChosenByDayOrByTimeWithinTheDay) {
    // Two epochs of XX.FIX..BHZ change at noon of 2015-04-10; sensitivities 3e8 and 6e8 are 6.02
    // dB apart.
    put("multi.resp", slurp(fixture("multi.resp")));
    put("multi.xml", slurp(fixture("multi.xml")));
    put("noise.txt", spectrum({1.0, 48.0}));
    // RESP and StationXML go through the same choices, so both sources must pick the same epoch
    // and give the same notes.
    for (const char* src : {"--resp multi.resp", "--stationxml multi.xml"}) {
        const std::string base = std::string(src) + " --channel XX.FIX..BHZ noise.txt";
        // 11:00 lies before the change at noon and 13:00 after it, so each time falls in one
        // epoch. The second time leaves out the seconds, which --date accepts. The plain day
        // touches both epochs, and without --date the latest one is taken.
        Result morning = run("--date 2015-04-10T11:00:00 " + base);
        Result afternoon = run("--date 2015-04-10T13:00 " + base);
        Result day = run("--date 2015.0410 " + base);
        Result latest = run(base);
        ASSERT_EQ(morning.status, 0) << morning.err;
        EXPECT_EQ(morning.err, "");
        double m = std::stod(column(morning.out, 3).at(0)), a = std::stod(column(afternoon.out, 3).at(0));
        // The first epoch has half the sensitivity, so the same recorded power means twice the
        // ground amplitude: 20 log10(6e8 / 3e8) = 6.02 dB more in the morning. The tolerance
        // leaves room for two values rounded to two decimals.
        EXPECT_NEAR(m - a, 20 * std::log10(2.0), 0.011) << src;
        EXPECT_NE(morning.out.find("epoch 1 of 2, 2010-01-01T00:00:00 to 2015-04-10T12:00:00"),
                  std::string::npos) << src;
        EXPECT_EQ(bands(day.out), bands(afternoon.out)) << src;
        EXPECT_EQ(bands(latest.out), bands(afternoon.out)) << src;
        // The text stops at "multi." so that it fits both multi.resp and multi.xml. Only the run
        // with a plain day is expected to carry this note, as there the program had to choose
        // between two epochs.
        EXPECT_NE(day.err.find("psdcorr: note: 2 epochs of XX.FIX..BHZ in multi."), std::string::npos) << day.err;
        EXPECT_NE(day.err.find("the one from 2015-04-10T12:00:00, which starts last, is used"),
                  std::string::npos) << day.err;
    }
}

TEST_F(Program, WarningsOnGainsRatesAndOtherUnits) {
    // RESP.repeated_stage_0: its stage gains are far from its stated sensitivity.
    put("r0.resp", slurp(data("resp/RESP.repeated_stage_0")));
    put("noise.txt", spectrum({1.0, 48.0}));
    Result g = run("--resp r0.resp --channel BN.WR0..SHZ noise.txt");
    ASSERT_EQ(g.status, 0) << g.err;
    // rfind with position 0 can match only at the start, so this checks that stderr begins with
    // the warning. The computed product that follows is left open.
    EXPECT_EQ(g.err.rfind("psdcorr: warning: r0.resp, BN.WR0..SHZ: the stage gains multiply to ", 0), 0u)
        << g.err;
    EXPECT_NE(g.err.find("from the stated sensitivity 2.1978e+10; the correction holds the stated one\n"),
              std::string::npos) << g.err;
    // A spectrum of a 100 samples/s record against a 20 samples/s channel.
    put("anmo.xml", slurp(data("stationxml/IU_ANMO_00_BHZ.xml")));
    put("fast.txt", spectrum({1.0, 10.0, 48.0}));
    Result rate = run("--stationxml anmo.xml --channel IU.ANMO.00.BHZ fast.txt");
    ASSERT_EQ(rate.status, 0) << rate.err;
    // The channel's Nyquist frequency is 20 / 2 = 10 Hz. The band at 10 Hz lies on it and the one
    // at 48 Hz far above, which is what the warning names; the run still ends with status 0.
    EXPECT_EQ(rate.err, "psdcorr: warning: the spectrum's top band is at 48 Hz, but the response puts "
                        "out 20 samples/s (Nyquist frequency 10 Hz): a spectrum of another sampling "
                        "rate than the channel's?\n");
    // Pressure is converted to pascal (hectopascal counts 100 times fewer per pascal: 40 dB more
    // power); other units stay as they are; neither has the models.
    const struct {
        const char* units;  // the RESP file's input units
        const char* title;  // the table's first line
        // The middle part of the expected note; the loop puts the fixed beginning and end around
        // it.
        const char* note;
        // With sensitivity 6e8 the first case gives 1e-6 / 3.6e17, or -235.56 dB. For hectopascal
        // the sensitivity per pascal is 6e8 / 100 = 6e6, whose square is 3.6e13, and the level is
        // -195.56 dB.
        double db;          // band 1: 1e-6 / (6e8 / per_si)^2, no conversion by frequency
    } cases[] = {
        {"PA - Pressure in Pascals", "noise spectrum as pressure, dB re 1 Pa^2/Hz",
         "\"PA\", pressure: the table is in dB re 1 Pa^2/Hz", 10 * std::log10(1e-6 / 3.6e17)},
        {"HPA - Pressure in Hectopascals", "noise spectrum as pressure, dB re 1 Pa^2/Hz",
         "\"HPA\", pressure: the table is in dB re 1 Pa^2/Hz", 10 * std::log10(1e-6 / 3.6e13)},
        {"V - Volts", "noise spectrum in the response's input units, dB re 1 (V)^2/Hz",
         "\"V\", not ground motion: the table stays in them (dB re 1 unit^2/Hz)",
         10 * std::log10(1e-6 / 3.6e17)},
    };
    for (const auto& c : cases) {
        std::string p = slurp(fixture("multi.resp"));
        // Replaces the units in every epoch and channel of the file. 35 is the length of the text
        // searched for and must change with it. The loop ends because none of the new unit texts
        // contains the old one.
        for (std::size_t at; (at = p.find("M/S - Velocity in Meters Per Second")) != std::string::npos;)
            p.replace(at, 35, c.units);
        put("pa.resp", p);
        // No --date is given, so the latest epoch with sensitivity 6e8 is used, which the expected
        // levels rely on.
        Result pa = run("--resp pa.resp --channel XX.FIX..BHZ noise.txt");
        ASSERT_EQ(pa.status, 0) << pa.err;
        EXPECT_EQ(pa.err, std::string("psdcorr: note: the input units of XX.FIX..BHZ are ") + c.note +
                              " and the noise models are left out\n");
        EXPECT_EQ(pa.out.rfind(std::string("# psdcorr: ") + c.title + "\n", 0), 0u) << pa.out;
        EXPECT_EQ(column(pa.out, 6), (std::vector<std::string>{"", ""}));
        EXPECT_NEAR(std::stod(column(pa.out, 3).at(0)), c.db, 0.011) << c.units;
    }
}

TEST_F(Program, BadSourcesEndWithOneLineAndNoOutput) {
    const std::string multi = slurp(fixture("multi.resp"));
    std::string list = multi;
    // Puts a blockette 55 line for stage 4 in front of the first stage-0 sensitivity block. One
    // "#" is taken out and written back after the new line, so the rest of the file is unchanged.
    list.replace(list.find("#\nB058F03     Stage sequence number:                 0"), 1,
                 "B055F03     Stage sequence number:                 4\n#");
    std::string gap = multi;
    // 52 is the length of the line up to and including the stage number, so only that number
    // changes, from 2 to 7, and the line count stays as the expected message needs it.
    gap.replace(gap.find("B054F04     Stage sequence number:                 2"), 52,
                "B054F04     Stage sequence number:                 7");
    std::string number = multi;
    // Two zeros become capital letters O, with the length kept. A reader that stopped at the first
    // bad character would take this as 2.5 without complaint; the program must refuse the whole
    // word.
    number.replace(number.find("2.5007894497E+02"), 16, "2.5OO7894497E+02");
    struct Case {
        const char* what;
        std::string resp;  // written as r.resp
        std::string args;
        // 1 when the arguments are in order but the data cannot be used, 2 when the command line
        // itself is wrong. The messages with status 2 also end in the line that points to --help.
        int status;
        std::string msg;
    };
    const std::string anmo = "--stationxml anmo.xml --channel IU.ANMO.00.BHZ";
    // The line numbers in the messages refer to the files as changed above, so editing the fixture
    // multi.resp moves them. The bad channel code has only three parts: an empty location still
    // needs its two dots, as in XX.FIX..BHZ.
    const Case cases[] = {
        {"missing channel", multi, "--resp r.resp --channel XX.FIX..LHZ noise.txt", 1,
         "psdcorr: r.resp holds no channel XX.FIX..LHZ (it holds XX.FIX..BHZ, XX.FIX.10.BHN)\n"},
        {"no epoch covers the time", multi, anmo + " --date 2010-02-27T06:29:59.8 noise.txt", 1,
         "psdcorr: no epoch of IU.ANMO.00.BHZ in anmo.xml covers 2010-02-27T06:29:59.800000 (its "
         "epochs: 2012-03-12T20:28:00 to 2599-12-31T23:59:59)\n"},
        {"unknown stage type", list, "--resp r.resp --channel XX.FIX..BHZ noise.txt", 1,
         "psdcorr: r.resp line 80: XX.FIX..BHZ stage 4 is a response list (blockette 55), which "
         "the library does not evaluate\n"},
        {"malformed number", number, "--resp r.resp --channel XX.FIX..BHZ noise.txt", 1,
         "psdcorr: r.resp line 19: expected a number for the A0 normalization factor, found "
         "\"2.5OO7894497E+02\"\n"},
        {"stage sequence with a gap", gap, "--resp r.resp --channel XX.FIX..BHZ noise.txt", 1,
         "psdcorr: r.resp line 37: XX.FIX..BHZ: the stage sequence has a gap: stage 7 follows "
         "stage 3, stage 4 is missing\n"},
        {"not StationXML", multi, "--stationxml r.resp --channel XX.FIX..BHZ noise.txt", 1,
         "psdcorr: r.resp line 252: not a StationXML document: not well-formed XML (No document "
         "element found)\n"},
        {"two sources", multi, "--resp r.resp --channel XX.FIX..BHZ noise.txt pz.txt", 2,
         "psdcorr: give one response source: a pole-zero table, --resp FILE or --stationxml FILE, "
         "not two\nTry 'psdcorr --help'.\n"},
        {"RESP and StationXML", multi, anmo + " --resp r.resp noise.txt", 2,
         "psdcorr: give one response source: a pole-zero table, --resp FILE or --stationxml FILE, "
         "not two\nTry 'psdcorr --help'.\n"},
        {"no source", multi, "noise.txt", 2,
         "psdcorr: needs a spectrum file and a response: a pole-zero table, --resp FILE or "
         "--stationxml FILE\nTry 'psdcorr --help'.\n"},
        {"no channel", multi, "--resp r.resp noise.txt", 2,
         "psdcorr: --resp needs --channel NET.STA.LOC.CHA\nTry 'psdcorr --help'.\n"},
        {"bad channel", multi, "--resp r.resp --channel XX.FIX.BHZ noise.txt", 2,
         "psdcorr: --channel wants a channel code NET.STA.LOC.CHA (for example NZ.CRLZ.10.HHZ, or "
         "BW.BGLD..EHE without a location), not \"XX.FIX.BHZ\"\nTry 'psdcorr --help'.\n"},
        {"channel of a table", multi, "--channel XX.FIX..BHZ noise.txt pz.txt", 2,
         "psdcorr: --channel chooses a channel of --resp or --stationxml; a pole-zero table holds "
         "one channel\nTry 'psdcorr --help'.\n"},
        {"epoch number of a RESP file", multi, "--resp r.resp --channel XX.FIX..BHZ --epoch 1 noise.txt", 2,
         "psdcorr: --epoch numbers the epochs of a pole-zero table; choose an epoch of --resp by "
         "--date\nTry 'psdcorr --help'.\n"},
        {"bad time", multi, "--resp r.resp --channel XX.FIX..BHZ --date 2015-04-10T25:00 noise.txt", 2,
         "psdcorr: --date wants a day as YYYY.MMDD or an ISO date and time (for example 2003.0312 "
         "or 2003-03-12T06:00), not "
         "\"2015-04-10T25:00\"\nTry 'psdcorr --help'.\n"},
        {"pz-only with a value", multi, "--resp r.resp --channel XX.FIX..BHZ --pz-only=1 noise.txt", 2,
         "psdcorr: option --pz-only takes no value\nTry 'psdcorr --help'.\n"},
    };
    for (const Case& c : cases) {
        // Empties the directory between cases so that files() below lists only what this case
        // left. The quotes cover the directory name alone; the star has to stay outside them to be
        // expanded by the shell.
        std::system(("rm -f '" + dir + "'/*").c_str());
        put("noise.txt", spectrum({1.0}));
        // May be empty: the two cases that name it are refused for their combination of arguments.
        put("pz.txt", "");
        put("r.resp", c.resp);
        put("anmo.xml", slurp(data("stationxml/IU_ANMO_00_BHZ.xml")));
        // An earlier result under the output name. A run that fails must leave it as it was, so
        // the program may not open and truncate it before the input has proved good.
        put("out.tsv", "old\n");
        Result r = run("-o out.tsv " + c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.msg) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(slurp(dir + "/out.tsv"), "old\n") << c.what;
        // The full listing would also show a temporary output file left behind by the failed run.
        EXPECT_EQ(files(), (std::vector<std::string>{"anmo.xml", "noise.txt", "out.tsv", "pz.txt",
                                                     "r.resp"}))
            << c.what;
    }
}

TEST_F(Program, InputsLargerThanAnyRealOneAreRefused) {
    // A spectrum file holds at most 8200 records of 77 characters.
    put("noise.txt", std::string(5u << 20, ' '));
    // A valid response, so that the size of the spectrum file is the only thing to refuse.
    put("s.resp", slurp(data("resp/CMG-3T_LP120_HF50_SG1500_STgroundVel.resp")));
    Result r = run("--resp s.resp --channel XX.YY.00.ZZZ noise.txt");
    EXPECT_EQ(r.status, 1);
    // The real maximum is 8200 * 77 = 631400 bytes, well under the 4 MiB limit; the file written
    // here has 5 MiB.
    EXPECT_EQ(r.err, "psdcorr: noise.txt is larger than 4 MiB, more than any spectrum file holds\n");
}
