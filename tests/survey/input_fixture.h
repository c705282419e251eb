// input_fixture.h - what the tests of the survey's input layer share: a sink that keeps whole
// segments, reads through read_channel, a fresh scratch folder per test, and records packed with
// libmseed and changed byte by byte as damaged or misdated records are.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libmseed.h>

#include "survey_input.h"

namespace survey::testing {

// Keeps every segment whole and checks that the blocks of each arrive in order.
struct Collector : SegmentSink {
    struct Whole {
        Segment seg;
        std::vector<double> x;
    };
    std::vector<Whole> segs;
    bool open = false;
    void samples(const Segment& seg, std::span<const double> block) override {
        if (!open) {
            EXPECT_EQ(seg.count, 0);
            segs.push_back({seg, {}});
            open = true;
        }
        Whole& w = segs.back();
        EXPECT_EQ(seg.start, w.seg.start);
        EXPECT_EQ(seg.count, static_cast<std::int64_t>(w.x.size()));
        w.x.insert(w.x.end(), block.begin(), block.end());
    }
    void finished(const Segment& seg) override {
        ASSERT_TRUE(open);
        EXPECT_EQ(seg.count, static_cast<std::int64_t>(segs.back().x.size()));
        segs.back().seg = seg;
        open = false;
    }
    std::vector<std::int64_t> counts() const {
        std::vector<std::int64_t> c;
        for (const Whole& w : segs) c.push_back(w.seg.count);
        return c;
    }
    std::int64_t total() const {
        std::int64_t n = 0;
        for (const Whole& w : segs) n += w.seg.count;
        return n;
    }
    // Every sample, segment after segment.
    std::vector<double> all() const {
        std::vector<double> x;
        for (const Whole& w : segs) x.insert(x.end(), w.x.begin(), w.x.end());
        return x;
    }
};

inline std::string data(const char* name) { return std::string(MSEED_TEST_DATA) + "/" + name; }

inline ChannelId channel(const char* text) {
    ChannelId id;
    std::string err;
    EXPECT_TRUE(parse_channel(text, id, err)) << err;
    return id;
}

// A read of some files, and the spans read_channel said it would read.
struct Read {
    Collector c;
    ReadReport report;
    SpanSet indexed;
    bool indexed_called = false;
    std::string notes() const {
        std::string t;
        for (const std::string& n : report.notes) t += n + "\n";
        return t;
    }
};
inline Read read(const std::vector<std::string>& files, const char* chan) {
    Read r;
    read_channel(files, channel(chan), r.c, r.report, {}, [&](const SpanSet& s) {
        EXPECT_FALSE(r.indexed_called);
        EXPECT_TRUE(r.c.segs.empty());
        r.indexed = s;
        r.indexed_called = true;
    });
    EXPECT_TRUE(r.indexed_called);
    return r;
}

inline std::string bytes_of(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
inline void put(const std::string& path, const std::string& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

class InputFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("SACAUX", SURVEY_SACAUX, 0); }
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("survey_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

inline void append_record(char* rec, int len, void* out) { static_cast<std::string*>(out)->append(rec, len); }

// What pack() writes.
struct Packing {
    const char* net = "XX";
    const char* sta = "TEST";
    const char* cha = "HHZ";
    Time start = 0;
    double rate = 100.0;
    int encoding = DE_STEIM2;
    int reclen = 512;
    int sequence = 1;           // of the first record
    bool blockette_100 = false;  // a blockette 100 stating the rate in every record
};

// pack: n samples as miniSEED records, appended to `out`; false when libmseed did not pack them all.
inline bool pack(const Packing& p, char type, void* samples, int n, std::string& out) {
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, p.net);
    std::strcpy(msr->station, p.sta);
    std::strcpy(msr->channel, p.cha);
    msr->dataquality = 'D';
    msr->starttime = p.start;
    msr->samprate = p.rate;
    msr->encoding = static_cast<int8_t>(p.encoding);
    msr->reclen = p.reclen;
    msr->byteorder = 1;
    msr->sequence_number = p.sequence;
    msr->datasamples = samples;
    msr->numsamples = n;
    msr->sampletype = type;
    if (p.blockette_100) {
        blkt_100_s b{};
        b.samprate = static_cast<float>(p.rate);
        msr_addblockette(msr, reinterpret_cast<char*>(&b), sizeof b, 100, 0);
    }
    int64_t packed = 0;
    const bool ok = msr_pack(msr, append_record, &out, &packed, 1, 0) > 0 && packed == n;
    msr->datasamples = nullptr;  // ours, not libmseed's to free
    msr_free(&msr);
    return ok;
}

// Integer samples that differ from series to series (`seed`), within what every encoding holds.
inline std::vector<std::int32_t> series(int n, int seed = 0) {
    std::vector<std::int32_t> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        x[static_cast<std::size_t>(k)] =
            static_cast<std::int32_t>(((k + 1) * 7919LL + seed * 104729LL) % 20011 - 10000);
    return x;
}

// The records of packed bytes, by offset, all of one length.
inline std::size_t records_in(const std::string& b, int reclen) { return b.size() / static_cast<std::size_t>(reclen); }

// Byte fields of the fixed header (the records are packed big-endian).
inline void put_u16(std::string& b, std::size_t at, unsigned v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v & 0xff);
}
inline unsigned get_u16(const std::string& b, std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
}
// The offset in `b` of blockette `type` of the record at `rec`, 0 when it has none.
inline std::size_t blockette_at(const std::string& b, std::size_t rec, unsigned type) {
    for (unsigned o = get_u16(b, rec + 46); o != 0; o = get_u16(b, rec + o + 2))
        if (get_u16(b, rec + o) == type) return rec + o;
    return 0;
}
// The samples the header of the record at `rec` states.
inline unsigned stated_samples(const std::string& b, std::size_t rec) { return get_u16(b, rec + 30); }

// The time a header states (year, day of year, h, m, s, 1/10000 s) changed in place.
inline void set_time(std::string& b, std::size_t rec, int year, int day, int h, int m, int s, int frac = 0) {
    put_u16(b, rec + 20, static_cast<unsigned>(year));
    put_u16(b, rec + 22, static_cast<unsigned>(day));
    b[rec + 24] = static_cast<char>(h);
    b[rec + 25] = static_cast<char>(m);
    b[rec + 26] = static_cast<char>(s);
    put_u16(b, rec + 28, static_cast<unsigned>(frac));
}

// The records scan_records hands a plan for one file, as a set of spans of one channel.
inline SpanSet planned(const std::string& path, const char* chan, ReadReport& report) {
    SpanSet s;
    const ChannelId id = channel(chan);
    scan_records(path, [&](const ChannelId& c, Time start, double rate, std::int64_t count) {
        if (!(c == id)) return;
        Time a = 0, b = 0;
        record_span(start, rate, count, a, b);
        s.add(a, b);
    }, report);
    return s;
}

// Two span sets hold the same time.
inline void expect_same_spans(const SpanSet& a, const SpanSet& b, const std::string& what) {
    const Time lo = -4000000000000000000LL, hi = 4000000000000000000LL;
    EXPECT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(a.covered(lo, hi), b.covered(lo, hi)) << what;
    EXPECT_EQ(a.spans(lo, hi), b.spans(lo, hi)) << what;
}

}  // namespace survey::testing
