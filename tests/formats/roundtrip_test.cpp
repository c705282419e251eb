// roundtrip_test.cpp - the spectrum file and the pole-zero table: what the writer writes through
// the text layer, the reader reads back, to the precision of the fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pztable.h"
#include "specfile.h"
#include "textio.h"

namespace {

using Lim = std::numeric_limits<float>;

// Any unit of the layer: each test opens and closes it.
constexpr int kUnit = 40;

// What `write` writes on a fresh file, read back whole.
template <class Write>
std::string written(Write write) {
    std::string path = ::testing::TempDir() + "formats_roundtrip_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(path.c_str());
    textio::open(kUnit, path, textio::Mode::Write, textio::Status::New);
    write(kUnit);
    textio::close(kUnit);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

// True when `got` is `want` written with `digits` significant digits and read back: within half a
// unit of the last digit written, plus the float rounding of the value read.
bool same_to_digits(float got, float want, int digits) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want) || want == 0.0f) return got == want;
    const double w = want;
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(w))) - digits + 1);
    const double ulp = std::fabs(w - std::nextafter(want, 0.0f));
    return std::fabs(static_cast<double>(got) - w) <= 0.5 * unit * (1.0 + 1e-9) + ulp;
}

// Values of every size and sign, the same in every run: sign * m * 10^e, m in [1, 10), e in
// -40..38 (denormals near the bottom, the top of the float range at the other end).
class Values {
public:
    float next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        const double m = 1.0 + 9.0 * static_cast<double>(state_ >> 11) / 9007199254740992.0;
        const int e = static_cast<int>((state_ >> 3) % 79) - 40;
        const double v = ((state_ >> 2) & 1 ? -m : m) * std::pow(10.0, e);
        return std::fabs(v) >= Lim::max() ? (v < 0 ? Lim::lowest() : Lim::max())
                                          : static_cast<float>(v);
    }

private:
    std::uint64_t state_ = 20260101;
};

// ---------------------------------------------------------------------------------------------
// The pole-zero table
// ---------------------------------------------------------------------------------------------

// One epoch as polezero hands it to the writer.
struct Group {
    int yr0, mo0, dy0, yr1, mo1, dy1;
    int units;
    float nf, fnf, ds, fds;
    int np, nz;
    float poler[formats::kMaxPz], polei[formats::kMaxPz];
    float zeror[formats::kMaxPz], zeroi[formats::kMaxPz];
};

Group group(int np, int nz, int units, int yr0, int mo0, int dy0, int yr1, int mo1, int dy1,
            Values& v) {
    Group g{yr0, mo0, dy0, yr1, mo1, dy1, units, v.next(), v.next(), v.next(), v.next(), np, nz,
            {}, {}, {}, {}};
    for (int i = 0; i < np; ++i) g.poler[i] = v.next(), g.polei[i] = v.next();
    for (int i = 0; i < nz; ++i) g.zeror[i] = v.next(), g.zeroi[i] = v.next();
    return g;
}

void write_groups(int unit, const std::vector<Group>& gs) {
    for (const Group& g : gs)
        formats::write_pole_zero_group(unit, formats::datenum(g.yr0, g.mo0, g.dy0),
                                       formats::datenum(g.yr1, g.mo1, g.dy1), g.units, g.nf,
                                       g.fnf, g.ds, g.fds, g.nz, g.zeror, g.zeroi, g.np, g.poler,
                                       g.polei);
}

