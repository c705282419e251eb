// driver_ar.cpp - the prewhitening questions of a piece: the filter file of the given-filter mode
// and the order of the fitted filter.
#include "noisedens.h"

namespace noisedens {

int read_filter_file(const Text80& filnam, int unit, double* arf) {
    // The file must exist: a missing one ends the run with the file-open error report.
    textio::open(unit, filnam.view(), textio::Mode::Read, textio::Status::Old);
    arf[0] = 1.0;
    int nar = 1;
    while (nar < kMaxTaps) {
        if (textio::ldread(unit, {&arf[nar]}, textio::kBoth) != textio::Rd::Ok) break;
        ++nar;
    }
    textio::close(unit);
    return nar;
}

void ask_ar_order(int& tau) {
    for (;;) {
        textio::fwrite(6, "(a,a)", {"Input length of AR prewhitening", " lag window (1<=tau<=48): "});
        textio::ldread(5, {&tau});
        if (tau >= 0) break;
        note("The order of the AR filter cannot be negative; give it again.");
    }
    textio::ldwrite(6, {tau, " point lag window chosen for AR"});
}

}  // namespace noisedens
