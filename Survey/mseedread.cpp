// mseedread.cpp - reading the survey's inputs: regular files, pipes and refusals; miniSEED 2
// records found by their headers (full SEED volumes and damaged files included) and measured;
// the header pass that builds and validates runs of records per file and channel; the decoding
// of runs for their merge in time order; read_channel and scan_records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <libmseed.h>

#include "record_runs.h"
#include "sac_input.h"
#include "survey_input.h"

namespace survey {

namespace {

constexpr std::size_t kFieldMax = 10;    // libmseed's longest network, station, location, channel
constexpr int kFixed = 48;               // bytes of a fixed header
constexpr std::int64_t kShortRun = 16;   // records: the most that may be left out as misdated or off-rate
constexpr std::int64_t kOutnumber = 4;   // ... when the rest of the file holds this many times more
constexpr Time kDay = 86400 * kSecond;
constexpr std::int64_t kSacBlock = 65536;  // samples of a SAC file decoded at a time
constexpr double kLongestRecord = 1e10;    // seconds one record may span (some 300 years)
const char* const kNotRecord = "not a readable miniSEED record";

// --- libmseed's messages ---------------------------------------------------------------------

// libmseed's own messages (a failed decoding says why) are kept for the note of the record at
// fault instead of going to standard error on their own.
std::string& libmseed_said() {
    static std::string text;
    return text;
}
void keep_libmseed_message(char* m) {
    std::string& t = libmseed_said();
    if (!t.empty()) t += "; ";
    t += m;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
}
void capture_libmseed_messages() {
    ms_loginit(keep_libmseed_message, nullptr, keep_libmseed_message, nullptr);
    libmseed_said().clear();
}
std::string take_libmseed_message() {
    std::string t = std::move(libmseed_said());
    libmseed_said().clear();
    return t;
}

bool valid_field(std::string_view f) {
    return f.size() <= kFieldMax && f.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::string at_byte(const std::string& name, std::int64_t offset) {
    return name + ": record at byte " + std::to_string(offset);
}

std::string rate_text(double r) {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", r);
    return b;
}

// --- bytes of a file -------------------------------------------------------------------------

// ByteSource: a regular file read through a buffer, at any offset: a window of up to a MiB (or
// the length asked for) that moves as the reader goes.
class ByteSource {
public:
    explicit ByteSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = st.st_size;
    }
    ~ByteSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::int64_t size() const { return size_; }

    // view: bytes [off, off + n) of the file, fewer at its end.
    //   p (out) the first of them, valid until the next call.
    // Returns how many there are.
    std::size_t view(std::int64_t off, std::size_t n, const unsigned char*& p) {
        if (off < 0 || off >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), size_ - off));
        if (off < base_ || off + static_cast<std::int64_t>(n) > base_ + static_cast<std::int64_t>(len_)) fill(off, n);
        p = buf_.data() + (off - base_);
        return std::min<std::size_t>(n, static_cast<std::size_t>(base_ + static_cast<std::int64_t>(len_) - off));
    }

private:
    void fill(std::int64_t off, std::size_t n) {
        // A reader going forwards keeps some bytes behind (the start of the record whose end or
        // successor it looks at); one going backwards (runs decoded in time order from a file
        // written back to front) finds the bytes it asked for in the middle of the window.
        std::int64_t from = off < base_ && n < kChunk / 2
                                ? off + static_cast<std::int64_t>(n) - static_cast<std::int64_t>(kChunk / 2)
                                : off - static_cast<std::int64_t>(kBehind);
        from = std::max<std::int64_t>(0, from);
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
            std::max<std::int64_t>(off - from + static_cast<std::int64_t>(n), kChunk), size_ - from));
        if (buf_.size() < want) buf_.resize(want);
        base_ = from;
        len_ = 0;
        while (len_ < want) {
            const ssize_t got = ::pread(fd_, buf_.data() + len_, want - len_, static_cast<off_t>(from + static_cast<std::int64_t>(len_)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            len_ += static_cast<std::size_t>(got);
        }
    }

    static constexpr std::size_t kChunk = 1 << 20, kBehind = 1 << 16;
    int fd_;
    std::int64_t size_ = 0;
    std::vector<unsigned char> buf_;
    std::int64_t base_ = 0;
    std::size_t len_ = 0;
};

// --- where records start ---------------------------------------------------------------------

unsigned u16(const unsigned char* p, bool big) { return big ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0]; }

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool sequence_char(unsigned char c) { return digit(c) || c == ' ' || c == 0; }
bool code_char(unsigned char c) { return c == 0 || (c >= 0x20 && c < 0x7f); }

// The byte order of a fixed header: the one in which its year is possible (1 big-endian, 0
// little-endian, -1 neither).
int header_order(const unsigned char* h) {
    for (int big : {1, 0}) {
        const unsigned year = u16(h + 20, big != 0), day = u16(h + 22, big != 0);
        if (year >= 1900 && year <= 2100 && day >= 1 && day <= 366) return big;
    }
    return -1;
}

// data_start: a data record's fixed header starts at h (48 bytes): a sequence number of digits,
// blanks or NULs, a data-quality code, a blank reserved byte, printable codes, a possible time and
// offsets past the fixed header.
//   why (out, optional) what is wrong when the call returns false.
bool data_start(const unsigned char* h, std::string* why) {
    // The reason is made only when asked for: the scanner tries every byte offset after damage.
    auto no = [&](const auto& reason) {
        if (why) *why = reason();
        return false;
    };
    const auto not_record = [] { return std::string(kNotRecord); };
    for (int k = 0; k < 6; ++k)
        if (!sequence_char(h[k])) return no(not_record);
    if (!MS_ISDATAINDICATOR(h[6]) || (h[7] != ' ' && h[7] != 0)) return no(not_record);
    for (int k = 8; k < 20; ++k)
        if (!code_char(h[k])) return no(not_record);
    const int order = header_order(h);
    if (order < 0) return no(not_record);
    const bool big = order == 1;
    const unsigned year = u16(h + 20, big), day = u16(h + 22, big), fraction = u16(h + 28, big);
    if (day > (leap_year(static_cast<int>(year)) ? 366u : 365u))
        return no([&] { return "day " + std::to_string(day) + " of " + std::to_string(year) + ", a common year"; });
    if (h[24] > 23) return no([&] { return "hour " + std::to_string(h[24]) + " in its start time"; });
    if (h[25] > 59) return no([&] { return "minute " + std::to_string(h[25]) + " in its start time"; });
    if (h[26] > 60) return no([&] { return "second " + std::to_string(h[26]) + " in its start time"; });
    if (fraction > 9999)
        return no([&] { return "fraction " + std::to_string(fraction) + " of 1/10000 s in its start time"; });
    const unsigned data = u16(h + 44, big), blockettes = u16(h + 46, big);
    if (blockettes != 0 && blockettes < kFixed)
        return no([] { return std::string("its blockettes start inside its fixed header"); });
    if (data != 0 && data < kFixed) return no([] { return std::string("its data start inside its fixed header"); });
    return true;
}

