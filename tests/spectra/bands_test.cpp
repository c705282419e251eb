// The band loop (layout, ranges, refusals, quantile-plot selection) and the spectrum file records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "spectral.h"
#include "textio.h"

using spectral::kMaxSections;
using spectral::kSyyRows;

namespace {

using scratch_files::read_lines;
using scratch_files::safe_name;

std::string scratch(const std::string& tag) {
    return ::testing::TempDir() + "spectra_bands_" + tag + "_" +
           safe_name();
}

// A run's band inputs: syy(i, n) = i, so a band's plain average is its centre row.
struct Bands {
    std::vector<float> syy = std::vector<float>(static_cast<size_t>(kSyyRows) * kMaxSections, 0.0f);
    std::unique_ptr<spectral::PoolTables> pool = std::make_unique<spectral::PoolTables>();
    std::unique_ptr<spectral::BandTables> out = std::make_unique<spectral::BandTables>();
    float scale = 0.0f;
    bool cut = false;  // the loop's verdict on the spectrum of the last run
    int nsect;
    explicit Bands(int nsect_, int rows) : nsect(nsect_) {
        for (int n = 1; n <= nsect; ++n)
            for (int i = 1; i <= rows; ++i)
                syy[static_cast<size_t>(n - 1) * kSyyRows + (i - 1)] = static_cast<float>(i);
    }
    int run(int nfft, const std::vector<int>& nband, const std::vector<float>& ufreq, float uin,
            const spectral::QqPlots& qq = {}) {
        return spectral::band_phase(syy.data(), nsect, nfft, static_cast<float>(nfft), nband.data(),
                                    ufreq.data(), static_cast<int>(nband.size()), 0, uin, qq, scale,
                                    *pool, *out, cut);
    }
};

struct LayoutCase {
    int nfft;
    int nsect;
    std::vector<int> nband;
    std::vector<float> ufreq;
    std::vector<int> first_rows;
    std::vector<float> centres;
};

class BandLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BandLayout, RowsCentresAndPlainAverages) {
    const LayoutCase& c = GetParam();
    Bands b(c.nsect, c.nfft / 2);
    const int l = b.run(c.nfft, c.nband, c.ufreq, 0.0f);
    ASSERT_EQ(l, static_cast<int>(c.centres.size()));
    for (int i = 0; i < l; ++i) {
        EXPECT_FLOAT_EQ(b.out->freq[i], c.centres[i]) << "band " << i + 1;
        // The plain average of rows r..r+w-1 (syy(i, n) = i) is the centre row, freq * nfft.
        EXPECT_FLOAT_EQ(b.out->snyy[i], c.centres[i] * c.nfft) << "band " << i + 1;
        EXPECT_EQ(b.out->nl[i], c.first_rows[i]) << "band " << i + 1;
        if (i + 1 < l) {
            const int width = c.first_rows[i + 1] - c.first_rows[i];
            EXPECT_EQ(b.out->width[i], width) << "band " << i + 1;
            EXPECT_FLOAT_EQ(c.first_rows[i] + (width - 1) / 2.0f, c.centres[i] * c.nfft);
        }
    }
    EXPECT_FALSE(b.cut);  // the loop ended at the top of the spectrum
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandLayout,
    ::testing::Values(
        LayoutCase{16, 4, {3}, {0.5f}, {1, 4}, {0.125f, 0.3125f}},
        LayoutCase{32, 2, {1, 4}, {0.1f, 0.5f}, {1, 2, 3, 4, 8, 12},
                   {0.03125f, 0.0625f, 0.09375f, 0.171875f, 0.296875f, 0.421875f}},
        // The second band takes width 2 although its centre is already above 0.06.
        LayoutCase{32, 3, {1, 2, 4}, {0.05f, 0.06f, 0.5f}, {1, 2, 4, 8, 12},
                   {0.03125f, 0.078125f, 0.171875f, 0.296875f, 0.421875f}},
        // Width 1 throughout: every frequency number but the Nyquist row is a band.
        LayoutCase{16, 1, {1}, {0.5f}, {1, 2, 3, 4, 5, 6, 7},
                   {1 / 16.f, 2 / 16.f, 3 / 16.f, 4 / 16.f, 5 / 16.f, 6 / 16.f, 7 / 16.f}}));

