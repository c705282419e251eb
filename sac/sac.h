// sac.h - the SAC binary file reader: rsac1, the header record, the message catalogue and the
// message routines, and the byte-level file access it rests on.
//
// Conventions of this header:
//   - Arguments marked (in) are read, (out) written, (in/out) both.  An output that a routine does
//     not reach keeps the caller's value; rsac1's callers rely on that.
//   - Texts are fixed-length values passed as views of their full length, trailing blanks
//     included; a name ends at its last non-blank character (see indexb).
//   - Process-wide state (the header record, the catalogue, the current message) lives in static
//     storage owned by this library; nothing is allocated while a run goes on.
//   - Statuses (nerr) are the named constants below: kSuccess, kShortRead (also a success) or
//     an error, a positive number.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "textio.h"
#include "units.h"

namespace sac {

// ---------------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------------

// An error status is also the number of the catalogue message it sets; the shortened read, a
// success, sets warning kShortReadMessage and is returned as its negative.
inline constexpr int kSuccess = 0;
inline constexpr int kShortReadMessage = 803;          // more samples in the file than asked for
inline constexpr int kShortRead = -kShortReadMessage;  // the first maxpts samples read (success)
inline constexpr int kBadCatalogueRecord = 100;    // a catalogue record "(i4,1x,a)" cannot read
inline constexpr int kOpenFailed = 101;            // the file exists but cannot be opened
inline constexpr int kNoSuchFile = 108;            // no file of that name
inline constexpr int kReadFailed = 114;            // read error, or the file is shorter than stated
inline constexpr int kNoFreeUnit = 116;            // all of the reader's free units are in use
inline constexpr int kNotEvenlySpaced = 801;       // LEVEN false: the reader takes no such file
inline constexpr int kCataloguePathTooLong = 916;  // $SACAUX/messages exceeds kSacauxLen
inline constexpr int kCatalogueFull = 919;         // kMaxCatalogue entries and the file goes on

// ---------------------------------------------------------------------------------------------
// Header record: the words of the most recently read header, in file order
// ---------------------------------------------------------------------------------------------

inline constexpr int kNumericWords = 110;   // 70 float, 15 integer, 20 enumerated, 5 logical
inline constexpr int kCharWords = 48;       // 24 character slots of 8 bytes
inline constexpr int kHeaderWords = 158;    // the first sample is at word offset 158 (byte 632)
inline constexpr int kCharSlots = 24;

struct Header {
    // Floating-point words 1-70.
    float delta;            // sampling interval, seconds between samples
    float depmin, depmax, scale, odelta;
    float b;                // time of the first sample
    float e;                // time of the last sample
    float o, a, fmt;
    float t[10];            // T0..T9
    float f;
    float resp[10];         // RESP0..RESP9
    float stla, stlo, stel, stdp, evla, evlo, evel, evdp, fhdr40;
    float user[10];         // USER0..USER9
    float dist, az, baz, gcarc, sb, sdelta, depmen, cmpaz, cmpinc;
    float xminimum, xmaximum, yminimum, ymaximum, adjtm;
    float fhdr65[6];        // FHDR65..FHDR70
    // Integer words 71-85.
    int nzyear, nzjday, nzhour, nzmin, nzsec, nzmsec;
    int nvhdr;              // header version
    int ninf, nhst;
    int npts;               // number of samples
    int nsnpts, nsn, nxsize, nysize, nhdr15;
    // Enumerated words 86-105.
    int iftype, idep, iztype, ihdr4, iinst, istreg, ievreg, ievtyp, iqual, isynth;
    int ihdr11[10];         // IHDR11..IHDR20
    // Logical words 106-110 (true when not zero).
    int leven;              // samples evenly spaced
    int lpspol, lovrok, lcalda, lhdr5;
    // Character slots (words 111-158).
    textio::FText<8> kstnm;
    textio::FText<16> kevnm;   // two slots; the second alone is KEVNMC
    textio::FText<8> khole, ko, ka;
    textio::FText<8> kt[10];   // KT0..KT9
    textio::FText<8> kf;
    textio::FText<8> kuser[3]; // KUSER0..KUSER2
    textio::FText<8> kcmpnm, knetwk, kdatrd, kinst;
    // Undefined values; fundef == -12345.0 also marks the reader as initialised.
    float fundef;
    int iundef;
    textio::FText<8> kundef;
    std::array<int, 60> ienum;  // enumerated constants ITIME = 1 ... (value of entry k is k + 1)
};

// The shared header record.  Zeroed at start; set up by the first call of rsac1.
extern Header hdr;

// The names of the header's fields, by kind of word and in file order ("DELTA", "NPTS", ...),
// and of the enumerated values with their descriptions ("ITIME", "TIME SERIES FILE", ...).
// Constant once inilhf has filled them; the reader itself does not consult them.
struct HeaderNames {
    std::array<textio::FText<8>, 70> float_words;             // words 1-70
    std::array<textio::FText<8>, 15> int_words;               // words 71-85
    std::array<textio::FText<8>, 20> enum_words;              // words 86-105
    std::array<textio::FText<8>, 5> logical_words;            // words 106-110
    std::array<textio::FText<8>, kCharSlots> char_slots;      // slots of words 111-158
    std::array<textio::FText<8>, 60> enum_values;             // value k + 1; "UNUSED" past the last
    std::array<textio::FText<32>, 60> enum_descriptions;      // the same order
};
extern HeaderNames header_names;

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

// rsac1: reads an evenly spaced SAC file: its header into `hdr`, up to `maxpts` samples into
// `yarray`.
//   kname   (in)  file name, a fixed-length text; trailing blanks are not part of the name.
//   yarray  (out) samples, filled from its first element; nothing is written beyond the first
//                 `maxpts` entries, nor beyond yarray.size() (a larger `maxpts` is taken as the
//                 size).
//   nlen    (out) points read: min(NPTS, maxpts); 0 when that count is negative (kReadFailed).
//   beg     (out) the header's B.          Outputs nlen, beg and del are written only once the
//   del     (out) the header's DELTA.      header is read and evenly spaced.
//   maxpts  (in)  the most samples the caller takes.
//   nerr    (out) kSuccess, kShortRead (more samples in the file than `maxpts`), kOpenFailed,
//                 kNoSuchFile, kReadFailed, kNoFreeUnit or kNotEvenlySpaced.
// Any status other than kSuccess writes its message line(s) on unit 6.  The first call loads the
// message catalogue from $SACAUX/messages; an unset SACAUX ends the run (status 1) through
// textio::abend.
// Files in little-endian byte order (NVHDR reads 6 only that way) are read as such.
void rsac1(std::string_view kname, std::span<float> yarray, int& nlen, float& beg, float& del,
           int maxpts, int& nerr);

// First-call set-up, made by rsac1: inihdr puts the undefined values and the enumerated constants
// into `hdr`; inilhf fills `header_names`.  Neither can fail.
void inihdr();
void inilhf();

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

inline constexpr int kMsgLines = 5;
inline constexpr int kMsgLen = 160;       // characters of a message line
inline constexpr int kMsgFirstLen = 150;  // the first line leaves room for its "WARNING: " prefix
inline constexpr int kMaxCatalogue = 400;   // entries of the message catalogue
inline constexpr int kSacauxLen = 128;    // field of $SACAUX, and of the catalogue path

enum MsgType { kMsgError = 1, kMsgWarning, kMsgOutput, kMsgCommand, kMsgMacro, kMsgProcessed };

struct Message {
    int number;                                        // message number
    int type;                                          // MsgType
    std::array<textio::FText<kMsgLen>, kMsgLines> line;   // blank-padded lines
    int nlines;                                        // lines in use, at least 1
    int nchars;                                        // characters used on the current line
    std::array<textio::FText<9>, 6> typenm;               // "ERRORS", "WARNINGS", ...
};
extern Message msg;

struct Catalogue {
    int count;                                         // entries loaded, in file order
    std::array<int, kMaxCatalogue> number;
    std::array<textio::FText<kMsgLen>, kMaxCatalogue> text;
};
extern Catalogue cat;

// inimsg: sets the type names, clears the current message, empties and loads the catalogue (as
// sacmsg).  A failed load writes nothing; the catalogue keeps the entries read before the failure.
void inimsg();

// sacmsg: loads $SACAUX/messages after the entries already held: records "(i4,1x,a)", at most
// kMaxCatalogue in all.
//   nerr (out) kSuccess, kBadCatalogueRecord, kOpenFailed, kNoSuchFile, kNoFreeUnit,
//              kCataloguePathTooLong or kCatalogueFull (message built, not written).
// SACAUX not defined: "ERROR: Environmental variable SACAUX not defined." on standard error and
// the run ends with status 1 (textio::abend).
void sacmsg(int& nerr);

// setmsg: starts a new current message.
//   ktype  (in) its type by first letter, either case (E, W, O, C, M, P; any other gives "output").
//   number (in) the message number; above 99 its catalogue text (getmsg) becomes the first piece.
void setmsg(std::string_view ktype, int number);

// apcmsg: appends `kalpha` (in) to the current message, up to its indexb length and at most
// kMsgLen characters, after one blank.  A piece that would pass the line's capacity starts the
// next line; past kMsgLines the last line is blanked and reused.
void apcmsg(std::string_view kalpha);

// apimsg: appends `integer` (in) as written in 8 columns, leading blanks dropped (as apcmsg).
void apimsg(int integer);

// apcmsgnum: appends the catalogue text of `number` (in), as getmsg finds it (as apcmsg).
void apcmsgnum(int number);

// getmsg: the catalogue text of `number` (in) into `kmsg` (out): the first entry with that
// number, else "Number" and the number in 5 columns.
void getmsg(int number, textio::FText<kMsgLen>& kmsg);

// wrtmsg: writes the current message on `nunit` (in, a unit open for writing): line 1 with its
// prefix ("\aERROR: ", "WARNING: ", none), then each further line, each up to its last non-blank
// character.  A failed write ends the run through the layer.
void wrtmsg(int nunit);

// ---------------------------------------------------------------------------------------------
// File access
// ---------------------------------------------------------------------------------------------

inline constexpr int kMaxNameLength = 1024;  // characters of a name passed to the system

// zgtfun: finds a unit not in use (neither a connected text unit nor a byte-level file), from
// units::kSacFreeTop (19) down to units::kSacFreeBottom (1).
//   nfun (out) the unit, 0 when none is free.
//   nerr (out) kSuccess or kNoFreeUnit (message set).
void zgtfun(int& nfun, int& nerr);

// zopen: opens an existing file on a unit of the reader.
//   nfu   (in)  the unit (zgtfun).
//   kname (in)  the name, trailing blanks dropped; it must exist.
//   ktype (in)  "RODATA": byte-level, read only (zopenc); "ROTEXT": a text file connected through
//               the text layer.  Any other type cannot be opened.
//   nerr  (out) kSuccess, kNoSuchFile, or kOpenFailed (for RODATA the message tells denied access
//               apart); message set.
void zopen(int nfu, std::string_view kname, std::string_view ktype, int& nerr);

// zopenc: opens a file read only at byte level and binds it to a unit.
//   nfu   (in)  the unit; a console unit or one outside the table cannot be bound.
//   kname (in)  the name: its first kMaxNameLength characters, trailing blanks dropped.
//   nerr  (out) kSuccess or kOpenFailed (message set).
void zopenc(int nfu, std::string_view kname, int& nerr);

// zrabs: reads 4-byte words of a byte-level file, in 512-byte-aligned blocks, bytes as they come
// (no byte-order conversion).
//   nfu       (in)  a unit bound by zopenc.
//   array     (out) the words, from its first byte; nothing is stored beyond the words read.
//   count     (in)  words to read, 0 up to what `array` holds.
//   offset    (in)  word offset in the file, 0 or more.
//   nerr      (out) kSuccess, or kReadFailed (read error, end of file, count or offset out of
//                   range, unit not bound; message set).
//   delivered (out, optional) bytes stored into `array`.
void zrabs(int nfu, std::span<std::byte> array, int count, int offset, int& nerr,
           long* delivered = nullptr);

// zclose: closes unit `nfu` (in): its byte-level file if bound, else the text unit if connected.
// Units 0, 5 and 6 are never closed.
void zclose(int nfu);

// zgetc: copies the first `count` (in) characters of `source` (in) into `dest` (out), no more
// than either side holds.
void zgetc(std::span<const char> source, std::span<char> dest, int count);

// zbound: true while unit `nfu` (in) holds a byte-level file.
bool zbound(int nfu);

// ---------------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------------

// indexb: length of `s` (in) up to its last non-blank character, ignoring everything from the
// first NUL on.
int indexb(std::string_view s);

}  // namespace sac
