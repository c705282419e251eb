// Runs of the real psdcorr: the corrected table, the choices of the command line, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "program_fixture.h"

namespace {

using namespace psdcorr_test;

// An acceleration channel with a flat response of 10 counts per m/s^2, one open epoch.
const char* kFlat =
    "2003.0312   2100.0101\n"
    " 2\n"
    "  1.00000      1.00000    \n"
    "  10.0000      1.00000    \n"
    " 0\n"
    "\n"
    "\n"
    " 0\n"
    "\n"
    "\n";

// Bands at 0.001, 1 and 20 Hz as noisedens writes them with the samples-per-second answer.
const char* kSpec =
    "  0.1000000E-02  0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n"
    "   1.000000      0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n"
    "   20.00000      0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n";

// The three bands carry the same powers, so just the model fields differ from row to row. 10 log10
// of 2e-14 is -136.99. A band line ends in a tab because its last field, the mark, is empty; the
// 20 Hz line ends in three because both model fields are empty too.
TEST_F(Program, CorrectedTableWithTheModels) {
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    Result r = run("noise.txt pz.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Power / 10^2: 2e-14, 1e-14, 5e-15, 2e-14.  Models at 1000 s: NLNM row 600,
    // -258.28 + 26.60 x 3; NHNM row 354.8, -206.66 + 31.63 x 3.  At 1 s: NLNM row 0.80, NHNM
    // row 0.80, each its A.  At 0.05 s neither model is defined.
    std::vector<std::string> want = {
        "0.001\t1000\t-136.99\t-140.00\t-143.01\t-136.99\t-178.48\t-111.77\t",
        "1\t1\t-136.99\t-140.00\t-143.01\t-136.99\t-166.40\t-116.85\t",
        "20\t0.05\t-136.99\t-140.00\t-143.01\t-136.99\t\t\t",
    };
    EXPECT_EQ(bands(r.out), want);
    // rfind with position 0 matches at the very start or not at all, so these four comment lines
    // must open the output.
    EXPECT_EQ(r.out.rfind("# psdcorr: noise spectrum as ground acceleration, dB re 1 (m/s^2)^2/Hz\n"
                          "# spectrum: noise.txt\n"
                          "# table: pz.txt, epoch 1 of 1, 2003.0312 to 2100.0101, acceleration\n"
                          "# response: sensitivity 10 at 1 Hz, 0 poles, 0 zeros, "
                          "|ds|/|H(fds)| = 10\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n# freq_Hz\tperiod_s\taverage_dB\trobust_dB\tlower_dB\tupper_dB\t"
                         "NLNM_dB\tNHNM_dB\tmark\n"),
              std::string::npos);
}

TEST_F(Program, UnitsConvertByPowersOfAngularFrequency) {
    // One band at 1/pi Hz (omega = 2); a flat response of 10, so 1e-12 becomes 1e-14 in the table's
    // units, then times omega^4, omega^2 or 1.
    put("noise.txt",
        "  0.3183099      0.1000000E-11  0.1000000E-11  0.1000000E-11  0.1000000E-11\n");
    // base is -140 dB. With omega = 2, omega^4 adds 40 log10 2 = 12.04 dB and omega^2 adds 6.02
    // dB, so the wanted values are -127.96 for code 0, -133.98 for code 1 and -140 for code 2.
    const double base = 10 * std::log10(1e-14);
    const struct {
        const char* code;
        double want;
    } cases[] = {{" 0", base + 40 * std::log10(2.0)},
                 {" 1", base + 20 * std::log10(2.0)},
                 {" 2", base}};
    for (const auto& c : cases) {
        std::string t = kFlat;
        // The first match of a blank, a 2 and a line end in kFlat is the units line, so nothing
        // else in the table changes.
        t.replace(t.find(" 2\n"), 3, std::string(c.code) + "\n");
        put("pz.txt", t);
        Result r = run("noise.txt pz.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> b = bands(r.out);
        ASSERT_EQ(b.size(), 1u);
        std::vector<std::string> f = fields(b[0]);
        ASSERT_EQ(f.size(), 9u);
        // Fields 2 to 5 are the four powers. Two decimals put them off by up to 0.005; the small
        // rest of the tolerance takes up the rounding of 1/pi in the input.
        for (int k = 2; k < 6; ++k) EXPECT_NEAR(std::stod(f[k]), c.want, 0.0051) << c.code;
    }
}

TEST_F(Program, ResponseFromPolesZerosAndSensitivity) {
    // Velocity channel, zeros 0, 0 and poles -1 +- i rad/s, sensitivity 1000 at 1/2pi Hz.  At
    // f = 1/pi (s = 2i): |H| = 4 / |(2i + 1 - i)(2i + 1 + i)| = 4 / |(1 + i)(1 + 3i)| = 4/sqrt 20,
    // and at s = i it is 1/sqrt 5 (A0 = 1), so |R| = 1000 x (4/sqrt 20) / (1/sqrt 5) = 2000.
    put("pz.txt",
        "2003.0312   2100.0101\n"
        " 1\n"
        "  1.00000     0.159155    \n"
        "  1000.00     0.159155    \n"
        " 2\n"
        " -1.00000      1.00000    \n"
        " -1.00000     -1.00000    \n"
        " 2\n"
        "       0.           0.    \n"
        "       0.           0.    \n");
    put("noise.txt",
        "  0.3183099      0.4000000E-05  0.4000000E-05  0.4000000E-05  0.4000000E-05\n");
    Result r = run("noise.txt pz.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    // 4e-6 / 2000^2 = 1e-12 (m/s)^2/Hz, times omega^2 = 4: 4e-12.
    std::vector<std::string> f = fields(bands(r.out).at(0));
    // 4e-12 is -113.98 dB. Without the division by |H(fds)| the response would be 1000 x 0.894
    // instead of 2000 and the result 6.99 dB higher, so this checks the normalisation as well.
    for (int k = 2; k < 6; ++k) EXPECT_NEAR(std::stod(f[k]), 10 * std::log10(4e-12), 0.0051);
}

TEST_F(Program, SpsRescalesASpectrumInCyclesPerSample) {
    // With a power of two the rescaling is exact, so both tables agree to the last digit.
    put("pz.txt", kFlat);
    put("hz.txt", "   1.000000      0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n");
    // Frequency times 4 and power divided by 4 turn this line into that of hz.txt: 0.25 becomes 1
    // and 0.8E-11 becomes 0.2E-11. Density times bandwidth, and with it the total power, stays the
    // same.
    put("cs.txt", "  0.2500000      0.8000000E-11  0.4000000E-11  0.2000000E-11  0.8000000E-11\n");
    Result hz = run("hz.txt pz.txt");
    Result cs = run("--sps 4 cs.txt pz.txt");
    ASSERT_EQ(cs.status, 0) << cs.err;
    EXPECT_EQ(bands(cs.out), bands(hz.out));
    EXPECT_NE(cs.out.find("# spectrum: cs.txt (rescaled by --sps 4)\n"), std::string::npos);
    Result eq = run("--sps=4 cs.txt pz.txt");
    EXPECT_EQ(bands(eq.out), bands(hz.out));
}

// 25 roots at the origin of an acceleration channel, sensitivity 1 at 1000 Hz: at 1e-4 Hz the
// response is 1e-175 (zeros; its square underflows to 0) or 1e175 (poles; its square overflows).
std::string origin(bool poles) {
    std::string t =
        "2003.0312   2100.0101\n"
        " 2\n"
        "  1.00000     0.159155    \n"
        "  1.00000      1000.00    \n";
    // Two lists of roots close an epoch, poles first and then zeros, each opened by its count. An
    // empty list is the count 0 with two blank lines after it, as in kFlat. The 25 roots therefore
    // go in front of none for poles and behind it for zeros.
    std::string roots = "25\n";
    for (int i = 0; i < 25; ++i) roots += "       0.           0.    \n";
    std::string none = " 0\n\n\n";
    return t + (poles ? roots + none : none + roots);
}

TEST_F(Program, EmptyFieldsWhereTheResponseOrAPowerFails) {
    // The first band lies where the response fails. At 1 Hz the response is 1e-75 or 1e75, whose
    // square still fits a double, so the second band is corrected in both cases. The third has one
    // power that is not a number.
    put("noise.txt",
        "  0.1000000E-03  0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n"
        "   1.000000      0.2000000E-11  0.1000000E-11  0.5000000E-12  0.2000000E-11\n"
        "   2.000000      0.2000000E-11  0.1000000E-11       NaN       0.2000000E-11\n");
    const struct {
        bool poles;
        const char* msg;
    } cases[] = {{false, "zero"}, {true, "not finite"}};
    for (const auto& c : cases) {
        put("pz.txt", origin(c.poles));
        Result r = run("noise.txt pz.txt");
        // A band that cannot be corrected is reported on the error output, but the run still
        // counts as a success.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> b = bands(r.out);
        ASSERT_EQ(b.size(), 3u);
        // The models still stand at 10000 s: -346.88 + 48.75 x 4 and -206.66 + 31.63 x 4.
        EXPECT_EQ(b[0], "0.0001\t10000\t\t\t\t\t-151.88\t-80.14\t");
        std::vector<std::string> f = fields(b[1]);
        ASSERT_EQ(f.size(), 9u);
        for (int k = 2; k < 6; ++k) EXPECT_NE(f[k], "") << k;
        f = fields(b[2]);
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(f[4], "");
        EXPECT_NE(f[3], "");
        EXPECT_NE(f[5], "");
        EXPECT_EQ(r.err, std::string("psdcorr: band 1 at 0.0001 Hz: the response is ") + c.msg +
                             "; its dB fields are left empty\n"
                             "psdcorr: band 3 at 2 Hz: the lower limit nan is not a positive "
                             "power; its field is left empty\n");
    }
}

TEST_F(Program, EpochByNumberOrDate) {
    // Two epochs with sensitivities 10 and 100: 20 dB apart.
    std::string t = kFlat;
    // second is copied before t gets its own end date. The date pair is 21 characters, two dates
    // of 9 and 3 blanks, and the sensitivity field is 9 wide, so each replacement keeps the
    // columns in place.
    std::string second = t;
    second.replace(0, 21, "2005.0601   2100.0101");
    second.replace(second.find("  10.0000"), 9, "  100.000");
    // The first epoch now ends on the day the second begins, so 2005.0601 is covered by both,
    // which is the tie that the last case needs.
    t.replace(0, 21, "2003.0312   2005.0601");
    put("pz.txt", t + second);
    put("noise.txt", kSpec);
    struct Case {
        const char* args;
        const char* header;
        const char* robust;
        const char* note;
    };
    // With no choice given, the last epoch is used. The robust power of 1e-12 is -140 dB after
    // division by 10^2 and -160 dB after division by 100^2, so that field shows which epoch was
    // taken.
    const Case cases[] = {
        {"", "epoch 2 of 2, 2005.0601 to 2100.0101", "-160.00", nullptr},
        {"--epoch 1", "epoch 1 of 2, 2003.0312 to 2005.0601", "-140.00", nullptr},
        {"--date 2004.0101", "epoch 1 of 2", "-140.00", nullptr},
        {"--date=2005.0601", "epoch 2 of 2", "-160.00",
         "psdcorr: note: 2 epochs of pz.txt cover 2005.0601 (the instrument changed that day); "
         "epoch 2, the last of them, is used\n"},
    };
    for (const Case& c : cases) {
        Result r = run(std::string(c.args) + " noise.txt pz.txt");
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_NE(r.out.find(c.header), std::string::npos) << c.args;
        EXPECT_EQ(fields(bands(r.out).at(0)).at(3), c.robust) << c.args;
        EXPECT_EQ(r.err, c.note ? c.note : "") << c.args;
    }
}

TEST_F(Program, OutputFileReplacedWhole) {
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    put("out.tsv", "old\n");
    Result r = run("-o out.tsv noise.txt pz.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Result s = run("noise.txt pz.txt");
    EXPECT_EQ(slurp(dir + "/out.tsv"), s.out);
    EXPECT_EQ(files(), (std::vector<std::string>{"noise.txt", "out.tsv", "pz.txt"}));
    struct stat st;
    ASSERT_EQ(::stat((dir + "/out.tsv").c_str(), &st), 0);
    // umask tells the old mask just by setting a new one, so it is set to 0 and put back at once.
    // psdcorr inherits the same mask, and the file is expected to have 0666 less that mask, such
    // as 0644 for 022; the 0600 that mkstemp gives a file would fail here.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Program, OutputDashIsTheStandardOutput) {
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    const std::string table = run("noise.txt pz.txt").out;
    for (const char* o : {"-o -", "--output -", "--output=-"}) {
        Result r = run(std::string(o) + " noise.txt pz.txt");
        EXPECT_EQ(r.status, 0) << o;
        EXPECT_EQ(r.err, "") << o;
        EXPECT_EQ(r.out, table) << o;
        // If the dash were taken for a file name, a file called - would appear in this list.
        EXPECT_EQ(files(), (std::vector<std::string>{"noise.txt", "pz.txt"})) << o;
    }
}

// A symbolic link stays a link; the file it ends at, through any chain of links, gets the table,
// made beside that file.
TEST_F(Program, OutputThroughASymbolicLinkReplacesItsTarget) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it holds
        bool exists;                                             // sub/table.tsv is there before
    };
    const Case cases[] = {
        {"relative link into a folder", {{"out.tsv", "sub/table.tsv"}}, true},
        {"absolute link", {{"out.tsv", dir + "/sub/table.tsv"}}, true},
        {"chain, the second link relative to its own folder",
         {{"out.tsv", "sub/mid.tsv"}, {"sub/mid.tsv", "table.tsv"}}, true},
        {"link to a file not made yet", {{"out.tsv", "sub/table.tsv"}}, false},
    };
    for (const Case& c : cases) {
        // The star stands outside the quotes so that the shell expands it. Links and folder of the
        // case before must be gone, or mkdir and symlink would fail on names that exist.
        std::system(("rm -rf '" + dir + "'/*").c_str());
        put("noise.txt", kSpec);
        put("pz.txt", kFlat);
        const std::string table = run("noise.txt pz.txt").out;
        ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0777), 0);
        if (c.exists) put("sub/table.tsv", "old\n");
        std::vector<std::string> want = {"noise.txt", "pz.txt", "sub"}, wantsub = {"table.tsv"};
        for (const auto& [name, to] : c.links) {
            // symlink stores the text as given, whether or not it leads anywhere yet. The name
            // then joins the list of its folder without the folder part: for a name with no slash,
            // npos + 1 is 0 and the whole name is taken.
            ASSERT_EQ(::symlink(to.c_str(), (dir + "/" + name).c_str()), 0) << name;
            (name.rfind("sub/", 0) == 0 ? wantsub : want).push_back(name.substr(name.find('/') + 1));
        }
        std::sort(want.begin(), want.end());
        std::sort(wantsub.begin(), wantsub.end());

        Result r = run("-o out.tsv noise.txt pz.txt");
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(slurp(dir + "/sub/table.tsv"), table) << c.what;
        for (const auto& [name, to] : c.links) {
            struct stat st;
            // lstat looks at the link itself; stat would follow it and could not tell a kept link
            // from a regular file put in its place.
            ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << name << " is no longer a link";
            char held[4096];
            // readlink writes no closing zero, so the string is built from the returned length. On
            // failure it is empty and the comparison below fails.
            ssize_t n = ::readlink((dir + "/" + name).c_str(), held, sizeof held);
            EXPECT_EQ(std::string(held, n > 0 ? static_cast<std::size_t>(n) : 0), to) << c.what;
        }
        EXPECT_EQ(files(), want) << c.what;
        EXPECT_EQ(files("sub"), wantsub) << c.what;
    }
}

// Reads a FIFO until its writer has closed it, or until `done` is set and nothing more comes.
std::string drain(int fd, const std::atomic<bool>& done) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool lastlook = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The descriptor must be non-blocking, or the read below could wait past the deadline.
        // poll returns after 50 ms at the latest, so done is still looked at while the FIFO is
        // quiet.
        pollfd p = {fd, POLLIN, 0};
        ::poll(&p, 1, 50);
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        // A read of 0 means that no writer has the FIFO open, which is also so before psdcorr
        // opens it. It therefore counts as the end just when some data has come. A writer that is
        // connected but quiet gives -1 instead.
        if (n == 0 && !got.empty()) break;  // the writer closed it
        if (lastlook) break;
        // done may be set right after the read above found nothing, with the last data still in
        // the FIFO. So the loop reads again after it has seen done, and stops when that read
        // brings nothing either.
        lastlook = done.load();
    }
    return got;
}

