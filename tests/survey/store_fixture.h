// store_fixture.h - made-up windows and fresh folders for the tests of the survey's store and
// report.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "results.h"

namespace survey::testing {

inline constexpr Time kHour = 3600 * kSecond;
inline constexpr Time kDay0 = 1704067200LL * kSecond;  // 2024-01-01T00:00:00Z

// A fresh, empty folder for the running test under the build tree.
inline std::filesystem::path fresh_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    std::filesystem::path d = std::filesystem::path(SURVEY_WORK) / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// An estimated hourly window of `nbands` bands at periods 0.5, 1, 2, 4 ... s, every robust
// value `db` + band index, the plain average 3 dB above it.
inline WindowResult window(Time start, double db, int nbands = 4,
                           const std::string& channel = "XX.TEST.00.BHZ",
                           const std::string& settings = "s1", const std::string& epoch = "e1") {
    WindowResult w;
    w.channel = channel;
    w.start = start;
    w.end = start + kHour;
    w.settings = settings;
    w.epoch = epoch;
    w.sections = 7;
    w.coverage = 1.0;
    w.samples = 72000;
    w.rate = 20.0;
    w.units = "(m/s^2)^2/Hz";
    for (int i = 0; i < nbands; ++i) {
        BandValue b;
        b.period = std::ldexp(0.5, nbands - 1 - i);  // lowest frequency first
        b.freq = 1.0 / b.period;
        b.pool = 10 + i;
        b.robust_db = db + i;
        b.plain_db = db + i + 3;
        b.lower_db = b.robust_db - 1;
        b.upper_db = b.robust_db + 1;
        w.bands.push_back(b);
    }
    return w;
}

}  // namespace survey::testing
