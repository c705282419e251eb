// sac_input.h - SAC files as input of the noise survey: recognised by their header version and
// read whole through the project's SAC reader (rsac1, either byte order).  Used by read_channel
// beside miniSEED files, so that SAC and miniSEED records of one channel join into one series.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "survey_input.h"

namespace survey {

// The most samples one SAC file may hold for the survey (a day at 200 samples/s fits 11 times).
inline constexpr long long kMaxSacSamples = 200'000'000;

// One SAC file: its channel from KNETWK.KSTNM.KHOLE.KCMPNM (an undefined KHOLE is the empty
// location), the time of its first sample (reference time NZYEAR..NZMSEC plus B, to the
// microsecond), its rate 1 / DELTA (to the seven digits of a real) and its samples.
struct SacBlock {
    ChannelId channel;
    Time start = 0;
    double rate = 0;
    std::vector<double> samples;
};

// is_sac_file: true when the file's header version word (NVHDR) reads 6 in either byte order and
// the file holds at least a header.  A miniSEED file is tested first by the caller.
bool is_sac_file(const std::string& path);

// read_sac: reads a SAC file whole.  The reader's message catalogue must be reachable through
// SACAUX (the survey program sets it when it is not set).
//   path (in)  the file;  out (out) as above, untouched on failure.
//   err  (out) one line naming the file when the call returns false: the reader refused the file,
//              its reference time or B is undefined, or DELTA is not positive.
bool read_sac(const std::string& path, SacBlock& out, std::string& err);

// days_before_year: days from 1970-01-01 to January 1 of `year` (proleptic Gregorian).
std::int64_t days_before_year(int year);

}  // namespace survey
