// response.h - instrument responses of seismic channels: the stage model, its evaluation, and the
// readers of the pole-zero table of polezero, RESP files and StationXML documents.  The contract of
// the noiseresp library.
//
// Everything is double precision.  Routines report failure by returning false and writing one
// message line (without line end) into an `err` argument that names the file and the line or the
// element at fault; they never end the run and never print.  Frequencies are in Hz throughout.
//
// A channel's response is the product of its stages, in order:
//   R(f) = scale * prod_k G_k T_k(f)
// where G_k is stage k's gain and T_k its transfer function as written (A0 included), and scale
// makes |R| equal the stated overall sensitivity at its frequency (see calibrate).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "pztable.h"

namespace resp {

// --- times -----------------------------------------------------------------------------------

// A moment in UTC: microseconds since 1970-01-01T00:00:00.  Integer, so that epoch boundaries
// compare exactly.
using Time = std::int64_t;
inline constexpr Time kOpenEnd = INT64_MAX;  // end of an epoch that has not ended
inline constexpr Time kDay = 86400LL * 1000000LL;

// days_from_civil: days since 1970-01-01 of a proleptic Gregorian date (no range check).
std::int64_t days_from_civil(int y, int m, int d);

// What a user asks for: an instant, or a whole day (YYYY.MMDD or an ISO date without a time).
struct When {
    bool given = false;  // false: no time asked (the latest epoch is meant)
    Time t0 = 0;         // the instant, or the day's first microsecond
    bool day = false;    // the whole day [t0, t0 + kDay)
};

// parse_when: a time as typed.
//   s (in)  "YYYY.MMDD" (a day), "YYYY-MM-DD" (a day), or "YYYY-MM-DDThh:mm[:ss[.ffffff]]"
//           with an optional "Z" or "+hh:mm"/"-hh:mm" offset (an instant; a blank may stand for
//           the "T").  Years 1 to 9999; fields checked against the calendar.
//   w (out) the time; untouched when the call returns false.
bool parse_when(std::string_view s, When& w);

// parse_iso_time: an xs:dateTime or xs:date as StationXML writes it (same forms as parse_when,
// a date alone meaning its first instant).  False for anything else; `t` then untouched.
bool parse_iso_time(std::string_view s, Time& t);

// parse_resp_time: a RESP date "YYYY,DDD[,hh[:mm[:ss[.ffff]]]]" (day of the year from 1).
bool parse_resp_time(std::string_view s, Time& t);

// time_text: "YYYY-MM-DDThh:mm:ss" (with ".ffffff" when there is a fraction); "open end" for
// kOpenEnd.
std::string time_text(Time t);

// --- channels and units -----------------------------------------------------------------------

// A SEED channel code NET.STA.LOC.CHA; an empty location is written "BW.BGLD..EHE".
struct ChannelCode {
    std::string net, sta, loc, cha;
    std::string text() const;  // "NET.STA.LOC.CHA"
};

// parse_channel: "NET.STA.LOC.CHA" with exactly three dots; network, station and channel not
// empty; "--" is the empty location.  Codes hold letters, digits, "-", "_", "?" or "*" only.
bool parse_channel(std::string_view s, ChannelCode& c);

// printable: `s` with every control character (a line end, a tab) as a blank, so that text read
// from a file stays on one line of a message or of a table's header.
std::string printable(std::string_view s);

// same_channel: equal codes, letters compared without case, "??"/"--" being the empty location.
bool same_channel(const ChannelCode& a, const ChannelCode& b);

// channel_key: a text that two codes share exactly when same_channel takes them as one channel,
// for finding a channel in a hash table.
std::string channel_key(const ChannelCode& c);

// Ground motion a response takes in, pressure, or something else passed through in its own units.
enum class UnitClass { Displacement, Velocity, Acceleration, Pressure, Other };

struct Units {
    std::string name;                  // as the file writes it (may be empty)
    UnitClass cls = UnitClass::Other;
    double per_si = 1.0;               // SI units (m, m/s, m/s^2, Pa) per one of these: 1e-9 for
                                       // NM/S, 100 for HPA; 1 for UnitClass::Other
};

// classify_units: M, M/S, M/S**2 and their usual spellings (any case; M, METER(S), METRE(S), CM,
// MM, UM, NM; /S, /SEC, /SECOND; **2, ^2, 2, /S/S) as ground motion; PA, PASCAL(S), HPA, MBAR and
// KPA (any case) as pressure; anything else (V, COUNTS, an empty name) as UnitClass::Other.
Units classify_units(std::string_view name);

// is_ground_motion: displacement, velocity or acceleration (the classes Peterson's models are for).
bool is_ground_motion(UnitClass c);

// unit_class_name: "displacement", "velocity", "acceleration", "pressure" or "other".
const char* unit_class_name(UnitClass c);

// --- the model --------------------------------------------------------------------------------

enum class StageType {
    Gain,          // a gain alone (with or without a decimation)
    PolesZeros,    // A0 prod(x - zero) / prod(x - pole)
    Coefficients,  // sum num_k x^k / sum den_k x^k (analog), or in z^-k (digital): FIR and IIR
};

// The variable of a stage's transfer function.
enum class Transfer {
    LaplaceRad,  // x = i 2 pi f, roots in rad/s
    LaplaceHz,   // x = i f, roots in Hz
    Digital,     // z = exp(i 2 pi f / input_rate)
};

// How a FIR stage's coefficients were written (SEED symmetry codes A, B, C).
enum class Symmetry {
    None,  // A: all coefficients
    Odd,   // B: the first (n + 1) / 2 of an odd-length symmetric filter
    Even,  // C: the first n / 2 of an even-length symmetric filter
};

struct Stage {
    int number = 0;  // sequence number, from 1
    StageType type = StageType::Gain;
    Transfer transfer = Transfer::LaplaceRad;
    std::string input_units, output_units;  // as written; may be empty

