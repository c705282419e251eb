// sweep_limits_test.cpp - the library routines at their fixed limits and one past them: the hourly
// reader's 99000 tag lines (a silent cut-off) and the LU routines' order 100 (refused above).
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "abend_capture.h"
#include "obshours.h"
#include "textio.h"
#include "trifactor.h"
#include "trisolve.h"

namespace fs = std::filesystem;

namespace {

constexpr int kHours = 8784;
constexpr int kTagLines = 99000;

// Runs each test in a fresh folder of the build tree, where the archive root "hourly/" lies.
class InWorkFolder : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(SWEEP_WORK_ROOT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "hourly" / "exor");
        fs::current_path(dir_);
    }
    void TearDown() override {
        textio::close_all();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path old_, dir_;
};

// One data record of 1958's element H for observatory ABC: base 1200, factor 10, hour j = j.
void write_record(const fs::path& path) {
    std::vector<char> rec(10 + 2 * kHours, 0);
    rec[0] = 'A'; rec[1] = 'B'; rec[2] = 'C'; rec[3] = 'H';
    const auto bits = std::bit_cast<std::uint32_t>(1200.0f);
    for (int k = 0; k < 4; ++k) rec[4 + k] = static_cast<char>(bits >> (24 - 8 * k));
    rec[9] = 10;
    for (int j = 0; j < kHours; ++j) {
        rec[10 + 2 * j] = static_cast<char>(j >> 8);
        rec[11 + 2 * j] = static_cast<char>(j & 0xff);
    }
    std::ofstream(path, std::ios::binary).write(rec.data(), static_cast<std::streamsize>(rec.size()));
}

// A tag file whose only line for ABC 58 is line `at`; every other line names XYZ.
void write_tags(const fs::path& path, int lines, int at) {
    std::ofstream out(path);
    for (int i = 1; i <= lines; ++i) out << (i == at ? "     1  ABCH58\n" : "     1  XYZH58\n");
}

struct TagCase {
    int lines;    // lines in the tag file
    int at;       // line that names ABC 58
    int found;    // expected result
};

void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.lines << " lines, ABC 58 on line " << c.at;
}

class TagLineLimit : public InWorkFolder, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TagLineLimit, MatchIsSeenOnlyWithinTheFirst99000Lines) {
    const TagCase c = GetParam();
    write_record("hourly/exor/exor5761H");
    write_tags("hourly/exor/exor5761Htag", c.lines, c.at);
    std::vector<float> values(24, -1.0f);
    int found = -1;
    std::string out;
    {
        textio::testing::OutputCapture cap(1);
        obshours(values.data(), 24, "ABC", "H", 58, found);
        out = cap.text();
    }
    EXPECT_EQ(found, c.found);
    if (c.found == 1) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(values[0], 1200.0f);
        EXPECT_EQ(values[23], 23.0f / 10.0f + 1200.0f);
    } else {
        // The cut-off is silent: only the usual not-found line, the values untouched.
        EXPECT_EQ(out, " This obs/yr not in exor.ABC  58\n");
        EXPECT_EQ(values, std::vector<float>(24, -1.0f));
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, TagLineLimit,
                         ::testing::Values(TagCase{kTagLines, kTagLines, 1},
                                           TagCase{kTagLines + 1, kTagLines + 1, 0},
                                           TagCase{kTagLines + 1, kTagLines, 1}),
                         [](const ::testing::TestParamInfo<TagCase>& i) {
                             return "lines" + std::to_string(i.param.lines) + "_match" +
                                    std::to_string(i.param.at);
                         });

// A well-conditioned system of order n with a known solution, stored with leading dimension n.
struct System {
    std::vector<double> a, x, b;
};
System make_system(int n) {
    System s;
    s.a.assign(static_cast<std::size_t>(n) * n, 0.0);
    s.x.resize(n);
    s.b.assign(n, 0.0);
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) s.a[i + j * n] = u(gen) + (i == j ? n : 0.0);
    for (int i = 0; i < n; ++i) s.x[i] = u(gen);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) s.b[i] += s.a[i + j * n] * s.x[j];
    return s;
}

TEST(LuOrderLimit, Order100IsSolved) {
    const int n = 100;
    System s = make_system(n);
    std::vector<int> iperm(n, 0);
    double parity = 0.0;
    textio::testing::AbendCapture guard;
    trifactor(s.a.data(), n, n, iperm.data(), parity);
    trisolve(s.a.data(), n, n, iperm.data(), s.b.data());
    EXPECT_TRUE(parity == 1.0 || parity == -1.0);
    double err = 0.0;
    for (int i = 0; i < n; ++i) err = std::fmax(err, std::fabs(s.b[i] - s.x[i]));
    EXPECT_LT(err, 1e-12);
}

TEST(LuOrderLimit, Order101EndsTheRunAndTouchesNothing) {
    const int n = 101;
    System s = make_system(n);
    const std::vector<double> a0 = s.a;
    std::vector<int> iperm(n, -7);
    double parity = 3.0;
    const textio::Abend ab =
        textio::testing::expect_abend([&] { trifactor(s.a.data(), n, n, iperm.data(), parity); });
    EXPECT_NE(ab.status, 0);
    EXPECT_NE(ab.report.find("101"), std::string::npos) << ab.report;
    EXPECT_EQ(s.a, a0);
    EXPECT_EQ(iperm, std::vector<int>(n, -7));
    EXPECT_EQ(parity, 3.0);
}

}  // namespace
