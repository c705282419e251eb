// scratch.h - what the demonstration's tests share: running a command, reading a file whole, and a
// fresh work folder inside the build tree (DEMO_WORK).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

int run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string fresh_dir() {
    std::string base = std::string(DEMO_WORK) + "/work";
    ::mkdir(base.c_str(), 0777);
    std::string tmpl = base + "/run.XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

}  // namespace
