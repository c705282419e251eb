// obshours_test.cpp - the hourly reader on a small archive written by the tests, and getreal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abend_capture.h"
#include "obshours.h"
#include "textio.h"
#include "units.h"

namespace fs = std::filesystem;

namespace {

// 8784 is 366 * 24 and 8760 is 365 * 24. Main records have room for a leap year even when they
// hold a common year such as 1958.
constexpr int kHoursMain = 8784;
constexpr int kHours1965 = 8760;

// One station-year as the tests describe it. An hour reads back as hours[j] / factor + cmean,
// except that 9999 means missing and factor 0 makes the whole record missing.
struct Record {
    std::string obs;  // 3 characters
    char el;
    float cmean;
    std::int16_t factor;
    std::vector<std::int16_t> hours;  // the rest of the record is zeros
};

// The high byte goes first whatever the host's byte order. Callers convert negative values to
// unsigned beforehand, so -30 becomes 0xFFE2 and is stored as FF E2.
void put16(std::vector<char>& buf, std::size_t at, std::uint16_t v) {
    buf[at] = static_cast<char>(v >> 8);
    buf[at + 1] = static_cast<char>(v & 0xff);
}

// A data file of fixed-length big-endian records.
void write_data_file(const fs::path& path, int hours, const std::vector<Record>& records) {
    std::ofstream out(path, std::ios::binary);
    for (const Record& r : records) {
        // A record has a 10-byte head and two bytes per hour: 17578 bytes for 8784 hours, 17530
        // for 8760. Hours not listed stay 0, which is a valid stored value and reads back as
        // cmean, not as missing.
        std::vector<char> buf(10 + 2 * static_cast<std::size_t>(hours), 0);
        for (int i = 0; i < 3; ++i) buf[i] = r.obs[i];
        buf[3] = r.el;
        // The mean is stored as the bit pattern of a 32-bit float, upper half first: 1200.0f is
        // 0x44960000 and becomes 44 96 00 00.
        const auto bits = std::bit_cast<std::uint32_t>(r.cmean);
        put16(buf, 4, static_cast<std::uint16_t>(bits >> 16));
        put16(buf, 6, static_cast<std::uint16_t>(bits & 0xffff));
        put16(buf, 8, static_cast<std::uint16_t>(r.factor));
        for (std::size_t j = 0; j < r.hours.size(); ++j) {
            put16(buf, 10 + 2 * j, static_cast<std::uint16_t>(r.hours[j]));
        }
        out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
}

void write_text(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is completely on
    // disk before the reader opens the file.
    std::ofstream(path) << text;
}

// A small archive in a fresh folder of the build tree; the tests run inside that folder because
// the reader under test has the relative root "hourly/".
class Obshours : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so it needs this writable string and not a
        // literal. Each test gets its own folder and cannot see files left by another.
        std::string tmpl = std::string(ROUTINES_WORK_ROOT) + "/obshours.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directories("hourly/exor");
        fs::create_directories("hourly/y65");

        // With mean 1200 and factor 10 the first hours read back as 1225, missing and 1197. The
        // value in the last hour lets a test check that the record is read to its very end.
        std::vector<std::int16_t> abc58(kHoursMain, 0);
        abc58[0] = 250;
        abc58[1] = 9999;
        abc58[2] = -30;
        abc58[kHoursMain - 1] = 7;
        write_data_file("hourly/exor/exor5761H", kHoursMain,
                        {{"XYZ", 'H', 500.0f, 1, {11, 12}},
                         {"ABC", 'H', 900.0f, 0, {1, 2, 3}},
                         {"ABC", 'H', 1200.0f, 10, abc58}});
        // Columns 7-8 are not read; the element letter is read but not compared.
        write_text("hourly/exor/exor5761Htag",
                   "     1xxXYZH 58\n"
                   "     2  ABCQ 59\n"
                   "     3  ABCH 58\n"
                   "     9  BADH 61\n");

        write_data_file("hourly/y65/1965hv.Z", kHours1965,
                        {{"DEF", 'Z', 1.0f, 1, {5}}, {"ABC", 'Z', -20.5f, 4, {-2, 9999, 6}}});
        // The 1965 tag lines carry no year: whatever stands in columns 13-15 is not consulted.
        write_text("hourly/y65/1965tag.Z", "     1  DEFZ 99\n     2  ABCZ 12\n");
    }

