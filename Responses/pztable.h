// pztable.h - calendar helpers and the pole-zero table group of one response epoch.
#pragma once

#include "rdfile.h"

namespace pz {

// Unit the pole-zero table is written on.
inline constexpr int kTableUnit = 2;

// Month and day of month of day of year `jday`.
//   leap (in) 1 in a leap year, else 0.   jday (in) day of year, not bounded.
//   mo, dy (out) month and day: a day up to 31 (zero and negative days too) is in January; a day
//   past the end of the year is in December with a day above 31.
void invjulday(int leap, int& mo, int& dy, int jday);

// 1 when the year divides by 4 (tested by a single-precision quotient against its truncation), else 0.
int leapyr(int yr);

// The date number year + month/100 + day/10000 (3 September 1994 is 1994.0903).
double datenum(int yr, int mo, int dy);

// One epoch's group of the table on `unit`: dates, units, A0, sensitivity, then poles and zeros.
void wrgroup(int unit, double bdate, double edate, int units, float nf, float fnf, float ds,
             float fds, int nz, const float (&zeror)[kMaxPz], const float (&zeroi)[kMaxPz], int np,
             const float (&poler)[kMaxPz], const float (&polei)[kMaxPz]);

}  // namespace pz
