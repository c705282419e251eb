// input_faults_test.cpp - the survey's input layer on inputs as operators meet them: full SEED
// volumes, misdated records and leap seconds, damaged stretches, records that state more samples
// or bytes than they hold, pipes and inputs that are not files, conflicting and backfilled data,
// many small segments, and rates that are not usable; and the spans a plan is shown agreeing with
// those a run reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "input_fixture.h"
#include "sac_input.h"
#include "sacwrite.h"
#include "windows.h"

namespace survey::testing {
namespace {

// The byte offsets in the expected notes rest on this length: record 10 starts at 5120, record 30
// at 15360, record 40 at 20480 and record 50 at 25600. Changing it means changing those texts too.
// The volume tests use their own record length and don't go through rec().
constexpr int kLen = 512;

// Days are days of the year counted from 1, so at(2024, 60) is 29 February and at(2015, 182) is 1
// July. The result counts in microseconds, which is why the tests can add multiples of kSecond to
// it.
Time at(int year, int doy, int h = 0, int m = 0, int s = 0, int usec = 0) {
    return ms_time2hptime(year, doy, h, m, s, usec);
}

// n samples of XX.TEST..HHZ as 32-bit integers in 512-byte records (114 samples each).
std::string int32_records(Time start, double rate, int n, int seed = 0, std::vector<std::int32_t>* x = nullptr) {
    // The samples depend only on n and seed, so a test can call series() again with the same
    // arguments to get what was packed, or pass x to have it copied out. Files that must differ in
    // content at the same times are given different seeds.
    std::vector<std::int32_t> v = series(n, seed);
    Packing p;
    p.start = start;
    p.rate = rate;
    p.encoding = DE_INT32;
    std::string out;
    EXPECT_TRUE(pack(p, 'i', v.data(), n, out));
    if (x) *x = v;
    return out;
}

// Holds only for buffers made of kLen-byte records from the first byte on. Once bytes have been
// cut or inserted, later records no longer start at these offsets, so the tests compute positions
// on the whole buffer.
std::size_t rec(int k) { return static_cast<std::size_t>(k) * kLen; }

bool has_note(const Read& r, const std::string& part) { return r.notes().find(part) != std::string::npos; }

// The plan's view of a single file agrees with the run's.
void expect_plan_agrees(const std::string& path, const char* chan, const Read& r) {
    // r must come from reading this one path alone, since its counts and spans would otherwise
    // cover other inputs as well. planned() fills scan while it builds the spans, so it has to run
    // before the counts are compared. Agreement here means that a record the run leaves out is
    // left out of the plan's spans as well.
    ReadReport scan;
    expect_same_spans(planned(path, chan, scan), r.indexed, path);
    EXPECT_EQ(scan.misdated, r.report.misdated) << path;
    EXPECT_EQ(scan.off_rate, r.report.off_rate) << path;
    EXPECT_EQ(scan.corrupt, r.report.corrupt) << path;
}

// --- spans -----------------------------------------------------------------------------------

TEST(SpanSet, UnitesSpansAddedInAnyOrder) {
    using Spans = std::vector<std::pair<Time, Time>>;
    // Spans are half-open, start included and end not, so 0-10 and 10-20 share no instant yet
    // leave no gap between them. The wanted list is in time order whatever the order of adding.
    struct Case {
        const char* what;
        Spans add;
        Spans want;
    };
    // In the case of one across several, 5-45 reaches into 0-10 and 40-50 and swallows 20-30, so
    // four additions leave the single span 0-50. A span whose end is at or before its start, such
    // as 20-20 or 30-25, must leave the set as it was.
    const Case cases[] = {
        {"in time order, apart", {{0, 10}, {20, 30}, {40, 50}}, {{0, 10}, {20, 30}, {40, 50}}},
        {"touching spans are one", {{0, 10}, {10, 20}, {20, 30}}, {{0, 30}}},
        {"in reverse order", {{40, 50}, {20, 30}, {0, 10}}, {{0, 10}, {20, 30}, {40, 50}}},
        {"one across several", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
        {"inside one already held", {{0, 100}, {10, 20}}, {{0, 100}}},
        {"overlapping the start of one", {{10, 20}, {5, 12}}, {{5, 20}}},
        {"an empty span changes nothing", {{0, 10}, {20, 20}, {30, 25}}, {{0, 10}}},
    };
    for (const Case& c : cases) {
        SpanSet s;
        for (const auto& [a, b] : c.add) s.add(a, b);
        // The range asked for is wider than any span in the table, so nothing is clipped and the
        // result is the whole set. Clipping at the edges of a range is checked separately below.
        EXPECT_EQ(s.spans(-1000, 1000), c.want) << c.what;
        EXPECT_EQ(s.size(), c.want.size()) << c.what;
        Time total = 0;
        // The wanted spans don't overlap, so their lengths can simply be added: 10 + 10 + 10 = 30
        // for three spans apart, and 15 for 5-20. Time counted twice by overlapping additions
        // would show here.
        for (const auto& [a, b] : c.want) total += b - a;
        EXPECT_EQ(s.covered(-1000, 1000), total) << c.what;
    }
    SpanSet s;
    s.add(0, 10);
    s.add(20, 30);
    EXPECT_EQ(s.covered(5, 25), 10);  // 5 of the first, 5 of the second
    // The range is exactly the gap between the two spans. With a closed end at 10 or 20 it would
    // pick up something; half-open spans give 0. A range given backwards, as on the next line,
    // also covers nothing.
    EXPECT_EQ(s.covered(10, 20), 0);
    EXPECT_EQ(s.covered(25, 5), 0);
    EXPECT_TRUE(SpanSet().empty());

    // The end of a record is one sample interval after its last sample, not the time of that
    // sample: 114 samples at 100 per second last 1.14 s, or 1140000 microseconds. That is what
    // lets the spans of consecutive records touch and unite.
    Time first = 0, past = 0;
    record_span(1000, 100.0, 114, first, past);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(past, 1000 + 1140000);
}

// --- full SEED volumes -----------------------------------------------------------------------

std::string blockette(int type, const std::string& body) {
    // The four-digit length counts the seven bytes of this head as well as the body: the 14-byte
    // body of blockette 11 below gives "0110021". The buffer has room for those seven characters
    // and the closing null, so a body must stay within 9992 bytes for its length to fit four
    // digits.
    char head[8];
    std::snprintf(head, sizeof head, "%03d%04zu", type, 7 + body.size());
    return head + body;
}

// Control records of one type holding `payload`, continued ('*') across records as needed.
std::string control_records(int& seq, char type, const std::string& payload, int reclen, int& count) {
    // seq and count run on across calls, so that the records of a volume are numbered in one
    // sequence and counted together. Eight bytes of each record go to its head, which leaves 504
    // bytes of payload in a 512-byte record; a payload of 600 bytes makes two records, the second
    // marked '*'. Testing for at == 0 gives even an empty payload one record.
    std::string out;
    for (std::size_t at = 0; at < payload.size() || at == 0; at += static_cast<std::size_t>(reclen - 8)) {
        char head[9];
        std::snprintf(head, sizeof head, "%06d%c%c", seq++, type, at == 0 ? ' ' : '*');
        std::string r = head + payload.substr(at, static_cast<std::size_t>(reclen - 8));
        // Padding the last piece with blanks to the full length keeps the next record, control or
        // data, on a multiple of reclen from the start of the volume.
        r.resize(static_cast<std::size_t>(reclen), ' ');
        out += r;
        ++count;
        if (payload.empty()) break;
    }
    return out;
}

// A dataless volume's control headers for XX.TEST..HHZ at `reclen` bytes, then data records.
struct Volume {
    // controls and samples are what a reader of bytes should report. They are gathered while the
    // volume is built, so the tests need no fixed numbers for the two record lengths.
    std::string bytes;
    int controls = 0;
    std::int64_t samples = 0;
};
Volume seed_volume(int reclen, bool with_b1000, bool responses) {
    Volume v;
    int seq = 1;
    // The volume header states its record length as a power of two: 2^9 is 512 and 2^12 is 4096.
    // Any reclen other than 512 is given 12, so only these two lengths make a consistent volume.
    const int exponent = reclen == 512 ? 9 : 12;
    char exp[3];
    std::snprintf(exp, sizeof exp, "%02d", exponent);
    v.bytes += control_records(
        seq, 'V', blockette(10, std::string(" 2.4") + exp + "2024,060~2024,061~2024,062,12:00~NOISEKIT~TEST VOLUME~") +
                      blockette(11, "001TEST 000003"),
        reclen, v.controls);
    v.bytes += control_records(seq, 'A',
                               blockette(30, "Steim1 Integer Compression Format~0001050" "06F1 P4 W4 D C2 R1 P8 W4 D C2~"
                                             "P0 W4 N15 S2,0,1~T0 X N0 W4 D C2~T1 N0 W4 D C2~T2 N0 W2 D C2~") +
                                   blockette(33, "001Broadband seismometer~") + blockette(34, "001M/S~Velocity~"),
                               reclen, v.controls);
    std::string station = blockette(50, "TEST +34.945600-106.457200+1850.0000010000Test station~0013210102024,001~~NXX") +
                          blockette(52, "  HHZ0000001~001002+34.945600-106.457200+1850.0  0.0  0.0-90.00001"
                                        "+1.0000E+02+1.0000E-04    ~2024,001~~N");
    // The poles alone take 12 x 48 = 576 bytes, more than the 504 a 512-byte record has room for,
    // so the station header must continue in a second record. These two blockettes are also the
    // sole difference between volumes that should and should not set volume_responses.
    if (responses) {
        std::string poles;
        for (int k = 0; k < 12; ++k) poles += "-1.23450E+01+4.56780E+00+0.00000E+00+0.00000E+00";
        station += blockette(53, "A001002+1.00000E+00+1.00000E+00 0 12" + poles) +
                   blockette(58, "0+1.50000E+03+1.00000E+00 0");
    }
    v.bytes += control_records(seq, 'S', station, reclen, v.controls);

    std::vector<std::int32_t> x = series(3000);
    for (std::int32_t& s : x) s /= 64;  // small differences, so that Steim-1 packs them
    // The data records take up the sequence number where the control records stopped, as seq has
    // been moved past the last of them. They must be packed at the volume's own reclen, because
    // without blockette 1000 they don't state a length themselves.
    Packing p;
    p.start = at(2024, 60, 0, 0, 0);
    p.rate = 20.0;
    p.encoding = DE_STEIM1;
    p.reclen = reclen;
    p.sequence = seq;
    std::string data;
    EXPECT_TRUE(pack(p, 'i', x.data(), static_cast<int>(x.size()), data));
    if (!with_b1000) {
        // Data records of a full volume: no blockette 1000, their length the volume's.
        for (std::size_t r = 0; r < records_in(data, reclen); ++r) {
            // Byte 39 of the fixed header is the number of blockettes and bytes 46-47 the offset
            // of the first. Zeroing both unlinks blockette 1000 without moving the data: its bytes
            // stay in place and the data offset still holds. Clearing only one would leave a
            // header that contradicts itself.
            const std::size_t o = r * static_cast<std::size_t>(reclen);
            data[o + 39] = 0;
            put_u16(data, o + 46, 0);
        }
    }
    v.bytes += data;
    v.samples = static_cast<std::int64_t>(x.size());
    return v;
}

// Eight volumes are read: two record lengths, with and without blockette 1000, with and without
// responses. Control headers must be counted but not take the volume for damaged, so the report
// has to have no notes at all, not merely corrupt unset.
TEST_F(InputFaults, FullSeedVolumeIsReadPastItsControlHeaders) {
    for (int reclen : {512, 4096}) {
        for (bool b1000 : {true, false}) {
            for (bool responses : {true, false}) {
                const std::string what = std::to_string(reclen) + (b1000 ? " with" : " without") + " blockette 1000" +
                                         (responses ? ", responses" : "");
                const Volume v = seed_volume(reclen, b1000, responses);
                const std::string path = file("volume.seed");
                put(path, v.bytes);
                Read r = read({path}, "XX.TEST..HHZ");
                ASSERT_TRUE(r.report.ok) << what << ": " << r.report.failure << "\n" << r.notes();
                EXPECT_FALSE(r.report.corrupt) << what << "\n" << r.notes();
                EXPECT_TRUE(r.report.notes.empty()) << what << "\n" << r.notes();
                EXPECT_EQ(r.report.control_headers, v.controls) << what;
                EXPECT_EQ(r.report.volume_responses, responses) << what;
                EXPECT_EQ(r.c.counts(), (std::vector<std::int64_t>{v.samples})) << what;

                // The scan is held to the same counts as the run. Its callback gets the number of
                // samples a record holds, and their sum must be that of the volume, which shows
                // that no data record was lost after the control headers or taken twice.
                ReadReport scan;
                std::int64_t seen = 0;
                EXPECT_TRUE(scan_records(path, [&](const ChannelId&, Time, double, std::int64_t n) { seen += n; }, scan));
                EXPECT_FALSE(scan.corrupt) << what;
                EXPECT_EQ(scan.control_headers, v.controls) << what;
                EXPECT_EQ(scan.volume_responses, responses) << what;
                EXPECT_EQ(seen, v.samples) << what;
            }
        }
    }
    // One volume header, one abbreviation header and at least two station records make four or
    // more. Without this check the tests above could pass with no continued header among their
    // volumes.
    EXPECT_GT(seed_volume(512, true, true).controls, 3);  // the station header continued
}

// --- misdated records and leap seconds -------------------------------------------------------

TEST_F(InputFaults, RecordFarOutsideItsFileIsLeftOutAndTheRestRead) {
    // The bad record sits in the middle, at the start and at the end of its file in turn. Record
    // 1137 begins 1137 x 114 = 129618 s into the three days, just past the middle of the second
    // day.
    struct Case {
        const char* what;
        int days;        // of the file, at 1 sample/s
        int bad;         // the record whose year is changed
        int year;        // to this
        const char* says;
    };
    const Case cases[] = {
        {"a record dated 2030 in day 2 of 3", 3, 1137, 2030, "is dated 2030-"},
        {"a first record dated 1999 (GPS week rollover)", 1, 0, 1999, "is dated 1999-"},
        {"a last record dated 2030", 1, -1, 2030, "is dated 2030-"},
    };
    for (const Case& c : cases) {
        const int n = c.days * 86400;
        std::string b = int32_records(at(2024, 100), 1.0, n);
        // -1 stands for the last record, whose number depends on the packing. A day at 1 sample/s
        // fills 757 records of 114 samples and leaves 102 for the last, so the loss is read from
        // the record's header, not taken to be 114.
        const int bad = c.bad >= 0 ? c.bad : static_cast<int>(records_in(b, kLen)) - 1;
        const unsigned lost = stated_samples(b, rec(bad));
        // Byte 20 of the fixed header starts the record's start time, and its first two bytes are
        // the year. Day, hour and samples stay as they were, so the record is well formed and only
        // its date is out of place; it must count as misdated and not as corrupt.
        put_u16(b, rec(bad) + 20, static_cast<unsigned>(c.year));
        const std::string path = file("days.mseed");
        put(path, b);

        Read r = read({path}, "XX.TEST..HHZ");
        ASSERT_TRUE(r.report.ok) << c.what;
        EXPECT_FALSE(r.report.corrupt) << c.what;
        EXPECT_EQ(r.report.misdated, 1) << c.what;
        EXPECT_TRUE(has_note(r, path + ": record at byte " + std::to_string(rec(bad)) + " (XX.TEST..HHZ) " + c.says))
            << c.what << "\n" << r.notes();
        EXPECT_EQ(r.c.total(), n - static_cast<std::int64_t>(lost)) << c.what;
        // Leaving out a middle record opens a gap and splits the data in two; leaving out the
        // first or last merely shortens the one segment. The loop below then checks that no kept
        // segment ends after the file's own days, which a record still dated 2030 would cause.
        EXPECT_EQ(r.c.segs.size(), c.bad > 0 ? 2u : 1u) << c.what;
        for (const auto& s : r.c.segs) EXPECT_LE(s.seg.time_of(s.seg.count), at(2024, 100 + c.days)) << c.what;
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

// At 1 sample/s, 200 records last 6 h 20 min, 30 records 57 min and 10 records 19 min. Distance
// alone must not condemn data: a short piece more than a day from a much longer one is left out,
// but long pieces are kept, and two equally short ones as well, since neither outweighs the other.
TEST_F(InputFaults, MisdatedRuleKeepsRealGapsOfMoreThanADay) {
    // Pieces of one file at 1 sample/s, in file order: (start day, records of 114 samples).
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> pieces;
        std::int64_t misdated;
    };
    const Case cases[] = {
        {"two long pieces three days apart", {{100, 200}, {103, 200}}, 0},
        {"ten records two days after a long piece", {{100, 200}, {102, 10}}, 10},
        {"ten records two days before a long piece", {{98, 10}, {100, 200}}, 10},
        {"thirty records two days apart: longer than a short run", {{100, 200}, {102, 30}}, 0},
        {"two short pieces of equal size", {{100, 10}, {103, 10}}, 0},
    };
    for (const Case& c : cases) {
        std::string b;
        std::int64_t total = 0;
        for (std::size_t k = 0; k < c.pieces.size(); ++k) {
            b += int32_records(at(2024, c.pieces[k].first), 1.0, 114 * c.pieces[k].second, static_cast<int>(k));
            // Piece lengths are whole multiples of 114 samples, so the records are full and each
            // misdated one costs exactly 114 samples. That is what the expected total below relies
            // on.
            total += 114 * c.pieces[k].second;
        }
        const std::string path = file("pieces.mseed");
        put(path, b);
        Read r = read({path}, "XX.TEST..HHZ");
        EXPECT_EQ(r.report.misdated, c.misdated) << c.what << "\n" << r.notes();
        EXPECT_EQ(r.c.total(), total - 114 * c.misdated) << c.what;
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

// The date or the flag makes the difference: the same one-second overlap passes for a leap second
// at the end of June or December, or where the record says so, and is a conflict otherwise. Both
// file orders must give the same answer.
TEST_F(InputFaults, LeapSecondOverlapIsNamedAndTheLaterRecordsKept) {
    // File A ends with a record holding a leap second: its samples, nominally timed, run one
    // second past the start of file B, which starts at the true time after it.
    struct Case {
        const char* what;
        int year, doy;  // of the midnight B starts at
        bool flag;      // A's last record says a leap second happened
        bool leap;
    };
    const Case cases[] = {
        {"at 1 January", 2017, 1, false, true},
        {"at 1 July", 2015, 182, false, true},
        {"at 1 April, flagged", 2021, 91, true, true},
        {"at 1 April, not flagged: a conflict", 2021, 91, false, false},
    };
    for (const Case& c : cases) {
        // A starts 120 s before midnight and holds 121 s, or 2420 samples, so its last 20 lie at
        // the times of B's first 20. A's last record holds 26 samples, 6 before midnight and 20
        // after, so the overlap begins inside a record and the reader can't settle it by dropping
        // whole records.
        const Time midnight = at(c.year, c.doy);
        std::vector<std::int32_t> xa, xb;
        std::string a = int32_records(midnight - 120 * kSecond, 20.0, 121 * 20, 1, &xa);
        const std::string b = int32_records(midnight, 20.0, 60 * 20, 2, &xb);
        // Byte 36 of the fixed header holds the activity flags, and the bit 0x10 says that a
        // positive leap second happened during the record. Only A's last record, the one that
        // crosses midnight, is marked.
        if (c.flag) a[a.size() - kLen + 36] = 0x10;
        put(file("a.mseed"), a);
        put(file("b.mseed"), b);
        for (const auto& files : {std::vector<std::string>{file("a.mseed"), file("b.mseed")},
                                  std::vector<std::string>{file("b.mseed"), file("a.mseed")}}) {
            Read r;
            WindowCutter cutter(600 * kSecond, [&](const WindowData&) {});
            // Hands the one stream to both the collector and the window cutter, so that the
            // samples compared and the order checked come from the same read. It keeps references,
            // so r and cutter must outlive it; they are declared before it in the same block.
            struct Both : SegmentSink {
                SegmentSink& a;
                SegmentSink& b;
                Both(SegmentSink& x, SegmentSink& y) : a(x), b(y) {}
                void samples(const Segment& s, std::span<const double> x) override { a.samples(s, x), b.samples(s, x); }
                void finished(const Segment& s) override { a.finished(s), b.finished(s); }
            } both(r.c, cutter);
            read_channel(files, channel("XX.TEST..HHZ"), both, r.report);
            cutter.finish();
            EXPECT_EQ(cutter.out_of_order(), 0) << c.what;
            EXPECT_EQ(r.report.leap_seconds, c.leap ? 1 : 0) << c.what << "\n" << r.notes();
            EXPECT_EQ(r.report.conflicts, c.leap ? 0 : 1) << c.what << "\n" << r.notes();
            EXPECT_EQ(has_note(r, "leap second"), c.leap) << c.what;
            if (!c.leap) continue;
            // A up to the leap second, then B: one segment, A's leap second left out.
            ASSERT_EQ(r.c.segs.size(), 1u) << c.what;
            // The first 2400 samples of A reach exactly to midnight, and the 1200 of B follow
            // without a gap, 3600 in one segment. A's last 20 are left out because B holds the
            // true samples for those times.
            std::vector<double> want(xa.begin(), xa.begin() + 120 * 20);
            want.insert(want.end(), xb.begin(), xb.end());
            EXPECT_EQ(r.c.segs[0].x, want) << c.what;
            EXPECT_FALSE(r.report.corrupt) << c.what;
        }
    }
}

// --- damage ----------------------------------------------------------------------------------

TEST_F(InputFaults, DamagedStretchIsPassedOverToTheNextRecord) {
    // The file has 100 full records, and the damage begins at record 40, byte 20480. Cutting that
    // record to 300 bytes puts the next at 20780, and 100 stray bytes in front of it put it at
    // 20580, so the reader must find records again away from multiples of 512.
    const std::string whole = int32_records(at(2024, 100), 20.0, 114 * 100);
    const unsigned lost = stated_samples(whole, rec(40));
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t skipped;
        std::int64_t samples;
        std::size_t segments;
        const char* says;  // of the note, after "corrupt record at byte 20480: "; none when null
    };
    // The segments follow from what is lost. A destroyed record 40 leaves a gap and two segments,
    // while bytes inserted between records cost no sample and leave one. Zero bytes count as
    // padding, neither skipped nor noted. With 100 bytes off the end, the 412 that remain of the
    // last record are passed over and 99 records are left in one segment.
    const Case cases[] = {
        {"a record cut to 300 bytes", whole.substr(0, rec(40) + 300) + whole.substr(rec(41)), 300,
         114 * 100 - lost, 2, "cut short after 300 of the 512 bytes it states (a record starts at byte 20780); "
                               "300 bytes passed over"},
        {"100 stray bytes", whole.substr(0, rec(40)) + std::string(100, '\x5a') + whole.substr(rec(40)), 100, 114 * 100,
         1, "not a readable miniSEED record; 100 bytes passed over to the next record, at byte 20580"},
        {"100 bytes of padding", whole.substr(0, rec(40)) + std::string(100, '\0') + whole.substr(rec(40)), 0,
         114 * 100, 1, nullptr},
        {"a header overwritten", whole.substr(0, rec(40)) + "garbage!" + whole.substr(rec(40) + 8), 512,
         114 * 100 - lost, 2, "not a readable miniSEED record; 512 bytes passed over"},
        {"the last record cut short", whole.substr(0, whole.size() - 100), 412, 114 * 99, 1,
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = file("damaged.mseed");
        put(path, c.bytes);
        Read r = read({path}, "XX.TEST..HHZ");
        ASSERT_TRUE(r.report.ok) << c.what;
        EXPECT_EQ(r.report.skipped_bytes, c.skipped) << c.what << "\n" << r.notes();
        // Passing over bytes and calling the input corrupt go together: one without the other
        // would hide damage or report it where there is none. Padding is the case that must set
        // neither.
        EXPECT_EQ(r.report.corrupt, c.skipped > 0) << c.what;
        EXPECT_EQ(r.c.total(), c.samples) << c.what;
        EXPECT_EQ(r.c.segs.size(), c.segments) << c.what;
        if (c.says) {
            EXPECT_TRUE(has_note(r, path + ": corrupt record at byte 20480: " + c.says)) << c.what << "\n" << r.notes();
        }
        if (c.skipped == 0) {
            EXPECT_TRUE(r.report.notes.empty()) << c.what << "\n" << r.notes();
        }
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

TEST_F(InputFaults, RecordStatingMoreSamplesThanItHoldsIsCorrupt) {
    // One record states 65535 samples: in 32-bit integers (114 fit) and in Steim-2 frames.
    for (int encoding : {DE_INT32, DE_STEIM2}) {
        std::vector<std::int32_t> x = series(114 * 100);
        Packing p;
        p.start = at(2024, 100);
        p.rate = 20.0;
        p.encoding = encoding;
        std::string b;
        ASSERT_TRUE(pack(p, 'i', x.data(), static_cast<int>(x.size()), b));
        // The true count must be read before the next line overwrites the very field it comes
        // from. A read after the change would give 65535 and spoil both the expected total and the
        // erased range.
        const unsigned lost = stated_samples(b, rec(50));
        put_u16(b, rec(50) + 30, 65535);
        const std::string path = file("overstated.mseed");
        put(path, b);
        Read r = read({path}, "XX.TEST..HHZ");
        ASSERT_TRUE(r.report.ok);
        EXPECT_TRUE(r.report.corrupt);
        EXPECT_TRUE(has_note(r, path + ": corrupt record at byte 25600: it states 65535 samples")) << r.notes();
        // Believed, 65535 samples at 20 per second would last some 3277 s, far past the 570 s of
        // the whole file. The records after this one would then lie inside its span and could pass
        // for repeats, so their count must stay 0.
        EXPECT_EQ(r.report.repeats, 0);
        EXPECT_EQ(r.c.total(), static_cast<std::int64_t>(x.size()) - lost);
        // Every sample kept is the one packed at its time.
        std::vector<double> want(x.begin(), x.end());
        // from is the index of the first sample of record 50. In 32-bit integers it is 50 x 114 =
        // 5700, but Steim-2 fits a varying number of samples in a record, so the counts stated by
        // the 50 records before it are added up.
        std::size_t from = 0;
        for (int k = 0; k < 50; ++k) from += stated_samples(b, rec(k));
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(from), want.begin() + static_cast<std::ptrdiff_t>(from + lost));
        EXPECT_EQ(r.c.all(), want);
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

TEST_F(InputFaults, BlocketteLengthDisagreeingWithTheNextRecordGivesWay) {
    std::vector<std::int32_t> x;
    std::string b = int32_records(at(2024, 100), 20.0, 114 * 100, 0, &x);
    for (int exponent : {12, 10}) {  // 4096 and 1024 bytes claimed for a record of 512
        std::string c = b;
        // Byte 6 of blockette 1000 is the record length as a power of two, so 12 claims 4096 bytes
        // and 10 claims 1024. Trusting it would swallow the records that follow; as the next
        // header is found 512 bytes on, at 15872, the reader goes by that and loses no sample.
        c[blockette_at(c, rec(30), 1000) + 6] = static_cast<char>(exponent);
        const std::string path = file("claims.mseed");
        put(path, c);
        Read r = read({path}, "XX.TEST..HHZ");
        ASSERT_TRUE(r.report.ok);
        EXPECT_FALSE(r.report.corrupt) << r.notes();
        EXPECT_TRUE(has_note(r, path + ": record at byte 15360 states " + std::to_string(1 << exponent) +
                                    " bytes (blockette 1000), but the next record starts at byte 15872: read as 512 bytes"))
            << r.notes();
        EXPECT_EQ(r.c.all(), std::vector<double>(x.begin(), x.end()));
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

// A date that cannot exist makes the record corrupt, unlike a possible date that is merely far
// off, which is counted as misdated. Only record 10, at byte 5120, is changed, on a fresh copy for
// each case, so 19 of the 20 records must remain.
TEST_F(InputFaults, ImpossibleHeaderFieldsMakeACorruptRecord) {
    std::string whole = int32_records(at(2023, 360), 20.0, 114 * 20);
    struct Case {
        const char* what;
        int year, day, hour;
        const char* says;
    };
    const Case cases[] = {{"day 366 of a common year", 2023, 366, 0, "day 366 of 2023, a common year"},
                          {"hour 24", 2023, 360, 24, "hour 24 in its start time"}};
    for (const Case& c : cases) {
        std::string b = whole;
        set_time(b, rec(10), c.year, c.day, c.hour, 0, 0);
        const std::string path = file("impossible.mseed");
        put(path, b);
        Read r = read({path}, "XX.TEST..HHZ");
        EXPECT_TRUE(r.report.corrupt) << c.what;
        EXPECT_TRUE(has_note(r, path + ": corrupt record at byte 5120: " + c.says)) << c.what << "\n" << r.notes();
        EXPECT_EQ(r.c.total(), 114 * 19) << c.what;
    }
}

// --- inputs that are not regular files -------------------------------------------------------

TEST_F(InputFaults, PipeIsReadOnceAndWholly) {
    // TMPDIR is pointed at an empty directory of the test's own, so that a temporary copy left
    // behind by the reader would be seen at the end. The old value is copied to saved before the
    // change, since the pointer from getenv may not survive a setenv.
    std::vector<std::int32_t> x;
    const std::string b = int32_records(at(2024, 100), 20.0, 114 * 3000, 0, &x);  // 1.5 MB, past a MiB
    const std::string tmp = file("tmp");
    std::filesystem::create_directories(tmp);
    const char* old_tmpdir = std::getenv("TMPDIR");
    const std::string saved = old_tmpdir ? old_tmpdir : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);

    // An anonymous pipe given as /dev/fd/N (as <(cat day) is), and a FIFO whose writer comes later.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The data exceeds what a pipe holds by default, so writing it on the reading thread would
    // block with nobody to drain it. A write may take fewer bytes than offered, hence the step by
    // n. Closing the write end is what gives the reader its end of file; left open, the read would
    // wait for more.
    std::thread writer([&] {
        for (std::size_t at = 0; at < b.size();) {
            const ssize_t n = ::write(fds[1], b.data() + at, std::min<std::size_t>(65536, b.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    Read r = read({"/dev/fd/" + std::to_string(fds[0])}, "XX.TEST..HHZ");
    writer.join();
    ::close(fds[0]);
    EXPECT_FALSE(r.report.corrupt) << r.notes();
    EXPECT_EQ(r.c.all(), std::vector<double>(x.begin(), x.end()));

    const std::string fifo = file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until some side opens it for reading, so it has to happen
    // on a thread of its own while the main thread goes on into read().
    std::thread late([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
        for (std::size_t at = 0; fd >= 0 && at < b.size();) {
            const ssize_t n = ::write(fd, b.data() + at, std::min<std::size_t>(65536, b.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    Read f = read({fifo}, "XX.TEST..HHZ");
    late.join();
    EXPECT_FALSE(f.report.corrupt) << f.notes();
    EXPECT_EQ(f.c.all(), std::vector<double>(x.begin(), x.end()));

    // The copies are gone once the reads returned.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    // old_tmpdir serves only to tell a variable that was unset from one that was set but empty;
    // its text is taken from saved. Restoring it keeps later tests in the same process from using
    // this test's directory.
    if (old_tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

// /dev/zero has no end, so it has to be refused by its kind before it is read to the end;
// otherwise the test would not return. The refusals mark the report corrupt but leave it ok, since
// good.mseed is still read whole.
TEST_F(InputFaults, InputsThatAreNeitherFilesNorPipesAreRefused) {
    std::vector<std::int32_t> x;
    put(file("good.mseed"), int32_records(at(2024, 100), 20.0, 114 * 10, 0, &x));
    std::filesystem::create_directories(file("folder"));
    Read r = read({file("folder"), "/dev/null", "/dev/zero", file("good.mseed")}, "XX.TEST..HHZ");
    ASSERT_TRUE(r.report.ok);
    EXPECT_TRUE(r.report.corrupt);
    EXPECT_TRUE(has_note(r, file("folder") + ": is a directory")) << r.notes();
    EXPECT_TRUE(has_note(r, "/dev/null: is not a regular file")) << r.notes();
    EXPECT_TRUE(has_note(r, "/dev/zero: is not a regular file")) << r.notes();
    EXPECT_EQ(r.report.notes.size(), 3u) << r.notes();
    EXPECT_EQ(r.c.all(), std::vector<double>(x.begin(), x.end()));

    ReadReport scan;
    EXPECT_FALSE(scan_records(file("folder"), [](const ChannelId&, Time, double, std::int64_t) {}, scan));
    EXPECT_TRUE(scan.corrupt);
}

// --- order and overlaps ----------------------------------------------------------------------

TEST_F(InputFaults, ConflictingFilesKeepTheSameSamplesInEitherOrder) {
    // a and b both cover t to t + 50 s. d holds 3000 samples, or 150 s, from t - 50 s to t + 100
    // s, so it contains a's times with 50 s to spare on either side, and the longer run is the one
    // to be kept.
    const Time t = at(2024, 100, 12);
    std::vector<std::int32_t> xa, xb, xd;
    put(file("a.mseed"), int32_records(t, 20.0, 1000, 1, &xa));
    put(file("b.mseed"), int32_records(t, 20.0, 1000, 2, &xb));          // the same times, other samples
    put(file("d.mseed"), int32_records(t - 50 * kSecond, 20.0, 3000, 3, &xd));  // longer, across a's
    std::filesystem::copy_file(file("a.mseed"), file("copy.mseed"));
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::int64_t conflicts;
        const std::vector<std::int32_t>* kept;  // null: a or b, by the rule, the same both ways
    };
    const Case cases[] = {
        {"two files of equal runs", {file("a.mseed"), file("b.mseed")}, 1, nullptr},
        {"a longer run across a shorter", {file("a.mseed"), file("d.mseed")}, 1, &xd},
        {"an identical copy", {file("a.mseed"), file("copy.mseed")}, 0, &xa},
    };
    for (const Case& c : cases) {
        // The pair is read in both orders, and the two results must be equal sample for sample.
        // Where no file is named as the one to keep, the result must still be wholly a or wholly
        // b, not a mixture of the two.
        Read one = read(c.files, "XX.TEST..HHZ");
        Read other = read({c.files[1], c.files[0]}, "XX.TEST..HHZ");
        for (const Read* r : {&one, &other}) {
            EXPECT_EQ(r->report.conflicts, c.conflicts) << c.what << "\n" << r->notes();
            EXPECT_FALSE(r->report.corrupt) << c.what;
            ASSERT_EQ(r->c.segs.size(), 1u) << c.what;
            if (c.conflicts == 0) {
                EXPECT_TRUE(r->report.notes.empty()) << c.what << "\n" << r->notes();
            }
        }
        EXPECT_EQ(one.c.all(), other.c.all()) << c.what;
        if (c.kept) {
            EXPECT_EQ(one.c.all(), std::vector<double>(c.kept->begin(), c.kept->end())) << c.what;
        } else {
            EXPECT_TRUE(one.c.all() == std::vector<double>(xa.begin(), xa.end()) ||
                        one.c.all() == std::vector<double>(xb.begin(), xb.end()))
                << c.what;
        }
        if (c.conflicts > 0) {
            // Named once, with both files and the time range.
            ASSERT_EQ(one.report.notes.size(), 1u) << one.notes();
            const std::string& n = one.report.notes[0];
            EXPECT_NE(n.find(c.files[0]), std::string::npos) << n;
            EXPECT_NE(n.find(c.files[1]), std::string::npos) << n;
            // t is where the overlap begins in both conflicts: the common start of a and b, and
            // the start of a inside d.
            EXPECT_NE(n.find(time_text(t)), std::string::npos) << n;
        }
    }
    // An identical copy is no conflict but is still counted: 1000 samples make 9 records, and each
    // record of the copy repeats one of the original.
    EXPECT_EQ(read({file("a.mseed"), file("copy.mseed")}, "XX.TEST..HHZ").report.repeats,
              static_cast<std::int64_t>(records_in(bytes_of(file("a.mseed")), kLen)));
}

TEST_F(InputFaults, BackfillIsReadInTimeOrder) {
    // An hour with a 20-minute gap, the gap's records in a file of their own, given after the
    // hour, or appended to the hour's file; and the same records appended twice.
    const Time t = at(2024, 100, 3);
    // One series of 72000 samples is cut in three pieces of 24000, or 20 minutes, so the pieces
    // put back in time order must equal the series. The same Packing is used for the three with
    // only its start moved on by 1200 s.
    std::vector<std::int32_t> x = series(20 * 3600);
    Packing p;
    p.start = t;
    p.rate = 20.0;
    p.encoding = DE_STEIM2;
    std::string before, gap, after;
    ASSERT_TRUE(pack(p, 'i', x.data(), 20 * 1200, before));
    p.start = t + 1200 * kSecond;
    ASSERT_TRUE(pack(p, 'i', x.data() + 20 * 1200, 20 * 1200, gap));
    p.start = t + 2400 * kSecond;
    ASSERT_TRUE(pack(p, 'i', x.data() + 20 * 2400, 20 * 1200, after));
    put(file("hour.mseed"), before + after);
    put(file("gap.mseed"), gap);
    put(file("appended.mseed"), before + after + gap);
    put(file("twice.mseed"), before + after + gap + gap);
    for (const auto& files : {std::vector<std::string>{file("hour.mseed"), file("gap.mseed")},
                              std::vector<std::string>{file("appended.mseed")},
                              std::vector<std::string>{file("twice.mseed"), file("hour.mseed")}}) {
        Collector c;
        ReadReport report;
        std::int64_t windows = 0;
        // The hour starts at 03:00, so it falls into six full windows of 600 s with 12000 samples
        // each. A single run in a window shows that the backfilled piece joined its neighbours
        // without a gap. finish() must come before windows is checked, as the last window may
        // still be held back.
        WindowCutter cutter(600 * kSecond, [&](const WindowData& w) {
            ++windows;
            EXPECT_EQ(w.runs.size(), 1u);
            EXPECT_EQ(w.samples.size(), 20u * 600u);
        });
        read_channel(files, channel("XX.TEST..HHZ"), cutter, report);
        cutter.finish();
        read_channel(files, channel("XX.TEST..HHZ"), c, report);
        EXPECT_EQ(windows, 6) << files[0];
        EXPECT_EQ(cutter.out_of_order(), 0) << files[0];
        EXPECT_EQ(c.all(), std::vector<double>(x.begin(), x.end())) << files[0];
        EXPECT_FALSE(report.corrupt) << files[0];
        EXPECT_EQ(report.conflicts, 0) << files[0];
    }
}

// --- growth ----------------------------------------------------------------------------------

TEST_F(InputFaults, EveryRecordASampleLateIsASegmentOfItsOwn) {
    // 400 records of 114 samples, each one sample interval after the time the previous one's
    // next sample was due, in a file written back to front.
    std::string b;
    std::vector<std::string> recs;
    const Time t = at(2024, 100);
    // Starts are 115 / 20 = 5.75 s apart while a record lasts 114 / 20 = 5.7 s, so a gap of one
    // 0.05 s interval separates neighbours. Such a gap must not be closed up, and the 400 segments
    // must come out in time order although the file runs backwards.
    for (int k = 0; k < 400; ++k)
        recs.push_back(int32_records(t + static_cast<Time>(k) * 115 * kSecond / 20, 20.0, 114, k));
    for (auto it = recs.rbegin(); it != recs.rend(); ++it) b += *it;
    put(file("late.mseed"), b);
    Read r = read({file("late.mseed")}, "XX.TEST..HHZ");
    ASSERT_EQ(r.c.segs.size(), 400u);
    for (int k = 0; k < 400; ++k) {
        EXPECT_EQ(r.c.segs[static_cast<std::size_t>(k)].seg.start, t + static_cast<Time>(k) * 115 * kSecond / 20);
        const std::vector<std::int32_t> want = series(114, k);
        EXPECT_EQ(r.c.segs[static_cast<std::size_t>(k)].x, std::vector<double>(want.begin(), want.end()));
    }
    EXPECT_EQ(r.indexed.size(), 400u);
    expect_plan_agrees(file("late.mseed"), "XX.TEST..HHZ", r);
}

TEST_F(InputFaults, LongSacFileIsReadInBlocksAndJoinsMiniseed) {
    // 200000 samples of SAC at 100 samples/s (three blocks and a part), then miniSEED after them.
    const int n = 200000;
    sacwrite::File f;
    f.little = true;
    // 0.01f is not exactly 0.01, and its inverse is about 100.000002. The SAC samples must
    // nevertheless join the miniSEED at 100.0 samples/s in one segment, which the check on the
    // segment count below requires.
    f.setf(sacwrite::kDelta, 0.01f);
    f.seti(sacwrite::word_number("NZYEAR"), 2024);
    f.seti(sacwrite::word_number("NZJDAY"), 100);
    for (const char* w : {"NZHOUR", "NZMIN", "NZSEC", "NZMSEC"}) f.seti(sacwrite::word_number(w), 0);
    f.setf(sacwrite::kB, 0.0f);
    f.setk(sacwrite::kKstnm, "TEST");
    f.setk(151, "HHZ");
    f.setk(153, "XX");
    std::vector<float> y(static_cast<std::size_t>(n));
    // The halves would be lost if samples were rounded to integers on the way. They are exact in
    // single precision, so the values can be compared for equality as doubles; the 1000-sample
    // cycle shows up blocks that are shifted or read twice.
    for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<float>(k % 1000) - 0.5f;
    f.set_samples(y);
    ASSERT_TRUE(f.write(file("long.sac")));
    std::vector<std::int32_t> x;
    // The file starts at 2000 s, just where 200000 samples at 100 per second end. x is filled as
    // the lambda runs, so it has to be declared before this call and is used only after it.
    put(file("after.mseed"), [&] {
        Packing p;
        p.start = at(2024, 100) + 2000 * kSecond;
        p.rate = 100.0;
        p.encoding = DE_INT32;
        std::string out;
        x = series(1000);
        EXPECT_TRUE(pack(p, 'i', x.data(), 1000, out));
        return out;
    }());
    Read r = read({file("after.mseed"), file("long.sac")}, "XX.TEST..HHZ");
    ASSERT_TRUE(r.report.ok) << r.report.failure;
    EXPECT_FALSE(r.report.corrupt) << r.notes();
    // The whole SAC file counts as one record however many blocks it is read in; the 1000 miniSEED
    // samples add 9, which makes 10.
    EXPECT_EQ(r.report.records, 1 + static_cast<std::int64_t>(records_in(bytes_of(file("after.mseed")), kLen)));
    std::vector<double> want(y.begin(), y.end());
    want.insert(want.end(), x.begin(), x.end());
    ASSERT_EQ(r.c.segs.size(), 1u);
    EXPECT_EQ(r.c.segs[0].x, want);
    // The plan is compared with a fresh read of the SAC file by itself, because r covers both
    // files and its spans run on into the miniSEED.
    expect_plan_agrees(file("long.sac"), "XX.TEST..HHZ", read({file("long.sac")}, "XX.TEST..HHZ"));
}

// --- rates -----------------------------------------------------------------------------------

TEST_F(InputFaults, RecordAtARateNotUsableOrNotItsNeighboursIsLeftOut) {
    // 60 records at 20 samples/s; record 30 changed.  Integer factor and multiplier, or blockette
    // 100's float.
    struct Case {
        const char* what;
        // A positive factor and multiplier are multiplied, so 10000 and 10 state 100000 samples/s.
        // A negative factor is a period in seconds, so -1000 states one sample in 1000 s, or 0.001
        // samples/s. When both are 0 the rate comes from b100 instead, which the other cases leave
        // unused.
        int factor, multiplier;  // 0 0: by blockette 100
        float b100;
        const char* says;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"rate 0", 0, 1, 0, "states 0 samples/s, not a usable rate"},
        {"1e5 samples/s", 10000, 10, 0, "states 100000 samples/s, not a usable rate"},
        {"1e6 samples/s", 10000, 100, 0, "states 1000000 samples/s"},
        {"0.001 samples/s", -1000, 1, 0, "at 0.001 samples/s, among records at 20 samples/s"},
        {"factor x multiplier 32767 x 32767", 32767, 32767, 0, "states 1.07367629e+09 samples/s"},
        {"5e6 by blockette 100", 0, 0, 5e6f, "states 5000000 samples/s"},
        {"1e9 by blockette 100", 0, 0, 1e9f, "states 1e+09 samples/s"},
        {"negative", 0, 0, -20.0f, "states -20 samples/s"},
        {"not a number", 0, 0, nan, "states nan samples/s"},
        {"infinite", 0, 0, inf, "states inf samples/s"},
        {"20.000001 among 20", 0, 0, 20.000001f, "at 20.0000019 samples/s, among records at 20 samples/s"},
        {"40 among 20", 40, 1, 0, "at 40 samples/s, among records at 20 samples/s"},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> x = series(114 * 60);
        Packing p;
        p.start = at(2024, 100);
        p.rate = 20.0;
        p.encoding = DE_INT32;
        p.blockette_100 = c.factor == 0 && c.multiplier == 0;
        std::string b;
        ASSERT_TRUE(pack(p, 'i', x.data(), static_cast<int>(x.size()), b));
        if (p.blockette_100) {
            const std::size_t at100 = blockette_at(b, rec(30), 100);
            ASSERT_NE(at100, 0u);
            // Taking the raw bits lets not-a-number and infinity reach the file unchanged. The
            // loop writes them most significant byte first, with shifts of 24, 16, 8 and 0, into
            // the four bytes after the blockette's type and next offset. An offset of 0 means the
            // blockette wasn't found, so it is ruled out before anything is written.
            const std::uint32_t u = std::bit_cast<std::uint32_t>(c.b100);
            for (int k = 0; k < 4; ++k) b[at100 + 4 + static_cast<std::size_t>(k)] = static_cast<char>(u >> (24 - 8 * k));
        } else {
            // Going through 16 unsigned bits keeps the pattern of a negative factor: -1000 is
            // stored as 64536, which a reader taking the field as signed sees as -1000 again.
            put_u16(b, rec(30) + 32, static_cast<unsigned>(static_cast<std::uint16_t>(c.factor)));
            put_u16(b, rec(30) + 34, static_cast<unsigned>(static_cast<std::uint16_t>(c.multiplier)));
        }
        const std::int64_t lost = stated_samples(b, rec(30));
        const std::string path = file("rates.mseed");
        put(path, b);
        Read r = read({path}, "XX.TEST..HHZ");
        ASSERT_TRUE(r.report.ok) << c.what;
        EXPECT_EQ(r.report.off_rate, 1) << c.what << "\n" << r.notes();
        EXPECT_FALSE(r.report.corrupt) << c.what;
        EXPECT_TRUE(has_note(r, path + ": record at byte 15360 (XX.TEST..HHZ, ")) << c.what << "\n" << r.notes();
        EXPECT_TRUE(has_note(r, c.says)) << c.what << "\n" << r.notes();
        // Record 30 lies in the middle, so leaving it out gives a segment on either side, both at
        // exactly 20 samples/s. A rate as close as 20.0000019 is left out too and must not blend
        // into its neighbours.
        ASSERT_EQ(r.c.segs.size(), 2u) << c.what;
        for (const auto& s : r.c.segs) EXPECT_EQ(s.seg.rate, 20.0) << c.what;
        EXPECT_EQ(r.c.total(), static_cast<std::int64_t>(x.size()) - lost) << c.what;
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

TEST_F(InputFaults, RealChangeOfRateIsKept) {
    // 50 records at 20 samples/s, then 50 at 40: both kept; and a change in the last two records
    // of a file, which the rule cannot tell from a fault: named and left out.
    for (int tail : {50, 2}) {
        std::string b = int32_records(at(2024, 100), 20.0, 114 * 50);
        // The second part starts 5700 / 20 = 285 s after the first, exactly when the next sample
        // is due. With no gap in time, the split into two segments comes from the change of rate
        // alone.
        b += int32_records(at(2024, 100) + 114 * 50 * kSecond / 20, 40.0, 114 * tail, 1);
        const std::string path = file("change.mseed");
        put(path, b);
        Read r = read({path}, "XX.TEST..HHZ");
        EXPECT_EQ(r.report.off_rate, tail == 50 ? 0 : tail) << r.notes();
        EXPECT_EQ(r.c.segs.size(), tail == 50 ? 2u : 1u);
        if (tail == 50) {
            EXPECT_EQ(r.c.segs[1].seg.rate, 40.0);
        }
        expect_plan_agrees(path, "XX.TEST..HHZ", r);
    }
}

// --- progress --------------------------------------------------------------------------------

TEST_F(InputFaults, ProgressCountsTheBytesOfAllInputs) {
    put(file("a.mseed"), int32_records(at(2024, 100), 20.0, 114 * 30));
    put(file("b.mseed"), int32_records(at(2024, 100) + 114 * 30 * kSecond / 20, 20.0, 114 * 20, 1));
    Collector c;
    ReadReport report;
    std::int64_t last = 0;
    std::vector<std::size_t> order;
    // The index passed to the callback is the input's place in the list as given, not in the order
    // of reading, so a.mseed is 1 and is reported first. Bytes accumulate over both inputs and
    // must not fall, ending at 50 x 512 = 25600. Only a change of index is recorded, so going back
    // to an earlier input would add a third entry.
    read_channel({file("b.mseed"), file("a.mseed")}, channel("XX.TEST..HHZ"), c, report,
                 [&](std::size_t i, std::int64_t bytes) {
                     EXPECT_GE(bytes, last);
                     last = bytes;
                     if (order.empty() || order.back() != i) order.push_back(i);
                 });
    EXPECT_EQ(last, 50 * kLen);
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 0}));  // a's records come first in time
}

}  // namespace
}  // namespace survey::testing
