// store.cpp - the survey's SQLite store: its three layouts and the upgrade to the last, opening
// checks, the write-ahead log of a writer, whole-window writes, the packed band values of layout 3,
// the streaming walk the report reads and the rows the run and the plan look up.
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace survey {

namespace {

const char* const kSettingsTable = R"sql(
CREATE TABLE settings (
    hash TEXT PRIMARY KEY,
    text TEXT NOT NULL
);
)sql";

// Layout 1, as the first noisesurvey made it (with the settings table).
const char* const kTables1 = R"sql(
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

// Layout 3 (with the settings table): the texts of a key and the band layouts once each, the band
// values of a window packed in its row (store.h describes the packing).  The windows are a table
// with row ids: a row stays in its page up to 4061 bytes (some 500 bands), where a table without
// row ids would move all beyond 1002 bytes (some 110 bands) to a page of its own.  A writer looks
// a layout up among the few of a store by its blobs inside its write transaction, so layouts need
// no index of their own (an index of such long keys would take two pages of every store).
const char* const kTables3 = R"sql(
CREATE TABLE series (
    id       INTEGER PRIMARY KEY,
    channel  TEXT NOT NULL,
    settings TEXT NOT NULL,
    epoch    TEXT NOT NULL,
    UNIQUE (channel, settings, epoch)
);
CREATE TABLE layouts (
    id     INTEGER PRIMARY KEY,
    bands  INTEGER NOT NULL CHECK (bands > 0),
    freq   BLOB NOT NULL,
    period BLOB NOT NULL,
    pool   BLOB NOT NULL
);
CREATE TABLE windows (
    id       INTEGER PRIMARY KEY,
    series   INTEGER NOT NULL REFERENCES series (id),
    start    INTEGER NOT NULL,
    end      INTEGER NOT NULL,
    state    TEXT NOT NULL CHECK (state IN ('estimated', 'constant', 'skipped')),
    sections INTEGER NOT NULL,
    coverage REAL NOT NULL,
    samples  INTEGER NOT NULL,
    rate     REAL NOT NULL,
    units    TEXT NOT NULL,
    written  INTEGER NOT NULL,
    digest   TEXT NOT NULL,
    seen     INTEGER NOT NULL,
    layout   INTEGER REFERENCES layouts (id),
    base     INTEGER,
    vals     BLOB,
    marks    BLOB,
    UNIQUE (series, start),
    CHECK ((layout IS NULL) = (vals IS NULL))
);
)sql";

// --- the packed band values of layout 3 ----------------------------------------------------------

constexpr int kNotANumberCode = -32768;      // int16 code of a limit that is not a number
constexpr std::int64_t kWidestSpan = 65534;   // steps between the smallest and largest code
constexpr double kSteps = 128;                // steps per dB (kValueStepDb = 1 / kSteps)
constexpr double kLargestQuantised = 16777216;  // 2^24 dB: values this large are kept exactly

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_f64(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
}

std::uint64_t get_le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

double get_f64(const unsigned char* p) {
    const std::uint64_t bits = get_le(p, 8);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// A varint at `p` (before `end`) of at most 32 bits; false when it is cut short or longer.
bool get_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; p < end && shift < 35; shift += 7) {
        const unsigned char b = *p++;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) return v <= 0xffffffffu;
    }
    return false;
}

// The four values of a band in the order they are packed.
double* values_of(BandValue& b, int k) {
    switch (k) {
    case 0: return &b.plain_db;
    case 1: return &b.robust_db;
    case 2: return &b.lower_db;
    default: return &b.upper_db;
    }
}

double value_of(const BandValue& b, int k) {
    switch (k) {
    case 0: return b.plain_db;
    case 1: return b.robust_db;
    case 2: return b.lower_db;
    default: return b.upper_db;
    }
}

// A window's band values packed as layout 3 keeps them.
struct Packed {
    bool quantised = false;
    std::int64_t base = 0;  // with quantised
    std::string vals, marks;
};

