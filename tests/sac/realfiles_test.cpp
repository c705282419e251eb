// realfiles_test.cpp - the real SAC files of tests/data/sac (public test data of other software,
// both byte orders).  Expected values come from reading the headers independently with od:
//   od -t f4 -j 0 -N 4 (DELTA), -j 20 -N 4 (B), -t d4 -j 316 -N 4 (NPTS), -j 632 (samples), with
//   --endian=big for the big-endian files.
#include "sac_fixture.h"

namespace {

using sactest::Got;
using sactest::SacTest;

struct RealFile {
    const char* name;
    int npts;
    float delta, b;
    std::array<float, 4> first;   // samples 1-4 (unused when npts is 0)
    std::string_view kstnm;       // the 8 bytes of KSTNM as stored
};

const RealFile kFiles[] = {
    {"test.sac", 100, 1.0f, 10.0f, {-8.742278e-08f, -0.30901697f, -0.58778536f, -0.8090171f}, "STA     "},
    {"test.sac.swap", 100, 1.0f, 10.0f, {-8.742278e-08f, -0.30901697f, -0.58778536f, -0.8090171f}, "STA     "},
    {"seism.sac", 1000, 0.01f, 9.459999f, {-0.09728001f, -0.09728001f, -0.09856002f, -0.09856002f}, "CDV     "},
    {"LMOW.BHE.SAC", 100, 0.01f, 0.0f, {0.00230391f, 0.00256149f, 0.00250425f, 0.0025758f}, "LMOW    "},
    {"II.TLY.BHZ.SAC", 12684, 0.05000016f, 0.0004f, {-1591.0f, -1606.0f, -1618.0f, -1609.0f}, "TLY     "},
    {"CRLZ.HHZ.10.NZ.SAC", 32768, 0.01f, 54400.0f, {-528.0f, -526.0f, -527.0f, -530.0f}, "CRLZ    "},
    {"null_terminated.sac", 10, 1.0f, 0.0f, {-22859.0f, -19227.0f, -22772.0f, -23506.0f},
     std::string_view("PIN1\0" "5  ", 8)},
    {"non_ascii.sac", 0, 0.01f, 0.0f, {}, std::string_view("ALS\0\0\x01\x14\0", 8)},
};

std::string data(const char* name) { return std::string(SAC_DATA) + "/" + name; }

TEST_F(SacTest, RealFilesReadInBothByteOrders) {
    for (const RealFile& f : kFiles) {
        SCOPED_TRACE(f.name);
        const Got g = read(data(f.name), 50000);
        EXPECT_EQ(g.nerr, sac::kSuccess);
        EXPECT_EQ(g.out, "");
        EXPECT_EQ(g.nlen, f.npts);
        EXPECT_EQ(g.del, f.delta);
        EXPECT_EQ(g.beg, f.b);
        EXPECT_EQ(sac::hdr.nvhdr, 6);
        EXPECT_EQ(sac::hdr.leven, 1);
        EXPECT_EQ(sac::hdr.kstnm.view(), f.kstnm);
        for (int k = 0; k < 4 && k < f.npts; ++k) EXPECT_EQ(g.y[k], f.first[k]) << "sample " << k + 1;
        EXPECT_EQ(g.y[static_cast<std::size_t>(f.npts)], Got::kY0);
    }
}

TEST_F(SacTest, SameTraceInBothByteOrdersReadsTheSame) {
    const Got le = read(data("test.sac"), 100);
    const Got be = read(data("test.sac.swap"), 100);
    ASSERT_EQ(le.nerr, sac::kSuccess);
    ASSERT_EQ(be.nerr, sac::kSuccess);
    EXPECT_EQ(le.y, be.y);
}

TEST_F(SacTest, FileEndingBeforeItsLastSamples) {
    // seism-shorter.sac says 1000 samples but holds 998 (4624 bytes).
    const std::string name = data("seism-shorter.sac");
    const Got all = read(name, 1000);
    EXPECT_EQ(all.nerr, sac::kReadFailed);
    EXPECT_EQ(all.nlen, 1000);
    EXPECT_EQ(all.del, 0.01f);
    EXPECT_EQ(all.beg, 9.459999f);
    EXPECT_EQ(all.out, "\aERROR: Error reading file.\n");
    EXPECT_EQ(sac::hdr.npts, 1000);
    EXPECT_EQ(all.y[997], -0.07168002f);  // the last sample held arrived

    const Got cut = read(name, 998);
    EXPECT_EQ(cut.nerr, sac::kShortRead);
    EXPECT_EQ(cut.nlen, 998);
    EXPECT_EQ(cut.out, "WARNING: Too many points in file: " + name + "\n");
    EXPECT_EQ(cut.y[0], -0.09728001f);
    EXPECT_EQ(cut.y[996], -0.06656f);
    EXPECT_EQ(cut.y[997], -0.07168002f);
    EXPECT_EQ(cut.y[998], Got::kY0);
    EXPECT_EQ(sac::hdr.npts, 998);
    EXPECT_EQ(sac::hdr.e, 9.459999f + 997.0f * 0.01f);

    // The whole file reads all 1000 samples, the last one included.
    const Got whole = read(data("seism.sac"), 1000);
    EXPECT_EQ(whole.nerr, sac::kSuccess);
    EXPECT_EQ(whole.y[999], -0.0768f);
}

}  // namespace
