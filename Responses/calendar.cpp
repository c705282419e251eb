// calendar.cpp - month and day of a day of year, and the leap-year test.
#include "calendar.h"

namespace polezero {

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

}  // namespace polezero
