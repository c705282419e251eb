// changes_test.cpp - the segmentation of daily series on made-up series: steps and drifts found
// where they start and with their size, storms, aftershocks, a day of maintenance, a seasonal
// cycle and a stationary year left alone, and the same changes on every cut of a series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "changes.h"
#include "analysis_testing.h"

namespace survey {
namespace {

using testing::Noise;

constexpr std::int64_t kStart = 19723;  // 2024-01-01

// A year of daily values: `shape(day)` plus noise of `sigma` dB and a weather term (AR(1) with
// coefficient 0.7 and scatter `weather` dB).
template <class Shape>
std::vector<SeriesPoint> series(int days, Shape shape, double sigma = 0.4, double weather = 0.0,
                                std::uint64_t seed = 1) {
    Noise n(seed);
    std::vector<SeriesPoint> x;
    double w = 0;
    for (int d = 0; d < days; ++d) {
        w = 0.7 * w + weather * std::sqrt(1 - 0.49) * n();
        x.push_back({kStart + d, shape(d) + w + sigma * n()});
    }
    return x;
}

double seasonal(int d) { return 6 * std::cos(2 * M_PI * d / 365.0); }

struct Case {
    const char* name;
    std::vector<SeriesPoint> x;
    // Expected: kind ("" none), first day (offset), size or slope per 30 days.
    const char* kind;
    int first;
    double size;  // a step's size; a drift's slope per 30 days
    double min_slope = 4;  // 0: a series relative to a network, without seasons
    int last = 0;          // a drift: the last day of its ramp (0: none checked)
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"stationary year", series(365, [](int) { return -140.0; }, 0.5, 0.0, 2), "", 0, 0});
    c.push_back({"stationary year with weather", series(365, [](int) { return -140.0; }, 0.3, 1.0, 3), "", 0, 0});
    c.push_back({"seasonal cycle", series(365, [](int d) { return -140 + seasonal(d); }, 0.5, 0.0, 4), "", 0, 0});
    c.push_back({"storm of 3 days",
                 series(200, [](int d) { return -140.0 + (d >= 100 && d < 103 ? 10 : 0); }, 0.5, 0.0, 6), "", 0, 0});
    c.push_back({"storm of 2 days",
                 series(200, [](int d) { return -140.0 + (d >= 100 && d < 102 ? 12 : 0); }, 0.5, 0.0, 7), "", 0, 0});
    c.push_back({"aftershocks",
                 series(200, [](int d) {
                     const double a[] = {14, 9, 6, 4, 2.5, 1.5};
                     return -140.0 + (d >= 100 && d < 106 ? a[d - 100] : 0);
                 }, 0.5, 0.0, 8),
                 "", 0, 0});
    c.push_back({"a day of maintenance",
                 series(200, [](int d) { return -140.0 + (d == 120 ? -25 : 0); }, 0.5, 0.0, 9), "", 0, 0});
    c.push_back({"step up", series(200, [](int d) { return -140.0 + (d >= 100 ? 6 : 0); }, 0.5, 0.0, 10), "step",
                 100, 6});
    c.push_back({"step down", series(200, [](int d) { return -140.0 - (d >= 90 ? 3 : 0); }, 0.4, 0.0, 11), "step",
                 90, -3});
    c.push_back({"step on a seasonal cycle",
                 series(300, [](int d) { return -140 + seasonal(d) + (d >= 150 ? 6 : 0); }, 0.4, 0.0, 12), "step",
                 150, 6});
    c.push_back({"drift",
                 series(250, [](int d) { return -140.0 + (d >= 100 ? 0.15 * std::min(d - 100, 60) : 0); }, 0.4, 0.0,
                        13),
                 "drift", 100, 4.5, 4, 159});
    c.push_back({"slow drift relative to a network",
                 series(250, [](int d) { return 0.1 * std::clamp(d - 100, 0, 60); }, 0.4, 0.0, 15), "drift", 100, 3,
                 0, 159});
    c.push_back({"drift down",
                 series(250, [](int d) { return -140.0 - (d >= 80 ? 0.2 * std::min(d - 80, 40) : 0); }, 0.5, 0.0,
                        14),
                 "drift", 80, -6, 4, 119});
    return c;
}

TEST(Segmentation, FindsStepsAndDriftsAndLeavesNaturalVariationAlone) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SegmentSettings set;
        set.min_slope = c.min_slope;
        const std::vector<SeriesChange> got = find_changes(c.x, set);
        if (!*c.kind) {
            for (const SeriesChange& g : got)
                ADD_FAILURE() << "unexpected change at day " << g.first << " size " << g.size;
            continue;
        }
        ASSERT_GE(got.size(), 1u);
        const SeriesChange& g = got.front();
        EXPECT_EQ(g.kind == SeriesChange::Kind::step ? "step" : "drift", std::string(c.kind));
        if (std::string(c.kind) == "step") {
            EXPECT_NEAR(static_cast<double>(g.first), c.first, 1.0);
            EXPECT_NEAR(g.size, c.size, 1.0);
            EXPECT_EQ(g.last, g.first);
        } else {
            EXPECT_NEAR(static_cast<double>(g.first), c.first, 5.0);
            EXPECT_NEAR(30 * g.slope, c.size, 0.2 * std::fabs(c.size));
            if (c.last) {
                EXPECT_NEAR(static_cast<double>(g.last), c.last, 5.0);
            }
        }
        for (std::size_t i = 1; i < got.size(); ++i)
            ADD_FAILURE() << "another change at day " << got[i].first << " size " << got[i].size << " kind "
                          << (got[i].kind == SeriesChange::Kind::step ? "step" : "drift");
    }
}

using testing::step_after;

// A series cut N days after its change's first day, for every N from the least length to the
// end, has that change with the same first day; before that, none.
TEST(Segmentation, ProspectiveCutsKeepTheFirstDay) {
    for (const Case& c : cases()) {
        if (!*c.kind) continue;
        SCOPED_TRACE(c.name);
        SegmentSettings set;
        set.min_slope = c.min_slope;
        const std::vector<SeriesChange> whole = find_changes(c.x, set);
        ASSERT_FALSE(whole.empty());
        const std::size_t first = whole.front().first;
        const bool step = whole.front().kind == SeriesChange::Kind::step;
        for (std::size_t end = first + set.min_days; end <= c.x.size(); end += static_cast<std::size_t>(step_after(static_cast<std::int64_t>(end - first)))) {
            const std::vector<SeriesPoint> cut(c.x.begin(), c.x.begin() + static_cast<std::ptrdiff_t>(end));
            const std::vector<SeriesChange> got = find_changes(cut, set);
            if (got.empty() && !step) continue;  // a drift is confirmed once it has grown
            ASSERT_FALSE(got.empty()) << "cut " << end - first << " days after";
            EXPECT_EQ(got.front().first, first) << "cut " << end - first << " days after";
        }
        // Each change depends on the points up to its confirmation only.
        for (const SeriesChange& w : whole) {
            const std::vector<SeriesPoint> cut(c.x.begin(), c.x.begin() + static_cast<std::ptrdiff_t>(w.confirmed + 1));
            const std::vector<SeriesChange> got = find_changes(cut, set);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().first, w.first);
        }
    }
}

}  // namespace
}  // namespace survey
