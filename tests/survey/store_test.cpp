// store_test.cpp - the survey's store: whole windows written, found and replaced; nothing half
// written when a band fails or the writer is killed; readers beside a writer, commits without syncs
// and a single file once it closes; stores that cannot be used (damaged, folders, foreign, newer)
// refused at open; stores of the first two layouts read, written and upgraded; the packed band
// values of layout 3 within their bound, and its rows as described.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "store.h"
#include "store_fixture.h"

namespace survey {
namespace {

using testing::fresh_dir;
using testing::kDay0;
using testing::kHour;
using testing::read_all;
using testing::window;

std::string open_new(Store& s, const std::filesystem::path& dir) {
    std::string err;
    EXPECT_TRUE(s.open((dir / "survey.db").string(), Store::Mode::read_write, err)) << err;
    return (dir / "survey.db").string();
}

// Whether two band values agree within `bound` dB, a value that is not a number only with another.
::testing::AssertionResult near(double got, double want, double bound) {
    if (std::isnan(got) || std::isnan(want)) {
        if (std::isnan(got) && std::isnan(want)) return ::testing::AssertionSuccess();
    } else if (got == want || std::fabs(got - want) <= bound) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << got << " read back for " << want << " (bound " << bound << ")";
}

// Every field of two windows equal, the band values within `bound` dB.
void expect_same(const WindowResult& a, const WindowResult& b, double bound = 0) {
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.settings, b.settings);
    EXPECT_EQ(a.epoch, b.epoch);
    EXPECT_EQ(a.digest, b.digest);
    EXPECT_EQ(a.seen, b.seen);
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
        EXPECT_TRUE(near(x.plain_db, y.plain_db, bound)) << "band " << i + 1;
        EXPECT_TRUE(near(x.robust_db, y.robust_db, bound)) << "band " << i + 1;
        EXPECT_TRUE(near(x.lower_db, y.lower_db, bound)) << "band " << i + 1;
        EXPECT_TRUE(near(x.upper_db, y.upper_db, bound)) << "band " << i + 1;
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
    a.digest = "0123456789abcdef";
    a.seen = kHour - 25 * kSecond;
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
                     "ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO windows (series, start, end, "
                     "state, sections, coverage, samples, rate, units, written, digest, seen) SELECT 1, i, "
                     "i, 'skipped', 0, 0, 0, 1, 'u', 0, '', -1 FROM n;",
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

// A store of 40 windows whose 12th page (of the windows, of 15) is overwritten with a pattern, as a
// disk or a copy garbles a file.
std::string damaged_store(const std::filesystem::path& dir) {
    const std::string path = (dir / "damaged.db").string();
    {
        Store s;
        std::string err;
        EXPECT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
        for (int k = 0; k < 40; ++k)
            EXPECT_EQ(s.put(window(kDay0 + k * kHour, -150.0, 60), false, err), PutResult::written) << err;
    }
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    EXPECT_GE(std::filesystem::file_size(path), 12 * 4096u);
    f.seekp(11 * 4096);
    const std::string garbage(4096, '\x5a');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    EXPECT_TRUE(f.good());
    return path;
}

// Files that are no store of ours, damaged stores, folders, or files that cannot be opened are
// refused at open with one line naming them and are left as they were; a store opened read-only
// is read but never written.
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
        std::filesystem::create_directory(dir / "folder.db");
    }
    const std::string damaged = damaged_store(dir);
    using M = Store::Mode;
    using C = Store::Check;
    struct Case {
        std::string file;
        M mode;
        C check;
        const char* message;
    };
    const Case cases[] = {
        {(dir / "no-such-folder" / "s.db").string(), M::read_write, C::none, "cannot open store"},
        {(dir / "missing.db").string(), M::read_only, C::none, "cannot open store"},
        {(dir / "text.db").string(), M::read_write, C::none, "is not a noisesurvey store"},
        {(dir / "text.db").string(), M::read_only, C::integrity, "is not a noisesurvey store"},
        {(dir / "other.db").string(), M::read_write, C::none, "is not a noisesurvey store"},
        {(dir / "newer.db").string(), M::read_only, C::none, "newer noisesurvey"},
        {(dir / "newer.db").string(), M::read_write, C::none, "newer noisesurvey"},
        {(dir / "empty.db").string(), M::read_only, C::none, "is not a noisesurvey store"},
        {(dir / "folder.db").string(), M::read_write, C::none, "is a folder"},
        {(dir / "folder.db").string(), M::read_only, C::none, "is a folder"},
        // Garbled pages: refused by a writer, and by a reader that asks for the check.
        {damaged, M::read_write, C::none, "is damaged"},
        {damaged, M::read_only, C::integrity, "is damaged"},
    };
    auto bytes = [](const std::string& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string text = bytes((dir / "text.db").string()), other = bytes((dir / "other.db").string()),
                      newer = bytes((dir / "newer.db").string()), garbled = bytes(damaged);
    for (const Case& c : cases) {
        Store s;
        err.clear();
        EXPECT_FALSE(s.open(c.file, c.mode, err, c.check)) << c.file;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.file << ": " << err;
        EXPECT_NE(err.find(c.file), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << err;
        EXPECT_FALSE(s.is_open());
    }
    EXPECT_TRUE(bytes((dir / "text.db").string()) == text) << "a refused file was changed";
    EXPECT_TRUE(bytes((dir / "other.db").string()) == other) << "a refused file was changed";
    EXPECT_TRUE(bytes((dir / "newer.db").string()) == newer) << "a refused file was changed";
    EXPECT_TRUE(bytes(damaged) == garbled) << "a refused file was changed";
    // Without the check a reader opens the damaged store (the report then meets the damage
    // where it reads it).
    {
        Store s;
        EXPECT_TRUE(s.open(damaged, M::read_only, err)) << err;
    }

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

// What the run and the plan look up: the rows of a start under every epoch, and of a range in order
// of start, without bands.  A put can drop the rows of other epochs of its start in its own
// transaction; when it does not write, they stay.
TEST(Store, RowsAndDroppedEpochs) {
    Store s;
    open_new(s, fresh_dir());
    std::string err;
    WindowResult a = window(kDay0, -150.0, 4, "XX.TEST.00.BHZ", "s1", "e1");
    a.digest = "aaaaaaaaaaaaaaaa";
    a.seen = kHour;
    WindowResult b = window(kDay0, -140.0, 4, "XX.TEST.00.BHZ", "s1", "e0");
    b.state = WindowState::Skipped;
    b.bands.clear();
    b.samples = 100;
    WindowResult later = window(kDay0 + kHour, -150.0);
    WindowResult other = window(kDay0, -150.0, 4, "XX.TEST.00.BHZ", "s2", "e9");
    for (const WindowResult* w : {&later, &a, &b, &other})
        ASSERT_EQ(s.put(*w, false, err), PutResult::written) << err;

    std::vector<StoredRow> at = {StoredRow{}};
    ASSERT_TRUE(s.rows_at("XX.TEST.00.BHZ", "s1", kDay0, at, err)) << err;
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0].epoch, "e0");
    EXPECT_EQ(at[0].digest, "");
    EXPECT_EQ(at[0].state, WindowState::Skipped);
    EXPECT_EQ(at[0].seen, -1);
    EXPECT_EQ(at[0].samples, 100);
    EXPECT_EQ(at[1].epoch, "e1");
    EXPECT_EQ(at[1].digest, a.digest);
    EXPECT_EQ(at[1].seen, kHour);
    ASSERT_TRUE(s.rows_at("XX.TEST.00.BHZ", "s1", kDay0 + 2 * kHour, at, err));
    EXPECT_TRUE(at.empty());

    std::vector<std::pair<Time, std::string>> walk;
    auto walk_all = [&] {
        walk.clear();
        EXPECT_TRUE(s.rows("XX.TEST.00.BHZ", "s1", kDay0, kDay0 + 2 * kHour,
                           [&](Time start, const StoredRow& r) { walk.emplace_back(start, r.epoch); }, err))
            << err;
        return walk;
    };
    using Walk = std::vector<std::pair<Time, std::string>>;
    EXPECT_EQ(walk_all(), (Walk{{kDay0, "e0"}, {kDay0, "e1"}, {kDay0 + kHour, "e1"}}));

    // A key stored already: nothing changes, the drops included.
    EXPECT_EQ(s.put(a, false, err, 0, {"e0"}), PutResult::exists);
    EXPECT_EQ(walk_all().size(), 3u);
    // A window that fails: the same.
    WindowResult bad = window(kDay0, -130.0, 4, "XX.TEST.00.BHZ", "s1", "e2");
    bad.bands[2].robust_db = std::nan("");
    EXPECT_EQ(s.put(bad, false, err, 0, {"e0", "e1"}), PutResult::failed);
    EXPECT_EQ(walk_all().size(), 3u);
    // Written: the rows of the dropped epochs and their bands go, other starts and settings stay.
    WindowResult c = window(kDay0, -130.0, 4, "XX.TEST.00.BHZ", "s1", "e2");
    ASSERT_EQ(s.put(c, false, err, 0, {"e0", "e1", "e7"}), PutResult::written) << err;
    EXPECT_EQ(walk_all(), (Walk{{kDay0, "e2"}, {kDay0 + kHour, "e1"}}));
    std::vector<WindowResult> got = read_all(s, "XX.TEST.00.BHZ", "s1", kDay0, kDay0 + 1);
    ASSERT_EQ(got.size(), 1u);
    expect_same(got[0], c);
    EXPECT_EQ(read_all(s, "XX.TEST.00.BHZ", "s2").size(), 1u);
}

// A reader inside a transaction does not hold the writer back, however long it reads: the writer
// commits beside it (the reader goes on seeing what was committed when it began).  Once the
// writer closes, the store is one file again, readable from a folder its reader cannot write.
// When a reader still has it open as the writer closes, the next opener returns it.
TEST(Store, ReadersBesideTheWriter) {
    const auto dir = fresh_dir();
    const std::string path = (dir / "survey.db").string();
    auto count = [](sqlite3* db) {
        sqlite3_stmt* st = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM windows", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    auto single_file = [&] {
        char head[20] = {};
        std::ifstream(path, std::ios::binary).read(head, sizeof head);
        return head[18] == 1 && head[19] == 1 && !std::filesystem::exists(path + "-wal") &&
               !std::filesystem::exists(path + "-shm") && !std::filesystem::exists(path + "-journal");
    };
    std::string err;
    {
        Store s;
        open_new(s, dir);
        ASSERT_EQ(s.put(window(kDay0, -150.0), false, err), PutResult::written) << err;
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(count(reader), 1);
        ASSERT_EQ(s.put(window(kDay0 + kHour, -150.0), false, err), PutResult::written) << err;
        // The reader holds its transaction for longer than a writer waits for a lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs + 500));
        ASSERT_EQ(s.put(window(kDay0 + 2 * kHour, -150.0), false, err), PutResult::written) << err;
        EXPECT_EQ(count(reader), 1);
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        EXPECT_EQ(count(reader), 3);
        sqlite3_close(reader);
    }
    EXPECT_TRUE(single_file());

    // A reader still there when the writer closes keeps the log; the next opener returns it.
    {
        sqlite3* reader = nullptr;
        {
            Store s;
            ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
            ASSERT_EQ(s.put(window(kDay0 + 3 * kHour, -150.0), false, err), PutResult::written) << err;
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            EXPECT_EQ(count(reader), 4);
        }
        EXPECT_FALSE(single_file());
        sqlite3_close(reader);
        Store s;
        ASSERT_TRUE(s.open(path, Store::Mode::read_only, err)) << err;
        EXPECT_EQ(read_all(s).size(), 4u);
    }
    EXPECT_TRUE(single_file());

    // Read as another user from a folder that user cannot write (root passes permission bits).
    std::filesystem::permissions(dir, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                          std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        Store s;
        std::string e;
        if (!s.open(path, Store::Mode::read_only, e)) {
            std::fprintf(stderr, "%s\n", e.c_str());
            _exit(4);
        }
        std::size_t n = 0;
        s.windows("XX.TEST.00.BHZ", "s1", INT64_MIN, INT64_MAX, [&](const Store::StoredWindow&) { return ++n, true; },
                  e);
        _exit(n == 4 ? 0 : 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // A reader already inside a transaction when a writer opens the closed store holds it back
    // (switching to the log needs a moment without readers): the writer gives up with a line
    // that says so, and the store is left as it was.
    sqlite3* early = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &early, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(early, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(count(early), 4);
    {
        Store s;
        EXPECT_FALSE(s.open(path, Store::Mode::read_write, err));
        EXPECT_NE(err.find("another process has read it inside one transaction"), std::string::npos) << err;
    }
    sqlite3_close(early);
    EXPECT_TRUE(single_file());
}

// The user_version of a store's file, -1 when it cannot be read.
int layout_on_file(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int v = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

// The SQL of a store's tables and indexes, in order of name.
std::string schema(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string sql;
    if (sqlite3_prepare_v2(db, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_schema ORDER BY name)", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sql;
}

// A store of the first layout is read and written as it is: its windows read back with digest ""
// and seen -1, windows written into it lose theirs, and it stays in layout 1.
TEST(Store, FirstLayoutReadAndWritten) {
    const auto dir = fresh_dir();
    const std::string path = testing::layout1_copy(dir);
    std::string err;
    WindowResult first = window(kDay0, -150.0);
    WindowResult second = window(kDay0 + kHour, -140.0, 4, "XX.TEST.00.BHZ", "s1", "e2");
    WindowResult dead = window(kDay0 + 2 * kHour, 0, 0);
    dead.state = WindowState::Constant;
    for (Store::Mode mode : {Store::Mode::read_only, Store::Mode::read_write}) {
        Store s;
        ASSERT_TRUE(s.open(path, mode, err)) << err;
        EXPECT_EQ(s.layout(), 1);
        std::vector<WindowResult> got = read_all(s);
        ASSERT_EQ(got.size(), 3u);
        expect_same(got[0], first);
        expect_same(got[1], second);
        expect_same(got[2], dead);
        std::vector<StoredRow> at;
        ASSERT_TRUE(s.rows_at("XX.TEST.00.BHZ", "s1", kDay0, at, err)) << err;
        ASSERT_EQ(at.size(), 1u);
        EXPECT_EQ(at[0].digest, "");
        EXPECT_EQ(at[0].seen, -1);
        std::string text;
        ASSERT_TRUE(s.settings_text("s1", text, err)) << err;
        EXPECT_EQ(text, "window_s=3600 section_s=600");
    }
    {
        Store s;
        ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
        WindowResult w = window(kDay0 + 3 * kHour, -130.0);
        w.digest = "0123456789abcdef";
        w.seen = kHour;
        ASSERT_EQ(s.put(w, false, err), PutResult::written) << err;
        ASSERT_EQ(s.put(window(kDay0 + kHour, -120.0), false, err, 0, {"e2"}), PutResult::written) << err;
        w.digest = "";
        w.seen = -1;
        std::vector<WindowResult> got = read_all(s);
        ASSERT_EQ(got.size(), 4u);
        expect_same(got[0], first);
        expect_same(got[1], window(kDay0 + kHour, -120.0));
        expect_same(got[3], w);
    }
    EXPECT_EQ(layout_on_file(path), 1);
}

// A store of layout 2 is read and written as it is: its values exactly, windows written into it
// with their digests, and it stays in layout 2.
TEST(Store, SecondLayoutReadAndWritten) {
    const auto dir = fresh_dir();
    const std::string path = testing::layout2_copy(dir);
    const std::vector<WindowResult> want = testing::layout2_windows();
    std::string err;
    WindowResult added = window(kDay0 + 5 * kHour, -130.123456789);
    added.digest = "0123456789abcdef";
    added.seen = kHour;
    for (Store::Mode mode : {Store::Mode::read_only, Store::Mode::read_write}) {
        Store s;
        ASSERT_TRUE(s.open(path, mode, err)) << err;
        EXPECT_EQ(s.layout(), 2);
        std::vector<WindowResult> got = read_all(s);
        ASSERT_EQ(got.size(), 5u);
        for (std::size_t k = 0; k < got.size(); ++k) expect_same(got[k], want[k]);
        got = read_all(s, "XX.OTHER.00.BHZ", "s2");
        ASSERT_EQ(got.size(), 1u);
        expect_same(got[0], want[5]);
        if (mode == Store::Mode::read_write) {
            ASSERT_EQ(s.put(added, false, err), PutResult::written) << err;
        }
    }
    Store s;
    ASSERT_TRUE(s.open(path, Store::Mode::read_only, err)) << err;
    Store::StoredWindow back;
    bool found = false;
    ASSERT_TRUE(s.get(key_of(added), back, found, err)) << err;
    ASSERT_TRUE(found);
    expect_same(back.result, added);
    EXPECT_EQ(layout_on_file(path), 2);
}

// upgrade converts a store of layout 1 or 2 in one transaction: every window is kept with its time
// of writing, its values within the bound (a window spanning more than the codes exactly), those of
// layout 1 with digest "" and seen -1; the schema is that of a new store.  When the conversion
// fails half-way nothing of it stays.  run_upgrade, the command, says what it did in one line.
TEST(Store, UpgradeInOneTransaction) {
    const auto dir = fresh_dir();
    std::string err;
    {
        Store fresh;
        open_new(fresh, dir);
    }
    const std::string fresh_schema = schema((dir / "survey.db").string());
    WindowResult first = window(kDay0, -150.0), second = window(kDay0 + kHour, -140.0, 4, "XX.TEST.00.BHZ", "s1", "e2"),
                 dead = window(kDay0 + 2 * kHour, 0, 0);
    dead.state = WindowState::Constant;
    struct Case {
        std::string store;
        std::vector<WindowResult> windows;  // of XX.TEST.00.BHZ under s1
        int layout;
    };
    std::vector<WindowResult> second_layout = testing::layout2_windows();
    second_layout.pop_back();  // the window of another channel, checked below
    const Case cases[] = {
        {testing::layout1_copy(dir), {first, second, dead}, 1},
        {testing::layout2_copy(dir), second_layout, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        {
            Store s;
            ASSERT_TRUE(s.open(c.store, Store::Mode::read_write, err)) << err;
            ASSERT_EQ(s.layout(), c.layout);
            bool compacted = false;
            ASSERT_TRUE(s.upgrade(err, &compacted)) << err;
            EXPECT_TRUE(compacted);
            EXPECT_EQ(s.layout(), kSchemaVersion);
            // The writer goes on in the new layout, and a second upgrade has nothing to do.
            WindowResult w = window(kDay0 + 6 * kHour, -130.0);
            w.digest = "0123456789abcdef";
            w.seen = kHour - 1;
            ASSERT_EQ(s.put(w, false, err), PutResult::written) << err;
            EXPECT_TRUE(s.upgrade(err)) << err;
        }
        Store s;
        ASSERT_TRUE(s.open(c.store, Store::Mode::read_only, err)) << err;
        EXPECT_EQ(s.layout(), kSchemaVersion);
        std::vector<Store::StoredWindow> got;
        ASSERT_TRUE(s.windows("XX.TEST.00.BHZ", "s1", INT64_MIN, INT64_MAX,
                              [&](const Store::StoredWindow& w) { return got.push_back(w), true; }, err))
            << err;
        ASSERT_EQ(got.size(), c.windows.size() + 1);
        for (std::size_t k = 0; k < c.windows.size(); ++k) {
            expect_same(got[k].result, c.windows[k], kValueBoundDb);
            EXPECT_EQ(got[k].written, testing::kLayout2Written);
        }
        EXPECT_EQ(got.back().result.digest, "0123456789abcdef");
        EXPECT_EQ(got.back().result.seen, kHour - 1);
        EXPECT_FALSE(s.upgrade(err));
        EXPECT_NE(err.find("not open for writing"), std::string::npos) << err;
        s.close();
        EXPECT_EQ(schema(c.store), fresh_schema);
    }
    {
        // The window of the second layout whose values span more than the codes is kept exactly;
        // the other channel's window too.
        Store s;
        ASSERT_TRUE(s.open(cases[1].store, Store::Mode::read_only, err)) << err;
        expect_same(read_all(s)[4], testing::layout2_windows()[4]);
        std::vector<WindowResult> other = read_all(s, "XX.OTHER.00.BHZ", "s2");
        ASSERT_EQ(other.size(), 1u);
        expect_same(other[0], testing::layout2_windows()[5], kValueBoundDb);
    }

    // A store whose new tables cannot be made (it holds a table of that name already): the
    // renamed tables and the new layout number are rolled back with them.
    const std::string half = testing::layout2_copy(dir, "half.sqlite");
    sqlite3* db = nullptr;
    sqlite3_open(half.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE layouts (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = schema(half);
    {
        Store s;
        ASSERT_TRUE(s.open(half, Store::Mode::read_write, err)) << err;
        EXPECT_FALSE(s.upgrade(err));
        EXPECT_NE(err.find("left in layout 2"), std::string::npos) << err;
        EXPECT_EQ(s.layout(), 2);
        EXPECT_EQ(s.put(window(kDay0 + 5 * kHour, -150.0), false, err), PutResult::written) << err;
        EXPECT_EQ(read_all(s).size(), 6u);
    }
    EXPECT_EQ(schema(half), before);
    EXPECT_EQ(layout_on_file(half), 2);

    // The command.
    const std::string newer = testing::layout1_copy(dir, "newer.sqlite");
    sqlite3_open(newer.c_str(), &db);
    sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    struct Command {
        std::string store;
        int status;
        std::string out, err;  // what standard output and error hold
    };
    const Command commands[] = {
        {testing::layout1_copy(dir, "old.sqlite"), 0,
         "upgraded from layout 1 to layout 3: its 3 windows kept (band values within 0.00390625 dB), without "
         "response digests; ",
         "--replace"},
        {testing::layout2_copy(dir, "old2.sqlite"), 0,
         "upgraded from layout 2 to layout 3: its 6 windows kept (band values within 0.00390625 dB); ", ""},
        {cases[0].store, 0, "layout 3 already, nothing to do", ""},
        {newer, 2, "", "newer noisesurvey"},
        {(dir / "missing.sqlite").string(), 2, "", "does not exist"},
        {dir.string(), 2, "", "is a folder"},
        {half, 2, "", "left in layout 2"},
    };
    for (const Command& c : commands) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int status = run_upgrade(c.store);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.store << ": " << said;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.out.empty() ? 0 : 1) << out;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(said.find(c.err), std::string::npos) << said;
        if (c.status != 0) {
            EXPECT_NE(said.find(c.store), std::string::npos) << said;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite"));
}

// A band of every kind of value, as put and as layout 3 reads it back.
struct Values {
    double plain, robust, lower, upper;
};

// What a store of layout 3 keeps of a window's band values: within the bound, in steps of 1/128
// dB, whatever their size and sign (ties at half a step included), a limit that is not a number
// as such; a window spanning more than the codes hold, or holding a value that is infinite or of
// 2^24 dB or more, exactly.  Frequencies, periods, pools and marks (any 32-bit value) read back
// exactly, and round_as_stored() gives what is read back.
TEST(Store, PackedBandValues) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kTie = 1.0 / 256;  // half a step: rounded away from zero
    const double widest = 65534.0 / 128;
    struct Case {
        const char* what;
        std::vector<Values> bands;
        bool exact;
    };
    const Case cases[] = {
        {"fractional values", {{-150.3, -150.30001, -151.71, -148.9}, {-149.123456789, -150.1, -152.2, -148.0}}, false},
        {"ties at half a step", {{-150 - kTie, -150 + kTie, 3 * kTie, -3 * kTie}}, false},
        {"limits that are not numbers", {{-150.3, -150.4, kNaN, kNaN}, {-151.3, -151.4, kNaN, -150.0}}, false},
        {"zero and its negative", {{0.0, -0.0, -0.001, 0.001}}, false},
        {"positive powers (counts)", {{120.26, 118.01, 115.5, 121.7}}, false},
        {"the widest span the codes hold", {{-300.0, -300.0, -300.0, -300.0 + widest}}, false},
        {"near 2^24 dB", {{16777215.99, 16777215.5, 16777215.0, 16777215.25}}, false},
        {"one step wider", {{-300.0, -300.0, -300.0, -300.0 + widest + 1.0 / 128}}, true},
        {"an infinite plain value", {{-HUGE_VAL, -150.3, -151.0, -149.0}}, true},
        {"2^24 dB", {{16777216.0, 16777216.0, 16777216.0, 16777216.0}}, true},
        {"extremes", {{1e300, -1e300, 1e-300, -5e-324}, {-150.3, -150.3, kNaN, kNaN}}, true},
    };
    Store s;
    open_new(s, fresh_dir());
    std::string err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t k = static_cast<std::size_t>(&c - cases);
        WindowResult w = window(kDay0 + static_cast<Time>(k) * kHour, 0, static_cast<int>(c.bands.size()));
        const unsigned marks[] = {kAboveCutoff | kNotConverged, 0, 0xffffffffu, 128u};
        for (std::size_t i = 0; i < c.bands.size(); ++i) {
            BandValue& b = w.bands[i];
            b.plain_db = c.bands[i].plain;
            b.robust_db = c.bands[i].robust;
            b.lower_db = c.bands[i].lower;
            b.upper_db = c.bands[i].upper;
            b.marks = marks[(k + i) % 4];
            b.pool = static_cast<int>(k + i) - 3;
        }
        if (k == 2) w.bands[0].freq = 1e-300, w.bands[0].period = 1e300;
        ASSERT_EQ(s.put(w, false, err), PutResult::written) << err;
        Store::StoredWindow back;
        bool found = false;
        ASSERT_TRUE(s.get(key_of(w), back, found, err)) << err;
        ASSERT_TRUE(found);
        const WindowResult& r = back.result;
        expect_same(r, w, c.exact ? 0.0 : kValueBoundDb);
        for (std::size_t i = 0; i < w.bands.size(); ++i)
            for (auto value : {&BandValue::plain_db, &BandValue::robust_db, &BandValue::lower_db, &BandValue::upper_db}) {
                const double got = r.bands[i].*value, put = w.bands[i].*value;
                if (c.exact || std::isnan(put)) {
                    EXPECT_TRUE(got == put || (std::isnan(got) && std::isnan(put))) << got << " for " << put;
                } else {
                    EXPECT_EQ(got * 128, std::round(got * 128)) << got << " is not a whole step";
                }
            }
        WindowResult rounded = w;
        round_as_stored(rounded);
        expect_same(rounded, r);
        round_as_stored(rounded);
        expect_same(rounded, r);
    }
    // The ties go away from zero, by exactly half a step: the bound.
    Store::StoredWindow back;
    bool found = false;
    ASSERT_TRUE(s.get({"XX.TEST.00.BHZ", kDay0 + kHour, "s1", "e1"}, back, found, err) && found) << err;
    EXPECT_EQ(back.result.bands[0].plain_db, -150 - 2 * kTie);
    EXPECT_EQ(back.result.bands[0].robust_db, -150.0);
}

// The rows of layout 3 as store.h and the manual page describe them: a band layout and a series
// once each, and a window's values decoded from its columns by that description alone.
TEST(Store, PackedRowsAsDescribed) {
    const auto dir = fresh_dir();
    std::string err;
    WindowResult a = window(kDay0, -150.3, 5), b = window(kDay0 + kHour, -161.77, 5);
    b.bands[2].lower_db = std::nan("");
    b.bands[2].marks = kDegenerate;
    b.bands[4].marks = kAboveCutoff;
    WindowResult other = window(kDay0 + 2 * kHour, -150.3, 3);  // another layout
    WindowResult e2 = window(kDay0, -150.3, 5, "XX.TEST.00.BHZ", "s1", "e2");  // another series
    {
        Store s;
        open_new(s, dir);
        for (const WindowResult* w : {&a, &b, &other, &e2}) ASSERT_EQ(s.put(*w, false, err), PutResult::written) << err;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir / "survey.db").string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto count = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return n;
    };
    EXPECT_EQ(count("SELECT count(*) FROM layouts"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM series"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM windows WHERE marks IS NULL"), 3);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT l.bands, l.freq, l.pool, w.base, w.vals, w.marks FROM windows w JOIN "
                                     "layouts l ON l.id = w.layout JOIN series k ON k.id = w.series WHERE "
                                     "k.epoch = 'e1' AND w.start = ?1", -1, &st, nullptr),
              SQLITE_OK);
    auto le = [](const unsigned char* p, int n) {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
        return v;
    };
    for (const WindowResult* w : {&a, &b}) {
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, w->start);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const int n = sqlite3_column_int(st, 0);
        ASSERT_EQ(n, 5);
        const auto* freq = static_cast<const unsigned char*>(sqlite3_column_blob(st, 1));
        const auto* pool = static_cast<const unsigned char*>(sqlite3_column_blob(st, 2));
        ASSERT_EQ(sqlite3_column_bytes(st, 1), 8 * n);
        ASSERT_EQ(sqlite3_column_bytes(st, 2), 4 * n);
        ASSERT_EQ(sqlite3_column_type(st, 3), SQLITE_INTEGER);
        const std::int64_t base = sqlite3_column_int64(st, 3);
        const auto* vals = static_cast<const unsigned char*>(sqlite3_column_blob(st, 4));
        ASSERT_EQ(sqlite3_column_bytes(st, 4), 8 * n);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t bits = le(freq + 8 * i, 8);
            double f;
            std::memcpy(&f, &bits, sizeof f);
            EXPECT_EQ(f, w->bands[i].freq);
            EXPECT_EQ(static_cast<int>(le(pool + 4 * i, 4)), w->bands[i].pool);
            const double want[] = {w->bands[i].plain_db, w->bands[i].robust_db, w->bands[i].lower_db,
                                   w->bands[i].upper_db};
            for (int v = 0; v < 4; ++v) {
                const auto code = static_cast<std::int16_t>(le(vals + 8 * i + 2 * v, 2));
                if (std::isnan(want[v])) EXPECT_EQ(code, -32768);
                else EXPECT_TRUE(near(static_cast<double>(base + code) / 128, want[v], kValueBoundDb));
            }
        }
        // marks: (band, marks) varints, here each of one byte.
        std::string marks;
        if (sqlite3_column_type(st, 5) != SQLITE_NULL)
            marks.assign(static_cast<const char*>(sqlite3_column_blob(st, 5)), sqlite3_column_bytes(st, 5));
        std::string want;
        for (int i = 0; i < n; ++i)
            if (w->bands[i].marks) want += {static_cast<char>(i + 1), static_cast<char>(w->bands[i].marks)};
        EXPECT_EQ(marks, want);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Packed rows that do not hold what their layout says (edited by hand, or garbled inside SQLite's
// own structure) are refused with a line that names the store as damaged, never read past.
TEST(Store, DamagedPackedRowsRefused) {
    const auto dir = fresh_dir();
    std::string err;
    const char* const edits[] = {
        "UPDATE windows SET vals = substr(vals, 1, length(vals) - 2)",             // a value short
        "UPDATE windows SET base = NULL",                                            // codes read as doubles
        "UPDATE windows SET marks = x'0902'",                                        // band 9 of 5
        "UPDATE windows SET marks = x'030102'",                                      // a pair cut short
        "UPDATE windows SET marks = x'03010301'",                                    // band 3 twice
        "UPDATE windows SET marks = x'0300'",                                        // marks of 0
        "UPDATE windows SET marks = x'01ffffffffff01'",                              // more than 32 bits
        "UPDATE layouts SET pool = substr(pool, 1, 8)",                              // two pools of five
        "UPDATE layouts SET bands = 6",                                              // blobs of five
        "PRAGMA ignore_check_constraints = 1; UPDATE windows SET layout = layout + 1",  // no such layout
    };
    for (const char* const& edit : edits) {
        SCOPED_TRACE(edit);
        const std::string path = (dir / (std::to_string(&edit - edits) + ".db")).string();
        {
            Store s;
            ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
            ASSERT_EQ(s.put(window(kDay0, -150.3, 5), false, err), PutResult::written) << err;
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db, edit, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        Store s;
        ASSERT_TRUE(s.open(path, Store::Mode::read_only, err)) << err;
        err.clear();
        EXPECT_FALSE(s.windows("XX.TEST.00.BHZ", "s1", INT64_MIN, INT64_MAX, [](const Store::StoredWindow&) { return true; },
                               err));
        EXPECT_NE(err.find("store " + path + " is damaged"), std::string::npos) << err;
    }
}

// A sqlite3_vfs over the default one that counts the syncs of the files it opens.
struct SyncCounter {
    struct File {
        sqlite3_file head;
        sqlite3_file* real;  // the default VFS's file, just after this one in the same block
    };
    static inline sqlite3_vfs* base = nullptr;
    static inline int syncs = 0;
    static inline sqlite3_io_methods methods = {};
    sqlite3_vfs vfs = {};

    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    SyncCounter() {
        base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.zName = "sync-counter";
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
            File* file = reinterpret_cast<File*>(f);
            file->real = reinterpret_cast<sqlite3_file*>(file + 1);
            const int rc = base->xOpen(base, name, file->real, flags, out);
            if (rc != SQLITE_OK || !file->real->pMethods) {
                file->head.pMethods = nullptr;
                return rc;
            }
            methods = *file->real->pMethods;
            methods.xClose = [](sqlite3_file* g) {
                const int r = real(g)->pMethods->xClose(real(g));
                g->pMethods = nullptr;
                return r;
            };
            methods.xRead = [](sqlite3_file* g, void* p, int n, sqlite3_int64 at) {
                return real(g)->pMethods->xRead(real(g), p, n, at);
            };
            methods.xWrite = [](sqlite3_file* g, const void* p, int n, sqlite3_int64 at) {
                return real(g)->pMethods->xWrite(real(g), p, n, at);
            };
            methods.xTruncate = [](sqlite3_file* g, sqlite3_int64 n) { return real(g)->pMethods->xTruncate(real(g), n); };
            methods.xSync = [](sqlite3_file* g, int flags) {
                ++syncs;
                return real(g)->pMethods->xSync(real(g), flags);
            };
            methods.xFileSize = [](sqlite3_file* g, sqlite3_int64* n) { return real(g)->pMethods->xFileSize(real(g), n); };
            methods.xLock = [](sqlite3_file* g, int l) { return real(g)->pMethods->xLock(real(g), l); };
            methods.xUnlock = [](sqlite3_file* g, int l) { return real(g)->pMethods->xUnlock(real(g), l); };
            methods.xCheckReservedLock = [](sqlite3_file* g, int* r) {
                return real(g)->pMethods->xCheckReservedLock(real(g), r);
            };
            methods.xFileControl = [](sqlite3_file* g, int op, void* arg) {
                return real(g)->pMethods->xFileControl(real(g), op, arg);
            };
            methods.xSectorSize = [](sqlite3_file* g) { return real(g)->pMethods->xSectorSize(real(g)); };
            methods.xDeviceCharacteristics = [](sqlite3_file* g) {
                return real(g)->pMethods->xDeviceCharacteristics(real(g));
            };
            methods.xShmMap = [](sqlite3_file* g, int i, int n, int w, void volatile** p) {
                return real(g)->pMethods->xShmMap(real(g), i, n, w, p);
            };
            methods.xShmLock = [](sqlite3_file* g, int o, int n, int f) {
                return real(g)->pMethods->xShmLock(real(g), o, n, f);
            };
            methods.xShmBarrier = [](sqlite3_file* g) { real(g)->pMethods->xShmBarrier(real(g)); };
            methods.xShmUnmap = [](sqlite3_file* g, int d) { return real(g)->pMethods->xShmUnmap(real(g), d); };
            methods.iVersion = std::min(file->real->pMethods->iVersion, 2);  // no memory-mapped reads
            file->head.pMethods = &methods;
            return rc;
        };
        sqlite3_vfs_register(&vfs, 1);
    }
    ~SyncCounter() {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }
};

// A writer's commits do not wait for the disk: a day of windows is committed without a sync, and
// the log is synced as it is copied back when the writer closes.  The file alone then holds every
// window: a copy of it without the log reads them all.
TEST(Store, CommitsDoNotSync) {
    const auto dir = fresh_dir();
    std::string err, path;
    SyncCounter counter;
    {
        Store s;
        path = open_new(s, dir);
        const int before = SyncCounter::syncs;
        for (int k = 0; k < 24; ++k)
            ASSERT_EQ(s.put(window(kDay0 + k * kHour, -150.0, 80), false, err), PutResult::written) << err;
        EXPECT_EQ(SyncCounter::syncs - before, 0) << "syncs while committing 24 windows";
        const int open_syncs = SyncCounter::syncs;
        s.close();
        EXPECT_GT(SyncCounter::syncs, open_syncs) << "the log was not synced as it was copied back";
    }
    std::filesystem::create_directory(dir / "copy");
    std::filesystem::copy_file(path, dir / "copy" / "survey.db");
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    Store s;
    ASSERT_TRUE(s.open((dir / "copy" / "survey.db").string(), Store::Mode::read_only, err)) << err;
    EXPECT_EQ(read_all(s).size(), 24u);
}

}  // namespace
}  // namespace survey