// Packs the values and marks of `bands`: as codes of 1/128 dB about the middle of their span when
// every value is a number of magnitude below 2^24 dB (or a limit that is not a number) and the
// span fits the codes, as the binary64 values themselves otherwise.
void pack_values(const std::vector<BandValue>& bands, Packed& out) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    bool fits = true;
    for (const BandValue& b : bands)
        for (int k = 0; k < 4 && fits; ++k) {
            const double v = value_of(b, k);
            if (std::isnan(v)) continue;
            if (!(std::fabs(v) < kLargestQuantised)) {
                fits = false;
                break;
            }
            const std::int64_t q = std::llround(v * kSteps);  // v * 128 is exact
            lo = std::min(lo, q);
            hi = std::max(hi, q);
        }
    if (fits && lo <= hi && hi - lo > kWidestSpan) fits = false;
    out.quantised = fits;
    out.base = fits && lo <= hi ? (lo + hi) >> 1 : 0;  // the floor of the middle
    out.vals.clear();
    out.marks.clear();
    out.vals.reserve(bands.size() * (fits ? 8 : 32));
    for (const BandValue& b : bands)
        for (int k = 0; k < 4; ++k) {
            const double v = value_of(b, k);
            if (!fits) put_f64(out.vals, std::isnan(v) ? std::numeric_limits<double>::quiet_NaN() : v);
            else if (std::isnan(v)) put_u16(out.vals, static_cast<std::uint16_t>(kNotANumberCode));
            else put_u16(out.vals, static_cast<std::uint16_t>(std::llround(v * kSteps) - out.base));
        }
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i].marks != 0) {
            put_varint(out.marks, i + 1);
            put_varint(out.marks, bands[i].marks);
        }
}

// Unpacks values and marks into `bands` (sized and laid out already).  False when the blobs do not
// fit the layout.
bool unpack_values(bool quantised, std::int64_t base, const unsigned char* vals, std::size_t nvals,
                   const unsigned char* marks, std::size_t nmarks, std::vector<BandValue>& bands) {
    const std::size_t width = quantised ? 2 : 8;
    if (nvals != bands.size() * 4 * width) return false;
    for (BandValue& b : bands) {
        for (int k = 0; k < 4; ++k, vals += width) {
            double& v = *values_of(b, k);
            if (!quantised) {
                v = get_f64(vals);
                continue;
            }
            const int code = static_cast<std::int16_t>(get_le(vals, 2));
            v = code == kNotANumberCode ? std::numeric_limits<double>::quiet_NaN()
                                        : static_cast<double>(base + code) / kSteps;  // exact
        }
        b.marks = 0;
    }
    const unsigned char* p = marks;
    const unsigned char* end = marks + nmarks;
    std::uint64_t last = 0;
    while (p < end) {
        std::uint64_t band, m;
        if (!get_varint(p, end, band) || !get_varint(p, end, m) || band <= last || band > bands.size() ||
            m == 0)
            return false;
        bands[band - 1].marks = static_cast<unsigned>(m);
        last = band;
    }
    return true;
}

// The blobs of a band layout: frequencies and periods binary64, pools int32.
void pack_layout(const std::vector<BandValue>& bands, std::string& freq, std::string& period,
                 std::string& pool) {
    freq.clear();
    period.clear();
    pool.clear();
    for (const BandValue& b : bands) {
        put_f64(freq, b.freq);
        put_f64(period, b.period);
        put_u32(pool, static_cast<std::uint32_t>(b.pool));
    }
}

// Whether a band can be stored: layout 1 and 2 hold these values NOT NULL, layout 3 alike.
bool storable(const BandValue& b) {
    return !std::isnan(b.freq) && !std::isnan(b.period) && !std::isnan(b.plain_db) && !std::isnan(b.robust_db);
}

