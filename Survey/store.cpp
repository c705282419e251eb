// store.cpp - the survey's SQLite store: schema, opening checks, whole-window writes and the
// streaming walk the report reads.
#include "store.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace survey {

namespace {

const char* const kSchema = R"sql(
CREATE TABLE settings (
    hash TEXT PRIMARY KEY,
    text TEXT NOT NULL
);
CREATE TABLE windows (
    id       INTEGER PRIMARY KEY,
    channel  TEXT NOT NULL,
    settings TEXT NOT NULL,
    start    INTEGER NOT NULL,
    epoch    TEXT NOT NULL,
    end      INTEGER NOT NULL,
    state    TEXT NOT NULL CHECK (state IN ('estimated', 'constant', 'skipped')),
    sections INTEGER NOT NULL,
    coverage REAL NOT NULL,
    samples  INTEGER NOT NULL,
    rate     REAL NOT NULL,
    units    TEXT NOT NULL,
    written  INTEGER NOT NULL,
    UNIQUE (channel, settings, start, epoch)
);
CREATE TABLE bands (
    window INTEGER NOT NULL REFERENCES windows (id),
    band   INTEGER NOT NULL,
    freq   REAL NOT NULL,
    period REAL NOT NULL,
    pool   INTEGER NOT NULL,
    plain  REAL NOT NULL,
    robust REAL NOT NULL,
    lower  REAL,
    upper  REAL,
    marks  INTEGER NOT NULL,
    PRIMARY KEY (window, band)
) WITHOUT ROWID;
)sql";

// Resets a prepared statement and clears its bindings on every way out of a call.
struct Reset {
    sqlite3_stmt* st;
    ~Reset() {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};

void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A value that is not a number goes in as NULL (the limits of a degenerate pool).
void bind_real(sqlite3_stmt* st, int i, double v) {
    if (std::isnan(v)) sqlite3_bind_null(st, i);
    else sqlite3_bind_double(st, i, v);
}

double column_real(sqlite3_stmt* st, int i) {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(st, i);
}

std::string column_text(sqlite3_stmt* st, int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i))
             : std::string();
}

bool parse_state(const std::string& s, WindowState& state) {
    for (WindowState c : {WindowState::Estimated, WindowState::Constant, WindowState::Skipped})
        if (s == state_name(c)) {
            state = c;
            return true;
        }
    return false;
}

Time now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void bind_key(sqlite3_stmt* st, const WindowKey& k) {
    bind_text(st, 1, k.channel);
    bind_text(st, 2, k.settings);
    sqlite3_bind_int64(st, 3, k.start);
    bind_text(st, 4, k.epoch);
}

}  // namespace

const char* state_name(WindowState s) {
    switch (s) {
    case WindowState::Estimated: return "estimated";
    case WindowState::Constant: return "constant";
    case WindowState::Skipped: return "skipped";
    }
    return "?";
}

Store::~Store() { close(); }

void Store::close() {
    for (sqlite3_stmt** st : {&has_, &insert_window_, &delete_bands_, &delete_window_,
                              &insert_band_, &begin_, &commit_, &rollback_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

std::string Store::fail(const char* what) const {
    return std::string(what) + " store " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "no store open");
}

bool Store::exec(const char* sql, std::string& err) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    err = fail("cannot use");
    return false;
}

bool Store::prepare(sqlite3_stmt*& st, const char* sql, std::string& err) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) == SQLITE_OK)
        return true;
    err = fail("cannot read");
    return false;
}

bool Store::open(const std::string& path, Mode mode, std::string& err) {
    return open_store(path, mode, true, err);
}

