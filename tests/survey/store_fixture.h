// store_fixture.h - made-up windows, fresh folders and stores of the first two layouts for the tests
// of the survey's store, merge and report.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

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

// A copy, in `dir`, of the store of layout 2 in tests/data/survey (see its README).
inline std::string layout2_copy(const std::filesystem::path& dir, const std::string& name = "layout2.sqlite") {
    const std::filesystem::path to = dir / name;
    std::filesystem::copy_file(std::filesystem::path(SURVEY_STORE_DATA) / "layout2.sqlite", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to.string();
}

// The windows of that store, as they were written (all at kLayout2Written): those of
// XX.TEST.00.BHZ under settings s1 in order of start, then that of XX.OTHER.00.BHZ under s2.
inline constexpr Time kLayout2Written = 1704153600LL * kSecond;  // 2024-01-02T00:00:00Z
inline std::vector<WindowResult> layout2_windows() {
    WindowResult a = window(kDay0, -150.3, 6);
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        BandValue& b = a.bands[i];
        b.plain_db += 0.1234567 * static_cast<double>(i);
        b.robust_db += 0.0171717 * static_cast<double>(i) + 0.001;
        b.lower_db = b.robust_db - 1.4142135;
        b.upper_db = b.robust_db + 1.7320508;
    }
    a.digest = "1111111111111111";
    a.seen = kHour;
    WindowResult b = window(kDay0 + kHour, -140.77, 6, "XX.TEST.00.BHZ", "s1", "e2");
    b.bands[1].lower_db = std::nan("");
    b.bands[1].upper_db = std::nan("");
    b.bands[1].marks = kDegenerate;
    b.bands[5].marks = kAboveCutoff | kNotConverged;
    b.digest = "2222222222222222";
    b.seen = kHour - 25 * kSecond;
    WindowResult dead = window(kDay0 + 2 * kHour, 0, 0);
    dead.state = WindowState::Constant;
    dead.digest = "1111111111111111";
    dead.seen = kHour;
    WindowResult gap = window(kDay0 + 3 * kHour, 0, 0);
    gap.state = WindowState::Skipped;
    gap.coverage = 0.4;
    gap.epoch = "";
    gap.sections = 2;
    gap.samples = 28800;
    WindowResult wide = window(kDay0 + 4 * kHour, -300.25, 4);
    wide.bands[3].plain_db = 321.5;
    wide.bands[3].robust_db = 320.1;
    wide.bands[0].plain_db = -HUGE_VAL;
    wide.digest = "1111111111111111";
    wide.seen = kHour;
    WindowResult other = window(kDay0, -120.6, 3, "XX.OTHER.00.BHZ", "s2", "e1");
    other.end = kDay0 + kHour / 2;
    other.rate = 1.0;
    other.samples = 1800;
    return {a, b, dead, gap, wide, other};
}

}  // namespace survey::testing