// control_start: a SEED control header starts at h (15 bytes): a sequence number of six digits,
// the type V, A, S or T, and a blank (then a blockette's type and length) or a '*' (continued).
bool control_start(const unsigned char* h) {
    for (int k = 0; k < 6; ++k)
        if (!digit(h[k])) return false;
    if (h[6] != 'V' && h[6] != 'A' && h[6] != 'S' && h[6] != 'T') return false;
    if (h[7] == '*') return true;
    if (h[7] != ' ') return false;
    for (int k = 8; k < 15; ++k)
        if (!digit(h[k])) return false;
    return true;
}

bool record_start(const unsigned char* h) { return data_start(h, nullptr) || control_start(h); }

// What starts at a byte offset of a file.
struct Found {
    enum Kind { end, data, control, damage } kind = end;
    std::int64_t offset = 0;
    std::int64_t length = 0;  // of the record, or of the damaged stretch up to the next record
    int stated = 0;           // data: blockette 1000's length where the next record showed it wrong
    int exponent_at = 0;      // data: byte of blockette 1000's length exponent (0: none)
    char type = 0;            // control: V, A, S or T
    bool padding = false;     // damage: NULs, blanks and digits only
    std::string why;          // damage: what is wrong at its first byte
};

// Walker: measures records one after the other; it keeps the logical record length of a SEED
// volume once the volume's header has given it.
class Walker {
public:
    Walker(ByteSource& src, int volume_length) : src_(src), volume_(volume_length) {}
    int volume_length() const { return volume_; }

    Found measure(std::int64_t p) {
        Found f;
        f.offset = p;
        const std::int64_t size = src_.size();
        if (p >= size) return f;
        const unsigned char* h = nullptr;
        const std::size_t n = src_.view(p, kFixed, h);
        if (n < static_cast<std::size_t>(kFixed))
            return damage(f, std::to_string(n) + " bytes at the end, too few for a record", size);
        if (control_start(h)) return control(f, h);
        std::string why;
        if (!data_start(h, &why)) return damage(f, why, -1);

        const bool big = header_order(h) == 1;
        const unsigned samples = u16(h + 30, big), data = u16(h + 44, big);
        int extent = kFixed;  // bytes the record needs at least: header, blockettes, data's start
        if (samples > 0 && data > 0) extent = std::max<int>(extent, static_cast<int>(data));
        int exponent = 0;
        blockette_1000(p, big, u16(h + 46, big), exponent, f.exponent_at, extent);
        int length = 0;
        if (f.exponent_at != 0) {
            if (exponent < 7 || exponent > 20)
                return damage(f, "blockette 1000 states a record length of 2^" + std::to_string(exponent) + " bytes", -1);
            length = 1 << exponent;
        } else {
            length = volume_;
        }
        if (length > 0) {
            // A record header at a power of two inside the stated length shows the real length.
            for (int j = 128; j < length; j *= 2) {
                if (j >= extent && starts_at(p + j)) {
                    if (f.exponent_at != 0) f.stated = length;
                    length = j;
                    break;
                }
            }
            const std::int64_t past = p + length;
            if (past > size || (past < size && !starts_at(past))) {
                // What follows is no record: one starting inside this one cut it short.
                const std::int64_t inside = next_start(p + extent, std::min(past, size));
                if (inside < std::min(past, size))
                    return damage(f, "cut short after " + std::to_string(inside - p) + " of the " +
                                         std::to_string(length) + " bytes it states (a record starts at byte " +
                                         std::to_string(inside) + ")", inside);
                if (past > size)
                    return damage(f, "truncated: " + std::to_string(size - p) + " of the " + std::to_string(length) +
                                         " bytes it states", size);
            }
        } else {
            // No blockette 1000 and no volume: the record reaches to the next one, or to the end.
            for (int j = 128; j <= MAXRECLEN && p + j <= size; j *= 2) {
                if (j >= extent && (p + j == size || starts_at(p + j))) {
                    length = j;
                    break;
                }
            }
            if (length == 0) return damage(f, "no blockette 1000, and no record after it to tell its length", -1);
        }
        f.kind = Found::data;
        f.length = length;
        return f;
    }

    // next_start: the first offset in [from, limit) where a record can start; limit if none.
    std::int64_t next_start(std::int64_t from, std::int64_t limit) {
        constexpr std::size_t kStep = 65536;
        const std::int64_t last = std::min(limit, src_.size() - kFixed + 1);
        for (std::int64_t at = from; at < last; at += kStep) {
            const unsigned char* h = nullptr;
            const std::size_t n = src_.view(at, kStep + kFixed - 1, h);
            const std::int64_t stop = std::min<std::int64_t>(last - at, static_cast<std::int64_t>(n) - kFixed + 1);
            for (std::int64_t i = 0; i < stop; ++i) {
                const unsigned char* c = h + i;
                // The quality code or control type, then the whole check.
                const unsigned char t = c[6];
                if (t != 'D' && t != 'R' && t != 'Q' && t != 'M' && t != 'V' && t != 'A' && t != 'S' && t != 'T') continue;
                if (record_start(c)) return at + i;
            }
        }
        return limit;
    }

private:
    bool starts_at(std::int64_t q) {
        const unsigned char* h = nullptr;
        return src_.view(q, kFixed, h) == static_cast<std::size_t>(kFixed) && record_start(h);
    }

