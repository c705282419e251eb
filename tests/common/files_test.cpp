// files_test.cpp - units and files: open modes and statuses, truncation, rewind, records without a
// line end, FIFOs and overlong records, direct access, the open error, and the ends of a run
// (abend, stop, lost standard output) with their flushing.
#include "abend_capture.h"
#include "textio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using textio::Rd;

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tio_files_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        textio::close_all();
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(Files, OutputsEndWithWhatTheirOpeningWrote) {
    const std::string p = path("out.txt");
    ASSERT_EQ(textio::open(10, p + "   ", textio::Mode::Write, textio::Status::New), Rd::Ok);  // blanks dropped
    EXPECT_TRUE(textio::is_open(10));
    EXPECT_EQ(textio::unit_name(10), p);
    textio::fwrite(10, "(1x,g15.7,1x,i6)", {0.5f, 4});
    textio::ldwrite(10, {"second"});
    textio::write_line(10, "third");
    textio::close(10);
    EXPECT_EQ(slurp(p), "   0.5000000          4\n second\nthird\n");

    // Opened again as an output: old content beyond the new records is gone, also after a rewind.
    ASSERT_EQ(textio::open(11, p, textio::Mode::Write), Rd::Ok);
    textio::write_line(11, "a");
    textio::write_line(11, "b");
    textio::rewind(11);
    textio::write_line(11, "x");
    textio::close(11);
    EXPECT_EQ(slurp(p), "x\n");

    // An output opened and closed without a record is empty, whatever its status.
    ASSERT_EQ(textio::open(11, p, textio::Mode::Write), Rd::Ok);
    textio::close(11);
    EXPECT_EQ(slurp(p), "");
    put(p, "old\n");
    ASSERT_EQ(textio::open(11, p, textio::Mode::Write, textio::Status::Old), Rd::Ok);
    textio::close(11);
    EXPECT_EQ(slurp(p), "");
    textio::close(11);  // not connected: nothing happens
    EXPECT_FALSE(textio::is_open(11));
}

TEST_F(Files, InputsAreNeverWrittenOrCut) {
    const std::string p = path("in.txt");
    put(p, "one\ntwo\n");
    ASSERT_EQ(textio::open(12, p, textio::Mode::Read), Rd::Ok);
    std::string rec;
    ASSERT_EQ(textio::read_line(12, rec), Rd::Ok);
    EXPECT_EQ(rec, "one");
    textio::Abend e = textio::testing::expect_abend([] { textio::write_line(12, "three"); });
    EXPECT_NE(e.report.find("cannot be used for this transfer (opened for reading)\n  unit 12, file \"" +
                            p + "\"\n  transfer: writing"),
              std::string::npos) << e.report;
    textio::rewind(12);
    ASSERT_EQ(textio::read_line(12, rec), Rd::Ok);
    EXPECT_EQ(rec, "one");
    textio::close(12);
    EXPECT_EQ(slurp(p), "one\ntwo\n");

    // An output is not read back.
    ASSERT_EQ(textio::open(13, path("o.txt"), textio::Mode::Write), Rd::Ok);
    e = textio::testing::expect_abend([&] { textio::read_line(13, rec); });
    EXPECT_NE(e.report.find("(opened for writing)"), std::string::npos) << e.report;
}

TEST_F(Files, RecordsWithoutLineEndAndSkippingRecords) {
    const std::string p = path("in.txt");
    std::string text;
    for (int i = 1; i <= 13; ++i) text += std::to_string(i) + "\n";
    put(p, text + "last\r\nno end");
    ASSERT_EQ(textio::open(12, p, textio::Mode::Read, textio::Status::Old), Rd::Ok);
    int v = 0, w = 0;
    ASSERT_EQ(textio::fread(12, "(/)", {}), Rd::Ok);  // skips two records
    ASSERT_EQ(textio::fread(12, "(i2,/,i2)", {&v, &w}), Rd::Ok);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(w, 4);
    ASSERT_EQ(textio::fread(12, "(8(/))", {}), Rd::Ok);  // skips nine: 5 to 13
    textio::FText<6> t;
    ASSERT_EQ(textio::fread(12, "(a)", {&t}), Rd::Ok);
    EXPECT_EQ(t.view(), "last  ");  // a carriage return before the line end is not data
    ASSERT_EQ(textio::fread(12, "(a)", {&t}), Rd::Ok);
    EXPECT_EQ(t.view(), "no end");
    EXPECT_EQ(textio::fread(12, "(a)", {&t}, textio::kEnd), Rd::End);
}

