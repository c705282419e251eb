// layout_test.cpp - formatted writes and reads through record layouts, on strings and text
// variables: every edit descriptor, repeats, groups, reversion, asterisks and non-finite values.
#include "abend_capture.h"
#include "textio.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using textio::Rd;

// One row of a write test. The expected text is the whole output of the call: records are joined
// by a newline, with none after the last record.
struct WriteCase {
    const char* layout;
    std::vector<textio::WItem> items;
    std::string expected;
};

// Takes a half-open pointer range so that tables of different lengths can share it. EXPECT_EQ lets
// the remaining rows run after a mismatch, and the streamed layout tells which row failed.
void check(const WriteCase* b, const WriteCase* e) {
    for (; b != e; ++b) EXPECT_EQ(textio::format(b->layout, b->items), b->expected) << b->layout;
}

// A number too wide for its field fills the field with asterisks and is not cut: 123 under i2
// gives two, and -5 under i1 gives one because the sign needs a column. Text differs: a1 keeps the
// leftmost character of abc, while a5 pads ab on the left. In i4.3 the second number is a minimum
// digit count, so 7 becomes 007. For an integer item g5.1 acts like i5.
TEST(FormatWrite, IntegerAndText) {
    const WriteCase cases[] = {
        {"(i5)", {42}, "   42"},
        {"(i5)", {-42}, "  -42"},
        {"(i2)", {123}, "**"},
        {"(i2)", {-5}, "-5"},
        {"(i1)", {-5}, "*"},
        {"(i)", {-17}, "-17"},
        {"(i4.3)", {7}, " 007"},
        {"(I6)", {0}, "     0"},
        {"(i5)", {2147483647}, "*****"},
        {"(g5.1)", {42}, "   42"},
        {"(a)", {"ab  "}, "ab  "},
        {"(a5)", {"ab"}, "   ab"},
        {"(a1)", {"abc"}, "a"},
        {"(A2,a3)", {"xyz", "q"}, "xy  q"},
    };
    check(std::begin(cases), std::end(cases));
}

// The zero before the point is dropped when the field is one column short: 0.5 takes four columns
// as 0.50, fits f3.2 as .50, and overflows f2.2. Rounding works on the exact binary value, so
// 0.125 and 2.5 are true ties and go to the even digit, 0.12 and 2. The sign is decided after
// rounding, which is why -0.04 under f5.1 prints without a minus while -0.06 keeps it.
TEST(FormatWrite, FixedPoint) {
    const WriteCase cases[] = {
        {"(f9.4)", {1994.0903}, "1994.0903"},
        {"(f9.4,3x,f9.4)", {1994.0903, 2100.0101}, "1994.0903   2100.0101"},
        {"(f5.2)", {0.125}, " 0.12"},  // an exact tie rounds to even
        {"(f5.2)", {0.375}, " 0.38"},
        {"(f4.2)", {0.5}, "0.50"},
        {"(f3.2)", {0.5}, ".50"},       // no room for the zero
        {"(f4.2)", {-0.5}, "-.50"},
        {"(f2.2)", {0.5}, "**"},
        {"(f5.1)", {-0.04}, "  0.0"},  // rounds to zero: no minus sign
        {"(f5.1)", {-0.06}, " -0.1"},
        {"(f4.0)", {2.5}, "  2."},
        {"(f4.0)", {0.4}, "  0."},
        {"(f6.2)", {-1.005f}, " -1.00"},  // the float's exact value is below the tie
        {"(f3.0)", {1000.0}, "***"},
        {"(f10.3)", {1.0e6f}, "**********"},
        {"(f12.3)", {1.0e6f}, " 1000000.000"},
    };
    check(std::begin(cases), std::end(cases));
}