    // Blockette 1000 in the chain from `first`: its length exponent and where it lies; the
    // blockettes' end raises `extent`.
    void blockette_1000(std::int64_t p, bool big, unsigned first, int& exponent, int& at, int& extent) {
        unsigned o = first;
        for (int k = 0; k < 32 && o >= static_cast<unsigned>(kFixed) && o < MAXRECLEN; ++k) {
            const unsigned char* b = nullptr;
            if (src_.view(p + o, 8, b) < 8) return;
            const unsigned type = u16(b, big), next = u16(b + 2, big);
            extent = std::max<int>(extent, static_cast<int>(o) + 4);
            if (type == 1000) {
                exponent = b[6];
                at = static_cast<int>(o) + 6;
                extent = std::max<int>(extent, static_cast<int>(o) + 8);
                return;
            }
            if (next <= o) return;
            o = next;
        }
    }

    Found& control(Found& f, const unsigned char* h) {
        f.type = static_cast<char>(h[6]);
        int length = volume_;
        if (f.type == 'V' && h[7] == ' ') {
            // Blockette 005, 008 or 010 opens a volume: type, length, version (4 characters),
            // then the logical record length's exponent (2 digits).
            const unsigned char* b = nullptr;
            if (src_.view(f.offset, 21, b) == 21 && b[8] == '0' &&
                ((b[9] == '0' && (b[10] == '5' || b[10] == '8')) || (b[9] == '1' && b[10] == '0')) && digit(b[19]) &&
                digit(b[20])) {
                const int e = (b[19] - '0') * 10 + (b[20] - '0');
                if (e >= 7 && e <= 20) length = volume_ = 1 << e;
            }
        }
        const std::int64_t size = src_.size();
        if (length == 0) {
            for (int j = 128; j <= MAXRECLEN && f.offset + j <= size; j *= 2) {
                if (f.offset + j == size || starts_at(f.offset + j)) {
                    length = j;
                    break;
                }
            }
        }
        if (length == 0 || f.offset + length > size)
            return damage(f, "a SEED control header whose length is not known", -1);
        f.kind = Found::control;
        f.length = length;
        return f;
    }

    // A damaged stretch from f.offset to `to` (the next record when -1).
    Found& damage(Found& f, std::string why, std::int64_t to) {
        if (to < 0) to = next_start(f.offset + 1, src_.size());
        f.kind = Found::damage;
        f.length = to - f.offset;
        f.why = std::move(why);
        f.padding = true;
        for (std::int64_t at = f.offset; at < to && f.padding;) {
            const unsigned char* b = nullptr;
            const std::size_t n = src_.view(at, 65536, b);
            if (n == 0) break;
            for (std::size_t i = 0; i < n && at + static_cast<std::int64_t>(i) < to; ++i)
                if (b[i] != 0 && b[i] != ' ' && !digit(b[i])) {
                    f.padding = false;
                    break;
                }
            at += static_cast<std::int64_t>(n);
        }
        return f;
    }

    ByteSource& src_;
    int volume_;
};

// --- records ---------------------------------------------------------------------------------

// A record through libmseed.  Samples are decoded from a copy that holds exactly the record
// (blockette 1000 corrected where the next record showed its length wrong), so that nothing
// outside the record is ever read; a header alone is parsed where it lies (libmseed leaves the
// bytes as they are, and reads no further than the length it is given).
class RecordCopy {
public:
    ~RecordCopy() {
        if (msr_) msr_free(&msr_);
    }
    // parse: the record found at f; samples decoded when `decode`.  Returns the record, valid
    // until the next call, or nullptr with `why` set.
    MSRecord* parse(ByteSource& src, const Found& f, bool decode, std::string& why) {
        const unsigned char* p = nullptr;
        const auto len = static_cast<std::size_t>(f.length);
        if (src.view(f.offset, len, p) != len) {
            why = "the file changed while it was read";
            return nullptr;
        }
        char* rec = const_cast<char*>(reinterpret_cast<const char*>(p));
        if (decode || f.stated != 0) {
            if (size_ != len) {
                buf_.reset(new char[len]);
                size_ = len;
            }
            std::memcpy(buf_.get(), p, len);
            if (f.stated != 0 && f.exponent_at != 0) {
                int e = 0;
                while ((1 << e) < f.length) ++e;
                buf_[static_cast<std::size_t>(f.exponent_at)] = static_cast<char>(e);
            }
            rec = buf_.get();
        }
        libmseed_said().clear();
        const int rc = msr_parse(rec, static_cast<int>(len), &msr_, static_cast<int>(len), decode ? 1 : 0, 0);
        if (rc != 0 || !msr_ || msr_->reclen != static_cast<int>(len)) {
            why = kNotRecord;
            const std::string said = take_libmseed_message();
            if (!said.empty()) why += " (" + said + ")";
            return nullptr;
        }
        return msr_;
    }

private:
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0;
    MSRecord* msr_ = nullptr;
};

// What a record holds, from its header.
enum class Holds { samples, nothing, text, corrupt, unusable_rate };

// The bytes one sample takes in a fixed-size encoding; 0 for the Steim encodings and unknown ones.
int sample_bytes(int encoding) {
    switch (encoding) {
        case DE_INT16: case DE_GEOSCOPE163: case DE_GEOSCOPE164: case DE_CDSN: case DE_SRO: case DE_DWWSSN: return 2;
        case DE_GEOSCOPE24: return 3;
        case DE_INT32: case DE_FLOAT32: return 4;
        case DE_FLOAT64: return 8;
        default: return 0;
    }
}

