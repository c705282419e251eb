// ldio_test.cpp - list-directed writes (item editing, the column-80 rule) and reads.
#include "abend_capture.h"
#include "textio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using textio::Rd;

// List-directed output has no layout to identify a row by, so each row carries a label for the
// failure message.
struct WriteCase {
    const char* what;
    std::vector<textio::WItem> items;
    std::string expected;
};

// A float from 0.1 up to a million prints in fixed form with six digits: 123.456 has k = 3 and so
// three decimals. A double works the same way with 15 digits. Since the form is chosen before
// rounding, 999999.94 keeps zero decimals and prints as 1000000. with a seventh digit, while
// exactly 1000000 takes the exponent form. Texts get no blank between them, and negative zero
// loses its sign.
TEST(ListWrite, EditsEachItemKind) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const WriteCase cases[] = {
        {"text and integer", {"n=", 5}, " n=  5"},
        {"negative integer", {-7}, "   -7"},
        {"zero real", {0.0f}, "   0."},
        {"negative zero real", {-0.0f}, "   0."},
        {"1234567 in exponent form", {1234567.0f}, "     1.23457E+06"},
        {"one", {1.0f}, "     1.00000"},
        {"one half", {0.5f}, "    0.500000"},
        {"123.456", {123.456f}, "     123.456"},
        {"negative fraction", {-0.5f}, "   -0.500000"},
        {"1.0E7", {1.0e7f}, "     1.00000E+07"},
        // The form follows the magnitude before rounding: k digits before the point, 6 - k after.
        {"largest fixed without carry", {999999.4f}, "     999999."},
        {"k = 6 rounds up in fixed form", {999999.94f}, "    1000000."},
        {"k = 6 negative", {-999999.94f}, "   -1000000."},
        {"k = 6 rounds up from .7", {999999.7f}, "    1000000."},
        {"1000000 is past fixed form", {1000000.0f}, "     1.00000E+06"},
        {"k = 0 rounds up to one", {0.99999994f}, "    1.000000"},
        {"k = 1 rounds up to ten", {9.999999f}, "    10.00000"},
        {"0.1 itself is fixed", {0.1f}, "    0.100000"},
        {"largest real below 0.1", {0.099999994f}, "     1.00000E-01"},
        {"below 0.1 negative", {-0.099999994f}, "    -1.00000E-01"},
        {"further below 0.1", {0.09999997f}, "     1.00000E-01"},
        {"below 0.1", {0.0999f}, "     9.99000E-02"},
        {"negative exponent form", {-2.5e-7f}, "    -2.50000E-07"},
        {"texts run together", {"ab", "cd "}, " abcd "},
        {"NaN", {nan}, "             NaN"},
        {"Infinity", {inf}, "        Infinity"},
        {"-Infinity", {-inf}, "       -Infinity"},
        {"double", {1.0}, "      1.00000000000000"},
        {"double below 0.1", {0.09999999999999999}, "      1.00000000000000E-01"},
        {"double below 10^15 rounds up in fixed form", {999999999999999.9}, "     1000000000000000."},
    };
    for (const auto& c : cases) EXPECT_EQ(textio::ldformat(c.items), c.expected) << c.what;
}

// An item that would pass column 80 starts a new record, and each record begins with a blank.
// After 76 characters 77 columns are used, so a blank-padded 5 ends exactly at 80; after 77 it
// moves on. A text longer than a whole record is not split: it gets its own record and runs past
// column 80.
TEST(ListWrite, Column80Rule) {
    const std::string t50(50, 'a'), t51(51, 'b'), t76(76, 'c'), t77(77, 'd'), t72(72, 'e'),
        t73(73, 'f'), t75(75, 'h'), t100(100, 'g');
    // The lengths come in pairs on either side of the limit. Some items count for less than they
    // print: -5 after 76 characters ends in column 81 and stays, and 1.00000 after 72 characters
    // ends in column 84 and stays, but moves on after 73.
    const WriteCase cases[] = {
        {"50 and 51 characters", {t50, t51}, " " + t50 + "\n " + t51},
        {"integer ends at column 80", {t76, 5}, " " + t76 + "  5"},
        {"integer would end at 81", {t77, 5}, " " + t77 + "\n   5"},
        {"sign not counted", {t76, -5}, " " + t76 + "  -5"},
        {"real starts before 80 and reaches beyond", {t72, 1.0f}, " " + t72 + "    1.00000"},
        {"real moved on", {t73, 1.0f}, " " + t73 + "\n     1.00000"},
        {"zero real counts 4", {t75, 0.0f}, " " + t75 + "  0."},
        {"zero real moved on", {t76, 0.0f}, " " + t76 + "\n   0."},
        {"long item on its own record", {"ab", t100, "z"}, " ab\n " + t100 + "\n z"},
        {"long item first", {t100}, " " + t100},
    };
    for (const auto& c : cases) EXPECT_EQ(textio::ldformat(c.items), c.expected) << c.what;
}

