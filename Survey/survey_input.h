// survey_input.h - the input layer of the noise survey: miniSEED 2 records (data-only files and
// full SEED volumes, through libmseed 2) and SAC files, one channel selected, its records put in
// time order whatever the order of files and records, and its samples joined into continuous
// segments that are handed to a consumer.  The contract of the noisesurvey_input library.
//
// Times are microseconds since 1970-01-01T00:00:00 UTC (libmseed's high-precision time).  Samples
// are handed out in double precision whatever their encoding (16/32-bit integers, Steim-1/2,
// 32/64-bit floats); records of text are skipped with a note.
//
// A read goes in two passes.  The header pass reads every record's header (samples are not
// decoded) and builds, per file and channel, runs of records contiguous in time at one rate;
// damaged stretches, misdated records and records at a rate that is not usable are named and left
// out there, file by file.  The runs of all files are then ordered by time and decoded through a
// merge of run cursors, a record decoded only when it is next in time; where runs overlap, one
// run's samples are kept by a rule that does not depend on the order the files were named in.
// Memory grows with the number of runs (the discontinuities of the data), never with the number
// of records or samples: the readers hold a window of a MiB of each file whose records are being
// decoded, and the samples of the records that overlap the time being handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// record_span: the span a record states, [start, start + count / rate).
//   start (in) time of its first sample;  rate (in) samples per second, > 0;  count (in) samples.
//   first (out) start;  past (out) Segment{start, rate, 0}.time_of(count).
void record_span(Time start, double rate, std::int64_t count, Time& first, Time& past);

// SpanSet: disjoint time spans [first, past), merged as they are added (in any order; adding in
// time order costs O(1), otherwise O(log n)); memory grows with the number of gaps between them.
class SpanSet {
public:
    // add: unites [first, past) with the set; an empty span (past <= first) changes nothing.
    void add(Time first, Time past);
    // covered: microseconds of [from, to) inside the spans (0 when to <= from).
    Time covered(Time from, Time to) const;
    bool empty() const { return spans_.empty(); }
    std::size_t size() const { return spans_.size(); }  // disjoint spans held
    // spans: the spans that overlap [from, to), in time order, whole (not clipped).
    std::vector<std::pair<Time, Time>> spans(Time from, Time to) const;

private:
    std::map<Time, Time> spans_;  // first -> past, disjoint and not touching
};

// The consumer of the assembled segments.  samples() is called once per block of samples, in
// time order; finished() once when the segment has ended, with its final count.  The spans are
// valid only during the call.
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
// read twice gives its segments once.  Each record costs O(log n) in the segments handed out.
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
    bool inside_handed_out(Time first, Time last, double rate) const;
    void end_open();

    SegmentSink& sink_;
    bool open_ = false;
    Segment seg_;
    // Spans [first sample, last sample] of the finished segments by rate, then by first time.
    std::map<std::pair<double, Time>, Time> done_;
    std::int64_t segments_ = 0;
};

// --- reading files ---------------------------------------------------------------------------

// What a read reports.  Notes are whole message lines (without line end) for standard error; they
// name the input (as it was given) and the byte offset of each record they concern.  A run that
// met a corrupt record or a refused input should end with exit status 1 after using the rest; the
// other counters name choices that let the run go on and do not change its status.
struct ReadReport {
    bool ok = true;                  // false: the read failed as a whole (see failure)
    std::string failure;             // one message line when !ok
    bool corrupt = false;            // some record or input could not be read (named in notes)
    std::vector<std::string> notes;  // corrupt records, skipped records, refused inputs, choices
    std::int64_t records = 0;        // records of the channel used (repeats included)
    std::int64_t repeats = 0;        // of those, dropped as repeats (identical samples kept already)
    std::int64_t control_headers = 0;  // SEED control records (V, A, S, T) passed over
    std::int64_t skipped_bytes = 0;    // bytes passed over while looking for a record after damage
    std::int64_t misdated = 0;         // records left out: their time lies far outside their file's span
    std::int64_t off_rate = 0;         // records left out: a rate not usable, or disagreeing with their neighbours'
    std::int64_t conflicts = 0;        // overlaps whose samples differ from those kept (named)
    std::int64_t leap_seconds = 0;     // overlaps at a leap second (named; not a fault of the data)
    bool volume_responses = false;     // a SEED volume's station headers held responses
};

