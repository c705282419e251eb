// response_files.h - the response files the tests read: the real files of tests/data and the
// fixtures of tests/instruments/data, whole.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace response_files {

inline std::string data(const std::string& rel) { return std::string(RESP_TEST_DATA) + "/" + rel; }
inline std::string fixture(const std::string& rel) { return std::string(RESP_FIXTURES) + "/" + rel; }

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace response_files