// holds: what the record holds; a count of samples it cannot hold, or an encoding this reader does
// not decode, makes it corrupt (why says so).
Holds holds(const MSRecord& m, std::string& why) {
    if (m.samplecnt <= 0) return Holds::nothing;
    if (m.encoding == DE_ASCII) return Holds::text;
    const long data = m.fsdh->data_offset;
    if (data < kFixed || data >= m.reclen) {
        why = "its data offset " + std::to_string(data) + " lies outside the record";
        return Holds::corrupt;
    }
    const long bytes = m.reclen - data;
    long most = 0;
    if (m.encoding == DE_STEIM1 || m.encoding == DE_STEIM2) {
        most = bytes / 64 * 15 * (m.encoding == DE_STEIM1 ? 4 : 7);
    } else if (const int size = sample_bytes(m.encoding); size > 0) {
        most = bytes / size;
    } else {
        why = "encoding " + std::to_string(m.encoding) + " is not one this reader decodes";
        return Holds::corrupt;
    }
    if (m.samplecnt > most) {
        why = "it states " + std::to_string(m.samplecnt) + " samples, more than its " + std::to_string(bytes) +
              " bytes of data can hold";
        return Holds::corrupt;
    }
    if (!usable_rate(m.samprate) || static_cast<double>(m.samplecnt) / m.samprate > kLongestRecord)
        return Holds::unusable_rate;
    return Holds::samples;
}

bool is_channel(const MSRecord& m, const ChannelId& id) {
    return id.net == m.network && id.sta == m.station && id.loc == m.location && id.cha == m.channel;
}

ChannelId channel_of(const MSRecord& m) { return {m.network, m.station, m.location, m.channel}; }

// Steim frames open with the first sample (X0) and the last (Xn) as the encoder wrote them, in the
// data's word order: samples that do not start on X0 and end on Xn were decoded from damaged frames.
bool steim_intact(const MSRecord& m) {
    if ((m.encoding != DE_STEIM1 && m.encoding != DE_STEIM2) || m.sampletype != 'i' || m.numsamples <= 0)
        return true;
    const std::size_t off = m.fsdh->data_offset;
    if (off + 12 > static_cast<std::size_t>(m.reclen)) return false;
    const bool big = (m.Blkt1000 ? m.Blkt1000->byteorder : m.byteorder) != 0;
    auto word = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(m.record) + at;
        std::uint32_t v = big ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                              : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
        return static_cast<std::int32_t>(v);
    };
    const auto* x = static_cast<const std::int32_t*>(m.datasamples);
    return x[0] == word(off + 4) && x[m.numsamples - 1] == word(off + 8);
}

// The record's samples in double precision; false for a type the record should not have.  `out`
// keeps its storage from record to record (resizing to the same count writes nothing).
bool samples_of(const MSRecord& m, std::vector<double>& out) {
    const auto n = static_cast<std::size_t>(m.numsamples > 0 ? m.numsamples : 0);
    out.resize(n);
    switch (m.sampletype) {
        case 'i': {
            const auto* s = static_cast<const std::int32_t*>(m.datasamples);
            for (std::size_t k = 0; k < n; ++k) out[k] = s[k];
            return true;
        }
        case 'f': {
            const auto* s = static_cast<const float*>(m.datasamples);
            for (std::size_t k = 0; k < n; ++k) out[k] = s[k];
            return true;
        }
        case 'd': {
            const auto* s = static_cast<const double*>(m.datasamples);
            std::copy(s, s + n, out.begin());
            return true;
        }
        default:
            out.clear();
            return false;
    }
}

// A digest of bytes, word by word, to tell runs apart by their data.
std::uint64_t digest_of(std::uint64_t h, const unsigned char* p, std::size_t n) {
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + k, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    for (; k < n; ++k) h = (h ^ p[k]) * kMul;
    return h ^ (h >> 32);
}

// --- inputs ----------------------------------------------------------------------------------

// One input as the user named it, and what is read for it.
struct Input {
    std::string name;        // as given
    std::string path;        // what is read: the name, or a temporary copy of a pipe
    bool temporary = false;  // path is ours, removed with the input
    bool usable = false;
    bool sac = false;
    SacHeader sac_header;
    ~Input() {
        if (temporary) ::unlink(path.c_str());
    }
};

void refuse(ReadReport& report, const std::string& line) {
    report.notes.push_back(line);
    report.corrupt = true;
}

