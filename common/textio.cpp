// textio.cpp - fixed-length text helpers, the unit table and its files, the I/O error report and
// the ends of a run (abend, stop, finish).
#include "textio_impl.h"
#include "units.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textio {

// ---------------------------------------------------------------------------------------------
// Fixed-length text
// ---------------------------------------------------------------------------------------------

bool text_equal(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (a.substr(0, n) != b.substr(0, n)) return false;
    std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
    for (char c : rest)
        if (c != ' ') return false;
    return true;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (auto p : parts) n += p.size();
    std::string s;
    s.reserve(n);
    for (auto p : parts) s.append(p);
    return s;
}

std::size_t len_trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxRecord = std::size_t{1} << 20;  // longest text record read, 1 MiB

struct Unit {
    std::FILE* fp = nullptr;
    std::string name;
    bool connected = false;
    bool console = false;  // 0, 5, 6: never closed
    bool direct = false;
    bool output = false;   // opened for writing (Mode::Write, units 0 and 6); else only read
    bool writing = false;  // an output at its end; false after a rewind: the next write cuts there
    int reclen = 0;
    char* line = nullptr;  // record buffer of reads, grown up to kMaxRecord and kept
    std::size_t cap = 0;
};

Unit g_units[kUnits];
bool g_init = false;

void init_units() {
    if (g_init) return;
    g_init = true;
    g_units[0] = Unit{stderr, "stderr", true, true, false, true, true, 0, nullptr, 0};
    g_units[5] = Unit{stdin, "stdin", true, true, false, false, false, 0, nullptr, 0};
    g_units[6] = Unit{stdout, "stdout", true, true, false, true, true, 0, nullptr, 0};
}

bool valid_unit(int unit) { return unit >= 0 && unit < kUnits; }

// Standard output of the run.  A full disk under the dialogue shows only when the buffer is
// flushed, so the first failure is kept and the run cannot end with status 0 after it.
struct ConsoleOut {
    bool lost = false;      // something written to standard output did not reach it
    int err = 0;            // system reason of the first failure (0: not known)
    bool reported = false;  // a report naming standard output has been made
};
ConsoleOut g_out;

bool flush_stdout() {
    errno = 0;
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && !g_out.lost) {
        g_out.lost = true;
        g_out.err = errno;
    }
    return !g_out.lost;
}

// One line on standard error for lost standard output.
std::string stdout_report() {
    g_out.reported = true;
    std::string r = "I/O error " + std::to_string(detail::eWriteFail) + ": " +
                    detail::err_text(detail::eWriteFail);
    if (g_out.err != 0) { r += " ("; r += std::strerror(g_out.err); r += ")"; }
    return r + ", unit 6, file \"stdout\"\n";
}

Unit* find(int unit) {
    init_units();
    return valid_unit(unit) ? &g_units[unit] : nullptr;
}

std::string transfer_text(const detail::Xfer& x) {
    std::string s = x.write ? "writing, " : "reading, ";
    if (x.unit >= 0) s += x.direct ? "direct, " : "sequential, ";
    switch (x.form) {
        case detail::Xfer::Form::List: s += "list-directed, "; break;
        case detail::Xfer::Form::Formatted: s += "formatted, "; break;
        case detail::Xfer::Form::Unformatted: s += "unformatted, "; break;
    }
    s += x.unit >= 0 ? "external" : "internal";
    return s;
}

// One line with a caret under offset `pos` of `text`; long texts are shown around the caret.
void show_with_caret(std::string& r, const char* label, std::string_view text, std::size_t pos) {
    if (pos > text.size()) pos = text.size();  // a field past the record end: caret at the end
    std::size_t from = 0;
    if (pos > 100) from = pos - 60;
    std::size_t to = text.size();
    bool cut_tail = false;
    if (to > from + 160) { to = from + 160; cut_tail = true; }
    r += label;
    if (from > 0) r += "...";
    r.append(text.substr(from, to - from));
    if (cut_tail) r += "...";
    r += '\n';
    r.append(std::strlen(label) + (from > 0 ? 3 : 0) + (pos - from), ' ');
    r += "^\n";
}