// The mantissa lies between 0.1 and 1, so 12345.678 is 0.1235 times ten to the fifth. If rounding
// carries the mantissa up to 1, the exponent goes up instead: 9.9996 under e10.3 is 0.99996E+01
// and becomes 0.100E+02. An explicit exponent width is a hard limit: with e1, 1.0e8 needs the
// exponent 9 and fits, but 1.0e10 needs 11 and fills the field with asterisks.
TEST(FormatWrite, Exponent) {
    const WriteCase cases[] = {
        {"(e12.4)", {12345.678}, "  0.1235E+05"},
        {"(e10.4)", {-1.0}, "-.1000E+01"},
        {"(e9.4)", {-1.0}, "*********"},
        {"(e12.4)", {0.0}, "  0.0000E+00"},
        {"(e12.4)", {-0.0}, "  0.0000E+00"},
        {"(e10.3)", {9.9996}, " 0.100E+02"},
        {"(e12.4)", {1.0e-5f}, "  0.1000E-04"},
        {"(e12.4)", {1.0e100}, "  0.1000+101"},  // three exponent digits: the letter gives way
        {"(e12.4)", {1.0e-100}, "  0.1000E-99"},
        {"(e12.4)", {1.0e-101}, "  0.1000-100"},
        {"(e12.4e3)", {1.0e100}, " 0.1000E+101"},
        {"(e12.4e1)", {1.0e10}, "************"},
        {"(e12.4e1)", {1.0e8}, "   0.1000E+9"},
        {"(d12.4)", {1.0}, "  0.1000D+01"},
    };
    check(std::begin(cases), std::end(cases));
}

