// Unit tests of psdcorr's routines: response, unit factors, noise models and the three readers.
#include "psdcorr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

using namespace psdcorr;

namespace {

// The steps of the correction are checked one at a time, mostly against values worked by hand.
// pzresp gives the complex response of an Epoch, respscale the factor that ties it to the stated
// sensitivity, and accfactor and corrpow turn a power into one of acceleration. readmodels and
// modeldb supply the noise models, with find_models locating their table, while readspec and
// readpz parse fixed-column text into a Spectrum and an Epoch. The readers return false and fill
// err when they refuse their input.
constexpr double kPi = std::numbers::pi;

// Builds an Epoch from a gain and its zeros and poles. The counts start at zero through e{} and
// serve as the next free index while the tables fill, so neither list may hold more than kMaxPz
// entries. ds and fds are left to the tests that need them.
Epoch pz(float a0, std::initializer_list<std::complex<float>> zeros,
         std::initializer_list<std::complex<float>> poles) {
    Epoch e{};
    e.nf = a0;
    for (auto z : zeros) {
        e.zeror[e.nz] = z.real();
        e.zeroi[e.nz] = z.imag();
        ++e.nz;
    }
    for (auto p : poles) {
        e.poler[e.np] = p.real();
        e.polei[e.np] = p.imag();
        ++e.np;
    }
    return e;
}

}  // namespace

// Worked by hand at s = i (f = 1/2pi Hz) unless said otherwise.
TEST(PzResp, HandComputedValues) {
    struct Case {
        const char* what;
        Epoch ep;
        double f;
        double re, im;
    };
    // The same rounded 2pi serves as gain and as pole, so its rounding error nearly cancels in the
    // ratio and stays far below the 1e-6 allowed.
    const float tp = static_cast<float>(2.0 * kPi);
    const Case cases[] = {
        // 2 i / (i + 1) = 1 + i
        {"zero at 0, pole at -1", pz(2, {{0, 0}}, {{-1, 0}}), 1 / (2 * kPi), 1.0, 1.0},
        // 3 i^2 / ((i + 1 - i)(i + 1 + i)) = -3 / (1 + 2i) = -0.6 + 1.2i
        {"two zeros at 0, poles -1 +- i", pz(3, {{0, 0}, {0, 0}}, {{-1, 1}, {-1, -1}}),
         1 / (2 * kPi), -0.6, 1.2},
        // no poles or zeros: A0 at every frequency
        {"gain only", pz(5, {}, {}), 37.0, 5.0, 0.0},
        // a 1 Hz corner at 1 Hz: 2pi / (2pi i + 2pi) = 1 / (1 + i)
        {"pole at -2pi, f = 1 Hz", pz(tp, {}, {{-tp, 0}}), 1.0, 0.5, -0.5},
    };
    for (const Case& c : cases) {
        std::complex<double> h = pzresp(c.ep, c.f);
        EXPECT_NEAR(h.real(), c.re, 1e-6) << c.what;
        EXPECT_NEAR(h.imag(), c.im, 1e-6) << c.what;
    }
}

TEST(PzResp, ManyPolesStayInRange) {
    // 25 poles and 25 zeros at -1e15 rad/s: either product alone (1e375) leaves even the double
    // range, their ratio is 1 at any ordinary frequency.
    Epoch e = pz(1, {}, {});
    for (int k = 0; k < kMaxPz; ++k) {
        e.poler[k] = -1.0e15f;
        e.zeror[k] = -1.0e15f;
    }
    e.np = e.nz = kMaxPz;
    // Two products formed in full would give infinity over infinity, which is NaN, and EXPECT_NEAR
    // fails on NaN. Taken as a ratio pair by pair, each zero cancels its equal pole and the value
    // stays at 1.
    EXPECT_NEAR(std::abs(pzresp(e, 10.0)), 1.0, 1e-9);
}

