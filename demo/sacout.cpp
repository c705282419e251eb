// sacout.cpp - writes an evenly spaced SAC binary file: the 158-word header, big-endian like the
// files of the Sun workstations the format comes from, then the samples.
#include "noisesim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace noisesim {

namespace {

// The numeric words split into 70 floats and 40 integers, 440 bytes in all; the 192 character
// bytes bring the header to 632 bytes, or 158 words.
constexpr int kFloatWords = 70, kNumericWords = 110, kCharBytes = 192;

// Word offsets (from 0) of the header words written here.
enum : int {
    kDelta = 0, kDepmin = 1, kDepmax = 2, kB = 5, kE = 6, kDepmen = 56,
    kNzyear = 70, kNzjday = 71, kNzhour = 72, kNzmin = 73, kNzsec = 74, kNzmsec = 75,
    kNvhdr = 76, kNpts = 79, kIftype = 85, kIdep = 86, kIztype = 87, kLeven = 105,
    kLpspol = 106, kLovrok = 107, kLcalda = 108
};
// Character slots: byte offsets within the 192 character bytes.
constexpr int kKstnm = 0, kKhole = 24, kKcmpnm = 160, kKnetwk = 168;
constexpr int kItime = 1, kIunkn = 5, kIb = 9;

// Shifting the value rather than copying its memory gives the same byte order on any host.
void put_be(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
// Copies the bit pattern unchanged; reading the float through an integer pointer would break the
// aliasing rules.
std::uint32_t bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// Text longer than width is cut and shorter text is padded with blanks; no terminating null is
// stored.
void put_text(unsigned char* slot, const std::string& s, int width) {
    for (int i = 0; i < width; ++i)
        slot[i] = static_cast<unsigned char>(i < static_cast<int>(s.size()) ? s[i] : ' ');
}

}  // namespace

bool write_sac(const std::string& path, const float* x, long n, double sps, double b,
               const Station& st, std::string& err) {
    float fw[kFloatWords];
    std::int32_t iw[kNumericWords - kFloatWords];
    // -12345 is SAC's mark for an undefined value, so any word not set below reads as undefined.
    for (float& v : fw) v = -12345.0f;
    for (std::int32_t& v : iw) v = -12345;
    // Takes an offset counted from the start of the header, so kNpts = 79 lands in iw[9].
    auto iword = [&](int w) -> std::int32_t& { return iw[w - kFloatWords]; };

    float lo = n > 0 ? x[0] : 0.0f, hi = lo;
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
        lo = x[i] < lo ? x[i] : lo;
        hi = x[i] > hi ? x[i] : hi;
        sum += x[i];
    }
    float delta = static_cast<float>(1.0 / sps);
    fw[kDelta] = delta;
    fw[kDepmin] = lo;
    fw[kDepmax] = hi;
    fw[kDepmen] = n > 0 ? static_cast<float>(sum / n) : 0.0f;
    fw[kB] = static_cast<float>(b);
    // Time of the last sample, n - 1 intervals after the first: 101 samples at 20 per second from
    // b = 0 end at 5 s.
    fw[kE] = static_cast<float>(b + (n - 1) / sps);
    iword(kNzyear) = st.year;
    iword(kNzjday) = st.jday;
    iword(kNzhour) = 0;
    iword(kNzmin) = 0;
    iword(kNzsec) = 0;
    iword(kNzmsec) = 0;
    iword(kNvhdr) = 6;
    iword(kNpts) = static_cast<std::int32_t>(n);
    iword(kIftype) = kItime;
    iword(kIdep) = kIunkn;  // counts
    iword(kIztype) = kIb;
    iword(kLeven) = 1;
    iword(kLpspol) = 0;
    iword(kLovrok) = 1;
    iword(kLcalda) = 1;

    unsigned char head[632];
    for (int w = 0; w < kFloatWords; ++w) put_be(head + 4 * w, bits(fw[w]));
    for (int w = kFloatWords; w < kNumericWords; ++w)
        put_be(head + 4 * w, static_cast<std::uint32_t>(iword(w)));
    unsigned char* chars = head + 4 * kNumericWords;
    // Marks each 8-byte slot undefined first; the four names then overwrite theirs, so this must
    // come before them.
    for (int s = 0; s < kCharBytes; s += 8) std::memcpy(chars + s, "-12345  ", 8);
    put_text(chars + kKstnm, st.sta, 8);
    put_text(chars + kKhole, st.loc, 8);
    put_text(chars + kKcmpnm, st.cha, 8);
    put_text(chars + kKnetwk, st.net, 8);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    unsigned char block[4096];
    // The inner loop advances i, filling up to 1024 samples of 4 bytes: 2500 samples go out as
    // 1024, 1024 and 452.
    for (long i = 0; ok && i < n;) {
        long m = 0;
        for (; m < 1024 && i < n; ++m, ++i) put_be(block + 4 * m, bits(x[i]));
        ok = std::fwrite(block, 4, static_cast<std::size_t>(m), f) == static_cast<std::size_t>(m);
    }
    // Closing flushes buffered data, so a full disk may show only here; it also runs after a
    // failed write, to release the file.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) err = path + ": write failed";
    return ok;
}

}  // namespace noisesim
