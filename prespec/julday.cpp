// julday.cpp - day of year, two-digit year rule and leap flag for the window list times.
#include "julday.h"

namespace prespec {

namespace {
// Days before each month in a common year; from March on a leap year adds one.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
}  // namespace

bool julday(int leap, int mo, int dy, int& jday) {
    if (!month_ok(mo) || !day_ok(dy)) return false;
    int before = kDaysBefore[mo - 1];
    if (mo >= 3) before += leap;
    jday = before + dy;
    return true;
}

int fullyear(int yr) {
    if (yr >= 70 && yr <= 99) return yr + 1900;
    if (yr >= 0 && yr <= 69) return yr + 2000;
    return yr;
}

int leapflag(int year) { return year % 4 == 0 ? 1 : 0; }

}  // namespace prespec