TEST(ListRead, IntegersSeparatorsSlashEmptyValuesRepeats) {
    struct Case { const char* rec; Rd rd; int a, b, c; };
    // An empty value between commas leaves its variable alone, and blanks around a comma do not
    // add another one. A slash ends the read successfully with the remaining variables untouched.
    // In 2*7 the value counts twice, and 2* with nothing after it stands for two empty values, so
    // "1 2*" satisfies three variables. Plain "1 2" instead runs into the end of the input, and
    // then even the 1 is not stored. Surplus values such as the 4 are ignored.
    const Case cases[] = {
        {"1 2 3", Rd::Ok, 1, 2, 3},
        {"1,,3", Rd::Ok, 1, -1, 3},
        {" 1 , , 3", Rd::Ok, 1, -1, 3},
        {",2,3", Rd::Ok, -1, 2, 3},
        {"1 /", Rd::Ok, 1, -1, -1},
        {"1/", Rd::Ok, 1, -1, -1},
        {"/", Rd::Ok, -1, -1, -1},
        {"1\t2\t3", Rd::Ok, 1, 2, 3},
        {"1, 2 ,3", Rd::Ok, 1, 2, 3},
        {"1 2 3 4", Rd::Ok, 1, 2, 3},
        {"-4 +5 0", Rd::Ok, -4, 5, 0},
        {"2*7 8", Rd::Ok, 7, 7, 8},
        {"2* 8", Rd::Ok, -1, -1, 8},
        {"3*5", Rd::Ok, 5, 5, 5},
        {"1 2*", Rd::Ok, 1, -1, -1},
        // Failures store nothing.
        {"1 2", Rd::End, -1, -1, -1},
        {"1 x 3", Rd::Error, -1, -1, -1},
        {"1 2.5 3", Rd::Error, -1, -1, -1},
        {"1 2147483648 3", Rd::Error, -1, -1, -1},
        {"0*5 1 2 3", Rd::Error, -1, -1, -1},
        {"'1' 2 3", Rd::Error, -1, -1, -1},
        {"1 + 3", Rd::Error, -1, -1, -1},
    };
    for (const auto& c : cases) {
        // All three start at -1, which marks a variable that was not assigned.
        int a = -1, b = -1, cc = -1;
        EXPECT_EQ(textio::ldread_text(c.rec, {&a, &b, &cc}, textio::kBoth), c.rd) << c.rec;
        EXPECT_EQ(a, c.a) << c.rec;
        EXPECT_EQ(b, c.b) << c.rec;
        EXPECT_EQ(cc, c.c) << c.rec;
    }
}

TEST(ListRead, RealForms) {
    struct Case { const char* rec; float v; };
    // There is no digit count to imply a point here, so 3 is simply 3. As in formatted reads, a
    // sign alone may start the exponent: 1.5+2 is 150.
    const Case cases[] = {
        {"5e-1", 0.5f}, {"5E-1", 0.5f}, {"5d-1", 0.5f}, {"5D-1", 0.5f}, {"3", 3.0f},
        {"-2.5", -2.5f}, {".25", 0.25f}, {"1.0e+2", 100.0f}, {"1.5+2", 150.0f}, {"0.1", 0.1f},
        {"+7.", 7.0f}, {"3.4028235e38", 3.4028235e38f},
    };
    for (const auto& c : cases) {
        float r = -1.0f;
        EXPECT_EQ(textio::ldread_text(c.rec, {&r}), Rd::Ok) << c.rec;
        EXPECT_EQ(r, c.v) << c.rec;
    }
    // Forms that lack digits in the mantissa or the exponent are errors, and so is 1e99, which a
    // float cannot hold. The variable must keep its -1 each time.
    for (const char* bad : {"1.2.3", "e5", "abc", "1e", "1e+", "-", ".", "1e99"}) {
        float r = -1.0f;
        EXPECT_EQ(textio::ldread_text(bad, {&r}, textio::kErr), Rd::Error) << bad;
        EXPECT_EQ(r, -1.0f) << bad;
    }
    double d = 0.0;  // a double item is converted once, at full precision
    EXPECT_EQ(textio::ldread_text("0.1D0", {&d}), Rd::Ok);
    EXPECT_EQ(d, 0.1);
}

TEST(ListRead, Texts) {
    struct Case { const char* rec; const char* a; const char* b; };
    // A doubled quote inside a quoted text stands for one quote. Unquoted text ends at a blank,
    // comma or slash. Text too long for the variable keeps its leftmost four characters, and the
    // rest is dropped, not passed to the next variable. An empty quoted text is a real value and
    // stores blanks, whereas a variable after a slash keeps its dashes.
    const Case cases[] = {
        {"'ab' cd", "ab  ", "cd  "},
        {"'it''s' x", "it's", "x   "},
        {"\"say \"\"hi\"\"\" y", "say ", "y   "},
        {"abcdef,g", "abcd", "g   "},
        {"'a b c d e' z", "a b ", "z   "},
        {"ab/cd", "ab  ", "----"},
        {"'' q", "    ", "q   "},
        {"2*ok", "ok  ", "ok  "},
    };
    for (const auto& c : cases) {
        textio::FText<4> a("----"), b("----");
        EXPECT_EQ(textio::ldread_text(c.rec, {&a, &b}), Rd::Ok) << c.rec;
        EXPECT_EQ(a.view(), c.a) << c.rec;
        EXPECT_EQ(b.view(), c.b) << c.rec;
    }
}

