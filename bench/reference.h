// reference.h - the band phase written literally (full sorts, every leave-one-out sum formed
// afresh): the yardstick that the program's band phase must match bit for bit.
#pragma once

#include "spectral.h"

namespace reference {

// Same contract as spectral::band_phase; plot blocks go to qq.raw_unit / qq.weighted_unit.
int band_phase(const float* syy, int nsect, int nfft, float xnfft, const int* nband,
               const float* ufreq, int nb, int nscal, float uin, const spectral::QqPlots& qq,
               float& scale, spectral::PoolTables& pool, spectral::BandTables& bands, bool& cut);

}  // namespace reference
