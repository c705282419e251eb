// pztable.cpp - calendar helpers and the pole-zero table group of one response epoch.
#include "pztable.h"

namespace pz {

void invjulday(int leap, int& mo, int& dy, int jday) {
    // Last day of months 1 to 11 in a common year.
    static constexpr int kMonthEnd[11] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (jday <= 31) {
        mo = 1;
        dy = jday;
        return;
    }
    for (int m = 2; m <= 11; ++m) {
        if (jday <= kMonthEnd[m - 1] + leap) {
            mo = m;
            dy = jday - (kMonthEnd[m - 2] + (m > 2 ? leap : 0));
            return;
        }
    }
    mo = 12;
    dy = jday - (kMonthEnd[10] + leap);
}

int leapyr(int yr) {
    const float q = static_cast<float>(yr) / 4.0f;
    return q == static_cast<float>(static_cast<int>(q)) ? 1 : 0;
}

double datenum(int yr, int mo, int dy) {
    // Double precision, so that the four decimals written are the month and the day.
    return static_cast<double>(yr) + static_cast<double>(mo) / 100.0 +
           static_cast<double>(dy) / 10000.0;
}

namespace {
// A group of zeros or poles; an empty group is two empty lines.
void wrpairs(int unit, int n, const float (&re)[kMaxPz], const float (&im)[kMaxPz]) {
    tio::fwrite(unit, "(i2)", {n});
    if (n <= 0) {
        tio::fwrite(unit, "(/)", {});
        return;
    }
    for (int i = 0; i < n && i < kMaxPz; ++i) tio::fwrite(unit, "(2g13.6)", {re[i], im[i]});
}
}  // namespace

void wrgroup(int unit, double bdate, double edate, int units, float nf, float fnf, float ds,
             float fds, int nz, const float (&zeror)[kMaxPz], const float (&zeroi)[kMaxPz], int np,
             const float (&poler)[kMaxPz], const float (&polei)[kMaxPz]) {
    tio::fwrite(unit, "(f9.4,3x,f9.4)", {bdate, edate});
    tio::fwrite(unit, "(i2)", {units});
    tio::fwrite(unit, "(2g13.6)", {nf, fnf});
    tio::fwrite(unit, "(2g13.6)", {ds, fds});
    wrpairs(unit, np, poler, polei);
    wrpairs(unit, nz, zeror, zeroi);
}

}  // namespace pz