TEST_F(Files, OpenStatuses) {
    const std::string p = path("f.dat");
    ASSERT_EQ(textio::open(20, p, textio::Mode::Read), Rd::Ok);  // default status creates a missing file
    int v = 0;
    EXPECT_EQ(textio::ldread(20, {&v}, textio::kEnd), Rd::End);
    textio::close(20);
    EXPECT_TRUE(fs::exists(p));

    // New on an existing file: the caller may ask again, or the run ends with the open error.
    EXPECT_EQ(textio::open(21, p, textio::Mode::Write, textio::Status::New, textio::kErr), Rd::Error);
    EXPECT_FALSE(textio::is_open(21));
    textio::Abend e = textio::testing::expect_abend([&] { textio::open(21, p, textio::Mode::Write, textio::Status::New); });
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.report, "I/O error 5021: file already exists\n  unit 21, file \"" + p +
                            "\"\n  opening, status new\n");

    const std::string q = path("missing.dat");
    EXPECT_EQ(textio::open(22, q, textio::Mode::Read, textio::Status::Old, textio::kErr), Rd::Error);
    e = textio::testing::expect_abend([&] { textio::open(22, q, textio::Mode::Read, textio::Status::Old); });
    EXPECT_NE(e.report.find("5020: file not found"), std::string::npos) << e.report;
    EXPECT_FALSE(fs::exists(q));

    e = textio::testing::expect_abend([&] { textio::open(23, dir_.string(), textio::Mode::Read); });
    EXPECT_NE(e.report.find("cannot open file"), std::string::npos) << e.report;
}

TEST_F(Files, DirectAccessRecords) {
    const std::string p = path("hourly.bin");
    // Three records of 8 bytes: a big-endian integer and a big-endian real each.
    std::string bytes;
    const unsigned char recs[3][8] = {{0, 0, 0, 1, 0x3f, 0x80, 0, 0},
                                      {0xff, 0xff, 0xff, 0xfe, 0xc0, 0x20, 0, 0},
                                      {0, 0, 1, 0, 0, 0, 0, 0}};
    for (auto& r : recs) bytes.append(reinterpret_cast<const char*>(r), 8);
    put(p, bytes + "xyz");  // a partial fourth record
    ASSERT_EQ(textio::open_direct(30, p, 8), Rd::Ok);
    std::uint8_t buf[8] = {};
    ASSERT_EQ(textio::read_direct(30, 2, buf), Rd::Ok);
    EXPECT_EQ(textio::be_i32(buf), -2);
    EXPECT_EQ(textio::be_f32(buf + 4), -2.5f);
    ASSERT_EQ(textio::read_direct(30, 1, buf), Rd::Ok);
    EXPECT_EQ(textio::be_i32(buf), 1);
    EXPECT_EQ(textio::be_f32(buf + 4), 1.0f);
    EXPECT_EQ(textio::be_i16(buf + 4), 0x3f80);
    EXPECT_EQ(textio::read_direct(30, 4, buf, textio::kErr), Rd::Error);
    EXPECT_EQ(textio::read_direct(30, 0, buf, textio::kErr), Rd::Error);
    textio::Abend e = textio::testing::expect_abend([&] { textio::read_direct(30, 9, buf); });
    EXPECT_NE(e.report.find("record past end of file"), std::string::npos) << e.report;
    EXPECT_NE(e.report.find("reading, direct, unformatted, external"), std::string::npos) << e.report;
    EXPECT_EQ(textio::open_direct(31, path("none.bin"), 8, textio::Status::Old, textio::kErr), Rd::Error);
}

