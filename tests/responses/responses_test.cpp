// responses_test.cpp - unit tests of the RESP scanner and the calendar helpers of polezero.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "calendar.h"
#include "pztable.h"
#include "rdfile.h"
#include "textio.h"
#include "units.h"
#include "abend_capture.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Abnormal ends hand control back to the test.
// ---------------------------------------------------------------------------------------------

using textio::testing::AbendThrown;

// Fixture for tests that run the scanner. While abends_ exists, an abnormal end arrives as an
// AbendThrown exception that a test can catch. gtest builds a new fixture object for each test, so
// no captured state passes from one to the next.
class WithAbend : public ::testing::Test {
protected:
    // A scan that ends abnormally, or that stops before the last epoch, leaves the RESP unit open,
    // and the next test would then start with it. This also runs after tests that have already
    // closed the unit.
    void TearDown() override { textio::close(units::kResp); }
    textio::testing::AbendCapture abends_;
};

// ---------------------------------------------------------------------------------------------
// RESP fixtures in the old layout ("#" and eleven blanks before a comment), with the variations
// that the newer files bring (tabs, the location line).
// ---------------------------------------------------------------------------------------------

struct Epoch {
    // Year and day of the year: 1994,246 is 3 September 1994.
    std::string start = "1994,246";
    // The scanner turns this text into year 2100, day 1; otherwise the end is written like the
    // start, if wanted with a time after the day.
    std::string end = "No Ending Time";
    // The scanner uses two parts of this value: the leading letter, where B means roots in hertz,
    // and the word in brackets, which decides whether units and A0 are read at all.
    std::string tfline = "A [Laplace Transform (Rad/sec)]";
    // When false, a gain block stands where the poles-and-zeros heading would be, and the epoch
    // offers no roots to read.
    bool pz_stage = true;  // a poles-and-zeros stage at its line
    std::string stage = "1";
    std::string inunits = "M/S - Velocity in Meters Per Second";
    std::string a0 = "1.000000E+00";
    std::string fn = "1.000000E+00";
    std::vector<std::pair<std::string, std::string>> zeros;
    std::vector<std::pair<std::string, std::string>> poles;
    // Only the last block carries ds and fds; earlier ones get 7.0 for both, so a scan that stops
    // at the wrong block shows up in the result. A readable epoch needs "0" as the last entry.
    std::vector<std::string> sens_stages = {"0"};  // the sensitivity blocks, in order
    std::string ds = "2.000000E+09";
    std::string fds = "2.000000E-02";
    // 0 ends the epoch right after the frequency, 1 adds the calibrations line, 2 also a "#" line.
    // It applies to the last sensitivity block only.
    int tail = 2;          // lines after the frequency of sensitivity
    bool tabs = false;
    bool location = false;
};

// Pads or cuts the label to 51 characters, so that the value starts in column 52 whatever the
// label's length.
std::string val(const std::string& label, const std::string& v) {
    std::string s = label;
    s.resize(51, ' ');
    return s + v + "\n";
}

// One root line: the index ends in column 15, the real part fills columns 16 to 29 and the
// imaginary part 30 to 43, followed by two zero errors. The numbers come as text, so a test
// decides their exact spelling.
std::string pzline(const char* blk, int i, const std::string& re, const std::string& im) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "%s%5d%14s%14s  0.000000E+00  0.000000E+00\n", blk, i, re.c_str(),
                  im.c_str());
    return buf;
}

