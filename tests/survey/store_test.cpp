// store_test.cpp - the survey's store: whole windows written, found and replaced; nothing half
// written when a band fails or the writer is killed; stores that cannot be used refused at open.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "store.h"
#include "store_fixture.h"

namespace survey {
namespace {

using testing::fresh_dir;
using testing::kDay0;
using testing::kHour;
using testing::window;

std::string open_new(Store& s, const std::filesystem::path& dir) {
    std::string err;
    EXPECT_TRUE(s.open((dir / "survey.db").string(), Store::Mode::read_write, err)) << err;
    return (dir / "survey.db").string();
}

std::vector<WindowResult> read_all(Store& s, const std::string& channel = "XX.TEST.00.BHZ",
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

void expect_same(const WindowResult& a, const WindowResult& b) {
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.epoch, b.epoch);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.sections, b.sections);
    EXPECT_EQ(a.coverage, b.coverage);
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.rate, b.rate);
    EXPECT_EQ(a.units, b.units);
    ASSERT_EQ(a.bands.size(), b.bands.size());
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        const BandValue &x = a.bands[i], &y = b.bands[i];
        EXPECT_EQ(x.freq, y.freq);
        EXPECT_EQ(x.period, y.period);
        EXPECT_EQ(x.pool, y.pool);
        EXPECT_EQ(x.plain_db, y.plain_db);
        EXPECT_EQ(x.robust_db, y.robust_db);
        EXPECT_TRUE(x.lower_db == y.lower_db || (std::isnan(x.lower_db) && std::isnan(y.lower_db)));
        EXPECT_EQ(x.upper_db, y.upper_db);
        EXPECT_EQ(x.marks, y.marks);
    }
}

// Every field comes back as written, NaN limits and windows without bands included; the walk
// keeps to [from, to) in order of start, and a visitor can stop it.
TEST(Store, RoundTripAndWalk) {
    Store s;
    open_new(s, fresh_dir());
    std::string err;
    WindowResult a = window(kDay0 + 2 * kHour, -150.0);
    a.bands[1].lower_db = std::nan("");
    a.bands[3].marks = kAboveCutoff | kNotConverged;
    a.bands[0].plain_db = -HUGE_VAL;
    WindowResult dead = window(kDay0 + kHour, 0, 0);
    dead.state = WindowState::Constant;
    WindowResult gap = window(kDay0 + 3 * kHour, 0, 0);
    gap.state = WindowState::Skipped;
    gap.coverage = 0.4;
    gap.epoch = "";
    WindowResult other = window(kDay0, -140.0, 4, "XX.OTHER.00.BHZ");
    for (const WindowResult* w : {&a, &gap, &dead, &other})
        ASSERT_EQ(s.put(*w, false, err), PutResult::written) << err;

    std::vector<WindowResult> got = read_all(s);
    ASSERT_EQ(got.size(), 3u);
    expect_same(got[0], dead);
    expect_same(got[1], a);
    expect_same(got[2], gap);

    got = read_all(s, "XX.TEST.00.BHZ", "s1", kDay0 + 2 * kHour, kDay0 + 3 * kHour);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].start, a.start);
    EXPECT_TRUE(read_all(s, "XX.TEST.00.BHZ", "s2").empty());

    int seen = 0;
    ASSERT_TRUE(s.windows("XX.TEST.00.BHZ", "s1", INT64_MIN, INT64_MAX,
                          [&](const Store::StoredWindow&) { return ++seen < 2; }, err));
    EXPECT_EQ(seen, 2);
}

