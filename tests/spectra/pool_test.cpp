// One band pool through the scale estimates, the Huber and EXPWT passes, the jackknife and both
// quantile-plot blocks, on the designed worked example.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "spectral.h"
#include "textio.h"

namespace {

using scratch_files::read_lines;
using scratch_files::safe_name;

// Writes through a layer unit into a scratch file and hands back its records.
class UnitFile {
public:
    // The file name joins the unit number and the running test's name, so two units open in one
    // test get separate files. Any leftover file is removed before the open, which asks for a new
    // one.
    explicit UnitFile(int unit) : unit_(unit) {
        path_ = ::testing::TempDir() + "spectra_unit_" + std::to_string(unit) + "_" +
                safe_name();
        std::remove(path_.c_str());
        textio::open(unit_, path_, textio::Mode::Write, textio::Status::New);
    }
    ~UnitFile() {
        textio::close(unit_);
        std::remove(path_.c_str());
    }
    // Closes the unit first so that everything written has reached the file before it is read.
    // Nothing more can be written through the unit afterwards, and the destructor closes it a
    // second time.
    std::vector<std::string> records() {
        textio::close(unit_);
        return read_lines(path_);
    }
    int unit() const { return unit_; }

private:
    int unit_;
    std::string path_;
};

// The tables start zeroed and stay available after run(), so a test can read the weights or pass
// the same tables on to the jackknife and plot blocks.
struct Pool {
    spectral::PoolTables t{};
    float scale = 0.0f;
    unsigned flags = 0;
    // Copies the values into t.temp without a bounds check, so they must fit that table. The
    // frequency is fixed at 0.25, which is the number the convergence messages print. A uin of 99
    // asks for a threshold computed from the pool size, while other values serve as the threshold
    // themselves.
    float run(const std::vector<float>& values, int nscal, float uin) {
        for (size_t i = 0; i < values.size(); ++i) t.temp[i] = values[i];
        const int nt = static_cast<int>(values.size());
        return spectral::robust(t.temp, nt, static_cast<float>(nt), nscal, uin,
                                spectral::overflow_threshold(), 0.25f, scale, t.res, t.restmp, t.wt,
                                flags);
    }
};

TEST(Pool, OverflowThresholdAndMedian) {
    // This is the natural logarithm of the largest float, about 3.4028e38: exp() of a larger
    // argument overflows single precision.
    EXPECT_NEAR(spectral::overflow_threshold(), 88.72284f, 1e-4f);
    const float odd[] = {1, 2, 9};
    const float even[] = {1, 2, 3, 10};
    EXPECT_EQ(spectral::median_sorted(odd, 3), 2.0f);
    // An even count averages the two middle values: (2 + 3) / 2 = 2.5.
    EXPECT_EQ(spectral::median_sorted(even, 4), 2.5f);
    EXPECT_EQ(spectral::median_sorted(odd, 1), 1.0f);
}

TEST(Pool, ScaleEstimates) {
    // These are the residuals of 1, 2, 3, 10 about their median 2.5. For choice 0, the third less
    // the first is 0.5 + 1.5 = 2, and 2 / (2 ln 3) = 0.91024. For choice 1, the absolute values
    // 0.5, 0.5, 1.5, 7.5 have median 1, and 1 / 0.9624236 = 1.03904.
    const float res[] = {-1.5f, -0.5f, 0.5f, 7.5f};
    float restmp[5];
    EXPECT_NEAR(spectral::scale_estimate(0, res, restmp, 4, 4.0f, -1.0f), 0.91024f, 1e-5f);
    EXPECT_NEAR(spectral::scale_estimate(1, res, restmp, 4, 4.0f, -1.0f), 1.03904f, 1e-5f);
    EXPECT_EQ(spectral::scale_estimate(2, res, restmp, 4, 4.0f, -1.0f), -1.0f);  // no estimate
    // The input is deliberately unsorted. Its absolute values in order are 0, 1, 2, 3, 4, so the
    // middle one is 2.
    const float five[] = {3.0f, -1.0f, 0.0f, 4.0f, -2.0f};  // odd nt: middle deviation / 0.9624236
    EXPECT_NEAR(spectral::scale_estimate(1, five, restmp, 5, 5.0f, 0.0f), 2.0f / 0.9624236f, 1e-6f);
}

struct RobustCase {
    int nscal;
    float sryy;
    std::vector<float> wt;  // empty: not checked
};

class RobustExample : public ::testing::TestWithParam<RobustCase> {};

TEST_P(RobustExample, PoolOneTwoThreeTen) {
    const RobustCase& c = GetParam();
    Pool p;
    // The outlier 10 ends with weight 0, so the estimate is the weighted mean of the rest:
    // (0.99999 + 2 * 0.99986 + 3 * 0.99704) / 2.99689 = 1.9990.
    EXPECT_NEAR(p.run({1, 2, 3, 10}, c.nscal, 99.0f), c.sryy, 1e-4f);
    EXPECT_EQ(p.flags, 0u);
    for (size_t i = 0; i < c.wt.size(); ++i) EXPECT_NEAR(p.t.wt[i], c.wt[i], 1e-5f) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RobustExample,
                         ::testing::Values(RobustCase{0, 1.9990f, {0.99999f, 0.99986f, 0.99704f, 0}},
                                           RobustCase{1, 1.9993f, {}}));

TEST(Pool, JackknifeOfTheExample) {
    Pool p;
    const float sryy = p.run({1, 2, 3, 10}, 0, 99.0f);
    float lo = 0, hi = 0;
    unsigned flags = 0;
    spectral::jackknife(p.t.temp, p.t.wt, 4, 4.0f, sryy, p.t.syyd1, lo, hi, flags);
    // Each entry is the logarithm of the weighted mean with one member left out. Without member 1
    // it is ln((2 * 0.99986 + 3 * 0.99704) / 1.9969) = ln 2.4993 = 0.9160. Leaving out member 4,
    // whose weight is 0, gives back ln 1.9990 = 0.6927.
    const float syyd1[] = {0.9160f, 0.6924f, 0.4054f, 0.6927f};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p.t.syyd1[i], syyd1[i], 1e-4f) << i;
    EXPECT_NEAR(lo, 1.0806f, 1e-4f);
    EXPECT_NEAR(hi, 3.6982f, 2e-4f);
    // The limits are symmetric about the estimate on a logarithmic scale, so their product is its
    // square: 1.0806 * 3.6982 = 3.996 = 1.9990 squared.
    EXPECT_NEAR(lo * hi, sryy * sryy, 1e-5f);
    EXPECT_EQ(flags, 0u);
}

