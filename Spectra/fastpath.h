// fastpath.h - run-time choice of the vector width of the band phase's leave-one-out sums
// (internal: for the benchmark and the tests, which check that every width gives the same bits).
#pragma once

namespace spectral::fastpath {

enum class Lanes { Auto, Narrow, Wide };

// Selects the kernel: Auto picks the wide one when the processor has AVX2 (256-bit vectors).
// Returns false (selection unchanged) when Wide is asked for on a processor without them.
bool select_lanes(Lanes lanes);

// Name of the kernel in use ("sse2" or "avx2").
const char* lanes_in_use();

}  // namespace spectral::fastpath