TEST_F(Files, UnitsThatCannotServeTheTransfer) {
    struct Case { const char* what; void (*run)(); const char* text; };
    const Case cases[] = {
        {"unit never opened", [] { textio::ldwrite(44, {"x"}); }, "unit not connected"},
        {"unit out of range", [] { textio::ldwrite(100, {"x"}); }, "bad unit number"},
        {"reading standard output", [] { int v; textio::ldread(6, {&v}); }, "cannot be used"},
        {"writing standard input", [] { textio::ldwrite(5, {"x"}); }, "cannot be used"},
        {"opening a console unit", [] { textio::open(6, "x", textio::Mode::Write); }, "cannot be used"},
    };
    for (const auto& c : cases) {
        textio::Abend e = textio::testing::expect_abend(c.run);
        EXPECT_NE(e.report.find(c.text), std::string::npos) << c.what << "\n" << e.report;
    }
}

// Reads the FIFO `p` fed by a child that writes two records and closes; reports on standard error
// what was read and whether the end was seen, and exits 0.
[[noreturn]] void read_fed_fifo(const std::string& p) {
    ::alarm(10);  // a read that waits for ever fails the test instead of hanging it
    if (::fork() == 0) {
        int fd = ::open(p.c_str(), O_WRONLY);
        const char text[] = "1 2\n3\n";
        bool ok = fd >= 0 && ::write(fd, text, sizeof text - 1) == sizeof text - 1;
        ::_exit(ok ? 0 : 1);
    }
    textio::open(60, p, textio::Mode::Read, textio::Status::Old);
    int a = 0, b = 0, c = 0, d = 0;
    textio::ldread(60, {&a, &b});
    textio::ldread(60, {&c});
    bool ended = textio::ldread(60, {&d}, textio::kEnd) == Rd::End;
    std::fprintf(stderr, "%d %d %d %s", a, b, c, ended ? "end" : "more");
    std::exit(0);
}

// Reads a record of /dev/zero; where the build allows it the address space is limited, so that a
// reader that grows its record does not take the machine's memory with it.
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

[[noreturn]] void read_endless_device() {
#if !defined(ADDRESS_SANITIZER)  // its shadow memory lies far beyond any such limit
    const rlimit lim{rlim_t{512} << 20, rlim_t{512} << 20};
    ::setrlimit(RLIMIT_AS, &lim);
#endif
    ::alarm(20);
    textio::open(62, "/dev/zero", textio::Mode::Read, textio::Status::Old);
    std::string rec;
    textio::read_line(62, rec, textio::kEnd);
    std::exit(0);
}

// A FIFO given as an input sees its end when its writer closes.
TEST_F(Files, FifoInputEndsWhenItsWriterCloses) {
    const std::string p = path("fifo");
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    EXPECT_EXIT(read_fed_fifo(p), ::testing::ExitedWithCode(0), "^1 2 3 end$");
}

// Endless input without a line end: the record stops at 1 MiB with the report, however the
// caller handles the end and unreadable values.
TEST_F(Files, OverlongRecordEndsTheRun) {
    const std::string p = path("long.txt");
    put(p, std::string(1 << 20, 'x') + "\n" + std::string((1 << 20) + 1, 'y') + "\n");
    ASSERT_EQ(textio::open(61, p, textio::Mode::Read), Rd::Ok);
    std::string rec;
    ASSERT_EQ(textio::read_line(61, rec), Rd::Ok);  // 1 MiB exactly is still a record
    EXPECT_EQ(rec.size(), std::size_t{1} << 20);
    float v = 0.0f;
    textio::Abend e = textio::testing::expect_abend([&] { textio::ldread(61, {&v}, textio::kBoth); });
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.report, "I/O error 5041: record too long (more than 1048576 characters)\n  unit 61, "
                        "file \"" + p + "\"\n  transfer: reading, sequential, list-directed, external\n");
    if (!fs::exists("/dev/zero")) return;
    EXPECT_EXIT(read_endless_device(), ::testing::ExitedWithCode(2), "^I/O error 5041: record too long");
}

TEST_F(Files, DevicesAndWriteFailures) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ASSERT_EQ(textio::open(51, "/dev/null", textio::Mode::Write), Rd::Ok);  // a device has no end to cut: fine
    textio::write_line(51, "gone");
    textio::close(51);
    ASSERT_EQ(textio::open(50, "/dev/full", textio::Mode::Write), Rd::Ok);
    textio::write_line(50, "lost");
    textio::Abend e = textio::testing::expect_abend([] { textio::close(50); });
    EXPECT_NE(e.status, 0);
    EXPECT_NE(e.report.find("write failure"), std::string::npos) << e.report;
    EXPECT_NE(e.report.find("unit 50, file \"/dev/full\"\n"), std::string::npos) << e.report;
    EXPECT_FALSE(textio::is_open(50));
}

