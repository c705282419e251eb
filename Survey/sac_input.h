// sac_input.h - SAC files as input of the noise survey: recognised by their header version, their
// header read and checked by the rules of the project's SAC reader (rsac1: the header version in
// either byte order, evenly spaced samples, NPTS samples present), and their samples read in
// blocks, so that a file is never held whole.  Used by read_channel beside miniSEED files, so
// that SAC and miniSEED records of one channel join into one series.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "survey_input.h"

namespace survey {

// What a SAC file's header says: its channel from KNETWK.KSTNM.KHOLE.KCMPNM (an undefined KHOLE
// is the empty location; a field ends at its first NUL or its trailing blanks), the time of its
// first sample (reference time NZYEAR..NZMSEC plus B, to the microsecond), its rate 1 / DELTA (to
// the seven digits of a real) and its sample count NPTS.
struct SacHeader {
    ChannelId channel;
    Time start = 0;
    double rate = 0;
    std::int64_t count = 0;
    bool little = false;  // the file's byte order
};

// is_sac_file: true when the file's header version word (NVHDR) reads 6 in either byte order and
// the file holds at least a header.  A miniSEED file is tested first by the caller.
bool is_sac_file(const std::string& path);

// SacFile: one SAC file open for reading.
class SacFile {
public:
    SacFile() = default;
    ~SacFile();
    SacFile(const SacFile&) = delete;
    SacFile& operator=(const SacFile&) = delete;

    // open: opens the file and reads its header.
    //   path (in)  the file to read;  name (in) the file as the user named it, for messages.
    //   err  (out) one line starting "NAME: " when the call returns false: the file cannot be
    //              opened, its header version is not 6, it is not evenly spaced, NPTS is negative
    //              or the file ends before its samples, DELTA is not positive, or the reference
    //              time or B is undefined or not a time.
    bool open(const std::string& path, const std::string& name, std::string& err);

    const SacHeader& header() const { return h_; }

    // read: samples [first, first + out.size()) of the file, in double precision.
    //   first (in) the first sample wanted, 0 <= first and first + out.size() <= count.
    //   out   (out) the samples.
    // Returns false when the file could not be read there (it changed since it was opened).
    bool read(std::int64_t first, std::span<double> out);

private:
    int fd_ = -1;
    SacHeader h_;
};

// days_before_year: days from 1970-01-01 to January 1 of `year` (proleptic Gregorian).
std::int64_t days_before_year(int year);

}  // namespace survey