// Outcome of taking one record off a unit.
enum class Got { Record, End, Failed, TooLong };

// Takes the next record (line end and a carriage return before it removed) into the unit's
// buffer.  A record longer than kMaxRecord is no text record (a device of endless bytes, a binary
// file): the read stops there instead of growing the buffer until memory runs out.
Got read_record(Unit& u, std::string_view& rec, int& sys_errno) {
    if (u.fp == stdin) flush_stdout();  // prompts appear before the answer is awaited
    std::size_t len = 0;
    bool any = false;
    int c = EOF;
    Got got = Got::Record;
    errno = 0;
    ::flockfile(u.fp);
    while ((c = getc_unlocked(u.fp)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (len == u.cap) {
            if (u.cap == kMaxRecord) {
                got = Got::TooLong;
                break;
            }
            std::size_t cap = u.cap == 0 ? 256 : (u.cap > kMaxRecord / 2 ? kMaxRecord : 2 * u.cap);
            char* p = static_cast<char*>(std::realloc(u.line, cap));
            if (!p) {
                sys_errno = ENOMEM;
                got = Got::Failed;
                break;
            }
            u.line = p;
            u.cap = cap;
        }
        u.line[len++] = static_cast<char>(c);
    }
    ::funlockfile(u.fp);
    if (got != Got::Record) return got;
    if (c == EOF) {
        if (std::ferror(u.fp)) {
            sys_errno = errno;
            std::clearerr(u.fp);
            return Got::Failed;
        }
        if (!any) return Got::End;  // else a last record without a line end
    }
    if (c == '\n' && len > 0 && u.line[len - 1] == '\r') --len;
    rec = std::string_view(u.line, len);
    return Got::Record;
}

// Ends a regular file at the current position; devices and pipes have no end to move.
bool cut_here(Unit& u) {
    struct stat st {};
    if (::fstat(::fileno(u.fp), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    long pos = std::ftell(u.fp);
    return pos >= 0 && ::ftruncate(::fileno(u.fp), pos) == 0;
}

bool write_record(Unit& u, std::string_view rec) {
    if (!u.writing && !u.console) {
        // First write after a rewind: the file ends with what is written from here on.
        std::fflush(u.fp);
        std::fseek(u.fp, 0, SEEK_CUR);
        if (!cut_here(u)) return false;
        u.writing = true;
    }
    if (!rec.empty() && std::fwrite(rec.data(), 1, rec.size(), u.fp) != rec.size()) return false;
    return std::putc('\n', u.fp) != EOF;
}

bool unit_next(detail::Source& s, std::string_view& rec) {
    auto* u = static_cast<Unit*>(s.ctx);
    int err = 0;
    Got got = read_record(*u, rec, err);
    if (got == Got::Record) return true;
    if (got == Got::End) return false;
    detail::Xfer x;
    x.unit = static_cast<int>(u - g_units);
    detail::Xfer& r = s.xfer ? *s.xfer : x;
    r.has_rec = false;  // the record last shown lay in the buffer just overwritten
    // Neither can be handled by the caller: the rest of the input is out of reach.
    if (got == Got::TooLong)
        detail::fail(r, detail::eLongRecord, 0,
                     "more than " + std::to_string(kMaxRecord) + " characters");
    detail::fail(r, detail::eReadFail, 0, std::strerror(err));
    return false;
}

void unit_emit(detail::Sink& s, std::string_view rec) {
    auto* u = static_cast<Unit*>(s.ctx);
    ++s.records;
    if (!write_record(*u, rec)) {
        int err = errno;
        detail::Xfer x;
        x.unit = static_cast<int>(u - g_units);
        x.write = true;
        if (x.unit == 6) g_out = ConsoleOut{true, err, true};  // this report names it
        detail::fail(s.xfer ? *s.xfer : x, detail::eWriteFail, 0, std::strerror(err));
    }
}

bool text_next(detail::Source& s, std::string_view& rec) {
    if (s.used) return false;
    s.used = true;
    rec = s.internal;
    return true;
}

AbendHandler g_handler = nullptr;
bool g_ending = false;  // the default end is closing the files: a failing close adds no report

[[noreturn]] void default_abend(const Abend& a) {
    flush_all();
    if (!a.report.empty()) {
        std::fwrite(a.report.data(), 1, a.report.size(), stderr);
        std::fflush(stderr);
    }
    g_ending = true;
    close_all();
    std::fflush(nullptr);
    std::exit(a.status);
}

std::string open_report(int unit, std::string_view name, const char* what, int code,
                        std::string_view extra) {
    std::string r = "I/O error " + std::to_string(code) + ": " + detail::err_text(code);
    if (!extra.empty()) { r += " ("; r.append(extra); r += ")"; }
    r += "\n  unit " + std::to_string(unit) + ", file \"";
    r.append(name);
    r += "\"\n  opening, ";
    r += what;
    r += '\n';
    return r;
}

// Opens `name` as the open statement's status asks: read-only for reading, write-only and
// emptied for writing (opening an output starts its content afresh; devices and pipes have none
// to lose).  Returns the stream or nullptr with `code`.
std::FILE* open_stream(const std::string& name, Status status, bool output, int& code, int& sys) {
    const int access = output ? (O_WRONLY | O_TRUNC) : O_RDONLY;
    int fd = -1;
    switch (status) {
        case Status::Old:
            fd = ::open(name.c_str(), access);
            if (fd < 0) code = errno == ENOENT ? detail::eNotFound : detail::eCannotOpen;
            break;
        case Status::New:
            fd = ::open(name.c_str(), access | O_CREAT | O_EXCL, 0666);
            if (fd < 0) code = errno == EEXIST ? detail::eExists : detail::eCannotOpen;
            break;
        case Status::Unknown:
            fd = ::open(name.c_str(), access);
            if (fd < 0 && errno == ENOENT) fd = ::open(name.c_str(), access | O_CREAT, 0666);
            if (fd < 0) code = detail::eCannotOpen;
            break;
    }
    if (fd < 0) {
        sys = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        code = detail::eCannotOpen;
        sys = EISDIR;
        return nullptr;
    }
    std::FILE* fp = ::fdopen(fd, output ? "w" : "r");
    if (!fp) {
        sys = errno;
        ::close(fd);
        code = detail::eCannotOpen;
    }
    return fp;
}

const char* status_text(Status s) {
    switch (s) {
        case Status::Old: return "status old";
        case Status::New: return "status new";
        case Status::Unknown: break;
    }
    return "status unknown";
}

Rd open_unit(int unit, std::string_view name, Mode mode, Status status, unsigned handled,
             bool direct, int reclen) {
    Unit* u = find(unit);
    if (!u || u->console) {
        detail::Xfer x;
        x.unit = unit;
        detail::fail(x, u ? detail::eWrongUse : detail::eBadUnit, 0, "opening a file");
    }
    close(unit);
    std::string fname(name.substr(0, len_trim(name)));
    int code = 0, sys = 0;
    const bool output = mode == Mode::Write;
    std::FILE* fp = fname.empty() ? nullptr : open_stream(fname, status, output, code, sys);
    if (fname.empty()) {
        code = detail::eCannotOpen;
        sys = ENOENT;
    }
    if (!fp) {
        if (handled & kErr) return Rd::Error;
        std::string extra = code == detail::eCannotOpen ? std::strerror(sys) : "";
        abend(2, open_report(unit, fname, status_text(status), code, extra));
    }
    u->fp = fp;
    u->name = std::move(fname);
    u->connected = true;
    u->direct = direct;
    u->output = output;
    u->writing = output;  // already emptied by the opening
    u->reclen = reclen;
    return Rd::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reports and record access for the transfer code
// ---------------------------------------------------------------------------------------------

namespace detail {

const char* err_text(int code) {
    switch (code) {
        case eEnd: return "end of file";
        case eBadInt: return "bad integer";
        case eBadReal: return "bad real number";
        case eIntOverflow: return "integer out of range";
        case eBadRepeat: return "bad repeat count";
        case eNotFound: return "file not found";
        case eExists: return "file already exists";
        case eCannotOpen: return "cannot open file";
        case ePastEnd: return "record past end of file";
        case eReadFail: return "read failure";
        case eLongRecord: return "record too long";
        case eLayout: return "bad record layout";
        case eMismatch: return "item does not match its edit descriptor";
        case eNoData: return "layout has no data descriptor for the items";
        case eRecOverflow: return "record longer than its text variable";
        case eNotConnected: return "unit not connected";
        case eBadUnit: return "bad unit number";
        case eWrongUse: return "unit cannot be used for this transfer";
        case eWriteFail: return "write failure";
        default: break;
    }
    return "I/O error";
}

Rd fail(const Xfer& x, int code, unsigned handled, std::string_view extra) {
    if (code < 5100) {
        if (code == eEnd && (handled & kEnd)) return Rd::End;
        if (code != eEnd && (handled & kErr)) return Rd::Error;
    }
    std::string r = "I/O error " + std::to_string(code) + ": " + err_text(code);
    if (!extra.empty()) { r += " ("; r.append(extra); r += ")"; }
    r += '\n';
    if (x.unit >= 0) {
        r += "  unit " + std::to_string(x.unit) + ", file \"";
        if (x.file) r += *x.file;
        else if (valid_unit(x.unit)) r += find(x.unit)->name;
        r += "\"\n";
    } else {
        r += "  internal record (text variable)\n";
    }
    r += "  transfer: " + transfer_text(x) + "\n";
    if (x.form == Xfer::Form::Formatted && !x.layout.empty())
        show_with_caret(r, "  layout: ", x.layout, x.layout_pos);
    if (x.has_rec && code != eEnd) show_with_caret(r, "  data:   ", x.rec, x.rec_pos);
    abend(2, std::move(r));
}

Source unit_source(int unit, Xfer& x) {
    Unit* u = find(unit);
    x.unit = unit;
    if (!u) fail(x, eBadUnit, 0);
    if (!u->connected) fail(x, eNotConnected, 0);
    if (u->direct || u->output) fail(x, eWrongUse, 0, u->console ? "" : "opened for writing");
    return Source{unit_next, u, &x};
}

Sink unit_sink(int unit, Xfer& x) {
    Unit* u = find(unit);
    x.unit = unit;
    x.write = true;
    if (!u) fail(x, eBadUnit, 0);
    if (!u->connected) fail(x, eNotConnected, 0);
    if (u->direct || !u->output) fail(x, eWrongUse, 0, u->console ? "" : "opened for reading");
    return Sink{unit_emit, u, &x};
}

Source text_source(std::string_view rec) {
    Source s{text_next, nullptr};
    s.internal = rec;
    return s;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

Rd open(int unit, std::string_view name, Mode mode, Status status, unsigned handled) {
    return open_unit(unit, name, mode, status, handled, false, 0);
}

Rd open_direct(int unit, std::string_view name, int reclen, Status status, unsigned handled) {
    if (reclen <= 0) {
        detail::Xfer x;
        x.unit = unit;
        x.direct = true;
        x.form = detail::Xfer::Form::Unformatted;
        detail::fail(x, detail::eWrongUse, 0, "record length must be positive");
    }
    return open_unit(unit, name, Mode::Read, status, handled, true, reclen);
}

Rd read_direct(int unit, int recno, std::span<std::uint8_t> out, unsigned handled) {
    detail::Xfer x;
    x.unit = unit;
    x.direct = true;
    x.form = detail::Xfer::Form::Unformatted;
    Unit* u = find(unit);
    if (!u) return detail::fail(x, detail::eBadUnit, 0);
    if (!u->connected) return detail::fail(x, detail::eNotConnected, 0);
    if (!u->direct) return detail::fail(x, detail::eWrongUse, 0);
    if (recno < 1) return detail::fail(x, detail::ePastEnd, handled, "record number below 1");
    std::size_t len = static_cast<std::size_t>(u->reclen);
    std::size_t n = out.size() < len ? out.size() : len;
    off_t at = static_cast<off_t>(recno - 1) * static_cast<off_t>(u->reclen);
    struct stat st {};
    if (::fstat(::fileno(u->fp), &st) != 0 || at + static_cast<off_t>(len) > st.st_size)
        return detail::fail(x, detail::ePastEnd, handled, "record " + std::to_string(recno));
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(::fileno(u->fp), out.data() + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return detail::fail(x, detail::eReadFail, handled, std::strerror(errno));
        got += static_cast<std::size_t>(r);
    }
    return Rd::Ok;
}

void close(int unit) {
    Unit* u = find(unit);
    if (!u || !u->connected || u->console) return;
    bool output = u->output;
    int rc = std::fclose(u->fp);
    int err = errno;
    std::free(u->line);
    std::string name = std::move(u->name);
    *u = Unit{};  // released before the report: the end of the run closes the remaining units
    if (rc != 0 && output && !g_ending) {
        // Buffered records that never reached the file: the run must not end as if they had.
        detail::Xfer x;
        x.unit = unit;
        x.file = &name;
        x.write = true;
        detail::fail(x, detail::eWriteFail, 0, std::strerror(err));
    }
}

void rewind(int unit) {
    Unit* u = find(unit);
    if (!u || !u->connected || u->console) return;
    std::fflush(u->fp);
    std::rewind(u->fp);
    u->writing = false;
}

bool is_open(int unit) {
    Unit* u = find(unit);
    return u && u->connected;
}

std::string unit_name(int unit) {
    Unit* u = find(unit);
    return u && u->connected ? u->name : std::string();
}

void flush_all() {
    init_units();
    flush_stdout();
    std::fflush(stderr);
    for (auto& u : g_units)
        if (u.connected && !u.console && u.output) std::fflush(u.fp);
}

void close_all() {
    init_units();
    for (int i = 0; i < kUnits; ++i)
        if (!g_units[i].console) close(i);
}

void write_line(int unit, std::string_view rec) {
    detail::Xfer x;
    x.form = detail::Xfer::Form::Formatted;
    detail::Sink s = detail::unit_sink(unit, x);
    s.emit(s, rec);
}

Rd read_line(int unit, std::string& rec, unsigned handled) {
    detail::Xfer x;
    x.form = detail::Xfer::Form::Formatted;
    x.layout = "(a)";
    detail::Source s = detail::unit_source(unit, x);
    std::string_view r;
    if (!s.next(s, r)) return detail::fail(x, detail::eEnd, handled);
    rec.assign(r);
    return Rd::Ok;
}

// ---------------------------------------------------------------------------------------------
// Ends of a run
// ---------------------------------------------------------------------------------------------

AbendHandler set_abend_handler(AbendHandler h) {
    AbendHandler old = g_handler;
    g_handler = h;
    return old;
}

void abend(int status, std::string report) {
    // Output lost on the way makes any end abnormal, and says so in one line.
    if (!flush_stdout()) {
        if (!g_out.reported) report += stdout_report();
        if (status == 0) status = 2;
    }
    Abend a{status, std::move(report)};
    if (g_handler) g_handler(a);
    default_abend(a);
}

void stop(std::string_view text, int status) {
    std::string r;
    if (!text.empty()) {
        r = "STOP: ";
        r.append(text);
        r += '\n';
    }
    abend(status, std::move(r));
}

void finish() {
    flush_all();
    close_all();
    if (!flush_stdout()) abend(2, {});
}

void cpu_times(float& user, float& system) {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    user = static_cast<float>(static_cast<double>(ru.ru_utime.tv_sec) +
                              static_cast<double>(ru.ru_utime.tv_usec) * 1e-6);
    system = static_cast<float>(static_cast<double>(ru.ru_stime.tv_sec) +
                                static_cast<double>(ru.ru_stime.tv_usec) * 1e-6);
}

}  // namespace textio
