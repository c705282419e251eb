// merge_test.cpp - `noisesurvey merge` by the response: of two versions of a window made with
// different responses the one of the response given is kept, without one the output's is kept and
// both are named; stores of the first layout merged in, and an output of that layout refused
// digests it could not keep; stores of layouts 2 and 3 merged either way, idempotently.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include "store.h"
#include "store_fixture.h"
#include "survey_units.h"

namespace survey {
namespace {

using testing::fresh_dir;
using testing::kDay0;
using testing::kHour;
using testing::layout1_copy;
using testing::window;

const std::string kD1 = "1111111111111111", kD2 = "2222222222222222", kD3 = "3333333333333333";

// A store at `path` holding the windows, under settings s1.
void make_store(const std::string& path, const std::vector<WindowResult>& windows) {
    Store s;
    std::string err;
    ASSERT_TRUE(s.open(path, Store::Mode::read_write, err)) << err;
    ASSERT_TRUE(s.put_settings("s1", "window_s=3600 section_s=600", err)) << err;
    for (const WindowResult& w : windows) ASSERT_EQ(s.put(w, false, err), PutResult::written) << err;
}

WindowResult made(const std::string& digest, double db, Time start = kDay0) {
    WindowResult w = window(start, db);
    w.digest = digest;
    w.seen = kHour;
    return w;
}

// The windows of a store, by start.
std::vector<WindowResult> stored(const std::string& path) {
    Store s;
    std::string err;
    EXPECT_TRUE(s.open(path, Store::Mode::read_only, err)) << err;
    return testing::read_all(s);
}

struct Merged {
    int status = 0;
    std::string out, err;
};

Merged merge(const std::string& out, const std::vector<std::string>& in, const DigestLookup& expected = {}) {
    Merged m;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    m.status = run_merge(out, in, expected);
    m.err = ::testing::internal::GetCapturedStderr();
    m.out = ::testing::internal::GetCapturedStdout();
    return m;
}

// One window in the output and one of the same key in the input, merged with or without the
// digest of the response given.
TEST(Merge, KeepsTheVersionOfTheResponse) {
    enum class Given { nothing, uncovered, digest };
    struct Case {
        const char* what;
        WindowResult out, in;
        Given given;
        std::string expected;                // the response's digest, with Given::digest
        int status;
        bool input_kept;
        std::vector<std::string> says;       // on standard error ("" : nothing said)
    };
    const std::string day = "2024-01-01T00:00:00";
    const Case cases[] = {
        {"the input's is the response's", made(kD1, -150), made(kD2, -140), Given::digest, kD2, 0, true, {}},
        {"the output's is the response's", made(kD1, -150), made(kD2, -140), Given::digest, kD1, 0, false, {}},
        {"no response given", made(kD1, -150), made(kD2, -140), Given::nothing, "", 1, false,
         {"in.sqlite: window XX.TEST.00.BHZ " + day, "band 1", kD2 + " in ", kD1 + " in ", "out.sqlite's kept"}},
        {"no epoch of the response covers it", made(kD1, -150), made(kD2, -140), Given::uncovered, "", 1, false,
         {kD1, kD2, "no epoch of the response given covers it"}},
        {"neither is the response's", made(kD1, -150), made(kD2, -140), Given::digest, kD3, 1, false,
         {kD1, kD2, "the response given has " + kD3}},
        {"equal values, the input's digest not known", made(kD1, -150), made("", -150), Given::nothing, "", 0,
         false, {}},
        {"equal values, the output's digest not known", made("", -150), made(kD2, -150), Given::nothing, "", 0,
         false, {}},
        {"equal values, other digests", made(kD1, -150), made(kD2, -150), Given::nothing, "", 1, false,
         {"(response digest; response digest " + kD2}},
        {"equal values, the response's digest fills one not known", made("", -150), made(kD2, -150),
         Given::digest, kD2, 0, true, {}},
        {"other values, one digest not known", made("", -150), made(kD2, -140), Given::nothing, "", 1, false,
         {"band 1", "not known in "}},
        {"equal in every field", made(kD1, -150), made(kD1, -150), Given::digest, kD2, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = fresh_dir() / std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        const std::string out = (dir / "out.sqlite").string(), in = (dir / "in.sqlite").string();
        make_store(out, {c.out});
        make_store(in, {c.in});
        std::vector<std::string> asked;
        DigestLookup lookup;
        if (c.given != Given::nothing)
            lookup = [&](const std::string& channel, Time start, const std::string& epoch) -> std::optional<std::string> {
                asked.push_back(channel + " " + std::to_string(start) + " " + epoch);
                if (c.given == Given::uncovered) return std::nullopt;
                return c.expected;
            };
        const Merged m = merge(out, {in}, lookup);
        EXPECT_EQ(m.status, c.status) << m.err;
        const std::vector<WindowResult> got = stored(out);
        ASSERT_EQ(got.size(), 1u);
        const WindowResult& want = c.input_kept ? c.in : c.out;
        EXPECT_EQ(got[0].digest, want.digest);
        EXPECT_EQ(got[0].bands[0].robust_db, want.bands[0].robust_db);
        if (c.says.empty()) {
            EXPECT_EQ(m.err, "");
        }
        for (const std::string& s : c.says) EXPECT_NE(m.err.find(s), std::string::npos) << s << " in " << m.err;
        EXPECT_EQ(std::count(m.err.begin(), m.err.end(), '\n'), c.says.empty() ? 0 : 1) << m.err;
        for (const std::string& a : asked) EXPECT_EQ(a, "XX.TEST.00.BHZ " + std::to_string(kDay0) + " e1");
        if (c.input_kept) {
            EXPECT_NE(m.out.find("1 replaced by the version of the response given"), std::string::npos) << m.out;
        }
    }
}

// A store of the first layout merges into a new store and into one of the current layout (its
// windows equal to the output's merge silently, whatever the output's digest); an output of the
// first layout takes first-layout inputs but refuses a current one, whose digests it would lose,
// and is left as it was.
TEST(Merge, FirstLayoutStores) {
    const auto dir = fresh_dir();
    const std::string old = layout1_copy(dir), fresh = (dir / "new.sqlite").string();
    Merged m = merge(fresh, {old});
    EXPECT_EQ(m.status, 0) << m.err;
    std::vector<WindowResult> got = stored(fresh);
    ASSERT_EQ(got.size(), 3u);
    for (const WindowResult& w : got) {
        EXPECT_EQ(w.digest, "");
        EXPECT_EQ(w.seen, -1);
    }

    const std::string current = (dir / "current.sqlite").string();
    make_store(current, {made(kD1, -150.0)});
    m = merge(current, {old});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("2 windows added, 1 held already, 0 differ"), std::string::npos) << m.out;
    EXPECT_EQ(stored(current)[0].digest, kD1);

    const std::string out = layout1_copy(dir, "out1.sqlite");
    m = merge(out, {layout1_copy(dir, "other1.sqlite")});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("0 windows added, 3 held already, 0 differ"), std::string::npos) << m.out;
    m = merge(out, {current});
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("noisesurvey upgrade " + out), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("nothing of " + current + " was added"), std::string::npos) << m.err;
    Store s;
    std::string err;
    ASSERT_TRUE(s.open(out, Store::Mode::read_only, err)) << err;
    EXPECT_EQ(s.layout(), 1);
    s.close();
    EXPECT_EQ(stored(out).size(), 3u);
}