// g13.6: six significant digits.
void expect_epoch(const formats::PoleZeroEpoch& e, const Group& g, int k) {
    SCOPED_TRACE("epoch " + std::to_string(k));
    EXPECT_EQ(e.bdate, g.yr0 * 10000LL + g.mo0 * 100 + g.dy0);
    EXPECT_EQ(e.edate, g.yr1 * 10000LL + g.mo1 * 100 + g.dy1);
    EXPECT_EQ(e.units, g.units);
    EXPECT_PRED3(same_to_digits, e.nf, g.nf, 6);
    EXPECT_PRED3(same_to_digits, e.fnf, g.fnf, 6);
    EXPECT_PRED3(same_to_digits, e.ds, g.ds, 6);
    EXPECT_PRED3(same_to_digits, e.fds, g.fds, 6);
    ASSERT_EQ(e.np, g.np);
    ASSERT_EQ(e.nz, g.nz);
    for (int i = 0; i < g.np; ++i) {
        EXPECT_PRED3(same_to_digits, e.poler[i], g.poler[i], 6) << "pole " << i + 1;
        EXPECT_PRED3(same_to_digits, e.polei[i], g.polei[i], 6) << "pole " << i + 1;
    }
    for (int i = 0; i < g.nz; ++i) {
        EXPECT_PRED3(same_to_digits, e.zeror[i], g.zeror[i], 6) << "zero " << i + 1;
        EXPECT_PRED3(same_to_digits, e.zeroi[i], g.zeroi[i], 6) << "zero " << i + 1;
    }
}

TEST(PoleZeroTable, EveryGroupReadsBackAsWritten) {
    using formats::kMaxPz;
    Values v;
    // Empty groups (two empty lines) between, before and at the end of others; the open end
    // 2100.0101 and the earliest date number polezero can write, 0.0100.
    const std::vector<std::vector<Group>> tables = {
        {group(0, 0, formats::kDisplacement, 1994, 9, 3, 2100, 1, 1, v)},
        {group(1, 1, formats::kVelocity, 0, 1, 0, 1996, 2, 29, v)},
        {group(kMaxPz, kMaxPz, formats::kAcceleration, 1995, 3, 1, 9999, 12, 31, v)},
        {group(1, 0, formats::kVelocity, 1994, 9, 3, 2001, 1, 1, v),
         group(0, 0, formats::kVelocity, 2001, 1, 1, 2003, 12, 31, v),
         group(kMaxPz, 1, formats::kDisplacement, 2003, 12, 31, 2003, 12, 31, v),
         group(0, kMaxPz, formats::kAcceleration, 2004, 1, 1, 2010, 6, 30, v),
         group(kMaxPz, 0, formats::kVelocity, 2010, 7, 1, 2100, 1, 1, v)},
    };
    for (const auto& gs : tables) {
        const std::string text = written([&](int unit) { write_groups(unit, gs); });
        std::vector<formats::PoleZeroEpoch> epochs;
        std::string err;
        ASSERT_TRUE(formats::read_pole_zero_table(text, "t", epochs, err)) << err << "\n" << text;
        ASSERT_EQ(epochs.size(), gs.size()) << text;
        for (std::size_t k = 0; k < gs.size(); ++k)
            expect_epoch(epochs[k], gs[k], static_cast<int>(k) + 1);
    }
}

TEST(PoleZeroTable, ExtremeFiniteValuesReadBack) {
    // The float range's ends and touching exponent fields ("-0.340282E+39-0.117549E-37").
    const float ends[] = {Lim::max(), Lim::lowest(), Lim::min(), -Lim::min(), Lim::denorm_min(),
                          -Lim::denorm_min(), 0.0f, -0.0f, 1.0f, -6.28319f};
    Values v;
    Group g = group(10, 10, formats::kVelocity, 2000, 1, 1, 2100, 1, 1, v);
    for (int i = 0; i < 10; ++i) {
        g.poler[i] = ends[i];
        g.polei[i] = ends[9 - i];
        g.zeror[i] = -ends[i];
        g.zeroi[i] = ends[(i + 3) % 10];
    }
    g.nf = Lim::max();
    g.ds = Lim::denorm_min();
    const std::string text = written([&](int unit) { write_groups(unit, {g}); });
    std::vector<formats::PoleZeroEpoch> epochs;
    std::string err;
    ASSERT_TRUE(formats::read_pole_zero_table(text, "t", epochs, err)) << err << "\n" << text;
    ASSERT_EQ(epochs.size(), 1u);
    expect_epoch(epochs[0], g, 1);
}