void bind_blob(sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_blob(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

const unsigned char* column_blob(sqlite3_stmt* st, int i, std::size_t& n) {
    const void* p = sqlite3_column_blob(st, i);
    n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
    return static_cast<const unsigned char*>(p);
}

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

void round_as_stored(WindowResult& w) {
    if (w.bands.empty()) return;
    Packed p;
    pack_values(w.bands, p);
    if (!p.quantised) return;
    unpack_values(true, p.base, reinterpret_cast<const unsigned char*>(p.vals.data()), p.vals.size(),
                  reinterpret_cast<const unsigned char*>(p.marks.data()), p.marks.size(), w.bands);
}

Store::~Store() { close(); }

void Store::finalize_statements() {
    for (sqlite3_stmt** st : {&has_, &insert_window_, &delete_bands_, &delete_window_, &insert_band_,
                              &rows_at_, &begin_, &commit_, &rollback_, &find_series_, &add_series_,
                              &find_layout_, &add_layout_, &read_layout_}) {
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
    layouts_.clear();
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
    // The page size of a new file is set before the log, which fixes it.
    if (ok && writer && fresh && new_layout_ >= 3) {
        const std::string size = "PRAGMA page_size = " + std::to_string(new_page_bytes_);
        ok = exec(size.c_str(), err);
    }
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

std::string Store::sql(std::string text) const {
    auto swap = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    swap("@from", layout_ >= 3 ? "FROM series k JOIN windows w ON w.series = k.id" : "FROM windows w");
    swap("@k.", layout_ >= 3 ? "k." : "w.");
    swap("@response", layout_ >= 2 ? "w.digest, w.seen" : "'', -1");
    return text;
}

bool Store::prepare_statements(std::string& err) {
    finalize_statements();
    const bool packed = layout_ >= 3;
    const std::string insert =
        packed ? "INSERT INTO windows (series, start, end, state, sections, coverage, samples, rate, units, "
                 "written, digest, seen, layout, base, vals, marks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                 "?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) ON CONFLICT (series, start) DO NOTHING"
        : layout_ >= 2
            ? "INSERT INTO windows (channel, settings, start, epoch, end, state, sections, coverage, "
              "samples, rate, units, written, digest, seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
              "?9, ?10, ?11, ?12, ?13, ?14) ON CONFLICT (channel, settings, start, epoch) DO NOTHING"
            : "INSERT INTO windows (channel, settings, start, epoch, end, state, sections, coverage, "
              "samples, rate, units, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
              "?12) ON CONFLICT (channel, settings, start, epoch) DO NOTHING";
    const std::string has = sql("SELECT 1 @from WHERE @k.channel = ?1 AND @k.settings = ?2 AND w.start = ?3 "
                                "AND @k.epoch = ?4");
    const std::string rows_at = sql("SELECT @k.epoch, @response, w.state, w.samples @from WHERE @k.channel = ?1 "
                                    "AND @k.settings = ?2 AND w.start = ?3 ORDER BY @k.epoch");
    const char* remove =
        packed ? "DELETE FROM windows WHERE series = (SELECT id FROM series WHERE channel = ?1 AND settings = ?2 "
                 "AND epoch = ?4) AND start = ?3"
               : "DELETE FROM windows WHERE channel = ?1 AND settings = ?2 AND start = ?3 AND epoch = ?4";
    bool ok = prepare(has_, has.c_str(), err) && prepare(insert_window_, insert.c_str(), err) &&
              prepare(delete_window_, remove, err) && prepare(rows_at_, rows_at.c_str(), err) &&
              prepare(begin_, "BEGIN IMMEDIATE", err) && prepare(commit_, "COMMIT", err) &&
              prepare(rollback_, "ROLLBACK", err);
    if (ok && !packed)
        ok = prepare(delete_bands_,
                     "DELETE FROM bands WHERE window IN (SELECT id FROM windows WHERE channel = ?1 AND "
                     "settings = ?2 AND start = ?3 AND epoch = ?4)", err) &&
             prepare(insert_band_,
                     "INSERT INTO bands (window, band, freq, period, pool, plain, robust, lower, upper, "
                     "marks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)", err);
    if (ok && packed)
        ok = prepare(find_series_, "SELECT id FROM series WHERE channel = ?1 AND settings = ?2 AND epoch = ?3",
                     err) &&
             prepare(add_series_, "INSERT INTO series (channel, settings, epoch) VALUES (?1, ?2, ?3)", err) &&
             prepare(find_layout_, "SELECT id FROM layouts WHERE freq = ?1 AND period = ?2 AND pool = ?3", err) &&
             prepare(add_layout_, "INSERT INTO layouts (bands, freq, period, pool) VALUES (?1, ?2, ?3, ?4)",
                     err) &&
             prepare(read_layout_, "SELECT bands, freq, period, pool FROM layouts WHERE id = ?1", err);
    return ok;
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
        // Commits append to the log without waiting for the disk; the log is synced as it is
        // copied back (every 1000 pages and at close).  A killed process loses nothing
        // committed; a crash of the host may lose the windows since the last copy, whole.
        if (mode == "wal") return exec("PRAGMA synchronous = NORMAL", err);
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
    layout_ = fresh ? std::clamp(new_layout_, 1, kSchemaVersion) : static_cast<int>(p.layout);
    if (!writer_) return true;
    if (fresh) {
        const std::string id = "PRAGMA application_id = " + std::to_string(kApplicationId);
        const std::string tables = std::string(kSettingsTable) + (layout_ >= 3 ? kTables3 : kTables1) +
                                   (layout_ == 2 ? kUpgrade1To2 : "");
        if (sqlite3_exec(db_, tables.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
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

// Converts the open store, inside the caller's transaction: the tables of layout 1 or 2 renamed,
// those of layout 3 made as a new store has them, every window copied in order of its row id, the
// old tables dropped.
bool Store::convert_to_packed(std::int64_t& windows, std::string& err) {
    const int was = layout_;
    const std::string renames = "ALTER TABLE bands RENAME TO old_bands; ALTER TABLE windows RENAME TO old_windows;";
    if (!exec(renames.c_str(), err) || !exec(kTables3, err)) return false;
    layout_ = kSchemaVersion;
    if (!prepare_statements(err)) return false;
    const std::string copy = std::string(
        "SELECT w.id, w.start, w.end, w.epoch, w.state, w.sections, w.coverage, w.samples, w.rate, w.units, "
        "w.written, ") + (was >= 2 ? "w.digest, w.seen" : "'', -1") +
        ", b.band, b.freq, b.period, b.pool, b.plain, b.robust, b.lower, b.upper, b.marks, w.channel, "
        "w.settings FROM old_windows w LEFT JOIN old_bands b ON b.window = w.id ORDER BY w.id, b.band";
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, copy.c_str(), err)) return false;
    windows = 0;
    bool failed = false;
    const bool walked = walk_band_rows(
        st,
        [&](const StoredWindow& w) {
            if (insert_window(w.result, w.written, err) != PutResult::written) {
                if (err.empty()) err = "store " + path_ + " holds two windows of one key";
                return !(failed = true);
            }
            ++windows;
            return true;
        },
        err);
    sqlite3_finalize(st);
    return walked && !failed && exec("DROP TABLE old_bands; DROP TABLE old_windows;", err);
}

bool Store::upgrade(std::string& err, bool* compacted) {
    if (!db_ || !writer_) {
        err = "cannot upgrade store " + path_ + ": it is not open for writing";
        return false;
    }
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        err = fail("cannot upgrade");
        return false;
    }
    const int was = layout_;
    auto give_up = [&](std::string msg) {
        err = std::move(msg) + " (the upgrade is undone: it is left in layout " + std::to_string(was) + ")";
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        rolled_back();
        layout_ = was;
        std::string ignored;
        prepare_statements(ignored);
        return false;
    };
    // Another writer may have upgraded it since this one opened it.
    Probe p;
    if (!probe(p, err) || !accept(p, true, err)) return give_up(err);
    layout_ = static_cast<int>(p.layout);
    if (layout_ == kSchemaVersion) {
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (compacted) *compacted = true;
        return prepare_statements(err);
    }
    std::int64_t copied = 0;
    std::string why;
    const std::string stamp = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (!convert_to_packed(copied, why) || !exec(stamp.c_str(), why) || !exec("COMMIT", why))
        return give_up(why.empty() ? fail("cannot upgrade") : why);
    // The old tables' pages are free now; giving them back is not part of the conversion.
    const bool small = sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!small) err = fail("cannot compact");
    if (compacted) *compacted = small;
    return true;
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
    const std::uintmax_t before = std::filesystem::file_size(path, ec);
    bool compacted = false;
    if (!s.upgrade(err, &compacted)) return say(err), 2;
    s.close();
    const std::uintmax_t after = std::filesystem::file_size(path, ec);
    std::printf("%s: upgraded from layout %d to layout %d: its %lld windows kept (band values within %g dB)%s; "
                "%llu bytes before, %llu after\n",
                path.c_str(), was, kSchemaVersion, static_cast<long long>(windows), kValueBoundDb,
                was < 2 ? ", without response digests" : "", static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after));
    std::fflush(stdout);
    if (!compacted)
        say("store " + path + " was converted but not compacted (" + err + "): `sqlite3 " + path +
            " VACUUM` gives its free pages back");
    if (was < 2 && windows > 0)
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

bool Store::series_id(const WindowKey& key, std::int64_t& id, std::string& err) {
    {
        Reset r{find_series_};
        bind_text(find_series_, 1, key.channel);
        bind_text(find_series_, 2, key.settings);
        bind_text(find_series_, 3, key.epoch);
        const int rc = sqlite3_step(find_series_);
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(find_series_, 0);
            return true;
        }
        if (rc != SQLITE_DONE) return err = fail("cannot write"), false;
    }
    Reset r{add_series_};
    bind_text(add_series_, 1, key.channel);
    bind_text(add_series_, 2, key.settings);
    bind_text(add_series_, 3, key.epoch);
    if (sqlite3_step(add_series_) != SQLITE_DONE) return err = fail("cannot write"), false;
    id = sqlite3_last_insert_rowid(db_);
    return true;
}

bool Store::layout_id(const std::vector<BandValue>& bands, std::int64_t& id, std::string& err) {
    std::string freq, period, pool;
    pack_layout(bands, freq, period, pool);
    {
        Reset r{find_layout_};
        bind_blob(find_layout_, 1, freq);
        bind_blob(find_layout_, 2, period);
        bind_blob(find_layout_, 3, pool);
        const int rc = sqlite3_step(find_layout_);
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(find_layout_, 0);
            return true;
        }
        if (rc != SQLITE_DONE) return err = fail("cannot write"), false;
    }
    Reset r{add_layout_};
    sqlite3_bind_int64(add_layout_, 1, static_cast<sqlite3_int64>(bands.size()));
    bind_blob(add_layout_, 2, freq);
    bind_blob(add_layout_, 3, period);
    bind_blob(add_layout_, 4, pool);
    if (sqlite3_step(add_layout_) != SQLITE_DONE) return err = fail("cannot write"), false;
    id = sqlite3_last_insert_rowid(db_);
    return true;
}

PutResult Store::insert_window(const WindowResult& w, Time written, std::string& err) {
    const bool packed = layout_ >= 3;
    const WindowKey key = key_of(w);
    std::int64_t series = 0, layout = 0;
    Packed values;
    if (packed) {
        if (!series_id(key, series, err)) return PutResult::failed;
        if (!w.bands.empty()) {
            if (!layout_id(w.bands, layout, err)) return PutResult::failed;
            pack_values(w.bands, values);
        }
    }
    {
        sqlite3_stmt* st = insert_window_;
        Reset r{st};
        // The window's own columns, numbered from `at` on (after its key).
        int at = 5;
        if (packed) {
            sqlite3_bind_int64(st, 1, series);
            sqlite3_bind_int64(st, 2, key.start);
            at = 3;
        } else {
            bind_key(st, key);
        }
        sqlite3_bind_int64(st, at, w.end);
        sqlite3_bind_text(st, at + 1, state_name(w.state), -1, SQLITE_STATIC);
        sqlite3_bind_int(st, at + 2, w.sections);
        bind_real(st, at + 3, w.coverage);
        sqlite3_bind_int64(st, at + 4, w.samples);
        bind_real(st, at + 5, w.rate);
        bind_text(st, at + 6, w.units);
        sqlite3_bind_int64(st, at + 7, written != 0 ? written : now_us());
        if (layout_ >= 2) {
            bind_text(st, at + 8, w.digest);
            sqlite3_bind_int64(st, at + 9, w.seen);
        }
        if (packed && !w.bands.empty()) {
            sqlite3_bind_int64(st, 13, layout);
            if (values.quantised) sqlite3_bind_int64(st, 14, values.base);
            bind_blob(st, 15, values.vals);
            if (!values.marks.empty()) bind_blob(st, 16, values.marks);
        }
        if (sqlite3_step(st) != SQLITE_DONE) return err = fail("cannot write"), PutResult::failed;
    }
    if (sqlite3_changes(db_) == 0) return PutResult::exists;
    if (packed) return PutResult::written;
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
        if (sqlite3_step(insert_band_) != SQLITE_DONE) {
            err = fail("cannot write") + " at band " + std::to_string(i + 1);
            return PutResult::failed;
        }
    }
    return PutResult::written;
}

