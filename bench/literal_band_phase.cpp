// literal_band_phase.cpp - links the literal band phase into a noisedens built for the whole-run
// benchmark, in place of the program's (this definition is found before the library's).
#include "reference.h"

namespace spectral {

int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const QqPlots& qq, float& scale,
               PoolTables& pool, BandTables& bands, bool& cut) {
    return reference::band_phase(syy, nsect, nfft, xnfft, nband, ufreq, nb, nscal, uin, qq, scale,
                                 pool, bands, cut);
}

}  // namespace spectral