// What a resumed run relies on: a stored key is found (after reopening too) and left alone unless
// replaced; a replacement takes all the old bands away, even when it has fewer.
TEST(Store, ResumeAndReplace) {
    const auto dir = fresh_dir();
    std::string err, path;
    {
        Store s;
        path = open_new(s, dir);
        ASSERT_EQ(s.put(window(kDay0, -150.0, 6), false, err), PutResult::written) << err;
    }
    Store s;
    ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    bool found = false;
    ASSERT_TRUE(s.has({"XX.TEST.00.BHZ", kDay0, "s1", "e1"}, found, err));
    EXPECT_TRUE(found);
    for (WindowKey k : {WindowKey{"XX.TEST.00.BHZ", kDay0 + kHour, "s1", "e1"},
                        WindowKey{"XX.TEST.00.BHZ", kDay0, "s2", "e1"},
                        WindowKey{"XX.TEST.00.BHZ", kDay0, "s1", "e2"},
                        WindowKey{"XX.TEST.10.BHZ", kDay0, "s1", "e1"}}) {
        ASSERT_TRUE(s.has(k, found, err));
        EXPECT_FALSE(found) << k.channel << " " << k.settings << " " << k.epoch;
    }

    EXPECT_EQ(s.put(window(kDay0, -100.0, 3), false, err), PutResult::exists);
    EXPECT_NE(err.find("already holds"), std::string::npos) << err;
    std::vector<WindowResult> got = read_all(s);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], window(kDay0, -150.0, 6));

    ASSERT_EQ(s.put(window(kDay0, -100.0, 3), true, err), PutResult::written) << err;
    got = read_all(s);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], window(kDay0, -100.0, 3));

    // Another response epoch is another key.
    ASSERT_EQ(s.put(window(kDay0, -90.0, 3, "XX.TEST.00.BHZ", "s1", "e2"), false, err),
              PutResult::written);
    EXPECT_EQ(read_all(s).size(), 2u);
}

// A band that cannot be stored (a robust value that is not a number) fails the whole window: the
// bands before it are gone and a window it was to replace is still there.
TEST(Store, FailedBandLeavesNoHalfWindow) {
    Store s;
    open_new(s, fresh_dir());
    std::string err;
    WindowResult bad = window(kDay0, -120.0);
    bad.bands[1].robust_db = std::nan("");
    EXPECT_EQ(s.put(bad, false, err), PutResult::failed);
    EXPECT_NE(err.find("band 2"), std::string::npos) << err;
    bool found = true;
    ASSERT_TRUE(s.has(key_of(bad), found, err));
    EXPECT_FALSE(found);

    const WindowResult good = window(kDay0, -130.0);
    ASSERT_EQ(s.put(good, false, err), PutResult::written) << err;
    EXPECT_EQ(s.put(bad, true, err), PutResult::failed);
    std::vector<WindowResult> got = read_all(s);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], good);
    // The store goes on taking windows after a failure.
    EXPECT_EQ(s.put(window(kDay0 + kHour, -130.0), false, err), PutResult::written) << err;
}

// A writer killed at an arbitrary moment leaves whole windows only, and the next writer opens the
// store and goes on.
TEST(Store, KilledWriterLeavesWholeWindows) {
    const auto dir = fresh_dir();
    const std::string path = (dir / "survey.db").string();
    constexpr int kBands = 300;
    {
        Store s;
        open_new(s, dir);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Store s;
        std::string err;
        if (!s.open(path, Store::Mode::read_write, err)) _exit(3);
        for (int k = 0;; ++k)
            if (s.put(window(kDay0 + k * kHour, -150.0, kBands), false, err) != PutResult::written)
                _exit(4);
    }
    // Let it write a while, then kill it wherever it is.
    std::int64_t stored = 0;
    for (int tries = 0; tries < 2000 && stored < 30; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM windows", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            stored = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    ASSERT_GE(stored, 30);

    auto check = [&](Store& s) {
        std::vector<WindowResult> got = read_all(s);
        EXPECT_GE(got.size(), 30u);
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].start, kDay0 + static_cast<Time>(k) * kHour);
            EXPECT_EQ(got[k].bands.size(), static_cast<std::size_t>(kBands)) << "window " << k;
        }
        return got.size();
    };
    // The killed writer's log holds its last windows: a reader in a writable folder copies the
    // committed ones back and leaves one file in the rollback journal.
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    std::string err;
    {
        Store reader;
        ASSERT_TRUE(reader.open(path, Store::Mode::read_only, err)) << err;
        EXPECT_GE(check(reader), static_cast<std::size_t>(stored));
    }
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(path + "-shm"));

    // And one killed inside a transaction large enough to have spilled into the file, so that
    // its journal is left behind: a reader (the report) still gets the committed windows.
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA cache_size = 2; BEGIN; WITH RECURSIVE n (i) AS (SELECT 1000 UNION "
                     "ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO bands SELECT 1, i, 1, "
                     "1, 1, 1, 1, 1, 1, 0 FROM n;",
                     nullptr, nullptr, nullptr);
        kill(getpid(), SIGKILL);
    }
    waitpid(child, &status, 0);
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));

    Store reader;
    ASSERT_TRUE(reader.open(path, Store::Mode::read_only, err)) << err;
    check(reader);
    reader.close();
    Store s;
    ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    const Time next = kDay0 + static_cast<Time>(check(s)) * kHour;
    EXPECT_EQ(s.put(window(next, -150.0, kBands), false, err), PutResult::written) << err;
}

