// rdfile.h - the RESP file scanner: one response epoch per call, read by fixed lines and columns.
#pragma once

#include <cstddef>
#include <string_view>

#include "pztable.h"
#include "textio.h"

namespace polezero {

// Zeros and poles one epoch can hold (the size of the caller's tables): as many as the pole-zero
// table holds.
using formats::kMaxPz;

// rdfile: reads epoch `k` of the RESP file `infile`, continuing where the previous call stopped.
//   infile (in)  path of the RESP file, trailing blanks ignored; used only when k is 1, when the
//                file is opened (it must exist: a missing file ends the run with the file-open
//                error report and is not created).
//   k      (in)  epoch requested, counted from 1 within the file (read on units::kResp).
//   ikr    (in)  epochs the caller requests from this file; the call with k == ikr closes it.
//   byr, bjday, eyr, ejday (out)  start and end year and day of year; an open end is 2100, 1.
//   units  (out) ground motion at the stage input: formats::kDisplacement (0), kVelocity (1),
//                kAcceleration (2).
//   ds, fds (out) overall channel sensitivity (the stage-0 block) and the frequency it holds at.
//   nf, fnf (out) A0 normalisation of the poles-and-zeros stage (rad/s when the stage is in hertz)
//                and the normalisation frequency as written.
//   nz, zeror, zeroi, np, poler, polei (out) zeros and poles, rad/s, elements 1..nz and 1..np.
// An output whose line is not reached or not recognised keeps the caller's value (the previous
// epoch's, or the previous file's); when no poles-and-zeros stage stands at its line, one line
// on standard error says the previous values are repeated.  The end of the file where an epoch's
// line is expected, or an unreadable number, ends the run with the input error report (status 2);
// more than kMaxPz zeros or poles ends it with a message naming the file and the epoch (status 1).
void rdfile(std::string_view infile, int k, int ikr, int& byr, int& bjday, int& eyr, int& ejday,
            int& units, float& ds, float& fds, float& nf, float& fnf, int& nz,
            float (&zeror)[kMaxPz], float (&zeroi)[kMaxPz], int& np, float (&poler)[kMaxPz],
            float (&polei)[kMaxPz]);

// Length of the scanner's line buffer.
inline constexpr std::size_t kLineLen = 100;

// expand_tabs: lays a line out in columns as the RESP layout means it.
//   raw  (in)  the line as stored in the file.
//   line (out) the line with each tab advanced to the next column of the form 6j + 1 (7, 13, 19,
//              ...), cut or blank-padded to kLineLen.
void expand_tabs(std::string_view raw, textio::FText<kLineLen>& line);

}  // namespace polezero