PutResult Store::put(const WindowResult& w, bool replace, std::string& err, Time written,
                     const std::vector<std::string>& drop_epochs) {
    if (!db_) {
        err = fail("cannot write");
        return PutResult::failed;
    }
    const std::string where = " (window " + w.channel + " " + time_text(w.start) + ")";
    for (std::size_t i = 0; i < w.bands.size(); ++i)
        if (!storable(w.bands[i])) {
            err = "cannot write store " + path_ + ": band " + std::to_string(i + 1) +
                  " has a frequency, period, plain average or robust value that is not a number" + where;
            return PutResult::failed;
        }
    // Inside a batch the window is a savepoint of the batch's transaction.
    const bool in_batch = sqlite3_get_autocommit(db_) == 0;
    auto undo = [&] {
        if (in_batch) {
            sqlite3_exec(db_, "ROLLBACK TO window; RELEASE window", nullptr, nullptr, nullptr);
        } else {
            Reset r{rollback_};
            sqlite3_step(rollback_);
        }
        rolled_back();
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
            if (!st) continue;  // layout 3 keeps the bands in the window's row
            Reset r{st};
            bind_key(st, {key.channel, key.start, key.settings, epoch});
            if (sqlite3_step(st) != SQLITE_DONE) return false;
        }
        return true;
    };
    for (const std::string& epoch : drop_epochs)
        if (!erase(epoch)) return abandon(fail("cannot write"));
    if (replace && !erase(key.epoch)) return abandon(fail("cannot write"));
    std::string why;
    switch (insert_window(w, written, why)) {
    case PutResult::failed: return abandon(why);
    case PutResult::exists:
        undo();
        err = "store " + path_ + " already holds" + where;
        return PutResult::exists;
    case PutResult::written: break;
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
    if (!commit) rolled_back();
    if (sqlite3_step(st) == SQLITE_DONE) return true;
    err = fail("cannot write");
    if (commit) {
        Reset back{rollback_};
        sqlite3_step(rollback_);
        rolled_back();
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
    std::vector<SettingsCount> found;
    const bool ok = each_row(
        sql("SELECT @k.settings, count(*) @from WHERE @k.channel = ?1 GROUP BY @k.settings ORDER BY @k.settings")
            .c_str(),
        [&](sqlite3_stmt* st) { bind_text(st, 1, channel); },
        [&](sqlite3_stmt* st) { found.push_back({column_text(st, 0), sqlite3_column_int64(st, 1)}); }, err);
    if (ok) out = std::move(found);
    return ok;
}

namespace {

// The columns of a window as windows() selects them, then those of its bands: one row per band in
// layouts 1 and 2 (a window without bands in one row of NULL band columns), the packed columns of
// its one row in layout 3; then its channel and settings.
enum WindowColumn {
    kId, kStart, kEnd, kEpoch, kState, kSections, kCoverage, kSamples, kRate, kUnits, kWritten, kDigest, kSeen,
    kBand = 13, kFreq, kPeriod, kPool, kPlain, kRobust, kLower, kUpper, kMarks, kChannel, kSettings,
    kLayout = 13, kBase, kVals, kPackedMarks, kPackedChannel, kPackedSettings,
};

const char* const kWindowColumns =
    "w.start, w.end, @k.epoch, w.state, w.sections, w.coverage, w.samples, w.rate, w.units, w.written, @response";

// The window's own columns of a row; false when its state is not one of ours.
bool read_window(sqlite3_stmt* st, int channel_column, Store::StoredWindow& cur) {
    WindowResult& w = cur.result;
    w.channel = column_text(st, channel_column);
    w.settings = column_text(st, channel_column + 1);
    w.start = sqlite3_column_int64(st, kStart);
    w.end = sqlite3_column_int64(st, kEnd);
    w.epoch = column_text(st, kEpoch);
    w.sections = sqlite3_column_int(st, kSections);
    w.coverage = column_real(st, kCoverage);
    w.samples = sqlite3_column_int64(st, kSamples);
    w.rate = column_real(st, kRate);
    w.units = column_text(st, kUnits);
    cur.written = sqlite3_column_int64(st, kWritten);
    w.digest = column_text(st, kDigest);
    w.seen = sqlite3_column_int64(st, kSeen);
    w.bands.clear();
    return parse_state(column_text(st, kState), w.state);
}

}  // namespace

bool Store::walk_band_rows(sqlite3_stmt* st, const WindowVisitor& visit, std::string& err) {
    StoredWindow cur;
    sqlite3_int64 cur_id = 0;
    bool have = false;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(st, kId);
        if (!have || id != cur_id) {
            if (have && !visit(cur)) return true;
            if (!read_window(st, kChannel, cur)) {
                err = "store " + path_ + " holds a window of unknown state at " + time_text(cur.result.start);
                return false;
            }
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
    if (rc != SQLITE_DONE) {
        err = fail("cannot read");
        return false;
    }
    if (have) visit(cur);
    return true;
}

const std::vector<BandValue>* Store::layout_bands(std::int64_t id, std::string& err) {
    const auto hit = layouts_.find(id);
    if (hit != layouts_.end()) return &hit->second;
    Reset r{read_layout_};
    sqlite3_bind_int64(read_layout_, 1, id);
    const int rc = sqlite3_step(read_layout_);
    if (rc != SQLITE_ROW) {
        err = rc == SQLITE_DONE ? "store " + path_ + " is damaged (band layout " + std::to_string(id) + " is missing)"
                                : fail("cannot read");
        return nullptr;
    }
    const std::int64_t n = sqlite3_column_int64(read_layout_, 0);
    std::size_t nf, np, nq;
    const unsigned char* f = column_blob(read_layout_, 1, nf);
    const unsigned char* p = column_blob(read_layout_, 2, np);
    const unsigned char* q = column_blob(read_layout_, 3, nq);
    if (n < 1 || n > (1 << 24) || nf != 8 * static_cast<std::size_t>(n) || np != nf || nq != nf / 2) {
        err = "store " + path_ + " is damaged (band layout " + std::to_string(id) + " does not hold its bands)";
        return nullptr;
    }
    std::vector<BandValue> bands(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].freq = get_f64(f + 8 * i);
        bands[i].period = get_f64(p + 8 * i);
        bands[i].pool = static_cast<std::int32_t>(get_le(q + 4 * i, 4));
    }
    return &layouts_.emplace(id, std::move(bands)).first->second;
}

bool Store::walk_packed_rows(sqlite3_stmt* st, const WindowVisitor& visit, std::string& err) {
    StoredWindow cur;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (!read_window(st, kPackedChannel, cur)) {
            err = "store " + path_ + " holds a window of unknown state at " + time_text(cur.result.start);
            return false;
        }
        if (sqlite3_column_type(st, kLayout) != SQLITE_NULL) {
            const std::vector<BandValue>* layout = layout_bands(sqlite3_column_int64(st, kLayout), err);
            if (!layout) return false;
            cur.result.bands = *layout;
            const bool quantised = sqlite3_column_type(st, kBase) != SQLITE_NULL;
            std::size_t nvals, nmarks;
            const unsigned char* vals = column_blob(st, kVals, nvals);
            const unsigned char* marks = column_blob(st, kPackedMarks, nmarks);
            if (!unpack_values(quantised, sqlite3_column_int64(st, kBase), vals, nvals, marks, nmarks,
                               cur.result.bands)) {
                err = "store " + path_ + " is damaged (the band values of window " + cur.result.channel + " " +
                      time_text(cur.result.start) + " do not fit its band layout)";
                return false;
            }
        }
        if (!visit(cur)) return true;
    }
    if (rc == SQLITE_DONE) return true;
    err = fail("cannot read");
    return false;
}