// Magnitudes from 0.1 up to ten to the number of digits print in fixed form, and others in
// exponent form. With g15.7, 9999999 is still fixed and 12345678 is not. The fixed form leaves the
// exponent's columns blank at the end: four normally, five with e3. Under g8.7 only 8 - 4 = 4
// columns remain for 1.000000, so all eight are filled with asterisks. Zero needs two columns for
// its digit and point, so g6.1 holds it and g5.1 does not.
TEST(FormatWrite, General) {
    const WriteCase cases[] = {
        {"(g15.7)", {0.0f}, "         0.    "},
        {"(g15.7)", {1.0f}, "   1.000000    "},
        {"(g15.7)", {0.00001234f}, "  0.1234000E-04"},
        {"(g15.7)", {9999999.0f}, "   9999999.    "},
        {"(g15.7)", {12345678.0f}, "  0.1234568E+08"},
        {"(g15.7)", {-1.5f}, "  -1.500000    "},
        {"(g15.7)", {0.1f}, "  0.1000000    "},
        {"(g15.7)", {0.09999999f}, "  0.9999999E-01"},
        {"(g15.7)", {99.999999f}, "   100.0000    "},  // rounding moves the point
        {"(g15.7)", {4.0f}, "   4.000000    "},
        {"(g13.6)", {3.14159265}, "  3.14159    "},
        {"(2g13.6)", {1.0e-20f, -2.5e6f}, " 0.100000E-19-0.250000E+07"},
        {"(g12.4e3)", {1.0}, "  1.000     "},
        {"(g8.7)", {1.0f}, "********"},  // no room for the fixed form: the whole field
        {"(g5.1)", {0.0f}, "*****"},
        {"(g6.1)", {0.0f}, "0.    "},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormatWrite, NonFiniteValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const WriteCase cases[] = {
        {"(f9.2)", {nan}, "      NaN"},
        {"(f9.2)", {inf}, " Infinity"},
        {"(f9.2)", {-inf}, "-Infinity"},
        {"(f8.2)", {inf}, "     Inf"},
        {"(f8.2)", {-inf}, "    -Inf"},
        {"(f3.1)", {inf}, "Inf"},
        {"(f3.1)", {-inf}, "***"},
        {"(f3.1)", {nan}, "NaN"},
        {"(f2.1)", {nan}, "**"},
        {"(e15.7)", {-inf}, "      -Infinity"},
        {"(e8.1)", {nan}, "     NaN"},
        {"(g15.7)", {inf}, "       Infinity"},  // the whole field, no trailing blanks
        {"(g15.7)", {nan}, "            NaN"},
        {"(g4.1)", {-inf}, "-Inf"},
    };
    check(std::begin(cases), std::end(cases));
}

// With no items left, output runs on through literals and stops at the next data descriptor, so a
// layout that begins with a literal still writes it. A colon stops it earlier. With items left
// after the closing parenthesis, a new record starts at the last top-level group, repeat count
// included: (i2,2(i3)) with six items writes 1 2 3, then 4 5, then 6. Tabs move the position
// without erasing, so later text overwrites only the columns it covers.
TEST(FormatWrite, LayoutControl) {
    std::vector<textio::WItem> twelve;
    // Twelve items under 5g15.7 need three records of five, five and two. The layout has no inner
    // group, so each record starts over from its beginning and repeats the 1x.
    for (int i = 1; i <= 12; ++i) twelve.emplace_back(static_cast<float>(i));
    // Five fields of 15 columns, each ending in the four blanks of the fixed form.
    const std::string g5 = "   1.000000       2.000000       3.000000       4.000000       5.000000    ";
    const WriteCase cases[] = {
        {"(1x,i2,2x,a)", {5, "z"}, "  5  z"},
        {"('it''s',i2)", {3}, "it's 3"},
        {"(\"q\",a)", {"z"}, "qz"},
        {"('mv junk ',a)", {"abc"}, "mv junk abc"},
        {"('sort ',a,'>junk')", {"abc"}, "sort abc>junk"},
        {"(i3,' items')", {3}, "  3 items"},
        {"(i3,' items')", {}, ""},
        {"('n=',i3)", {}, "n="},
        {"(a)", {}, ""},
        {"(/)", {}, "\n"},
        {"(8(/))", {}, "\n\n\n\n\n\n\n\n"},
        {"(a,/,a)", {"x", "y"}, "x\ny"},
        {"(a,2/,a)", {"x", "y"}, "x\n\ny"},
        {"(i2,:,' x')", {1}, " 1"},
        {"(i2,:,' x')", {1, 2}, " 1 x\n 2"},
        {"(t5,a,t1,a)", {"x", "y"}, "y   x"},
        {"(a,tl1,a)", {"ab", "c"}, "ac"},
        {"(a,tr2,a)", {"a", "b"}, "a  b"},
        {"(1x,5g15.7)", twelve, " " + g5 + "\n" +
             "    6.000000       7.000000       8.000000       9.000000       10.00000    \n" +
             "    11.00000       12.00000    "},
        {"(i2,(i3))", {1, 2, 3, 4}, " 1  2\n  3\n  4"},
        {"(i2,2(i3))", {1, 2, 3, 4, 5, 6}, " 1  2  3\n  4  5\n  6"},
        {"(8(i2,';'))", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " 1; 2; 3; 4; 5; 6; 7; 8;\n 9;10;"},
        {"(2(i1,2(a1)))", {1, "a", "b", 2, "c"}, "1ab2c"},
        {"(8(i4,',',i3,',',i2,':',i2,';'))", {1994, 46, 3, 5, 1994, 246, 12, 30},
         "1994, 46, 3: 5;1994,246,12:30;"},
        {" ( I2 , 1X , F5.1 ) ", {7, 2.25}, " 7   2.2"},
    };
    check(std::begin(cases), std::end(cases));
}

TEST(FormatWrite, ItemsFromASpan) {
    // The array is larger than the list on purpose. Only the first ten elements are given values
    // and passed on by count, so the output must stop at 9 and ignore the other six.
    std::array<textio::WItem, 16> items;
    for (int i = 0; i < 10; ++i) items[static_cast<std::size_t>(i)] = textio::WItem(i);
    EXPECT_EQ(textio::format("(4i2)", textio::WList(items.data(), 10)), " 0 1 2 3\n 4 5 6 7\n 8 9");
}

// A text variable is written as one record and padded with blanks to its full length. The name
// also goes out at its full eight characters: 5 + 8 + 5 makes 18, and two blanks fill the 20.
TEST(FormatWrite, InternalRecord) {
    textio::FText<20> temp("old content here");
    textio::FText<8> name("abc");
    textio::fwrite_text(temp.span(), "('sort ',a,'>junk')", {name});
    EXPECT_EQ(temp.view(), "sort abc     >junk  ");
    // Two names take 16 of the 20 columns. The third, for which the layout has to start over, ends
    // the run with this message.
    textio::Abend e = textio::testing::expect_abend(
        [&] { textio::fwrite_text(temp.span(), "(a,a)", {name, name, name}); });
    EXPECT_NE(e.report.find("record longer than its text variable"), std::string::npos) << e.report;
    // The slash asks for a second record, which a single text variable does not have. Both texts
    // are short, so the length is not the cause here.
    e = textio::testing::expect_abend([&] { textio::fwrite_text(temp.span(), "(a/a)", {"x", "y"}); });
    EXPECT_NE(e.report.find("internal"), std::string::npos) << e.report;
}

// Three kinds of misuse, each with its own message: a layout that does not parse or has numbers
// out of range, an item whose type does not suit its descriptor, and items left over with nothing
// to edit them. The last must be detected, since starting the layout over would otherwise go on
// without end. In (i2,2('-')) the i2 serves the first item, but the second pass covers only the
// group, which holds no data descriptor.
TEST(FormatWrite, ProgramFaultsEndTheRun) {
    struct Case { const char* layout; std::vector<textio::WItem> items; const char* text; };
    const Case cases[] = {
        {"(i3", {1}, "bad record layout"},
        {"i3", {1}, "bad record layout"},
        {"(f8)", {1.0f}, "bad record layout"},
        {"(q3)", {1}, "bad record layout"},
        {"('abc)", {1}, "bad record layout"},
        {"(f8.99999)", {1.0f}, "bad record layout"},
        {"(40000x,i2)", {1}, "bad record layout"},
        {"(i3)", {1.0f}, "does not match"},
        {"(f8.2)", {1}, "does not match"},
        {"(a)", {3}, "does not match"},
        {"('x')", {1}, "no data descriptor"},
        {"(i2,2('-'))", {1, 2}, "no data descriptor"},
    };
    // The report is searched for a part of its text, so the rest of its wording may change without
    // breaking these rows.
    for (const auto& c : cases) {
        textio::Abend e = textio::testing::expect_abend([&] { textio::format(c.layout, c.items); });
        EXPECT_NE(e.status, 0);
        EXPECT_NE(e.report.find(c.text), std::string::npos) << c.layout << "\n" << e.report;
    }
}

// A layout that cannot be used is reported against the unit and transfer it was given for.
TEST(FormatWrite, BadLayoutReportNamesItsUnitAndTransfer) {
    // The searched text runs over a line end, so it also fixes the order of the unit line and the
    // transfer line.
    textio::Abend e = textio::testing::expect_abend([] { textio::fwrite(6, "(i3", {1}); });
    EXPECT_NE(e.report.find("unit 6, file \"stdout\"\n  transfer: writing, sequential, formatted, "
                            "external\n"), std::string::npos) << e.report;
    int v = 0;
    e = textio::testing::expect_abend([&] { textio::fread(5, "(i3", {&v}); });
    EXPECT_NE(e.report.find("unit 5, file \"stdin\"\n  transfer: reading, sequential, formatted, "
                            "external\n"), std::string::npos) << e.report;
    // A plain char array serves as the text variable here. Its report names no unit, and its
    // transfer line has no access method.
    char rec[8];
    e = textio::testing::expect_abend([&] { textio::fwrite_text(rec, "(i3", {1}); });
    EXPECT_NE(e.report.find("internal record (text variable)\n  transfer: writing, formatted, "
                            "internal\n"), std::string::npos) << e.report;
}

// Parentheses nest 60 deep, the layout's own pair included; one more is a bad layout, for writes
// and reads alike.
TEST(FormatLayout, NestingLimit) {
    // Puts the given number of parentheses around a single i2, so nested(2) is ((i2)).
    const auto nested = [](int levels) {
        return std::string(static_cast<std::size_t>(levels), '(') + "i2" +
               std::string(static_cast<std::size_t>(levels), ')');
    };
    // Two items make the layout start over, so the deepest allowed nesting is tested on the second
    // pass as well as on the first.
    EXPECT_EQ(textio::format(nested(60), {1, 2}), " 1\n 2");
    int a = 0;
    EXPECT_EQ(textio::fread_text("34", nested(60), {&a}), Rd::Ok);
    EXPECT_EQ(a, 34);
    textio::Abend e = textio::testing::expect_abend([&] { textio::format(nested(61), {1}); });
    EXPECT_NE(e.report.find("bad record layout"), std::string::npos) << e.report;
    e = textio::testing::expect_abend([&] { textio::fread_text("34", nested(61), {&a}); });
    EXPECT_NE(e.report.find("bad record layout"), std::string::npos) << e.report;
}

// ---------------------------------------------------------------------------------------------

TEST(FormatRead, Integers) {
    // Both variables start at -1, so an expected -1 means nothing was stored. The items member
    // chooses whether one or two variables are passed.
    struct Case { const char* layout; const char* rec; Rd rd; int a, b; int items = 1; };
    // Blanks inside a field are skipped, so " -1 2" under i5 is -12, and a record that is too
    // short reads as if blanks followed, so an empty one gives 0. A comma ends a field before its
    // width is used up, and the next field starts after it. In the row "12 1.5" the first field is
    // good and the second is not, yet the first variable also keeps its -1: values are stored only
    // when the whole read succeeds.
    const Case cases[] = {
        {"(i3)", "1234", Rd::Ok, 123, -1},
        {"(i3)", "12", Rd::Ok, 12, -1},
        {"(i3)", "", Rd::Ok, 0, -1},
        {"(i)", "12 34", Rd::Ok, 1234, -1},
        {"(i)", "5,6", Rd::Ok, 5, -1},
        {"(i,i)", "5,6", Rd::Ok, 5, 6, 2},
        {"(i3,i3)", "1,2", Rd::Ok, 1, 2, 2},
        {"(i5)", " -1 2", Rd::Ok, -12, -1},
        {"(i2,1x,i2)", "12x34", Rd::Ok, 12, 34, 2},
        {"(2x,i2)", "  12", Rd::Ok, 12, -1},
        {"(t3,i2)", "xx12", Rd::Ok, 12, -1},
        {"(i4)", "+7", Rd::Ok, 7, -1},
        {"(2i3)", "  1  2", Rd::Ok, 1, 2, 2},
        {"(g5.0)", "  42", Rd::Ok, 42, -1},
        {"(i3)", "1a3", Rd::Error, -1, -1},
        {"(i3,i3)", "12 1.5", Rd::Error, -1, -1, 2},
        {"(i3)", "1-2", Rd::Error, -1, -1},
        {"(i12)", "99999999999", Rd::Error, -1, -1},
    };
    for (const auto& c : cases) {
        int a = -1, b = -1;
        // With kBoth, errors and end of file come back as the return value, so a failing row does
        // not end the run.
        Rd rd = c.items == 2 ? textio::fread_text(c.rec, c.layout, {&a, &b}, textio::kBoth)
                             : textio::fread_text(c.rec, c.layout, {&a}, textio::kBoth);
        EXPECT_EQ(rd, c.rd) << c.layout << " " << c.rec;
        EXPECT_EQ(a, c.a) << c.layout << " " << c.rec;
        EXPECT_EQ(b, c.b) << c.layout << " " << c.rec;
    }
}

TEST(FormatRead, Reals) {
    struct Case { const char* layout; const char* rec; Rd rd; float v; };
    // Without a point in the data, the descriptor's digit count places one: 125 under f5.2 is
    // 1.25. A written point overrides it. The exponent is applied afterwards, so 12e1 under f5.2
    // is 0.12 times 10, or 1.2. A sign alone can start an exponent, as in 1.0+2 for 100. The value
    // 1e99 is well formed but beyond the range of a float, which counts as an error.
    const Case cases[] = {
        {"(f5.2)", "  125", Rd::Ok, 1.25f},
        {"(f5.2)", "1.5", Rd::Ok, 1.5f},
        {"(f5.2)", "1 2 5", Rd::Ok, 1.25f},
        {"(f5.0)", "5e-1", Rd::Ok, 0.5f},
        {"(e10.0)", "5E-1", Rd::Ok, 0.5f},
        {"(g10.0)", "5d-1", Rd::Ok, 0.5f},
        {"(f10.0)", "5D-1", Rd::Ok, 0.5f},
        {"(f10.2)", "5e-1", Rd::Ok, 0.005f},  // implied decimals apply to the digits
        {"(f6.2)", "1.0+2", Rd::Ok, 100.0f},
        {"(f5.2)", "12e1", Rd::Ok, 1.2f},
        {"(f5.2)", "", Rd::Ok, 0.0f},
        {"(f8.3)", "-.5", Rd::Ok, -0.5f},
        {"(f4.1,f4.1)", "1.5,", Rd::Ok, 1.5f},
        {"(e14.6)", " 1.234560E+02", Rd::Ok, 123.456f},
        {"(f9.4)", "1994.0903", Rd::Ok, 1994.0903f},
        {"(f5.2)", "1.2.3", Rd::Error, -1.0f},
        {"(f5.2)", "1x", Rd::Error, -1.0f},
        {"(f5.2)", "1e", Rd::Error, -1.0f},
        {"(f8.2)", "1e99", Rd::Error, -1.0f},
    };
    for (const auto& c : cases) {
        float v = -1.0f;
        EXPECT_EQ(textio::fread_text(c.rec, c.layout, {&v}, textio::kBoth), c.rd) << c.layout << " " << c.rec;
        // Exact comparison is intended: the value read must be the same float that the compiler
        // makes from the literal.
        EXPECT_EQ(v, c.v) << c.layout << " " << c.rec;
    }
    // The double nearest 0.1 differs from the float nearest 0.1, so this fails if the value passes
    // through a float on the way.
    double d = 0.0;
    EXPECT_EQ(textio::fread_text("0.1", "(f10.0)", {&d}), Rd::Ok);
    EXPECT_EQ(d, 0.1);
}

TEST(FormatRead, Texts) {
    // The change from x to y after column 80 shows which part of the record is kept. A plain a
    // takes its width from the variable, here 80.
    const std::string hundred = std::string(80, 'x') + std::string(20, 'y');
    textio::FText<80> line("old");
    EXPECT_EQ(textio::fread_text(hundred, "(a)", {&line}), Rd::Ok);
    EXPECT_EQ(line.view(), std::string(80, 'x'));
    EXPECT_EQ(textio::fread_text("", "(a)", {&line}), Rd::Ok);
    EXPECT_EQ(line.view(), std::string(80, ' '));

    // The variable has three characters and starts as dashes, so any position that the read leaves
    // alone would show.
    struct Case { const char* layout; const char* rec; const char* v; };
    const Case cases[] = {
        {"(a1)", "yes", "y  "},
        {"(a)", "yes", "yes"},
        {"(a)", " y", " y "},
        {"(a5)", "abcde", "cde"},  // wider than the variable: its rightmost characters
        {"(a2)", "abcd", "ab "},
        {"(a5)", "ab", "   "},    // the field's rightmost characters are blanks past the end
        {"(2x,a)", "abcdefg", "cde"},
    };
    for (const auto& c : cases) {
        textio::FText<3> t("---");
        EXPECT_EQ(textio::fread_text(c.rec, c.layout, {&t}), Rd::Ok) << c.layout;
        EXPECT_EQ(t.view(), c.v) << c.layout << " " << c.rec;
    }
    textio::FText<3> t;  // a comma does not end a text field
    EXPECT_EQ(textio::fread_text("a,1,2", "(a)", {&t}), Rd::Ok);
    EXPECT_EQ(t.view(), "a,1");
    textio::FText<4> a;
    int n = 0;
    // The i4 takes the first four columns, 1x skips the blank after them, and the plain a takes
    // four characters for its variable.
    EXPECT_EQ(textio::fread_text("  12 name", "(i4,1x,a)", {&n, &a}), Rd::Ok);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(a.view(), "name");
}

// Reads revert like writes: a new record, from the last top-level group with its repeat count.
TEST(FormatRead, ReversionTakesNewRecords) {
    // The reads below share this input and each goes on where the one before stopped. They are
    // checked with ASSERT_EQ because a failed read would make the later results meaningless.
    textio::testing::StdinFeed in(" 1  2  3\n  4  5\n  6  7\n  8\n 9 10\n");
    int v[8] = {};
    ASSERT_EQ(textio::fread(5, "(i2,2(i3))", {&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]}), Rd::Ok);
    EXPECT_EQ((std::vector<int>(v, v + 6)), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The record "  8" gives a blank field, which reads as 0, and then 8. The third item starts a
    // new record and takes 9 from " 9 10".
    ASSERT_EQ(textio::fread(5, "(2i2)", {&v[6], &v[7], &v[0]}), Rd::Ok);  // skips the rest of "  7"
    EXPECT_EQ((std::vector<int>{v[6], v[7], v[0]}), (std::vector<int>{0, 8, 9}));
    // Out of records while items remain: nothing is assigned.
    EXPECT_EQ(textio::fread(5, "(i2)", {&v[1], &v[2]}, textio::kEnd), Rd::End);
    // The 2 comes from the first read of this test.
    EXPECT_EQ(v[1], 2);
}

// A reverted pass that reaches no data descriptor is a fault of the layout, reported as on writes.
TEST(FormatRead, RevertedPassWithoutDataEndsTheRun) {
    // The empty records after the first make sure that input is still available, so the end of
    // file cannot be what stops the run.
    textio::testing::StdinFeed in(" 1\n\n\n");
    int a = 0, b = 0;
    textio::Abend e = textio::testing::expect_abend([&] { textio::fread(5, "(i2,2('-'))", {&a, &b}); });
    EXPECT_NE(e.report.find("layout has no data descriptor for the items"), std::string::npos)
        << e.report;
    // The first field had already read as 1, but the run ended before anything was stored.
    EXPECT_EQ(a, 0);
}

TEST(FormatRead, EndOfInternalRecordAndReport) {
    int a = -1, b = -1;
    // The slash moves on to a second record, and a text variable has only one, so the read meets
    // the end of file. The 1 already read is not stored.
    EXPECT_EQ(textio::fread_text("1", "(i2,/,i2)", {&a, &b}, textio::kEnd), Rd::End);
    EXPECT_EQ(a, -1);
    // The i4 takes the first four columns and 1x the fifth, so i2 gets 7x and fails. The carets in
    // the report stand under the i2 of the layout and the 7 of the data.
    textio::Abend e = textio::testing::expect_abend([&] { textio::fread_text("  12 7x", "(i4,1x,i2)", {&a, &b}); });
    EXPECT_EQ(e.status, 2);
    // Number and text of the error, the kind of transfer, and carets under the layout part and the
    // data last used.
    EXPECT_EQ(e.report,
              "I/O error 5010: bad integer\n"
              "  internal record (text variable)\n"
              "  transfer: reading, formatted, internal\n"
              "  layout: (i4,1x,i2)\n"
              "                 ^\n"
              "  data:     12 7x\n"
              "               ^\n");
}

}  // namespace
