// calendar.h - month and day of polezero's days of year, for the date numbers of its table.
#pragma once

namespace polezero {

// invjulday: month and day of month of a day of year.
//   leap   (in)  1 in a leap year, else 0.
//   mo, dy (out) month and day: a day up to 31 (zero and negative days too) is in January; a day
//                past the end of the year is in December with a day above 31.
//   jday   (in)  day of year, not bounded.
void invjulday(int leap, int& mo, int& dy, int jday);

// leapyr: 1 when the year `yr` (in) divides by 4 (tested by a single-precision quotient against
// its truncation), else 0.
int leapyr(int yr);

}  // namespace polezero
