// store.cpp - the survey's SQLite store: its two layouts and the upgrade between them, opening
// checks, the write-ahead log of a writer, whole-window writes, the streaming walk the report reads
// and the rows the run and the plan look up.
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

namespace survey {

namespace {

// Layout 1, as the first noisesurvey made it.  A new store is made in this layout and upgraded in
// the same transaction, so that new and upgraded stores have one schema.
const char* const kSchema1 = R"sql(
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

// From layout 1 to 2: the defaults are what a window of layout 1 reads back as.
const char* const kUpgrade1To2 = R"sql(
ALTER TABLE windows ADD COLUMN digest TEXT NOT NULL DEFAULT '';
ALTER TABLE windows ADD COLUMN seen INTEGER NOT NULL DEFAULT -1;
)sql";

// The digest and span of a window as a query of layout 1 or 2 selects them.
const char* response_columns(int layout) { return layout >= 2 ? "digest, seen" : "'', -1"; }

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

// The columns of a StoredRow from `first` on: epoch, digest, seen, state, samples.
bool read_row(sqlite3_stmt* st, int first, StoredRow& row) {
    row.epoch = column_text(st, first);
    row.digest = column_text(st, first + 1);
    row.seen = sqlite3_column_int64(st, first + 2);
    row.samples = sqlite3_column_int64(st, first + 4);
    return parse_state(column_text(st, first + 3), row.state);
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

// Whether the file's first page says it is in write-ahead mode (bytes 18 and 19 of an SQLite
// file: 2 for the log, 1 for the rollback journal).
bool in_log_mode(const std::string& path) {
    char head[20] = {};
    std::ifstream f(path, std::ios::binary);
    if (!f.read(head, sizeof head)) return false;
    return std::string(head, 16) == std::string("SQLite format 3", 16) && head[18] == 2 &&
           head[19] == 2;
}

// Returns a store of ours that was left with its write-ahead log (its writer closed while a
// reader had it open, or was killed) to a single file in the rollback journal: the log's
// committed windows are copied into the file and the log removed.  It needs a moment when no
// other connection has the file open and a folder it can write; otherwise it does nothing and
// the next opener tries again.  A foreign file is left as it is.
void return_to_single_file(const std::string& path) {
    if (!in_log_mode(path)) return;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const bool ours =
            sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == kApplicationId;
        sqlite3_finalize(st);
        if (ours) sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// One line of what SQLite's integrity check reports ("*** in database main ***" and line ends
// taken out).
std::string one_line(std::string s) {
    const std::string banner = "*** in database main ***";
    if (s.compare(0, banner.size(), banner) == 0) s.erase(0, banner.size());
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
}

void say(const std::string& line) { std::fprintf(stderr, "noisesurvey: %s\n", line.c_str()); }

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

void Store::finalize_statements() {
    for (sqlite3_stmt** st : {&has_, &insert_window_, &delete_bands_, &delete_window_,
                              &insert_band_, &rows_at_, &begin_, &commit_, &rollback_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
}

void Store::close() {
    finalize_statements();
    if (!db_) return;
    if (writer_) {
        // Without waiting: a connection that still has the file open keeps the log, and the next
        // opener returns it.  What the readers no longer need is copied back in any case.
        sqlite3_busy_timeout(db_, 0);
        sqlite3_exec(db_, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db_);
    db_ = nullptr;
    if (!writer_ && layout_ > 0) return_to_single_file(path_);
    writer_ = false;
    layout_ = 0;
}

std::string Store::fail(const char* what) const {
    if (db_ && sqlite3_errcode(db_) == SQLITE_CORRUPT)
        return "store " + path_ + " is damaged (" + sqlite3_errmsg(db_) + ")";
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

bool Store::open(const std::string& path, Mode mode, std::string& err, Check check) {
    return open_store(path, mode, check, true, err);
}

bool Store::open_store(const std::string& path, Mode mode, Check check, bool may_recover,
                       std::string& err) {
    close();
    path_ = path;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        err = "store " + path + " is a folder: name a store file (such as " +
              (std::filesystem::path(path) / "survey.sqlite").string() + ")";
        return false;
    }
    const bool writer = mode == Mode::read_write;
    // A reader's own connection would keep the file in the log's mode: return it first.
    if (!writer) return_to_single_file(path);
    int flags = writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        err = fail("cannot open");
        close();
        return false;
    }
    if (writer && sqlite3_db_readonly(db_, "main") == 1) {
        err = "cannot write store " + path + ": the file is read-only";
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyMs);
    // A writer makes sure that the file is a sound store of ours before it changes its mode.
    Probe p;
    bool ok = probe(p, err) && accept(p, writer, err);
    const bool fresh = ok && p.objects == 0;
    if (ok && !fresh && (writer || check == Check::integrity)) ok = check_integrity(err);
    if (ok && writer) ok = use_log(err);
    if (ok) {
        writer_ = writer;
        ok = check_or_create(err);
    }
    if (!ok) {
        const bool stopped_writer = sqlite3_extended_errcode(db_) == SQLITE_READONLY_ROLLBACK;
        close();
        if (!writer && stopped_writer && may_recover) return recover_then_read(path, check, err);
        return false;
    }
    if (!prepare_statements(err)) {
        close();
        return false;
    }
    return true;
}

bool Store::prepare_statements(std::string& err) {
    finalize_statements();
    const std::string insert =
        layout_ >= 2
            ? "INSERT INTO windows (channel, settings, start, epoch, end, state, sections, coverage, "
              "samples, rate, units, written, digest, seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
              "?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT (channel, settings, start, epoch) DO NOTHING"
            : "INSERT INTO windows (channel, settings, start, epoch, end, state, sections, coverage, "
              "samples, rate, units, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
              "?12) ON CONFLICT (channel, settings, start, epoch) DO NOTHING";
    const std::string rows_at = std::string("SELECT epoch, ") + response_columns(layout_) +
                                ", state, samples FROM windows WHERE channel = ?1 AND settings = ?2 "
                                "AND start = ?3 ORDER BY epoch";
    return prepare(has_, "SELECT 1 FROM windows WHERE channel = ?1 AND settings = ?2 AND start = ?3 "
                         "AND epoch = ?4", err) &&
           prepare(insert_window_, insert.c_str(), err) &&
           prepare(delete_bands_,
                   "DELETE FROM bands WHERE window IN (SELECT id FROM windows WHERE channel = ?1 AND "
                   "settings = ?2 AND start = ?3 AND epoch = ?4)", err) &&
           prepare(delete_window_, "DELETE FROM windows WHERE channel = ?1 AND settings = ?2 AND "
                                   "start = ?3 AND epoch = ?4", err) &&
           prepare(insert_band_,
                   "INSERT INTO bands (window, band, freq, period, pool, plain, robust, lower, upper, "
                   "marks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", err) &&
           prepare(rows_at_, rows_at.c_str(), err) && prepare(begin_, "BEGIN IMMEDIATE", err) &&
           prepare(commit_, "COMMIT", err) && prepare(rollback_, "ROLLBACK", err);
}

// A writer that was stopped inside a transaction leaves its journal behind, and only a writing
// connection may roll it back.  Rolling back restores the last committed state, as the next run
// would; then the store is read as asked.
bool Store::recover_then_read(const std::string& path, Check check, std::string& err) {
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
    return open_store(path, Mode::read_only, check, false, err);
}

bool Store::probe(Probe& p, std::string& err) {
    sqlite3_stmt* st = nullptr;
    const char* sql = "SELECT (SELECT application_id FROM pragma_application_id), "
                      "(SELECT user_version FROM pragma_user_version), "
                      "(SELECT count(*) FROM sqlite_schema)";
    const bool ok = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) == SQLITE_OK &&
                    sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
        p.application = sqlite3_column_int64(st, 0);
        p.layout = sqlite3_column_int64(st, 1);
        p.objects = sqlite3_column_int64(st, 2);
    } else if (sqlite3_errcode(db_) == SQLITE_NOTADB) {
        err = "store " + path_ + " is not a noisesurvey store: " + sqlite3_errmsg(db_);
    } else {
        err = fail("cannot read");
    }
    sqlite3_finalize(st);
    return ok;
}

// Whether a probed file is a store of ours of a layout this program reads, or (for a writer) a
// new file that it makes one.
bool Store::accept(const Probe& p, bool writer, std::string& err) const {
    const bool fresh = p.application == 0 && p.layout == 0 && p.objects == 0;
    if (fresh) {
        if (writer) return true;
        err = "store " + path_ + " is not a noisesurvey store: it is empty";
        return false;
    }
    if (p.application != kApplicationId) {
        err = "store " + path_ + " is not a noisesurvey store (an SQLite file of another program)";
        return false;
    }
    if (p.layout > kSchemaVersion) {
        err = "store " + path_ + " was written by a newer noisesurvey (layout " +
              std::to_string(p.layout) + ", this one reads " + std::to_string(kSchemaVersion) + ")";
        return false;
    }
    if (p.layout < 1) {
        err = "store " + path_ + " is not a noisesurvey store (layout " + std::to_string(p.layout) +
              ")";
        return false;
    }
    return true;
}

// SQLite's quick check reads every page and checks the structure of each table and index (not
// whether the indexes agree with their tables); it finds garbled pages, which a writer would
// otherwise write around and a report meet as "malformed".  On a channel-year of hourly windows
// (60 MB) it takes about 0.4 s with the file in memory and 2 s from disk, once per writer's open.
bool Store::check_integrity(std::string& err) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &st, nullptr) != SQLITE_OK) {
        err = fail("cannot read");
        return false;
    }
    const int rc = sqlite3_step(st);
    std::string verdict = rc == SQLITE_ROW ? column_text(st, 0) : std::string();
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW && verdict == "ok") return true;
    if (rc == SQLITE_ROW || sqlite3_errcode(db_) == SQLITE_CORRUPT ||
        sqlite3_errcode(db_) == SQLITE_NOTADB) {
        if (rc != SQLITE_ROW) verdict = sqlite3_errmsg(db_);
        err = "store " + path_ + " is damaged (" + one_line(verdict) +
              "): refused; restore it from a copy or survey again into a new store";
        return false;
    }
    err = fail("cannot read");
    return false;
}