    // PolesZeros
    double a0 = 1.0, a0_freq = 0.0;  // normalisation factor and the frequency it holds at
    bool a0_derived = false;         // the file gave A0 as 0 or not at all: a0 is 1 / |H(a0_freq)|
                                     // (derive_a0)
    std::vector<std::complex<double>> zeros, poles;

    // Coefficients: the whole filter, a symmetric FIR expanded (expand_fir).
    std::vector<double> numerator, denominator;
    bool fir = false;                   // written as a FIR stage (B061, <FIR>)
    Symmetry symmetry = Symmetry::None;

    // Decimation: digital stages take their input rate from here.
    bool has_decimation = false;
    double input_rate = 0.0;  // samples per second at the stage input
    int factor = 1, offset = 0;
    double delay = 0.0, correction = 0.0;  // estimated delay and correction applied, s

    // Gain at a frequency; 1 when the stage states none.
    bool has_gain = false;
    double gain = 1.0, gain_freq = 0.0;
};

struct Response {
    std::string source;       // "pole-zero table", "RESP" or "StationXML"
    std::string file;         // the file's name as given to the reader
    ChannelCode channel;      // empty codes for a pole-zero table
    Time start = 0, end = kOpenEnd;  // the epoch: start <= t < end
    int line = 0;             // where the epoch begins in the file (0: not known)
    std::vector<Stage> stages;  // stage 1 first, numbers 1..n without a gap

    bool has_sensitivity = false;
    double sensitivity = 0.0, sensitivity_freq = 0.0;  // overall, output units per input unit
    Units input;              // the channel's input units (the sensitivity's, else stage 1's)
    std::string output_units;