// A pipe or FIFO read once, to its end, into a temporary file.
bool copy_pipe(Input& in, ReadReport& report) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/noisesurvey-input-XXXXXX";
    const int out = ::mkstemp(tmpl.data());
    if (out < 0) {
        refuse(report, in.name + ": cannot keep the pipe's data in " + tmpl + ": " + std::strerror(errno));
        return false;
    }
    in.path = tmpl;
    in.temporary = true;
    const int src = ::open(in.name.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = src >= 0;
    std::string why = ok ? std::string() : std::strerror(errno);
    std::vector<char> buf(1 << 20);
    while (ok) {
        const ssize_t got = ::read(src, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::strerror(errno);
            ok = false;
        }
        if (got <= 0) break;
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buf.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                why = std::string("cannot keep its data: ") + std::strerror(errno);
                ok = false;
            } else {
                done += put;
            }
        }
    }
    if (src >= 0) ::close(src);
    if (::close(out) != 0 && ok) {
        why = std::string("cannot keep its data: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) refuse(report, in.name + ": cannot read: " + why);
    return ok;
}

// open_input: checks what the name is and gets it ready to be read; a refusal is a note and marks
// the read corrupt.
bool open_input(const std::string& name, Input& in, ReadReport& report) {
    in.name = name;
    in.path = name;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        refuse(report, name + ": cannot open: " + std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        refuse(report, name + ": is a directory: left out");
        return false;
    }
    if (S_ISFIFO(st.st_mode)) {
        if (!copy_pipe(in, report)) return false;
    } else if (!S_ISREG(st.st_mode)) {
        refuse(report, name + ": is not a regular file, a pipe or a FIFO: left out");
        return false;
    }
    const int fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refuse(report, name + ": cannot open: " + std::strerror(errno));
        return false;
    }
    unsigned char head[kFixed];
    std::size_t n = 0;
    while (n < sizeof head) {
        const ssize_t got = ::read(fd, head + n, sizeof head - n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    in.usable = true;
    if (!(n == sizeof head && record_start(head)) && is_sac_file(in.path)) {
        in.sac = true;
        SacFile sac;
        std::string err;
        if (!sac.open(in.path, name, err)) {
            refuse(report, err);
            in.usable = false;
            return false;
        }
        in.sac_header = sac.header();
    }
    return true;
}

// --- SEED control headers --------------------------------------------------------------------

// The blockettes of station control headers, followed across the records that continue them,
// for the responses they hold (blockettes 053 to 062).
class StationHeaders {
public:
    void record(const unsigned char* rec, std::int64_t len, bool& responses) {
        std::int64_t q = 8;
        if (rec[7] != '*') {
            left_ = 0;
            head_.clear();
        }
        while (q < len) {
            if (left_ > 0) {
                const std::int64_t take = std::min(left_, len - q);
                q += take;
                left_ -= take;
                continue;
            }
            while (head_.size() < 7 && q < len) head_.push_back(static_cast<char>(rec[q++]));
            if (head_.size() < 7) return;  // continued in the next record
            bool number = true;
            for (char c : head_) number = number && digit(static_cast<unsigned char>(c));
            if (!number) {  // the rest of the record is padding
                head_.clear();
                return;
            }
            const int type = std::atoi(head_.substr(0, 3).c_str());
            const int length = std::atoi(head_.substr(3).c_str());
            head_.clear();
            if (type >= 53 && type <= 62) responses = true;
            if (length < 7) return;
            left_ = length - 7;
        }
    }

private:
    std::int64_t left_ = 0;
    std::string head_;
};

// --- the header pass -------------------------------------------------------------------------

// A run of one channel's records in one file, as the header pass builds it.
struct FileRun {
    RecordRun run;
    std::vector<std::pair<Time, Time>> spans;  // record_span of its records, united
    std::int64_t ordinal = 0;                  // the channel's number for its first record in the file
    int volume_length = 0;                     // the volume's record length where it starts
    bool kept = true;
};

// Records of one channel met in one file.
struct ChannelPass {
    ChannelId id;
    std::vector<FileRun> runs;
    bool open = false;
    std::int64_t ordinal = 0;  // records with samples at a usable rate met so far
    // Consecutive records at a rate that is not usable, named together.
    std::int64_t unusable = 0, unusable_at = 0;
    double unusable_rate = 0;
    Time unusable_time = 0;
};

struct PassOptions {
    const ChannelId* only = nullptr;  // the one channel to build runs of; every channel when null
    bool count_records = false;       // report.records counts the data records met
};

class HeaderPass {
public:
    HeaderPass(Input& in, std::size_t index, const PassOptions& o, ReadReport& report)
        : in_(in), index_(index), o_(o), report_(report) {}

    // run: reads the input's headers; kept(channel, run) is called for every run kept.
    void run(const std::function<void(const ChannelId&, FileRun&)>& kept) {
        if (in_.sac) {
            sac(kept);
            return;
        }
        ByteSource src(in_.path);
        if (!src.ok()) {
            refuse(report_, in_.name + ": cannot open: " + std::strerror(errno));
            return;
        }
        size_ = src.size();
        Walker walker(src, 0);
        RecordCopy copy;
        StationHeaders stations;
        std::int64_t p = 0;
        for (;;) {
            const int volume = walker.volume_length();
            const Found f = walker.measure(p);
            if (f.kind == Found::end) break;
            p = f.offset + f.length;
            if (f.kind == Found::damage) {
                damaged(f);
                continue;
            }
            if (f.kind == Found::control) {
                ++report_.control_headers;
                if (f.type == 'S') {
                    const unsigned char* rec = nullptr;
                    if (src.view(f.offset, static_cast<std::size_t>(f.length), rec) == static_cast<std::size_t>(f.length))
                        stations.record(rec, f.length, report_.volume_responses);
                }
                continue;
            }
            std::string why;
            const MSRecord* m = copy.parse(src, f, false, why);
            if (!m) {
                corrupt(f.offset, why);
                end_runs();
                continue;
            }
            if (o_.count_records) ++report_.records;
            if (f.stated != 0)
                report_.notes.push_back(at_byte(in_.name, f.offset) + " states " + std::to_string(f.stated) +
                                        " bytes (blockette 1000), but the next record starts at byte " +
                                        std::to_string(f.offset + f.length) + ": read as " +
                                        std::to_string(f.length) + " bytes");
            const Holds what = holds(*m, why);
            if (what == Holds::corrupt) {
                corrupt(f.offset, why);
                continue;
            }
            if (o_.only && !is_channel(*m, *o_.only)) continue;
            if (what == Holds::nothing) continue;
            ChannelPass& c = channel(*m);
            if (what == Holds::text) {
                if (o_.only)
                    report_.notes.push_back(in_.name + ": a record of text samples at " + time_text(m->starttime) +
                                            " skipped");
                continue;
            }
            if (what == Holds::unusable_rate) {
                unusable(c, *m, f.offset);
                continue;
            }
            flush_unusable(c);
            add(c, *m, f, volume);
        }
        for (auto& [key, c] : channels_) {
            flush_unusable(c);
            c.open = false;
            validate(c);
            for (FileRun& r : c.runs)
                if (r.kept) kept(c.id, r);
        }
    }

private:
    ChannelPass& channel(const MSRecord& m) {
        const std::string key = std::string(m.network) + "." + m.station + "." + m.location + "." + m.channel;
        auto it = channels_.find(key);
        if (it != channels_.end()) return it->second;
        ChannelPass& c = channels_[key];
        c.id = channel_of(m);
        return c;
    }

    void damaged(const Found& f) {
        end_runs();
        if (f.padding) return;
        report_.skipped_bytes += f.length;
        const bool to_end = f.offset + f.length >= size_;
        refuse(report_, in_.name + ": corrupt record at byte " + std::to_string(f.offset) + ": " + f.why + "; " +
                            std::to_string(f.length) + " bytes passed over" +
                            (to_end ? " to the end of the file" : " to the next record, at byte " +
                                                                      std::to_string(f.offset + f.length)));
    }

    void corrupt(std::int64_t offset, const std::string& why) {
        refuse(report_, in_.name + ": corrupt record at byte " + std::to_string(offset) + ": " + why + "; skipped");
    }

    void end_runs() {
        for (auto& [key, c] : channels_) c.open = false;
    }

    void unusable(ChannelPass& c, const MSRecord& m, std::int64_t offset) {
        c.open = false;
        const double r = m.samprate;
        if (c.unusable > 0 && !(r == c.unusable_rate || (std::isnan(r) && std::isnan(c.unusable_rate)))) flush_unusable(c);
        if (c.unusable++ == 0) {
            c.unusable_at = offset;
            c.unusable_rate = r;
            c.unusable_time = m.starttime;
        }
        report_.off_rate += 1;
    }

    void flush_unusable(ChannelPass& c) {
        if (c.unusable == 0) return;
        report_.notes.push_back(at_byte(in_.name, c.unusable_at) + " (" + channel_text(c.id) + ", " +
                                time_text(c.unusable_time) + ")" +
                                (c.unusable > 1 ? " and the " + std::to_string(c.unusable - 1) + " after it state "
                                                : " states ") +
                                rate_text(c.unusable_rate) + " samples/s, not a usable rate: left out");
        c.unusable = 0;
    }

    void add(ChannelPass& c, const MSRecord& m, const Found& f, int volume) {
        const Time start = m.starttime;
        const double rate = m.samprate;
        const std::int64_t n = m.samplecnt;
        const bool leap = (m.fsdh->act_flags & 0x30) != 0;
        Time first = 0, past = 0;
        record_span(start, rate, n, first, past);
        const std::int64_t ordinal = c.ordinal++;
        FileRun* r = c.open ? &c.runs.back() : nullptr;
        if (r && (!same_rate(rate, r->run.rate) ||
                  std::fabs(static_cast<double>(start - r->run.time_of(r->run.count))) > 0.5 * kSecond / r->run.rate))
            r = nullptr;
        if (!r) {
            c.runs.emplace_back();
            r = &c.runs.back();
            r->run.first = start;
            r->run.rate = rate;
            r->run.input = index_;
            r->run.offset = f.offset;
            r->ordinal = ordinal;
            r->volume_length = volume;
            c.open = true;
        }
        r->run.count += n;
        r->run.records += 1;
        r->run.last_start = start;
        r->run.leap_flag = r->run.leap_flag || leap;
        if (!r->spans.empty() && first <= r->spans.back().second)
            r->spans.back().second = std::max(r->spans.back().second, past);
        else
            r->spans.emplace_back(first, past);
    }

    // Misdated records, then records at a rate their neighbours do not share, left out.
    void validate(ChannelPass& c) {
        std::vector<FileRun>& runs = c.runs;
        if (runs.empty()) return;
        // Groups by time: runs less than a day apart.
        std::vector<std::size_t> order(runs.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].run.first < runs[b].run.first; });
        struct Group {
            std::vector<std::size_t> members;
            std::int64_t records = 0, samples = 0;
            Time first = 0, past = 0;
        };
        std::vector<Group> groups;
        for (std::size_t i : order) {
            const RecordRun& r = runs[i].run;
            const Time past = r.time_of(r.count);
            if (groups.empty() || r.first > groups.back().past + kDay) groups.push_back({{}, 0, 0, r.first, past});
            Group& g = groups.back();
            g.members.push_back(i);
            g.records += r.records;
            g.samples += r.count;
            g.past = std::max(g.past, past);
        }
        std::size_t largest = 0;
        for (std::size_t g = 1; g < groups.size(); ++g)
            if (std::tie(groups[g].records, groups[g].samples) > std::tie(groups[largest].records, groups[largest].samples))
                largest = g;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& x = groups[g];
            if (g == largest || x.records > kShortRun || x.records * kOutnumber > groups[largest].records) continue;
            std::size_t head = x.members.front();
            for (std::size_t i : x.members) {
                runs[i].kept = false;
                if (runs[i].run.offset < runs[head].run.offset) head = i;
            }
            report_.misdated += x.records;
            report_.notes.push_back(at_byte(in_.name, runs[head].run.offset) + " (" + channel_text(c.id) +
                                    ") is dated " + time_text(runs[head].run.first) +
                                    (x.records > 1 ? "; it and " + std::to_string(x.records - 1) + " more records lie"
                                                   : ",") +
                                    " more than a day outside the span of the file's other records (" +
                                    time_text(groups[largest].first) + " to " + time_text(groups[largest].past) +
                                    "): left out");
        }
        // Groups by rate, in file order, among the runs kept.
        struct RateGroup {
            std::size_t from, to;  // runs [from, to) in `kept` order
            std::int64_t records = 0;
            double rate = 0;
        };
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < runs.size(); ++i)
            if (runs[i].kept) kept.push_back(i);
        std::vector<RateGroup> rg;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const RecordRun& r = runs[kept[k]].run;
            if (rg.empty() || !same_rate(r.rate, rg.back().rate)) rg.push_back({k, k, 0, r.rate});
            rg.back().to = k + 1;
            rg.back().records += r.records;
        }
        for (std::size_t g = 0; g < rg.size(); ++g) {
            const std::int64_t around = (g > 0 ? rg[g - 1].records : 0) + (g + 1 < rg.size() ? rg[g + 1].records : 0);
            if (rg.size() < 2 || rg[g].records > kShortRun || around < kOutnumber * rg[g].records) continue;
            for (std::size_t k = rg[g].from; k < rg[g].to; ++k) runs[kept[k]].kept = false;
            report_.off_rate += rg[g].records;
            const RecordRun& head = runs[kept[rg[g].from]].run;
            const double other = g > 0 ? rg[g - 1].rate : rg[g + 1].rate;
            const std::string more =
                rg[g].records > 1 ? " and " + std::to_string(rg[g].records - 1) + " more records" : "";
            report_.notes.push_back(at_byte(in_.name, head.offset) + " (" + channel_text(c.id) + ", " +
                                    time_text(head.first) + ")" + more + " at " + rate_text(head.rate) +
                                    " samples/s, among records at " + rate_text(other) + " samples/s: left out");
        }
    }

    void sac(const std::function<void(const ChannelId&, FileRun&)>& kept) {
        const SacHeader& h = in_.sac_header;
        if (o_.count_records) ++report_.records;
        if ((o_.only && !(h.channel == *o_.only)) || h.count <= 0) return;
        if (!usable_rate(h.rate) || static_cast<double>(h.count) / h.rate > kLongestRecord) {
            report_.off_rate += 1;
            report_.notes.push_back(in_.name + ": a SAC file of " + channel_text(h.channel) + " at " +
                                    rate_text(h.rate) + " samples/s, not a usable rate: left out");
            return;
        }
        FileRun r;
        r.run.first = h.start;
        r.run.rate = h.rate;
        r.run.count = h.count;
        r.run.records = (h.count + kSacBlock - 1) / kSacBlock;
        r.run.last_start = h.start;
        r.run.input = index_;
        r.run.offset = 632;
        r.run.whole = true;
        Time first = 0, past = 0;
        record_span(h.start, h.rate, h.count, first, past);
        r.spans.emplace_back(first, past);
        kept(h.channel, r);
    }

    Input& in_;
    std::size_t index_;
    const PassOptions& o_;
    ReadReport& report_;
    std::map<std::string, ChannelPass> channels_;
    std::int64_t size_ = 0;
};

