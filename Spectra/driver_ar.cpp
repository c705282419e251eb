// driver_ar.cpp - the prewhitening questions of a piece: the filter file of the given-filter mode
// and the order of the fitted filter.
#include "noisedens.h"

namespace noisedens {

int read_filter_file(const Text80& filnam, int unit, double* arf) {
    // The file must exist: a missing one ends the run with the file-open error report.
    tio::open(unit, filnam.view(), tio::Mode::Read, tio::Status::Old);
    arf[0] = 1.0;
    int nar = 1;
    while (nar < kMaxTaps) {
        if (tio::ldread(unit, {&arf[nar]}, tio::kBoth) != tio::Rd::Ok) break;
        ++nar;
    }
    tio::close(unit);
    return nar;
}

void ask_ar_order(int& tau) {
    for (;;) {
        tio::fwrite(6, "(a,a)", {"Input length of AR prewhitening", " lag window (1<=tau<=48): "});
        tio::ldread(5, {&tau});
        if (tau >= 0) break;
        note("The order of the AR filter cannot be negative; give it again.");
    }
    tio::ldwrite(6, {tau, " point lag window chosen for AR"});
}

}  // namespace noisedens