// Writes one epoch as RESP text. The scanner finds its lines by their distance from the "CHANNEL
// RESPONSE DATA" line M: without a location line the start date is at M+4, the end date at M+5 and
// the stage's heading at M+8. Adding or removing a line here therefore changes what is read, not
// just how the file looks.
std::string text_of(const Epoch& e) {
    const std::string c = e.tabs ? "#\t\t" : "#           ";
    std::string t;
    t += c + "======== CHANNEL RESPONSE DATA ========\n";
    t += "B050F03     Station:     TEST\nB050F16     Network:     XX\n";
    // Moves every later line of the epoch down by one, start and end dates included; the scanner
    // has to allow for it.
    if (e.location) t += "B052F03     Location:    ??\n";
    t += "B052F04     Channel:     BHZ\n";
    t += "B052F22     Start date:  " + e.start + "\n";
    t += "B052F23     End date:    " + e.end + "\n";
    t += c + "=======================================\n";
    if (e.pz_stage) {
        t += c + "+               +--------------------------------------------+                +\n";
        t += c + "+               |   Response (Poles & Zeros),  TEST ch BHZ   |                +\n";
        t += c + "+               +--------------------------------------------+                +\n#\n";
        t += val("B053F03     Transfer function type:", e.tfline);
        t += val("B053F04     Stage sequence number:", e.stage);
        t += val("B053F05     Response in units lookup:", e.inunits);
        t += val("B053F06     Response out units lookup:", "V - Volts");
        t += val("B053F07     A0 normalization factor:", e.a0);
        t += val("B053F08     Normalization frequency:", e.fn);
        t += val("B053F09     Number of zeroes:", std::to_string(e.zeros.size()));
        t += val("B053F14     Number of poles:", std::to_string(e.poles.size()));
        // The two heading lines are written even for a count of 0, and the same goes for the
        // poles. The scanner must step over them in that case too.
        t += c + "Complex zeroes:\n" + c + "  i  real          imag          real_error    imag_error\n";
        for (std::size_t i = 0; i < e.zeros.size(); ++i)
            t += pzline("B053F10-13", static_cast<int>(i), e.zeros[i].first, e.zeros[i].second);
        t += c + "Complex poles:\n" + c + "  i  real          imag          real_error    imag_error\n";
        for (std::size_t i = 0; i < e.poles.size(); ++i)
            t += pzline("B053F15-18", static_cast<int>(i), e.poles[i].first, e.poles[i].second);
    } else {
        // The heading of this block falls on M+8, the same place as the "Response" heading, so the
        // scanner looks at the expected line and finds another kind of stage.
        t += c + "+                  +---------------------------------------+                  +\n";
        t += c + "+                  |       Channel Gain,  TEST ch BHZ      |                  +\n";
        t += c + "+                  +---------------------------------------+                  +\n#\n";
        t += val("B058F03     Stage sequence number:", "1");
        t += val("B058F04     Gain:", "2.000000E+03");
    }
    for (std::size_t b = 0; b < e.sens_stages.size(); ++b) {
        const bool last = b + 1 == e.sens_stages.size();
        t += "#\n";
        t += c + "+                  +---------------------------------------+                  +\n";
        t += c + "+                  |   Channel Sensitivity,  TEST ch BHZ   |                  +\n";
        t += c + "+                  +---------------------------------------+                  +\n#\n";
        t += val("B058F03     Stage sequence number:", e.sens_stages[b]);
        // 7.0 in the blocks before the last is a marker that no test expects as a result.
        t += val("B058F04     Sensitivity:", last ? e.ds : "7.000000E+00");
        t += val("B058F05     Frequency of sensitivity:", (last ? e.fds : "7.000000E+00") + " HZ");
        if (!last || e.tail >= 1) t += val("B058F06     Number of calibrations:", "0");
        if (!last || e.tail >= 2) t += "#\n";
    }
    return t;
}

// Writes the text to a file of its own directory under gtest's temporary one and returns the path.
// Binary mode keeps the line ends as given, and trunc removes what an earlier run left. The stream
// is closed by the time the caller has the path. Tests that may run at the same time must use
// different names, or one would overwrite the other's file.
std::string write_raw(const std::string& name, const std::string& text) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "pz_resp";
    std::filesystem::create_directories(dir);
    const std::filesystem::path p = dir / name;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
    return p.string();
}

// Two comment lines as a file header, then the epochs in the given order, which is the order in
// which the scanner counts them.
std::string write_resp(const std::string& name, const std::vector<Epoch>& epochs) {
    std::string t = "#           << IRIS SEED Reader, Release 4.8 >>\n#\n";
    for (const Epoch& e : epochs) t += text_of(e);
    return write_raw(name, t);
}

// The caller's variables of one run, kept between calls as the driver keeps them.
struct Out {
    // Start and end as year and day of the year, then the units code: 0 displacement, 1 velocity,
    // 2 acceleration. The scanner leaves a field alone when it does not recognise the line, so
    // tests preset odd values to see that.
    int byr = 0, bjday = 0, eyr = 0, ejday = 0, units = 0;
    // The stage-0 sensitivity and its frequency, then the A0 factor and the normalization
    // frequency.
    float ds = 0, fds = 0, nf = 0, fnf = 0;
    int nz = 0, np = 0;
    // Only the first nz or np entries belong to the current epoch; entries behind them may be left
    // from an earlier call.
    float zeror[polezero::kMaxPz] = {}, zeroi[polezero::kMaxPz] = {}, poler[polezero::kMaxPz] = {},
          polei[polezero::kMaxPz] = {};
};

// Reads epoch k, counted from 1, of the ikr epochs the caller expects. The file stays open between
// calls and is closed after epoch ikr, so a file is read with k = 1, 2, ... ikr in turn and with
// the same ikr.
void scan(const std::string& path, int k, int ikr, Out& o) {
    polezero::rdfile(path, k, ikr, o.byr, o.bjday, o.eyr, o.ejday, o.units, o.ds, o.fds, o.nf,
                     o.fnf, o.nz, o.zeror, o.zeroi, o.np, o.poler, o.polei);
}

// A scan that must succeed: an abnormal end fails the test with its report.
void scan_ok(const std::string& path, int k, int ikr, Out& o) {
    try {
        scan(path, k, ikr, o);
    } catch (const AbendThrown& end) {
        // FAIL() returns from this helper only. The calling test goes on with whatever the scan
        // had stored, so further failures may follow this one.
        FAIL() << "run ended (" << end.status << "): " << end.report;
    }
}

