// gauss.h - Gaussian numbers of a fixed sequence whatever the standard library, for the analysis
// tests' made-up series and scatter (Box-Muller on mt19937_64, whose sequence the standard fixes).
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

}  // namespace survey::testing