// --- decoding runs for the merge -------------------------------------------------------------

// Where the next record of a run is.
struct Cursor {
    std::int64_t offset = 0;    // miniSEED: where to look for it;  SAC: its first sample
    int volume_length = 0;
    std::int64_t left = 0;      // records still to come
};

class Decoder : public RunDecoder {
public:
    Decoder(std::vector<std::unique_ptr<Input>>& inputs, const std::vector<RecordRun>& runs, std::vector<Cursor>& cursors,
            const ChannelId& channel, ReadReport& report, const ReadProgress& progress)
        : inputs_(inputs), runs_(runs), cursors_(cursors), channel_(channel), report_(report), progress_(progress),
          sources_(inputs.size()), sacs_(inputs.size()), left_(inputs.size(), 0), reached_(inputs.size(), 0) {
        for (std::size_t r = 0; r < runs.size(); ++r) left_[runs[r].input] += cursors[r].left;
    }

    bool next(std::size_t r, std::vector<double>& samples, std::int64_t& stated) override {
        const std::size_t i = runs_[r].input;
        Cursor& c = cursors_[r];
        stated = 0;
        if (c.left <= 0) return false;
        --c.left;
        const bool ok = inputs_[i]->sac ? next_sac(r, c, samples, stated) : next_mseed(i, c, samples, stated);
        if (--left_[i] == 0) {
            sources_[i].reset();
            sacs_[i].reset();
        }
        return ok;
    }

