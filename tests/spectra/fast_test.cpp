// The band phase against its literal form (full sorts, every leave-one-out sum afresh): the same
// bits in every band table and the same plot files, for awkward pools and both vector kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "fastpath.h"
#include "reference.h"
#include "spectral.h"
#include "textio.h"

using spectral::kMaxSections;
using spectral::kSyyRows;

namespace {

enum class Fill { Exponential, Ties, Negative, Zeros, NotFinite, Transients };

// nband is the width of the second range of bands; the first is fixed at width 1. A pool holds
// nsect times the width, so 37 sections and width 13 give 481 members. A uin of 0 leaves out the
// comparison of the robust results.
struct FastCase {
    Fill fill;
    int nsect;
    int nband;
    int nscal;
    float uin;
};

// A file that was never made reads as an empty string, so two missing files would compare equal;
// the test therefore checks that the reference's raw plot file is not empty.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Result {
    int l = 0;
    bool cut = false;
    // Every run gets band tables of its own, so the fast results cannot pass by finding the
    // reference's values already in place.
    std::unique_ptr<spectral::BandTables> b = std::make_unique<spectral::BandTables>();
    std::string raw, weighted, out;
};

class FastBandPhase : public ::testing::TestWithParam<FastCase> {
protected:
    static constexpr int kNfft = 64;
    std::vector<float> syy = std::vector<float>(static_cast<size_t>(kSyyRows) * kMaxSections, 0.0f);
    // The working tables are shared by the reference and the fast runs of a case and are not
    // cleared between them, so neither form may depend on what the other left there.
    std::unique_ptr<spectral::PoolTables> pool = std::make_unique<spectral::PoolTables>();

    void fill(const FastCase& c) {
        // The seed is fixed by the fill and the number of sections: Ties with 37 sections gives
        // 1234 + 7 + 37 = 1278. Cases that differ only in nscal therefore work on the same
        // spectra.
        std::mt19937 gen(1234 + static_cast<int>(c.fill) * 7 + c.nsect);
        std::exponential_distribution<float> ex(1.0f);
        std::uniform_int_distribution<int> pick(0, 99);
        for (int n = 0; n < c.nsect; ++n)
            for (int i = 0; i < kNfft / 2; ++i) {
                // The spread grows with the row, from a factor of 1 at row 0 to 4.875 at row 31,
                // so bands differ in level and a mix-up of rows would show.
                float v = ex(gen) * (1.0f + static_cast<float>(i) / 8.0f);
                switch (c.fill) {
                    // Doubling and rounding down leaves few distinct values, so pools hold long
                    // runs of equal members: 0.3 becomes 0 and 0.7 becomes 1.
                    case Fill::Ties: v = std::floor(v * 2.0f); break;
                    case Fill::Negative: v = v - 1.5f; break;
                    case Fill::Zeros: v = pick(gen) < 60 ? 0.0f : v; break;
                    case Fill::NotFinite:
                        // About 3 in 100 values become infinite. The second draw is made only for
                        // the others, so NaNs come to slightly under 3 in 100.
                        if (pick(gen) < 3) v = std::numeric_limits<float>::infinity();
                        else if (pick(gen) < 3) v = std::nanf("");
                        break;
                    case Fill::Transients: v = pick(gen) < 2 ? v * 1000.0f : v; break;
                    case Fill::Exponential: break;
                }
                syy[static_cast<size_t>(n) * kSyyRows + i] = v;
            }
    }

    void run(const FastCase& c, bool reference, Result& r) {
        const int nband[2] = {1, c.nband};
        const float ufreq[2] = {0.1f, 0.5f};
        // Two windows are in use, 0 to 0.1 and 0.2 to 0.3, matching nfr = 2. The third pair is the
        // terminating one that the tables hold at nfr + 1.
        static const float lo[3] = {0.0f, 0.2f, 0.0f};
        static const float hi[3] = {0.1f, 0.3f, 0.5f};
        spectral::QqPlots qq;
        qq.on = true;
        qq.qqfrlo = lo;
        qq.qqfrhi = hi;
        qq.nfr = 2;
        // One name per process: CTest runs the cases of this suite side by side.
        const std::string base = ::testing::TempDir() + "fast_band_" + std::to_string(getpid()) +
                                 (reference ? "r" : "f");
        // Both files are opened with Status::New, so what an earlier run left under the same name
        // is removed first.
        std::remove((base + "O").c_str());
        std::remove((base + "F").c_str());
        textio::open(qq.raw_unit, base + "O", textio::Mode::Write, textio::Status::New);
        textio::open(qq.weighted_unit, base + "F", textio::Mode::Write, textio::Status::New);
        float scale = 0.5f;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        if (reference)
            r.l = reference::band_phase(syy.data(), c.nsect, kNfft, kNfft, nband, ufreq, 2, c.nscal,
                                        c.uin, qq, scale, *pool, *r.b, r.cut);
        else
            r.l = spectral::band_phase(syy.data(), c.nsect, kNfft, kNfft, nband, ufreq, 2, c.nscal,
                                       c.uin, qq, scale, *pool, *r.b, r.cut);
        // The records go through textio's own buffers. They are flushed while the capture is still
        // on, or they would be missing from the captured text.
        textio::flush_all();
        r.out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        // Closing comes before reading the files back, so that the last buffered records are on
        // disk.
        textio::close(qq.raw_unit);
        textio::close(qq.weighted_unit);
        r.raw = slurp(base + "O");
        r.weighted = slurp(base + "F");
        std::remove((base + "O").c_str());
        std::remove((base + "F").c_str());
    }
};

