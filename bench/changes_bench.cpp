// changes_bench.cpp - the segmentation of the network view on a channel's ten years of daily levels:
// a series relative to a network (noise about a level, two steps and a drift) and a channel alone
// with the seasons' swing of the microseism, whose slopes make it examine most days.  Times one
// series; a network costs its channels x period bands x 2 series of this.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "changes.h"

namespace {

std::vector<survey::SeriesPoint> series(bool seasons) {
    std::mt19937_64 g(11);
    std::normal_distribution<double> n(0.0, 0.5);
    std::vector<survey::SeriesPoint> x;
    for (int d = 0; d < 3650; ++d) {
        double v = n(g) + (d >= 900 && d < 1400 ? 6 : 0) + (d >= 2500 ? 0.1 * std::min(d - 2500, 60) : 0);
        if (seasons) v += 6 * std::cos(2 * M_PI * d / 365.25);
        x.push_back({19000 + d, v});
    }
    return x;
}

void BM_TenYearsRelative(benchmark::State& state) {
    const auto x = series(false);
    survey::SegmentSettings s;
    s.min_slope = 0;
    for (auto _ : state) benchmark::DoNotOptimize(survey::find_changes(x, s));
}
BENCHMARK(BM_TenYearsRelative)->Unit(benchmark::kMillisecond);

void BM_TenYearsWithSeasons(benchmark::State& state) {
    const auto x = series(true);
    survey::SegmentSettings s;
    for (auto _ : state) benchmark::DoNotOptimize(survey::find_changes(x, s));
}
BENCHMARK(BM_TenYearsWithSeasons)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