    std::uint64_t digest(std::size_t r) override {
        const std::size_t i = runs_[r].input;
        const Input& in = *inputs_[i];
        std::uint64_t h = 0;
        if (in.sac) {
            SacFile f;
            std::string err;
            std::vector<double> x;
            if (!f.open(in.path, in.name, err)) return h;
            for (std::int64_t k = 0; k < runs_[r].count; k += kSacBlock) {
                x.resize(static_cast<std::size_t>(std::min(kSacBlock, runs_[r].count - k)));
                if (!f.read(k, x)) break;
                h = digest_of(h, reinterpret_cast<const unsigned char*>(x.data()), x.size() * sizeof(double));
            }
            return h;
        }
        ByteSource src(in.path);
        Cursor c = cursors_[r];
        std::string why;
        while (c.left > 0) {
            Walker walker(src, c.volume_length);
            const Found f = walker.measure(c.offset);
            c.volume_length = walker.volume_length();
            if (f.kind != Found::data && f.kind != Found::control) break;
            c.offset = f.offset + f.length;
            if (f.kind == Found::control) continue;
            const MSRecord* m = head_.parse(src, f, false, why);
            if (!m || !is_channel(*m, channel_) || holds(*m, why) != Holds::samples) continue;
            --c.left;
            // The whole record but its sequence number, which copies of the same data may renumber.
            const unsigned char* rec = nullptr;
            const auto len = static_cast<std::size_t>(f.length);
            if (src.view(f.offset, len, rec) == len) h = digest_of(h, rec + 6, len - 6);
        }
        return h;
    }

private:
    bool next_sac(std::size_t r, Cursor& c, std::vector<double>& samples, std::int64_t& stated) {
        const std::size_t i = runs_[r].input;
        const Input& in = *inputs_[i];
        std::string err;
        if (!sacs_[i]) {
            sacs_[i] = std::make_unique<SacFile>();
            if (!sacs_[i]->open(in.path, in.name, err)) {
                refuse(report_, err);
                c.left = 0;
                return false;
            }
        }
        stated = std::min(kSacBlock, runs_[r].count - c.offset);
        samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(stated, 0)));
        const bool ok = stated > 0 && sacs_[i]->read(c.offset, samples);
        c.offset += stated;
        advance(i, 632 + 4 * c.offset);
        if (!ok) {
            refuse(report_, in.name + ": cannot read its samples from sample " + std::to_string(c.offset - stated));
            samples.clear();
        }
        return ok;
    }

    bool next_mseed(std::size_t i, Cursor& c, std::vector<double>& samples, std::int64_t& stated) {
        const Input& in = *inputs_[i];
        if (!sources_[i]) sources_[i] = std::make_unique<ByteSource>(in.path);
        ByteSource& src = *sources_[i];
        for (;;) {
            Walker walker(src, c.volume_length);
            const Found f = walker.measure(c.offset);
            c.volume_length = walker.volume_length();
            if (f.kind == Found::end || f.kind == Found::damage) {
                // The file changed since its headers were read.
                refuse(report_, in.name + ": its records changed while it was read (at byte " +
                                    std::to_string(c.offset) + ")");
                c.left = 0;
                return false;
            }
            c.offset = f.offset + f.length;
            if (f.kind == Found::control) continue;
            std::string why;
            const MSRecord* m = head_.parse(src, f, false, why);
            if (!m || !is_channel(*m, channel_) || holds(*m, why) != Holds::samples) continue;
            stated = m->samplecnt;
            advance(i, c.offset);
            m = data_.parse(src, f, true, why);
            if (m && m->numsamples == stated && steim_intact(*m) && samples_of(*m, samples)) {
                const std::string said = take_libmseed_message();
                if (!said.empty()) report_.notes.push_back(at_byte(in.name, f.offset) + ": " + said);
                return true;
            }
            std::string said = take_libmseed_message();
            if (m && m->numsamples != stated && said.empty())
                said = "decoded " + std::to_string(m->numsamples) + " of the " + std::to_string(stated) +
                       " samples it states";
            if (m && said.empty()) said = "Steim frames do not end on the last sample they state";
            refuse(report_, in.name + ": corrupt record at byte " + std::to_string(f.offset) + ": damaged data" +
                                (said.empty() ? std::string() : " (" + said + ")") + "; skipped");
            samples.clear();
            return false;
        }
    }

    void advance(std::size_t i, std::int64_t to) {
        if (to > reached_[i]) {
            total_ += to - reached_[i];
            reached_[i] = to;
        }
        if (progress_) progress_(i, total_);
    }

    std::vector<std::unique_ptr<Input>>& inputs_;
    const std::vector<RecordRun>& runs_;
    std::vector<Cursor>& cursors_;
    const ChannelId& channel_;
    ReadReport& report_;
    const ReadProgress& progress_;
    std::vector<std::unique_ptr<ByteSource>> sources_;  // open while an input has records to come
    std::vector<std::unique_ptr<SacFile>> sacs_;
    std::vector<std::int64_t> left_;     // records to come per input
    std::vector<std::int64_t> reached_;  // per input, the end of the last record decoded
    std::int64_t total_ = 0;
    RecordCopy head_, data_;
};

}  // namespace

