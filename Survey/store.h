// store.h - the survey's store: the windowed spectra of a run in one SQLite file, written one whole
// window at a time so that an interrupted run resumes where it stopped.  The contract of the
// noisesurvey_store library's storage half.
//
// Layout 3 of the file (application_id kApplicationId, user_version kSchemaVersion):
//   settings (hash TEXT PRIMARY KEY, text)          the settings a hash stands for
//   series   (id, channel, settings, epoch)         the texts of a window's key, once per
//                                                    distinct (channel, settings, epoch): UNIQUE
//   layouts  (id, bands, freq, period, pool)        a band layout, once per distinct one: `bands`
//                                                    bands, lowest frequency first; freq and period
//                                                    binary64, pool int32, little-endian, one per
//                                                    band
//   windows  (id, series, start, end, state,       one row per window, its key (series, start)
//             sections, coverage, samples, rate,     UNIQUE; digest is the digest of the response
//             units, written, digest, seen, layout,  epoch the window was corrected with
//             base, vals, marks)                     ('' : none or not known), seen
//                                                    the microseconds of the window its records
//                                                    covered (-1 : not known)
// A window's band values are one BLOB, `vals`, band by band (plain, robust, lower, upper each):
//   base an integer: 4 int16 little-endian per band, the value (base + code) / 128 dB; the code
//        -32768 is a limit that is not a number.  base is the middle (rounded down) of the window's
//        smallest and largest value in steps of 1/128 dB, so a window spans at most 65534 steps
//        (511.98 dB).
//   base NULL: 4 binary64 little-endian per band, exactly as given: a window whose values span
//        more, or that holds a value that is infinite or of magnitude 2^24 dB or more.
// marks is NULL when no band is marked, else pairs of unsigned LEB128 varints (band number from
// 1, increasing; its marks, not 0).  A window without bands (constant, skipped) has layout, vals
// and marks NULL.
// The bound: a plain, robust, lower or upper value read back differs from the one written by at
// most kValueBoundDb (half a step: 1/256 dB, 0.0039 dB), computed exactly in binary; every other
// field (frequencies, periods, pools, marks, the window's columns) reads back exactly, and a
// limit that is not a number reads back NaN.  round_as_stored() gives the values a window reads
// back with.
//
// Layouts 1 and 2, before: windows (id, channel, settings, start, epoch, end, state, sections,
// coverage, samples, rate, units, written, digest, seen), key (channel, settings, start, epoch)
// UNIQUE, and bands (window, band, freq, period, pool, plain, robust, lower, upper, marks), one
// row per window and band, band from 1; a limit that is not a number is NULL.  Layout 1 lacks
// digest and seen.  A store of layout 1 or 2 is read and written as it is (the values exactly; a
// window of layout 1 reads back with digest "" and seen -1, windows written into it lose theirs)
// until upgrade() converts it; a store of a newer layout is refused.
// Times are integer microseconds since 1970 (survey::Time); powers in dB as in results.h.
//
// A window is one transaction, so a run killed at any moment leaves every window either whole or
// absent.  While a writer has the store open the file keeps a write-ahead log beside it, so that
// readers (a report, a merge, an sqlite3 shell inside a transaction) and the writer go on
// together; readers see the windows committed when their transaction began.  When the writer
// closes, the log is copied back into the file and the file returns to the rollback journal: a
// closed store is one file that a report can read from a folder it cannot write, that can be
// copied or sent back from another host, and that lives on a network file system (where one
// host writes a store at a time).  When a reader still has the file open at that moment, the
// next opener that can write the folder (a writer, or a reader as it opens or closes) does it.
// A commit writes the log without waiting for the disk (synchronous NORMAL); the log is synced
// when it is copied back (every 1000 pages of log, some 300 windows, and at close).  So a process
// killed at any moment loses nothing committed, while a crash of the whole host (power loss) may
// lose the windows committed since the last copy, never part of a window nor the store itself.
// A reader that is already inside a transaction when a writer opens a closed store holds the
// writer back, as the switch to the log needs a moment without readers: for kBusyMs, or as long as
// wait_for_readers() says, and then makes it fail.  Writers check the file's integrity at open and
// refuse a damaged store.
//
// Routines report failure by returning false (or PutResult::failed) and writing one message line
// (without line end) that names the store into `err`; they never print and never end the run
// (run_upgrade, the command, aside).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

