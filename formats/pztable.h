// pztable.h - the pole-zero table of polezero: its layouts, columns and limits, its date numbers,
// the writer of one epoch's group and the reader of a whole table.
//
// A table is one group per response epoch, groups following each other directly:
//   date line        "(f9.4,3x,f9.4)"  start and end date numbers (columns 1-9 and 13-21)
//   units line       "(i2)"            ground motion at the stage input (kDisplacement, ...)
//   A0 line          "(2g13.6)"        A0 normalisation and its frequency (columns 1-13, 14-26)
//   sensitivity line "(2g13.6)"        overall sensitivity and the frequency it holds at
//   pole count       "(i2)"            then one "(2g13.6)" line per pole, real and imaginary part
//   zero count       "(i2)"            then one line per zero the same way
// A count of 0 is followed by two empty lines instead.  Poles and zeros are in rad/s.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace formats {

// Poles, and zeros, one epoch holds at most (the size of each of its tables).
inline constexpr int kMaxPz = 25;

// The layouts of the group's lines and the columns of their fields.
inline constexpr char kPzDateLayout[] = "(f9.4,3x,f9.4)";
inline constexpr char kPzCountLayout[] = "(i2)";  // the units line and the two counts
inline constexpr char kPzPairLayout[] = "(2g13.6)";
inline constexpr char kPzEmptyGroupLayout[] = "(/)";  // the two empty lines of a count of 0
inline constexpr int kPzDateWidth = 9;
inline constexpr int kPzDateGap = 3;
inline constexpr int kPzCountWidth = 2;
inline constexpr int kPzPairWidth = 13;

// Ground-motion units of the stage input, as the units line holds them.
inline constexpr int kDisplacement = 0;
inline constexpr int kVelocity = 1;
inline constexpr int kAcceleration = 2;

// datenum: the date number of the day yr, mo, dy (in), year + month/100 + day/10000 (3 September
// 1994 is 1994.0903), formed in double precision so that the four decimals written are the month
// and the day.  No argument is checked: polezero passes what its calendar gives.
double datenum(int yr, int mo, int dy);

// date_code: a date number as the date line holds it, or as typed, "yyyy.mmdd" with one to four
// digits of year and exactly four decimals, blanks around it allowed.
//   f    (in)  the field.
//   code (out) yyyymmdd (year * 10000 + the four decimals); untouched when the call returns false.
bool date_code(std::string_view f, long long& code);

// date_text: the yyyymmdd `code` (in) as "yyyy.mmdd".
std::string date_text(long long code);

// One epoch of a table as the reader returns it.
struct PoleZeroEpoch {
    long long bdate = 0, edate = 0;  // start and end day, yyyymmdd codes of the date numbers
    int units = 0;                   // kDisplacement, kVelocity or kAcceleration
    float nf = 0, fnf = 0;           // A0 and the frequency (Hz) at which it normalises the stage
    float ds = 0, fds = 0;           // overall sensitivity and the frequency (Hz) at which it holds
    int np = 0, nz = 0;              // poles and zeros, 0..kMaxPz
    float poler[kMaxPz], polei[kMaxPz];  // rad/s, entries 0..np-1
    float zeror[kMaxPz], zeroi[kMaxPz];  // rad/s, entries 0..nz-1
};

// write_pole_zero_group: one epoch's group, poles before zeros.
//   unit (in) a unit of the text layer open for writing; the group follows what it holds.
//   bdate, edate (in) date numbers (datenum).
//   units, nf, fnf, ds, fds (in) the units code, A0 and its frequency, sensitivity and its
//                 frequency.
//   nz, zeror, zeroi, np, poler, polei (in) zeros and poles (the scanner's argument order); the
//                 counts are written as given, then the pairs of at most kMaxPz entries.
// Write failures go through the layer's abnormal end, as every write of the layer does.
void write_pole_zero_group(int unit, double bdate, double edate, int units, float nf, float fnf,
                           float ds, float fds, int nz, const float (&zeror)[kMaxPz],
                           const float (&zeroi)[kMaxPz], int np, const float (&poler)[kMaxPz],
                           const float (&polei)[kMaxPz]);

// read_pole_zero_table: every epoch of a table.
//   text   (in)  the whole file.  Groups as write_pole_zero_group writes them; a trailing carriage
//                return on a line and empty lines after the last group are allowed.  Columns are
//                read as laid out, because two g13.6 fields in exponent form can touch.
//   name   (in)  the file's name, for the message.
//   epochs (out) the epochs in table order, epoch 1 first; after a failure, the whole groups
//                read before it.
//   err    (out) on failure one line without line end naming the file, the line and the epoch
//                (counted from 1) where the table goes wrong, what was found and what was
//                expected; where the file ends inside a group, what should have followed.
// Returns false for an empty file, a file of empty lines, a line that is not the one the group
// expects there, a units code other than 0, 1 or 2, a count outside 0..kMaxPz, a value that is
// not a finite number, text after a line's last field, or a group after empty lines.
bool read_pole_zero_table(std::string_view text, std::string_view name,
                          std::vector<PoleZeroEpoch>& epochs, std::string& err);

}  // namespace formats