bool parse_channel(std::string_view text, ChannelId& id, std::string& err) {
    std::string f[4];
    std::size_t k = 0, at = 0;
    for (; k < 4; ++k) {
        std::size_t dot = text.find('.', at);
        if (k == 3) {
            if (dot != std::string_view::npos) break;
            f[k] = std::string(text.substr(at));
            break;
        }
        if (dot == std::string_view::npos) break;
        f[k] = std::string(text.substr(at, dot - at));
        at = dot + 1;
    }
    bool good = k == 3 && !f[0].empty() && !f[1].empty() && !f[3].empty();
    for (const std::string& s : f) good = good && valid_field(s);
    if (!good) {
        err = "channel \"" + std::string(text) +
              "\" is not NET.STA.LOC.CHA (an empty location is written NET.STA..CHA)";
        return false;
    }
    id = {f[0], f[1], f[2], f[3]};
    return true;
}

std::string channel_text(const ChannelId& id) { return id.net + "." + id.sta + "." + id.loc + "." + id.cha; }

std::string time_text(Time t) {
    char s[40];
    ms_hptime2isotimestr(t, s, 1);
    return s;
}

std::vector<std::string> order_files(const std::vector<std::string>& files) { return files; }

bool read_channel(const std::vector<std::string>& files, const ChannelId& channel, SegmentSink& sink,
                  ReadReport& report, const ReadProgress& progress,
                  const std::function<void(const SpanSet&)>& indexed) {
    capture_libmseed_messages();
    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<RecordRun> runs;
    std::vector<Cursor> cursors;
    SpanSet spans;
    PassOptions o;
    o.only = &channel;
    for (std::size_t i = 0; i < files.size(); ++i) {
        inputs.push_back(std::make_unique<Input>());
        if (!open_input(files[i], *inputs.back(), report)) continue;
        HeaderPass pass(*inputs.back(), i, o, report);
        pass.run([&](const ChannelId&, FileRun& r) {
            runs.push_back(r.run);
            cursors.push_back({inputs.back()->sac ? 0 : r.run.offset, r.volume_length, r.run.records});
            for (const auto& [a, b] : r.spans) spans.add(a, b);
        });
    }
    if (indexed) indexed(spans);
    SegmentAssembler assembler(sink);
    Decoder decoder(inputs, runs, cursors, channel, report, progress);
    merge_runs(runs, files, decoder, assembler, report);
    assembler.finish();
    if (report.records == 0) {
        report.ok = false;
        report.failure = "no record of channel " + channel_text(channel) + " in " + std::to_string(files.size()) +
                         (files.size() == 1 ? " file" : " files");
    }
    return report.ok;
}

bool scan_records(const std::string& path, const RecordSeen& seen, ReadReport& report) {
    capture_libmseed_messages();
    Input in;
    if (!open_input(path, in, report)) return false;
    // The kept runs of each channel, by the channel's record numbers.
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> kept;
    PassOptions o;
    o.count_records = true;
    HeaderPass pass(in, 0, o, report);
    pass.run([&](const ChannelId& id, FileRun& r) {
        if (in.sac) {
            seen(id, r.run.first, r.run.rate, r.run.count);
            return;
        }
        kept[channel_text(id)].emplace_back(r.ordinal, r.ordinal + r.run.records);
    });
    if (in.sac) return true;
    for (auto& [key, ranges] : kept) std::sort(ranges.begin(), ranges.end());

    // The records again, in file order, handed out when their run was kept.
    ByteSource src(in.path);
    if (!src.ok()) return true;
    Walker walker(src, 0);
    RecordCopy copy;
    std::map<std::string, std::int64_t> ordinals;
    std::string why;
    for (std::int64_t p = 0;;) {
        const Found f = walker.measure(p);
        if (f.kind == Found::end) break;
        p = f.offset + f.length;
        if (f.kind != Found::data) continue;
        const MSRecord* m = copy.parse(src, f, false, why);
        if (!m || holds(*m, why) != Holds::samples) continue;
        const ChannelId id = channel_of(*m);
        const std::string key = channel_text(id);
        const std::int64_t ordinal = ordinals[key]++;
        auto it = kept.find(key);
        if (it == kept.end()) continue;
        const auto& ranges = it->second;
        auto r = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(ordinal, INT64_MAX));
        if (r == ranges.begin() || std::prev(r)->second <= ordinal) continue;
        seen(id, m->starttime, m->samprate, m->samplecnt);
    }
    return true;
}

}  // namespace survey
