// program_fixture.h - runs of the real psdcorr in a fresh work folder, and the parts of its table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace psdcorr_test {

struct Result {
    // The exit code, or -1 when psdcorr did not exit by itself, for example after a signal.
    int status;
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    // The base folder may be there from an earlier test, so the result of mkdir is passed over and
    // mkdtemp is the call that must succeed. It fills in the XXXXXX inside tmpl itself, which then
    // holds the new name.
    void SetUp() override {
        std::string base = std::string(PSDCORR_WORK) + "/work";
        ::mkdir(base.c_str(), 0777);
        std::string tmpl = base + "/run.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The folder of a failed test stays, so its files can be looked at.
        if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }
    Result run(const std::string& args) {
        // args reaches the shell unquoted and splits into words there; file names in it are
        // relative to the work folder.
        std::string cmd = "cd '" + dir + "' && '" + PSDCORR_EXE + "' " + args +
                          " >stdout.run 2>stderr.run";
        int st = std::system(cmd.c_str());
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = slurp(dir + "/stdout.run");
        r.err = slurp(dir + "/stderr.run");
        // The captured streams go before a test calls files(), so they do not show up in its list.
        std::remove((dir + "/stdout.run").c_str());
        std::remove((dir + "/stderr.run").c_str());
        return r;
    }
    // The sorted names in the work folder, or in a folder of it.
    std::vector<std::string> files(const std::string& sub = "") {
        std::vector<std::string> v;
        DIR* d = ::opendir((sub.empty() ? dir : dir + "/" + sub).c_str());
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") v.push_back(n);
        }
        ::closedir(d);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string dir;
};

// The band lines of a table (the lines that are not comments).
inline std::vector<std::string> bands(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line))
        if (!line.empty() && line[0] != '#') v.push_back(line);
    return v;
}

inline std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> v;
    std::size_t a = 0;
    for (;;) {
        // Empty fields are kept, also one after the last tab: "a\t\t" gives "a", "" and "". A band
        // line with 8 tabs thus has 9 fields even when its mark is empty.
        std::size_t b = line.find('\t', a);
        v.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) return v;
        a = b + 1;
    }
}

}  // namespace psdcorr_test