const std::pair<std::string, std::string> kZ0 = {"0.000000E+00", "0.000000E+00"};

// ---------------------------------------------------------------------------------------------
// Lines laid out in columns
// ---------------------------------------------------------------------------------------------

TEST(ExpandTabs, TabAdvancesToNextColumnSixKPlusOne) {
    // Tab stops are at columns 7, 13, 19 and so on. "#" fills column 1, the first tab leads to 7
    // and the second to 13, where X lands behind 12 columns.
    struct Case {
        std::string raw;
        std::string want;  // the laid-out line without its trailing blanks
    } cases[] = {
        {"#\t\tX", "#           X"},                 // the comment prefix is 12 columns
        {"\tX", "      X"},                          // from column 1 to 7
        {"abcde\tX", "abcde X"},                     // from column 6 to 7
        {"abcdef\tX", "abcdef      X"},              // a tab in column 7 goes on to 13
        {"a\t\t\tX", "a                 X"},         // 7, 13, 19
        {"no tabs at all", "no tabs at all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Starts with other text so that a short or empty raw line shows whether the rest of the
        // buffer is blanked.
        textio::FText<polezero::kLineLen> line("junk");
        polezero::expand_tabs(c.raw, line);
        EXPECT_EQ(std::string(line.trimmed()), c.want) << "raw: " << c.raw;
    }
}

TEST(ExpandTabs, CutToTheBufferLength) {
    textio::FText<polezero::kLineLen> line;
    polezero::expand_tabs(std::string(95, 'a') + "\tb", line);  // the tab would reach column 97
    // at() counts from 1. The 95 letters end in column 95, the tab in column 96 leads to stop 6 *
    // 16 + 1 = 97, and one blank is left between.
    EXPECT_EQ(line.at(95), 'a');
    EXPECT_EQ(line.at(96), ' ');
    EXPECT_EQ(line.at(97), 'b');
    polezero::expand_tabs(std::string(99, 'a') + "\tbcd", line);  // the blanks run past the end
    // Here the tab stands in column 100 and the next stop would be 103, so "bcd" has no room.
    // Column 100 must be a blank, and nothing may be written behind the buffer.
    EXPECT_EQ(line.at(100), ' ');
}

// ---------------------------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------------------------

TEST(Invjulday, MonthBoundariesInCommonAndLeapYears) {
    // Days outside the year are not refused. Zero and negative days stay in January with the
    // number as it is, and days past the end run on in December: day 366 of a common year gives
    // 366 - 334 = 32, day 400 of a leap year 400 - 335 = 65.
    struct Case {
        int leap, jday, mo, dy;
    } cases[] = {
        {0, -5, 1, -5}, {0, 0, 1, 0},     {0, 1, 1, 1},     {0, 31, 1, 31},   {0, 32, 2, 1},
        {0, 59, 2, 28}, {0, 60, 3, 1},    {1, 59, 2, 28},   {1, 60, 2, 29},   {1, 61, 3, 1},
        {0, 90, 3, 31}, {1, 91, 3, 31},   {0, 91, 4, 1},    {0, 120, 4, 30},  {0, 121, 5, 1},
        {0, 151, 5, 31}, {0, 181, 6, 30}, {0, 212, 7, 31},  {0, 243, 8, 31},  {0, 246, 9, 3},
        {0, 273, 9, 30}, {0, 304, 10, 31}, {0, 334, 11, 30}, {0, 335, 12, 1}, {1, 335, 11, 30},
        {0, 365, 12, 31}, {1, 366, 12, 31}, {0, 366, 12, 32}, {1, 400, 12, 65},
    };
    for (const Case& c : cases) {
        // Neither value occurs in the table, so an output that was not set is noticed.
        int mo = -99, dy = -99;
        polezero::invjulday(c.leap, mo, dy, c.jday);
        EXPECT_EQ(mo, c.mo) << "leap " << c.leap << " day " << c.jday;
        EXPECT_EQ(dy, c.dy) << "leap " << c.leap << " day " << c.jday;
    }
}

// The rule is divisibility by 4 alone, without the exception for centuries: 1900 and 2100 count as
// leap years. Year 0 and negative years follow the same rule.
TEST(Leapyr, EveryFourthYearByTheSinglePrecisionQuotient) {
    const std::pair<int, int> cases[] = {{1996, 1}, {1995, 0}, {1900, 1}, {2000, 1}, {2100, 1},
                                         {0, 1},    {2599, 0}, {9999, 0}, {-4, 1},   {-3, 0}};
    for (const auto& [yr, leap] : cases) EXPECT_EQ(polezero::leapyr(yr), leap) << yr;
}

// The number is year + month/100 + day/10000, so 3 September 1994 is 1994 + 0.09 + 0.0003 =
// 1994.0903. It is compared as printed text, so the rounding of the binary fraction does not
// matter. Day 32, which invjulday can return, gives .1232.
TEST(Datenum, FourDecimalsAreMonthAndDay) {
    struct Case {
        int yr, mo, dy;
        const char* want;  // (f9.4)
    } cases[] = {
        {1994, 9, 3, "1994.0903"}, {2100, 1, 1, "2100.0101"}, {1996, 2, 29, "1996.0229"},
        {0, 1, 0, "   0.0100"},    {9999, 12, 31, "9999.1231"}, {2599, 12, 31, "2599.1231"},
        {1995, 12, 32, "1995.1232"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textio::format("(f9.4)", {formats::datenum(c.yr, c.mo, c.dy)}), c.want);
}

// ---------------------------------------------------------------------------------------------
// The scanner
// ---------------------------------------------------------------------------------------------

using Rdfile = WithAbend;

TEST_F(Rdfile, WorkedLayoutReadCompletely) {
    Epoch e;
    e.zeros = {kZ0, kZ0};
    e.poles = {{"-1.234000E-02", "1.234000E-02"}, {"-1.234000E-02", "-1.234000E-02"},
               {"-3.918000E+01", "4.912000E+01"}, {"-3.918000E+01", "-4.912000E+01"}};
    e.a0 = "3.948580E+03";
    e.fn = "2.000000E-02";
    const std::string p = write_resp("worked", {e});
    Out o;
    scan_ok(p, 1, 1, o);
    EXPECT_EQ(o.byr, 1994);
    EXPECT_EQ(o.bjday, 246);
    // "No Ending Time" is stored as 2100, day 1.
    EXPECT_EQ(o.eyr, 2100);
    EXPECT_EQ(o.ejday, 1);
    EXPECT_EQ(o.units, 1);
    // Exact comparison is intended: for a stage in rad/s the value must be the float nearest to
    // the written decimal, with no arithmetic applied to it.
    EXPECT_EQ(o.nf, 3.94858e3f);
    EXPECT_EQ(o.fnf, 2.0e-2f);
    EXPECT_EQ(o.ds, 2.0e9f);
    EXPECT_EQ(o.fds, 2.0e-2f);
    ASSERT_EQ(o.nz, 2);
    ASSERT_EQ(o.np, 4);
    EXPECT_EQ(o.poler[2], -39.18f);
    EXPECT_EQ(o.polei[3], -49.12f);
    // Epoch 1 of 1 is also the last one, so the scan has to close the file.
    EXPECT_FALSE(textio::is_open(units::kResp));
}

TEST_F(Rdfile, UnitsLongestTextFirstUnmatchedKeepsValue) {
    // "M/S**2" must be tried before "M/S", as the shorter text would also fit an acceleration. The
    // match is on upper case, and a bare "M/S" with nothing after it is not enough, while "M -"
    // is.
    struct Case {
        std::string tfline, inunits;
        int want;
    } cases[] = {
        {"A [Laplace Transform (Rad/sec)]", "M/S**2 - Acceleration in Meters Per Second Squared", 2},
        {"A [Laplace Transform (Rad/sec)]", "M/S - Velocity in Meters Per Second", 1},
        {"A [Laplace Transform (Rad/sec)]", "M - Displacement in Meters", 0},
        {"B [Analog (Hz)]", "M - Displacement in Meters", 0},
        {"A [Laplace Transform (Rad/sec)]", "M -", 0},
        {"A [Laplace Transform (Rad/sec)]", "M/S", 9},
        {"A [Laplace Transform (Rad/sec)]", "COUNTS - Digital Counts", 9},
        {"A [Laplace Transform (Rad/sec)]", "m/s - velocity", 9},
    };
    for (const Case& c : cases) {
        Epoch e;
        e.tfline = c.tfline;
        e.inunits = c.inunits;
        const std::string p = write_resp("units", {e});
        Out o;
        // Not one of the codes 0, 1 and 2, so it remains visible when no unit text matches.
        o.units = 9;
        scan_ok(p, 1, 1, o);
        EXPECT_EQ(o.units, c.want) << c.tfline << " / " << c.inunits;
    }
}

TEST_F(Rdfile, TransferTypeNeitherLaplaceNorAnalogKeepsUnitsAndA0) {
    Epoch e;
    e.tfline = "A [Digital]";
    e.zeros = {{"1.000000E+00", "0.000000E+00"}};
    const std::string p = write_resp("notype", {e});
    Out o;
    o.units = 7;
    o.nf = 5.0f;
    o.fnf = 6.0f;
    // Past the transfer-function line the scan goes straight to the zero count: the stage line is
    // then taken as the zero count and the input-units line as the pole count.
    EXPECT_THROW(scan(p, 1, 1, o), AbendThrown);
    EXPECT_EQ(o.units, 7);
    EXPECT_EQ(o.nf, 5.0f);
    EXPECT_EQ(o.fnf, 6.0f);
    // This 1 comes from the stage sequence number, read in place of the zero count. The next line,
    // "M/S - Velocity ...", is no number, and there the run ends.
    EXPECT_EQ(o.nz, 1);
}

// A poles-and-zeros stage is read in full whatever its sequence number, one digit or two; the
// scanner does not insist on stage 1.
TEST_F(Rdfile, StageNumberOtherThanOneReadsTheSameLines) {
    for (const char* stage : {"1", "2", "3", "12"}) {
        Epoch e;
        e.stage = stage;
        e.inunits = "M/S**2 - Acceleration";
        e.a0 = "4.500000E+02";
        e.fn = "5.000000E-01";
        e.zeros = {kZ0};
        e.poles = {{"-2.000000E+00", "0.000000E+00"}};
        const std::string p = write_resp("stage", {e});
        Out o;
        scan_ok(p, 1, 1, o);
        EXPECT_EQ(o.units, 2) << stage;
        EXPECT_EQ(o.nf, 450.0f) << stage;
        EXPECT_EQ(o.fnf, 0.5f) << stage;
        EXPECT_EQ(o.nz, 1) << stage;
        EXPECT_EQ(o.poler[0], -2.0f) << stage;
        EXPECT_EQ(o.ds, 2.0e9f) << stage;
    }
}

TEST_F(Rdfile, HertzStageConvertedToRadiansPerSecond) {
    Epoch e;
    e.tfline = "B [Analog (Hz)]";
    e.a0 = "2.000000E+00";
    e.zeros = {kZ0, {"1.000000E+00", "-3.000000E+00"}};
    e.poles = {{"-1.000000E+00", "1.000000E+00"}, {"-1.000000E+00", "-1.000000E+00"},
               {"-5.000000E+01", "0.000000E+00"}, {"-2.000000E-02", "3.000000E-02"},
               {"-1.000000E+03", "0.000000E+00"}};
    const std::string p = write_resp("hz", {e});
    Out o;
    scan_ok(p, 1, 1, o);
    // 2 pi in single precision. The expected values below are computed in float as well, because
    // they are compared exactly.
    const float tp = 6.2831855f;
    // Turning roots from hertz into rad/s multiplies each factor of the transfer function by 2 pi,
    // so A0 has to be multiplied by (2 pi)^(poles - zeros) to keep the response. Here that is 5 -
    // 2 = 3, about 2 * 248.05 = 496.1. The grouping of the products matters: another order may
    // round differently in the last bit.
    EXPECT_EQ(o.nf, 2.0f * (tp * (tp * tp)));
    EXPECT_EQ(o.fnf, 1.0f);  // as written
    EXPECT_EQ(o.zeror[1], 1.0f * tp);
    EXPECT_EQ(o.zeroi[1], -3.0f * tp);
    EXPECT_EQ(o.poler[3], -2.0e-2f * tp);
    EXPECT_EQ(o.polei[3], 3.0e-2f * tp);
    EXPECT_EQ(o.poler[4], -1000.0f * tp);

    // More zeros than poles: the reciprocal of the positive power.
    e.zeros = {kZ0, kZ0, kZ0};
    e.poles = {{"-1.000000E+00", "0.000000E+00"}};
    const std::string q = write_resp("hzneg", {e});
    scan_ok(q, 1, 1, o);
    // One pole and three zeros give the power -2: 2 / (2 pi)^2, about 0.0507. The expected value
    // takes the reciprocal first and then multiplies, again to match the rounding.
    EXPECT_EQ(o.nf, 2.0f * (1.0f / (tp * tp)));
}

// The letter A means no conversion, also with the word "Analog": the letter decides about hertz,
// and the word only about which lines are read.
TEST_F(Rdfile, RadianStageReturnedAsRead) {
    Epoch e;
    e.a0 = "2.000000E+00";
    e.zeros = {{"1.000000E+00", "0.000000E+00"}};
    e.poles = {{"-5.000000E+01", "0.000000E+00"}, {"-1.000000E+00", "0.000000E+00"}};
    for (const char* tf : {"A [Laplace Transform (Rad/sec)]", "A [Analog (Rad/sec)]"}) {
        e.tfline = tf;
        const std::string p = write_resp("rad", {e});
        Out o;
        scan_ok(p, 1, 1, o);
        EXPECT_EQ(o.nf, 2.0f) << tf;
        EXPECT_EQ(o.zeror[0], 1.0f) << tf;
        EXPECT_EQ(o.poler[0], -50.0f) << tf;
    }
}

TEST_F(Rdfile, HeldOverValuesAreNotConvertedAgain) {
    Epoch hz;
    hz.tfline = "B [Analog (Hz)]";
    hz.a0 = "2.000000E+00";
    hz.zeros = {{"1.000000E+00", "0.000000E+00"}};
    hz.poles = {{"-1.000000E+00", "1.000000E+00"}, {"-1.000000E+00", "-1.000000E+00"}};
    Epoch none;  // no poles-and-zeros stage at its line
    // This epoch has dates and a sensitivity but no roots or A0, so those must stay as the first
    // call returned them, already in rad/s.
    none.pz_stage = false;
    none.start = "2004,001";
    none.ds = "9.000000E+08";
    Epoch rad;  // a stage in rad/s after the hertz one
    rad.zeros = {{"3.000000E+00", "0.000000E+00"}};
    rad.a0 = "5.000000E+00";
    const std::string p = write_resp("held", {hz, none, rad});
    Out o;
    scan_ok(p, 1, 3, o);
    // A copy taken before the second call, since that call works on the same variables.
    const Out first = o;
    // Only the second scan runs under the capture. It has to be ended before the checks, or their
    // own output would be swallowed.
    testing::internal::CaptureStderr();
    scan_ok(p, 2, 3, o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("epoch 2"), std::string::npos) << err;
    EXPECT_NE(err.find(p), std::string::npos) << err;
    EXPECT_EQ(o.bjday, 1);
    EXPECT_EQ(o.ds, 9.0e8f);
    // After epoch 1, A0 is 2 * 2 pi = 12.57, for two poles and one zero. Converting the held
    // values once more would make it about 79 and also scale the roots.
    EXPECT_EQ(o.nf, first.nf);
    EXPECT_EQ(o.zeror[0], first.zeror[0]);
    EXPECT_EQ(o.poler[1], first.poler[1]);
    EXPECT_EQ(o.polei[1], first.polei[1]);
    scan_ok(p, 3, 3, o);
    // The new stage replaces the held values and is taken as written; the hertz setting of epoch 1
    // must not carry over to it.
    EXPECT_EQ(o.nf, 5.0f);
    EXPECT_EQ(o.zeror[0], 3.0f);
}

TEST_F(Rdfile, HertzLetterWithoutLaplaceOrAnalogConvertsOnlyWhatItRead) {
    // No "Lap"/"Ana": the scanner goes from the transfer-function line straight to the counts, so
    // the A0 line is not read and the held-over A0 stays as it was; the zeros and poles this call
    // reads from its hertz stage are converted.
    std::string t;
    // Written out by hand, because text_of() always puts the stage, units and A0 lines between the
    // transfer type and the counts, and this scan does not step over them.
    t += "#           ======== CHANNEL RESPONSE DATA ========\n";
    t += "B050F03     Station:     TEST\nB050F16     Network:     XX\nB052F04     Channel:     BHZ\n";
    t += "B052F22     Start date:  1994,246\nB052F23     End date:    No Ending Time\n";
    t += "#           =======================================\n";
    t += "#           +               +------------------------------------+                +\n";
    t += "#           +               |   Response (Poles & Zeros), TEST   |                +\n";
    t += "#           +               +------------------------------------+                +\n#\n";
    // The lower-case "analog" does not match, while the letter B still marks the stage as hertz.
    t += val("B053F03     Transfer function type:", "B [analog (Hz)]");
    t += val("B053F09     Number of zeroes:", "1");
    t += val("B053F14     Number of poles:", "1");
    t += "#           Complex zeroes:\n#             i  real          imag\n";
    t += pzline("B053F10-13", 0, "1.000000E+00", "2.000000E+00");
    t += "#           Complex poles:\n#             i  real          imag\n";
    t += pzline("B053F15-18", 0, "-3.000000E+00", "0.000000E+00");
    t += "#\n#           +\n#           +                  |   Channel Sensitivity,  TEST ch BHZ   |\n";
    // As in text_of(), the stage number is the third line after the "Channel Sensitivity" heading;
    // the scanner counts on this distance.
    t += "#\n#\n" + val("B058F03     Stage sequence number:", "0");
    t += val("B058F04     Sensitivity:", "1.000000E+00") + val("B058F05     Frequency of sensitivity:", "1.0");
    const std::string p = write_raw("hzodd", t);
    Out o;
    // Values that the file does not contain, so that the checks below can tell kept from read.
    o.nf = 4.0f;
    o.fnf = 3.0f;
    o.units = 2;
    scan_ok(p, 1, 1, o);
    const float tp = 6.2831855f;
    EXPECT_EQ(o.nf, 4.0f);
    EXPECT_EQ(o.fnf, 3.0f);
    EXPECT_EQ(o.units, 2);
    EXPECT_EQ(o.zeror[0], 1.0f * tp);
    EXPECT_EQ(o.zeroi[0], 2.0f * tp);
    EXPECT_EQ(o.poler[0], -3.0f * tp);
}

// Covers poles only, zeros only, and neither. A scanner that did not step over the headings of an
// empty list would lose its place, and the roots or the sensitivity that follow would come out
// wrong.
TEST_F(Rdfile, ZeroCountsReadNoLinesButSkipTheHeadings) {
    Epoch e;
    e.poles = {{"-7.000000E+00", "1.000000E+00"}};
    Epoch f;
    f.zeros = {{"-8.000000E+00", "2.000000E+00"}};
    f.ds = "3.000000E+03";
    Epoch g;
    g.ds = "4.000000E+03";
    const std::string p = write_resp("counts", {e, f, g});
    Out o;
    scan_ok(p, 1, 3, o);
    EXPECT_EQ(o.nz, 0);
    EXPECT_EQ(o.np, 1);
    EXPECT_EQ(o.poler[0], -7.0f);
    scan_ok(p, 2, 3, o);
    EXPECT_EQ(o.nz, 1);
    EXPECT_EQ(o.np, 0);
    EXPECT_EQ(o.zeror[0], -8.0f);
    EXPECT_EQ(o.ds, 3.0e3f);
    scan_ok(p, 3, 3, o);
    // The counts must be set to 0, not kept: with neither zeros nor poles in this epoch, the
    // arrays may still hold roots of the earlier ones.
    EXPECT_EQ(o.nz, 0);
    EXPECT_EQ(o.np, 0);
    EXPECT_EQ(o.ds, 4.0e3f);
}

TEST_F(Rdfile, ThirdOfThreeClosesAndAFourthSearchesPastTheEnd) {
    Epoch a, b, c;
    a.start = "2001,001";
    b.start = "2002,002";
    c.start = "2003,003";
    const std::string p = write_resp("three", {a, b, c});
    Out o;
    scan_ok(p, 1, 3, o);
    scan_ok(p, 2, 3, o);
    // Two of three epochs are read, so the file has to stay open, as the next call continues from
    // where this one stopped.
    EXPECT_TRUE(textio::is_open(units::kResp));
    scan_ok(p, 3, 3, o);
    EXPECT_EQ(o.byr, 2003);
    EXPECT_EQ(o.bjday, 3);
    EXPECT_FALSE(textio::is_open(units::kResp));

    // Announcing four epochs for a file of three keeps the unit open after the third. The fourth
    // call then searches for another heading, reaches the end of the file and ends the run.
    for (int k = 1; k <= 3; ++k) scan_ok(p, k, 4, o);
    EXPECT_TRUE(textio::is_open(units::kResp));
    try {
        scan(p, 4, 4, o);
        ADD_FAILURE() << "a fourth epoch was found";
    } catch (const AbendThrown& end) {
        EXPECT_NE(end.status, 0);
    }
}

TEST_F(Rdfile, StageSensitivityBlocksPassedOver) {
    Epoch e;
    // The blocks for stages 1 and 2 come first and carry 7.0 for both values; the scan must read
    // on to the one for stage 0.
    e.sens_stages = {"1", "2", "0"};
    e.ds = "8.388610E+08";
    e.fds = "1.000000E+00";
    const std::string p = write_resp("sens", {e});
    Out o;
    scan_ok(p, 1, 1, o);
    EXPECT_EQ(o.ds, 8.38861e8f);
    EXPECT_EQ(o.fds, 1.0f);
}

// Once the sensitivity and its frequency are read, the epoch is complete. The file may therefore
// end at once, after one more line or after two, and the last scan still closes it.
TEST_F(Rdfile, EndOfFileWithinTheTwoLinesAfterTheSensitivity) {
    for (int tail : {0, 1, 2}) {
        Epoch e;
        e.tail = tail;
        e.ds = "6.000000E+02";
        const std::string p = write_resp("tail", {e});
        Out o;
        scan_ok(p, 1, 1, o);
        EXPECT_EQ(o.ds, 600.0f) << tail;
        EXPECT_FALSE(textio::is_open(units::kResp));
    }
}

// Here the only sensitivity block belongs to stage 1, so the search for stage 0 runs into the end
// of the file. That is an abnormal end, since the sensitivity would otherwise stay unset.
TEST_F(Rdfile, EndOfFileElsewhereEndsTheRun) {
    Epoch e;
    e.sens_stages = {"1"};  // no stage-0 block
    const std::string p = write_resp("nozero", {e});
    Out o;
    try {
        scan(p, 1, 1, o);
        ADD_FAILURE() << "the run went on";
    } catch (const AbendThrown& end) {
        EXPECT_NE(end.status, 0);
    }
}

TEST_F(Rdfile, NewerLayoutTabsAndLocationLine) {
    // Bit 0 of v switches the tabs and bit 1 the location line, so the four passes cover neither,
    // tabs only, location only and both.
    for (int v = 0; v < 4; ++v) {
        Epoch e;
        e.tabs = (v & 1) != 0;
        e.location = (v & 2) != 0;
        e.start = "2016,323";
        // The time after the day is passed over; only 2599 and 365 are stored.
        e.end = "2599,365,23:59:59.0000";
        e.zeros = {kZ0};
        const std::string p = write_resp("newer", {e});
        Out o;
        scan_ok(p, 1, 1, o);
        EXPECT_EQ(o.byr, 2016) << v;
        EXPECT_EQ(o.bjday, 323) << v;
        EXPECT_EQ(o.eyr, 2599) << v;
        EXPECT_EQ(o.ejday, 365) << v;
        EXPECT_EQ(o.units, 1) << v;
        EXPECT_EQ(o.nz, 1) << v;
        EXPECT_EQ(o.ds, 2.0e9f) << v;
    }
}

TEST_F(Rdfile, UnrecognisedStartAndEndKeepTheirValues) {
    Epoch e;
    e.start = "1994,246";
    const std::string p = write_resp("dates", {e});
    // Shift the start and end lines by one: "Start" is then not at M+4, "End" not at M+5.
    std::ifstream in(p);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same path is written again below, so it is closed here first.
    in.close();
    const std::size_t at = t.find("B052F04");
    t.insert(at, "B052F05     Comment:     none\n");
    // Keep M+8 on the "Response" line by dropping the "===" line after the end line.
    const std::size_t eq = t.find("#           ====================");
    t.erase(eq, t.find('\n', eq) - eq + 1);
    {
        // The block closes the stream, so that the whole text is on disk before the scan opens it.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << t;
    }
    Out o;
    o.byr = 1111;
    o.bjday = 22;
    o.eyr = 3333;
    o.ejday = 44;
    scan_ok(p, 1, 1, o);
    EXPECT_EQ(o.byr, 1111);
    EXPECT_EQ(o.bjday, 22);
    EXPECT_EQ(o.eyr, 3333);
    EXPECT_EQ(o.ejday, 44);
    // The units are read although the dates were not, which shows that the scan went on past the
    // shifted lines to the stage.
    EXPECT_EQ(o.units, 1);
}

TEST_F(Rdfile, TwentyFiveZerosAndPolesFitMoreEndTheRun) {
    auto many = [](int n) {
        std::vector<std::pair<std::string, std::string>> v;
        // The roots are -1, -2, ... -n, so entry 24 must be -25. From -10 on the text is 14
        // characters long and fills its column, leaving no blank after the index; a reader that
        // splits at blanks would not find the number.
        for (int i = 0; i < n; ++i) v.push_back({"-" + std::to_string(i + 1) + ".000000E+00", "0.000000E+00"});
        return v;
    };
    Epoch ok;
    ok.zeros = many(25);
    ok.poles = many(25);
    const std::string p = write_resp("twentyfive", {ok});
    Out o;
    scan_ok(p, 1, 1, o);
    EXPECT_EQ(o.nz, 25);
    EXPECT_EQ(o.poler[24], -25.0f);

    // First pass 26 zeros, second pass 26 poles. The bad epoch comes second so that the report has
    // to name the right one, not simply the first.
    for (int which = 0; which < 2; ++which) {
        Epoch first;
        Epoch bad;
        (which == 0 ? bad.zeros : bad.poles) = many(26);
        const std::string q = write_resp("toomany", {first, bad});
        scan_ok(q, 1, 2, o);
        try {
            scan(q, 2, 2, o);
            ADD_FAILURE() << "26 accepted";
        } catch (const AbendThrown& end) {
            EXPECT_NE(end.status, 0);
            // The report must name the file, the epoch and the count, which is what a user needs
            // to find the stage in a long RESP file.
            EXPECT_NE(end.report.find(q), std::string::npos) << end.report;
            EXPECT_NE(end.report.find("epoch 2"), std::string::npos) << end.report;
            EXPECT_NE(end.report.find("26"), std::string::npos) << end.report;
        }
    }
}

TEST_F(Rdfile, UnreadableNumberEndsTheRun) {
    Epoch e;
    // Letters in place of the A0 value must end the run; taking them as 0 would go unnoticed in
    // the result.
    e.a0 = "one";
    const std::string p = write_resp("letters", {e});
    Out o;
    try {
        scan(p, 1, 1, o);
        ADD_FAILURE() << "letters read as a number";
    } catch (const AbendThrown& end) {
        EXPECT_NE(end.status, 0);
    }
}

TEST_F(Rdfile, MissingFileIsReportedAndNotCreated) {
    const std::filesystem::path p =
        std::filesystem::path(::testing::TempDir()) / "pz_resp" / "no.such.RESP";
    // The directory has to exist, so that the missing file is the only reason for the failure and
    // an open that creates files could succeed and be noticed below.
    std::filesystem::create_directories(p.parent_path());
    // Removes what an earlier run may have created, which would otherwise hide or imitate a
    // failure.
    std::filesystem::remove(p);
    Out o;
    try {
        scan(p.string(), 1, 1, o);
        ADD_FAILURE() << "a missing file was read";
    } catch (const AbendThrown& end) {
        EXPECT_NE(end.status, 0);
        EXPECT_NE(end.report.find("no.such.RESP"), std::string::npos) << end.report;
    }
    EXPECT_FALSE(std::filesystem::exists(p));
}

}  // namespace