    // The units outlive the fixture object, and the reader leaves the tag file open, so both are
    // closed here before the next test builds a new archive. The old working directory is restored
    // before the folder is deleted, so that the process does not stand in a removed directory.
    void TearDown() override {
        textio::close(units::kHourlyTags);
        textio::close(units::kHourlyData);
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // found starts at -1, which is neither of the reader's answers 0 and 1, so a call that never
    // sets it fails the comparison.
    struct Call {
        int found = -1;
        std::string out, err;
    };

    // count is passed separately from the vector's size so that a test can ask for fewer hours
    // than the vector holds. It must not exceed values.size() here, since the reader gets only a
    // bare pointer.
    Call call(std::vector<float>& values, int count, const char* obs, const char* el, int year) {
        Call c;
        textio::testing::OutputCapture out(1), err(2);
        obshours(values.data(), count, obs, el, year, c.found);
        c.err = err.text();
        c.out = out.text();
        return c;
    }

    fs::path dir_;
    fs::path old_cwd_;
};

// Preset for output values; no expected result in these tests equals it, so a place still holding
// it was not written.
constexpr float kMarker = -1.0f;

TEST_F(Obshours, Year58ElementHIsReadFromRecord3ThroughItsTagLine) {
    std::vector<float> v(kHoursMain, kMarker);
    const Call c = call(v, kHoursMain, "ABC", "H", 58);
    EXPECT_EQ(c.found, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(v[0], 1225.0f);
    EXPECT_EQ(v[1], 99999.99f);
    EXPECT_EQ(v[2], 1197.0f);
    EXPECT_EQ(v[3], 1200.0f);
    // The expected value is computed in float with the same division and addition, because 1200.7
    // has no exact float form and the comparison is exact.
    EXPECT_EQ(v[kHoursMain - 1], 7.0f / 10.0f + 1200.0f);
    EXPECT_TRUE(textio::is_open(units::kHourlyTags)) << "the tag file stays open between calls";
    EXPECT_FALSE(textio::is_open(units::kHourlyData)) << "the data file is closed after a successful read";
}

TEST_F(Obshours, OnlyTheWantedNumberOfValuesIsWritten) {
    std::vector<float> v(10, kMarker);
    EXPECT_EQ(call(v, 3, "ABC", "H", 58).found, 1);
    EXPECT_EQ(v, (std::vector<float>{1225.0f, 99999.99f, 1197.0f, kMarker, kMarker, kMarker,
                                     kMarker, kMarker, kMarker, kMarker}));
}

TEST_F(Obshours, EachCallSearchesTheTagFileFromItsFirstLine) {
    std::vector<float> v(2, kMarker);
    EXPECT_EQ(call(v, 2, "ABC", "H", 58).found, 1);
    // XYZ stands on the first tag line, before the line the first call stopped at.
    EXPECT_EQ(call(v, 2, "XYZ", "H", 58).found, 1);
    // Record 1 has factor 1 and mean 500, so its stored 11 and 12 become 511 and 512.
    EXPECT_EQ(v, (std::vector<float>{511.0f, 512.0f}));
    EXPECT_EQ(call(v, 1, "ABC", "H", 58).found, 1);
    EXPECT_EQ(v[0], 1225.0f);
}

TEST_F(Obshours, NotFoundWritesTheLineAndLeavesTheValues) {
    // The message shows the station in exactly three characters: "AB" is padded with a blank and
    // "ABCD" is cut to "ABC". The cases cover both ways to fail, a search that finds no line and a
    // year or element that the archive does not have.
    struct Case {
        const char* obs;
        const char* el;
        int year;
        const char* line;
    } cases[] = {
        {"QQQ", "H", 58, " This obs/yr not in exor.QQQ  58\n"},  // no tag line matches
        {"ABC", "H", 60, " This obs/yr not in exor.ABC  60\n"},  // the year must match too
        {"AB", "H", 56, " This obs/yr not in exor.AB   56\n"},  // below the archive
        {"ABC", "H", 81, " This obs/yr not in exor.ABC  81\n"},  // above it
        {"ABCD", "X", 65, " This obs/yr not in exor.ABC  65\n"},  // 1965 has only H, Z, D
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        std::vector<float> v(4, kMarker);
        const Call c = call(v, 4, k.obs, k.el, k.year);
        EXPECT_EQ(c.found, 0);
        EXPECT_EQ(c.out, k.line);
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(v, std::vector<float>(4, kMarker));
    }
}

TEST_F(Obshours, YearsOutsideTheArchiveOpenNothing) {
    // The working directory stays the test's folder, so the relative root no longer exists and the
    // calls can return 0 only if they decide from year and element alone.
    fs::remove_all("hourly");  // any attempt to open a file would now end the run
    std::vector<float> v(1, kMarker);
    EXPECT_EQ(call(v, 1, "ABC", "H", 90).found, 0);
    EXPECT_EQ(call(v, 1, "ABC", "X", 65).found, 0);
    EXPECT_FALSE(textio::is_open(units::kHourlyTags));
    EXPECT_FALSE(textio::is_open(units::kHourlyData));
}

TEST_F(Obshours, Year65ZUsesThe1965PairWithoutTheYearField) {
    std::vector<float> v(kHours1965, kMarker);
    const Call c = call(v, kHours1965, "ABC", "Z", 65);
    EXPECT_EQ(c.found, 1);
    EXPECT_EQ(c.out, "");
    // Record 2 of 17530-byte records.
    EXPECT_EQ(v[0], -2.0f / 4.0f + -20.5f);
    // The missing code 9999 is recognised before scaling; treated as a number it would give 9999 /
    // 4 - 20.5 = 2479.25.
    EXPECT_EQ(v[1], 99999.99f);
    EXPECT_EQ(v[2], 6.0f / 4.0f + -20.5f);
    EXPECT_EQ(v[3], -20.5f);
}

TEST_F(Obshours, RecordWithScaleFactorZeroIsAllMissingWithANote) {
    std::vector<float> v(5, kMarker);
    // The tag line says element Q: the letter is read but not compared.
    const Call c = call(v, 5, "ABC", "H", 59);
    // The record was located, so found is 1 although no hour is usable; a caller has to look at
    // the values to notice it.
    EXPECT_EQ(c.found, 1);
    EXPECT_EQ(v, std::vector<float>(5, 99999.99f));
    EXPECT_NE(c.err.find("scale factor 0"), std::string::npos) << c.err;
    EXPECT_EQ(c.out, "");
}

TEST_F(Obshours, CountAboveTheRecordsHoursEndsTheRunTouchingNothing) {
    // The limit depends on the year: 8761 hours would fit a main record but are one too many for
    // 1965. The vector is longer than both counts, so the marker check covers its whole length
    // without the test itself overrunning.
    struct Case {
        const char* el;
        int year;
        int count;
    } cases[] = {{"H", 58, kHoursMain + 1}, {"Z", 65, kHours1965 + 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.year);
        std::vector<float> v(kHoursMain + 10, kMarker);
        int found = 5;
        const textio::Abend ab =
            textio::testing::expect_abend([&] { obshours(v.data(), k.count, "ABC", k.el, k.year, found); });
        EXPECT_NE(ab.status, 0);
        EXPECT_NE(ab.report.find("count"), std::string::npos) << ab.report;
        EXPECT_EQ(v, std::vector<float>(kHoursMain + 10, kMarker));
        EXPECT_FALSE(textio::is_open(units::kHourlyData));
    }
}

TEST_F(Obshours, MissingFilesAndBadRecordNumbersEndTheRun) {
    std::vector<float> v(4, kMarker);
    // The archive from SetUp has only H files for the main years and only Z files for 1965, so
    // asking for D selects names that do not exist.
    int found = 0;
    // No files for the element D, neither of 1958 nor of 1965.
    for (int year : {58, 65}) {
        SCOPED_TRACE(year);
        const textio::Abend ab =
            textio::testing::expect_abend([&] { obshours(v.data(), 4, "ABC", "D", year, found); });
        EXPECT_NE(ab.status, 0);
    }
    // A tag line whose record number is not an integer.
    write_text("hourly/exor/exor6264Htag", "     1  ABCH 62\n    x2  ABCH 63\n");
    write_data_file("hourly/exor/exor6264H", kHoursMain, {{"ABC", 'H', 0.0f, 1, {}}});
    const textio::Abend bad_line =
        textio::testing::expect_abend([&] { obshours(v.data(), 4, "ABC", "H", 63, found); });
    EXPECT_NE(bad_line.status, 0);
    // BAD points at record 9 of a file of three records.
    const textio::Abend ab = textio::testing::expect_abend([&] { obshours(v.data(), 4, "BAD", "H", 61, found); });
    EXPECT_NE(ab.status, 0);
    // One check covers all four failed calls, since they share v: none of them stored an hour
    // before the run ended.
    EXPECT_EQ(v, std::vector<float>(4, kMarker));
}

TEST(Getreal, ConvertsStoredHours) {
    struct Case {
        std::int16_t idat;
        std::int16_t factor;
        float cmean;
        float value;
    } cases[] = {
        {250, 10, 1200.0f, 1225.0f},
        {9999, 10, 1200.0f, 99999.99f},
        {-5, 2, 0.5f, -2.0f},
        {9999, 1, 0.0f, 99999.99f},
        {-32768, 1, 0.0f, -32768.0f},
        {1, 3, 0.0f, 1.0f / 3.0f},
    };
    for (const Case& k : cases) {
        float v = kMarker;
        getreal(&v, &k.idat, 1, k.factor, k.cmean);
        EXPECT_EQ(v, k.value) << k.idat << " / " << k.factor << " + " << k.cmean;
    }
}

TEST(Getreal, ScaleFactorZeroMarksEveryValueMissing) {
    const std::int16_t idat[3] = {1, 9999, -4};
    // The array has one place more than the count of 3, so the last marker shows that the missing
    // value is not written past the requested hours.
    float v[4] = {kMarker, kMarker, kMarker, kMarker};
    textio::testing::OutputCapture capture(2);
    getreal(v, idat, 3, 0, 100.0f);
    const std::string err = capture.text();
    EXPECT_EQ(v[0], 99999.99f);
    EXPECT_EQ(v[1], 99999.99f);
    EXPECT_EQ(v[2], 99999.99f);
    EXPECT_EQ(v[3], kMarker);
    EXPECT_NE(err.find("scale factor 0"), std::string::npos) << err;
}

}  // namespace
