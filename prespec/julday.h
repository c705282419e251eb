// julday.h - calendar helpers of windowcut: day of year, the two-digit year rule, the leap flag.
#pragma once

namespace prespec {

// julday: day of year of a date.
//   leap  in   1 in a leap year, else 0
//   mo    in   month, 1..12
//   dy    in   day of month (not checked)
//   jday  out  days before month `mo` plus `dy`; left unchanged when `mo` is outside 1..12
// Returns false when `mo` is outside 1..12 (the table of month starts has only 12 entries).
bool julday(int leap, int mo, int dy, int& jday);

// fullyear: the year a window list means.  Lists give years with two digits: 70..99 are
// 1970..1999, 0..69 are 2000..2069.  Any other value (100 or more, or below 0) is taken as written.
int fullyear(int yr);

// leapflag: 1 when the full year is divisible by 4, else 0.  Good for 1901..2099, which covers
// every year a two-digit list can name.
int leapflag(int year);

}  // namespace prespec