TEST(ListRead, ContinuesOverRecordsAndDiscardsTheRest) {
    // One read takes as many records as its items need. The first uses 1 2 and then the 3 of the
    // next record, and the next read starts on a fresh record.
    textio::testing::StdinFeed in("1 2\n3 4\n\n\n 5\n'ab\ncd' 6\n");
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(textio::ldread(5, {&a, &b, &c}), Rd::Ok);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    ASSERT_EQ(textio::ldread(5, {&a}), Rd::Ok);  // the 4 was discarded, empty records are blanks
    EXPECT_EQ(a, 5);
    textio::FText<6> t;
    ASSERT_EQ(textio::ldread(5, {&t, &b}), Rd::Ok);  // a quoted text goes on over a record end
    EXPECT_EQ(t.view(), "abcd  ");
    EXPECT_EQ(b, 6);
    EXPECT_EQ(textio::ldread(5, {&a}, textio::kEnd), Rd::End);
}

// A failed read still uses up its record, so the next call gets the 2 and does not meet the same
// bad value again. This lets a caller handle the error and simply read again.
TEST(ListRead, FailedReadConsumesItsRecord) {
    textio::testing::StdinFeed in("1 x\n2\n");
    int a = -1, b = -1;
    EXPECT_EQ(textio::ldread(5, {&a, &b}, textio::kErr), Rd::Error);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(textio::ldread(5, {&a}, textio::kErr), Rd::Ok);
    EXPECT_EQ(a, 2);
}

// The first value reads well, but the input ends before the second. Neither variable may change,
// so a caller that handles the end of file keeps both old values.
TEST(ListRead, EndOfInputMidwayStoresNothing) {
    textio::testing::StdinFeed in("0.3\n");
    float lo = 9.0f, hi = 9.0f;
    EXPECT_EQ(textio::ldread(5, {&lo, &hi}, textio::kEnd), Rd::End);
    EXPECT_EQ(lo, 9.0f);
    EXPECT_EQ(hi, 9.0f);
}

TEST(ListRead, UnhandledFailuresEndTheRunWithTheReport) {
    {
        // With no input and no flag passed, the end of file itself ends the run. Each feed lives
        // in its own block, so the two do not overlap.
        textio::testing::StdinFeed in("");
        int a = 0;
        textio::Abend e = textio::testing::expect_abend([&] { textio::ldread(5, {&a}); });
        EXPECT_NE(e.status, 0);
        EXPECT_NE(e.report.find("end of file"), std::string::npos) << e.report;
        EXPECT_NE(e.report.find("unit 5"), std::string::npos) << e.report;
        EXPECT_NE(e.report.find("stdin"), std::string::npos) << e.report;
        EXPECT_NE(e.report.find("reading, sequential, list-directed, external"), std::string::npos)
            << e.report;
    }
    {
        textio::testing::StdinFeed in("12x\n");
        int a = 0;
        // An error the caller does not handle ends the run even when the end of file is handled.
        textio::Abend e = textio::testing::expect_abend([&] { textio::ldread(5, {&a}, textio::kEnd); });
        EXPECT_NE(e.status, 0);
        EXPECT_NE(e.report.find("5010: bad integer"), std::string::npos) << e.report;
        EXPECT_NE(e.report.find("12x"), std::string::npos) << e.report;
    }
}

// The prompt must have reached descriptor 1 by the time the read returns, or a user at a console
// would be asked for input without seeing the question.
TEST(ListRead, PromptIsFlushedBeforeTheConsoleIsRead) {
    std::string seen;
    int n = 0;
    Rd rd;
    {
        textio::testing::OutputCapture out(1);
        textio::testing::StdinFeed in("4\n");
        textio::ldwrite(6, {"Number of pieces"});
        rd = textio::ldread(5, {&n});
        // Read the captured file through a fresh descriptor, without flushing anything here.
        std::ifstream f("/proc/self/fd/1");
        // Opening the path under /proc gives a separate view of the captured file, so only text
        // already flushed to it can be seen. Flushing here would hide a missing flush in the read.
        std::stringstream s;
        s << f.rdbuf();
        seen = s.str();
    }
    // The results are kept in variables outside the block, so these checks run after the capture
    // and the feed are destroyed.
    EXPECT_EQ(rd, Rd::Ok);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(seen, " Number of pieces\n");
}

}  // namespace
