// obshours.h - reader of one observatory-year of hourly values from the hourly archive.
#pragma once

#include <cstdint>
#include <string_view>

// obshours: finds observatory/year in the tag file of the archive part that holds `element` for
// `year`, reads the matching data record and converts `count` hourly values with getreal.
//   values      (out) values[0..count-1] when found; untouched otherwise
//   count       (in)  number of hourly values wanted; above the record's number of hours (8784, or
//                     8760 for 1965) the run ends through textio::abend with a message on stderr
//   observatory (in)  3-character observatory code (longer texts keep their first 3 characters,
//                     shorter ones are blank-padded)
//   element     (in)  1-character element letter (first character kept)
//   year        (in)  two-digit year, 57..80
//   found       (out) 1 when the series was found and converted, else 0
// Not found (also for a year outside 57..80, or 1965 with a letter other than H, Z, D): one
// list-directed line "This obs/yr not in exor." with the code and year on standard output.
// A missing tag or data file, an unreadable tag line or a record number outside the data file end
// the run with the input error report.  The tag file (unit 97) stays open between calls; the
// data file (unit 98) is closed after a successful read.  Units 97 and 98 are reserved for this
// routine.  The archive root is a build setting (NOISEKIT_HOURLY_DIR).
void obshours(float* values, int count, std::string_view observatory, std::string_view element,
              int year, int& found);

// getreal: values[j] = idat[j] / factor + cmean in single precision for j = 0..count-1, and
// 99999.99 where idat[j] is 9999 (a missing hour).
//   values (out) values[0..count-1]
//   idat   (in)  stored 16-bit hourly values
//   count  (in)  number of values to convert (nothing happens when count < 1)
//   factor (in)  scale divisor; 0 cannot scale anything: every value is then set to 99999.99 and a
//                note goes to standard error
//   cmean  (in)  base value added after scaling
void getreal(float* values, const std::int16_t* idat, int count, std::int16_t factor, float cmean);
