// julday.h - calendar helpers of windowcut: day of year, the two-digit year rule, the leap flag.
#pragma once

namespace prespec {

// month_ok, day_ok: whether julday takes month `mo` (in), one of its 12-entry table, and day of
// month `dy` (in), 1..31 (not checked against the month's length: 31 February gives day 62).
constexpr bool month_ok(int mo) { return mo >= 1 && mo <= 12; }
constexpr bool day_ok(int dy) { return dy >= 1 && dy <= 31; }

// julday: day of year of a date.
//   leap (in)  1 in a leap year, else 0
//   mo   (in)  month, 1..12
//   dy   (in)  day of month, 1..31
//   jday (out) days before month `mo` plus `dy`; left unchanged when the date is refused
// Returns false when `mo` or `dy` is outside its range (the table of month starts has only 12
// entries; a day far out would make no day of year and could overflow the sum).
bool julday(int leap, int mo, int dy, int& jday);

// fullyear: the year a window list means by `yr` (in).  Lists give years with two digits: 70..99
// are 1970..1999, 0..69 are 2000..2069.  Any other value (100 or more, or below 0) is taken as
// written.
int fullyear(int yr);

// leapflag: 1 when the full `year` (in) is divisible by 4, else 0.  Good for 1901..2099, which
// covers every year a two-digit list can name.
int leapflag(int year);

}  // namespace prespec
