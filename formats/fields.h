// fields.h - lines, columns and number fields of the toolkit's fixed-column text files, as their
// readers take them apart.
//
// The readers work on the whole text of a file held in memory; nothing here opens a file or ends
// the run.  Columns are numbered from 1, as in the record layouts that write the files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace formats {

// next_line: the next line of `text`.
//   text (in)     whole file content.
//   pos  (in/out) offset where the line starts; advanced past its line end.
//   line (out)    the line without its line end and without a trailing carriage return.
// Returns false, with `pos` and `line` untouched, when no line is left.
bool next_line(std::string_view text, std::size_t& pos, std::string_view& line);

// is_blank: true when `s` (in) holds nothing but blanks and tabs (an empty `s` included).
bool is_blank(std::string_view s);

// columns: columns from..to (in; 1-based, inclusive) of `line` (in).  A line shorter than `to`
// reads as if padded with blanks: the part it has, empty when it ends before `from`.
std::string_view columns(std::string_view line, int from, int to);

// trimmed: field `f` (in) without the blanks and tabs around it.
std::string_view trimmed(std::string_view f);

// real_field, double_field: one number standing alone in field `f` (in), blanks and tabs around
// it allowed: an optional sign, digits with or without a point, an optional exponent after E or D
// (either case).
//   v (out) the number, rounded once from its decimal text to the field's precision; to be used
//           only when the call returns true.
// real_field with `nonfinite` (in) also takes NaN, Inf and Infinity in any case (with a sign for
// the infinities).  Each returns false for an empty field, blanks inside the number or anything
// else; double_field also for a number outside the double range.
bool real_field(std::string_view f, float& v, bool nonfinite = false);
bool double_field(std::string_view f, double& v);

// int_field: an integer of up to 9 digits with an optional sign, blanks around it allowed, in
// field `f` (in).
//   v (out) the integer; untouched when the field is refused (the call returns false).
bool int_field(std::string_view f, int& v);

// quoted: field `f` (in) as a message quotes it: trimmed of blanks and tabs, cut to 40 characters
// ("..." marks a cut), in double quotes.
std::string quoted(std::string_view f);

}  // namespace formats