// Files that are no store of ours, or that cannot be opened, are refused at open with one line
// naming them; a store opened read-only is read but never written.
TEST(Store, RefusedAtOpen) {
    const auto dir = fresh_dir();
    std::string err;
    std::string store;
    {
        Store fresh;
        store = open_new(fresh, dir);
    }
    {
        std::ofstream((dir / "text.db").string()) << "not a database at all, just some text\n";
        sqlite3* db = nullptr;
        sqlite3_open((dir / "other.db").string().c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::filesystem::copy_file(store, dir / "newer.db");
        sqlite3_open((dir / "newer.db").string().c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        std::ofstream((dir / "empty.db").string());
    }
    struct Case {
        std::string file;
        Store::Mode mode;
        const char* message;
    };
    const Case cases[] = {
        {(dir / "no-such-folder" / "s.db").string(), Store::Mode::read_write, "cannot open store"},
        {(dir / "missing.db").string(), Store::Mode::read_only, "cannot open store"},
        {(dir / "text.db").string(), Store::Mode::read_write, "is not a noisesurvey store"},
        {(dir / "text.db").string(), Store::Mode::read_only, "is not a noisesurvey store"},
        {(dir / "other.db").string(), Store::Mode::read_write, "is not a noisesurvey store"},
        {(dir / "newer.db").string(), Store::Mode::read_only, "newer noisesurvey"},
        {(dir / "empty.db").string(), Store::Mode::read_only, "is not a noisesurvey store"},
    };
    const auto text_size = std::filesystem::file_size(dir / "text.db");
    for (const Case& c : cases) {
        Store s;
        err.clear();
        EXPECT_FALSE(s.open(c.file, c.mode, err)) << c.file;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.file << ": " << err;
        EXPECT_NE(err.find(c.file), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_FALSE(s.is_open());
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "text.db"), text_size) << "a refused file was changed";

    Store ro;
    ASSERT_TRUE(ro.open(store, Store::Mode::read_only, err)) << err;
    bool found = true;
    EXPECT_TRUE(ro.has({"XX.TEST.00.BHZ", kDay0, "s1", "e1"}, found, err));
    EXPECT_FALSE(found);
    EXPECT_EQ(ro.put(window(kDay0, -150.0), false, err), PutResult::failed);
    EXPECT_NE(err.find("cannot write store"), std::string::npos) << err;
    EXPECT_FALSE(ro.put_settings("s1", "window 3600 s", err));

    // Permission bits stop every user but root.
    if (geteuid() != 0) {
        std::filesystem::permissions(store, std::filesystem::perms::owner_read);
        Store s;
        EXPECT_FALSE(s.open(store, Store::Mode::read_write, err));
        EXPECT_NE(err.find("cannot write store"), std::string::npos) << err;
    }
}

// Settings texts are kept beside the windows; a hash cannot change its text.  A channel lists the
// hashes of its windows.
TEST(Store, SettingsBesideTheWindows) {
    Store s;
    open_new(s, fresh_dir());
    std::string err, text;
    ASSERT_TRUE(s.put_settings("s1", "window 3600 s, sections 900 s", err)) << err;
    EXPECT_TRUE(s.put_settings("s1", "window 3600 s, sections 900 s", err)) << err;
    EXPECT_FALSE(s.put_settings("s1", "window 60 s", err));
    EXPECT_NE(err.find("other settings"), std::string::npos) << err;
    ASSERT_TRUE(s.settings_text("s1", text, err));
    EXPECT_EQ(text, "window 3600 s, sections 900 s");
    EXPECT_FALSE(s.settings_text("s9", text, err));

    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(s.put(window(kDay0 + k * kHour, -150.0, 2, "XX.TEST.00.BHZ", k ? "s1" : "s0"),
                        false, err),
                  PutResult::written);
    std::vector<SettingsCount> have;
    ASSERT_TRUE(s.settings_of("XX.TEST.00.BHZ", have, err)) << err;
    ASSERT_EQ(have.size(), 2u);
    EXPECT_EQ(have[0].hash, "s0");
    EXPECT_EQ(have[0].windows, 1);
    EXPECT_EQ(have[1].hash, "s1");
    EXPECT_EQ(have[1].windows, 2);
    ASSERT_TRUE(s.settings_of("XX.NONE.00.BHZ", have, err));
    EXPECT_TRUE(have.empty());
}

}  // namespace
}  // namespace survey
