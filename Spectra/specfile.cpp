// specfile.cpp - rescaling of the band results by the sampling rate and the spectrum file records.
#include "spectral.h"

#include "textio.h"

namespace spectral {

namespace {
int clamp_bands(int l) { return l < 0 ? 0 : (l > kBandMax ? kBandMax : l); }
}  // namespace

void rescale(float sps, int l, BandTables& bands) {
    if (sps == 1.0f) return;
    const int nbands = clamp_bands(l);
    for (int i = 0; i < nbands; ++i) {
        bands.freq[i] = bands.freq[i] * sps;
        bands.snyy[i] = bands.snyy[i] / sps;
        bands.sryy[i] = bands.sryy[i] / sps;
        bands.sryylo[i] = bands.sryylo[i] / sps;
        bands.sryyhi[i] = bands.sryyhi[i] / sps;
    }
}

void write_spectrum(int unit, int l, const BandTables& bands) {
    const int nbands = clamp_bands(l);
    for (int i = 0; i < nbands; ++i) {
        tio::fwrite(unit, "(1x,5g15.7)",
                    {bands.freq[i], bands.snyy[i], bands.sryy[i], bands.sryylo[i], bands.sryyhi[i]});
    }
}

}  // namespace spectral