bool Store::open_store(const std::string& path, Mode mode, bool may_recover, std::string& err) {
    close();
    path_ = path;
    int flags = mode == Mode::read_only ? SQLITE_OPEN_READONLY
                                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        err = fail("cannot open");
        close();
        return false;
    }
    if (mode == Mode::read_write && sqlite3_db_readonly(db_, "main") == 1) {
        err = "cannot write store " + path + ": the file is read-only";
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    if (!check_or_create(mode, err)) {
        const bool stopped_writer = sqlite3_extended_errcode(db_) == SQLITE_READONLY_ROLLBACK;
        close();
        if (mode == Mode::read_only && stopped_writer && may_recover)
            return recover_then_read(path, err);
        return false;
    }
    bool ok =
        prepare(has_, "SELECT 1 FROM windows WHERE channel = ?1 AND settings = ?2 AND start = ?3 "
                      "AND epoch = ?4", err) &&
        prepare(insert_window_,
                "INSERT INTO windows (channel, settings, start, epoch, end, state, sections, "
                "coverage, samples, rate, units, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                "?9, ?10, ?11, ?12) ON CONFLICT (channel, settings, start, epoch) DO NOTHING", err) &&
        prepare(delete_bands_,
                "DELETE FROM bands WHERE window IN (SELECT id FROM windows WHERE channel = ?1 AND "
                "settings = ?2 AND start = ?3 AND epoch = ?4)", err) &&
        prepare(delete_window_, "DELETE FROM windows WHERE channel = ?1 AND settings = ?2 AND "
                                "start = ?3 AND epoch = ?4", err) &&
        prepare(insert_band_,
                "INSERT INTO bands (window, band, freq, period, pool, plain, robust, lower, upper, "
                "marks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", err) &&
        prepare(begin_, "BEGIN IMMEDIATE", err) && prepare(commit_, "COMMIT", err) &&
        prepare(rollback_, "ROLLBACK", err);
    if (!ok) close();
    return ok;
}

// A writer that was stopped inside a transaction leaves its journal behind, and only a writing
// connection may roll it back.  Rolling back restores the last committed state, as the next run
// would; then the store is read as asked.
bool Store::recover_then_read(const std::string& path, std::string& err) {
    sqlite3* db = nullptr;
    bool rolled = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                               nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!rolled) {
        err = "store " + path + " was left in the middle of a write by a stopped run and cannot be "
              "written to finish it: open it once where it can be written";
        return false;
    }
    return open_store(path, Mode::read_only, false, err);
}

// Checks that the file is a store of ours, or makes it one when it is new.  A writer does this
// inside a write transaction whose commit proves that the file and its folder (the journal) can
// be written, before any work is done.
bool Store::check_or_create(Mode mode, std::string& err) {
    bool writer = mode == Mode::read_write;
    if (writer && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        int code = sqlite3_errcode(db_);
        err = code == SQLITE_NOTADB ? "store " + path_ + " is not a noisesurvey store: " +
                                          sqlite3_errmsg(db_)
                                    : fail("cannot write");
        return false;
    }
    auto give_up = [&](std::string msg) {
        err = std::move(msg);
        if (writer) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    sqlite3_stmt* st = nullptr;
    const char* probe = "SELECT (SELECT application_id FROM pragma_application_id), "
                        "(SELECT user_version FROM pragma_user_version), "
                        "(SELECT count(*) FROM sqlite_schema)";
    if (sqlite3_prepare_v2(db_, probe, -1, &st, nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
        std::string msg = sqlite3_errcode(db_) == SQLITE_NOTADB
                              ? "store " + path_ + " is not a noisesurvey store: " +
                                    sqlite3_errmsg(db_)
                              : fail("cannot read");
        sqlite3_finalize(st);
        return give_up(msg);
    }
    std::int64_t app = sqlite3_column_int64(st, 0);
    std::int64_t version = sqlite3_column_int64(st, 1);
    std::int64_t objects = sqlite3_column_int64(st, 2);
    sqlite3_finalize(st);

    bool fresh = app == 0 && version == 0 && objects == 0;
    if (fresh && !writer)
        return give_up("store " + path_ + " is not a noisesurvey store: it is empty");
    if (!fresh && app != kApplicationId)
        return give_up("store " + path_ + " is not a noisesurvey store (an SQLite file of "
                       "another program)");
    if (!fresh && version > kSchemaVersion)
        return give_up("store " + path_ + " was written by a newer noisesurvey (layout " +
                       std::to_string(version) + ", this one reads " +
                       std::to_string(kSchemaVersion) + ")");
    if (!writer) return true;
    if (fresh) {
        std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
        if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return give_up(fail("cannot write"));
    }
    // Rewriting the layout number changes the file's first page: the commit writes the journal
    // and the file, so a store that cannot be written is refused here.
    std::string stamp = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (sqlite3_exec(db_, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return give_up(fail("cannot write"));
    return true;
}

bool Store::put_settings(const std::string& hash, const std::string& text, std::string& err) {
    std::string stored;
    std::string ignored;
    if (settings_text(hash, stored, ignored)) {
        if (stored == text) return true;
        err = "store " + path_ + " holds other settings under hash " + hash;
        return false;
    }
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, "INSERT INTO settings (hash, text) VALUES (?1, ?2)", err)) return false;
    bind_text(st, 1, hash);
    bind_text(st, 2, text);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    if (!ok) err = fail("cannot write");
    sqlite3_finalize(st);
    return ok;
}

bool Store::settings_text(const std::string& hash, std::string& text, std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, "SELECT text FROM settings WHERE hash = ?1", err)) return false;
    bind_text(st, 1, hash);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) text = column_text(st, 0);
    else if (rc == SQLITE_DONE) err = "store " + path_ + " holds no settings of hash " + hash;
    else err = fail("cannot read");
    sqlite3_finalize(st);
    return rc == SQLITE_ROW;
}