TEST_F(Program, OutputIntoAFifoReachesItsReader) {
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    const std::string table = run("noise.txt pz.txt").out;
    const std::string fifo = dir + "/out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // The reader is there before psdcorr opens the FIFO, so the open does not wait.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::string got;
    // run blocks until psdcorr has ended, so another thread empties the FIFO; otherwise a table
    // larger than the pipe's buffer would hold the writer up. No ASSERT may stand between here and
    // the join, because it would return with the thread still joinable, and that terminates the
    // process.
    std::thread reader([&] { got = drain(fd, done); });
    Result r = run("-o out.fifo noise.txt pz.txt");
    // This is set even if psdcorr failed before it opened the FIFO, so the reader ends in that
    // case too. got may be read after the join, not before, since the other thread writes it.
    done = true;
    reader.join();
    ::close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got, table);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(files(), (std::vector<std::string>{"noise.txt", "out.fifo", "pz.txt"}));
}

// A device node is written into and stays a device.  The nodes in the work folder (the kernel's
// null and full devices) need root; /dev/null is tested as it is.
TEST_F(Program, OutputIntoADeviceLeavesTheDevice) {
    struct Case {
        std::string path;
        unsigned minor;  // of a node made in the work folder (major 1), or 0: path exists
        int status;
        const char* msg;
    };
    // The null device accepts what is written, while the full device refuses a write with ENOSPC.
    // The third case thus checks that a failed write gives status 1 and the system's message.
    const Case cases[] = {
        {"/dev/null", 0, 0, ""},
        {"null", 3, 0, ""},
        {"full", 7, 1, "psdcorr: cannot write full: No space left on device\n"},
    };
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    for (const Case& c : cases) {
        // The test's own calls need the full path; psdcorr gets c.path unchanged because run
        // starts it inside the work folder.
        const std::string at = c.minor ? dir + "/" + c.path : c.path;
        // Making a device node takes privilege. EPERM skips the case, and a different error fails
        // the test.
        if (c.minor && ::mknod(at.c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
            ASSERT_EQ(errno, EPERM) << c.path;
            std::printf("(no device node %s: not root)\n", c.path.c_str());
            continue;
        }
        struct stat before, after;
        ASSERT_EQ(::stat(at.c_str(), &before), 0) << c.path;
        ASSERT_TRUE(S_ISCHR(before.st_mode)) << c.path;
        Result r = run("-o " + c.path + " noise.txt pz.txt");
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.err, c.msg) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        ASSERT_EQ(::lstat(at.c_str(), &after), 0) << c.path;
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << c.path << " is no longer a device";
        EXPECT_EQ(after.st_rdev, before.st_rdev) << c.path;
        std::vector<std::string> want = {"noise.txt", "pz.txt"};
        if (c.minor) want.push_back(c.path);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files(), want) << c.path;
        // The node must go before the next case, whose list of files does not include it.
        if (c.minor) ::unlink(at.c_str());
    }
    // Nothing of this run was left beside /dev/null.
    DIR* d = ::opendir("/dev");
    // files() cannot show what was made beside /dev/null, so names in /dev that begin with "null."
    // are looked for here.
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) EXPECT_NE(std::string(e->d_name).rfind("null.", 0), 0u) << e->d_name;
    ::closedir(d);
}