struct sqlite3;
struct sqlite3_stmt;

namespace survey {

inline constexpr std::int32_t kApplicationId = 0x4E535256;  // "NSRV"
inline constexpr int kSchemaVersion = 3;  // the layout of new and upgraded stores
inline constexpr int kBusyMs = 5000;       // how long a call waits for another writer's commit
// Pages of a new store: of 1024 bytes, so that a store of a few windows (a work unit's day) is
// small, its seven tables and indexes taking 7 KB before its first window; a store that will
// hold many (a merge's output) takes kCollectionPageBytes, which pack rows of 500 to 1000 bytes
// (50 to 110 bands) with less room left over (pages of 1024 bytes hold one such row each).
inline constexpr int kPageBytes = 1024;
inline constexpr int kCollectionPageBytes = 4096;
// Band values of layout 3 are kept in steps of 1/128 dB; one read back lies within half a step
// of the value written.
inline constexpr double kValueStepDb = 1.0 / 128;
inline constexpr double kValueBoundDb = kValueStepDb / 2;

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

// One stored row of a window start, without its bands.
struct StoredRow {
    std::string epoch;                  // its response epoch key
    std::string digest;                 // "" : none or not known
    WindowState state = WindowState::Estimated;
    Time seen = -1;                     // -1: not known
    std::int64_t samples = 0;
};

// A settings hash of a channel, with the number of its windows.
struct SettingsCount {
    std::string hash;
    std::int64_t windows = 0;
};

class Store {
public:
    enum class Mode { read_only, read_write };
    // What open() checks beyond the file being a store of ours.
    enum class Check {
        none,       // nothing more (a report, whose reads say "malformed" where a page is damaged)
        integrity,  // the pages and their structure (PRAGMA quick_check), as a writer always does:
                    // for readers that decide what to do from what the store holds (the plan)
    };

    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // open: opens (read_write: creates when new, in layout kSchemaVersion) the store at `path`.
    //   path  (in)  the file
    //   mode  (in)  read_only does not change what the store holds; it rolls back the journal
    //               of a writer that was stopped mid-window and returns a file left with its
    //               write-ahead log to a single file, as the next writer would, when it can
    //               write the folder.  read_write checks the store's integrity (whatever
    //               `check` says), proves at once by a committed write that the file and its
    //               folder can be written, and keeps the write-ahead log until close()
    //   err   (out) when false: the path is a folder, the file cannot be opened, read or
    //               (read_write) written, it is damaged, not a store of this program or one of a
    //               newer layout, or (read_write) a reader has held a transaction open since
    //               before the open for longer than kBusyMs
    //   check (in)  Check::integrity makes a reader refuse a damaged store as a writer does
    // A store already open is closed first.
    bool open(const std::string& path, Mode mode, std::string& err, Check check = Check::none);
    // wait_for_readers: how long a writer's open waits for readers that hold a transaction since
    // before it (kBusyMs unless set), and what it says once when it starts waiting longer than
    // kBusyMs.  Takes effect at the next open.
    //   ms   (in) the longest wait in milliseconds, >= kBusyMs
    //   note (in) called once with one message line (without line end) when the wait begins
    void wait_for_readers(int ms, std::function<void(const std::string&)> note);
    // close: closes the store; a writer copies its log back and returns the file to the rollback
    // journal unless another connection still has it open.  Closing a closed store does nothing.
    void close();
    bool is_open() const { return db_ != nullptr; }
    const std::string& path() const { return path_; }
    // layout: the open store's layout (1, 2 or kSchemaVersion); 0 when none is open.
    int layout() const { return layout_; }
    // create_as: the layout and page size with which a later open() makes a new store:
    // kSchemaVersion and kPageBytes unless set; layouts 1 or 2 make a store as earlier versions
    // did (for tests and benchmarks of stores users hold), in SQLite's pages of 4096 bytes.  A
    // store that exists keeps its layout and pages.
    //   layout     (in) 1, 2 or kSchemaVersion
    //   page_bytes (in) for kSchemaVersion: a power of two from 512 to 65536
    void create_as(int layout, int page_bytes = kPageBytes) {
        new_layout_ = layout;
        new_page_bytes_ = page_bytes;
    }

