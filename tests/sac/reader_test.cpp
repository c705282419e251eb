// reader_test.cpp - rsac1 on small files: every status with its line, the outputs it leaves alone,
// the header record after a read, and both byte orders.
#include <bit>
#include <cstdint>

#include "sac_fixture.h"

namespace {

using sactest::Got;
using sactest::ramp;
using sactest::SacTest;

// The value read() gives nlen beforehand; finding it afterwards means that rsac1 did not store a
// count.
constexpr int kUntouched = Got::kNlen0;
constexpr float kDelta = 0.5f, kB = 2.5f;  // of every ramp() file

// The builders share one signature, taking only the byte order, so that the case table can hold
// them as function pointers.
sacwrite::File ramp10(bool le) { return ramp(10, kDelta, kB, le); }
sacwrite::File ramp12(bool le) { return ramp(12, kDelta, kB, le); }
sacwrite::File ramp0(bool le) { return ramp(0, kDelta, kB, le); }
sacwrite::File uneven(bool le) { auto f = ramp10(le); f.seti(sacwrite::kLeven, 0); return f; }
sacwrite::File leven_undef(bool le) { auto f = ramp10(le); f.seti(sacwrite::kLeven, -12345); return f; }
// The numeric words fill the first 440 bytes of the header and the character slots the rest up to
// 632. A cut at 300 therefore falls among the numbers, and one at 600 among the characters.
sacwrite::File cut_numeric(bool le) { auto f = ramp10(le); f.truncate = 300; return f; }
sacwrite::File cut_chars(bool le) { auto f = ramp10(le); f.truncate = 600; return f; }
// One byte short of a full header, with no samples that could hide the difference.
sacwrite::File cut_631(bool le) { auto f = ramp0(le); f.truncate = 631; return f; }
// Leaves six whole samples and two bytes of the seventh.
sacwrite::File cut_samples(bool le) { auto f = ramp10(le); f.truncate = 632 + 4 * 6 + 2; return f; }
sacwrite::File npts_negative(bool le) { auto f = ramp10(le); f.seti(sacwrite::kNpts, -5); return f; }

struct Case {
    const char* name;
    sacwrite::File (*file)(bool little);  // nullptr: no file of that name
    int maxpts;
    // Set smaller than maxpts to show that the array's own size limits the read as well.
    std::size_t capacity;   // 0: maxpts + 8
    int nerr;
    int nlen;               // kUntouched: the caller's value stays
    bool set;               // begin time and interval handed back
    const char* out;        // standard output, {f} standing for the file name
    int good;               // leading samples read (1, 2, 3, ...)
    // Equals good except where the file ends inside a sample. With six whole samples and half of a
    // seventh, index 6 is left unchecked and the caller's values must hold from index 7 on.
    int untouched_from;     // samples from here on keep the caller's values
};

constexpr const char* kNone = "";
constexpr const char* kErr114 = "\aERROR: Error reading file.\n";
constexpr const char* kWarn803 = "WARNING: Too many points in file: {f}\n";

// The rows show where the outputs start to change. A missing file, a header cut short or uneven
// spacing leaves nlen, begin time and interval alone. Once the header is accepted all three are
// set, even if the samples then fail: the file cut in its samples returns nlen 10 with a read
// error, and a negative NPTS or maximum returns 0.
const Case kCases[] = {
    {"all samples", ramp10, 10, 0, sac::kSuccess, 10, true, kNone, 10, 10},
    {"room to spare", ramp10, 50, 0, sac::kSuccess, 10, true, kNone, 10, 10},
    {"shortened", ramp12, 10, 0, sac::kShortRead, 10, true, kWarn803, 10, 10},
    {"maximum 0", ramp12, 0, 4, sac::kShortRead, 0, true, kWarn803, 0, 0},
    {"array smaller than maximum", ramp12, 10, 6, sac::kShortRead, 6, true, kWarn803, 6, 6},
    {"no samples, 632 bytes", ramp0, 10, 0, sac::kSuccess, 0, true, kNone, 0, 0},
    {"missing file", nullptr, 10, 0, sac::kNoSuchFile, kUntouched, false,
     "\aERROR: File does not exist: {f}\n", 0, 0},
    {"not evenly spaced", uneven, 10, 0, sac::kNotEvenlySpaced, kUntouched, false,
     "\aERROR: File is not evenly spaced: {f}\n", 0, 0},
    {"LEVEN undefined counts as even", leven_undef, 10, 0, sac::kSuccess, 10, true, kNone, 10, 10},
    {"cut in the numeric words", cut_numeric, 10, 0, sac::kReadFailed, kUntouched, false, kErr114, 0, 0},
    {"cut in the character slots", cut_chars, 10, 0, sac::kReadFailed, kUntouched, false, kErr114, 0, 0},
    {"631 bytes", cut_631, 10, 0, sac::kReadFailed, kUntouched, false, kErr114, 0, 0},
    {"cut in the samples", cut_samples, 10, 0, sac::kReadFailed, 10, true, kErr114, 6, 7},
    {"NPTS negative", npts_negative, 10, 0, sac::kReadFailed, 0, true, kErr114, 0, 0},
    {"maximum negative", ramp10, -1, 4, sac::kReadFailed, 0, true, kErr114, 0, 0},
};

// A text without the placeholder comes back unchanged, as for the read error, whose line does not
// name the file.
std::string with_name(std::string s, const std::string& name) {
    const std::size_t at = s.find("{f}");
    if (at != std::string::npos) s.replace(at, 3, name);
    return s;
}

TEST_F(SacTest, EveryStatusInBothByteOrders) {
    for (const bool little : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " (little-endian)" : " (big-endian)"));
            const std::string name = path("f.sac");
            // All cases share one file name, so the previous file has to go; otherwise the
            // missing-file case would find it.
            std::filesystem::remove(name);
            if (c.file != nullptr) make("f.sac", c.file(little));

