// fuzzkit.h - what every fuzz target shares: the abend handler that hands control back (the tests'
// own, abend_capture.h), the promises of an abnormal end, a private scratch folder, files written
// from the fuzz input, a small reader of the input's bytes, and the marked places of the readers'
// targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "abend_capture.h"
#include "textio.h"

namespace fuzzkit {

// Standard error as it was at start-up: the scripts run the targets with -close_fd_mask, which
// silences the routines' own notes but must not silence a finding.
inline int& report_fd() {
    static int fd = 2;
    return fd;
}

// A finding: the message names the broken promise, then the process aborts so that libFuzzer
// keeps the input.
[[noreturn]] inline void broken(const char* what) {
    std::string m = std::string("fuzz: broken promise: ") + what + "\n";
    if (::write(report_fd(), m.data(), m.size()) < 0) {}
    std::abort();
}
#define FUZZ_REQUIRE(cond) \
    do { if (!(cond)) ::fuzzkit::broken(#cond); } while (0)

// Every run ends through the layer's abend function, which here throws textio::testing::AbendThrown:
// the run would have ended there with its status and report.  The routines under test also write
// their messages on standard output; that goes to /dev/null so that libFuzzer's own lines stay
// readable.
inline void setup(bool quiet_stdout = true) {
    textio::set_abend_handler(&textio::testing::throwing_handler);
    report_fd() = ::dup(2);
    if (quiet_stdout) {
        std::fflush(stdout);
        int fd = ::open("/dev/null", O_WRONLY);
        if (fd >= 0) { ::dup2(fd, 1); ::close(fd); }
    }
}

// The start-up of a target that needs nothing beyond setup().
#define FUZZKIT_INITIALIZE_WITH_SETUP                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) { \
        ::fuzzkit::setup();                                \
        return 0;                                          \
    }

// The start-up of a target that reads SAC files: setup() and the small message catalogue
// (use_small_catalogue, below).
#define FUZZKIT_INITIALIZE_WITH_CATALOGUE                  \
    extern "C" int LLVMFuzzerInitialize(int*, char***) { \
        ::fuzzkit::setup();                                \
        ::fuzzkit::use_small_catalogue();                  \
        return 0;                                          \
    }

// What every abnormal end of a run promises: a failure status and a report of whole lines.
inline void require_failed_end(const textio::testing::AbendThrown& end) {
    FUZZ_REQUIRE(end.status != 0);
    FUZZ_REQUIRE(!end.report.empty() && end.report.back() == '\n');
}

// A scratch folder of this process, made once and removed at exit (never destroyed before that).
inline const std::string& scratch() {
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        auto* t = new std::string(std::string(base && *base ? base : "/tmp") + "/noisekit-fuzz.XXXXXX");
        if (::mkdtemp(t->data()) == nullptr) broken("mkdtemp");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return t;
    }();
    return *dir;
}

// Writes `data` to `path` (replacing it).
inline void put_file(const std::string& path, std::string_view data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) broken("cannot write a scratch file");
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// use_small_catalogue: a SAC message catalogue of the reader's messages in the scratch folder, named
// by SACAUX, so that the SAC reader's messages go through catalogue texts.
inline void use_small_catalogue() {
    put_file(scratch() + "/messages",
             " 108 File does not exist:\n 114 Error reading file\n"
             " 801 Data is not evenly spaced:\n 803 Only read a part of the data:\n");
    ::setenv("SACAUX", scratch().c_str(), 1);
}

// Takes bytes off the front of the fuzz input.
struct Bytes {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::int32_t i32() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | u8();
        return static_cast<std::int32_t>(v);
    }
    // Everything up to the next `sep` (consumed) or the end.
    std::string_view until(char sep) {
        const void* q = std::memchr(p, sep, n);
        std::size_t k = q ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(q) - p) : n;
        std::string_view s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        if (q) { ++p; --n; }
        return s;
    }
    std::string_view rest() {
        std::string_view s(reinterpret_cast<const char*>(p), n);
        p += n;
        n = 0;
        return s;
    }
};

// Values a reader's target fills its places with, chosen so that no read of its inputs gives
// them: entry k holds i + k, r * (k + 1), d / (k + 1) and a text of `t` throughout.
struct Marks {
    int i;
    float r;
    double d;
    char t;
};

// The places a reader's target reads into: kMaxItems integers, reals, doubles and texts of
// TextLen characters.  Filled with the target's marks, they tell byte for byte whether a read
// stored anything.
template <std::size_t TextLen>
struct ReadPlaces {
    static constexpr int kMaxItems = 8;
    int i[kMaxItems];
    float r[kMaxItems];
    double d[kMaxItems];
    char t[kMaxItems][TextLen];
    void fill(const Marks& m) {
        for (int k = 0; k < kMaxItems; ++k) {
            i[k] = m.i + k;
            r[k] = m.r * static_cast<float>(k + 1);
            d[k] = m.d / (k + 1);
            std::memset(t[k], m.t, sizeof t[k]);
        }
    }
    bool same(const ReadPlaces& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
    // True while nothing has been stored since fill(m).
    bool marked(const Marks& m) const {
        ReadPlaces fresh;
        fresh.fill(m);
        return same(fresh);
    }
};

}  // namespace fuzzkit
