// survey_input.h - the input layer of the noise survey: miniSEED 2 records read from files (through
// libmseed 2), one channel selected, and its samples joined into continuous segments that are
// handed to a consumer as they are read.  The contract of the noisesurvey_input library.
//
// Times are microseconds since 1970-01-01T00:00:00 UTC (libmseed's high-precision time).  Samples
// are handed out in double precision whatever their encoding (16/32-bit integers, Steim-1/2,
// 32/64-bit floats); records of text are skipped with a note.
//
// Memory does not grow with the length of the record: the readers hold one file buffer of at most
// one record's largest length (MAXRECLEN, 1 MiB) and the samples of one record, and the assembler
// keeps the time span of every finished segment (two times each) to recognise repeated records,
// so its memory grows with the number of gaps, never with the number of samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace survey {

using Time = std::int64_t;  // microseconds since 1970-01-01T00:00:00 UTC
inline constexpr Time kSecond = 1000000;

// --- channels --------------------------------------------------------------------------------

// A channel as NET.STA.LOC.CHA; an empty location is written with nothing between its dots
// ("BW.BGLD..EHE").
struct ChannelId {
    std::string net, sta, loc, cha;
    bool operator==(const ChannelId&) const = default;
};

// parse_channel: a channel as typed.
//   text (in)  "NET.STA.LOC.CHA": four fields split at dots; NET, STA and CHA not empty; no field
//              longer than libmseed's 10 characters; no blanks.
//   id   (out) the channel; untouched when the call returns false.
//   err  (out) one message line naming the text, when the call returns false.
bool parse_channel(std::string_view text, ChannelId& id, std::string& err);

// channel_text: "NET.STA.LOC.CHA".
std::string channel_text(const ChannelId& id);

// time_text: "YYYY-MM-DDThh:mm:ss.ffffff" in UTC.
std::string time_text(Time t);

// --- segments --------------------------------------------------------------------------------

// A continuous run of samples of one channel at one sampling rate.
struct Segment {
    Time start = 0;          // time of the first sample
    double rate = 0;         // samples per second, > 0
    std::int64_t count = 0;  // samples so far (in SegmentSink::samples: those before the block)
    // Time of sample k of the segment, to the microsecond (held within +-4e18).
    Time time_of(std::int64_t k) const;
};

// The consumer of the assembled segments.  samples() is called once per accepted record, in time
// order, with the record's samples; finished() once when the segment has ended, with its final
// count.  The spans are valid only during the call.
class SegmentSink {
public:
    virtual ~SegmentSink() = default;
    virtual void samples(const Segment& seg, std::span<const double> block) = 0;
    virtual void finished(const Segment& seg) = 0;
};

// What the assembler did with a record.
enum class Joined {
    continued,  // appended to the open segment
    started,    // ended the open segment (if any) and started a new one
    repeat,     // lies inside time already handed out at the same rate: dropped
    empty       // no samples, or a rate that is not positive and finite: dropped
};

// SegmentAssembler: joins the records of ONE channel, given in order of start time, into
// segments.  A record continues the open segment when its rate equals the segment's and its start
// lies within half a sample interval of the time the next sample is due; a gap or overlap beyond
// that, or a change of rate, ends the segment.  A record whose samples all lie (within half a
// sample) inside a span already handed out at the same rate is a repeat and is dropped; so a file
// read twice gives its segments once.
class SegmentAssembler {
public:
    // sink (in) receives the segments; must outlive the assembler.
    explicit SegmentAssembler(SegmentSink& sink) : sink_(sink) {}

    // add: one record.
    //   start   (in) time of its first sample (time correction already applied)
    //   rate    (in) samples per second
    //   samples (in) its samples
    // Returns what was done with it.
    Joined add(Time start, double rate, std::span<const double> samples);

    // finish: ends the open segment (finished() is called for it).  Further add() calls start
    // new segments.
    void finish();

    // Number of segments handed out or open.
    std::int64_t segments() const { return segments_; }

private:
    struct Span { Time first, last; double rate; };
    bool inside_handed_out(Time first, Time last, double rate) const;
    void end_open();

    SegmentSink& sink_;
    bool open_ = false;
    Segment seg_;
    std::vector<Span> done_;  // spans of the finished segments
    std::int64_t segments_ = 0;
};

// --- reading files ---------------------------------------------------------------------------

// What a read reports.  Notes are whole message lines (without line end) for standard error; they
// name the file and the byte offset of each corrupt record.  A run that met a corrupt record
// should end with exit status 1 after using the rest.
struct ReadReport {
    bool ok = true;                  // false: the read failed as a whole (see failure)
    std::string failure;             // one message line when !ok
    bool corrupt = false;            // some record could not be read (named in notes)
    std::vector<std::string> notes;  // corrupt records, skipped records, unreadable files
    std::int64_t records = 0;        // records of the channel used (repeats included)
    std::int64_t repeats = 0;        // of those, dropped as repeats
};

// order_files: the files sorted by the start time of their first readable record (only that
// record is read, whatever its channel), ties kept in the given order; files that cannot be opened
// or hold no readable record go last (read_channel names them).
//   files (in) file names
// Returns the sorted names.
std::vector<std::string> order_files(const std::vector<std::string>& files);

// read_channel: streams the records of one channel from the files, in the order given, through a
// SegmentAssembler into `sink`, and ends the last segment.  Records are found at any length that
// libmseed recognises (128 bytes to 1 MiB, with or without blockette 1000).  A record that cannot
// be parsed or decoded, or whose Steim frames do not end on the last sample they state, is named in
// a note with its file and byte offset and report.corrupt is set; a record whose header was read
// is skipped whole, otherwise reading resumes at the next 128-byte boundary where a record parses,
// so the rest of the file is used.  A file that cannot be opened is a note and sets corrupt too.
//   files   (in)  file names, normally from order_files
//   channel (in)  the channel to take; records of other channels are passed over
//   sink    (in)  receives the segments
//   report  (out) as above; ok is false, with a failure line naming the channel, when no record
//                 of the channel was found in any file
//   progress (in) when set, called with the file's index in `files` and the bytes of it read so
//                 far: with 0 before each file is read, then after each record (a progress
//                 display).
// SAC files (recognised by their header, see sac_input.h) are read whole through the SAC reader
// and join the series as one record each when their channel is the one asked for; a SAC file the
// reader refuses is named in a note and sets corrupt.
// Returns report.ok.
using ReadProgress = std::function<void(std::size_t index, std::int64_t bytes)>;
bool read_channel(const std::vector<std::string>& files, const ChannelId& channel, SegmentSink& sink,
                  ReadReport& report, const ReadProgress& progress = {});

// scan_records: the records of one file by their headers alone (samples are not decoded; a SAC
// file is read whole), for planning which channel-days there are to do.
//   path   (in)  the file
//   seen   (in)  called once per record that holds samples at a positive rate, in file order,
//                with its channel, the time of its first sample, its rate and its sample count
//   report (out) notes on corrupt records and a file that cannot be opened or read, as
//                read_channel gives them; records counts the records met
// Returns false when the file could not be opened or read at all.
using RecordSeen = std::function<void(const ChannelId& channel, Time start, double rate, std::int64_t count)>;
bool scan_records(const std::string& path, const RecordSeen& seen, ReadReport& report);

}  // namespace survey