TEST_F(Program, BadInputEndsWithAMessageAndNoOutput) {
    // two holds the same epoch twice, so that epoch 3 can be asked for in vain. The replacement in
    // zerods is 9 characters wide like the field it covers, so just the sensitivity changes.
    std::string two = std::string(kFlat) + kFlat;
    std::string zerods = kFlat;
    zerods.replace(zerods.find("  10.0000"), 9, "       0.");
    struct Case {
        const char* what;
        std::string noise, table;
        std::string args;
        int status;
        const char* msg;
    };
    // Status 1 stands for inputs or outputs that fail, status 2 for a command line that is wrong
    // in itself, and then the message ends with the hint to --help. So --epoch 3 gives 1, because
    // it takes the table to see that this epoch is missing, while --epoch 0 gives 2.
    const Case cases[] = {
        {"missing spectrum", "", kFlat, "nofile.txt pz.txt", 1,
         "psdcorr: cannot open nofile.txt: No such file or directory\n"},
        {"empty spectrum", "", kFlat, "noise.txt pz.txt", 1, "psdcorr: noise.txt is empty\n"},
        {"malformed spectrum", "   1.000000      0.2000000E-11  garbage\n", kFlat,
         "noise.txt pz.txt", 1,
         "psdcorr: noise.txt line 1: the robust estimate (columns 32-46) is not a number: "
         "\"garbage\"; expected records of 1x,5g15.7 as noisedens writes them\n"},
        {"missing table", kSpec, "", "noise.txt nofile.txt", 1,
         "psdcorr: cannot open nofile.txt: No such file or directory\n"},
        {"empty table", kSpec, "", "noise.txt pz.txt", 1, "psdcorr: pz.txt is empty\n"},
        {"truncated table", kSpec, "2003.0312   2100.0101\n 2\n", "noise.txt pz.txt", 1,
         "psdcorr: pz.txt: the table ends inside epoch 1 where the A0 line should follow\n"},
        {"malformed table", kSpec, "2003.0312   2100.0101\n 2\n1 2 3\n", "noise.txt pz.txt", 1,
         "psdcorr: pz.txt line 3 (epoch 1): expected the A0 line (2g13.6), found \"1 2 3\"\n"},
        {"epoch that does not exist", kSpec, two, "--epoch 3 noise.txt pz.txt", 1,
         "psdcorr: epoch 3 does not exist: pz.txt holds 2 epochs\n"},
        {"date no epoch covers", kSpec, kFlat, "--date 1999.1231 noise.txt pz.txt", 1,
         "psdcorr: no epoch of pz.txt covers 1999.1231\n"},
        {"sensitivity zero", kSpec, zerods, "noise.txt pz.txt", 1,
         "psdcorr: pz.txt, epoch 1: the sensitivity is zero: the table's epoch cannot correct "
         "a spectrum\n"},
        {"missing model table", kSpec, kFlat, "--models nofile.txt noise.txt pz.txt", 1,
         "psdcorr: cannot open nofile.txt: No such file or directory (the noise model table; "
         "--models names another)\n"},
        {"output in a missing folder", kSpec, kFlat, "noise.txt pz.txt -o nodir/x.tsv", 1,
         "psdcorr: cannot create a file beside nodir/x.tsv: No such file or directory\n"},
        {"unknown option", kSpec, kFlat, "--spss 4 noise.txt pz.txt", 2,
         "psdcorr: unknown option --spss\nTry 'psdcorr --help'.\n"},
        {"option without value", kSpec, kFlat, "noise.txt pz.txt --epoch", 2,
         "psdcorr: option --epoch needs a value\nTry 'psdcorr --help'.\n"},
        {"epoch 0", kSpec, kFlat, "--epoch 0 noise.txt pz.txt", 2,
         "psdcorr: --epoch wants an epoch number from 1, not \"0\"\nTry 'psdcorr --help'.\n"},
        {"impossible date", kSpec, kFlat, "--date 2003.1301 noise.txt pz.txt", 2,
         "psdcorr: --date wants a day as YYYY.MMDD or an ISO date and time (for example 2003.0312 "
         "or 2003-03-12T06:00), not \"2003.1301\"\n"
         "Try 'psdcorr --help'.\n"},
        {"epoch and date", kSpec, kFlat, "--epoch 1 --date 2003.0312 noise.txt pz.txt", 2,
         "psdcorr: give --epoch or --date, not both\nTry 'psdcorr --help'.\n"},
        {"sps not positive", kSpec, kFlat, "--sps -4 noise.txt pz.txt", 2,
         "psdcorr: --sps wants a positive number of samples per second, not \"-4\"\n"
         "Try 'psdcorr --help'.\n"},
        {"one file only", kSpec, kFlat, "noise.txt", 2,
         "psdcorr: needs a spectrum file and a response: a pole-zero table, --resp FILE or "
         "--stationxml FILE\nTry 'psdcorr --help'.\n"},
    };
    for (const Case& c : cases) {
        std::system(("rm -f '" + dir + "'/*").c_str());
        put("noise.txt", c.noise);
        put("pz.txt", c.table);
        // This old output must survive the failure. The list of files checked at the end would
        // also show a temporary file left behind.
        put("out.tsv", "old\n");
        std::string args = c.args;
        // -o goes in front so that in the case of the option without a value, --epoch stays the
        // last word. The case that brings its own -o is left alone; there out.tsv serves just for
        // the comparison.
        if (args.find(" -o ") == std::string::npos) args = "-o out.tsv " + args;
        Result r = run(args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, c.msg) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(slurp(dir + "/out.tsv"), "old\n") << c.what;
        EXPECT_EQ(files(), (std::vector<std::string>{"noise.txt", "out.tsv", "pz.txt"})) << c.what;
    }
}