// The scale is the size of ds divided by |H(fds)|. Here that is 1000 / 1.3416 = 745.36, and scale
// times |H| then gives the sensitivity at fds and the true response at other frequencies.
TEST(RespScale, SensitivityHoldsAtItsFrequencyWhateverA0) {
    Epoch e = pz(3, {{0, 0}, {0, 0}}, {{-1, 1}, {-1, -1}});
    e.ds = 1000.0f;
    e.fds = static_cast<float>(1 / (2 * kPi));
    double scale;
    std::string err;
    ASSERT_TRUE(respscale(e, scale, err)) << err;
    // |H(fds)| = 3 / sqrt 5, by hand above.
    // fds holds 1/2pi to single precision only.
    EXPECT_NEAR(scale, 1000.0 / (3.0 / std::sqrt(5.0)), 745.36 * 1e-6);
    // This evaluates at the stored fds, the same value respscale used, so the rounding of 1/2pi
    // drops out and the tolerance can be much tighter than above.
    EXPECT_NEAR(scale * std::abs(pzresp(e, e.fds)), 1000.0, 1e-9);
    double at3 = scale * std::abs(pzresp(e, 3.0));

    // Raising A0 from 3 to 7 raises |H| by 7/3 and must lower the scale by the same ratio, from
    // 745.36 to 319.44, so that the product at 3 Hz stays put.
    e.nf = 7;
    ASSERT_TRUE(respscale(e, scale, err));
    EXPECT_NEAR(scale * std::abs(pzresp(e, 3.0)), at3, 1e-9 * at3);
    // Only the size of the sensitivity counts: with a negative ds the scale must still come out
    // positive, or the product would change sign.
    e.ds = -1000.0f;
    ASSERT_TRUE(respscale(e, scale, err));
    EXPECT_NEAR(scale * std::abs(pzresp(e, 3.0)), at3, 1e-9 * at3);
}

TEST(RespScale, RefusesAResponseThatCannotBeScaled) {
    Epoch e = pz(1, {{0, 0}}, {{-1, 0}});
    double scale;
    std::string err;
    e.ds = 0.0f;
    e.fds = 1.0f;
    EXPECT_FALSE(respscale(e, scale, err));
    EXPECT_NE(err.find("sensitivity is zero"), std::string::npos) << err;
    e.ds = 100.0f;
    e.fds = 0.0f;  // the zero at the origin
    EXPECT_FALSE(respscale(e, scale, err));
    EXPECT_NE(err.find("at the sensitivity frequency 0 Hz is zero"), std::string::npos) << err;
    // With A0 = 0 the response is zero at every frequency, so no factor could bring it to a
    // sensitivity of 100.
    e = pz(0, {}, {});
    e.ds = 100.0f;
    e.fds = 1.0f;
    EXPECT_FALSE(respscale(e, scale, err));
}

