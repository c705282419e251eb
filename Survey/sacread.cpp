// sacread.cpp - SAC files as survey input: recognising them, and reading one through the project's
// SAC reader (rsac1) as a block of samples with its channel and start time.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sac.h"
#include "sac_input.h"

namespace survey {

namespace {

constexpr long kHeaderBytes = 4L * sac::kHeaderWords;  // 632
constexpr long kVersionOffset = 4L * 76;                // NVHDR, the 77th word
constexpr std::int32_t kVersion = 6;

// The rate a single-precision DELTA stands for: 1 / DELTA to the seven digits a real holds, so
// that DELTA = 0.01 is 100 samples/s as miniSEED states it, not 99.9999978.
double rate_of(float delta) {
    char b[32];
    std::snprintf(b, sizeof b, "%.7g", 1.0 / static_cast<double>(delta));
    return std::strtod(b, nullptr);
}

}  // namespace

bool is_sac_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char w[4];
    bool ok = std::fseek(f, kVersionOffset, SEEK_SET) == 0 && std::fread(w, 1, 4, f) == 4;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    if (!ok || size < kHeaderBytes) return false;
    const std::int32_t big = std::int32_t(std::uint32_t(w[0]) << 24 | std::uint32_t(w[1]) << 16 | std::uint32_t(w[2]) << 8 | w[3]);
    const std::int32_t little = std::int32_t(std::uint32_t(w[3]) << 24 | std::uint32_t(w[2]) << 16 | std::uint32_t(w[1]) << 8 | w[0]);
    return big == kVersion || little == kVersion;
}

bool read_sac(const std::string& path, SacBlock& out, std::string& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // The samples cannot outnumber the words after the header.
    const long long room = (static_cast<long long>(st.st_size) - kHeaderBytes) / 4;
    if (room < 0 || room > kMaxSacSamples) {
        err = path + ": not a SAC file of at most " + std::to_string(kMaxSacSamples) + " samples";
        return false;
    }
    std::vector<float> y(static_cast<std::size_t>(room) + 1);
    int nlen = 0, nerr = 0;
    float beg = 0, del = 0;
    sac::rsac1(path, y, nlen, beg, del, static_cast<int>(y.size()), nerr);
    if (nerr != sac::kSuccess) {
        err = path + ": the SAC reader refused it (status " + std::to_string(nerr) + ")";
        return false;
    }
    const sac::Header& h = sac::hdr;
    if (!(del > 0.0f) || !std::isfinite(del)) {
        err = path + ": sampling interval DELTA is not positive";
        return false;
    }
    if (h.nzyear == h.iundef || h.nzjday == h.iundef || h.nzhour == h.iundef || h.nzmin == h.iundef ||
        h.nzsec == h.iundef || h.nzmsec == h.iundef || beg == h.fundef) {
        err = path + ": the reference time (NZYEAR..NZMSEC) or B is undefined";
        return false;
    }
    if (h.nzjday < 1 || h.nzjday > 366 || h.nzhour < 0 || h.nzhour > 23 || h.nzmin < 0 || h.nzmin > 59 ||
        h.nzsec < 0 || h.nzsec > 60 || h.nzmsec < 0 || h.nzmsec > 999 || h.nzyear < 1 || h.nzyear > 9999) {
        err = path + ": the reference time (NZYEAR..NZMSEC) is not a time";
        return false;
    }
    out.channel = {std::string(h.knetwk.trimmed()), std::string(h.kstnm.trimmed()),
                   std::string(h.khole.trimmed()), std::string(h.kcmpnm.trimmed())};
    if (out.channel.loc == "-12345") out.channel.loc.clear();
    const std::int64_t jan1 = days_before_year(h.nzyear);
    const Time ref = ((jan1 + h.nzjday - 1) * 86400LL + h.nzhour * 3600LL + h.nzmin * 60LL + h.nzsec) * kSecond +
                     h.nzmsec * 1000LL;
    out.start = ref + std::llround(static_cast<double>(beg) * kSecond);
    out.rate = rate_of(del);
    out.samples.assign(y.begin(), y.begin() + nlen);
    return true;
}

std::int64_t days_before_year(int year) {
    // Days from 1970-01-01 to January 1 of `year` (proleptic Gregorian).
    const std::int64_t y = year - 1;
    const auto leaps = [](std::int64_t z) { return z / 4 - z / 100 + z / 400; };
    return (year - 1970) * 365LL + leaps(y) - leaps(1969);
}

}  // namespace survey
