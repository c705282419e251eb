// sac_fixture.h - shared set-up of the SAC reader tests: a scratch folder that is also $SACAUX, a
// catalogue written per test, a fresh first call of rsac1, and the captured standard output.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sac.h"
#include "sacwrite.h"

namespace sactest {

namespace fs = std::filesystem;

// Catalogue texts of the tests (the installer's catalogue is not part of the toolkit).
inline const std::vector<std::pair<int, std::string>> kCatalogue = {
    {100, "Error reading catalogue record."},
    {101, "Error opening file"},
    {108, "File does not exist:"},
    {114, "Error reading file."},
    {116, "No free unit numbers."},
    {801, "File is not evenly spaced:"},
    {803, "Too many points in file:"},
};

// What one call of rsac1 handed back.  Outputs start as sentinels, so that untouched ones show.
struct Got {
    static constexpr int kNlen0 = -77;
    static constexpr float kBeg0 = -7.5f, kDel0 = -8.5f, kY0 = 999.0f;
    int nerr = 12345;
    int nlen = kNlen0;
    float beg = kBeg0, del = kDel0;
    std::vector<float> y;
    std::string out;  // standard output written during the call
};

// Leaves a socket file at `p`: it exists, but no open() of it succeeds.
inline bool make_socket(const std::string& p) {
    sockaddr_un a{};
    if (p.size() >= sizeof a.sun_path) return false;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0) return false;
    const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class SacTest : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        char tmpl[] = "/tmp/sac_tests.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("SACAUX", dir.c_str(), 1);
        write_catalogue(kCatalogue);
        reinitialise();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::all, ec);
        fs::remove_all(dir, ec);
    }

    // The next rsac1 runs its first-call set-up again (and so reloads the catalogue).
    static void reinitialise() { sac::hdr.fundef = 0.0f; }

    void write_catalogue(const std::vector<std::pair<int, std::string>>& entries) {
        std::ofstream f(dir / "messages");
        for (const auto& [n, t] : entries) {
            char num[16];
            std::snprintf(num, sizeof num, "%4d", n);
            f << num << ' ' << t << '\n';
        }
    }
    void write_catalogue_text(const std::string& text) { std::ofstream(dir / "messages") << text; }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    std::string make(const std::string& name, const sacwrite::File& f) const {
        const std::string p = path(name);
        EXPECT_TRUE(f.write(p)) << p;
        return p;
    }

    // Calls rsac1 with an 80-character blank-padded name, as the estimator does.
    static Got read(const std::string& name, int maxpts, std::size_t capacity = 0) {
        Got g;
        g.y.assign(capacity > 0 ? capacity : static_cast<std::size_t>(std::max(maxpts, 0)) + 8, Got::kY0);
        textio::FText<80> kname(name);
        ::testing::internal::CaptureStdout();
        sac::rsac1(kname.view(), g.y, g.nlen, g.beg, g.del, maxpts, g.nerr);
        textio::flush_all();
        g.out = ::testing::internal::GetCapturedStdout();
        return g;
    }

    // Runs a message routine sequence and returns what it wrote on unit 6.
    template <class F>
    static std::string captured(F&& f) {
        ::testing::internal::CaptureStdout();
        f();
        textio::flush_all();
        return ::testing::internal::GetCapturedStdout();
    }
};

// A ramp 1, 2, ... of n samples with the given interval and begin time.
inline sacwrite::File ramp(int n, float delta = 0.5f, float b = 2.5f, bool little = false) {
    sacwrite::File f;
    f.little = little;
    f.setf(sacwrite::kDelta, delta);
    f.setf(sacwrite::kB, b);
    std::vector<float> y(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<float>(k + 1);
    f.set_samples(y);
    return f;
}

}  // namespace sactest