            const Got g = read(name, c.maxpts, c.capacity);
            EXPECT_EQ(g.nerr, c.nerr);
            EXPECT_EQ(g.nlen, c.nlen);
            // 0.5 and 2.5 are exact in binary, so the values can be compared without a tolerance.
            EXPECT_EQ(g.beg, c.set ? kB : Got::kBeg0);
            EXPECT_EQ(g.del, c.set ? kDelta : Got::kDel0);
            EXPECT_EQ(g.out, with_name(c.out, name));
            for (int k = 0; k < c.good; ++k) EXPECT_EQ(g.y[k], static_cast<float>(k + 1)) << "sample " << k + 1;
            // The array is normally eight samples longer than the maximum, which makes a write
            // past the limit visible.
            for (std::size_t k = c.untouched_from; k < g.y.size(); ++k)
                EXPECT_EQ(g.y[k], Got::kY0) << "sample " << k + 1 << " was written";
            EXPECT_FALSE(sac::zbound(units::kSacFreeTop)) << "file left open";
        }
    }
}

TEST_F(SacTest, HeaderRecordBroughtIntoLineAfterAShortenedRead) {
    auto f = ramp(1200, 0.1f, 2.5f);
    f.seti(71, 1999);  // NZYEAR
    f.setk(sacwrite::kKstnm, "ANMO");
    // The event name fills a double slot of 16 characters, hence the explicit width.
    f.setk(113, "EVENT NAME LONG", 16);
    const Got g = read(make("long.sac", f), 1000);
    ASSERT_EQ(g.nerr, sac::kShortRead);
    EXPECT_EQ(sac::hdr.npts, 1000);
    // E = B + (n - 1) DELTA in single precision: 2.5 + 999 * 0.1f.
    const float e = 2.5f + 999.0f * 0.1f;
    // The expected value is computed in float throughout, like the header's. Working in double and
    // rounding at the end could differ in the last bit, and the comparison is exact.
    EXPECT_EQ(sac::hdr.e, e);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sac::hdr.e), std::bit_cast<std::uint32_t>(e));
    EXPECT_EQ(sac::hdr.nzyear, 1999);
    EXPECT_EQ(sac::hdr.nvhdr, 6);
    EXPECT_EQ(sac::hdr.kstnm.view(), "ANMO    ");
    EXPECT_EQ(sac::hdr.kevnm.view(), "EVENT NAME LONG ");
    EXPECT_EQ(sac::hdr.khole.view(), "-12345  ");
    EXPECT_EQ(sac::hdr.ka.view(), "-12345  ");
}

TEST_F(SacTest, HeaderRecordKeepsTheFileWordsWhenTheSamplesFail) {
    auto f = ramp(12, 0.25f, 1.0f);
    const float file_e = f.getf(sacwrite::kE);
    // Only three samples remain of the ten that are wanted, so the read fails after the header has
    // been taken in.
    f.truncate = 632 + 4 * 3;
    const Got g = read(make("cut.sac", f), 10);
    ASSERT_EQ(g.nerr, sac::kReadFailed);
    // Neither NPTS nor E is adjusted after a failure: NPTS stays 12, not the maximum of 10, and E
    // stays as stored in the file.
    EXPECT_EQ(sac::hdr.npts, 12);
    EXPECT_EQ(sac::hdr.e, file_e);
}

TEST_F(SacTest, NoSamplesGiveEBeforeB) {
    const Got g = read(make("empty.sac", ramp(0, 0.25f, 1.0f)), 10);
    ASSERT_EQ(g.nerr, sac::kSuccess);
    EXPECT_EQ(sac::hdr.npts, 0);
    // The formula B + (n - 1) DELTA is applied with n = 0 as well: 1.0 - 0.25 = 0.75, one interval
    // before B.
    EXPECT_EQ(sac::hdr.e, 0.75f);
}