bool Store::windows(const std::string& channel, const std::string& settings, Time from, Time to,
                    const WindowVisitor& visit, std::string& err) {
    const bool packed = layout_ >= 3;
    const std::string query =
        packed ? sql(std::string("SELECT k.id, ") + kWindowColumns +
                     ", w.layout, w.base, w.vals, w.marks, k.channel, k.settings @from WHERE k.channel = ?1 AND "
                     "k.settings = ?2 AND w.start >= ?3 AND w.start < ?4 ORDER BY w.start, w.written, k.epoch")
               : sql(std::string("SELECT w.id, ") + kWindowColumns +
                     ", b.band, b.freq, b.period, b.pool, b.plain, b.robust, b.lower, b.upper, b.marks, w.channel, "
                     "w.settings FROM windows w LEFT JOIN bands b ON b.window = w.id WHERE w.channel = ?1 AND "
                     "w.settings = ?2 AND w.start >= ?3 AND w.start < ?4 ORDER BY w.start, w.written, w.id, b.band");
    sqlite3_stmt* st = nullptr;
    if (!prepare(st, query.c_str(), err)) return false;
    bind_text(st, 1, channel);
    bind_text(st, 2, settings);
    sqlite3_bind_int64(st, 3, from);
    sqlite3_bind_int64(st, 4, to);
    const bool ok = packed ? walk_packed_rows(st, visit, err) : walk_band_rows(st, visit, err);
    sqlite3_finalize(st);
    return ok;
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
    const std::string query = sql("SELECT w.start, @k.epoch, @response, w.state, w.samples @from WHERE "
                                  "@k.channel = ?1 AND @k.settings = ?2 AND w.start >= ?3 AND w.start < ?4 "
                                  "ORDER BY w.start, @k.epoch");
    StoredRow row;
    bool known = true;
    Time bad = 0;
    const bool ok = each_row(
        query.c_str(),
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
        sql("SELECT DISTINCT w.start @from WHERE @k.channel = ?1 AND @k.settings = ?2 AND w.start >= ?3 "
            "AND w.start < ?4 ORDER BY w.start").c_str(),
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
    const bool ok = each_row(sql("SELECT DISTINCT @k.channel @from ORDER BY @k.channel").c_str(), {},
                             [&](sqlite3_stmt* st) { found.push_back(column_text(st, 0)); }, err);
    if (ok) out = std::move(found);
    return ok;
}

bool latest_windows(Store& store, const std::string& channel, const std::string& settings, Time from, Time to,
                    const std::function<bool(WindowResult&)>& visit, std::string& err, std::int64_t* superseded) {
    // Windows come in order of start, then of writing: one is held back until the next start is
    // seen.  `held` keeps its bands' room from window to window.
    WindowResult held;
    bool holding = false, stopped = false;
    const bool ok = store.windows(channel, settings, from, to,
                                  [&](const Store::StoredWindow& sw) {
                                      if (holding && held.start == sw.result.start) {
                                          if (superseded) ++*superseded;
                                      } else if (holding && !visit(held)) {
                                          stopped = true;
                                          return false;
                                      }
                                      held = sw.result;
                                      holding = true;
                                      return true;
                                  },
                                  err);
    if (!ok || stopped) return false;
    return !holding || visit(held);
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