bool Store::has(const WindowKey& key, bool& found, std::string& err) {
    if (!db_) {
        err = fail("cannot read");
        return false;
    }
    Reset r{has_};
    bind_key(has_, key);
    int rc = sqlite3_step(has_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        err = fail("cannot read");
        return false;
    }
    found = rc == SQLITE_ROW;
    return true;
}

PutResult Store::put(const WindowResult& w, bool replace, std::string& err, Time written) {
    if (!db_) {
        err = fail("cannot write");
        return PutResult::failed;
    }
    const std::string where = " (window " + w.channel + " " + time_text(w.start) + ")";
    // Inside a batch the window is a savepoint of the batch's transaction.
    const bool in_batch = sqlite3_get_autocommit(db_) == 0;
    auto undo = [&] {
        if (in_batch) {
            sqlite3_exec(db_, "ROLLBACK TO window; RELEASE window", nullptr, nullptr, nullptr);
            return;
        }
        Reset r{rollback_};
        sqlite3_step(rollback_);
    };
    if (in_batch) {
        if (sqlite3_exec(db_, "SAVEPOINT window", nullptr, nullptr, nullptr) != SQLITE_OK) {
            err = fail("cannot write") + where;
            return PutResult::failed;
        }
    } else {
        Reset r{begin_};
        if (sqlite3_step(begin_) != SQLITE_DONE) {
            err = fail("cannot write") + where;
            return PutResult::failed;
        }
    }
    auto abandon = [&](std::string msg) {
        err = std::move(msg) + where;
        undo();
        return PutResult::failed;
    };
    const WindowKey key = key_of(w);
    if (replace) {
        for (sqlite3_stmt* st : {delete_bands_, delete_window_}) {
            Reset r{st};
            bind_key(st, key);
            if (sqlite3_step(st) != SQLITE_DONE) return abandon(fail("cannot write"));
        }
    }
    {
        Reset r{insert_window_};
        bind_key(insert_window_, key);
        sqlite3_bind_int64(insert_window_, 5, w.end);
        sqlite3_bind_text(insert_window_, 6, state_name(w.state), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert_window_, 7, w.sections);
        bind_real(insert_window_, 8, w.coverage);
        sqlite3_bind_int64(insert_window_, 9, w.samples);
        bind_real(insert_window_, 10, w.rate);
        bind_text(insert_window_, 11, w.units);
        sqlite3_bind_int64(insert_window_, 12, written != 0 ? written : now_us());
        if (sqlite3_step(insert_window_) != SQLITE_DONE) return abandon(fail("cannot write"));
    }
    if (sqlite3_changes(db_) == 0) {
        undo();
        err = "store " + path_ + " already holds" + where;
        return PutResult::exists;
    }
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    for (std::size_t i = 0; i < w.bands.size(); ++i) {
        const BandValue& b = w.bands[i];
        Reset r{insert_band_};
        sqlite3_bind_int64(insert_band_, 1, id);
        sqlite3_bind_int64(insert_band_, 2, static_cast<sqlite3_int64>(i + 1));
        bind_real(insert_band_, 3, b.freq);
        bind_real(insert_band_, 4, b.period);
        sqlite3_bind_int(insert_band_, 5, b.pool);
        bind_real(insert_band_, 6, b.plain_db);
        bind_real(insert_band_, 7, b.robust_db);
        bind_real(insert_band_, 8, b.lower_db);
        bind_real(insert_band_, 9, b.upper_db);
        sqlite3_bind_int64(insert_band_, 10, b.marks);
        if (sqlite3_step(insert_band_) != SQLITE_DONE)
            return abandon(fail("cannot write") + " at band " + std::to_string(i + 1));
    }
    if (in_batch) {
        if (sqlite3_exec(db_, "RELEASE window", nullptr, nullptr, nullptr) != SQLITE_OK)
            return abandon(fail("cannot write"));
        return PutResult::written;
    }
    Reset r{commit_};
    if (sqlite3_step(commit_) != SQLITE_DONE) return abandon(fail("cannot write"));
    return PutResult::written;
}