TEST(RunEnds, StopGoesThroughAbend) {
    textio::Abend e = textio::testing::expect_abend([] { textio::stop("2000", 1); });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.report, "STOP: 2000\n");
    e = textio::testing::expect_abend([] { textio::stop(); });
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.report, "");
}

TEST(RunEnds, CaptureRestoresThePreviousHandler) {
    EXPECT_EQ(textio::set_abend_handler(nullptr), nullptr);
    {
        textio::testing::AbendCapture guard;
        EXPECT_THROW(textio::abend(3, "x\n"), textio::testing::AbendThrown);
    }
    EXPECT_EQ(textio::set_abend_handler(nullptr), nullptr);
}

// The default handler, in a child process: output flushed first, report on standard error.
TEST(RunEndsDeathTest, DefaultHandlerFlushesReportsAndExits) {
    const std::string p = (fs::temp_directory_path() / ("tio_abend_" + std::to_string(::getpid()))).string();
    EXPECT_EXIT(
        {
            textio::open(40, p, textio::Mode::Write, textio::Status::Unknown);
            textio::write_line(40, "written before the end");
            textio::testing::StdinFeed in("");
            int v;
            textio::ldread(5, {&v});
        },
        ::testing::ExitedWithCode(2), "I/O error 5001: end of file\n  unit 5, file \"stdin\"");
    EXPECT_EQ(slurp(p), "written before the end\n");
    fs::remove(p);
    EXPECT_EXIT(textio::stop("2000"), ::testing::ExitedWithCode(0), "^STOP: 2000\n$");
    EXPECT_EXIT(textio::stop("2000", 1), ::testing::ExitedWithCode(1), "^STOP: 2000\n$");
    EXPECT_EXIT(textio::stop(), ::testing::ExitedWithCode(0), "^$");
}

// Standard output on a full device: the normal end and every abnormal end say so in one line on
// standard error, and none of them ends with status 0.
TEST(RunEndsDeathTest, LostStandardOutputEndsTheRunNonZero) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto lose_output = [] {
        if (!std::freopen("/dev/full", "w", stdout)) std::_Exit(99);
        textio::ldwrite(6, {"a prompt that never arrives"});
    };
    const std::string line =
        "I/O error 5108: write failure \\(No space left on device\\), unit 6, file \"stdout\"\n";
    EXPECT_EXIT({ lose_output(); textio::finish(); std::exit(0); }, ::testing::ExitedWithCode(2),
                "^" + line + "$");
    EXPECT_EXIT({ lose_output(); textio::stop(); }, ::testing::ExitedWithCode(2), "^" + line + "$");
    EXPECT_EXIT({ lose_output(); textio::stop("2000", 1); }, ::testing::ExitedWithCode(1),
                "^STOP: 2000\n" + line + "$");
    // Lost before the console is read (the prompt is flushed then), and an input error after it.
    EXPECT_EXIT(
        {
            lose_output();
            textio::testing::StdinFeed in("");
            int v;
            textio::ldread(5, {&v});
        },
        ::testing::ExitedWithCode(2), "^I/O error 5001: end of file\n(.*\n)*" + line + "$");
}

TEST(RunEnds, StandardUnitsAndProcessorTime) {
    std::string out_text, err_text;
    {
        textio::testing::OutputCapture out(1), err(2);  // test failures would be captured too
        textio::ldwrite(6, {"Elapsed time = ", 1.5f});
        textio::fwrite(0, "('Warning',i5)", {3});
        out_text = out.text();
        err_text = err.text();
    }
    EXPECT_EQ(out_text, " Elapsed time =     1.50000\n");
    EXPECT_EQ(err_text, "Warning    3\n");
    float user = -1.0f, sys = -1.0f;
    textio::cpu_times(user, sys);
    EXPECT_GE(user, 0.0f);
    EXPECT_GE(sys, 0.0f);
    EXPECT_EQ(textio::unit_name(5), "stdin");
    EXPECT_EQ(textio::unit_name(6), "stdout");
    EXPECT_EQ(textio::unit_name(0), "stderr");
}

}  // namespace
