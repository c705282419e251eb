// store_fixture.h - made-up windows, fresh folders and a store of the first layout for the tests of
// the survey's store, merge and report.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "store.h"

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

// The windows of a channel and settings hash in a store, in order of start.
inline std::vector<WindowResult> read_all(Store& s, const std::string& channel = "XX.TEST.00.BHZ",
                                   const std::string& settings = "s1", Time from = INT64_MIN,
                                   Time to = INT64_MAX) {
    std::vector<WindowResult> got;
    std::string err;
    EXPECT_TRUE(s.windows(channel, settings, from, to,
                          [&](const Store::StoredWindow& w) {
                              got.push_back(w.result);
                              return true;
                          },
                          err))
        << err;
    return got;
}

// A copy, in `dir`, of the store of layout 1 in tests/data/survey (see its README): windows of
// XX.TEST.00.BHZ under settings s1 at kDay0 (epoch e1, window(kDay0, -150.0)), kDay0 + kHour
// (epoch e2, window(.., -140.0)) and kDay0 + 2 kHour (constant, epoch e1, no bands).
inline std::string layout1_copy(const std::filesystem::path& dir, const std::string& name = "layout1.sqlite") {
    const std::filesystem::path to = dir / name;
    std::filesystem::copy_file(std::filesystem::path(SURVEY_STORE_DATA) / "layout1.sqlite", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

}  // namespace survey::testing
