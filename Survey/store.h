// store.h - the survey's store: the windowed spectra of a run in one SQLite file, written one whole
// window at a time so that an interrupted run resumes where it stopped.  The contract of the
// noisesurvey_store library's storage half.
//
// Layout of the file (application_id kApplicationId, user_version kSchemaVersion):
//   settings (hash TEXT PRIMARY KEY, text)          the settings a hash stands for
//   windows  (id, channel, settings, start, epoch,  one row per window; (channel, settings, start,
//             end, state, sections, coverage,        epoch) is the key and is UNIQUE
//             samples, rate, units, written)
//   bands    (window, band, freq, period, pool,     one row per window and band, band from 1
//             plain, robust, lower, upper, marks)    (lowest frequency first)
// Times are integer microseconds since 1970 (survey::Time); powers in dB as in results.h.  A
// limit that is not a number is stored as NULL and read back as NaN.
//
// The file keeps SQLite's default rollback journal with full synchronisation: a window is one
// transaction, so a run killed at any moment leaves every window either whole or absent, and a
// closed store is a single file that a report can read from a folder it cannot write.  One
// process writes one store; readers wait up to a few seconds for a writer's commit.
//
// Routines report failure by returning false (or PutResult::failed) and writing one message line
// (without line end) that names the store into `err`; they never print and never end the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

struct sqlite3;
struct sqlite3_stmt;

namespace survey {

inline constexpr std::int32_t kApplicationId = 0x4E535256;  // "NSRV"
inline constexpr int kSchemaVersion = 1;

// What identifies a stored window: a run with the same key finds it done.
struct WindowKey {
    std::string channel;   // NET.STA.LOC.CHA
    Time start = 0;        // window start
    std::string settings;  // settings hash
    std::string epoch;     // response epoch ("" without a response)
};

inline WindowKey key_of(const WindowResult& w) { return {w.channel, w.start, w.settings, w.epoch}; }

// What put() did with a window.
enum class PutResult {
    written,  // stored (replacing an earlier row of the same key when asked)
    exists,   // a window of that key was stored already and was left alone
    failed,   // nothing changed (see err)
};

// A settings hash of a channel, with the number of its windows.
struct SettingsCount {
    std::string hash;
    std::int64_t windows = 0;
};

class Store {
public:
    enum class Mode { read_only, read_write };

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // open: opens (read_write: creates when new) the store at `path`.
    //   path (in)  the file
    //   mode (in)  read_only does not write, except to roll back the journal of a writer that
    //              was stopped mid-window (as the next writer would); read_write proves at once,
    //              by a committed write, that the file and its folder can be written
    //   err  (out) when false: the file cannot be opened, read or (read_write) written, or it is
    //              not a store of this program, or one of a newer schema
    // A store already open is closed first.
    bool open(const std::string& path, Mode mode, std::string& err);
    void close();
    bool is_open() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }

    // put_settings: records the text that a settings hash stands for.  Storing the same pair
    // again does nothing; another text under a stored hash is refused.
    bool put_settings(const std::string& hash, const std::string& text, std::string& err);

    // settings_text: the text of a stored hash; false (err) when it is not stored.
    bool settings_text(const std::string& hash, std::string& text, std::string& err);

    // has: whether a window of that key is stored.  `found` is untouched when the call fails.
    bool has(const WindowKey& key, bool& found, std::string& err);

    // put: the window and all its bands in one transaction.
    //   w       (in) the window; w.bands[i] is stored as band i + 1
    //   replace (in) true: a stored window of the same key and its bands are deleted first, in
    //                the same transaction; false: a stored key is left alone (PutResult::exists)
    //   written (in) the time of writing the row records; 0: now (the system clock)
    // On failure nothing of the window is stored and an earlier row of its key is kept.
    PutResult put(const WindowResult& w, bool replace, std::string& err, Time written = 0);

    // settings_of: the settings hashes of a channel's windows, in order of hash.
    bool settings_of(const std::string& channel, std::vector<SettingsCount>& out,
                     std::string& err);

    // A window read back, with the time it was written.
    struct StoredWindow {
        WindowResult result;
        Time written = 0;
    };
    // Called once per window; return false to stop the walk.  The window is valid only during
    // the call (it is reused for the next one).
    using WindowVisitor = std::function<bool(const StoredWindow&)>;

    // windows: walks the windows of a channel and settings hash whose start lies in [from, to),
    // in order of start (then of writing), each with its bands, one window in memory at a time.
    bool windows(const std::string& channel, const std::string& settings, Time from, Time to,
                 const WindowVisitor& visit, std::string& err);

    // get: the stored window of a key, with its bands.  `found` (and `out`) are untouched when
    // the call fails; `out` is untouched when nothing is found.
    bool get(const WindowKey& key, StoredWindow& out, bool& found, std::string& err);

    // starts: the distinct window starts of a channel and settings hash (any response epoch) in
    // [from, to), in order.
    bool starts(const std::string& channel, const std::string& settings, Time from, Time to,
                std::vector<Time>& out, std::string& err);

    // channels: every channel that has a window, in order.
    bool channels(std::vector<std::string>& out, std::string& err);

    // all_settings: every stored settings hash with its text, in order of hash.
    bool all_settings(std::vector<std::pair<std::string, std::string>>& out, std::string& err);

    // begin_batch / end_batch: one transaction around many put() calls (a merge writes a whole
    // input store at once).  Inside a batch each put() is a savepoint, so a window that fails
    // leaves nothing of itself and the batch goes on; end_batch commits (commit true) or rolls
    // the whole batch back.
    bool begin_batch(std::string& err);
    bool end_batch(bool commit, std::string& err);

private:
    bool exec(const char* sql, std::string& err);
    bool prepare(sqlite3_stmt*& st, const char* sql, std::string& err);
    // Runs a query, `bind` setting its parameters, `row` called for each row.
    bool each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
                  const std::function<void(sqlite3_stmt*)>& row, std::string& err);
    bool check_or_create(Mode mode, std::string& err);
    bool open_store(const std::string& path, Mode mode, bool may_recover, std::string& err);
    bool recover_then_read(const std::string& path, std::string& err);
    std::string fail(const char* what) const;

    sqlite3* db_ = nullptr;
    std::string path_;
    // Statements prepared once at open.
    sqlite3_stmt* has_ = nullptr;
    sqlite3_stmt* insert_window_ = nullptr;
    sqlite3_stmt* delete_bands_ = nullptr;
    sqlite3_stmt* delete_window_ = nullptr;
    sqlite3_stmt* insert_band_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
};

// state_name: "estimated", "constant" or "skipped", as stored.
const char* state_name(WindowState s);

}  // namespace survey