// The same bits, except that any two NaNs match: which NaN an operation on two NaNs returns is
// not fixed (compilers swap the operands of a commutative add), and every NaN is written "NaN".
bool same_bits(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        // Comparing bytes is stricter than ==, which would take 0 and -0 as equal. A NaN against a
        // number fails here as well.
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0) return false;
    }
    return true;
}

TEST_P(FastBandPhase, SameBitsAsTheLiteralForm) {
    const FastCase& c = GetParam();
    fill(c);
    Result ref;
    run(c, true, ref);
    for (auto lanes : {spectral::fastpath::Lanes::Narrow, spectral::fastpath::Lanes::Wide}) {
        // A kernel that cannot be selected is skipped, so a machine with only one of them still
        // tests that one.
        if (!spectral::fastpath::select_lanes(lanes)) continue;
        Result fast;
        run(c, false, fast);
        const std::string kernel = spectral::fastpath::lanes_in_use();
        // A fatal check, because the comparisons below read ref.l entries from both sets of tables
        // and mean nothing if the band counts differ.
        ASSERT_EQ(fast.l, ref.l);
        EXPECT_EQ(fast.cut, ref.cut);
        EXPECT_TRUE(same_bits(fast.b->freq, ref.b->freq, ref.l)) << kernel;
        EXPECT_TRUE(same_bits(fast.b->snyy, ref.b->snyy, ref.l)) << kernel;
        if (c.uin != 0.0f) {
            EXPECT_TRUE(same_bits(fast.b->sryy, ref.b->sryy, ref.l)) << kernel;
            EXPECT_TRUE(same_bits(fast.b->sryylo, ref.b->sryylo, ref.l)) << kernel;
            EXPECT_TRUE(same_bits(fast.b->sryyhi, ref.b->sryyhi, ref.l)) << kernel;
        }
        EXPECT_FALSE(ref.raw.empty());
        EXPECT_EQ(fast.raw, ref.raw) << kernel;
        EXPECT_EQ(fast.weighted, ref.weighted) << kernel;
        EXPECT_EQ(fast.out, ref.out) << kernel;  // the non-convergence records
    }
    // The choice of kernel outlives this test, so it is handed back to Auto for whatever runs next
    // in the process.
    spectral::fastpath::select_lanes(spectral::fastpath::Lanes::Auto);
}

// The pools of the second range cover odd and even sizes, such as 37 * 3 = 111 and 36 * 3 = 108
// for ties, and 21 * 5 = 105 and 21 * 4 = 84 for negative values. 500 sections at width 20 reach
// exactly 10000 members, and one section at width 1 gives the smallest pool there is.
INSTANTIATE_TEST_SUITE_P(
    Pools, FastBandPhase,
    ::testing::Values(FastCase{Fill::Exponential, 37, 13, 0, 99.0f},
                      FastCase{Fill::Exponential, 37, 13, 1, 99.0f},
                      FastCase{Fill::Exponential, 500, 20, 1, 99.0f},  // pools of 10000
                      FastCase{Fill::Exponential, 7, 5, 0, 3.0f},
                      FastCase{Fill::Exponential, 3, 1, 1, 99.0f},
                      FastCase{Fill::Ties, 37, 3, 0, 99.0f}, FastCase{Fill::Ties, 36, 3, 1, 99.0f},
                      FastCase{Fill::Negative, 21, 5, 0, 99.0f},
                      FastCase{Fill::Negative, 21, 4, 1, 99.0f},
                      FastCase{Fill::Zeros, 40, 2, 0, 99.0f}, FastCase{Fill::Zeros, 41, 2, 1, 99.0f},
                      FastCase{Fill::NotFinite, 33, 3, 0, 99.0f},
                      FastCase{Fill::NotFinite, 33, 3, 1, 99.0f},
                      FastCase{Fill::Transients, 100, 7, 0, 99.0f},
                      FastCase{Fill::Transients, 100, 7, 1, 99.0f},
                      FastCase{Fill::Exponential, 1, 1, 0, 99.0f},  // pools of one member
                      FastCase{Fill::Exponential, 2, 1, 1, 99.0f},
                      FastCase{Fill::Transients, 30, 4, 0, 0.0f}));

}  // namespace