TEST(BandPhase, RobustPathFillsEveryResultOfABand) {
    Bands b(4, 4);
    // One band (rows 1..3 of nfft 8, 4 sections) with one large transient in section 2, row 2.
    b.syy[1 * kSyyRows + 1] = 500.0f;
    const int l = b.run(8, {3}, {0.5f}, 99.0f);
    ASSERT_EQ(l, 1);
    EXPECT_GT(b.out->snyy[0], 40.0f);  // pulled up by the transient
    EXPECT_LT(b.out->sryy[0], 2.5f);   // the robust estimate is not
    EXPECT_LE(b.out->sryylo[0], b.out->sryy[0]);
    EXPECT_GE(b.out->sryyhi[0], b.out->sryy[0]);
    EXPECT_EQ(b.pool->temp[5], 500.0f);  // pool position 2 + 1 * nsect
}

struct Refusal {
    int nfft, nsect;
    std::vector<int> nband;
    std::vector<float> ufreq;
    int bands;              // bands made before the loop ended
    bool cut;               // the spectrum is cut short, so the run must not end as a success
    std::string message;    // part of the line on standard error
};

class BandRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BandRefusal, EndsTheLoopBeforeTheBandAndSaysWhy) {
    const Refusal& c = GetParam();
    Bands b(c.nsect, c.nfft / 2);
    ::testing::internal::CaptureStderr();
    const int l = b.run(c.nfft, c.nband, c.ufreq, 0.0f);
    textio::flush_all();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(l, c.bands);
    EXPECT_EQ(b.cut, c.cut);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandRefusal,
    ::testing::Values(
        // A first range wider than the spectrum: no band at all.
        Refusal{16, 2, {9}, {0.5f}, 0, true,
                "Band loop ended before band 1 (range 1): it would take frequency numbers 1 to 9, "
                "beyond the last one, 8\n"},
        // A wider range near the top: bands of rows 1..12, then 13..20 would pass row 16; the
        // four rows left cannot hold a band of 8, so the spectrum is whole.
        Refusal{32, 2, {1, 8}, {0.4f, 0.5f}, 12, false,
                "band 13 (range 2): it would take frequency numbers 13 to 20"},
        // Pools of 400 then 10400 estimates: the bands of range 2 are missing.
        Refusal{64, 400, {1, 26}, {0.1f, 0.5f}, 6, true,
                "its pool of 10400 estimates exceeds the limit of 10000\n"},
        // The same limit at the first band: nothing is made.
        Refusal{64, 400, {26}, {0.5f}, 0, true,
                "its pool of 10400 estimates exceeds the limit of 10000\n"},
        Refusal{16, 2, {0}, {0.5f}, 0, true, "its width 0 is below 1\n"}));

