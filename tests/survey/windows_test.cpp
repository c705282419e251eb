// Windows cut from assembled segments: boundaries on multiples of the length, runs split at gaps,
// samples of another rate left out, windows handed out once and in order.
#include <gtest/gtest.h>

#include <vector>

#include "windows.h"

namespace survey {
namespace {

struct Seen {
    std::int64_t index;
    std::vector<std::pair<std::int64_t, Time>> runs;  // (count, start)
    std::vector<double> samples;
    std::int64_t other_rate;
};

std::vector<Seen> cut(Time length, const std::vector<std::tuple<Time, double, int>>& records,
                      std::int64_t* out_of_order = nullptr) {
    std::vector<Seen> seen;
    WindowCutter cutter(length, [&](const WindowData& w) {
        Seen s{w.index, {}, w.samples, w.other_rate};
        EXPECT_EQ(w.start, w.index * length);
        EXPECT_EQ(w.end, w.start + length);
        std::int64_t offset = 0;
        for (const WindowRun& r : w.runs) {
            EXPECT_EQ(r.offset, offset);
            offset += r.count;
            s.runs.push_back({r.count, r.start});
        }
        EXPECT_EQ(offset, static_cast<std::int64_t>(w.samples.size()));
        seen.push_back(s);
    });
    SegmentAssembler a(cutter);
    double v = 0;
    for (auto [start, rate, n] : records) {
        std::vector<double> x(static_cast<std::size_t>(n));
        for (double& y : x) y = v++;
        a.add(start, rate, x);
    }
    a.finish();
    cutter.finish();
    if (out_of_order) *out_of_order = cutter.out_of_order();
    return seen;
}

TEST(WindowCutter, SplitsAtWindowEndsAndGaps) {
    // 1 sample/s, windows of 10 s: 25 samples from t=3 s, a gap, 5 samples from t=40 s.
    auto w = cut(10 * kSecond, {{3 * kSecond, 1.0, 25}, {40 * kSecond, 1.0, 5}});
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].index, 0);
    EXPECT_EQ(w[0].runs, (std::vector<std::pair<std::int64_t, Time>>{{7, 3 * kSecond}}));
    EXPECT_EQ(w[1].runs, (std::vector<std::pair<std::int64_t, Time>>{{10, 10 * kSecond}}));
    EXPECT_EQ(w[2].runs, (std::vector<std::pair<std::int64_t, Time>>{{8, 20 * kSecond}}));
    EXPECT_EQ(w[3].index, 4);  // window 3 holds nothing and is not handed out
    EXPECT_EQ(w[1].samples.front(), 7.0);
}

TEST(WindowCutter, GapInsideAWindowMakesTwoRuns) {
    auto w = cut(10 * kSecond, {{0, 1.0, 4}, {6 * kSecond, 1.0, 4}});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].runs, (std::vector<std::pair<std::int64_t, Time>>{{4, 0}, {4, 6 * kSecond}}));
}

TEST(WindowCutter, AnotherRateInTheSameWindowIsLeftOut) {
    auto w = cut(10 * kSecond, {{0, 1.0, 4}, {5 * kSecond, 2.0, 6}});
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].runs.size(), 1u);
    EXPECT_EQ(w[0].other_rate, 6);
}

TEST(WindowCutter, TimesBeforeNineteenSeventyFloorToTheirWindow) {
    auto w = cut(10 * kSecond, {{-15 * kSecond, 1.0, 10}});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].index, -2);
    EXPECT_EQ(w[0].runs.front().first, 5);
    EXPECT_EQ(w[1].index, -1);
    EXPECT_EQ(floor_div(-1, 10), -1);
    EXPECT_EQ(floor_div(-10, 10), -1);
    EXPECT_EQ(floor_div(9, 10), 0);
}

TEST(WindowCutter, SampleOnTheBoundaryOpensTheNextWindow) {
    // 20 samples/s: sample 200 lies exactly at 10 s.
    auto w = cut(10 * kSecond, {{0, 20.0, 201}});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].samples.size(), 200u);
    EXPECT_EQ(w[1].runs.front().second, 10 * kSecond);
}

TEST(WindowCutter, SamplesOutOfTimeOrderAreLeftOutAndCounted) {
    // 1 sample/s in windows of 10 s: 0-9 s and 20-29 s, then a record back in time that fills
    // part of the gap (12-14 s, in window 1, which would come after window 2), then 28-31 s, whose
    // first two samples overlap what was taken.  (Records wholly inside time already handed out
    // are repeats, which the assembler drops before.)
    std::int64_t late = 0;
    auto w = cut(10 * kSecond,
                 {{0, 1.0, 10}, {20 * kSecond, 1.0, 10}, {12 * kSecond, 1.0, 3}, {28 * kSecond, 1.0, 4}},
                 &late);
    ASSERT_EQ(w.size(), 3u);  // windows 0, 2 and 3, each once
    EXPECT_EQ(w[0].index, 0);
    EXPECT_EQ(w[1].index, 2);
    EXPECT_EQ(w[1].runs, (std::vector<std::pair<std::int64_t, Time>>{{10, 20 * kSecond}}));
    EXPECT_EQ(w[2].index, 3);
    EXPECT_EQ(w[2].runs, (std::vector<std::pair<std::int64_t, Time>>{{2, 30 * kSecond}}));
    EXPECT_EQ(late, 3 + 2);
}

// Each sample lands in the window its own time falls in, at rates whose sample times round to the
// microsecond, with starts off the grid, records of several windows and windows of a few samples.
TEST(WindowCutter, EverySampleInTheWindowOfItsTime) {
    struct Case {
        Time length, start;
        double rate;
        int n;
    };
    const Case cases[] = {
        {10 * kSecond, 3 * kSecond + 1, 100.0 / 3.0, 2000},
        {kSecond, -7 * kSecond + 333333, 3.0, 50},  // a window holds 3 samples
        {7 * kSecond, 123457, 0.3, 40},            // most windows hold 2 samples, some 3
        {3600 * kSecond, 999999, 40.000001, 300000},
    };
    for (const Case& c : cases) {
        const Segment seg{c.start, c.rate, 0};
        std::vector<std::int64_t> want;  // samples per window, in order
        std::int64_t last = 0;
        for (int k = 0; k < c.n; ++k) {
            const std::int64_t index = floor_div(seg.time_of(k), c.length);
            if (want.empty() || index != last) want.push_back(0);
            ++want.back();
            last = index;
        }
        std::vector<std::int64_t> got;
        for (const Seen& w : cut(c.length, {{c.start, c.rate, c.n}})) got.push_back(static_cast<std::int64_t>(w.samples.size()));
        EXPECT_EQ(got, want) << c.rate;
    }
}

}  // namespace
}  // namespace survey
