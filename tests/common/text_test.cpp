// text_test.cpp - fixed-length text: assignment, comparison, concatenation.
#include "textio.h"

#include <gtest/gtest.h>

namespace {

TEST(FixedText, AssignmentPadsOrCuts) {
    textio::FText<4> t;
    EXPECT_EQ(t.view(), "    ");
    t = "ab";
    EXPECT_EQ(t.view(), "ab  ");
    t = "abcdef";
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_EQ(t.trimmed(), "abcd");
    // The explicit length 3 keeps the text past the NUL; built from the literal alone, the string
    // would end after "a".
    std::string with_nul("a\0b", 3);
    t = with_nul;  // a NUL is an ordinary character
    EXPECT_EQ(t.view(), std::string_view("a\0b ", 4));
    // Positions count from 1, so 3 is the last character before the padding; 9, past the end,
    // reads as a blank.
    EXPECT_EQ(t.at(3), 'b');
    EXPECT_EQ(t.at(9), ' ');
    EXPECT_EQ(t.sub(2, 9), std::string_view("\0b ", 3));
}

TEST(FixedText, ComparisonPadsTheShorter) {
    struct Case { std::string_view a, b; bool eq; };
    // Only trailing blanks are ignored, and case counts.
    const Case cases[] = {
        {"y", "y   ", true}, {"y   ", "y", true}, {"", "   ", true}, {"y", "Y", false},
        {"ab", "abc", false}, {"ab c", "ab", false}, {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(textio::text_equal(c.a, c.b), c.eq) << c.a << "|" << c.b;
    textio::FText<3> y("y");
    EXPECT_TRUE(y == "y");
    EXPECT_TRUE(y == textio::FText<1>("y"));
}

TEST(FixedText, ConcatenationKeepsBlanksAndReadsSourcesFirst) {
    textio::FText<6> t("xyz");
    // The view carries its three padding blanks, so 3 + 6 characters give 9.
    EXPECT_EQ(textio::cat({"ab ", t.view()}), "ab xyz   ");
    // The 8 joined characters are cut to 6; storing "ab" in t before reading it would lose "xy".
    t = textio::cat({"ab", t.view()});  // target is also a source: prefix + head of the old value
    EXPECT_EQ(t.view(), "abxyz ");
    EXPECT_EQ(textio::len_trim("ab  "), 2u);
    EXPECT_EQ(textio::len_trim("    "), 0u);
}

}  // namespace