TEST(BandPhase, DegeneratePoolKeepsItsValuesAndIsNamed) {
    Bands b(1, 8);  // one section, width 1: pools of one member
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const int l = b.run(16, {1}, {0.5f}, 99.0f);
    textio::flush_all();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The EXPWT stage of a one-member pool never settles (its weight sum is 0).
    EXPECT_NE(out.find("  EXPWT computation did not converge at frequency=   0.437500\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(l, 7);
    for (int i = 0; i < l; ++i) {
        EXPECT_EQ(b.out->snyy[i], static_cast<float>(i + 1));
        EXPECT_TRUE(std::isnan(b.out->sryy[i]));
    }
    EXPECT_NE(err.find("Band 1 at frequency 0.0625 has a degenerate pool (one member, zero scale, "
                       "weight sum 0, leave-one-out weight sum 0); its values are kept as computed\n"),
              std::string::npos)
        << err;
    int lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 7);
}

// Band centres plotted with windows lo/hi (nfr windows; the tables also hold the terminating
// pair at nfr + 1) over the layout of nfft 100, ranges (21, 0.2), (7, 0.3), (1, 0.5):
// centres 0.11, 0.25, 0.29, 0.30, 0.31, ..., 0.49.
std::vector<float> plotted(const std::vector<float>& lo, const std::vector<float>& hi, int nfr,
                           float uin) {
    Bands b(2, 50);
    for (int i = 0; i < 50; ++i) b.syy[kSyyRows + i] *= 1.5f;  // pools that are not constant
    std::vector<float> qlo(spectral::kMaxQqWindows, 0.0f), qhi(spectral::kMaxQqWindows, 0.0f);
    std::copy(lo.begin(), lo.end(), qlo.begin());
    std::copy(hi.begin(), hi.end(), qhi.begin());
    spectral::QqPlots qq;
    qq.on = true;
    qq.qqfrlo = qlo.data();
    qq.qqfrhi = qhi.data();
    qq.nfr = nfr;
    const std::string raw = scratch("o"), weighted = scratch("f");
    std::remove(raw.c_str());
    std::remove(weighted.c_str());
    textio::open(qq.raw_unit, raw, textio::Mode::Write, textio::Status::New);
    if (uin != 0.0f) textio::open(qq.weighted_unit, weighted, textio::Mode::Write, textio::Status::New);
    b.run(100, {21, 7, 1}, {0.2f, 0.3f, 0.5f}, uin, qq);
    textio::close(qq.raw_unit);
    textio::close(qq.weighted_unit);
    std::vector<float> centres;
    for (const auto& rec : read_lines(raw))
        if (rec.size() == 23) centres.push_back(std::stof(rec.substr(1, 15)));
    if (uin != 0.0f) {
        int headers = 0;
        for (const auto& rec : read_lines(weighted)) headers += rec.size() == 23;
        EXPECT_EQ(headers, static_cast<int>(centres.size()));
    }
    std::remove(raw.c_str());
    std::remove(weighted.c_str());
    return centres;
}

TEST(QqSelection, OneBandStepPassingTwoWindowsStillPlotsTheThird) {
    // Windows (0.1, 0.12), (0.13, 0.14), (0.2, 0.3): the band at 0.25 lies in the third window.
    for (float uin : {0.0f, 99.0f}) {
        const auto c = plotted({0.1f, 0.13f, 0.2f, 0.0f}, {0.12f, 0.14f, 0.3f, 0.5f}, 3, uin);
        EXPECT_EQ(c, (std::vector<float>{0.11f, 0.25f, 0.29f, 0.30f})) << "uin " << uin;
    }
}

TEST(QqSelection, WindowListsAndTheirTerminatingPair) {
    // Two windows; the terminating pair's window (0.45, 0.5) is never used.
    EXPECT_EQ(plotted({0.1f, 0.28f, 0.45f}, {0.2f, 0.305f, 0.5f}, 2, 99.0f),
              (std::vector<float>{0.11f, 0.29f, 0.30f}));
    // A list ended at its first pair: window 1 is that pair, so centres from 0.4 up are plotted.
    std::vector<float> expect;
    for (int r = 40; r <= 49; ++r) expect.push_back(static_cast<float>(r) / 100.0f);
    EXPECT_EQ(plotted({0.4f}, {0.5f}, 0, 0.0f), expect);
}

TEST(SpectrumFile, RecordsAndRescaling) {
    auto bands = std::make_unique<spectral::BandTables>();
    const float v[2][5] = {{0.125f, 2.0f, 1.999f, 1.0806f, 3.6982f},
                           {0.3125f, 0.00001234f, 1.0e7f, 0.0f, 12345678.0f}};
    for (int i = 0; i < 2; ++i) {
        bands->freq[i] = v[i][0];
        bands->snyy[i] = v[i][1];
        bands->sryy[i] = v[i][2];
        bands->sryylo[i] = v[i][3];
        bands->sryyhi[i] = v[i][4];
    }
    spectral::rescale(1.0f, 2, *bands);
    EXPECT_EQ(bands->freq[0], 0.125f);
    const std::string path = scratch("spectrum");
    std::remove(path.c_str());
    textio::open(units::kSpectrum, path, textio::Mode::Write, textio::Status::New);
    spectral::write_spectrum(units::kSpectrum, 2, *bands);
    textio::close(units::kSpectrum);
    const auto recs = read_lines(path);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0],
              "   0.1250000       2.000000       1.999000       1.080600       3.698200    ");
    EXPECT_EQ(recs[1],
              "   0.3125000      0.1234000E-04  0.1000000E+08         0.      0.1234568E+08");
    for (const auto& r : recs) EXPECT_EQ(r.size(), 76u);

    spectral::rescale(20.0f, 2, *bands);
    EXPECT_EQ(bands->freq[0], 0.125f * 20.0f);
    EXPECT_EQ(bands->snyy[1], 0.00001234f / 20.0f);
    EXPECT_EQ(bands->sryyhi[0], 3.6982f / 20.0f);
    std::remove(path.c_str());
}

}  // namespace