TEST(Pool, FixedThresholdAndPoolsOfManyMembers) {
    // uin other than 99 is used as given; a pool of values far below u0 scale units above the
    // estimate keeps weights near 1 and a robust estimate near the plain average.
    Pool p;
    std::vector<float> v;
    // The values cycle through 1.00 to 1.06, so no member stands out enough to lose weight.
    for (int i = 0; i < 100; ++i) v.push_back(1.0f + 0.01f * static_cast<float>(i % 7));
    float mean = 0;
    for (float x : v) mean += x;
    mean /= 100.0f;
    EXPECT_NEAR(p.run(v, 0, 99.0f), mean, 0.01f * mean);
    for (int i = 0; i < 100; ++i) EXPECT_GT(p.t.wt[i], 0.99f);
    Pool q;
    EXPECT_NEAR(q.run({1, 2, 3, 10}, 0, 2.7725887f), 1.9990f, 1e-4f);  // = 2 ln 4, as with 99
}

TEST(Pool, StagesThatDoNotSettleSayso) {
    // A negative estimate can never pass |x - xo| <= 0.01 xo: ten passes of each stage.
    Pool p;
    ::testing::internal::CaptureStdout();
    p.run({-1, -2, -3, -4, -5}, 0, 99.0f);
    // The layer's pending output has to reach stdout before the capture is read, or the messages
    // could be missing from it.
    textio::flush_all();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Equality, not a bit test: no other flag may be raised along with these two.
    EXPECT_EQ(p.flags, spectral::kHuberNoConvergence | spectral::kExpwtNoConvergence);
    EXPECT_EQ(out,
              "  Huber computation did not converge at frequency=   0.250000\n"
              "  EXPWT computation did not converge at frequency=   0.250000\n");
}

