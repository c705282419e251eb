// julday_test.cpp - day of year, the two-digit year rule and the leap flag of window list dates.
#include <gtest/gtest.h>

#include "julday.h"

namespace {

struct DayCase {
    int leap, mo, dy, jday;
};

TEST(Julday, DayOfYearTable) {
    const DayCase cases[] = {
        // First of every month, common and leap year: each entry of the month table.
        {0, 1, 1, 1},    {1, 1, 1, 1},    {0, 2, 1, 32},   {1, 2, 1, 32},   {0, 3, 1, 60},
        {1, 3, 1, 61},   {0, 4, 1, 91},   {1, 4, 1, 92},   {0, 5, 1, 121},  {1, 5, 1, 122},
        {0, 6, 1, 152},  {1, 6, 1, 153},  {0, 7, 1, 182},  {1, 7, 1, 183},  {0, 8, 1, 213},
        {1, 8, 1, 214},  {0, 9, 1, 244},  {1, 9, 1, 245},  {0, 10, 1, 274}, {1, 10, 1, 275},
        {0, 11, 1, 305}, {1, 11, 1, 306}, {0, 12, 1, 335}, {1, 12, 1, 336},
        // Ends of the year and of February.
        {0, 12, 31, 365}, {1, 12, 31, 366}, {0, 2, 28, 59}, {1, 2, 29, 60},
        // Dates of the window list examples: 15 Feb 1994 and 3 Sep 1994.
        {0, 2, 15, 46}, {0, 9, 3, 246},
        // Days are checked against 1..31 only, not against the month's length.
        {0, 2, 31, 62}, {1, 4, 31, 122},
    };
    for (const DayCase& c : cases) {
        int jday = -99;
        EXPECT_TRUE(prespec::julday(c.leap, c.mo, c.dy, jday)) << c.mo << "/" << c.dy;
        EXPECT_EQ(jday, c.jday) << "leap " << c.leap << " month " << c.mo << " day " << c.dy;
    }
}

// A month outside the table or a day outside 1..31 (however far: no sum may overflow) is refused
// and leaves the day of year as it was.
TEST(Julday, DateOutsideRangeIsRefusedAndLeavesDayOfYear) {
    const int kMax = 2147483647, kMin = -2147483647 - 1;
    const struct {
        int mo, dy;
    } cases[] = {
        {0, 1},   {13, 1},   {-1, 1},   {100, 1},  {kMin, 1},   {kMax, 1},
        {1, 0},   {1, 32},   {12, -1},  {12, 32},  {12, kMax},  {3, kMax}, {1, kMin},
        {13, 32}, {0, kMax},
    };
    for (const auto& c : cases) {
        int jday = 777;
        EXPECT_FALSE(prespec::julday(1, c.mo, c.dy, jday)) << c.mo << "/" << c.dy;
        EXPECT_EQ(jday, 777) << c.mo << "/" << c.dy;
    }
}

TEST(YearRule, TwoDigitYearsAndFullYears) {
    const struct {
        int typed, full, leap;
    } cases[] = {
        {70, 1970, 0}, {72, 1972, 1}, {94, 1994, 0}, {95, 1995, 0}, {96, 1996, 1}, {99, 1999, 0},
        {0, 2000, 1},  {1, 2001, 0},  {4, 2004, 1},  {23, 2023, 0}, {69, 2069, 0}, {68, 2068, 1},
        // Three or more digits are the year itself.
        {100, 100, 1}, {1996, 1996, 1}, {2001, 2001, 0}, {2024, 2024, 1},
    };
    for (const auto& c : cases) {
        int full = prespec::fullyear(c.typed);
        EXPECT_EQ(full, c.full) << "typed " << c.typed;
        EXPECT_EQ(prespec::leapflag(full), c.leap) << "year " << full;
    }
}

// A window from the end of 1995 into March 1996: the end date counts 1996's leap day.
TEST(YearRule, EachDateUsesItsOwnLeapFlag) {
    int start = 0, end = 0;
    int ys = prespec::fullyear(95), ye = prespec::fullyear(96);
    ASSERT_TRUE(prespec::julday(prespec::leapflag(ys), 12, 31, start));
    ASSERT_TRUE(prespec::julday(prespec::leapflag(ye), 3, 1, end));
    EXPECT_EQ(start, 365);
    EXPECT_EQ(end, 61);
}

}  // namespace