    // upgrade: converts a store of layout 1 or 2, open for writing, to kSchemaVersion in one
    // transaction: every window is kept, with its time of writing, its band values within
    // kValueBoundDb, those of layout 1 with digest "" and seen -1; then the file is compacted
    // (VACUUM), which failing leaves the store converted but as large as before (`compacted`
    // false).  A store of that layout already is left alone (true).  False (err) when the store
    // is not open for writing or the conversion failed, in which case the store is as it was.
    //   err       (out) why it failed; also why the file was not compacted when it succeeds
    //                   with `compacted` false
    //   compacted (out) when given and the call succeeds: whether the file was compacted (true
    //                   when there was nothing to do)
    bool upgrade(std::string& err, bool* compacted = nullptr);

    // put_settings: records the text that a settings hash stands for.  Storing the same pair
    // again does nothing; another text under a stored hash is refused.
    bool put_settings(const std::string& hash, const std::string& text, std::string& err);

    // settings_text: the text of a stored hash; false (err) when it is not stored.
    bool settings_text(const std::string& hash, std::string& text, std::string& err);

    // has: whether a window of that key is stored.  `found` is untouched when the call fails.
    bool has(const WindowKey& key, bool& found, std::string& err);

    // put: the window and all its bands in one transaction.
    //   w           (in) the window; w.bands[i] is stored as band i + 1; w.digest and w.seen are
    //                    stored in layouts 2 and 3 and left out in a store of layout 1; band values
    //                    in layout 3 within kValueBoundDb.  A band whose frequency, period, plain
    //                    or robust value is not a number fails the window (err names the band)
    //   replace     (in) true: a stored window of the same key and its bands are deleted first,
    //                    in the same transaction; false: a stored key is left alone
    //                    (PutResult::exists), also when another writer stored it first
    //   err         (out) why the window was not written (PutResult::exists or failed)
    //   written     (in) the time of writing the row records; 0: now (the system clock)
    //   drop_epochs (in) epoch keys whose rows of w's channel, settings and start are deleted,
    //                    with their bands, in the same transaction (rows of an epoch that no
    //                    longer exists); they stay when the call does not return written
    // On failure nothing of the window is stored and an earlier row of its key is kept.
    PutResult put(const WindowResult& w, bool replace, std::string& err, Time written = 0,
                  const std::vector<std::string>& drop_epochs = {});

    // rows_at: the rows of a channel and settings hash at one window start (any epoch), in order
    // of epoch key.  `out` is replaced when the call succeeds and untouched when it fails (err).
    bool rows_at(const std::string& channel, const std::string& settings, Time start,
                 std::vector<StoredRow>& out, std::string& err);

