// textio.h - the console and fixed-column record layer shared by every program of the toolkit.
//
// One place owns the rules for fixed-length text, unit numbers, list-directed and formatted
// (record-layout) reads and writes, internal records, file opening, direct-access reads, the input
// error report and every abnormal end of a run.  Programs quote their record layouts as written,
// e.g. "(1x,5g15.7)", and this layer interprets them.
//
// Conventions of this header:
//   - Units: 5 is standard input, 6 standard output, 0 standard error, all connected for the whole
//     run.  Any other number 1..99 is attached to a named file by open() and released by close().
//   - Reads report their outcome as an Rd value.  The `handled` mask names the outcomes the caller
//     deals with itself; any other failure ends the run through abend() with the input error report.
//     A failed read has consumed its record.
//   - Columns and character positions are 1-based.
//   - Arguments marked (in) are read, (out) written, (in/out) both.
//   - A read stores its values only when it succeeds: after Rd::End or Rd::Error every item keeps
//     its previous value (and the record has been consumed).
//   - Faults of the calling program (a bad layout, an item that does not match its descriptor, a
//     unit that is not connected) always end the run with the report, whatever the mask says.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace textio {

// ---------------------------------------------------------------------------------------------
// Fixed-length text
// ---------------------------------------------------------------------------------------------

// Text of exactly N characters, blank-padded, no terminator (a NUL is an ordinary character).
template <std::size_t N>
struct FText {
    std::array<char, N> c;

