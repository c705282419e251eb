// analysis_testing.h - what the analysis tests share: Gaussian numbers of a fixed sequence whatever
// the standard library, for made-up series and scatter (Box-Muller on mt19937_64, whose sequence
// the standard fixes), and the days between the cuts of a series after a change.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace survey::testing {

class Noise {
public:
    explicit Noise(std::uint64_t seed) : g_(seed) {}
    // The next number, of mean 0 and standard deviation 1.
    double operator()() {
        const double u = (static_cast<double>(g_() >> 11) + 0.5) / 9007199254740992.0;
        const double v = (static_cast<double>(g_() >> 11) + 0.5) / 9007199254740992.0;
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    }

private:
    std::mt19937_64 g_;
};

// step_after: the days from a cut N days after a change to the next cut: every day (in the
// sanitizers' unoptimised build, some 60 times slower, every day of the first CUT_WEEKLY_AFTER,
// then every seventh).
inline std::int64_t step_after(std::int64_t n) {
#ifdef CUT_WEEKLY_AFTER
    return n < CUT_WEEKLY_AFTER ? 1 : 7;
#else
    (void)n;
    return 1;
#endif
}

}  // namespace survey::testing