// Without --models the table is found from the program's own folder: the build tree keeps a copy in
// its share/noisekit/, as an installation does beside its bin/.  A copy of the program in a folder
// without one names every place it tried and leaves no output.
TEST_F(Program, ModelTableFoundFromTheProgramsFolder) {
    put("noise.txt", kSpec);
    put("pz.txt", kFlat);
    // The program names its places from its canonical file name.
    const std::string exe = std::filesystem::canonical(PSDCORR_EXE).string();
    // The inner rfind finds the slash before the program's name and the outer one the slash before
    // its folder, so /b/bin/psdcorr gives /b.
    const std::string build = exe.substr(0, exe.rfind('/', exe.rfind('/') - 1));
    // The expected names are built from the canonical folder, as the program prints them; it
    // differs from dir when a symbolic link lies on the way.
    const std::string real = std::filesystem::canonical(dir).string();
    Result r = run("noise.txt pz.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# models: " + build + "/share/noisekit/peterson_noise_models.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(bands(r.out).at(1), "1\t1\t-136.99\t-140.00\t-143.01\t-136.99\t-166.40\t-116.85\t");

    // An installation's layout, PREFIX/bin/psdcorr and PREFIX/share/noisekit/, in the work folder.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/prefix/bin' && cp '" + exe + "' '" + dir +
                           "/prefix/bin/psdcorr'").c_str()),
              0);
    // run starts PSDCORR_EXE, so the copy needs a caller of its own. The captured streams are read
    // into c before their files are removed.
    auto copy_run = [&] {
        std::string cmd = "cd '" + dir + "' && prefix/bin/psdcorr -o out.tsv noise.txt pz.txt " +
                          ">stdout.run 2>stderr.run";
        int st = std::system(cmd.c_str());
        Result c{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir + "/stdout.run"),
                 slurp(dir + "/stderr.run")};
        std::remove((dir + "/stdout.run").c_str());
        std::remove((dir + "/stderr.run").c_str());
        return c;
    };
    const std::string installed = real + "/prefix/share/noisekit/peterson_noise_models.txt";
    struct stat st;
    // NOISEKIT_PETERSON_FILE is the second place the copy tries. Where that file exists the copy
    // would find a table after all, so the failing run is checked just on machines without it.
    if (::stat(NOISEKIT_PETERSON_FILE, &st) != 0) {
        Result c = copy_run();
        EXPECT_EQ(c.status, 1);
        EXPECT_EQ(c.err, "psdcorr: no noise model table found: tried " + installed +
                             " (No such file or directory), " NOISEKIT_PETERSON_FILE
                             " (No such file or directory); --models names one\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"noise.txt", "prefix", "pz.txt"}));
    }
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/prefix/share/noisekit' && cp '" +
                           PSDCORR_MODEL_TABLE + "' '" + installed + "'").c_str()),
              0);
    Result c = copy_run();
    ASSERT_EQ(c.status, 0) << c.err;
    // The place in the copy's own prefix comes first, so it is the one named even if the second
    // place has a table too.
    EXPECT_NE(slurp(dir + "/out.tsv").find("# models: " + installed + "\n"), std::string::npos);
}

TEST_F(Program, HelpNamesTheInputsAndTheOutput) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Selected pieces are looked for, so the rest of the help text can change freely. A piece with
    // a line break in it also fixes where the line ends and how far the next one is indented.
    for (const char* s : {"Usage: psdcorr [options] SPECTRUM TABLE",
                          "\"Enter the\n          sampling interval in seconds (samp/sec)\"",
                          "--sps N", "--epoch N", "--date YYYY.MMDD", "-o, --output FILE",
                          "(- is the\n                     standard output)",
                          "--models FILE", "share/noisekit/peterson_noise_models.txt",
                          "|R(f)| = |ds| |H(f)| / |H(fds)|",
                          "set datafile separator \"\\t\"", "7 NLNM  8 NHNM"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

}  // namespace
