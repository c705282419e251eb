// scratch_files.h - scratch-file helpers of the spectral tests: a file name per running test and
// the records of a file written through the layer.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace scratch_files {

// The running test's name, usable in a file name (parameterised names hold '/').
inline std::string safe_name() {
    std::string s = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : s)
        if (c == '/') c = '_';
    return s;
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    return lines;
}

}  // namespace scratch_files