    // Where the channel stands (StationXML only; NaN when not given or not a number): degrees
    // north and east (WGS84), metres above sea level.  Not part of the response's digest.
    double latitude = std::numeric_limits<double>::quiet_NaN(),
           longitude = std::numeric_limits<double>::quiet_NaN(),
           elevation = std::numeric_limits<double>::quiet_NaN();
};

// is_digital: true for a stage that filters in z (its Transfer is Digital and it has poles and
// zeros or coefficients); a digital stage with neither is a gain.
bool is_digital(const Stage& s);

// expand_fir: a FIR's coefficients as written into the whole filter.
//   sym  (in) the symmetry code; `half` the coefficients as written.
// Returns `half` for Symmetry::None, else half followed by its mirror (without repeating the
// middle coefficient for Symmetry::Odd).
std::vector<double> expand_fir(Symmetry sym, const std::vector<double>& half);

// stage_response: G T(f) of one stage at f Hz.  A digital stage with no input rate and anything
// to filter gives NaN (the readers refuse such stages).
std::complex<double> stage_response(const Stage& s, double f);

// derive_a0: the normalisation factor of a poles-and-zeros stage published as 0 or not at all (as
// networks publish infrasound sensors): a0 = 1 / |H(fn)|, H the product of (x - zero) / (x - pole)
// at the stage's normalisation frequency fn, so that the stage's transfer function is 1 there;
// a0_derived is set.  The RESP and StationXML readers call it on every stage they return, a0 being
// 0 for a stage whose file gives no A0.
//   s   (in/out) the stage; left as it is unless it is a poles-and-zeros stage with a0 == 0.
//   why (out)    on failure, what is wrong (without the stage's name), such as "the normalization
//                factor A0 is 0 or not given, and the poles and zeros give infinity at the
//                normalization frequency 0 Hz, so A0 cannot be derived".
// Returns false when |H(fn)| is zero or not finite (a zero or a pole at fn, such as a zero at the
// origin with fn 0); s is then unchanged.
bool derive_a0(Stage& s, std::string& why);

// Which stages a product takes.
enum class Stages {
    All,
    Analog,   // the stages not is_digital (analog poles and zeros and coefficients, gains)
    Digital,  // the stages is_digital (digital filters, their gains included)
};

// chain_response: the product of the chosen stages' responses at f Hz (no scaling).
std::complex<double> chain_response(const Response& r, double f, Stages which = Stages::All);

// What is computed once per response before evaluating it at many frequencies.
struct Calibration {
    Stages which = Stages::All;
    double f0 = 0.0;        // the frequency the scale holds at (the sensitivity's)
    double scale = 1.0;     // stated sensitivity / |chain of `which` at f0|
    double product = 0.0;   // |chain of all stages at f0|: the stage gains' product there
    double ratio = 1.0;     // product / stated sensitivity (1 without a stated one)
    bool stated = false;    // a sensitivity was stated (else the stage gains' product is used)
    double digital0 = 1.0;  // |chain of the digital stages at f0|
    double cutoff = 0.0;    // first frequency where the digital stages' gain relative to f0
                            // falls below -3 dB, up to the output Nyquist frequency; 0: none
    double output_rate = 0.0;  // samples per second after the last decimation; 0: not known
};

// The stage gains' product may differ this much (relative) from the stated sensitivity.
inline constexpr double kGainTolerance = 0.05;
// The level below which the digital stages have taken the signal away.
inline constexpr double kCutoffDb = -3.0;

// calibrate: the scale to the stated sensitivity, the gain check's ratio and the digital stages'
// -3 dB point.
//   r     (in)  the response.
//   which (in)  the stages the correction takes (Stages::Analog: the poles-and-zeros correction).
//   c     (out) as above; undefined after a failure.
//   err   (out) names the response's file and channel.
// Without a stated sensitivity, f0 is the first stage gain's frequency (1 Hz when no stage states
// one) and the scale makes the response equal the stage gains' product there.  False when the stated
// sensitivity is zero or not finite, or the chain is zero or not finite at f0.
bool calibrate(const Response& r, Stages which, Calibration& c, std::string& err);

// gains_agree: |ratio - 1| <= kGainTolerance (always true without a stated sensitivity).
bool gains_agree(const Calibration& c);

// response: scale * chain of c.which at f Hz: output units per input unit.  Evaluated from the
// stages each time (a few hundred coefficients at most per stage in real files); the second form
// fills out[i] for f[i], i < n.
std::complex<double> response(const Response& r, const Calibration& c, double f);
void response(const Response& r, const Calibration& c, const double* f, std::size_t n,
              std::complex<double>* out);

// digital_gain_db: 20 log10 of the digital stages' gain at f relative to its value at c.f0.
double digital_gain_db(const Response& r, const Calibration& c, double f);

// describe_stage: one line saying what a stage is, for headers and messages, such as
// "poles and zeros, Laplace (Hz), 4 zeros, 4 poles, M/S to V, gain 2000 at 1 Hz" (an A0 derived
// by derive_a0 is marked "(derived)").
std::string describe_stage(const Stage& s);

// describe_epoch: the epoch as messages name it: "FILE, NET.STA.LOC.CHA (epoch START to END)"
// (without the channel for a pole-zero table).
std::string describe_epoch(const Response& r);

// gains_note: for a calibration whose gains do not agree, "the stage gains multiply to P at F Hz,
// D% from the stated sensitivity S; the correction holds the stated one".
std::string gains_note(const Response& r, const Calibration& c);

// a0_note: for a stage with a0_derived, "stage N: the normalization factor A0 is 0 or not given;
// it is taken as 1/|H(fn)| = V, which makes the poles and zeros 1 at fn Hz".
std::string a0_note(const Stage& s);

// digest: 16 lower-case hexadecimal digits (64-bit FNV-1a) of what a correction takes from the
// response: for each stage its type, transfer, A0, its frequency and whether it was derived, the
// zeros and poles, the numerator and denominator coefficients (a symmetric FIR expanded), whether
// a decimation is stated with its input rate and factor, whether a gain is stated with its value
// and frequency; whether a sensitivity is stated, its value and frequency; the input units' class
// and their factor to SI.  Numbers enter as IEEE doubles (and 64-bit integers) in little-endian
// byte order, -0 as 0, so the digest is the same on every host and does not change with anything
// that leaves these values alone: white space, number spellings (1, 1.0, 1E0), attribute order,
// comments, unit spellings of one unit, the file's name, line numbers, the epoch's times, delays
// and output units.
std::string digest(const Response& r);

// --- sources ----------------------------------------------------------------------------------

// The largest inputs read whole (load_file): far above any real file of the kind.  RESP files and
// tables are read whole; the time of reading is linear in their size.
inline constexpr std::size_t kMaxTableBytes = 4u << 20;        // 4 MiB
inline constexpr std::size_t kMaxRespBytes = 64u << 20;        // 64 MiB
inline constexpr std::size_t kMaxStationXmlBytes = 2u << 30;   // 2 GiB, for a document read whole

// A StationXML document is read element by element, in time linear in its size: each <Channel>
// (with its response), and each <Station>, <Network> and the document itself without the
// channels, stations and networks in them, is parsed on its own.  None of these may be larger than
// kMaxStationXmlElementBytes (a real channel's response is a few kilobytes, a station without its
// channels less).  read_stationxml_file reads the file in blocks of 1 MiB, so that its memory is
// bounded whatever the document's size: the epochs it returns and, when asked for, the channel
// codes it holds (some 400 bytes each), beside at most the text of the four elements open (the
// document, a network, a station, a channel: 64 MiB each) and the parsed tree of one, about 4
// times its text: some 600 MB at the very most, a few megabytes for real documents.
inline constexpr std::size_t kMaxStationXmlElementBytes = 64u << 20;  // 64 MiB

// load_file: the whole content of a file of at most `limit` bytes.
//   path  (in)  the file; `kind` (in) what it is, for the message ("RESP file").
//   text  (out) the content; cleared first.
// False, with `err` naming the file, when it cannot be opened or read, or is larger than `limit`
// (checked before reading).
bool load_file(const char* path, std::size_t limit, const char* kind, std::string& text,
               std::string& err);

// from_table_epoch: one epoch of a pole-zero table as a response: one poles-and-zeros stage in
// rad/s (A0 and its frequency; no stage gain), the sensitivity and its frequency, the units code
// as M, M/S or M/S**2; the epoch from the first microsecond of its start day to the end of its
// end day.  `name` is the table's file name.  An A0 of 0 is kept (calibrate then refuses the
// epoch).
Response from_table_epoch(const formats::PoleZeroEpoch& e, std::string_view name);

// read_table: every epoch of a pole-zero table (formats::read_pole_zero_table), converted.
bool read_table(std::string_view text, std::string_view name, std::vector<Response>& epochs,
                std::string& err);

// A channel that a reader refused while it read every channel: the refusal does not end the reading,
// it is kept for whoever asks for that channel.
struct Refusal {
    ChannelCode channel;
    std::string err;  // the message read_resp or read_stationxml gives when asked for the channel
};

// read_resp: the channel epochs of a RESP file, in file order.
//   text    (in)  the whole file: comment lines ("#"), empty lines and blockette fields
//                 "BnnnFmm[-mm] label: value" or rows "BnnnFmm[-mm] i values..."; the stages as
//                 blockettes 53 (poles and zeros), 54 (coefficients), 57 (decimation),
//                 58 (gain; stage 0 the sensitivity), 61 (FIR), or as references (blockette 60)
//                 to the dictionary blockettes 41, 43, 44, 47, 48 held anywhere in the file.
//   name    (in)  the file's name, for messages and Response::file.
//   channel (in)  when not null, only this channel's epochs are returned and checked.
//   epochs  (out) the channel epochs; cleared first.
//   err     (out) "NAME line N: ..." on failure.
//   held    (out) when not null: the distinct channel codes the file holds, all of them, in the
//                 order they first appear.
//   refused (out) when not null: the faults of single channel epochs do not fail the call; the first
//                 of each channel is appended here, and none of that channel's epochs is returned.
// Returns false for a line that is not a field, a malformed number or count, rows that do not
// match their count, a stage given twice, a dictionary key defined twice, and (for the returned
// channels) a stage sequence with a gap, a digital stage without an input rate, a dictionary
// reference to a key the file lacks, an A0 of 0 (or none) that cannot be derived (derive_a0), and
// a stage the library does not evaluate: response lists (55, 45), generic responses (56, 46),
// polynomials (62, 42), composite poles and zeros.  An empty result is not a failure.  Time and
// memory are linear in the file's size.
bool read_resp(std::string_view text, std::string_view name, const ChannelCode* channel,
               std::vector<Response>& epochs, std::string& err,
               std::vector<ChannelCode>* held = nullptr, std::vector<Refusal>* refused = nullptr);

// read_stationxml: the channel epochs of a StationXML 1.0 to 1.2 document, in document order.
//   text    (in)  the whole document.  Encodings are not converted: the codes, units and numbers
//                 read are ASCII.
//   name, channel, epochs, err, held, refused as for read_resp; messages name the line of the
//                 element.
// Returns false for a document that is not well-formed XML (the first fault in the document is
// named) or whose root is not <FDSNStationXML>, a schemaVersion other than 1.x, an element larger
// than kMaxStationXmlElementBytes, and for the returned channels: a missing or malformed number, a
// stage sequence with a gap, an unknown transfer function type or symmetry, a digital stage
// without an input rate, an A0 of 0 (or none) that cannot be derived (derive_a0), and stages the
// library does not evaluate (<ResponseList>, <Polynomial>, an <InstrumentPolynomial>).
bool read_stationxml(std::string_view text, std::string_view name, const ChannelCode* channel,
                     std::vector<Response>& epochs, std::string& err,
                     std::vector<ChannelCode>* held = nullptr,
                     std::vector<Refusal>* refused = nullptr);

// A source of a document's bytes: fills buf with up to n bytes and returns how many it filled, 0 at
// the end, -1 on a read error (errno set).
using Pull = std::function<long(char* buf, std::size_t n)>;

// read_stationxml_stream: read_stationxml on a document that `pull` hands over block by block.
//   pull  (in) the document's bytes;  block (in) bytes asked for at a time (1 or more).
//   err   (out) also "cannot read NAME: REASON" when `pull` fails.
// The results and messages are those of read_stationxml on the whole document, whatever the block.
bool read_stationxml_stream(const Pull& pull, std::size_t block, std::string_view name,
                            const ChannelCode* channel, std::vector<Response>& epochs,
                            std::string& err, std::vector<ChannelCode>* held = nullptr,
                            std::vector<Refusal>* refused = nullptr);

// read_stationxml_file: read_stationxml_stream on the file `path` (messages name it), in blocks of
// 1 MiB.  False, with "cannot open PATH: REASON" or "cannot read PATH: REASON", when the file
// cannot be opened or read.  Any size: the memory stays bounded (see kMaxStationXmlElementBytes).
bool read_stationxml_file(const std::string& path, const ChannelCode* channel,
                          std::vector<Response>& epochs, std::string& err,
                          std::vector<ChannelCode>* held = nullptr,
                          std::vector<Refusal>* refused = nullptr);

// choose_epoch: the epoch of `epochs` a time asks for.
//   when   (in)  not given: the epoch that starts last.  An instant: an epoch with
//                start <= t < end.  A day: an epoch that overlaps it.  Of several, the one that
//                starts last.
//   ncover (out) the number of epochs that cover the time (0 when not given).
// Returns the index in `epochs`, or -1 when none fits.
int choose_epoch(const std::vector<Response>& epochs, const When& when, int& ncover);

// list_channels: channel codes as "A, B, C" (for messages); at most `most` of them, then
// "and N more".
std::string list_channels(const std::vector<ChannelCode>& codes, std::size_t most = 10);

// add_channel: `c` appended to `codes` unless already there (same_channel).
void add_channel(std::vector<ChannelCode>& codes, const ChannelCode& c);

}  // namespace resp