    // rows: calls `visit` for each row of a channel and settings hash whose start lies in
    // [from, to), in order of start (then of epoch key), without bands; the row is valid during
    // the call.  False (err) when the store could not be read (rows visited before stay
    // visited).
    bool rows(const std::string& channel, const std::string& settings, Time from, Time to,
              const std::function<void(Time start, const StoredRow&)>& visit, std::string& err);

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
    // What the first page and the schema say of the file.
    struct Probe {
        std::int64_t application = 0, layout = 0, objects = 0;
    };
    bool exec(const char* sql, std::string& err);
    bool prepare(sqlite3_stmt*& st, const char* sql, std::string& err);
    bool prepare_statements(std::string& err);
    void finalize_statements();
    // Runs a query, `bind` setting its parameters, `row` called for each row.
    bool each_row(const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
                  const std::function<void(sqlite3_stmt*)>& row, std::string& err);
    bool probe(Probe& p, std::string& err);
    bool accept(const Probe& p, bool writer, std::string& err) const;
    bool check_integrity(std::string& err);
    bool use_log(std::string& err);
    int reader_wait_ms_ = kBusyMs;
    std::function<void(const std::string&)> waiting_;
    bool check_or_create(std::string& err);
    bool open_store(const std::string& path, Mode mode, Check check, bool may_recover,
                    std::string& err);
    bool recover_then_read(const std::string& path, Check check, std::string& err);
    std::string fail(const char* what) const;
    // A query written for every layout: "@from" names the window rows, "@k." the table that holds
    // channel, settings and epoch, "@response" the digest and seen columns.
    std::string sql(std::string text) const;
    // The window row and, in layout 3, its series and layout rows, inside the caller's
    // transaction: PutResult::exists when the key is stored (the caller rolls back).
    PutResult insert_window(const WindowResult& w, Time written, std::string& err);
    bool series_id(const WindowKey& key, std::int64_t& id, std::string& err);
    bool layout_id(const std::vector<BandValue>& bands, std::int64_t& id, std::string& err);
    // The bands of a layout-3 layout (values 0), from the cache or the file; null (err) when it
    // is missing or damaged.
    const std::vector<BandValue>* layout_bands(std::int64_t id, std::string& err);
    // Rows of layout 1 or 2, one per window and band (a window without bands in one row), as
    // windows() selects them, handed to `visit` a window at a time.
    bool walk_band_rows(sqlite3_stmt* st, const WindowVisitor& visit, std::string& err);
    bool walk_packed_rows(sqlite3_stmt* st, const WindowVisitor& visit, std::string& err);
    bool convert_to_packed(std::int64_t& windows, std::string& err);
    // What a rollback of this connection may have taken back: layouts cached inside it.
    void rolled_back() { layouts_.clear(); }

    sqlite3* db_ = nullptr;
    std::string path_;
    bool writer_ = false;
    int layout_ = 0;
    int new_layout_ = kSchemaVersion;
    int new_page_bytes_ = kPageBytes;
    // Layouts of layout 3 read so far, by id: a committed layout never changes.
    std::map<std::int64_t, std::vector<BandValue>> layouts_;
    // Statements prepared once at open, for the store's layout.
    sqlite3_stmt* has_ = nullptr;
    sqlite3_stmt* insert_window_ = nullptr;
    sqlite3_stmt* delete_bands_ = nullptr;
    sqlite3_stmt* delete_window_ = nullptr;
    sqlite3_stmt* insert_band_ = nullptr;
    sqlite3_stmt* rows_at_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* find_series_ = nullptr;
    sqlite3_stmt* add_series_ = nullptr;
    sqlite3_stmt* find_layout_ = nullptr;
    sqlite3_stmt* add_layout_ = nullptr;
    sqlite3_stmt* read_layout_ = nullptr;
};

// state_name: "estimated", "constant" or "skipped", as stored.
const char* state_name(WindowState s);

// round_as_stored: the band values a store of layout 3 reads back for a window, put in place of
// its own (each within kValueBoundDb; a window kept exactly is left as it is).  Applying it again
// changes nothing, so two windows compare equal after it when a store of layout 3 would hold
// them alike.
//   w (in/out) the window; its other fields are left alone
void round_as_stored(WindowResult& w);

// latest_windows: walks the windows of a channel and settings hash whose start lies in [from, to),
// in order of start, and of several of one start (stored under other response epochs) visits
// only the last written.  The window visited is held by the walk and reused for the next one.
//   visit      (in) called once per start; return false to stop the walk
//   err        (out) when the store cannot be read (a visitor that stops says why on its own)
//   superseded (in/out) when given, counts the windows passed over for a later one of their start
// Returns false when the store could not be read or `visit` stopped the walk.
bool latest_windows(Store& store, const std::string& channel, const std::string& settings, Time from, Time to,
                    const std::function<bool(WindowResult&)>& visit, std::string& err,
                    std::int64_t* superseded = nullptr);

// run_upgrade: `noisesurvey upgrade STORE`: converts a store of layout 1 or 2 to kSchemaVersion.  One
// summary line on standard output, messages on standard error.  Returns 0 when the store was
// converted or was of that layout already; 2 when it was refused (missing, a folder, damaged, of
// another program or a newer layout, not writable) or the conversion failed (the store is then
// as it was).
int run_upgrade(const std::string& path);

}  // namespace survey
