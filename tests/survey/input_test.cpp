// input_test.cpp - the survey's input layer: joining rules of the segment assembler, the real
// miniSEED files (gaps, time correction, repeats, order, a corrupt record, an unknown channel) and
// records packed by libmseed in every encoding and several record lengths, read back equal.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libmseed.h>

#include "input_fixture.h"
#include "sac_input.h"
#include "sacwrite.h"

namespace {

using namespace survey::testing;
using survey::Segment;
using survey::Time;

// --- the assembler -----------------------------------------------------------------------------

TEST(Assembler, JoinsWithinHalfASampleAndEndsOnGapOverlapOrRateChange) {
    // Records of 10 samples at 10 samples/s (1 s each) after a first record at t = 0; the second
    // record's start is shifted by `shift` microseconds from where it is due, or its rate changes.
    struct Case {
        const char* what;
        Time shift;
        double rate;
        std::vector<std::int64_t> counts;
    };
    const Case cases[] = {
        {"on time", 0, 10, {20}},
        {"late by just under half a sample", 49999, 10, {20}},
        {"early by just under half a sample", -49999, 10, {20}},
        {"gap beyond half a sample", 50001, 10, {10, 10}},
        {"overlap beyond half a sample", -50001, 10, {10, 10}},
        {"rate change", 0, 20, {10, 10}},
    };
    const std::vector<double> x(10, 1.0);
    for (const Case& c : cases) {
        Collector sink;
        survey::SegmentAssembler a(sink);
        EXPECT_EQ(a.add(0, 10, x), survey::Joined::started);
        a.add(survey::kSecond + c.shift, c.rate, x);
        a.finish();
        EXPECT_EQ(sink.counts(), c.counts) << c.what;
    }
}

TEST(Assembler, DropsRepeatsOfHandedOutTimeAndEmptyRecords) {
    Collector sink;
    survey::SegmentAssembler a(sink);
    const std::vector<double> x(10, 2.0);
    EXPECT_EQ(a.add(0, 10, x), survey::Joined::started);
    EXPECT_EQ(a.add(survey::kSecond, 10, x), survey::Joined::continued);
    EXPECT_EQ(a.add(5 * survey::kSecond, 10, x), survey::Joined::started);  // after a gap
    EXPECT_EQ(a.add(0, 10, x), survey::Joined::repeat);                     // a finished segment's record
    EXPECT_EQ(a.add(survey::kSecond + 20000, 10, x), survey::Joined::repeat);  // within half a sample
    EXPECT_EQ(a.add(5 * survey::kSecond, 10, x), survey::Joined::repeat);   // the open segment's
    EXPECT_EQ(a.add(5 * survey::kSecond, 20, x), survey::Joined::started);  // same time, other rate
    EXPECT_EQ(a.add(9 * survey::kSecond, 10, {}), survey::Joined::empty);
    EXPECT_EQ(a.add(9 * survey::kSecond, 0, x), survey::Joined::empty);
    a.finish();
    EXPECT_EQ(sink.counts(), (std::vector<std::int64_t>{20, 10, 10}));
}

// --- channel names -----------------------------------------------------------------------------

TEST(Channel, ParsesFourFieldsWithAnEmptyLocation) {
    survey::ChannelId id;
    std::string err;
    ASSERT_TRUE(survey::parse_channel("BW.BGLD..EHE", id, err));
    EXPECT_EQ(id, (survey::ChannelId{"BW", "BGLD", "", "EHE"}));
    EXPECT_EQ(survey::channel_text(id), "BW.BGLD..EHE");
    ASSERT_TRUE(survey::parse_channel("IU.ULN.00.LH1", id, err));
    EXPECT_EQ(id.loc, "00");
    for (const char* bad : {"", "BW.BGLD.EHE", "BW.BGLD..EHE.X", ".BGLD..EHE", "BW.BGLD..", "BW.BG LD..EHE",
                            "BW.BGLDBGLDBGLD..EHE"}) {
        EXPECT_FALSE(survey::parse_channel(bad, id, err)) << bad;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
    }
}

// --- the real files ----------------------------------------------------------------------------

TEST(RealFiles, UlnIsOneSegmentOfThreeHours) {
    Read r = read({data("IU_ULN_00_LH1_2015-07-18T02.mseed")}, "IU.ULN.00.LH1");
    ASSERT_TRUE(r.report.ok) << r.report.failure;
    EXPECT_FALSE(r.report.corrupt);
    ASSERT_EQ(r.c.counts(), (std::vector<std::int64_t>{10800}));
    EXPECT_EQ(r.c.segs[0].seg.rate, 1.0);
    // 02:27:33 to the second; the header's 0.0695 s and blockette 1001's 38 microseconds on top.
    EXPECT_EQ(survey::time_text(r.c.segs[0].seg.start), "2015-07-18T02:27:33.069538");
}

TEST(RealFiles, GapsFileHasFourSegmentsFromItsCorrectedStart) {
    // The header carries a -0.15 s correction that it does not mark as applied.
    {
        MSRecord* m = nullptr;
        std::string b = bytes_of(data("gaps.mseed"));
        ASSERT_EQ(msr_parse(b.data(), static_cast<int>(b.size()), &m, -1, 0, 0), 0);
        EXPECT_EQ(m->fsdh->act_flags & 0x02, 0);
        EXPECT_EQ(m->fsdh->time_correct, -1500);  // units of 0.0001 s
        msr_free(&m);
    }
    Read r = read({data("gaps.mseed")}, "BW.BGLD..EHE");
    ASSERT_TRUE(r.report.ok) << r.report.failure;
    EXPECT_FALSE(r.report.corrupt);
    ASSERT_EQ(r.c.counts(), (std::vector<std::int64_t>{412, 824, 824, 50668}));
    EXPECT_EQ(survey::time_text(r.c.segs[0].seg.start), "2007-12-31T23:59:59.915000");
    const Time gaps[] = {2065000, 2065000, 4125000};
    for (int k = 0; k < 3; ++k) {
        const Segment& s = r.c.segs[k].seg;
        EXPECT_EQ(s.rate, 200.0);
        // From the last sample of one segment to the first of the next, as the gaps are listed.
        EXPECT_NEAR(static_cast<double>(r.c.segs[k + 1].seg.start - s.time_of(s.count - 1)),
                    static_cast<double>(gaps[k]), 1000.0) << k;
    }
}

TEST(RealFiles, UnknownChannelFailsNamingIt) {
    Read r = read({data("gaps.mseed")}, "BW.BGLD..EHZ");
    EXPECT_FALSE(r.report.ok);
    EXPECT_EQ(r.report.failure, "no record of channel BW.BGLD..EHZ in 1 file");
    EXPECT_TRUE(r.c.segs.empty());
}

TEST_F(InputFaults, RepeatedAndReorderedFilesGiveTheSameSegments) {
    // gaps.mseed cut in two files at a record boundary inside its long segment, given late part
    // first; and the whole file twice, and with its parts again.
    const std::string whole = bytes_of(data("gaps.mseed"));
    MSRecord* m = nullptr;
    std::string b = whole;
    ASSERT_EQ(msr_parse(b.data(), static_cast<int>(b.size()), &m, -1, 0, 0), 0);
    const std::size_t cut = static_cast<std::size_t>(m->reclen) * (whole.size() / m->reclen / 2);
    msr_free(&m);
    put(file("early.mseed"), whole.substr(0, cut));
    put(file("late.mseed"), whole.substr(cut));

    const Read once = read({data("gaps.mseed")}, "BW.BGLD..EHE");
    ASSERT_EQ(once.c.segs.size(), 4u);
    const std::vector<std::vector<std::string>> lists = {
        {file("late.mseed"), file("early.mseed")},
        {data("gaps.mseed"), data("gaps.mseed")},
        {file("late.mseed"), data("gaps.mseed"), file("early.mseed")},
    };
    for (const auto& files : lists) {
        Read r = read(files, "BW.BGLD..EHE");
        ASSERT_TRUE(r.report.ok);
        EXPECT_FALSE(r.report.corrupt);
        ASSERT_EQ(r.c.segs.size(), once.c.segs.size()) << files[0];
        for (std::size_t k = 0; k < once.c.segs.size(); ++k) {
            EXPECT_EQ(r.c.segs[k].seg.start, once.c.segs[k].seg.start);
            EXPECT_EQ(r.c.segs[k].x, once.c.segs[k].x);
        }
    }
    EXPECT_EQ(read(lists[1], "BW.BGLD..EHE").report.repeats * 2, read(lists[1], "BW.BGLD..EHE").report.records);
}

TEST_F(InputFaults, CorruptRecordIsNamedByOffsetAndTheRestIsUsed) {
    const std::string whole = bytes_of(data("gaps.mseed"));
    std::string b = whole;
    MSRecord* m = nullptr;
    ASSERT_EQ(msr_parse(b.data(), static_cast<int>(b.size()), &m, -1, 0, 0), 0);
    const std::size_t reclen = static_cast<std::size_t>(m->reclen);
    msr_free(&m);
    const std::size_t bad = reclen * (b.size() / reclen / 2);  // a record inside the long segment
    ASSERT_EQ(msr_parse(b.data() + bad, static_cast<int>(reclen), &m, -1, 1, 0), 0);
    const std::int64_t lost = m->numsamples;
    msr_free(&m);

    // Damage at `at` bytes into the record: its sequence number and quality code, or its Steim
    // frames (the header says where they start; 64 here).
    struct Case {
        const char* what;
        std::size_t at;
        const char* bytes;
        const char* why;
    };
    const Case cases[] = {{"header", 0, "garbage!", "not a readable miniSEED record"},
                          {"Steim frames", 64 + 3 * 64 + 4, "\x55\x55\x55\x55\x55\x55\x55\x55", "damaged data"}};
    for (const Case& c : cases) {
        b = whole;
        std::memcpy(b.data() + bad + c.at, c.bytes, 8);
        const std::string path = file("corrupt.mseed");
        put(path, b);

        Read r = read({path}, "BW.BGLD..EHE");
        ASSERT_TRUE(r.report.ok) << c.what;
        EXPECT_TRUE(r.report.corrupt) << c.what;
        ASSERT_EQ(r.report.notes.size(), 1u) << c.what;
        EXPECT_EQ(r.report.notes[0].rfind(path + ": corrupt record at byte " + std::to_string(bad) + ": " + c.why, 0),
                  0u) << r.report.notes[0];
        // The long segment is split by the missing record; every other sample is kept.
        ASSERT_EQ(r.c.segs.size(), 5u) << c.what;
        std::int64_t total = 0;
        for (const auto& w : r.c.segs) total += w.seg.count;
        EXPECT_EQ(total, 412 + 824 + 824 + 50668 - lost) << c.what;
    }
}

// --- packed records in every encoding ----------------------------------------------------------

// Packs n samples of XX.TEST..HHZ at 100 samples/s from 2024-02-29T23:59:58.25 into `out`.
bool pack(int code, char type, void* data, int n, int reclen, std::string& out) {
    Packing p;
    p.start = ms_time2hptime(2024, 60, 23, 59, 58, 250000);
    p.encoding = code;
    p.reclen = reclen;
    return survey::testing::pack(p, type, data, n, out);
}

TEST_F(InputFaults, EveryEncodingAndRecordLengthReadsBackEqual) {
    const int n = 3000;
    std::vector<std::int32_t> i32(n);
    std::vector<float> f32(n);
    std::vector<double> f64(n);
    for (int k = 0; k < n; ++k) {
        // Wide swings for the Steim differences, within 16 bits for int16.
        i32[k] = ((k * 7919) % 60001) - 30000 + (k % 97 == 0 ? 1000 : 0);
        f32[k] = static_cast<float>(i32[k]) * 0.125f;
        f64[k] = static_cast<double>(i32[k]) / 3.0;
    }
    struct Enc {
        const char* name;
        int code;
        char type;
        void* data;
    };
    const Enc encs[] = {{"Steim-1", DE_STEIM1, 'i', i32.data()}, {"Steim-2", DE_STEIM2, 'i', i32.data()},
                        {"int16", DE_INT16, 'i', i32.data()},    {"int32", DE_INT32, 'i', i32.data()},
                        {"float32", DE_FLOAT32, 'f', f32.data()}, {"float64", DE_FLOAT64, 'd', f64.data()}};
    for (const Enc& e : encs) {
        for (int reclen : {256, 512, 4096}) {
            std::string out;
            ASSERT_TRUE(pack(e.code, e.type, e.data, n, reclen, out)) << e.name << " " << reclen;
            const std::string path = file("packed.mseed");
            put(path, out);

            Read r = read({path}, "XX.TEST..HHZ");
            ASSERT_TRUE(r.report.ok) << e.name << " " << reclen;
            EXPECT_FALSE(r.report.corrupt) << e.name << " " << reclen;
            ASSERT_EQ(r.c.segs.size(), 1u) << e.name << " " << reclen;
            EXPECT_EQ(survey::time_text(r.c.segs[0].seg.start), "2024-02-29T23:59:58.250000");
            const std::vector<double>& x = r.c.segs[0].x;
            ASSERT_EQ(x.size(), static_cast<std::size_t>(n));
            for (int k = 0; k < n; ++k) {
                const double want = e.type == 'i' ? i32[k] : e.type == 'f' ? f32[k] : f64[k];
                ASSERT_EQ(x[k], want) << e.name << " " << reclen << " sample " << k;
            }
        }
    }
}

// --- SAC files beside miniSEED ----------------------------------------------------------------

// A SAC file of XX.TEST..HHZ at 100 samples/s whose first sample lies at 2024-02-29T23:59:58.250
// plus `skip` samples.
sacwrite::File sac_part(int skip, int n, bool little, const char* station = "TEST") {
    sacwrite::File f;
    f.little = little;
    f.setf(sacwrite::kDelta, 0.01f);
    f.seti(sacwrite::word_number("NZYEAR"), 2024);
    f.seti(sacwrite::word_number("NZJDAY"), 60);
    f.seti(sacwrite::word_number("NZHOUR"), 23);
    f.seti(sacwrite::word_number("NZMIN"), 59);
    f.seti(sacwrite::word_number("NZSEC"), 58);
    f.seti(sacwrite::word_number("NZMSEC"), 250);
    f.setf(sacwrite::kB, static_cast<float>(skip) * 0.01f);
    f.setk(sacwrite::kKstnm, station);
    f.setk(151, "HHZ");                                           // KCMPNM
    f.setk(153, "XX");                                            // KNETWK
    std::vector<float> y(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<float>(skip + k);
    f.set_samples(y);
    return f;
}

TEST_F(InputFaults, SacFilesJoinMiniseedRecordsOfTheirChannel) {
    // Samples 0..299 as miniSEED, 300..599 in a little-endian SAC file, 600..899 big-endian, the
    // middle file given twice and a file of another station: one segment of 900 samples.
    const int n = 300;
    std::vector<std::int32_t> x(n);
    for (int k = 0; k < n; ++k) x[k] = k;
    std::string out;
    ASSERT_TRUE(pack(DE_STEIM2, 'i', x.data(), n, 512, out));
    put(file("a.mseed"), out);
    ASSERT_TRUE(sac_part(300, n, true).write(file("b.sac")));
    ASSERT_TRUE(sac_part(600, n, false).write(file("c.sac")));
    ASSERT_TRUE(sac_part(0, n, false, "OTHER").write(file("d.sac")));
    EXPECT_TRUE(survey::is_sac_file(file("b.sac")));
    EXPECT_FALSE(survey::is_sac_file(file("a.mseed")));

    Read r = read({file("c.sac"), file("b.sac"), file("d.sac"), file("a.mseed"), file("b.sac")}, "XX.TEST..HHZ");
    ASSERT_TRUE(r.report.ok);
    EXPECT_FALSE(r.report.corrupt);
    EXPECT_EQ(r.report.repeats, 1);
    ASSERT_EQ(r.c.counts(), (std::vector<std::int64_t>{900}));
    for (int k = 0; k < 900; ++k) ASSERT_EQ(r.c.segs[0].x[static_cast<std::size_t>(k)], k);
}

TEST_F(InputFaults, SacFileTheReaderRefusesIsNamed) {
    sacwrite::File f = sac_part(0, 100, false);
    f.truncate = 700;  // header and a few samples of the 100 stated
    ASSERT_TRUE(f.write(file("short.sac")));
    Read r = read({file("short.sac")}, "XX.TEST..HHZ");
    EXPECT_TRUE(r.report.corrupt);
    ASSERT_FALSE(r.report.notes.empty());
    EXPECT_NE(r.report.notes[0].find("short.sac"), std::string::npos) << r.report.notes[0];
}

}  // namespace