// Stores of every layout merge into an output of layout 3 or 2.  The windows of a store of layout
// 2 read back from a new output within the bound, and merging them again finds them held (compared
// as the output keeps them), as does merging the new store back into the old one; an output of
// layout 2 takes the windows of a store of layout 3 as they read back, and stays in layout 2.
TEST(Merge, StoresOfEveryLayout) {
    const auto dir = fresh_dir();
    const std::string old = testing::layout2_copy(dir), fresh = (dir / "new.sqlite").string();
    Merged m = merge(fresh, {old});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("6 windows added, 0 held already, 0 differ"), std::string::npos) << m.out;
    const std::vector<WindowResult> want = testing::layout2_windows();
    {
        Store s;
        std::string err;
        ASSERT_TRUE(s.open(fresh, Store::Mode::read_only, err)) << err;
        EXPECT_EQ(s.layout(), kSchemaVersion);
        std::vector<WindowResult> got = testing::read_all(s);
        got.push_back(testing::read_all(s, "XX.OTHER.00.BHZ", "s2").at(0));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].digest, want[k].digest);
            ASSERT_EQ(got[k].bands.size(), want[k].bands.size());
            for (std::size_t i = 0; i < got[k].bands.size(); ++i) {
                const double a = got[k].bands[i].robust_db, b = want[k].bands[i].robust_db;
                EXPECT_LE(std::fabs(a - b), kValueBoundDb) << a << " for " << b;
            }
        }
    }
    m = merge(fresh, {old});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("0 windows added, 6 held already, 0 differ"), std::string::npos) << m.out;
    m = merge(old, {fresh});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("0 windows added, 6 held already, 0 differ"), std::string::npos) << m.out;

    const std::string third = (dir / "third.sqlite").string();
    WindowResult w = made(kD1, -133.3, kDay0 + 7 * kHour);
    make_store(third, {w});
    m = merge(old, {third});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("1 windows added, 0 held already, 0 differ"), std::string::npos) << m.out;
    Store s;
    std::string err;
    ASSERT_TRUE(s.open(old, Store::Mode::read_only, err)) << err;
    EXPECT_EQ(s.layout(), 2);
    Store::StoredWindow back;
    bool found = false;
    ASSERT_TRUE(s.get(key_of(w), back, found, err) && found) << err;
    round_as_stored(w);
    for (std::size_t i = 0; i < w.bands.size(); ++i) EXPECT_EQ(back.result.bands[i].plain_db, w.bands[i].plain_db);
}

// A unit that ran while a day file it needed was missing stored its last window from fewer
// records (skipped); run again with the file back, the fuller version is merged over it whichever
// store holds which, and a plan against the merged store has nothing left to do.
TEST(Merge, VersionReadFromMoreRecordsHolds) {
    const auto dir = fresh_dir();
    WindowResult partial = made(kD1, -140.0);
    partial.seen = kHour / 3;
    partial.state = WindowState::Skipped;
    partial.bands.clear();
    const WindowResult whole = made(kD1, -140.0);
    for (const bool whole_first : {false, true}) {
        const std::string out = (dir / (whole_first ? "a.sqlite" : "b.sqlite")).string();
        const std::string in = (dir / (whole_first ? "a-in.sqlite" : "b-in.sqlite")).string();
        make_store(out, {whole_first ? whole : partial});
        make_store(in, {whole_first ? partial : whole});
        const Merged m = merge(out, {in});
        EXPECT_EQ(m.status, 0) << m.err;
        EXPECT_EQ(m.err, "");
        EXPECT_NE(m.out.find(whole_first ? "0 windows added, 1 held already, 0 differ"
                                         : "0 windows added, 0 held already, 0 differ, "
                                           "1 replaced by a version read from more records"),
                  std::string::npos)
            << m.out;
        const std::vector<WindowResult> got = stored(out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].seen, kHour);
        EXPECT_EQ(got[0].state, WindowState::Estimated);
        EXPECT_EQ(got[0].bands.size(), whole.bands.size());
    }
}

}  // namespace
}  // namespace survey