// Switches a writer's connection to the write-ahead log.  Changing the file's mode needs a moment
// without readers: a reader inside a transaction since before this open holds it back.
bool Store::use_log(std::string& err) {
    const auto begun = std::chrono::steady_clock::now();
    bool said = false;
    for (;;) {
        sqlite3_stmt* st = nullptr;
        std::string mode;
        if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            mode = column_text(st, 0);
        sqlite3_finalize(st);
        if (mode == "wal") return true;
        if (sqlite3_errcode(db_) != SQLITE_BUSY) {
            err = fail("cannot write");
            return false;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - begun).count();
        if (waited + kBusyMs / 2 >= reader_wait_ms_) {
            err = "cannot write store " + path_ + ": another process has read it inside one transaction "
                  "for more than " + std::to_string(std::max<long long>(waited, kBusyMs) / 1000) +
                  " s since before this writer opened it (a report, a merge or an sqlite3 shell): let it "
                  "end and start again";
            return false;
        }
        if (!said && waiting_) {
            waiting_("waiting for another process that reads store " + path_ + " inside one transaction (a "
                     "report, a merge or an sqlite3 shell) to end it, at most " +
                     std::to_string(reader_wait_ms_ / 1000) + " s");
            said = true;
        }
    }
}

void Store::wait_for_readers(int ms, std::function<void(const std::string&)> note) {
    reader_wait_ms_ = std::max(ms, kBusyMs);
    waiting_ = std::move(note);
}