TEST(Pool, SingleMemberStaysInsideThePool) {
    Pool p;
    // The only residual is 4 - 4 = 0, so there is no spread to scale by, and the estimate comes
    // out as NaN instead of a number that looks valid.
    const float sryy = p.run({4.0f}, 0, 99.0f);
    EXPECT_TRUE(p.flags & spectral::kSingleMember);
    EXPECT_TRUE(p.flags & spectral::kZeroScale);
    EXPECT_TRUE(std::isnan(sryy));
    // Both start at a finite value so that a NaN found later must have been written by jackknife.
    float lo = 1, hi = 1;
    unsigned flags = 0;
    spectral::jackknife(p.t.temp, p.t.wt, 1, 1.0f, sryy, p.t.syyd1, lo, hi, flags);
    EXPECT_EQ(flags, spectral::kJackknifeZeroWeight);
    EXPECT_TRUE(std::isnan(lo));
}

// The pool is in member order. Each expected list opens with a header holding the frequency and
// the row count, followed by rows of theoretical quantile, scaled value and original member
// number, in ascending order of value.
struct BlockCase {
    std::vector<float> pool;
    std::vector<std::string> raw, weighted;
};

class PlotBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(PlotBlocks, RawAndWeightedRecords) {
    const BlockCase& c = GetParam();
    Pool p;
    p.run(c.pool, 0, 99.0f);
    UnitFile raw(units::kQqRaw), weighted(units::kQqWeighted);
    // After run() t.res holds residuals, but the raw block needs the pool values. They are copied
    // so that t.temp stays in member order, matching t.wt, for the weighted block.
    for (int i = 0; i < 4; ++i) p.t.res[i] = p.t.temp[i];
    spectral::qq_raw_block(raw.unit(), 0.125f, p.t.res, p.t.xindex1, 4, 4.0f);
    spectral::qq_weighted_block(weighted.unit(), 0.125f, p.t.temp, p.t.wt, p.t.xindex2, 4);
    EXPECT_EQ(raw.records(), c.raw);
    EXPECT_EQ(weighted.records(), c.weighted);
}

// The weighted member 1 is 1.3118434 in exact arithmetic (quoted as 1.311843 in the worked
// example); the single-precision product of the scale and the weighted value is 1.31184351,
// which edits as 1.311844.
const std::vector<std::string> kRawValues = {
    "  0.2670629      0.5298129       1.000000    ",
    "  0.9400073       1.059626       2.000000    ",
    "   1.961659       1.589439       3.000000    ",
    "   4.158883       5.298129       4.000000    "};

// Row i of n has quantile -2 ln(1 - (i - 0.5) / n): the first of four gives -2 ln 0.875 =
// 0.2670629. Values are scaled to a mean square of 8, so 1, 2, 3, 10 are multiplied by sqrt(32 /
// 114) = 0.5298129. The weighted block drops the zero-weight member 10, which leaves n = 3 and a
// first quantile of -2 ln(5/6) = 0.3646432. The second case reorders the pool, and only the member
// numbers change.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlotBlocks,
    ::testing::Values(
        BlockCase{{1, 2, 3, 10},
                  {"   0.1250000          4", " " + kRawValues[0], " " + kRawValues[1],
                   " " + kRawValues[2], " " + kRawValues[3]},
                  {"   0.1250000          3", "   0.3646432       1.311844       1.000000    ",
                   "    1.386294       2.623335       2.000000    ",
                   "    3.583519       3.923924       3.000000    "}},
        BlockCase{{10, 3, 1, 2},
                  {"   0.1250000          4", "   0.2670629      0.5298129       3.000000    ",
                   "   0.9400073       1.059626       4.000000    ",
                   "    1.961659       1.589439       2.000000    ",
                   "    4.158883       5.298129       1.000000    "},
                  {"   0.1250000          3", "   0.3646432       1.311844       3.000000    ",
                   "    1.386294       2.623335       4.000000    ",
                   "    3.583519       3.923924       2.000000    "}}));

// With no weighted member there is nothing to scale by, so the block must stop after a header with
// count 0.
TEST(Pool, WeightedBlockOfAllZeroWeightsIsAHeaderOnly) {
    UnitFile weighted(units::kQqWeighted);
    float temp[3] = {1, 2, 3}, wt[3] = {0, 0, 0}, xindex2[3];
    spectral::qq_weighted_block(weighted.unit(), 0.5f, temp, wt, xindex2, 3);
    EXPECT_EQ(weighted.records(), std::vector<std::string>{"   0.5000000          0"});
}

}  // namespace
