// Section starts, the transform, the filter response and the stored raw estimates of a piece.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "spectral.h"

using spectral::cplx;
using spectral::kMaxSections;
using spectral::kSyyRows;

namespace {

constexpr double kPi = 3.141592653589793;

// The expected starts are 1-based. An odd number of them is allowed, although the test generates
// them in pairs.
struct StartsCase {
    int nfft;
    int nwind;
    int koff;
    std::vector<int> starts;  // section starts 1, 2, 3, ... (pairs: K(m), K(m) + koff)
};

class SectionStarts : public ::testing::TestWithParam<StartsCase> {};

// Successive pairs start nfft - (1 - 2 offs) * nfft apart, truncated only after the subtraction.
// For nfft = 1002 and offs = 0.29, koff is 290.58 cut to 290, and the second pair starts at 1003 -
// 420.84 = 582.16, cut to 582. The next is 1584 - 420.84 = 1163.16, cut to 1163. Simply doubling
// koff would give 581 and drift away from these.
TEST_P(SectionStarts, FollowSinglePrecisionSteps) {
    const StartsCase& c = GetParam();
    const float offs = c.nwind == 0 ? 0.29f : 0.5f;
    const float xnfft = static_cast<float>(c.nfft);
    const int koff = spectral::pair_offset(offs, xnfft);
    EXPECT_EQ(koff, c.koff);
    std::vector<int> got;
    int k = 1;
    while (got.size() < c.starts.size()) {
        got.push_back(k);
        got.push_back(k + koff);
        k = spectral::next_pair_start(k + c.nfft, offs, xnfft);
    }
    // The loop adds two starts at a time and may overshoot by one, which is dropped here before
    // the comparison.
    got.resize(c.starts.size());
    EXPECT_EQ(got, c.starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionStarts,
                         ::testing::Values(StartsCase{1000, 1, 500, {1, 501, 1001, 1501, 2001}},
                                           StartsCase{1000, 0, 290, {1, 291, 581, 871, 1161}},
                                           StartsCase{1002, 0, 290, {1, 291, 582, 872, 1163}}));

TEST(Sft, WorkedExampleAndAllThreeBranchesAgreeWithDirectSum) {
    const double x2[] = {1.0, -0.5};
    double ct = 9, st = 9;
    // The sums are of x[j] cos(om j) and -x[j] sin(om j). At pi/2 the second sample adds nothing
    // to the cosine sum and -(-0.5) * 1 = 0.5 to the sine sum.
    spectral::sft(x2, 2, kPi / 2, ct, st);
    EXPECT_NEAR(ct, 1.0, 1e-15);
    EXPECT_NEAR(st, 0.5, 1e-15);

    // The outputs still hold 1.0 and 0.5 from the call above, so the zeros show that an empty
    // series does set them.
    spectral::sft(x2, 0, 1.0, ct, st);
    EXPECT_EQ(ct, 0.0);
    EXPECT_EQ(st, 0.0);

    const double x[] = {1.0, 0.3, -0.7, 0.25, 0.1, -0.05, 0.9};
    for (double om : {0.001, 0.5, 1.0, 1.2, 2.0, 2.5, 3.0, kPi}) {  // l = 0, 1 and 2 branches
        std::complex<double> direct = 0;
        for (int j = 0; j < 7; ++j) direct += x[j] * std::exp(std::complex<double>(0, -om * j));
        spectral::sft(x, 7, om, ct, st);
        EXPECT_NEAR(ct, direct.real(), 1e-12) << "om " << om;
        EXPECT_NEAR(st, direct.imag(), 1e-12) << "om " << om;
    }
}

// The squared magnitude of 1 - 0.5 exp(-iw) is 1.25 - cos w. Row i stands for frequency i / nfft,
// so zero frequency has no row and the last row, nfft / 2, is 1.25 + 1 = 2.25.
TEST(Response, FirstOrderFilter) {
    const double arf[] = {1.0, -0.5};
    const int nfft = 64;
    // Filled with -1, a value no squared magnitude can take, so a row left unwritten fails the
    // comparison.
    std::vector<float> ar(nfft / 2, -1.0f);
    ASSERT_TRUE(spectral::filter_response(arf, 2, nfft, static_cast<float>(nfft), ar.data()));
    for (int i = 1; i <= nfft / 2; ++i)
        EXPECT_NEAR(ar[i - 1], 1.25 - std::cos(2 * kPi * i / nfft), 1e-6) << "row " << i;
    EXPECT_NEAR(ar[nfft / 2 - 1], 2.25, 1e-6);

    std::vector<float> flat(8, 0.0f);
    spectral::unit_response(16, flat.data());
    for (float v : flat) EXPECT_EQ(v, 1.0f);
    // A filter without coefficients is refused through the return value.
    EXPECT_FALSE(spectral::filter_response(arf, 0, nfft, 64.0f, ar.data()));
}

TEST(Transform, EveryEvenLengthIncludingLargePrimes) {
    // 2 * 4099 has the large prime factor 4099, and 8200 is the longest length tried that must be
    // accepted.
    for (int nfft : {2, 6, 2 * 4099, 8200}) {
        std::vector<cplx> t(nfft);
        spectral::Transform tr;
        ASSERT_TRUE(spectral::prepare_transform(tr, t.data(), nfft));
        // The data is filled in after the preparation, which is handed the same buffer, so the
        // test does not depend on that call preserving it. The transform overwrites its input,
        // hence the copy for the reference sum.
        for (int m = 0; m < nfft; ++m) t[m] = cplx(std::cos(0.3f * m), std::sin(0.17f * m));
        const std::vector<cplx> in = t;
        spectral::transform(tr);
        // Each direct sum costs nfft terms, so only the first two bins, the middle and the last
        // are checked.
        for (int j : {0, 1, nfft / 2, nfft - 1}) {
            std::complex<double> ref = 0;
            for (int m = 0; m < nfft; ++m)
                ref += std::complex<double>(in[m]) *
                       std::exp(std::complex<double>(0, -2 * kPi * double(j) * m / nfft));
            // Rounding error grows with the length, so the tolerance scales with sqrt(nfft).
            EXPECT_NEAR(t[j].real(), ref.real(), 2e-3 * std::sqrt(nfft)) << nfft << " " << j;
            EXPECT_NEAR(t[j].imag(), ref.imag(), 2e-3 * std::sqrt(nfft)) << nfft << " " << j;
        }
        spectral::release_transform(tr);
    }
    spectral::Transform bad;
    std::vector<cplx> t(16);
    // A length of 8202 must be refused before the buffer is touched, since this one holds only 16
    // entries. The plan stays null, so there is nothing to release.
    EXPECT_FALSE(spectral::prepare_transform(bad, t.data(), 8202));
    EXPECT_EQ(bad.plan, nullptr);
}

// The run's prepared values and tables for section tests.
struct PieceRun {
    // Mirrors the setup order of a run: the transform is prepared on datasect, the window's mean
    // square is computed with datasect as work space, and the power scale follows from that mean
    // square. The response is 1 throughout, so the stored estimates are not altered by a filter.
    int nfft;
    int nwind;
    float xnfft, offs, scale;
    int koff;
    std::vector<cplx> datasect = std::vector<cplx>(spectral::kMaxDatasect);
    std::vector<float> ar;
    // One column of kSyyRows entries per section, stored column after column. The zero fill lets
    // tests recognise a column that was never written.
    std::vector<float> syy = std::vector<float>(static_cast<size_t>(kSyyRows) * kMaxSections, 0.0f);
    spectral::Transform t;
    PieceRun(int nfft_, int nwind_) : nfft(nfft_), nwind(nwind_) {
        xnfft = static_cast<float>(nfft);
        offs = nwind == 0 ? 0.29f : 0.5f;
        EXPECT_TRUE(spectral::prepare_transform(t, datasect.data(), nfft));
        const double wsum = spectral::window_mean_square(datasect.data(), nfft, nwind);
        koff = spectral::pair_offset(offs, xnfft);
        scale = spectral::power_scale(wsum, xnfft);
        ar.assign(nfft / 2, 0.0f);
        spectral::unit_response(nfft, ar.data());
    }
    ~PieceRun() { spectral::release_transform(t); }
    // Row and section both count from 1, so at(1, 2) reads element kSyyRows.
    float at(int i, int n) const { return syy[static_cast<size_t>(n - 1) * kSyyRows + (i - 1)]; }
    // Returns how many sections were stored. nsect is both input and output: new columns go after
    // the nsect already present, and it grows by the number stored.
    int store(const float* data, int npts, int nsct, int& nsect) {
        return spectral::section_spectra(data, npts, nsct, nfft, xnfft, offs, koff, nwind, scale,
                                         ar.data(), t, syy.data(), nsect);
    }
};

// The generator's sequence is fixed by the standard, but the normal distribution's algorithm is
// not, so exact values may differ between libraries. Tests should compare with tolerances or
// within one run.
std::vector<float> noise(int n, double sigma, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, sigma);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(d(gen));
    return v;
}

TEST(SectionSpectra, PairEqualsEachSectionTransformedAlone) {
    for (int nwind : {0, 1}) {
        PieceRun r(64, nwind);
        const auto data = noise(400, 1.0, 11 + nwind);
        int nsect = 0;
        ASSERT_EQ(r.store(data.data(), 400, 2, nsect), 2);  // pair: sections at 1 and 1 + koff
        ASSERT_EQ(r.store(data.data(), 400, 1, nsect), 1);  // first section alone (column 3)
        // Moving the data pointer by koff makes the pair's second section the first section of
        // this call.
        ASSERT_EQ(r.store(data.data() + r.koff, 400 - r.koff, 1, nsect), 1);  // second (col 4)
        EXPECT_EQ(nsect, 4);
        for (int pair = 0; pair < 2; ++pair) {
            float top = 0;
            // The tolerance follows the largest row of the column, because single-precision
            // rounding in a transform depends on the overall size and would swamp a relative test
            // of small rows.
            for (int i = 1; i <= 32; ++i) top = std::max(top, r.at(i, 3 + pair));
            for (int i = 1; i <= 32; ++i)
                EXPECT_NEAR(r.at(i, 1 + pair), r.at(i, 3 + pair), 2e-6 * top)
                    << "nwind " << nwind << " section " << pair + 1 << " row " << i;
        }
    }
}

TEST(SectionSpectra, OddCountsFillTheirColumnsAndZeroStoresNothing) {
    PieceRun r(32, 1);
    const auto data = noise(200, 1.0, 5);
    // Starting at 7 shows that sections are appended: three more fill columns 8 and 9 as a pair
    // and column 10 alone.
    int nsect = 7;
    EXPECT_EQ(r.store(data.data(), 200, 0, nsect), 0);
    EXPECT_EQ(nsect, 7);
    EXPECT_EQ(r.store(data.data(), 200, 3, nsect), 3);  // one pair and one single section
    EXPECT_EQ(nsect, 10);
    // The single last section starts at K(2) = 33: the same as section 3 of a pair count.
    PieceRun q(32, 1);
    int m = 0;
    q.store(data.data() + 32, 200 - 32, 1, m);
    for (int i = 1; i <= 16; ++i) {
        // Exact equality is expected because both columns come from the same samples through the
        // single-section path.
        EXPECT_EQ(r.at(i, 10), q.at(i, 1)) << i;
        EXPECT_GT(r.at(i, 8), 0.0f);
        EXPECT_GT(r.at(i, 9), 0.0f);
    }
    EXPECT_EQ(r.at(1, 11), 0.0f);
}

TEST(SectionSpectra, NeverWritesBeyondTheMatrixOrReadsBeyondThePiece) {
    PieceRun r(16, 1);
    const auto data = noise(1000, 1.0, 9);
    int nsect = kMaxSections - 3;
    EXPECT_EQ(r.store(data.data(), 1000, 6, nsect), 3);  // only the room left is used
    EXPECT_EQ(nsect, kMaxSections);
    int none = kMaxSections;
    EXPECT_EQ(r.store(data.data(), 1000, 2, none), 0);
    int n = 0;
    // With nfft 16 and koff 8 the first pair covers samples 1 to 24. The next would start at 17
    // and 25 and end at 32 and 40, beyond the 30 given.
    EXPECT_EQ(r.store(data.data(), 30, 4, n), 2);  // the second pair would read past sample 30
}

TEST(SectionSpectra, WhiteNoiseAveragesTwiceTheVariance) {
    for (int nwind : {0, 1}) {
        PieceRun r(256, nwind);
        const double sigma = 3.0;
        const int npts = 50000;
        const auto data = noise(npts, sigma, 42);
        // The number of overlapping sections that fit: 50000 / 256 = 195.3125, so offs 0.5 gives
        // (195.3125 - 0.5) / 0.5 = 389.6, cut to 389, before the limit of kMaxSections. Since
        // store() must return exactly this count, the formula may not promise more than the piece
        // can hold.
        const float v = (static_cast<float>(npts) / r.xnfft - (1.0f - r.offs)) / r.offs;
        const int nsct = std::min(static_cast<int>(v), kMaxSections);
        int nsect = 0;
        ASSERT_EQ(r.store(data.data(), npts, nsct, nsect), nsct);
        double sum = 0;
        for (int n = 1; n <= nsect; ++n)
            for (int i = 1; i <= 128; ++i) sum += r.at(i, n);
        // The scaling puts the mean estimate at twice the variance, here 18, and averaging over
        // all sections and rows brings it within 3 percent, or 0.54.
        EXPECT_NEAR(sum / (nsect * 128.0), 2 * sigma * sigma, 0.03 * 2 * sigma * sigma)
            << "nwind " << nwind;
    }
}

}  // namespace
