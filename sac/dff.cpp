// dff.cpp - rsac1, the reader of evenly spaced SAC files, with the header record it fills and its
// first-call set-up (inihdr, inilhf).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "sac.h"

namespace sac {

// The one header record of the program: each rsac1 call reads its file straight into it, so values
// needed from an earlier file must be copied out first. Its fundef member also tells rsac1 whether
// the set-up has been done.
Header hdr;
HeaderNames header_names;

namespace {

constexpr float kFundef = -12345.0f;
constexpr int kIundef = -12345;
constexpr std::string_view kKundef = "-12345  ";

constexpr std::size_t kNumericBytes = 4 * kNumericWords;
constexpr std::size_t kCharBytes = 4 * kCharWords;
// Words count from 1, so word 77 starts at byte 4 * 76 = 304, the offset asserted for nvhdr below.
constexpr int kNvhdrWord = 77;        // header version, the word that tells the byte order
constexpr int kCurrentVersion = 6;

// File bytes are copied over the struct without any field-by-field decoding, so member order and
// size must match the file exactly. For example, 70 floats of 4 bytes put nzyear at 280, and 15
// integers more put iftype at 340. A member added or moved inside this range must stop the build
// here.
static_assert(offsetof(Header, nzyear) == 280);
static_assert(offsetof(Header, nvhdr) == 304);
static_assert(offsetof(Header, npts) == 316);
static_assert(offsetof(Header, iftype) == 340);
static_assert(offsetof(Header, leven) == 420);
static_assert(offsetof(Header, kstnm) == kNumericBytes);
static_assert(offsetof(Header, kinst) + 8 == kNumericBytes + kCharBytes);

// In this and the next four tables the position of a name is the position of its word or slot
// within that section of the header, so entries cannot be reordered or left out.
constexpr std::array<std::string_view, 70> kFloatNames = {
    "DELTA", "DEPMIN", "DEPMAX", "SCALE", "ODELTA", "B", "E", "O", "A", "FMT",
    "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9",
    "F", "RESP0", "RESP1", "RESP2", "RESP3", "RESP4", "RESP5", "RESP6", "RESP7", "RESP8",
    "RESP9", "STLA", "STLO", "STEL", "STDP", "EVLA", "EVLO", "EVEL", "EVDP", "FHDR40",
    "USER0", "USER1", "USER2", "USER3", "USER4", "USER5", "USER6", "USER7", "USER8", "USER9",
    "DIST", "AZ", "BAZ", "GCARC", "SB", "SDELTA", "DEPMEN", "CMPAZ", "CMPINC", "XMINIMUM",
    "XMAXIMUM", "YMINIMUM", "YMAXIMUM", "ADJTM", "FHDR65", "FHDR66", "FHDR67", "FHDR68", "FHDR69",
    "FHDR70"};
constexpr std::array<std::string_view, 15> kIntNames = {
    "NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC", "NVHDR", "NINF", "NHST", "NPTS",
    "NSNPTS", "NSN", "NXSIZE", "NYSIZE", "NHDR15"};
constexpr std::array<std::string_view, 20> kEnumWordNames = {
    "IFTYPE", "IDEP", "IZTYPE", "IHDR4", "IINST", "ISTREG", "IEVREG", "IEVTYP", "IQUAL", "ISYNTH",
    "IHDR11", "IHDR12", "IHDR13", "IHDR14", "IHDR15", "IHDR16", "IHDR17", "IHDR18", "IHDR19",
    "IHDR20"};
constexpr std::array<std::string_view, 5> kLogicalNames = {"LEVEN", "LPSPOL", "LOVROK", "LCALDA",
                                                           "LHDR5"};
constexpr std::array<std::string_view, kCharSlots> kCharNames = {
    "KSTNM", "KEVNM", "KEVNMC", "KHOLE", "KO", "KA", "KT0", "KT1", "KT2", "KT3", "KT4", "KT5",
    "KT6", "KT7", "KT8", "KT9", "KF", "KUSER0", "KUSER1", "KUSER2", "KCMPNM", "KNETWK", "KDATRD",
    "KINST"};
// Entry k belongs to code k + 1, so ITIME is 1 and IXYZ is 51. kEnumDescs runs parallel to this
// table and must be changed together with it.
constexpr std::array<std::string_view, 51> kEnumNames = {
    "ITIME", "IRLIM", "IAMPH", "IXY", "IUNKN", "IDISP", "IVEL", "IACC", "IB", "IDAY",
    "IO", "IA", "IT0", "IT1", "IT2", "IT3", "IT4", "IT5", "IT6", "IT7",
    "IT8", "IT9", "IRADNV", "ITANNV", "IRADEV", "ITANEV", "INORTH", "IEAST", "IHORZA", "IDOWN",
    "IUP", "ILLLBB", "IWWSN1", "IWWSN2", "IHGLP", "ISRO", "INUCL", "IPREN", "IPOSTN", "IQUAKE",
    "IPREQ", "IPOSTQ", "ICHEM", "IOTHER", "IGOOD", "IGLCH", "IDROP", "ILOWSN", "IRLDTA", "IVOLTS",
    "IXYZ"};
constexpr std::array<std::string_view, 51> kEnumDescs = {
    "TIME SERIES FILE", "SPECTRAL FILE-REAL/IMAG", "SPECTRAL FILE-AMPL/PHASE",
    "GENERAL X VS Y FILE", "UNKNOWN", "DISPLACEMENT (NM)", "VELOCITY (NM/SEC)",
    "ACCELERATION (CM/SEC/SEC)", "BEGIN TIME", "GMT DAY", "EVENT ORIGIN TIME",
    "FIRST ARRIVAL TIME", "USER DEFINED TIME PICK 0", "USER DEFINED TIME PICK 1",
    "USER DEFINED TIME PICK 2", "USER DEFINED TIME PICK 3", "USER DEFINED TIME PICK 4",
    "USER DEFINED TIME PICK 5", "USER DEFINED TIME PICK 6", "USER DEFINED TIME PICK 7",
    "USER DEFINED TIME PICK 8", "USER DEFINED TIME PICK 9", "RADIAL (NTS)", "TANGENTIAL (NTS)",
    "RADIAL (EVENT)", "TANGENTIAL (EV)", "NORTH POSITIVE", "EAST POSITIVE", "HORIZONTAL (ARB)",
    "DOWN POSITIVE", "UP POSITIVE", "LLL BROADBAND", "WWSN 15-100", "WWSN 30-100",
    "HIGH-GAIN LONG-PERIOD", "SRO", "NUCLEAR EVENT", "NUCLEAR PRE-SHOT EVENT",
    "NUCLEAR POST-SHOT EVENT", "EARTHQUAKE", "FORESHOCK", "AFTERSHOCK", "CHEMICAL EXPLOSION",
    "OTHER (DETAILS IN INFO SEC)", "GOOD", "GLICHES", "DROPOUTS", "LOW SIGNAL TO NOISE RATIO",
    "REAL DATA", "VELOCITY (VOLTS)", "GENERAL XYZ (3-D) FILE"};

// The numeric words of the header record as raw bytes: the file's bytes land here unconverted.
std::span<std::byte> numeric_bytes() {
    // The view aliases hdr itself. Between the read and to_machine_order the numeric members may
    // therefore hold values in the wrong byte order and must not be used.
    return std::as_writable_bytes(std::span<Header, 1>(&hdr, 1)).first(kNumericBytes);
}

// The 24 character slots of the header record as one run of 192 characters.
std::span<char> character_slots() {
    // The run goes on past kstnm into the members that follow it; the assertion on kinst ties its
    // end to the expected length.
    return {reinterpret_cast<char*>(&hdr) + offsetof(Header, kstnm), kCharBytes};
}

// Built with shifts, so the result does not depend on the machine's own order. Bytes 00 00 00 06
// give 6 here and 100663296 in word_le.
std::uint32_t word_be(const std::byte* p) {
    return (std::to_integer<std::uint32_t>(p[0]) << 24) | (std::to_integer<std::uint32_t>(p[1]) << 16) |
           (std::to_integer<std::uint32_t>(p[2]) << 8) | std::to_integer<std::uint32_t>(p[3]);
}
std::uint32_t word_le(const std::byte* p) {
    return (std::to_integer<std::uint32_t>(p[3]) << 24) | (std::to_integer<std::uint32_t>(p[2]) << 16) |
           (std::to_integer<std::uint32_t>(p[1]) << 8) | std::to_integer<std::uint32_t>(p[0]);
}

// Most files today are written in the writing machine's byte order.  A header whose version
// word reads 6 only when taken little-endian is little-endian throughout; every other header is
// the format's big-endian.
bool written_little_endian(std::span<const std::byte> numeric) {
    // Looks at the bytes as the file holds them, so it must run before to_machine_order.
    const std::byte* v = numeric.data() + 4 * (kNvhdrWord - 1);
    return word_be(v) != kCurrentVersion && word_le(v) == kCurrentVersion;
}

// Turns whole 4-byte words of the file's byte order into the machine's.
void to_machine_order(std::span<std::byte> words, bool file_little) {
    const bool machine_little = std::endian::native == std::endian::little;
    if (file_little == machine_little) return;
    // Reverses each word by swapping its outer and inner pairs: 06 00 00 00 becomes 00 00 00 06. A
    // tail shorter than four bytes is left alone.
    for (std::size_t k = 0; k + 4 <= words.size(); k += 4) {
        std::swap(words[k], words[k + 3]);
        std::swap(words[k + 1], words[k + 2]);
    }
}

// Any nonzero word counts as true, whatever its byte order.
bool evenly_spaced() { return hdr.leven != 0; }
bool count_negative(int n) { return n < 0; }

}  // namespace

void inihdr() {
    hdr.fundef = kFundef;
    hdr.iundef = kIundef;
    hdr.kundef = kKundef;
    // Codes start at 1 where positions start at 0, matching the order of kEnumNames.
    for (std::size_t k = 0; k < hdr.ienum.size(); ++k) hdr.ienum[k] = static_cast<int>(k) + 1;
}

void inilhf() {
    auto& names = header_names;
    for (std::size_t k = 0; k < kFloatNames.size(); ++k) names.float_words[k] = kFloatNames[k];
    for (std::size_t k = 0; k < kIntNames.size(); ++k) names.int_words[k] = kIntNames[k];
    for (std::size_t k = 0; k < kEnumWordNames.size(); ++k) names.enum_words[k] = kEnumWordNames[k];
    for (std::size_t k = 0; k < kLogicalNames.size(); ++k)
        names.logical_words[k] = kLogicalNames[k];
    for (std::size_t k = 0; k < kCharNames.size(); ++k) names.char_slots[k] = kCharNames[k];
    for (std::size_t k = 0; k < names.enum_values.size(); ++k) {
        // Codes past the 51 named ones get a filler, which also keeps k inside both source tables.
        const bool named = k < kEnumNames.size();
        names.enum_values[k] = named ? kEnumNames[k] : std::string_view("UNUSED");
        names.enum_descriptions[k] = named ? kEnumDescs[k] : std::string_view("UNUSED");
    }
}

// Returns the samples in yarray, their number in nlen, and the start and spacing in beg and del.
// If no unit is free or the file cannot be opened, nlen, beg and del keep the caller's values.
void rsac1(std::string_view kname, std::span<float> yarray, int& nlen, float& beg, float& del,
           int maxpts, int& nerr) {
    nerr = kSuccess;
    // inihdr stores kFundef in the record, so later calls skip the set-up as long as nothing else
    // changes that member.
    if (hdr.fundef != kFundef) {
        inihdr();
        inilhf();
        inimsg();
    }

    int nun = 0;
    bool shortened = false;
    // The steps run in order until one fails; the message of a failure is set where it happens.
    do {
        zgtfun(nun, nerr);
        if (nerr != kSuccess) break;
        zopen(nun, kname, "RODATA", nerr);
        if (nerr != kSuccess) break;

        // The read goes directly into hdr, so a failure from here on can leave the record changed.
        zrabs(nun, numeric_bytes(), kNumericWords, 0, nerr);
        if (nerr != kSuccess) break;
        // The order is decided once and kept, because the samples need the same treatment later
        // and the version word no longer shows the file's order after the swap.
        const bool file_little = written_little_endian(numeric_bytes());
        to_machine_order(numeric_bytes(), file_little);

        // Characters need no reordering. They pass through a buffer so that a file ending within
        // them leaves the slots of hdr as they were.
        std::array<char, kCharBytes> kbuf;
        zrabs(nun, std::as_writable_bytes(std::span<char>(kbuf)), kCharWords, kNumericWords, nerr);
        if (nerr != kSuccess) break;
        zgetc(kbuf, character_slots(), static_cast<int>(kCharBytes));

        if (!evenly_spaced()) {
            nerr = kNotEvenlySpaced;
            setmsg("ERROR", kNotEvenlySpaced);
            apcmsg(kname);
            break;
        }

        // The array's own size bounds the caller's stated capacity.
        const int room = static_cast<int>(std::min<std::size_t>(yarray.size(), 0x7fffffff));
        // With npts = 5000, maxpts = 4000 and room for 3000 values, cap is 3000: that many samples
        // are read, and a warning is set.
        const int cap = std::min(maxpts, room);
        if (hdr.npts > cap) {
            nlen = cap;
            setmsg("WARNING", kShortReadMessage);
            apcmsg(kname);
            shortened = true;
        } else {
            nlen = hdr.npts;
        }
        beg = hdr.b;
        del = hdr.delta;

        // A negative npts passes the test against cap, and a negative maxpts makes cap itself
        // negative. Both must be caught before yarray.first, where the value would turn into a
        // huge unsigned size.
        if (count_negative(nlen)) {
            nlen = 0;
            nerr = kReadFailed;
            setmsg("ERROR", kReadFailed);
            break;
        }
        std::span<std::byte> samples = std::as_writable_bytes(yarray.first(nlen));
        long got = 0;
        // got counts bytes, and only whole words are converted below: 10 bytes delivered give two
        // values, 8 bytes.
        zrabs(nun, samples, nlen, kHeaderWords, nerr, &got);
        // Whatever words arrived are usable values, even when the file ended early.
        to_machine_order(samples.first(static_cast<std::size_t>(got) / 4 * 4), file_little);
        if (nerr != kSuccess) break;

        // The record is made to describe the samples returned, not those in the file: with b = 0,
        // delta = 0.5 and 3 samples, e becomes 1. A shortened read gets this far with usable data
        // and is reported through nerr alone.
        hdr.npts = nlen;
        hdr.e = hdr.b + static_cast<float>(nlen - 1) * hdr.delta;
        nerr = shortened ? kShortRead : kSuccess;
    } while (false);

    if (nerr != kSuccess) wrtmsg(6);
    // Reached on success and after every break. Without it the unit would stay bound, zgtfun would
    // pass it over, and repeated calls would run out of units.
    zclose(nun);
}

}  // namespace sac