TEST_F(SacTest, AnyVersionAndFileTypeIsReadBigEndian) {
    auto f = ramp10(false);
    // A version other than 6 is no error. It only means that the file is taken as big-endian,
    // which this one is.
    f.seti(sacwrite::kNvhdr, 1);
    f.seti(sacwrite::kIftype, 2);  // spectral file, real and imaginary
    const Got g = read(make("v1.sac", f), 10);
    EXPECT_EQ(g.nerr, sac::kSuccess);
    EXPECT_EQ(g.nlen, 10);
    EXPECT_EQ(g.y[9], 10.0f);
    EXPECT_EQ(sac::hdr.nvhdr, 1);
    EXPECT_EQ(sac::hdr.iftype, 2);
}

TEST_F(SacTest, LittleEndianOnlyWhenTheVersionWordSaysSo) {
    // Version 7 written little-endian: NVHDR is not 6 either way, so the file is taken as the
    // format's big-endian and its words come out byte-swapped.
    auto f = ramp10(true);
    f.seti(sacwrite::kNvhdr, 7);
    const Got g = read(make("le7.sac", f), 10);
    EXPECT_EQ(g.nerr, sac::kShortRead);  // NPTS 10 read big-endian is 10 << 24
    EXPECT_EQ(sac::hdr.npts, 10);  // brought into line with the 10 read
    EXPECT_EQ(g.nlen, 10);
    // Swapped, these words are tiny denormal numbers, so the bit patterns are compared to give
    // exact and readable results.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(g.del), 0x0000003fu);  // 0.5f is 3f000000
    EXPECT_EQ(std::bit_cast<std::uint32_t>(g.y[0]), 0x0000803fu);  // 1.0f is 3f800000

    // The little-endian detection also covers the header words beyond NVHDR.
    auto l = ramp10(true);
    l.seti(71, 2024);
    l.seti(sacwrite::kIftype, 3);
    // This file keeps version 6, which is recognised when read little-endian, so its other words
    // come out right.
    ASSERT_EQ(read(make("le6.sac", l), 10).nerr, sac::kSuccess);
    EXPECT_EQ(sac::hdr.nzyear, 2024);
    EXPECT_EQ(sac::hdr.iftype, 3);
    EXPECT_EQ(sac::hdr.leven, 1);
}

TEST_F(SacTest, OutputsOfAnEarlierReadSurviveAFailedOne) {
    const Got ok = read(make("ok.sac", ramp10(false)), 10);
    ASSERT_EQ(ok.nerr, sac::kSuccess);
    // The variables carry on from the good read, and rsac1 is called directly because read() would
    // start from values of its own.
    int nlen = ok.nlen, nerr = -1;
    float beg = ok.beg, del = ok.del;
    std::vector<float> y(10, 3.0f);
    // The fixed field pads the name with blanks to 80 characters; the message must show it without
    // them.
    textio::FText<80> missing(path("nothere.sac"));
    const std::string out = captured([&] { sac::rsac1(missing.view(), y, nlen, beg, del, 10, nerr); });
    EXPECT_EQ(nerr, sac::kNoSuchFile);
    EXPECT_EQ(nlen, 10);
    EXPECT_EQ(beg, kB);
    EXPECT_EQ(del, kDelta);
    EXPECT_EQ(y, std::vector<float>(10, 3.0f));
    EXPECT_EQ(out, "\aERROR: File does not exist: " + path("nothere.sac") + "\n");
}

TEST_F(SacTest, NameEndsAtItsLastNonBlank) {
    make("x.sac", ramp10(false));
    // Embedded blanks belong to the name; trailing ones do not.
    const Got g = read(path("x.sac") + "   ", 10);
    EXPECT_EQ(g.nerr, sac::kSuccess);
    // Only x.sac exists, so the name with a blank inside would be found only if inner blanks were
    // wrongly squeezed out.
    const Got h = read(path("x .sac"), 10);
    EXPECT_EQ(h.nerr, sac::kNoSuchFile);
    EXPECT_EQ(h.out, "\aERROR: File does not exist: " + path("x .sac") + "\n");
}

TEST_F(SacTest, ADirectoryOpensButCannotBeRead) {
    std::filesystem::create_directory(path("d.sac"));
    // On Linux a directory can be opened for reading, but reading from it fails. The status is
    // therefore a read error rather than an open error, and as no header was obtained nlen keeps
    // the caller's value.
    const Got g = read(path("d.sac"), 10);
    EXPECT_EQ(g.nerr, sac::kReadFailed);
    EXPECT_EQ(g.nlen, kUntouched);
    EXPECT_EQ(g.out, kErr114);
}

}  // namespace
