// poolorder.h - the one sorting order of the band phase and the sorts built on it (internal).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace spectral {

// A key that orders reals ascending as numbers, a negative zero before a positive zero and NaN
// after every number (NaNs among themselves by their bits).  Distinct bit patterns get distinct
// keys, so sorting and selection by this key pick the same values whatever the algorithm.
inline std::uint64_t order_key(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    const bool nan = (b & 0x7f800000u) == 0x7f800000u && (b & 0x007fffffu) != 0;
    if (nan) return 0x100000000ull | b;
    return (b & 0x80000000u) ? static_cast<std::uint64_t>(~b)
                             : static_cast<std::uint64_t>(b | 0x80000000u);
}

inline bool before(float a, float b) { return order_key(a) < order_key(b); }

// Ascending sort of values only.
inline void sort_values(float* a, int n) { std::sort(a, a + n, before); }

// The same order for reals that are not NaN, as 32-bit keys (for radix sorting).
inline std::uint32_t finite_key(float v) {
    return static_cast<std::uint32_t>(order_key(v));
}
inline float from_finite_key(std::uint32_t k) {
    const std::uint32_t b = (k & 0x80000000u) ? (k & 0x7fffffffu) : ~k;
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

}  // namespace spectral
