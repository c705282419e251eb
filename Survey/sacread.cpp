// sacread.cpp - SAC files as survey input: recognising them, their header read and checked, and
// their samples read in blocks in either byte order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sac_input.h"

namespace survey {

namespace {

// The header: 70 float words, 40 integer words (integers, enumerations, logicals), then 24
// character slots of 8 bytes; the first sample follows at byte 632.
constexpr long kHeaderBytes = 632;
// Word numbers count from 0 in units of 4 bytes, so a word's byte offset is 4 times its number:
// NVHDR, word 76, lies at byte 304. The character slots are given in bytes, since slot() adds them
// to the header unscaled.
constexpr int kDelta = 0, kB = 5;                                        // float words
constexpr int kNzyear = 70, kNzjday = 71, kNzhour = 72, kNzmin = 73, kNzsec = 74, kNzmsec = 75;
constexpr int kNvhdr = 76, kNpts = 79, kLeven = 105;                     // integer words
constexpr int kKstnm = 440, kKhole = 464, kKcmpnm = 600, kKnetwk = 608;  // byte offsets of slots
constexpr std::int32_t kVersion = 6;
constexpr std::int32_t kIundef = -12345;
constexpr float kFundef = -12345.0f;

// Building the value from single bytes makes it depend on `little` alone, not on the machine's own
// byte order, and p needs no alignment. Bytes 00 00 00 06 give 6 with little false and 100663296
// with little true.
std::uint32_t word(const unsigned char* p, bool little) {
    return little ? (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0])
                  : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]);
}

// The file's byte order, as the reader decides it: little-endian when the version word reads 6
// only that way, else the format's big-endian.
bool written_little(const unsigned char* head) {
    const unsigned char* v = head + 4 * kNvhdr;
    return static_cast<std::int32_t>(word(v, false)) != kVersion && static_cast<std::int32_t>(word(v, true)) == kVersion;
}

// The rate a single-precision DELTA stands for: 1 / DELTA to the seven digits a real holds, so
// that DELTA = 0.01 is 100 samples/s as miniSEED states it, not 99.9999978.
double rate_of(float delta) {
    char b[32];
    // A DELTA of 0.05 is held as about 0.0500000007; its inverse, 19.9999997, prints as "20" and
    // is read back as exactly 20.
    std::snprintf(b, sizeof b, "%.7g", 1.0 / static_cast<double>(delta));
    return std::strtod(b, nullptr);
}