// ---------------------------------------------------------------------------------------------
// The spectrum file
// ---------------------------------------------------------------------------------------------

TEST(SpectrumFile, RecordsReadBackAsWritten) {
    // Powers of every kind a run can leave: undefined and infinite limits, the float range's ends,
    // negative and zero values; frequencies positive and finite, from the smallest float up.
    const float powers[] = {Lim::quiet_NaN(), Lim::infinity(), -Lim::infinity(), Lim::max(),
                            Lim::lowest(),    Lim::min(),      -Lim::min(),      Lim::denorm_min(),
                            0.0f,             -0.0f,           -1.5e-20f,        123456789.0f,
                            0.1234e-4f,       -2.5f};
    const float freqs[] = {Lim::denorm_min(), Lim::min(), 1.0e-3f, 0.125f, 20.0f, Lim::max()};
    constexpr int kPowers = sizeof powers / sizeof powers[0];
    auto bands = std::make_unique<formats::SpectrumBands>();
    Values v;
    int l = 0;
    // Each special value once in each power column, beside ordinary ones.
    for (int i = 0; i < kPowers; ++i, ++l) {
        bands->freq[l] = freqs[l % 6];
        bands->snyy[l] = powers[i];
        bands->sryy[l] = powers[(i + 1) % kPowers];
        bands->sryylo[l] = powers[(i + 2) % kPowers];
        bands->sryyhi[l] = powers[(i + 3) % kPowers];
    }
    for (int i = 0; i < 200; ++i, ++l) {
        bands->freq[l] = std::fabs(v.next());
        if (bands->freq[l] == 0.0f) bands->freq[l] = 1.0f;
        bands->snyy[l] = v.next();
        bands->sryy[l] = v.next();
        bands->sryylo[l] = v.next();
        bands->sryyhi[l] = v.next();
    }
    const std::string text = written([&](int unit) { formats::write_spectrum(unit, l, *bands); });

    auto back = std::make_unique<formats::SpectrumBands>();
    int lback = -1;
    std::string err;
    ASSERT_TRUE(formats::read_spectrum(text, "s", lback, *back, err)) << err;
    ASSERT_EQ(lback, l);
    // G15.7: seven significant digits.
    for (int i = 0; i < l; ++i) {
        EXPECT_PRED3(same_to_digits, back->freq[i], bands->freq[i], 7) << "band " << i + 1;
        EXPECT_PRED3(same_to_digits, back->snyy[i], bands->snyy[i], 7) << "band " << i + 1;
        EXPECT_PRED3(same_to_digits, back->sryy[i], bands->sryy[i], 7) << "band " << i + 1;
        EXPECT_PRED3(same_to_digits, back->sryylo[i], bands->sryylo[i], 7) << "band " << i + 1;
        EXPECT_PRED3(same_to_digits, back->sryyhi[i], bands->sryyhi[i], 7) << "band " << i + 1;
    }
}

TEST(SpectrumFile, AsManyBandsAsTheTablesHoldReadBack) {
    // The writer stops at the tables' end; the reader takes exactly that many records.
    auto bands = std::make_unique<formats::SpectrumBands>();
    for (int i = 0; i < formats::kMaxBands; ++i) {
        bands->freq[i] = static_cast<float>(i + 1) / formats::kMaxTransform;
        bands->snyy[i] = bands->sryy[i] = bands->sryylo[i] = bands->sryyhi[i] = 1.0f;
    }
    const std::string text = written(
        [&](int unit) { formats::write_spectrum(unit, formats::kMaxBands + 5, *bands); });
    EXPECT_EQ(text.size(), static_cast<std::size_t>(formats::kMaxBands) *
                               (formats::kSpectrumRecordLength + 1));
    auto back = std::make_unique<formats::SpectrumBands>();
    int l = 0;
    std::string err;
    ASSERT_TRUE(formats::read_spectrum(text, "s", l, *back, err)) << err;
    EXPECT_EQ(l, formats::kMaxBands);
    EXPECT_EQ(back->freq[formats::kMaxBands - 1], 1.0f);
}

}  // namespace