// The rules the readers apply, file by file (so that a plan that scans one file at a time sees
// the records a run of several files keeps):
//   - Inputs: a regular file is read in place; a pipe or FIFO (/dev/stdin, <(cmd)) is read once
//     into a temporary file that is removed when the read returns (a FIFO without a writer waits
//     for one, and ends when it closes); anything else (a directory, /dev/null, /dev/zero, a
//     terminal) is refused with one note ("is a directory", "is not a regular file").
//   - Records: a data record starts where its fixed header holds a sequence number of six digits,
//     blanks or NULs, a data-quality code D, R, Q or M, a blank or NUL reserved byte, printable
//     codes and a possible time (a year from 1900 to 2100, a day within the year's days, hour,
//     minute, second, ten-thousandths in range).  Its length is blockette 1000's, checked
//     against the next record: a record header starting at a power of two inside the stated
//     length is taken as the real length (the record is named), and a record cut short by one
//     starting elsewhere inside it is corrupt.  Without blockette 1000 the length is the SEED
//     volume's logical record length (blockette 005, 008 or 010 of its volume header), else the
//     distance to the next record header, and its samples are decoded as Steim-1 (libmseed's
//     fallback; the volume's data-format dictionary is not read).  A record whose header is impossible (day 366 of a
//     common year, a stated sample count the record cannot hold, an unknown encoding) is corrupt;
//     after any damage the scanner tries every byte offset for the next record and counts the
//     bytes passed over (padding of NULs or blanks is passed over silently).
//   - SEED control records (volume, abbreviation-dictionary, station and time-span headers) are
//     counted and passed over; responses in station headers (blockettes 053-062) are reported in
//     volume_responses.
//   - Rates: a record's rate is usable from 1e-5 to 1e4 samples/s; any other (0, negative, not a
//     number, 1e5, factor x multiplier 32767 x 32767) leaves the record out (off_rate).  Within a
//     file, consecutive records of a channel at one rate are left out (off_rate) when they are at
//     most 16 records and the records at other rates just before and after them (where there are
//     any) are at least four times as many: an isolated record at another rate is a fault, a real
//     change of rate lasts (a change in a file's last few records cannot be told from a fault and
//     is left out, named).
//   - Misdated records: within a file, a channel's records are grouped by time, records less than
//     a day apart in one group.  A group of at most 16 records that is at most a quarter of the
//     largest group (by records) lies more than a day outside the rest of the file's span: it is
//     left out (misdated), whatever its place in the file (a record dated 2030 in a day of 2024, a
//     first record dated 19.6 years early by a GPS week rollover).  Real gaps of more than a day
//     leave groups on both sides larger than that.
//   - Order: records are ordered by time, whatever the order of files and of records in them.
//     Where runs of records (records contiguous in time in one file) overlap, the samples of the
//     run that spans the longest time are kept; ties go to the run with more samples, then the
//     earlier one, then the one whose records (their bytes, sequence numbers aside) order first
//     by digest.  Overlapping samples that equal those kept (within half a sample in time) are
//     silent repeats; others are a conflict, named once per pair of runs with both inputs and the
//     time range, and counted.  A sample of a lower run within half a sample interval of a
//     higher run's span is never kept, so segments never overlap.
//   - Leap seconds: a run that overlaps the next by one second (to within a sample interval),
//     where the overlap begins at a 1 July or 1 January midnight (up to one record of the earlier
//     run after it) or a record of either run has a leap-second activity flag, holds a leap
//     second: the earlier run's samples from the later run's start are left out, the overlap is
//     named as a leap second and counted in leap_seconds, not as a conflict.
//   - SAC files (recognised by their header, see sac_input.h) are one record each, read in blocks.

// read_channel: reads the records of one channel from the inputs as described above, through a
// SegmentAssembler into `sink`, in time order, and ends the last segment.
//   files   (in)  input names, in any order
//   channel (in)  the channel to take; records of other channels are passed over
//   sink    (in)  receives the segments
//   report  (out) as above; ok is false, with a failure line naming the channel, when no record
//                 of the channel was found in any input
//   progress (in) when set, called after each record decoded with the index in `files` of the
//                 input it came from and the bytes of all inputs passed so far (the sum over the
//                 inputs of the offset of the end of the last record decoded from each), for a
//                 progress display against the inputs' total size.
//   indexed (in)  when set, called once after the header pass and before the first sample is
//                 handed to the sink, with the union of record_span of every record of the
//                 channel that will be read (misdated, off-rate and corrupt records left out;
//                 repeats count once); the set stays valid until read_channel returns.
// A record whose samples cannot be decoded (its Steim frames do not end on the last sample they
// state, libmseed refuses it) is named with its input and byte offset, sets corrupt, and leaves a
// gap; it is not known to be damaged before it is decoded, so its span is among those indexed.
// Returns report.ok.
using ReadProgress = std::function<void(std::size_t index, std::int64_t bytes)>;
bool read_channel(const std::vector<std::string>& files, const ChannelId& channel, SegmentSink& sink,
                  ReadReport& report, const ReadProgress& progress = {},
                  const std::function<void(const SpanSet&)>& indexed = {});

// order_files: the names as given.  Kept for callers that ordered their files before
// read_channel did it record by record; it reads nothing.
//   files (in) input names
// Returns a copy of `files`.
std::vector<std::string> order_files(const std::vector<std::string>& files);

// scan_records: the records of one input by their headers alone (samples are not decoded), for
// planning which channel-days there are to do.  The input is validated as read_channel validates
// it, so `seen` is handed exactly the records read_channel keeps for this input.
//   path   (in)  the input
//   seen   (in)  called once per kept record (usable rate, samples, not text), in file order,
//                with its channel, the time of its first sample, its rate and its sample count;
//                a SAC file is one record
//   report (out) notes on corrupt, misdated and off-rate records and on an input that is refused
//                or cannot be read, as read_channel gives them (for every channel); records counts
//                the data records met; control_headers, skipped_bytes, misdated, off_rate and
//                volume_responses as read_channel's
// Returns false when the input could not be opened or read at all.
using RecordSeen = std::function<void(const ChannelId& channel, Time start, double rate, std::int64_t count)>;
bool scan_records(const std::string& path, const RecordSeen& seen, ReadReport& report);

}  // namespace survey