bool Store::begin_batch(std::string& err) {
    if (!db_) {
        err = fail("cannot write");
        return false;
    }
    Reset r{begin_};
    if (sqlite3_step(begin_) == SQLITE_DONE) return true;
    err = fail("cannot write");
    return false;
}

bool Store::end_batch(bool commit, std::string& err) {
    if (!db_ || sqlite3_get_autocommit(db_) != 0) {
        err = fail("cannot write") + " (no batch open)";
        return false;
    }
    sqlite3_stmt* st = commit ? commit_ : rollback_;
    Reset r{st};
    if (sqlite3_step(st) == SQLITE_DONE) return true;
    err = fail("cannot write");
    if (commit) {
        Reset back{rollback_};
        sqlite3_step(rollback_);
    }
    return false;
}

bool Store::get(const WindowKey& key, StoredWindow& out, bool& found, std::string& err) {
    bool hit = false;
    const bool ok = windows(key.channel, key.settings, key.start, key.start + 1,
                            [&](const StoredWindow& w) {
                                if (w.result.epoch != key.epoch) return true;
                                out = w;
                                hit = true;
                                return false;
                            },
                            err);
    if (ok) found = hit;
    return ok;
}

bool Store::settings_of(const std::string& channel, std::vector<SettingsCount>& out,
                        std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, "SELECT settings, count(*) FROM windows WHERE channel = ?1 "
                     "GROUP BY settings ORDER BY settings", err))
        return false;
    bind_text(st, 1, channel);
    std::vector<SettingsCount> found;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        found.push_back({column_text(st, 0), sqlite3_column_int64(st, 1)});
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        err = fail("cannot read");
        return false;
    }
    out = std::move(found);
    return true;
}

