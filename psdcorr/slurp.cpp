// slurp.cpp - the whole content of an input file, read at once for the readers.
#include "psdcorr.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace psdcorr {

bool slurp(const char* path, std::string& text, std::string& err) {
    text.clear();
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        err = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // A directory opens on Linux but fails on the first read.
    bool bad = std::ferror(f) != 0;
    int e = errno;
    std::fclose(f);
    if (bad) {
        err = std::string("cannot read ") + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace psdcorr