// Checks again, inside a write transaction, that the file is a store of ours, or makes it one
// when it is new; the commit proves that the file and its folder (the log) can be written
// before any work is done.  A reader only checks.
bool Store::check_or_create(std::string& err) {
    if (writer_ && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = sqlite3_errcode(db_) == SQLITE_NOTADB
                  ? "store " + path_ + " is not a noisesurvey store: " + sqlite3_errmsg(db_)
                  : fail("cannot write");
        return false;
    }
    auto give_up = [&](std::string msg) {
        err = std::move(msg);
        if (writer_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    Probe p;
    if (!probe(p, err) || !accept(p, writer_, err)) return give_up(err);
    const bool fresh = p.objects == 0;
    layout_ = fresh ? kSchemaVersion : static_cast<int>(p.layout);
    if (!writer_) return true;
    if (fresh) {
        const std::string id = "PRAGMA application_id = " + std::to_string(kApplicationId);
        if (sqlite3_exec(db_, kSchema1, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, kUpgrade1To2, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, id.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return give_up(fail("cannot write"));
    }
    // Rewriting the layout number (the store's own) changes the file's first page: the commit
    // writes the log, so a store that cannot be written is refused here.
    const std::string stamp = "PRAGMA user_version = " + std::to_string(layout_);
    if (sqlite3_exec(db_, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return give_up(fail("cannot write"));
    return true;
}

bool Store::upgrade(std::string& err) {
    if (!db_ || !writer_) {
        err = "cannot upgrade store " + path_ + ": it is not open for writing";
        return false;
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = fail("cannot upgrade");
        return false;
    }
    auto give_up = [&](std::string msg) {
        err = std::move(msg);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    // Another writer may have upgraded it since this one opened it.
    Probe p;
    if (!probe(p, err) || !accept(p, true, err)) return give_up(err);
    if (p.layout == 1) {
        const std::string stamp = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
        if (sqlite3_exec(db_, stamp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, kUpgrade1To2, nullptr, nullptr, nullptr) != SQLITE_OK)
            return give_up(fail("cannot upgrade") + " (it is left in layout 1)");
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return give_up(fail("cannot upgrade") + " (it is left in layout 1)");
    layout_ = kSchemaVersion;
    return prepare_statements(err);
}

int run_upgrade(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return say("store " + path + " does not exist"), 2;
    Store s;
    std::string err;
    if (!s.open(path, Store::Mode::read_write, err)) return say(err), 2;
    const int was = s.layout();
    if (was == kSchemaVersion) {
        std::printf("%s: layout %d already, nothing to do\n", path.c_str(), was);
        return 0;
    }
    std::int64_t windows = 0;
    std::vector<std::string> channels;
    std::vector<SettingsCount> counts;
    if (!s.channels(channels, err)) return say(err), 2;
    for (const std::string& c : channels) {
        if (!s.settings_of(c, counts, err)) return say(err), 2;
        for (const SettingsCount& n : counts) windows += n.windows;
    }
    if (!s.upgrade(err)) return say(err), 2;
    std::printf("%s: upgraded from layout %d to layout %d; its %lld windows keep no response digest\n",
                path.c_str(), was, kSchemaVersion, static_cast<long long>(windows));
    std::fflush(stdout);
    if (windows > 0)
        say("runs take the windows of " + path + " as made with the response they are given; "
            "`noisesurvey run --replace` recomputes them");
    return 0;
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

PutResult Store::put(const WindowResult& w, bool replace, std::string& err, Time written,
                     const std::vector<std::string>& drop_epochs) {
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
    auto erase = [&](const std::string& epoch) {
        for (sqlite3_stmt* st : {delete_bands_, delete_window_}) {
            Reset r{st};
            bind_key(st, {key.channel, key.start, key.settings, epoch});
            if (sqlite3_step(st) != SQLITE_DONE) return false;
        }
        return true;
    };
    for (const std::string& epoch : drop_epochs)
        if (!erase(epoch)) return abandon(fail("cannot write"));
    if (replace && !erase(key.epoch)) return abandon(fail("cannot write"));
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
        if (layout_ >= 2) {
            bind_text(insert_window_, 13, w.digest);
            sqlite3_bind_int64(insert_window_, 14, w.seen);
        }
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
    // The window's columns, then its band's (none for a window without bands).
    enum { kId, kStart, kEnd, kEpoch, kState, kSections, kCoverage, kSamples, kRate, kUnits,
           kWritten, kDigest, kSeen, kBand, kFreq, kPeriod, kPool, kPlain, kRobust, kLower,
           kUpper, kMarks };
    const std::string sql =
        std::string("SELECT w.id, w.start, w.end, w.epoch, w.state, w.sections, w.coverage, "
                    "w.samples, w.rate, w.units, w.written, ") +
        (layout_ >= 2 ? "w.digest, w.seen" : "'', -1") +
        ", b.band, b.freq, b.period, b.pool, b.plain, b.robust, b.lower, b.upper, b.marks FROM "
        "windows w LEFT JOIN bands b ON b.window = w.id WHERE w.channel = ?1 AND w.settings = ?2 "
        "AND w.start >= ?3 AND w.start < ?4 ORDER BY w.start, w.written, w.id, b.band";
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, sql.c_str(), err)) return false;
    bind_text(st, 1, channel);
    bind_text(st, 2, settings);
    sqlite3_bind_int64(st, 3, from);
    sqlite3_bind_int64(st, 4, to);

    StoredWindow cur;
    sqlite3_int64 cur_id = 0;
    bool have = false, stopped = false;
    int rc = SQLITE_DONE;
    while (!stopped && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        sqlite3_int64 id = sqlite3_column_int64(st, kId);
        if (!have || id != cur_id) {
            if (have && !visit(cur)) {
                stopped = true;
                break;
            }
            WindowResult& w = cur.result;
            w.channel = channel;
            w.settings = settings;
            w.start = sqlite3_column_int64(st, kStart);
            w.end = sqlite3_column_int64(st, kEnd);
            w.epoch = column_text(st, kEpoch);
            if (!parse_state(column_text(st, kState), w.state)) {
                err = "store " + path_ + " holds a window of unknown state at " +
                      time_text(w.start);
                sqlite3_finalize(st);
                return false;
            }
            w.sections = sqlite3_column_int(st, kSections);
            w.coverage = column_real(st, kCoverage);
            w.samples = sqlite3_column_int64(st, kSamples);
            w.rate = column_real(st, kRate);
            w.units = column_text(st, kUnits);
            cur.written = sqlite3_column_int64(st, kWritten);
            w.digest = column_text(st, kDigest);
            w.seen = sqlite3_column_int64(st, kSeen);
            w.bands.clear();
            cur_id = id;
            have = true;
        }
        if (sqlite3_column_type(st, kBand) == SQLITE_NULL) continue;  // a window without bands
        BandValue b;
        b.freq = column_real(st, kFreq);
        b.period = column_real(st, kPeriod);
        b.pool = sqlite3_column_int(st, kPool);
        b.plain_db = column_real(st, kPlain);
        b.robust_db = column_real(st, kRobust);
        b.lower_db = column_real(st, kLower);
        b.upper_db = column_real(st, kUpper);
        b.marks = static_cast<unsigned>(sqlite3_column_int64(st, kMarks));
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

bool Store::rows_at(const std::string& channel, const std::string& settings, Time start,
                    std::vector<StoredRow>& out, std::string& err) {
    if (!db_) {
        err = fail("cannot read");
        return false;
    }
    Reset r{rows_at_};
    bind_text(rows_at_, 1, channel);
    bind_text(rows_at_, 2, settings);
    sqlite3_bind_int64(rows_at_, 3, start);
    std::vector<StoredRow> found;
    int rc;
    while ((rc = sqlite3_step(rows_at_)) == SQLITE_ROW) {
        found.emplace_back();
        if (!read_row(rows_at_, 0, found.back())) {
            err = "store " + path_ + " holds a window of unknown state at " + time_text(start);
            return false;
        }
    }
    if (rc != SQLITE_DONE) {
        err = fail("cannot read");
        return false;
    }
    out = std::move(found);
    return true;
}

bool Store::rows(const std::string& channel, const std::string& settings, Time from, Time to,
                 const std::function<void(Time start, const StoredRow&)>& visit,
                 std::string& err) {
    const std::string sql = std::string("SELECT start, epoch, ") + response_columns(layout_) +
                            ", state, samples FROM windows WHERE channel = ?1 AND settings = ?2 "
                            "AND start >= ?3 AND start < ?4 ORDER BY start, epoch";
    StoredRow row;
    bool known = true;
    Time bad = 0;
    const bool ok = each_row(
        sql.c_str(),
        [&](sqlite3_stmt* st) {
            bind_text(st, 1, channel);
            bind_text(st, 2, settings);
            sqlite3_bind_int64(st, 3, from);
            sqlite3_bind_int64(st, 4, to);
        },
        [&](sqlite3_stmt* st) {
            const Time start = sqlite3_column_int64(st, 0);
            if (!known) return;
            if (!read_row(st, 1, row)) {
                known = false;
                bad = start;
                return;
            }
            visit(start, row);
        },
        err);
    if (ok && !known) {
        err = "store " + path_ + " holds a window of unknown state at " + time_text(bad);
        return false;
    }
    return ok;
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
