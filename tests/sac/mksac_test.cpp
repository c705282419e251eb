// mksac_test.cpp - the mksac test tool, as the golden dialogues use it, checked through rsac1.
#include <sys/wait.h>

#include <cmath>

#include "sac_fixture.h"

namespace {

using sactest::Got;
using sactest::SacTest;

// Runs the tool as a child process through the shell; the tests then judge the file it wrote by
// its size and by what rsac1 makes of it.
class MksacTest : public SacTest {
protected:
    // Runs mksac with `args` writing `name`; returns its exit status.
    int mksac(const std::string& args, const std::string& name) {
        // The arguments go to the shell unquoted, so one string can hold several options and even
        // a redirection. The file name follows them.
        const std::string cmd = std::string(MKSAC) + " " + args + " " + path(name) + " 2>" + path("mksac.err");
        const int st = std::system(cmd.c_str());
        // A child ended by a signal gives -1, which matches neither the 0 nor the 2 that the tests
        // expect.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    long size(const std::string& name) const { return static_cast<long>(std::filesystem::file_size(path(name))); }
};

TEST_F(MksacTest, HeaderWordsAndGeneratedSamplesInBothOrders) {
    for (const char* order : {"big", "little"}) {
        SCOPED_TRACE(order);
        ASSERT_EQ(mksac(std::string("--order ") + order + " --delta 0.05 --b 3 --gen ramp:10,0.5 --count 6 "
                        "--spike 2:100 --set USER0=7.5 --set NZYEAR=2001 --kstnm TLY", "r.sac"), 0);
        // The header takes 632 bytes and each sample four, so six samples give 656.
        EXPECT_EQ(size("r.sac"), 632 + 6 * 4);
        const Got g = read(path("r.sac"), 10);
        EXPECT_EQ(g.nerr, sac::kSuccess);
        EXPECT_EQ(g.nlen, 6);
        EXPECT_EQ(g.del, 0.05f);
        EXPECT_EQ(g.beg, 3.0f);
        // The ramp starts at 10 and rises by 0.5. Spike positions count from 1 and the spike is
        // added to the sample: the second one is 10.5 + 100 = 110.5.
        EXPECT_EQ(std::vector<float>(g.y.begin(), g.y.begin() + 6),
                  (std::vector<float>{10.0f, 110.5f, 11.0f, 11.5f, 12.0f, 12.5f}));
        EXPECT_EQ(sac::hdr.user[0], 7.5f);
        EXPECT_EQ(sac::hdr.nzyear, 2001);
        EXPECT_EQ(sac::hdr.kstnm.view(), "TLY     ");
        EXPECT_EQ(sac::hdr.iftype, 1);
        // Words that were not set hold the undefined value -12345; the 16-character event name
        // holds it as two padded slots of eight.
        EXPECT_EQ(sac::hdr.depmin, -12345.0f);
        EXPECT_EQ(sac::hdr.kevnm.view(), "-12345  -12345  ");
    }
}

TEST_F(MksacTest, FaultyFilesForTheReader) {
    ASSERT_EQ(mksac("--npts 12 --count 10", "n.sac"), 0);    // NPTS beyond the samples written
    EXPECT_EQ(read(path("n.sac"), 12).nerr, sac::kReadFailed);
    ASSERT_EQ(mksac("--npts -3", "neg.sac"), 0);
    EXPECT_EQ(size("neg.sac"), 632);
    EXPECT_EQ(read(path("neg.sac"), 12).nerr, sac::kReadFailed);
    ASSERT_EQ(mksac("--leven 0 --count 4", "u.sac"), 0);
    EXPECT_EQ(read(path("u.sac"), 12).nerr, sac::kNotEvenlySpaced);
    ASSERT_EQ(mksac("--count 10 --truncate 640", "t.sac"), 0);
    // 640 bytes leave room for two whole samples after the header, while NPTS still says 10. The
    // reader hands back that 10 even though the read fails.
    EXPECT_EQ(size("t.sac"), 640);
    const Got t = read(path("t.sac"), 12);
    EXPECT_EQ(t.nerr, sac::kReadFailed);
    EXPECT_EQ(t.nlen, 10);
    ASSERT_EQ(mksac("--order little --nvhdr 7 --count 4", "v.sac"), 0);
    EXPECT_EQ(read(path("v.sac"), 4).nerr, sac::kShortRead);  // taken big-endian, NPTS reads 4 << 24
}

TEST_F(MksacTest, SamplesFromAFileAndRepeatableNoise) {
    // Blanks, commas, line ends and an empty line all separate values, and an exponent is
    // accepted, so this gives five samples.
    std::ofstream(path("v.txt")) << "1.5 -2\n3e2,4\n\n  5\n";
    ASSERT_EQ(mksac("--file " + path("v.txt"), "f.sac"), 0);
    const Got f = read(path("f.sac"), 10);
    EXPECT_EQ(f.nlen, 5);
    EXPECT_EQ(std::vector<float>(f.y.begin(), f.y.begin() + 5), (std::vector<float>{1.5f, -2.0f, 300.0f, 4.0f, 5.0f}));

    // The first number picks the sequence: equal ones must repeat it exactly, another must change
    // it. The second is the standard deviation.
    ASSERT_EQ(mksac("--gen noise:7,2 --count 4000", "a.sac"), 0);
    ASSERT_EQ(mksac("--gen noise:7,2 --count 4000", "b.sac"), 0);
    ASSERT_EQ(mksac("--gen noise:8,2 --count 4000", "c.sac"), 0);
    const Got a = read(path("a.sac"), 4000), b = read(path("b.sac"), 4000), c = read(path("c.sac"), 4000);
    EXPECT_EQ(a.y, b.y);
    EXPECT_NE(a.y, c.y);
    double sum = 0, sq = 0;
    for (int k = 0; k < 4000; ++k) {
        sum += a.y[k];
        sq += static_cast<double>(a.y[k]) * a.y[k];
    }
    // For 4000 independent samples of deviation 2 the mean scatters by about 2 / sqrt(4000) =
    // 0.03, so 0.15 leaves ample room. The sequence is fixed, so the outcome does not vary between
    // runs.
    EXPECT_NEAR(sum / 4000, 0.0, 0.15);
    EXPECT_NEAR(std::sqrt(sq / 4000), 2.0, 0.1);

    ASSERT_EQ(mksac("--gen sine:2,4 --count 4", "s.sac"), 0);
    const Got s = read(path("s.sac"), 4);
    // Indexes 1 and 3 are crest and trough, half a cycle apart in a period of four samples.
    EXPECT_NEAR(s.y[1], 2.0f, 1e-6);
    EXPECT_NEAR(s.y[3], -2.0f, 1e-6);
    ASSERT_EQ(mksac("--gen ar1:0.5,3,0 --count 3", "z.sac"), 0);  // sigma 0: stays at zero
    EXPECT_EQ(read(path("z.sac"), 3).y[2], 0.0f);
    ASSERT_EQ(mksac("--gen constant:4.25 --count 3", "k.sac"), 0);
    EXPECT_EQ(read(path("k.sac"), 3).y[2], 4.25f);
    ASSERT_EQ(mksac("--gen ramp:1,1 --count 3 --offset 1000 --spike 2:0.5", "o.sac"), 0);
    const Got o = read(path("o.sac"), 3);
    // Offset and spike both add to the ramp: the second sample is 2 + 1000 + 0.5.
    EXPECT_EQ(std::vector<float>(o.y.begin(), o.y.begin() + 3), (std::vector<float>{1001.0f, 1002.5f, 1003.0f}));
}

TEST_F(MksacTest, HelpAndRefusals) {
    // The shell takes the redirection out of the command, so mksac still receives the file name
    // after --help.
    EXPECT_EQ(mksac("--help >" + path("help.txt"), "x.sac"), 0);
    std::ifstream h(path("help.txt"));
    std::string first;
    std::getline(h, first);
    EXPECT_EQ(first, "Usage: mksac [options] FILE");
    // Spike positions run from 1 to the sample count, so 0 is refused, and so is 4 with three
    // samples.
    for (const char* bad : {"--order middle", "--gen wave:1", "--gen ramp:1", "--npts x", "--spike 0:1",
                            "--count 3 --spike 4:1", "--set NOSUCH=1", "--offset x", "--frobnicate 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(mksac(bad, "bad.sac"), 2);
        // A refusal must come before the output file is created.
        EXPECT_FALSE(std::filesystem::exists(path("bad.sac")));
    }
}

}  // namespace
