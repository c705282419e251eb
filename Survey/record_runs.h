// record_runs.h - runs of records (records of one channel contiguous in time in one input) and
// their merge in time order: which run's samples are kept where runs overlap, leap seconds,
// conflicts and repeats.  Internal to the input layer (mseedread.cpp builds the runs, assemble.cpp
// merges them); the rules are those of survey_input.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "survey_input.h"

namespace survey {

// One run as the header pass found it.  Its samples lie on its own clock: sample k at
// Segment{first, rate, 0}.time_of(k), as the assembler would place them.
struct RecordRun {
    Time first = 0;            // time of its first sample
    double rate = 0;           // samples per second, usable
    std::int64_t count = 0;    // samples its records state
    std::int64_t records = 0;  // records
    Time last_start = 0;       // start of its last record (where a leap second may fall)
    bool leap_flag = false;    // a record's activity flags say a leap second happened in it
    std::size_t input = 0;     // index of its input
    std::int64_t offset = 0;   // byte offset of its first record in the input
    bool whole = false;        // one record read in blocks (a SAC file): counted as one record

    Time time_of(std::int64_t k) const { return Segment{first, rate, 0}.time_of(k); }
};

// RunDecoder: decodes the records of runs, each run's records in order.
class RunDecoder {
public:
    virtual ~RunDecoder() = default;
    // next: the next record of run `run`.
    //   samples (out) its samples when the call returns true (its storage is reused from record to
    //                 record; its contents are unspecified when the call returns false)
    //   stated  (out) the samples its header states: the run's clock advances by them either way
    // Returns false when the record cannot be decoded (the decoder has named it).
    virtual bool next(std::size_t run, std::vector<double>& samples, std::int64_t& stated) = 0;
    // digest: a digest of run `run`'s records (their bytes, sequence numbers aside), to order runs
    // that are equal in everything else; asked for only for such runs, before any next().
    virtual std::uint64_t digest(std::size_t run) = 0;
};

// merge_runs: decodes the runs' records in order of start time (a record only when it is next)
// and hands the samples kept to `out` in time order, by the rules of survey_input.h: leap
// seconds, the order of overlapping runs, repeats and conflicts.
//   runs    (in)  the runs of one channel, validated; runs[i].input indexes `inputs`
//   inputs  (in)  the inputs' names, for notes
//   decoder (in)  decodes their records
//   out     (in)  receives the samples kept
//   report  (in/out) records, repeats, conflicts and leap_seconds are added to; notes appended
void merge_runs(const std::vector<RecordRun>& runs, const std::vector<std::string>& inputs, RunDecoder& decoder,
                SegmentAssembler& out, ReadReport& report);

// same_rate: two nominal rates are one rate (to far better than any clock drift a header can
// state: rates come from an integer factor and multiplier, or blockette 100's float).
bool same_rate(double a, double b);

// usable_rate: a rate the survey can cut into sections and windows (see survey_input.h).
bool usable_rate(double rate);

}  // namespace survey
