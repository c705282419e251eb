// sacwrite.h - writes SAC binary files for tests (the toolkit itself only reads them): a header of
// 158 words, the samples, either byte order, optionally cut to a number of bytes.  Used by the
// mksac command and directly by unit tests.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace sacwrite {

// Word numbers (from 1) of the header words tests set most.
inline constexpr int kDelta = 1, kB = 6, kE = 7, kNvhdr = 77, kNpts = 80, kIftype = 86,
                     kLeven = 106, kKstnm = 111;
inline constexpr int kFloatWords = 70;   // words 1..70 are floats, 71..110 integers
inline constexpr int kNumericWords = 110;
inline constexpr int kHeaderBytes = 632;

// Names of the numeric words in file order, for setting a word by name.
inline constexpr std::array<std::string_view, kNumericWords> kWordNames = {
    "DELTA", "DEPMIN", "DEPMAX", "SCALE", "ODELTA", "B", "E", "O", "A", "FMT",
    "T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9",
    "F", "RESP0", "RESP1", "RESP2", "RESP3", "RESP4", "RESP5", "RESP6", "RESP7", "RESP8",
    "RESP9", "STLA", "STLO", "STEL", "STDP", "EVLA", "EVLO", "EVEL", "EVDP", "FHDR40",
    "USER0", "USER1", "USER2", "USER3", "USER4", "USER5", "USER6", "USER7", "USER8", "USER9",
    "DIST", "AZ", "BAZ", "GCARC", "SB", "SDELTA", "DEPMEN", "CMPAZ", "CMPINC", "XMINIMUM",
    "XMAXIMUM", "YMINIMUM", "YMAXIMUM", "ADJTM", "FHDR65", "FHDR66", "FHDR67", "FHDR68", "FHDR69",
    "FHDR70",
    "NZYEAR", "NZJDAY", "NZHOUR", "NZMIN", "NZSEC", "NZMSEC", "NVHDR", "NINF", "NHST", "NPTS",
    "NSNPTS", "NSN", "NXSIZE", "NYSIZE", "NHDR15",
    "IFTYPE", "IDEP", "IZTYPE", "IHDR4", "IINST", "ISTREG", "IEVREG", "IEVTYP", "IQUAL", "ISYNTH",
    "IHDR11", "IHDR12", "IHDR13", "IHDR14", "IHDR15", "IHDR16", "IHDR17", "IHDR18", "IHDR19",
    "IHDR20",
    "LEVEN", "LPSPOL", "LOVROK", "LCALDA", "LHDR5"};

// Word number (from 1) of a numeric header word named in any case, 0 when unknown.
inline int word_number(std::string_view name) {
    for (std::size_t k = 0; k < kWordNames.size(); ++k) {
        const std::string_view w = kWordNames[k];
        if (w.size() != name.size()) continue;
        bool same = true;
        for (std::size_t c = 0; c < w.size(); ++c) {
            char ch = name[c];
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (ch != w[c]) same = false;
        }
        if (same) return static_cast<int>(k) + 1;
    }
    return 0;
}

struct File {
    std::array<std::uint32_t, kNumericWords> word{};  // bit patterns, machine order
    std::array<char, 192> chars{};                     // the 24 character slots
    std::vector<float> samples;
    bool little = false;         // byte order of the file (the format's own is big-endian)
    long truncate = -1;          // cut the file to this many bytes (-1: keep it whole)

    // Every word undefined, except a time series of version 6, evenly spaced, no samples.
    File() {
        for (int w = 1; w <= kNumericWords; ++w) {
            if (w <= kFloatWords) setf(w, -12345.0f);
            else seti(w, -12345);
        }
        for (std::size_t s = 0; s < 24; ++s) {
            constexpr std::string_view undef = "-12345  ";
            std::copy(undef.begin(), undef.end(), chars.begin() + static_cast<long>(8 * s));
        }
        setf(kDelta, 1.0f);
        setf(kB, 0.0f);
        seti(kNvhdr, 6);
        seti(kNpts, 0);
        seti(kIftype, 1);
        seti(kLeven, 1);
    }
    void setf(int w, float v) { word[static_cast<std::size_t>(w - 1)] = std::bit_cast<std::uint32_t>(v); }
    void seti(int w, std::int32_t v) { word[static_cast<std::size_t>(w - 1)] = static_cast<std::uint32_t>(v); }
    float getf(int w) const { return std::bit_cast<float>(word[static_cast<std::size_t>(w - 1)]); }
    std::int32_t geti(int w) const { return static_cast<std::int32_t>(word[static_cast<std::size_t>(w - 1)]); }
    // A character slot from word number w (111, 113, ...), blank-padded to `len` characters.
    void setk(int w, std::string_view text, std::size_t len = 8) {
        const std::size_t at = 4 * static_cast<std::size_t>(w - kKstnm);
        for (std::size_t c = 0; c < len && at + c < chars.size(); ++c)
            chars[at + c] = c < text.size() ? text[c] : ' ';
    }
    // Samples given: NPTS and E follow them (E = B + (n - 1) DELTA in single precision).
    void set_samples(std::vector<float> y) {
        samples = std::move(y);
        seti(kNpts, static_cast<std::int32_t>(samples.size()));
        setf(kE, getf(kB) + static_cast<float>(static_cast<int>(samples.size()) - 1) * getf(kDelta));
    }

    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out;
        out.reserve(kHeaderBytes + 4 * samples.size());
        auto put = [&](std::uint32_t v) {
            const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
            if (little) out.insert(out.end(), {b[3], b[2], b[1], b[0]});
            else out.insert(out.end(), {b[0], b[1], b[2], b[3]});
        };
        for (std::uint32_t w : word) put(w);
        out.insert(out.end(), chars.begin(), chars.end());
        for (float y : samples) put(std::bit_cast<std::uint32_t>(y));
        if (truncate >= 0 && static_cast<std::size_t>(truncate) < out.size())
            out.resize(static_cast<std::size_t>(truncate));
        return out;
    }

    // Writes the file; false (with errno set) when it cannot be written.
    bool write(const std::string& path) const {
        const std::vector<unsigned char> b = bytes();
        std::FILE* fp = std::fopen(path.c_str(), "wb");
        if (fp == nullptr) return false;
        const bool ok = std::fwrite(b.data(), 1, b.size(), fp) == b.size();
        return std::fclose(fp) == 0 && ok;
    }
};

}  // namespace sacwrite