bool Store::windows(const std::string& channel, const std::string& settings, Time from, Time to,
                    const WindowVisitor& visit, std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (!prepare(st,
                 "SELECT w.id, w.start, w.end, w.epoch, w.state, w.sections, w.coverage, "
                 "w.samples, w.rate, w.units, w.written, b.band, b.freq, b.period, b.pool, "
                 "b.plain, b.robust, b.lower, b.upper, b.marks FROM windows w LEFT JOIN bands b "
                 "ON b.window = w.id WHERE w.channel = ?1 AND w.settings = ?2 AND w.start >= ?3 "
                 "AND w.start < ?4 ORDER BY w.start, w.written, w.id, b.band",
                 err))
        return false;
    bind_text(st, 1, channel);
    bind_text(st, 2, settings);
    sqlite3_bind_int64(st, 3, from);
    sqlite3_bind_int64(st, 4, to);

    StoredWindow cur;
    sqlite3_int64 cur_id = 0;
    bool have = false, stopped = false;
    int rc = SQLITE_DONE;
    while (!stopped && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        sqlite3_int64 id = sqlite3_column_int64(st, 0);
        if (!have || id != cur_id) {
            if (have && !visit(cur)) {
                stopped = true;
                break;
            }
            WindowResult& w = cur.result;
            w.channel = channel;
            w.settings = settings;
            w.start = sqlite3_column_int64(st, 1);
            w.end = sqlite3_column_int64(st, 2);
            w.epoch = column_text(st, 3);
            if (!parse_state(column_text(st, 4), w.state)) {
                err = "store " + path_ + " holds a window of unknown state at " +
                      time_text(w.start);
                sqlite3_finalize(st);
                return false;
            }
            w.sections = sqlite3_column_int(st, 5);
            w.coverage = column_real(st, 6);
            w.samples = sqlite3_column_int64(st, 7);
            w.rate = column_real(st, 8);
            w.units = column_text(st, 9);
            cur.written = sqlite3_column_int64(st, 10);
            w.bands.clear();
            cur_id = id;
            have = true;
        }
        if (sqlite3_column_type(st, 11) == SQLITE_NULL) continue;  // a window without bands
        BandValue b;
        b.freq = column_real(st, 12);
        b.period = column_real(st, 13);
        b.pool = sqlite3_column_int(st, 14);
        b.plain_db = column_real(st, 15);
        b.robust_db = column_real(st, 16);
        b.lower_db = column_real(st, 17);
        b.upper_db = column_real(st, 18);
        b.marks = static_cast<unsigned>(sqlite3_column_int64(st, 19));
        cur.result.bands.push_back(b);
    }
    if (!stopped && rc != SQLITE_DONE) {
        err = fail("cannot read");
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_finalize(st);
    if (have && !stopped) visit(cur);
    return true;
}

bool Store::each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
                     const std::function<void(sqlite3_stmt*)>& row, std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, sql, err)) return false;
    if (bind) bind(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
    if (rc == SQLITE_DONE) return true;
    err = fail("cannot read");
    return false;
}

bool Store::starts(const std::string& channel, const std::string& settings, Time from, Time to,
                   std::vector<Time>& out, std::string& err) {
    std::vector<Time> found;
    const bool ok = each_row(
        "SELECT DISTINCT start FROM windows WHERE channel = ?1 AND settings = ?2 AND start >= ?3 "
        "AND start < ?4 ORDER BY start",
        [&](sqlite3_stmt* st) {
            bind_text(st, 1, channel);
            bind_text(st, 2, settings);
            sqlite3_bind_int64(st, 3, from);
            sqlite3_bind_int64(st, 4, to);
        },
        [&](sqlite3_stmt* st) { found.push_back(sqlite3_column_int64(st, 0)); }, err);
    if (ok) out = std::move(found);
    return ok;
}

bool Store::channels(std::vector<std::string>& out, std::string& err) {
    std::vector<std::string> found;
    const bool ok = each_row("SELECT DISTINCT channel FROM windows ORDER BY channel", {},
                             [&](sqlite3_stmt* st) { found.push_back(column_text(st, 0)); }, err);
    if (ok) out = std::move(found);
    return ok;
}

bool Store::all_settings(std::vector<std::pair<std::string, std::string>>& out, std::string& err) {
    std::vector<std::pair<std::string, std::string>> found;
    const bool ok = each_row("SELECT hash, text FROM settings ORDER BY hash", {},
                             [&](sqlite3_stmt* st) { found.emplace_back(column_text(st, 0), column_text(st, 1)); },
                             err);
    if (ok) out = std::move(found);
    return ok;
}

}  // namespace survey