    FText() { c.fill(' '); }
    FText(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose, like assignment
    FText& operator=(std::string_view s) { assign(s); return *this; }

    // Shorter values are blank-padded, longer ones keep their leftmost characters.
    void assign(std::string_view s) {
        std::size_t n = s.size() < N ? s.size() : N;
        for (std::size_t i = 0; i < n; ++i) c[i] = s[i];
        for (std::size_t i = n; i < N; ++i) c[i] = ' ';
    }
    static constexpr std::size_t size() { return N; }
    std::string_view view() const { return {c.data(), N}; }          // full value, blanks kept
    std::string_view trimmed() const {                                // without trailing blanks
        std::size_t n = N;
        while (n > 0 && c[n - 1] == ' ') --n;
        return {c.data(), n};
    }
    // Columns from..to (1-based, inclusive), clamped to the text.
    std::string_view sub(std::size_t from, std::size_t to) const {
        if (from < 1) from = 1;
        if (to > N) to = N;
        if (from > to) return {};
        return {c.data() + from - 1, to - from + 1};
    }
    char at(std::size_t pos) const { return (pos >= 1 && pos <= N) ? c[pos - 1] : ' '; }
    std::span<char> span() { return {c.data(), N}; }
};

// text_equal: true when a and b (in) are equal once the shorter is blank-padded.
bool text_equal(std::string_view a, std::string_view b);
template <std::size_t N>
bool operator==(const FText<N>& a, std::string_view b) { return text_equal(a.view(), b); }
template <std::size_t N, std::size_t M>
bool operator==(const FText<N>& a, const FText<M>& b) { return text_equal(a.view(), b.view()); }

// cat: the full values of `parts` (in), trailing blanks included, one after the other.  The result
// is a fresh string, so a target that is also a source reads its old value in full first:
//   t = cat({"ab", t.view()});  keeps "ab" followed by the head of the old t.
std::string cat(std::initializer_list<std::string_view> parts);

// len_trim: length of `s` (in) up to its last non-blank character (0 for an all-blank text).
std::size_t len_trim(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Items of a transfer
// ---------------------------------------------------------------------------------------------

// A value to write: text, integer, single-precision real or double.
struct WItem {
    enum class Kind { Text, Int, Real, Double } kind;
    std::string_view text{};
    std::int64_t i = 0;
    float r = 0.0f;
    double d = 0.0;
    WItem() : kind(Kind::Text) {}                                   // empty text
    WItem(std::string_view s) : kind(Kind::Text), text(s) {}       // NOLINT
    WItem(const char* s) : kind(Kind::Text), text(s) {}            // NOLINT
    WItem(const std::string& s) : kind(Kind::Text), text(s) {}     // NOLINT
    template <std::size_t N>
    WItem(const FText<N>& t) : kind(Kind::Text), text(t.view()) {}  // NOLINT
    WItem(int v) : kind(Kind::Int), i(v) {}                         // NOLINT
    WItem(long v) : kind(Kind::Int), i(v) {}                        // NOLINT
    WItem(long long v) : kind(Kind::Int), i(v) {}                   // NOLINT
    WItem(short v) : kind(Kind::Int), i(v) {}                       // NOLINT
    WItem(unsigned v) : kind(Kind::Int), i(v) {}                    // NOLINT
    WItem(unsigned long v) : kind(Kind::Int), i(static_cast<std::int64_t>(v)) {}       // NOLINT
    WItem(unsigned long long v) : kind(Kind::Int), i(static_cast<std::int64_t>(v)) {}  // NOLINT
    WItem(float v) : kind(Kind::Real), r(v) {}                      // NOLINT
    WItem(double v) : kind(Kind::Double), d(v) {}                   // NOLINT
};

// A place to read into.  An item that a read does not reach keeps its value.
struct RItem {
    enum class Kind { Int, Real, Double, Text } kind;
    int* i = nullptr;
    float* r = nullptr;
    double* d = nullptr;
    std::span<char> text{};
    RItem(int* p) : kind(Kind::Int), i(p) {}        // NOLINT
    RItem(float* p) : kind(Kind::Real), r(p) {}     // NOLINT
    RItem(double* p) : kind(Kind::Double), d(p) {}  // NOLINT
    RItem(std::span<char> s) : kind(Kind::Text), text(s) {}  // NOLINT
    template <std::size_t N>
    RItem(FText<N>* t) : kind(Kind::Text), text(t->span()) {}  // NOLINT
};

// Item lists: written in place as braced lists, or passed as spans when their number is known
// only at run time (e.g. a std::array<WItem, 640> filled up to n).
using WItems = std::initializer_list<WItem>;
using RItems = std::initializer_list<RItem>;
using WList = std::span<const WItem>;
using RList = std::span<const RItem>;
inline WList wlist(WItems l) { return {l.begin(), l.size()}; }
inline RList rlist(RItems l) { return {l.begin(), l.size()}; }

// Outcome of a read or an open.
enum class Rd { Ok = 0, End = 1, Error = 2 };

// Bits of a `handled` mask.
inline constexpr unsigned kEnd = 1u;   // the caller handles the end of the input
inline constexpr unsigned kErr = 2u;   // the caller handles an unreadable value
inline constexpr unsigned kBoth = kEnd | kErr;

// ---------------------------------------------------------------------------------------------
// Console and file transfers
// ---------------------------------------------------------------------------------------------
// Every transfer below ends the run with the report (status 2) when its unit cannot take it (not
// connected, opened the other way, direct access), when the system refuses a read or a write, or
// at an input record over 1 MiB; reads return Rd::End / Rd::Error only for the outcomes their
// `handled` mask names.

// ldwrite: list-directed write, one or more records (leading blank, column-80 rule).
//   unit  (in) a unit open for writing: 0, 6 or a file opened with Mode::Write.
//   items (in) the values, written in order.
void ldwrite(int unit, WList items);
inline void ldwrite(int unit, WItems items) { ldwrite(unit, wlist(items)); }

// ldread: list-directed read starting at the next record; may continue over further records.
//   unit    (in)  a unit open for reading: 5 or a file opened with Mode::Read.
//   items   (out) the places filled in order; a slash leaves the rest as they were.
//   handled (in)  kEnd, kErr or both.
// Returns Rd::Ok; Rd::End when the input ends before the items are filled (or before a slash),
// Rd::Error for an unreadable value, each only when `handled` names it (the report otherwise).
Rd ldread(int unit, RList items, unsigned handled = 0);
inline Rd ldread(int unit, RItems items, unsigned handled = 0) {
    return ldread(unit, rlist(items), handled);
}

// ldformat: the list-directed records of `items` (in) as a string, joined by '\n', without a
// final line end; for tests and messages built in memory.  Cannot fail.
std::string ldformat(WList items);
inline std::string ldformat(WItems items) { return ldformat(wlist(items)); }

// fwrite: formatted write through a record layout such as "(1x,5g15.7)".
//   unit   (in) a unit open for writing, as for ldwrite.
//   layout (in) I[w[.m]], Fw.d, Ew.d[Ee], Dw.d, Gw.d[Ee], A[w], nX, Tn, TLn, TRn, quoted text
//               ('...' or "..."), slash, colon, repeat counts and nested groups, in either case.
//   items  (in) the values; while items remain, the layout is used again on a new record
//               (reversion).
// A value that does not fit its field fills it with asterisks.  A bad layout, or an item its
// descriptor cannot edit, ends the run with the report.
void fwrite(int unit, std::string_view layout, WList items);
inline void fwrite(int unit, std::string_view layout, WItems items) {
    fwrite(unit, layout, wlist(items));
}

// fread: formatted read through a record layout, e.g. "(a)", "(i3)", "(i4,1x,a)", "(/)".
//   unit    (in)  a unit open for reading, as for ldread.
//   layout  (in)  as for fwrite; reading starts at the next record, short records read as if
//                 blank-padded and the rest of the last record is skipped.
//   items   (out) the places filled in order.
//   handled (in)  kEnd, kErr or both.
// Returns Rd::Ok, or Rd::End / Rd::Error as ldread does.  A bad layout, or an item that does not
// match its descriptor, ends the run with the report.
Rd fread(int unit, std::string_view layout, RList items, unsigned handled = 0);
inline Rd fread(int unit, std::string_view layout, RItems items, unsigned handled = 0) {
    return fread(unit, layout, rlist(items), handled);
}

// Internal records: the text variable is the record, its length the record length.
// fwrite_text: formatted write of one record into `rec` (out), blank-padded; layout and items
// (in) as for fwrite.  A second record, or one longer than `rec`, ends the run with the report.
void fwrite_text(std::span<char> rec, std::string_view layout, WList items);
inline void fwrite_text(std::span<char> rec, std::string_view layout, WItems items) {
    fwrite_text(rec, layout, wlist(items));
}
// fread_text, ldread_text: fread and ldread on the one record `rec` (in); items and handled as
// there, and the same returns (Rd::End when the items need more than the one record).
Rd fread_text(std::string_view rec, std::string_view layout, RList items, unsigned handled = 0);
inline Rd fread_text(std::string_view rec, std::string_view layout, RItems items,
                     unsigned handled = 0) {
    return fread_text(rec, layout, rlist(items), handled);
}
Rd ldread_text(std::string_view rec, RList items, unsigned handled = 0);
inline Rd ldread_text(std::string_view rec, RItems items, unsigned handled = 0) {
    return ldread_text(rec, rlist(items), handled);
}

// format: the records that fwrite would write with `layout` and `items` (in), joined by '\n'
// (for tests and messages).  Fails as fwrite does.
std::string format(std::string_view layout, WList items);
inline std::string format(std::string_view layout, WItems items) {
    return format(layout, wlist(items));
}

// write_line: `rec` (in) as one record on `unit` (in), exactly as given (no leading blank): the
// same as fwrite with "(a)".
void write_line(int unit, std::string_view rec);

// read_line: the next record of `unit` (in) whole.
//   rec     (out) the record, any length up to 1 MiB, line end removed; unchanged at the end.
//   handled (in)  kEnd: the end of the input returns Rd::End instead of the report.
Rd read_line(int unit, std::string& rec, unsigned handled = 0);

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

enum class Status { Unknown, Old, New };

// What a sequential unit is opened for.  A Read unit is opened read-only (a FIFO then sees its
// end when its writer closes) and is never written or cut.  A Write unit is an output: the file
// ends with what this opening writes, so one opened and closed without a record is empty; it is
// not read.  A transfer the other way ends the run with the report.
enum class Mode { Read, Write };

// open: connects a sequential text file to a unit, first closing what the unit held.
//   unit    (in) 1..99 other than 5 and 6 (0, 5, 6 and numbers outside the table end the run
//                with the report).
//   name    (in) the file's name; trailing blanks are dropped, an empty name cannot be opened.
//   mode    (in) Mode::Read or Mode::Write (above).  A rewound output is written again from its
//                beginning and ends with its last record.
//   status  (in) Old: the file must exist; New: it must not, and is created; Unknown: created
//                when missing.  A folder is never opened.
//   handled (in) kErr: a failed open returns Rd::Error instead of ending the run.
// Returns Rd::Ok; a failed open without kErr ends the run with the file-open report (status 2).
Rd open(int unit, std::string_view name, Mode mode, Status status = Status::Unknown,
        unsigned handled = 0);

// open_direct: opens a file of fixed-length binary records for direct-access reads.
//   unit, name, status, handled (in) as for open (the file is only read).
//   reclen (in) bytes of a record, above 0 (otherwise the run ends with the report).
// Returns as open does.
Rd open_direct(int unit, std::string_view name, int reclen, Status status = Status::Old,
               unsigned handled = 0);

// read_direct: record `recno` of a direct-access unit.
//   unit    (in)  a unit opened by open_direct.
//   recno   (in)  record number from 1.
//   out     (out) at most one record's bytes from its start; bytes beyond the record length are
//                 left alone.
//   handled (in)  kErr: a record that does not lie wholly inside the file, or a failed read,
//                 returns Rd::Error instead of ending the run with the report.
Rd read_direct(int unit, int recno, std::span<std::uint8_t> out, unsigned handled = 0);

// Values of a big-endian direct-access record, from its first byte `p` (in).
inline std::int32_t be_i32(const std::uint8_t* p) {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}
inline std::int16_t be_i16(const std::uint8_t* p) {
    return static_cast<std::int16_t>((std::uint16_t{p[0]} << 8) | std::uint16_t{p[1]});
}
inline float be_f32(const std::uint8_t* p) {
    std::uint32_t u = static_cast<std::uint32_t>(be_i32(p));
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// close: releases `unit` (in).  A no-op on a unit that is not connected and on 0, 5, 6.  An
// output whose buffered records the system refuses ends the run with the report.
void close(int unit);
// rewind: back to the first record of `unit` (in); no-op on 0, 5, 6 and unconnected units.
void rewind(int unit);
// is_open: true while `unit` (in) is connected (0, 5 and 6 always are).
bool is_open(int unit);
// unit_name: the file name of `unit` (in) ("stdin", "stdout", "stderr" for 5, 6, 0); empty when
// not connected.
std::string unit_name(int unit);
// flush_all: flushes units 6, 0 and every file being written.
void flush_all();
// close_all: closes every numbered unit (end of run), as close does.
void close_all();

// ---------------------------------------------------------------------------------------------
// Ends of a run
// ---------------------------------------------------------------------------------------------

// Every abnormal end of a run goes through abend().  The default handler flushes all output,
// writes `report` (if not empty) to standard error, closes the files and exits with `status`.
// When standard output could not be written, abend() first adds one line saying so (unless the
// report already names unit 6) and turns a status of 0 into 2; the handler receives the result.
// The layer's own reports (input error, open error) end with status 2 and read like
//   I/O error 5010: bad integer
//     unit 5, file "stdin"
//     transfer: reading, sequential, formatted, external
//     layout: (i4,1x,a)        with a caret line under the descriptor last used
//     data:   12x4             with a caret line under the field last used
// ("I/O error 5001: end of file" for the end of the input).
// Tests and fuzz targets install a handler that hands control back (by throwing or longjmp);
// a handler that returns is followed by the default behaviour.
struct Abend {
    int status;           // exit status the run ends with
    std::string report;   // text written to standard error, line end included
};
using AbendHandler = void (*)(const Abend&);
// set_abend_handler: installs `h` (in; nullptr restores the default); returns the previous one.
AbendHandler set_abend_handler(AbendHandler h);
// abend: ends the run as described above.
//   status (in) exit status;  report (in) text for standard error, line end included, or empty.
[[noreturn]] void abend(int status, std::string report);

// stop: ends the run through abend() with "STOP: " + text + line end on standard error (nothing
// when `text` (in) is empty) and `status` (in), 0 unless the caller asks otherwise.
[[noreturn]] void stop(std::string_view text = {}, int status = 0);

// finish: normal end of a program: flushes and closes everything (the program then returns its
// status).  When anything written to standard output in the run did not reach it, the run ends
// here through abend() with status 2 and one line on standard error.
void finish();

// cpu_times: user (out) and system (out) processor time of the process so far, in seconds.
void cpu_times(float& user, float& system);

}  // namespace textio
