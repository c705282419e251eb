// shellcmd_test.cpp - shell quoting of typed names and the completion status of the command runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "shellcmd.h"

namespace {

namespace fs = std::filesystem;

// The quoting is checked first as plain text, then through a real shell: a ShellRun test gets a
// scratch directory of its own, passes command lines to runcmd and judges them by the returned
// status or by the files left behind. In the text table a quote inside a word closes the quoting,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
TEST(Shquote, QuotesEveryWordWhole) {
    const struct {
        const char* word;
        const char* quoted;
    } cases[] = {
        {"kestrel/pfo.lst", "'kestrel/pfo.lst'"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"a b;c>d", "'a b;c>d'"},
    };
    for (const auto& c : cases) EXPECT_EQ(prespec::shquote(c.word), c.quoted) << c.word;
}

class ShellRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and neighbouring tests out of each
        // other's files.
        dir_ = fs::temp_directory_path() /
               ("prespec_tests." + std::to_string(::getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

// Whatever a name holds, the shell sees one word with exactly that text and runs nothing else.
TEST_F(ShellRun, QuotedWordReachesTheCommandUnchanged) {
    const std::string words[] = {
        "q'x';touch pwned;y z", "$(touch pwned)", "`touch pwned`", "a\\b\\'c", "*", "two\nlines",
        ">pwned", "'", std::string(300, 'w') + "'" + std::string(300, 'v'),
    };
    for (const std::string& w : words) {
        // printf %s adds no newline, so out must equal the word byte for byte. The cd puts any
        // stray pwned into dir_, where the check below looks for it.
        std::string cmd = "cd " + prespec::shquote(dir_.string()) + " && printf %s " +
                          prespec::shquote(w) + " >out";
        EXPECT_EQ(prespec::runcmd(cmd), 0) << w;
        EXPECT_EQ(slurp(dir_ / "out"), w);
        EXPECT_FALSE(fs::exists(dir_ / "pwned")) << w;
    }
}

TEST_F(ShellRun, StatusIsTheExitStatusNotTheWaitStatus) {
    // Death by a signal is reported as 128 plus the signal number: TERM is 15, so 143, and KILL is
    // 9, so 137. The shell itself gives 127 for a command it cannot find.
    const struct {
        const char* cmd;
        int status;
    } cases[] = {
        {"true", 0},           {"false", 1},          {"exit 3", 3},
        {"exit 255", 255},     {"kill -TERM $$", 143}, {"kill -KILL $$", 137},
        {"no_such_command_for_windowcut 2>/dev/null", 127},
        {"sort /no/such/windowcut/list >/dev/null 2>&1", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(prespec::runcmd(c.cmd), c.status) << c.cmd;
}

}  // namespace