// Each differentiation multiplies an amplitude by omega and a power by omega squared. Velocity
// needs one to become acceleration, hence omega^2, and displacement needs two, hence omega^4: at
// omega = 2 these are 4 and 16.
TEST(AccFactor, PowersOfAngularFrequency) {
    struct Case {
        double f;
        int units;
        double want;
    };
    // f = 1/pi gives omega = 2, f = 10/2pi gives omega = 10.
    const Case cases[] = {
        {1 / kPi, kDisplacement, 16.0}, {1 / kPi, kVelocity, 4.0},   {1 / kPi, kAcceleration, 1.0},
        {10 / (2 * kPi), kDisplacement, 1e4}, {10 / (2 * kPi), kVelocity, 1e2},
        {10 / (2 * kPi), kAcceleration, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(accfactor(c.units, c.f), c.want, 1e-12 * c.want) << c.units << " " << c.f;
    // 8 counts^2/Hz through a response of 2 counts per m/s: 2 (m/s)^2/Hz, times omega^2 = 4.
    EXPECT_NEAR(corrpow(8.0, 4.0, kVelocity, 1 / kPi), 8.0, 1e-12);
    // The second argument is the response already squared, 2 x 2 = 4. So 8 / 4 = 2, times omega^4
    // = 16 gives 32 for displacement, while acceleration keeps the plain 2.
    EXPECT_NEAR(corrpow(8.0, 4.0, kDisplacement, 1 / kPi), 32.0, 1e-12);
    EXPECT_NEAR(corrpow(8.0, 4.0, kAcceleration, 1 / kPi), 2.0, 1e-12);
}

// Reads the model table from disk into m before each of its tests. A failed ASSERT in SetUp makes
// googletest skip the test body, so no test works on an unfilled m.
class ModelTable : public ::testing::Test {
protected:
    void SetUp() override {
        std::string text, err;
        ASSERT_TRUE(resp::load_file(PSDCORR_MODEL_TABLE, kMaxModelBytes, "noise model table", text, err))
            << err;
        ASSERT_TRUE(readmodels(text, "models", m, err)) << err;
    }
    Models m;
};

// A level is A + B log10(T), taken from the last row whose period is not above T. At 0.1 s the
// logarithm is -1, which turns the slope 5.64 into -5.64 and gives -168.00; at 10 s it is 1, so
// -132.18 - 31.57 = -163.75.
TEST_F(ModelTable, ValuesCheckedByHandAgainstTheTable) {
    struct Case {
        const char* what;
        bool low;
        double t;
        double want;
    };
    const Case cases[] = {
        {"NLNM 1 s: row 0.80, -166.40 + 28.90 log 1", true, 1.0, -166.40},
        {"NLNM 10 s: row 10.00, -132.18 - 31.57 log 10", true, 10.0, -163.75},
        {"NHNM 5 s: row 4.60, -74.66 - 32.95 log 5", false, 5.0, -74.66 - 32.95 * std::log10(5.0)},
        {"NLNM 0.1 s: first row, -162.36 - 5.64", true, 0.1, -168.00},
        {"NLNM 0.8 s: a row's own period starts it", true, 0.8, -166.40 + 28.90 * std::log10(0.8)},
        {"NLNM 100000 s: last row, -346.88 + 48.75 x 5", true, 1e5, -103.13},
        {"NHNM 100000 s: last row, -206.66 + 31.63 x 5", false, 1e5, -48.51},
    };
    for (const Case& c : cases) {
        double db = 0;
        ASSERT_TRUE(modeldb(c.low ? m.lo : m.hi, c.t, db)) << c.what;
        EXPECT_NEAR(db, c.want, 1e-9) << c.what;
    }
    // This checks the expected value and not the code: log10(5) is 0.69897, times 32.95 is 23.031,
    // and -74.66 - 23.031 = -97.691.
    EXPECT_NEAR(-74.66 - 32.95 * std::log10(5.0), -97.691, 0.001);
}

// Both models cover 0.1 s to 100000 s with the ends included, as the table above shows. The
// periods here lie just below, just above and at zero, which has no logarithm; modeldb must answer
// false for them and not extend the first or last row.
TEST_F(ModelTable, NothingOutsideTheirPeriods) {
    double db = 0;
    for (double t : {0.0999, 1e5 * 1.0001, 0.0}) {
        EXPECT_FALSE(modeldb(m.lo, t, db)) << t;
        EXPECT_FALSE(modeldb(m.hi, t, db)) << t;
    }
}

// In order: an unknown model name, a number missing, a number too many, periods that go backwards,
// no rows for the high model, and an empty text. Both models must be present for a table to be
// accepted.
TEST(ReadModels, MalformedTables) {
    const char* cases[] = {
        "NLNM 0.1 -162.36 5.64\nNXNM 0.1 -108.73 -17.23\n",
        "NLNM 0.1 -162.36\nNHNM 0.1 -108.73 -17.23\n",
        "NLNM 0.1 -162.36 5.64 7\nNHNM 0.1 -108.73 -17.23\n",
        "NLNM 0.2 -162.36 5.64\nNLNM 0.1 -1 0\nNHNM 0.1 -108.73 -17.23\n",
        "# only the low model\nNLNM 0.1 -162.36 5.64\n",
        "",
    };
    for (const char* t : cases) {
        Models m;
        std::string err;
        EXPECT_FALSE(readmodels(t, "models", m, err)) << t;
        EXPECT_FALSE(err.empty());
    }
}

// The places of the model table follow the program's folder; a named table is taken as named, a
// place that is not a regular file is passed over, and a miss names every place with its reason.
TEST(FindModels, PlacesFromTheProgramsFolder) {
    // The path holds a .. on purpose: it has to be resolved to /opt/nk/bin before share/noisekit
    // is looked for beside bin, and that place must come first and only once.
    const std::vector<std::string> places = model_places("/opt/nk/bin/../bin/psdcorr");
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front(), "/opt/nk/share/noisekit/peterson_noise_models.txt");
    EXPECT_EQ(std::count(places.begin(), places.end(), places.front()), 1);
    for (const std::string& p : model_places("")) EXPECT_EQ(p.find("/opt/nk"), std::string::npos);

    namespace fs = std::filesystem;
    const fs::path top = fs::path(PSDCORR_WORK) / "find_models";
    fs::remove_all(top);
    fs::create_directories(top / "bin");
    fs::create_directories(top / "share/noisekit" / kModelFileName);  // a folder in its place
    const std::string exe = (top / "bin/psdcorr").string();
    // The marker text shows whether a call wrote to path; a failed search has to leave it alone.
    std::string path = "untouched", err;
    // my.txt is not created by this test: a table named by the user comes back as typed, without a
    // search of the usual places.
    EXPECT_TRUE(find_models("my.txt", exe, path, err));
    EXPECT_EQ(path, "my.txt");
    path = "untouched";
    const std::string place = (top / "share/noisekit" / kModelFileName).string();
    // A table installed on the machine at the last place would make the search succeed. The miss
    // is therefore checked only if that place does not exist or is the folder made above.
    if (!fs::exists(model_places(exe).back()) || model_places(exe).back() == place) {
        EXPECT_FALSE(find_models("", exe, path, err));
        EXPECT_EQ(path, "untouched");
        // rfind with position 0 can match only at the start of the text, so the place beside the
        // program must be the first one reported.
        EXPECT_EQ(err.rfind("no noise model table found: tried " + place + " (not a regular file), ", 0), 0u)
            << err;
        EXPECT_NE(err.find("; --models names one"), std::string::npos) << err;
    }
    // The folder has to go before a file can take its name; the same search must then succeed.
    fs::remove(top / "share/noisekit" / kModelFileName);
    fs::copy_file(PSDCORR_MODEL_TABLE, place);
    EXPECT_TRUE(find_models("", exe, path, err)) << err;
    EXPECT_EQ(path, place);
    fs::remove_all(top);
}

TEST(ReadSpec, RecordsAsNoisedensWritesThem) {
    // A Spectrum carries several tables with room for thousands of bands, and static keeps them
    // off the stack.
    static Spectrum sp;
    std::string err;
    // The second record has NaN as a power, trailing blanks and a carriage return, all of which
    // are accepted; a NaN frequency is refused in MalformedFiles. The empty lines at the end add
    // no bands, so sp.l is 2.
    const char* text =
        "   1.000000       0.1234000E-04  0.2000000E-04  0.1500000E-04  0.2500000E-04\n"
        "   2.500000          NaN         3.000000       1.000000       9.000000    \r\n"
        "\n\n";
    ASSERT_TRUE(readspec(text, "s", sp, err)) << err;
    ASSERT_EQ(sp.l, 2);
    EXPECT_EQ(sp.freq[0], 1.0f);
    // The comparison is exact: the text has to round to the same float as the literal, with no
    // error added on the way.
    EXPECT_EQ(sp.snyy[0], 0.1234e-4f);
    EXPECT_EQ(sp.sryyhi[0], 0.25e-4f);
    EXPECT_EQ(sp.freq[1], 2.5f);
    EXPECT_TRUE(std::isnan(sp.snyy[1]));
    EXPECT_EQ(sp.sryyhi[1], 9.0f);
}

// Fields are cut at fixed columns and not at blanks. That is why 1.0 0000 is one bad number and
// not two good ones, and why a missing last field is reported as an upper limit that is not a
// number. Messages are matched by a part of their text, and they count lines from 1.
TEST(ReadSpec, MalformedFiles) {
    struct Case {
        const char* text;
        const char* msg;
    };
    const Case cases[] = {
        {"", "s is empty"},
        {"\n  \n", "holds no band records"},
        {"   1.000000       1.000000       1.000000       1.000000       abc\n",
         "s line 1: the upper limit (columns 62-76) is not a number: \"abc\""},
        {"   1.000000       1.000000       1.000000       1.000000\n",
         "the upper limit (columns 62-76) is not a number"},
        {"   1.000000       1.0 0000       1.000000       1.000000       1.000000\n",
         "plain average"},
        {"   1.000000       1.000000       1.000000       1.000000       1.000000     x\n",
         "text after column 76"},
        {"   1.000000       1.000000       1.000000       1.000000       1.000000\n\n"
         "   2.000000       1.000000       1.000000       1.000000       1.000000\n",
         "s line 2: empty line between records"},
        {"   0.000000       1.000000       1.000000       1.000000       1.000000\n",
         "is not a positive number"},
        {"       NaN        1.000000       1.000000       1.000000       1.000000\n",
         "the frequency (columns 2-16) is not a number"},
    };
    for (const Case& c : cases) {
        static Spectrum sp;
        std::string err;
        EXPECT_FALSE(readspec(c.text, "s", sp, err)) << c.text;
        EXPECT_NE(err.find(c.msg), std::string::npos) << err;
    }
}

TEST(ReadSpec, NoMoreBandsThanTheTables) {
    std::string text;
    // The <= makes kMaxBands + 1 records, 8201, one more than fits. The reader must refuse the
    // file instead of writing past its tables or dropping the last band.
    for (int i = 0; i <= kMaxBands; ++i)
        text += "   1.000000       1.000000       1.000000       1.000000       1.000000\n";
    static Spectrum sp;
    std::string err;
    EXPECT_FALSE(readspec(text, "s", sp, err));
    EXPECT_NE(err.find("more than 8200 bands"), std::string::npos) << err;
}

// Scaling by 20 multiplies the frequency and divides the four densities, so frequency times
// density is kept: 0.01 x 3e-7 and 0.2 x 1.5e-8 are both 3e-9. A factor of 1 must leave the
// frequency exactly as it was.
TEST(Rescale, AsNoisedensDoesInSinglePrecision) {
    static Spectrum sp;
    sp.l = 1;
    sp.freq[0] = 0.01f;
    sp.snyy[0] = 3e-7f;
    sp.sryy[0] = 2e-7f;
    sp.sryylo[0] = 1e-7f;
    sp.sryyhi[0] = 4e-7f;
    rescale(sp, 1.0f);
    EXPECT_EQ(sp.freq[0], 0.01f);
    rescale(sp, 20.0f);
    EXPECT_EQ(sp.freq[0], 0.01f * 20.0f);
    // EXPECT_EQ allows no difference in the last bit, so multiplying by a rounded 1/20 in place of
    // this division could fail here.
    EXPECT_EQ(sp.snyy[0], 3e-7f / 20.0f);
    EXPECT_EQ(sp.sryy[0], 2e-7f / 20.0f);
    EXPECT_EQ(sp.sryylo[0], 1e-7f / 20.0f);
    EXPECT_EQ(sp.sryyhi[0], 4e-7f / 20.0f);
}

namespace {

// Two epochs as polezero writes them: a displacement stage without zeros, then a velocity stage.
const char* kTwoEpochs =
    "1994.0903   2001.0101\n"
    " 0\n"
    "  1.00000      1.00000    \n"
    "  1000.00      1.00000    \n"
    " 1\n"
    " -6.28319           0.    \n"
    " 0\n"
    "\n"
    "\n"
    "2001.0101   2100.0101\n"
    " 1\n"
    " 0.888920E-01  1.00000    \n"
    " 0.838861E+09  1.00000    \n"
    " 2\n"
    "-0.159316E-01 0.159316E-01\n"
    "-0.159316E-01-0.159316E-01\n"
    " 2\n"
    "       0.           0.    \n"
    "       0.           0.    \n";

}  // namespace

// A choice is an epoch number and a date, with 0 for not given. Without either the last epoch is
// taken; a date takes the latest epoch that covers it, and ncover counts those that do. Both end
// dates belong to an epoch, so 20010101 is covered by epoch 1 and epoch 2, and epoch 2 is picked.
TEST(ReadPz, ChoosesTheEpoch) {
    struct Case {
        EpochChoice choice;
        int picked, ncover;
    };
    const Case cases[] = {
        {{0, 0}, 2, 0},          {{1, 0}, 1, 0},         {{2, 0}, 2, 0},
        {{3, 0}, 0, 0},          {{0, 19950101}, 1, 1},  {{0, 20010101}, 2, 2},
        {{0, 20500101}, 2, 1},   {{0, 19900101}, 0, 0},
    };
    for (const Case& c : cases) {
        Epoch ep;
        int n, picked, ncover;
        std::string err;
        // readpz returns true for a well-formed table even if no epoch fits the choice. A caller
        // has to look at picked, which is then 0, before using ep.
        ASSERT_TRUE(readpz(kTwoEpochs, "t", c.choice, ep, n, picked, ncover, err)) << err;
        EXPECT_EQ(n, 2);
        EXPECT_EQ(picked, c.picked) << c.choice.number << " " << c.choice.date;
        EXPECT_EQ(ncover, c.ncover) << c.choice.date;
    }
}

TEST(ReadPz, ReadsEveryField) {
    Epoch ep;
    int n, picked, ncover;
    std::string err;
    ASSERT_TRUE(readpz(kTwoEpochs, "t", EpochChoice{}, ep, n, picked, ncover, err)) << err;
    // The table writes a date as year, point, month and day; the reader joins them into one
    // integer, 2001.0101 to 20010101, so dates compare as plain numbers.
    EXPECT_EQ(ep.bdate, 20010101);
    EXPECT_EQ(ep.edate, 21000101);
    EXPECT_EQ(ep.units, kVelocity);
    EXPECT_EQ(ep.nf, 0.888920e-01f);
    EXPECT_EQ(ep.fnf, 1.0f);
    EXPECT_EQ(ep.ds, 0.838861e+09f);
    EXPECT_EQ(ep.fds, 1.0f);
    ASSERT_EQ(ep.np, 2);
    // The two numbers of this pole line touch, as a minus sign fills the first column of the
    // second field. Only a split by columns, 13 to a field, reads them correctly.
    EXPECT_EQ(ep.poler[1], -0.159316e-01f);
    EXPECT_EQ(ep.polei[1], -0.159316e-01f);
    ASSERT_EQ(ep.nz, 2);
    EXPECT_EQ(ep.zeror[0], 0.0f);

    // ep is used again on purpose: going from epoch 2 to epoch 1 must lower np from 2 to 1 and nz
    // from 2 to 0, with nothing left of the earlier counts.
    ASSERT_TRUE(readpz(kTwoEpochs, "t", EpochChoice{1, 0}, ep, n, picked, ncover, err)) << err;
    EXPECT_EQ(ep.bdate, 19940903);
    EXPECT_EQ(ep.units, kDisplacement);
    EXPECT_EQ(ep.np, 1);
    EXPECT_EQ(ep.nz, 0);
    EXPECT_EQ(ep.poler[0], -6.28319f);
}

TEST(ReadPz, MalformedTables) {
    const std::string two = kTwoEpochs;
    // Changes the first occurrence of from in a copy of the good table. from must occur there:
    // otherwise find gives npos and string::replace throws out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = two;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string text;
        const char* msg;
    };
    const Case cases[] = {
        {"", "t is empty"},
        {two.substr(0, two.rfind(" 2\n")), "the table ends inside epoch 2 where the zero count"},
        {replace(" 2\n-0.159316E-01", "two\n-0.159316E-01"),
         "t line 14 (epoch 2): expected the pole count (i2), found \"two\""},
        {replace(" 0\n\n\n2001", " 0\n\nx\n2001"), "t line 9 (epoch 1): expected an empty line"},
        {replace(" 1\n 0.888920E-01", " 3\n 0.888920E-01"), "units 3 is none of 0"},
        {two.substr(0, two.rfind(" 2\n")) + "26\n" + two.substr(two.rfind(" 2\n") + 3),
         "the zero count 26 is outside 0 to 25"},
        {replace("1994.0903   2001.0101", "1994.0903 x 2001.0101"), "expected the date line"},
        {replace("  1000.00      1.00000    ", "  1000.00      1.00000    9"), "text after column 26"},
        {replace(" 0.838861E+09  1.00000", " 0.838861E+09  NaN    "), "expected the sensitivity line"},
        {two + "\n\n1994.0903   2001.0101\n", "a group must follow the previous one directly"},
        {two + "junk\n", "t line 20 (epoch 3): expected the date line"},
    };
    for (const Case& c : cases) {
        Epoch ep;
        int n, picked, ncover;
        std::string err;
        EXPECT_FALSE(readpz(c.text, "t", EpochChoice{}, ep, n, picked, ncover, err)) << c.text;
        EXPECT_NE(err.find(c.msg), std::string::npos) << err;
    }
    // Trailing empty lines end a table.
    Epoch ep;
    int n, picked, ncover;
    std::string err;
    EXPECT_TRUE(readpz(two + "\n\n", "t", EpochChoice{}, ep, n, picked, ncover, err)) << err;
}
