// response.cpp - the instrument response of a pole-zero epoch and the conversion to acceleration.
//
// Double precision (the response library's): up to 25 poles and 25 zeros of up to some 1e5 rad/s
// multiply into products far outside the single-precision range, although their ratio is an
// ordinary number.
#include "psdcorr.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace psdcorr {

static constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::complex<double> pzresp(const Epoch& ep, double f) {
    return resp::stage_response(resp::from_table_epoch(ep, "").stages[0], f);
}

bool respscale(const Epoch& ep, double& scale, std::string& err) {
    double ds = std::fabs(static_cast<double>(ep.ds));
    if (!(std::isfinite(ds) && ds > 0.0)) {
        err = "the sensitivity is zero: the table's epoch cannot correct a spectrum";
        return false;
    }
    double h = std::abs(pzresp(ep, ep.fds));
    if (!(std::isfinite(h) && h > 0.0)) {
        char fds[32];
        std::snprintf(fds, sizeof fds, "%g", static_cast<double>(ep.fds));
        err = std::string("the poles-and-zeros response at the sensitivity frequency ") + fds +
              " Hz is " + (h == 0.0 ? "zero" : "not finite") + ", so the sensitivity cannot scale it";
        return false;
    }
    scale = ds / h;
    if (!std::isfinite(scale)) {
        err = "the sensitivity divided by the poles-and-zeros response at its frequency is not finite";
        return false;
    }
    return true;
}

double accfactor(int units, double f) {
    double w = kTwoPi * f;
    switch (units) {
        case kDisplacement: return (w * w) * (w * w);
        case kVelocity: return w * w;
        default: return 1.0;
    }
}

int unitcode(resp::UnitClass c) {
    switch (c) {
        case resp::UnitClass::Displacement: return kDisplacement;
        case resp::UnitClass::Velocity: return kVelocity;
        default: return kAcceleration;
    }
}

double corrpow(double p, double resp2, int units, double f) {
    return p / resp2 * accfactor(units, f);
}

}  // namespace psdcorr