// A character slot: up to its first NUL, trailing blanks dropped.
std::string slot(const unsigned char* head, int at, int size = 8) {
    std::string s(reinterpret_cast<const char*>(head + at), static_cast<std::size_t>(size));
    // The string keeps a NUL after its 8 bytes, so strlen stops inside it even when the slot is
    // filled to its end.
    s.resize(std::strlen(s.c_str()));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reads exactly n bytes at offset `at` or returns false. A short read goes on where it stopped, an
// interrupted one is repeated, and the end of the file before n bytes is a failure. pread leaves
// the descriptor's position alone, so calls may come in any order.
bool read_at(int fd, std::int64_t at, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

}  // namespace

bool is_sac_file(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the fstat below then
    // turns away whatever is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char w[4];
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kHeaderBytes &&
                    read_at(fd, 4L * kNvhdr, w, 4);
    ::close(fd);
    return ok && (static_cast<std::int32_t>(word(w, false)) == kVersion ||
                  static_cast<std::int32_t>(word(w, true)) == kVersion);
}

SacFile::~SacFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool SacFile::open(const std::string& path, const std::string& name, std::string& err) {
    const std::string refused = name + ": SAC file refused: ";
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        err = name + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    unsigned char head[kHeaderBytes];
    if (::fstat(fd_, &st) != 0 || st.st_size < kHeaderBytes || !read_at(fd_, 0, head, sizeof head)) {
        err = refused + "shorter than a SAC header";
        return false;
    }
    const bool little = written_little(head);
    auto i32 = [&](int w) { return static_cast<std::int32_t>(word(head + 4 * w, little)); };
    // Reals go through the same byte assembly as integers; memcpy then moves the bits into a float
    // without breaking the aliasing rules.
    auto f32 = [&](int w) {
        const std::uint32_t u = word(head + 4 * w, little);
        float f;
        std::memcpy(&f, &u, sizeof f);
        return f;
    };
    // written_little answers big-endian when neither order reads 6, so a foreign file is caught
    // here.
    if (i32(kNvhdr) != kVersion) {
        err = refused + "its header version (NVHDR) is not 6";
        return false;
    }
    if (i32(kLeven) == 0) {
        err = refused + "its samples are not evenly spaced (LEVEN is false)";
        return false;
    }
    const std::int32_t npts = i32(kNpts);
    if (npts < 0) {
        err = refused + "NPTS is negative";
        return false;
    }
    // The sum is made in 64 bits because 4 times a large NPTS overflows 32. For 1000 samples it is
    // 632 + 4000 = 4632 bytes; a longer file is accepted.
    const std::int64_t need = kHeaderBytes + 4LL * npts;
    if (st.st_size < need) {
        err = refused + "the file ends " + std::to_string(need - st.st_size) + " bytes before its " +
              std::to_string(npts) + " samples (NPTS)";
        return false;
    }
    const float delta = f32(kDelta), beg = f32(kB);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (!(delta > 0.0f) || !std::isfinite(delta)) {
        err = refused + "its sampling interval DELTA is not positive";
        return false;
    }
    const std::int32_t year = i32(kNzyear), jday = i32(kNzjday), hour = i32(kNzhour), min = i32(kNzmin),
                       sec = i32(kNzsec), msec = i32(kNzmsec);
    if (year == kIundef || jday == kIundef || hour == kIundef || min == kIundef || sec == kIundef ||
        msec == kIundef || beg == kFundef || !std::isfinite(beg)) {
        err = refused + "its reference time (NZYEAR..NZMSEC) or B is undefined";
        return false;
    }
    // The bound on B keeps it below 1e18 when turned into microseconds, within the range of a
    // 64-bit integer.
    if (jday < 1 || jday > 366 || hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 60 || msec < 0 ||
        msec > 999 || year < 1 || year > 9999 || std::fabs(beg) > 1e12f) {
        err = refused + "its reference time (NZYEAR..NZMSEC) plus B is not a time";
        return false;
    }
    // h_ is filled only after every check has passed, so a refused file leaves it at its defaults.
    h_.channel = {slot(head, kKnetwk), slot(head, kKstnm), slot(head, kKhole), slot(head, kKcmpnm)};
    if (h_.channel.loc == "-12345") h_.channel.loc.clear();
    const std::int64_t jan1 = days_before_year(year);
    // NZJDAY counts from 1, hence the - 1: day 1 adds nothing to January 1.
    const Time ref = ((jan1 + jday - 1) * 86400LL + hour * 3600LL + min * 60LL + sec) * kSecond + msec * 1000LL;
    h_.start = ref + std::llround(static_cast<double>(beg) * kSecond);
    h_.rate = rate_of(delta);
    h_.count = npts;
    h_.little = little;
    return true;
}

bool SacFile::read(std::int64_t first, std::span<double> out) {
    // A block is 16384 samples, 64 KiB on the stack: 20000 samples take one read of 16384 and one
    // of 3616. When a later block fails, the earlier ones are already in `out`.
    constexpr std::size_t kChunk = 16384;
    unsigned char raw[4 * kChunk];
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t n = std::min(kChunk, out.size() - done);
        if (!read_at(fd_, kHeaderBytes + 4 * (first + static_cast<std::int64_t>(done)), raw, 4 * n)) return false;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t u = word(raw + 4 * k, h_.little);
            float f;
            std::memcpy(&f, &u, sizeof f);
            out[done + k] = f;
        }
        done += n;
    }
    return true;
}

std::int64_t days_before_year(int year) {
    const std::int64_t y = year - 1;
    // Counts the leap years from 1 to z. For the year 2000: 30 * 365 = 10950, plus 484 - 477 = 7
    // leap days, gives 10957.
    const auto leaps = [](std::int64_t z) { return z / 4 - z / 100 + z / 400; };
    return (year - 1970) * 365LL + leaps(y) - leaps(1969);
}

}  // namespace survey
