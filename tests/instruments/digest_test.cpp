// The digest of a response: unchanged by writing the same response otherwise, changed by any value
// the correction takes, the same through RESP and StationXML where the values are the same.
#include "response.h"
#include "response_files.h"

#include <gtest/gtest.h>


using namespace resp;

namespace {

using response_files::data;
using response_files::fixture;
using response_files::slurp;

// Replaces every `from` in `s`, which must hold it.
std::string edit(std::string s, const std::string& from, const std::string& to) {
    EXPECT_NE(s.find(from), std::string::npos) << from;
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// The digests of every epoch of a document, in file order.
std::vector<std::string> digests(const std::string& text, bool xml, const std::string& name = "f") {
    std::vector<Response> e;
    std::string err;
    EXPECT_TRUE(xml ? read_stationxml(text, name, nullptr, e, err) : read_resp(text, name, nullptr, e, err)) << err;
    std::vector<std::string> d;
    for (const Response& r : e) d.push_back(digest(r));
    return d;
}

}  // namespace

TEST(Digest, SixteenHexDigitsThatDoNotDependOnTheHost) {
    // The value was worked out apart from the library, by a script that lays out the bytes as
    // response.h describes them (little-endian whatever the host): it holds on every host.
    Response r;
    Stage s;
    s.number = 1;
    s.type = StageType::PolesZeros;
    s.a0 = 2.0;
    s.a0_freq = 1.0;
    s.zeros = {{0.0, 0.0}};
    s.poles = {{-1.0, 1.0}, {-1.0, -1.0}};
    s.has_gain = true;
    s.gain = 1500.0;
    s.gain_freq = 1.0;
    r.stages = {s};
    r.has_sensitivity = true;
    r.sensitivity = 6e8;
    r.sensitivity_freq = 1.0;
    r.input = classify_units("M/S");
    EXPECT_EQ(digest(r), "1c619956a5a495aa");
    // -0 is 0; the epoch's times, file, line and units' spelling are not parameters.
    Response same = r;
    same.stages[0].zeros = {{-0.0, -0.0}};
    same.start = 12345;
    same.file = "other";
    same.line = 99;
    same.input = classify_units("m/s");
    same.stages[0].delay = 3.0;
    EXPECT_EQ(digest(same), digest(r));
}

TEST(Digest, ReformattingChangesNothing) {
    const std::string x = slurp(fixture("multi.xml")), r = slurp(fixture("multi.resp"));
    const std::vector<std::string> dx = digests(x, true), dr = digests(r, false);
    ASSERT_EQ(dx.size(), 3u);
    // Three epochs of different responses.
    EXPECT_NE(dx[0], dx[1]);
    EXPECT_NE(dx[1], dx[2]);
    std::string xs = edit(x, "\n        ", "\n  \t  \r\n        ");
    xs = edit(xs, "<Value>750</Value>", "<Value> 7.5E2 </Value>");
    xs = edit(xs, "<Frequency>1</Frequency>", "<Frequency>1.0</Frequency>");
    xs = edit(xs, "<Real>0.0000000000E+00</Real>", "<Real>0</Real>");
    xs = edit(xs, "<Value>300000000.0</Value>", "<Value>3e8</Value>");
    xs = edit(xs, "<Channel code=\"BHZ\" locationCode=\"\"", "<Channel locationCode=\"\" code=\"BHZ\"");
    xs = edit(xs, "<Response>", "<Response><!-- corrected by hand -->");
    xs = edit(xs, "<Name>m/s</Name>", "<Name>M/S</Name>");
    xs = edit(xs, "startDate=\"2010-01-01T00:00:00Z\" endDate", "startDate=\"2009-06-01T00:00:00Z\" endDate");
    EXPECT_EQ(digests(xs, true, "elsewhere.xml"), dx);
    std::string rs = edit(r, "B058F04     Gain:                                  7.500000E+02",
                          "B058F04     Gain:   750");
    rs = edit(rs, "1.000000E+03", "1000.0");
    rs = edit(rs, "B052F22     Start date:", "#\tmoved\nB052F22     Start date:");
    rs = edit(rs, "2010,001,00:00:00.0000", "2009,152");
    rs = edit(rs, "M/S - Velocity in Meters Per Second", "m/s - velocity");
    EXPECT_EQ(digests(rs, false, "RESP.other"), dr);
    // The same responses through both readers: the fixtures state every value alike.
    EXPECT_EQ(dx, dr);
}

TEST(Digest, EveryValueTheCorrectionTakesChangesIt) {
    const std::string x = slurp(fixture("multi.xml"));
    const std::string first = digests(x, true)[0];
    const struct {
        const char* what;
        std::string from, to;
    } cases[] = {
        {"a doubled stage gain", "<Value>750</Value>", "<Value>1500</Value>"},
        {"a doubled sensitivity", "<Value>300000000.0</Value>", "<Value>600000000.0</Value>"},
        {"the sensitivity's frequency", "<Value>300000000.0</Value>\n            <Frequency>1</Frequency>",
         "<Value>300000000.0</Value>\n            <Frequency>2</Frequency>"},
        {"a pole", "<Real>-2.5000000000E+02</Real>", "<Real>-2.5000000001E+02</Real>"},
        {"A0", "<NormalizationFactor>2.5007894497E+02", "<NormalizationFactor>2.5007894496E+02"},
        {"the transfer type", "LAPLACE (RADIANS/SECOND)", "LAPLACE (HERTZ)"},
        {"a FIR coefficient", "<NumeratorCoefficient i=\"0\">0.02<", "<NumeratorCoefficient i=\"0\">0.021<"},
        {"a decimation factor", "<Factor>10</Factor>", "<Factor>5</Factor>"},
        {"an input rate", "<InputSampleRate>1000</InputSampleRate><Factor>1<",
         "<InputSampleRate>2000</InputSampleRate><Factor>1<"},
        {"the input units' class", "<InputUnits><Name>m/s</Name></InputUnits>\n            <OutputUnits><Name>counts",
         "<InputUnits><Name>m/s**2</Name></InputUnits>\n            <OutputUnits><Name>counts"},
        {"their factor to SI", "<InputUnits><Name>m/s</Name></InputUnits>\n            <OutputUnits><Name>counts",
         "<InputUnits><Name>nm/s</Name></InputUnits>\n            <OutputUnits><Name>counts"},
        {"whether a gain is stated (1 at 0 Hz or none)", "<StageGain><Value>1</Value><Frequency>0</Frequency></StageGain>", ""},
    };
    for (const auto& c : cases) {
        std::string t = x;
        std::size_t p = t.find(c.from);
        ASSERT_NE(p, std::string::npos) << c.what;
        t.replace(p, c.from.size(), c.to);
        EXPECT_NE(digests(t, true)[0], first) << c.what;
    }
}

TEST(Digest, RealFilesThroughRespAndStationXml) {
    // The same service wrote each pair: every value the correction takes is written alike (the
    // digitiser's 13 coefficient stages included), so the digests agree.
    for (const std::string f : {"CMG-3T_LP120_HF50_SG1500_STgroundVel", "130-01_PG1_FR1"}) {
        const std::vector<std::string> r = digests(slurp(data("resp/" + f + ".resp")), false);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r, digests(slurp(data("stationxml/" + f + ".xml")), true)) << f;
    }
}
