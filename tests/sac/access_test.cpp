// access_test.cpp - file access under rsac1: unit numbers, the byte-level reads, files that exist
// but cannot be opened (a socket; a file closed to another user), and the end of the run when
// SACAUX is unset, seen from a process of its own.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "sac_fixture.h"

namespace {

using sactest::Got;
using sactest::SacTest;

struct ChildRun {
    int status = -1;
    std::string out, err;
};

// Runs a shell command, standard error into a file of the scratch folder.
ChildRun run(const std::string& cmd, const std::filesystem::path& errfile) {
    ChildRun r;
    std::FILE* p = popen((cmd + " 2>" + errfile.string()).c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 512> buf;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errfile);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return r;
}

bool on_path(const std::string& prog) {
    const char* p = std::getenv("PATH");
    std::string_view rest = p != nullptr ? p : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string d(rest.substr(0, colon));
        if (access((d + "/" + prog).c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

TEST_F(SacTest, ASocketExistsButCannotBeOpened) {
    const std::string name = path("sock.sac");
    ASSERT_TRUE(sactest::make_socket(name));
    const Got g = read(name, 10);
    EXPECT_EQ(g.nerr, sac::kOpenFailed);
    EXPECT_EQ(g.nlen, Got::kNlen0);
    EXPECT_EQ(g.beg, Got::kBeg0);
    EXPECT_EQ(g.out, "\aERROR: Error opening file " + name + " (System error occurred.)\n");
}

TEST_F(SacTest, PermissionBitsDoNotStopRootButStopAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
    if (!on_path("setpriv")) GTEST_SKIP() << "setpriv not available";
    const std::string name = make("locked.sac", sactest::ramp(10));
    ASSERT_EQ(chmod(name.c_str(), 0), 0);
    EXPECT_EQ(read(name, 10).nerr, sac::kSuccess);  // root reads whatever the bits say

    // The probe, the scratch folder and the catalogue must be reachable for the other user.
    const auto probe = dir / "sac_probe";
    std::filesystem::copy_file(SAC_PROBE, probe);
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const ChildRun r = run("setpriv --reuid=65534 --regid=65534 --clear-groups " + probe.string() + " " + name + " 10",
                      dir / "stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\aERROR: Error opening file " + name + " (Insufficient access rights.)\nstatus=101 nlen=-1\n");
}

TEST_F(SacTest, UnsetSacauxEndsTheProcessWithStatus1) {
    const std::string name = make("f.sac", sactest::ramp(10));
    const ChildRun r = run("env -u SACAUX " + std::string(SAC_PROBE) + " " + name, dir / "stderr");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: Environmental variable SACAUX not defined.\n");
    // With the setting the same probe reads the file.
    const ChildRun ok = run(std::string(SAC_PROBE) + " " + name, dir / "stderr");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "status=0 nlen=10\n");
}

TEST_F(SacTest, UnitsAreSearchedFrom19Down) {
    int nfun = -1, nerr = -1;
    sac::zgtfun(nfun, nerr);
    EXPECT_EQ(nfun, 19);
    EXPECT_EQ(nerr, sac::kSuccess);

    // A byte-level file holds its unit until it is closed.
    const std::string name = make("f.sac", sactest::ramp(10));
    sac::zopen(19, name, "RODATA", nerr);
    ASSERT_EQ(nerr, sac::kSuccess);
    EXPECT_TRUE(sac::zbound(19));
    sac::zgtfun(nfun, nerr);
    EXPECT_EQ(nfun, 18);
    sac::zclose(19);
    EXPECT_FALSE(sac::zbound(19));

    // So does a text unit of the layer.
    std::ofstream(path("t.txt")) << "x\n";
    ASSERT_EQ(textio::open(19, path("t.txt"), textio::Mode::Read, textio::Status::Old), textio::Rd::Ok);
    sac::zgtfun(nfun, nerr);
    EXPECT_EQ(nfun, 18);
    sac::zclose(19);
    EXPECT_FALSE(textio::is_open(19));

    // The console units are never closed.
    sac::zclose(6);
    sac::zclose(0);
    EXPECT_EQ(captured([] { textio::fwrite(6, "(a)", {"still here"}); }), "still here\n");
}

TEST_F(SacTest, NoFreeUnitGives116) {
    const std::string name = make("f.sac", sactest::ramp(10));
    ASSERT_EQ(read(name, 10).nerr, sac::kSuccess);  // set up while units are free
    std::vector<int> held;
    for (int u = 1; u <= 19; ++u) {
        if (textio::is_open(u)) continue;
        const std::string f = path("unit" + std::to_string(u));
        std::ofstream(f) << "\n";
        ASSERT_EQ(textio::open(u, f, textio::Mode::Read, textio::Status::Old), textio::Rd::Ok);
        held.push_back(u);
    }
    int nfun = -1, nerr = 0;
    sac::zgtfun(nfun, nerr);
    EXPECT_EQ(nfun, 0);
    EXPECT_EQ(nerr, sac::kNoFreeUnit);
    const Got g = read(name, 10);
    for (int u : held) textio::close(u);
    EXPECT_EQ(g.nerr, sac::kNoFreeUnit);
    EXPECT_EQ(g.nlen, Got::kNlen0);
    EXPECT_EQ(g.del, Got::kDel0);
    EXPECT_EQ(g.out, "\aERROR: No free unit numbers.\n");
}

TEST_F(SacTest, NoFreeUnitAtTheFirstCallSkipsTheCatalogueSilently) {
    // The catalogue wants a unit before it looks at SACAUX: none free, nothing loaded, no end.
    unsetenv("SACAUX");
    std::vector<int> held;
    for (int u = 1; u <= 19; ++u) {
        if (textio::is_open(u)) continue;
        const std::string f = path("unit" + std::to_string(u));
        std::ofstream(f) << "\n";
        ASSERT_EQ(textio::open(u, f, textio::Mode::Read, textio::Status::Old), textio::Rd::Ok);
        held.push_back(u);
    }
    const Got g = read(path("f.sac"), 10);
    for (int u : held) textio::close(u);
    EXPECT_EQ(g.nerr, sac::kNoFreeUnit);
    EXPECT_EQ(g.out, "\aERROR: Number  116\n");
}

TEST_F(SacTest, WordReadsAtAnyOffsetAcrossBlocks) {
    std::vector<unsigned char> bytes(2000);
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k % 251);
    {
        std::ofstream f(path("blocks"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    int nerr = -1;
    sac::zopen(19, path("blocks"), "RODATA", nerr);
    ASSERT_EQ(nerr, sac::kSuccess);
    constexpr int ok = sac::kSuccess, bad = sac::kReadFailed;
    struct { int offset, count, nerr; long delivered; } cases[] = {
        {0, 0, ok, 0},    {0, 1, ok, 4},        {0, 128, ok, 512},  {1, 127, ok, 508},
        {127, 2, ok, 8},  {100, 300, ok, 1200}, {3, 497, ok, 1988}, {499, 1, ok, 4},
        {499, 2, bad, 4}, {300, 250, bad, 800}, {600, 1, bad, 0},   {0, -1, bad, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " count " + std::to_string(c.count));
        std::vector<std::byte> buf(2000 + 8, std::byte{0xEE});
        long got = -1;
        sac::zrabs(19, buf, c.count, c.offset, nerr, &got);
        EXPECT_EQ(nerr, c.nerr);
        EXPECT_EQ(got, c.delivered);
        for (long k = 0; k < got; ++k)
            ASSERT_EQ(std::to_integer<unsigned>(buf[static_cast<std::size_t>(k)]), bytes[static_cast<std::size_t>(4 * c.offset + k)]) << k;
        for (std::size_t k = static_cast<std::size_t>(std::max(got, 0L)); k < buf.size(); ++k)
            ASSERT_EQ(std::to_integer<unsigned>(buf[k]), 0xEEu) << "byte " << k << " written";
    }
    // More words than the destination holds: refused before anything is read.
    std::vector<std::byte> small(8);
    long got = -1;
    sac::zrabs(19, small, 3, 0, nerr, &got);
    EXPECT_EQ(nerr, sac::kReadFailed);
    EXPECT_EQ(got, 0);
    sac::zclose(19);
    sac::zrabs(19, small, 1, 0, nerr);  // the unit is closed
    EXPECT_EQ(nerr, sac::kReadFailed);
}

}  // namespace
