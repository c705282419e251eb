// report.cpp - the survey's report: one walk over a channel's stored windows that streams the
// band-power series (and on request the spectrogram table) to their files and the values of the
// resolved bands into a scratch table, then per band the summary and histogram from passes over
// that table, the spectrogram's matrix, and the gnuplot drawings, several at once.  Every file is
// written under a temporary name beside its place and renamed into it only once the whole report
// has succeeded.
#include "report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <thread>

#include "psdcorr.h"
#include "response.h"
#include "store.h"

extern char** environ;

namespace survey {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kAccelerationUnits = "(m/s^2)^2/Hz";

// Numbers as the report's files write them, printf's forms by std::to_chars (the same text,
// without a format string parsed per number): six significant digits (%.6g), powers in dB with
// three decimals (%.3f), times in seconds with six (%.6f); "nan" for any NaN.
enum class Form { g6, f3, f6, g17 };

void put(std::string& out, double v, Form f) {
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    char buf[400];  // %.6f of the largest double: 309 digits and the decimals
    std::to_chars_result r;
    switch (f) {
    case Form::g6: r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6); break;
    case Form::f3: r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3); break;
    case Form::f6: r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6); break;
    default: r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17); break;
    }
    out.append(buf, r.ptr);
}
std::string num(double v, Form f = Form::g6) {
    std::string s;
    put(s, v, f);
    return s;
}
std::string db(double v) { return num(v, Form::f3); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

double seconds(Time t) { return static_cast<double>(t) / kSecond; }

// --- time zones --------------------------------------------------------------------------------

}  // namespace

std::string zone_dir() {
    const char* d = std::getenv("TZDIR");
    return d && *d ? d : "/usr/share/zoneinfo";
}

// Whether `zone` names a file of the time zone database: a relative path without "." or ".."
// parts whose file starts with the database's magic "TZif".
bool known_zone(const std::string& zone) {
    if (zone.empty() || zone.front() == '/') return false;
    std::stringstream parts(zone);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    const fs::path file = fs::path(zone_dir()) / zone;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "TZif", 4) == 0;
}

// Local time is computed by the C library for the zone in TZ; the report sets TZ to the zone it
// is asked for and gives the process its own TZ back when done.
void use_zone(const std::string& zone) {
    const std::string want = ":" + zone;
    const char* cur = std::getenv("TZ");
    if (cur && want == cur) return;
    setenv("TZ", want.c_str(), 1);
    tzset();
}

KeepTz::KeepTz() {
    if (const char* v = std::getenv("TZ")) saved_ = v;
}
KeepTz::~KeepTz() {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

namespace {

bool parse_hour(const std::string& s, int& h) {
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
    h = std::stoi(s);
    return h <= 23;
}

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// --- files written whole or not at all ---------------------------------------------------------

// An output buffer on a file descriptor: the report opens its files through mkstemp, never by a
// name that a symbolic link could send elsewhere.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;
    ~FdBuf() override { close(); }

    // close: writes what is buffered and closes the file; false, with error(), when a write or
    // the close failed (then or before).
    bool close() {
        if (fd_ >= 0) {
            drain();
            if (::close(fd_) != 0 && error_ == 0) error_ = errno;
            fd_ = -1;
        }
        return error_ == 0;
    }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const char* p = pbase();
        while (p < pptr() && error_ == 0 && fd_ >= 0) {
            ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) error_ = n < 0 ? errno : EIO;
            else p += n;
        }
        setp(buf_, buf_ + sizeof buf_);
        return error_ == 0;
    }

    int fd_;
    int error_ = 0;
    char buf_[1 << 16];
};

// The files of one report.  Each is made by mkstemp beside its place ("stats.tsv.Xk3q9Z") and
// renamed into the place by commit(); rename() replaces a symbolic link found there, never the
// file it points to.  Until commit, or when the report is refused, discard() removes every
// temporary file and the folders this run made, so that the files of an earlier report stay as
// they were.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging() { discard(); }

    // folder: `dir` as a folder of outputs: made when missing (with its missing parents).  A
    // symbolic link is taken only when `link_ok` and it names a folder; false, with `err`, for
    // anything else.
    bool folder(const fs::path& given, bool link_ok, std::string& err) {
        fs::path dir = given;  // "out/" is the folder "out"
        while (!dir.has_filename() && dir.has_parent_path() && dir.parent_path() != dir)
            dir = dir.parent_path();
        struct stat st;
        if (::lstat(dir.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                std::error_code ec;
                const std::string to = fs::read_symlink(dir, ec).string();
                if (::stat(dir.c_str(), &st) != 0) {
                    err = dir.string() + " is a symbolic link to " + to +
                          ", which does not exist: give a folder";
                    return false;
                }
                if (!link_ok || !S_ISDIR(st.st_mode)) {
                    err = dir.string() + " is a symbolic link (to " + to +
                          "): the report writes no file through a link";
                    return false;
                }
                return true;
            }
            if (S_ISDIR(st.st_mode)) return true;
            err = dir.string() + " exists and is not a folder";
            return false;
        }
        if (errno != ENOENT) {
            err = "cannot use the folder " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
        if (dir.has_parent_path() && dir.parent_path() != dir &&
            !folder(dir.parent_path(), true, err))
            return false;
        if (::mkdir(dir.c_str(), 0777) != 0) {
            err = "cannot make the folder " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
        made_.push_back(dir);
        return true;
    }

    // stream: a new temporary file for `path`, written through the stream returned (owned here,
    // valid until close_streams, commit or discard); nullptr, with `err`, when it cannot be
    // made.  `temp` (out, optional): its temporary name.
    std::ostream* stream(const fs::path& path, std::string& err, fs::path* temp = nullptr) {
        File* f = create(path, false, err);
        if (!f) return nullptr;
        if (temp) *temp = f->temp;
        f->buf = std::make_unique<FdBuf>(f->fd);
        f->fd = -1;
        f->os = std::make_unique<std::ostream>(f->buf.get());
        return f->os.get();
    }

    // text: a new temporary file for `path` holding `text`, closed at once.  `scratch`: removed
    // by commit instead of renamed.  `temp` (out, optional): its temporary name.
    bool text(const fs::path& path, const std::string& text, std::string& err,
              fs::path* temp = nullptr, bool scratch = false) {
        File* f = create(path, scratch, err);
        if (!f) return false;
        FdBuf buf(f->fd);
        f->fd = -1;
        std::ostream os(&buf);
        os << text;
        os.flush();
        if (!buf.close()) {
            err = "cannot write " + path.string() + ": " + std::strerror(buf.error());
            return false;
        }
        if (temp) *temp = f->temp;
        return true;
    }

    // reserve: an empty temporary file for `path` that another program writes by its name
    // `temp` (out) (gnuplot's picture).
    bool reserve(const fs::path& path, fs::path& temp, std::string& err) {
        File* f = create(path, false, err);
        if (!f) return false;
        ::close(f->fd);
        f->fd = -1;
        temp = f->temp;
        return true;
    }

    // drop: removes the temporary file `temp` (of reserve) now; commit places nothing for it.
    void drop(const fs::path& temp) {
        for (File& f : files_)
            if (f.temp == temp && !f.placed) {
                ::unlink(f.temp.c_str());
                f.placed = true;
                f.scratch = true;
            }
    }

    // close_streams: ends every stream; false, with `err` naming the file, when one could not be
    // written whole.
    bool close_streams(std::string& err) {
        for (File& f : files_) {
            if (!f.buf) continue;
            f.os->flush();
            const bool ok = f.buf->close() && f.os->good();
            const int e = f.buf->error();
            f.os.reset();
            f.buf.reset();
            if (!ok) {
                err = "cannot write " + f.path.string() + ": " + std::strerror(e ? e : EIO);
                return false;
            }
        }
        return true;
    }

    // commit: every file into its place, scratch files removed, then each path of `stale` that
    // is there (an earlier report's file that this one does not replace) removed.  False, with
    // `err`, when a place cannot take its file: a folder in it is found before anything is
    // renamed; a rename that fails leaves the files renamed before it in place.
    bool commit(const std::vector<fs::path>& stale, std::string& err) {
        if (!close_streams(err)) return false;
        for (const File& f : files_) {
            struct stat st;
            if (!f.scratch && !f.placed && ::lstat(f.path.c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode)) {
                err = "cannot write " + f.path.string() + ": a folder has that name";
                return false;
            }
        }
        for (File& f : files_) {
            if (f.placed) continue;
            if (f.scratch) {
                ::unlink(f.temp.c_str());
            } else if (std::rename(f.temp.c_str(), f.path.c_str()) != 0) {
                err = "cannot write " + f.path.string() + ": " + std::strerror(errno);
                return false;
            }
            f.placed = true;
        }
        for (const fs::path& p : stale) {
            struct stat st;
            const bool ours = std::any_of(files_.begin(), files_.end(), [&](const File& f) {
                return !f.scratch && f.path == p;
            });
            if (!ours && ::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(p.c_str());
        }
        made_.clear();
        return true;
    }

    // discard: removes every temporary file not yet placed, and the folders this run made
    // (those that are empty again).
    void discard() {
        for (File& f : files_) {
            f.os.reset();
            f.buf.reset();
            if (f.fd >= 0) ::close(f.fd);
            f.fd = -1;
            if (!f.placed) ::unlink(f.temp.c_str());
            f.placed = true;
        }
        for (auto d = made_.rbegin(); d != made_.rend(); ++d) ::rmdir(d->c_str());
        made_.clear();
    }

private:
    struct File {
        fs::path path, temp;
        bool scratch = false, placed = false;
        int fd = -1;
        std::unique_ptr<FdBuf> buf;
        std::unique_ptr<std::ostream> os;
    };

    File* create(const fs::path& path, bool scratch, std::string& err) {
        std::string name = path.string() + ".XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            err = "cannot write a file beside " + path.string() + ": " + std::strerror(errno);
            return nullptr;
        }
        // mkstemp makes the file private; the report's files are ordinary ones.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        File& f = files_.emplace_back();
        f.path = path;
        f.temp = name;
        f.scratch = scratch;
        f.fd = fd;
        return &f;
    }

    std::vector<File> files_;
    std::vector<fs::path> made_;
};

// --- units -------------------------------------------------------------------------------------

// Whether power units are those of pressure, as the survey writes them ("Pa^2/Hz") or as older
// stores hold them ("(PA)^2/Hz", "(hPa)^2/Hz").
bool pressure_units(const std::string& units) {
    std::string u;
    for (char c : units)
        if (c != '(' && c != ')' && c != ' ')
            u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string tail = "^2/hz";
    if (u.size() <= tail.size() || u.compare(u.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    u.resize(u.size() - tail.size());
    for (const char* p : {"pa", "hpa", "kpa", "mpa", "upa", "npa", "bar", "mbar"})
        if (u == p) return true;
    return false;
}

// The quantity of powers that are not ground acceleration, with their units, as titles and the
// summary name it: "pressure, Pa^2/Hz", "(V)^2/Hz", "no units named".
std::string quantity_of(const std::string& units) {
    if (units.empty()) return "no units named";
    return pressure_units(units) ? "pressure, " + units : units;
}

// --- gnuplot -----------------------------------------------------------------------------------

// One drawing: gnuplot run on `script` in the folder `dir`, as a child of its own (no shell).
struct Drawing {
    fs::path dir;
    std::string script, picture;  // the script's name in `dir`; the picture's path, for messages
    pid_t pid = -1;
    Drawn result = Drawn::ok;
    std::string why;
};

// Starts `program script` in the drawing's folder; false, with the drawing's result and why,
// when it cannot be started.
bool start_gnuplot(const std::string& program, Drawing& d) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()),
                            const_cast<char*>(d.script.c_str()), nullptr};
    // A program named by a relative path is found from the caller's folder, not the child's.
    std::string path = program;
    if (program.find('/') != std::string::npos) {
        std::error_code ec;
        path = fs::absolute(program, ec).string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, d.dir.c_str());
    int rc = posix_spawnp(&d.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return true;
    d.pid = -1;
    d.why = program + ": " + std::strerror(rc);
    d.result = rc == ENOENT ? Drawn::missing : Drawn::failed;
    return false;
}

// Whether a started drawing has ended, without waiting; when it has, how is recorded.
bool ended(const std::string& program, Drawing& d) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(d.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return false;
    d.pid = -1;
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        d.result = Drawn::failed;
        d.why = program + " failed";
    }
    return true;
}

// Runs the drawings, as many at once as the machine has processors (each gnuplot is one
// process), the next started as soon as one ends; once one cannot be started, none more is, and
// those running are waited for.  Only the drawings' own children are waited for.
void run_drawings(const std::string& program, std::vector<Drawing>& drawings) {
    const std::size_t at_once = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Drawing*> running;
    std::size_t next = 0;
    bool stop = false;
    for (;;) {
        while (!stop && next < drawings.size() && running.size() < at_once) {
            Drawing& d = drawings[next++];
            if (start_gnuplot(program, d)) running.push_back(&d);
            else stop = true;
        }
        if (running.empty()) break;
        if (std::erase_if(running, [&](Drawing* d) { return ended(program, *d); }) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

Drawn run_gnuplot(const std::string& program, const fs::path& dir, const std::string& script,
                  std::string& err) {
    std::vector<Drawing> one(1);
    one[0].dir = dir;
    one[0].script = script;
    run_drawings(program, one);
    err = one[0].why;
    return one[0].result;
}

namespace {

const char* const kTerminal =
    "set terminal pngcairo size 1400,850 enhanced font 'Sans,12' linewidth 1.3\n";
const char* const kData = "set datafile separator tab\nset datafile columnheaders\n";
const char* const kTimeAxis =
    "set format x \"%Y-%m-%d\\n%H:%M\" timedate\nset xlabel 'time (UTC)'\nset autoscale xfix\n";

// The spectrogram's picture is drawn from at most this many columns of time: a picture 1400
// pixels wide shows no more, and gnuplot's time and memory grow with the cells it reads.
constexpr std::int64_t kMaxColumns = 2400;
// Bands are drawn as images, one per run of bands of one height on the period axis; gnuplot
// reads the matrix from its start for each image, so a layout of more runs than kMaxImages
// (narrow bands of a linear layout) is drawn as one image of kResampledRows rows of one height,
// each row the band that holds its middle.
constexpr std::size_t kMaxImages = 32;
constexpr std::size_t kResampledRows = 400;

// --- the walk ----------------------------------------------------------------------------------

enum class Estimate { robust, plain };

// The names a series' drawing scripts use, relative to its folder (gnuplot runs there): the
// files' own names in the scripts kept beside them, the temporary ones while drawing.
struct PlotNames {
    std::string stats = "stats.tsv", histogram = "histogram.tsv",
                matrix = "spectrogram.bin", lines = "bandpower-lines.tsv",
                models = "../models.tsv";
    std::string density_png = "density.png", spectrogram_png = "spectrogram.png",
                bandpower_png = "bandpower.png";
};

// One estimate's open series files and what its drawings need.
struct Series {
    Series(Estimate e, fs::path d) : which(e), dir(std::move(d)) {}
    Estimate which;
    fs::path dir;
    std::vector<unsigned> marks;              // per band, the marks of every window or-ed
    std::ostream* spectrogram = nullptr;      // owned by the report's Staging; on request only
    std::ostream* bandpower = nullptr;
    std::ostream* lines = nullptr;            // bandpower's rows, a blank line at each break
    bool any_power = false;                   // a finite band power was written
    std::vector<bool> drawn;                  // per band: a cell of the spectrogram is drawn
    PlotNames temp;                           // the temporary names of its files
};

struct Counts {
    std::int64_t used = 0, constant = 0, skipped = 0, filtered = 0, other_layout = 0,
                 other_units = 0, superseded = 0, unresolved = 0;
};

struct Layout {
    std::vector<double> freq, period, period_lo, period_hi;
    std::string units;
};

// The band layout of the first window used: its periods and their extent on a period axis (up
// to the geometric middle between neighbours).
Layout layout_of(const WindowResult& w) {
    Layout l;
    l.units = w.units;
    const std::size_t n = w.bands.size();
    for (const BandValue& b : w.bands) {
        l.freq.push_back(b.freq);
        l.period.push_back(b.period);
    }
    l.period_lo.resize(n);
    l.period_hi.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        double p = l.period[i];
        double below = i + 1 < n ? l.period[i + 1] : (i > 0 ? p * p / l.period[i - 1] : p / 1.2);
        double above = i > 0 ? l.period[i - 1] : (i + 1 < n ? p * p / l.period[i + 1] : p * 1.2);
        double a = std::sqrt(p * below), b = std::sqrt(p * above);
        l.period_lo[i] = std::min(a, b);
        l.period_hi[i] = std::max(a, b);
    }
    return l;
}

bool same_layout(const Layout& l, const WindowResult& w) {
    if (w.bands.size() != l.freq.size()) return false;
    for (std::size_t i = 0; i < w.bands.size(); ++i)
        if (std::fabs(w.bands[i].freq - l.freq[i]) > 1e-9 * std::fabs(l.freq[i])) return false;
    return true;
}

double value_of(const BandValue& b, Estimate e) {
    return e == Estimate::robust ? b.robust_db : b.plain_db;
}

std::string marks_text(unsigned m) {
    std::string t;
    auto add = [&](unsigned bit, const char* name) {
        if (m & bit) t += (t.empty() ? "" : ",") + std::string(name);
    };
    add(kAboveCutoff, "cut");
    add(kDegenerate, "degenerate");
    add(kNotConverged, "unconverged");
    return t.empty() ? "-" : t;
}


// The files a report may write in its folder and in each estimate's folder; those of an
// earlier report that this one does not write again are removed when it succeeds, so that no
// picture or table of other windows stays beside the new ones.
const char* const kTopFiles[] = {"summary.tsv", "models.tsv"};
const char* const kSeriesFiles[] = {
    "stats.tsv",      "histogram.tsv",  "spectrogram.tsv", "spectrogram.bin",
    "bandpower.tsv",  "bandpower-lines.tsv", "density.gp", "spectrogram.gp",
    "bandpower.gp",   "density.png",    "spectrogram.png", "bandpower.png"};

// The spectrogram's grid of time: windows fall into slots of one window length from the first
// window used, `per` slots to a column.
struct TimeGrid {
    Time t0 = 0, step = 1;  // the first slot's start and the window length, us
    std::int64_t slots = 0, per = 1, columns = 0;
    std::int64_t column_of(Time start) const { return (start - t0) / step / per; }
    // The slots a column spans (the last column may span fewer).
    std::int64_t slots_in(std::int64_t c) const { return std::min(per, slots - c * per); }
};

// One image of the spectrogram: `rows` rows of spectrogram.bin from row `first`, the lowest
// drawn from y0 up (y: the period's logarithm), each dy high; they show bands lo to hi
// (indices, the shorter periods' bands having the higher indices).
struct Image {
    std::size_t first = 0, rows = 0;
    double y0 = 0, dy = 0;
    std::size_t lo = 0, hi = 0;
};

class Report {
public:
    Report(const ReportOptions& opt, std::ostream& out, std::ostream& msg)
        : opt_(opt), out_(out), msg_(msg) {}
    int run();

private:
    // Ends a refused report: what this run wrote is removed; one line says why.
    int refuse(const std::string& line) {
        staging_.discard();
        msg_ << "noisesurvey report: " << line << '\n';
        return 1;
    }
    bool open_series(Series& s, std::string& err);
    bool take(WindowResult& w, std::string& err);
    void first_layout(const WindowResult& w);
    void write_rows(Series& s, const WindowResult& w, bool broken);
    bool write_stats(Series& s, std::size_t index, std::string& err);
    void plan_images();
    bool write_matrix(Series& s, std::size_t index, std::string& err);
    void settle_models();
    bool write_summary(std::string& err);
    bool write_models(std::string& err);
    std::map<std::string, std::string> scripts(const Series& s, const PlotNames& n) const;
    std::string spectrogram_script(const Series& s, const PlotNames& n) const;
    bool prepare_drawings(Series& s, std::vector<Drawing>& drawings,
                          std::vector<fs::path>& pictures, std::string& err);
    bool draw(std::string& err);

    const ReportOptions& opt_;
    std::ostream& out_;
    std::ostream& msg_;
    Staging staging_;
    Time from_ = std::numeric_limits<Time>::min(), to_ = std::numeric_limits<Time>::max();
    std::string settings_;
    double section_s_ = 0;  // section length of the settings, s; 0 unknown
    HourFilter hours_;
    std::vector<PeriodBand> pbands_;
    std::vector<Series> series_;
    std::optional<Layout> layout_;
    std::optional<Time> last_end_;  // end of the last window used
    Time first_start_ = 0, last_start_ = 0, window_length_ = 0;
    Counts counts_;
    // Every used window's values (band i of series s in column s * bands + i) and marks (a
    // flag column per band), for the statistics and the spectrogram's picture.
    ValueSpill spill_;
    std::vector<double> row_;
    std::vector<std::uint8_t> row_marks_;
    // Per band: its freq, period, period_lo and period_hi as spectrogram.tsv writes them.
    std::vector<std::string> band_text_;
    std::vector<double> powers_;  // scratch: a window's band powers
    std::vector<char> have_power_;
    std::string text_;            // scratch: rows being formatted
    TimeGrid grid_;
    std::vector<Image> images_;
    std::vector<std::size_t> repeat_;  // per band: its rows in spectrogram.bin (0: none)
    // Peterson's models: drawn or why not, as the summary and the density's title say it.
    psdcorr::Models models_;
    bool models_ok_ = false;
    std::string models_summary_, models_title_;
    fs::path models_temp_;
};

bool Report::open_series(Series& s, std::string& err) {
    if (opt_.spectrogram_tsv) {
        s.spectrogram = staging_.stream(s.dir / "spectrogram.tsv", err);
        if (!s.spectrogram) return false;
        *s.spectrogram << "start_s\tend_s\tfreq_hz\tperiod_s\tperiod_lo\tperiod_hi\tdb\tmarks\n";
    }
    s.bandpower = staging_.stream(s.dir / "bandpower.tsv", err);
    if (!s.bandpower) return false;
    fs::path temp;
    if (opt_.plots) {
        s.lines = staging_.stream(s.dir / "bandpower-lines.tsv", err, &temp);
        if (!s.lines) return false;
        s.temp.lines = temp.filename().string();
    }
    std::string head = "time\tstart_s";
    for (const PeriodBand& pb : pbands_) head += '\t' + pb.label;
    *s.bandpower << head << '\n';
    if (s.lines) *s.lines << head << '\n';
    return true;
}

// The first window used sets the layout, and with it the shape of the scratch table's rows.
void Report::first_layout(const WindowResult& w) {
    layout_ = layout_of(w);
    first_start_ = w.start;
    window_length_ = std::max<Time>(w.end - w.start, 1);
    const std::size_t n = w.bands.size();
    for (Series& s : series_) {
        s.marks.assign(n, 0u);
        s.drawn.assign(n, false);
    }
    row_.assign(n * series_.size(), 0.0);
    row_marks_.assign(n, 0);
    powers_.assign(n, 0.0);
    have_power_.assign(n, 0);
    const Layout& l = *layout_;
    band_text_.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) {
        std::string& t = band_text_[i];
        put(t, l.freq[i], Form::g6);
        t += '\t';
        put(t, l.period[i], Form::g6);
        t += '\t';
        put(t, l.period_lo[i], Form::g6);
        t += '\t';
        put(t, l.period_hi[i], Form::g6);
        t += '\t';
    }
}

// One window that passed the range and the hours; its bands that the section or the sampling
// rate do not resolve (kept by stores of an earlier layout) are dropped first.  False (err) when
// the scratch table could not be written.
bool Report::take(WindowResult& w, std::string& err) {
    if (w.state == WindowState::Constant) {
        ++counts_.constant;
        return true;
    }
    if (w.state == WindowState::Skipped) {
        ++counts_.skipped;
        return true;
    }
    const std::size_t stored = w.bands.size();
    const double section = section_s_ > 0 ? section_s_ : 0.0;
    std::erase_if(w.bands, [&](const BandValue& b) {
        return section > 0 ? !resolved_band(b.freq, w.rate, section) : !(b.freq < 0.5 * w.rate);
    });
    if (w.bands.empty()) {
        ++counts_.other_layout;
        return true;
    }
    if (!layout_) {
        first_layout(w);
        if (!spill_.open(opt_.out, w.bands.size() * series_.size(), w.bands.size(), err))
            return false;
    } else if (!same_layout(*layout_, w)) {
        ++counts_.other_layout;
        return true;
    } else if (w.units != layout_->units) {
        ++counts_.other_units;
        return true;
    }
    ++counts_.used;
    counts_.unresolved += static_cast<std::int64_t>(stored - w.bands.size());
    const bool broken = last_end_ && w.start != *last_end_;
    last_end_ = w.end;
    last_start_ = w.start;
    const std::size_t n = w.bands.size();
    for (std::size_t i = 0; i < n; ++i) row_marks_[i] = static_cast<std::uint8_t>(w.bands[i].marks);
    for (std::size_t k = 0; k < series_.size(); ++k) {
        Series& s = series_[k];
        for (std::size_t i = 0; i < n; ++i) {
            row_[k * n + i] = value_of(w.bands[i], s.which);
            s.marks[i] |= w.bands[i].marks;
        }
        write_rows(s, w, broken);
    }
    return spill_.add(w.start, row_.data(), row_marks_.data(), err);
}

// A window's rows of the series files: its band powers and, when asked, its spectrogram rows.
void Report::write_rows(Series& s, const WindowResult& w, bool broken) {
    const std::size_t n = w.bands.size();
    std::string& t = text_;
    if (s.spectrogram) {
        static const std::string kMarks[8] = {marks_text(0), marks_text(1), marks_text(2),
                                              marks_text(3), marks_text(4), marks_text(5),
                                              marks_text(6), marks_text(7)};
        std::string times;
        put(times, seconds(w.start), Form::f6);
        times += '\t';
        put(times, seconds(w.end), Form::f6);
        times += '\t';
        t.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const BandValue& b = w.bands[i];
            t += times;
            t += band_text_[i];
            put(t, value_of(b, s.which), Form::f3);
            t += '\t';
            t += b.marks < 8 ? kMarks[b.marks] : marks_text(b.marks);
            t += '\n';
        }
        s.spectrogram->write(t.data(), static_cast<std::streamsize>(t.size()));
    }
    // Band powers: the power of each unmarked band inside a period band, averaged in power over
    // the bands inside it in band order; each band's power is computed once per window.
    std::fill(have_power_.begin(), have_power_.end(), 0);
    t = time_text(w.start);
    t += '\t';
    put(t, seconds(w.start), Form::f6);
    for (const PeriodBand& pb : pbands_) {
        double sum = 0;
        int count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const BandValue& b = w.bands[i];
            const double v = value_of(b, s.which);
            if (b.period < pb.lo || b.period > pb.hi || (b.marks & kAboveCutoff) ||
                !std::isfinite(v))
                continue;
            if (!have_power_[i]) {
                powers_[i] = std::pow(10.0, v / 10.0);
                have_power_[i] = 1;
            }
            sum += powers_[i];
            ++count;
        }
        const double p = count ? 10.0 * std::log10(sum / count) : kNaN;
        s.any_power = s.any_power || std::isfinite(p);
        t += '\t';
        put(t, p, Form::f3);
    }
    t += '\n';
    s.bandpower->write(t.data(), static_cast<std::streamsize>(t.size()));
    if (s.lines) {
        if (broken) s.lines->put('\n');
        s.lines->write(t.data(), static_cast<std::streamsize>(t.size()));
    }
}

// stats.tsv and histogram.tsv of a series, from its columns of the scratch table: one band's
// distribution at a time, found in a few passes over its column.
bool Report::write_stats(Series& s, std::size_t index, std::string& err) {
    std::string stats = "band\tfreq_hz\tperiod_s\twindows\tp5\tp10\tp50\tp90\tp95\tmode\tmean\tmarks\n";
    std::string hist = "band\tfreq_hz\tperiod_s\tperiod_lo\tperiod_hi\tdb_lo\tdb_hi\tcount\tshare\n";
    const Layout& l = *layout_;
    const std::size_t n = l.freq.size();
    BandDistribution d;
    std::string band, extent;
    for (std::size_t i = 0; i < n; ++i) {
        if (!distribution(spill_.column_pass(index * n + i, err), d)) return false;
        const BandSummary& sum = d.summary;
        band = std::to_string(i + 1) + '\t';
        put(band, l.freq[i], Form::g6);
        band += '\t';
        put(band, l.period[i], Form::g6);
        stats += band + '\t' + std::to_string(sum.count);
        for (double v : {sum.p5, sum.p10, sum.p50, sum.p90, sum.p95, sum.mode, sum.mean}) {
            stats += '\t';
            put(stats, v, Form::f3);
        }
        stats += '\t' + marks_text(s.marks[i]) + '\n';
        extent = '\t';
        put(extent, l.period_lo[i], Form::g6);
        extent += '\t';
        put(extent, l.period_hi[i], Form::g6);
        for (const auto& [lo, count] : d.bins) {
            hist += band;
            hist += extent;
            hist += '\t';
            put(hist, lo, Form::g6);
            hist += '\t';
            put(hist, lo + 1, Form::g6);
            hist += '\t' + std::to_string(count) + '\t';
            put(hist, static_cast<double>(count) / static_cast<double>(sum.count), Form::g6);
            hist += '\n';
        }
    }
    fs::path temp;
    if (!staging_.text(s.dir / "stats.tsv", stats, err, &temp)) return false;
    s.temp.stats = temp.filename().string();
    if (!staging_.text(s.dir / "histogram.tsv", hist, err, &temp)) return false;
    s.temp.histogram = temp.filename().string();
    return true;
}

// The images of the spectrogram and the rows of spectrogram.bin that each band fills: bands in
// order of period, shortest first, each run of bands of one height on the period axis an image
// of a row per band (two equal rows for a band alone: gnuplot draws no image of one row); with
// more runs than kMaxImages, one image of kResampledRows rows of one height.
void Report::plan_images() {
    const Layout& l = *layout_;
    const std::size_t n = l.freq.size();
    std::vector<double> lo(n), hi(n);
    for (std::size_t i = 0; i < n; ++i) {
        lo[i] = std::log10(l.period_lo[i]);
        hi[i] = std::log10(l.period_hi[i]);
    }
    images_.clear();
    repeat_.assign(n, 1);
    std::size_t row = 0;
    for (std::size_t i = n; i-- > 0;) {
        const double h = hi[i] - lo[i];
        std::size_t j = i;  // the run: bands i, i - 1, ..., j
        while (j > 0 && std::fabs((hi[j - 1] - lo[j - 1]) - h) <= 1e-9 * h) --j;
        Image& m = images_.emplace_back();
        m.first = row;
        m.rows = i == j ? 2 : i - j + 1;
        m.y0 = lo[i];
        m.dy = i == j ? h / 2 : h;
        m.lo = j;
        m.hi = i;
        if (i == j) repeat_[i] = 2;
        row += m.rows;
        i = j;
    }
    if (images_.size() <= kMaxImages) return;
    const double y0 = *std::min_element(lo.begin(), lo.end());
    const double dy = (*std::max_element(hi.begin(), hi.end()) - y0) / kResampledRows;
    std::fill(repeat_.begin(), repeat_.end(), 0);
    for (std::size_t r = 0; r < kResampledRows; ++r) {
        const double y = y0 + (static_cast<double>(r) + 0.5) * dy;
        std::size_t best = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (lo[i] <= y && y < hi[i]) {
                best = i;
                break;
            }
            if (std::fabs(lo[i] + hi[i] - 2 * y) < std::fabs(lo[best] + hi[best] - 2 * y)) best = i;
        }
        ++repeat_[best];
    }
    images_.assign(1, Image{0, kResampledRows, y0, dy, 0, n - 1});
}

// spectrogram.bin of a series, the picture's cells: float32, little-endian, for each band from
// the shortest period, repeat_ rows of grid_.columns cells, each the mean in dB of the column's
// windows in which the band is unmarked and finite, or NaN when fewer than half the column's
// slots hold one: missing windows show as missing.
bool Report::write_matrix(Series& s, std::size_t index, std::string& err) {
    fs::path temp;
    std::ostream* os = staging_.stream(s.dir / "spectrogram.bin", err, &temp);
    if (!os) return false;
    s.temp.matrix = temp.filename().string();
    const std::size_t n = layout_->freq.size(), columns = static_cast<std::size_t>(grid_.columns);
    std::vector<double> sums(columns), values;
    std::vector<std::int64_t> counts(columns);
    std::vector<float> cells(columns);
    std::vector<Time> times;
    std::vector<std::uint8_t> marks;
    for (std::size_t i = n; i-- > 0;) {
        if (repeat_[i] == 0) continue;
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::size_t b = 0; b < spill_.blocks(); ++b) {
            if (!spill_.times(b, times, err) || !spill_.values(b, index * n + i, values, err) ||
                !spill_.flags(b, i, marks, err))
                return false;
            for (std::size_t r = 0; r < times.size(); ++r) {
                if ((marks[r] & kAboveCutoff) || !std::isfinite(values[r])) continue;
                const std::size_t c = static_cast<std::size_t>(grid_.column_of(times[r]));
                sums[c] += values[r];
                ++counts[c];
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            const bool shown = counts[c] > 0 &&
                               2 * counts[c] >= grid_.slots_in(static_cast<std::int64_t>(c));
            cells[c] = shown ? static_cast<float>(sums[c] / static_cast<double>(counts[c]))
                             : std::numeric_limits<float>::quiet_NaN();
            if (shown) s.drawn[i] = true;
            if constexpr (std::endian::native == std::endian::big) {
                const auto u = std::bit_cast<std::uint32_t>(cells[c]);
                cells[c] = std::bit_cast<float>(__builtin_bswap32(u));
            }
        }
        for (std::size_t k = 0; k < repeat_[i]; ++k)
            os->write(reinterpret_cast<const char*>(cells.data()),
                      static_cast<std::streamsize>(cells.size() * sizeof(float)));
    }
    return true;
}

// Whether Peterson's models are drawn, and why not: they are ground acceleration, so powers in
// other units get none; a table that cannot be found or read is named in one line, and the
// report goes on without them.
void Report::settle_models() {
    const std::string& units = layout_->units;
    if (units != kAccelerationUnits) {
        models_summary_ = "not drawn: " + quantity_of(units) +
                          ": Peterson's models are for ground acceleration";
        models_title_ = quantity_of(units) +
                        ": Peterson's models are for ground acceleration and are not drawn";
        return;
    }
    if (!opt_.plots) {
        models_summary_ = "not drawn (--no-plots)";
        return;
    }
    std::string path, text, err;
    if (!psdcorr::find_models(opt_.models, psdcorr::this_program(), path, err) ||
        !resp::load_file(path.c_str(), psdcorr::kMaxModelBytes, "model table", text, err) ||
        !psdcorr::readmodels(text, path, models_, err)) {
        msg_ << "noisesurvey report: Peterson's models not drawn: " << err << '\n';
        models_summary_ = "missing: " + err;
        models_title_ = "Peterson's models are missing: no model table could be read "
                        "(--models names one)";
        return;
    }
    models_ok_ = true;
    models_summary_ = "drawn from " + path;
}

bool Report::write_summary(std::string& err) {
    std::ostringstream f;
    auto when = [](Time t, bool open) { return open ? std::string("open") : time_text(t); };
    f << "key\tvalue\n"
      << "channel\t" << opt_.channel << '\n'
      << "settings\t" << settings_ << '\n'
      << "from\t" << when(from_, from_ == std::numeric_limits<Time>::min()) << '\n'
      << "to\t" << when(to_, to_ == std::numeric_limits<Time>::max()) << '\n'
      << "hours\t" << (opt_.hours.empty() ? "all" : opt_.hours) << '\n'
      << "zone\t" << opt_.zone << '\n'
      << "units\t" << layout_->units << '\n'
      << "bands\t" << layout_->freq.size() << '\n'
      << "windows_used\t" << counts_.used << '\n'
      << "constant\t" << counts_.constant << '\n'
      << "skipped\t" << counts_.skipped << '\n'
      << "hours_filtered_out\t" << counts_.filtered << '\n'
      << "other_band_layout\t" << counts_.other_layout << '\n'
      << "superseded_epochs\t" << counts_.superseded << '\n'
      << "other_units\t" << counts_.other_units << '\n'
      << "section_s\t" << (section_s_ > 0 ? num(section_s_) : "unknown") << '\n'
      << "unresolved_bands_left_out\t" << counts_.unresolved << '\n'
      << "models\t" << models_summary_ << '\n';
    return staging_.text(fs::path(opt_.out) / "summary.tsv", f.str(), err);
}

// The models over the report's periods (widened a little), sampled finely on a log axis.
bool Report::write_models(std::string& err) {
    auto [lo, hi] = std::minmax_element(layout_->period.begin(), layout_->period.end());
    double a = std::log10(*lo / 1.5), b = std::log10(*hi * 1.5);
    std::ostringstream f;
    f << "period_s\tnlnm\tnhnm\n";
    const int steps = 400;
    for (int k = 0; k <= steps; ++k) {
        double p = std::pow(10.0, a + (b - a) * k / steps), lo_db = kNaN, hi_db = kNaN;
        psdcorr::modeldb(models_.lo, p, lo_db);
        psdcorr::modeldb(models_.hi, p, hi_db);
        f << num(p) << '\t' << db(lo_db) << '\t' << db(hi_db) << '\n';
    }
    return staging_.text(fs::path(opt_.out) / "models.tsv", f.str(), err, &models_temp_);
}

// The three drawing scripts of a series, reading and writing the files `n` names.
std::map<std::string, std::string> Report::scripts(const Series& s, const PlotNames& n) const {
    const char* what = s.which == Estimate::robust ? "robust estimates" : "plain averages";
    const std::string title = opt_.channel + ", " + what + ", " + std::to_string(counts_.used) +
                              " windows";
    const std::string& units = layout_->units;
    const std::string quantity = units == kAccelerationUnits ? "" : "\n" + quantity_of(units);
    const std::string unit_label = "dB re 1 " + (units.empty() ? "(no units named)" : units);
    auto q = [](const std::string& text) { return gnuplot_quote(text); };
    const std::string head = std::string("# ") + what + " of " + opt_.channel +
                             ", drawn by noisesurvey report; gnuplot runs it in this folder\n" +
                             kTerminal + kData + "set grid lc rgb '#d0d0d0'\nset key box opaque\n";
    // Bands above the digital filters' -3 dB point in some window: not ground motion there.
    std::string cutbands;
    for (std::size_t i = 0; i < s.marks.size(); ++i)
        if (s.marks[i] & kAboveCutoff) cutbands += ' ' + std::to_string(i + 1);
    const bool any_cut = !cutbands.empty();

    std::map<std::string, std::string> out;
    {
        std::ostringstream g;
        g << head << "set output " << q(n.density_png) << "\nset title "
          << q(title + ": probability density" +
               (models_title_.empty() ? "" : "\n" + models_title_))
          << " noenhanced\nset logscale x\nset format x '10^{%L}'\n"
          << "set xlabel 'period (s)'\nset ylabel " << q(unit_label) << " noenhanced\n"
          << "set cblabel 'share of windows'\nset cbrange [0:*]\nset autoscale xfix\n"
          << "set key bottom left\n"
          << "set palette defined (0 '#ffffff', 1 '#c6dbef', 2 '#6baed6', 3 '#08519c', "
             "4 '#fd8d3c', 5 '#bd0026')\n"
          << "cutbands = '" << cutbands << " '\n"
          << "cutband(b) = strstrt(cutbands, sprintf(' %d ', int(b))) > 0\n"
          << "plot " << q(n.histogram)
          << " using 3:(cutband($1) ? NaN : ($6+$7)/2):4:5:6:7:9 with boxxyerror fs solid 1.0 "
             "noborder lc palette notitle";
        if (any_cut)
            g << ", \\\n     " << q(n.histogram)
              << " using 3:(cutband($1) ? ($6+$7)/2 : NaN):4:5:6:7 with boxxyerror fs solid 0.25 "
                 "noborder lc rgb '#909090' title "
              << q("marked bands: windows by 1 dB");
        const char* names[] = {"5 %", "10 %", "50 %", "90 %", "95 %"};
        const char* styles[] = {"lw 1.2 dt 3", "lw 1.5 dt 2", "lw 2.5", "lw 1.5 dt 2", "lw 1.2 dt 3"};
        for (int k = 0; k < 5; ++k)
            g << ", \\\n     " << q(n.stats) << " using 3:(cutband($1) ? NaN : $" << 5 + k
              << ") with lines " << styles[k] << " lc rgb 'black' title " << q(names[k]);
        if (any_cut)
            g << ", \\\n     " << q(n.stats)
              << " using 3:(cutband($1) ? $7 : NaN) with points pt 7 ps 0.9 lc rgb '#505050' "
                 "title "
              << q("marked bands: median (above the filters' -3 dB point)");
        if (models_ok_)
            g << ", \\\n     " << q(n.models) << " using 1:2 with lines lw 2 dt 2 lc rgb '#2ca02c' "
              << "title 'NLNM, Peterson (1993)', \\\n     " << q(n.models)
              << " using 1:3 with lines lw 2 dt 2 lc rgb '#ff7f0e' title 'NHNM, Peterson (1993)'";
        g << '\n';
        out["density.gp"] = g.str();
    }
    {
        std::ostringstream g;
        g << head << "set output " << q(n.spectrogram_png) << "\nset title "
          << q(title + ": spectrogram" + quantity +
               (any_cut ? "\nbands above the digital filters' -3 dB point (marked cut) left out"
                        : ""))
          << " noenhanced\nset logscale y\nset format y '10^{%L}'\nset ylabel 'period (s)'\n"
          << kTimeAxis << "set cblabel " << q(unit_label) << " noenhanced\n"
          << "set palette rgb 33,13,10\nunset grid\nunset key\n" << spectrogram_script(s, n);
        out["spectrogram.gp"] = g.str();
    }
    {
        std::ostringstream g;
        g << head << "set output " << q(n.bandpower_png) << "\nset title "
          << q(title + ": power of period bands" + quantity +
               (any_cut ? "\nbands above the digital filters' -3 dB point (marked cut) left out"
                        : ""))
          << " noenhanced\n"
          << kTimeAxis << "set ylabel " << q(unit_label) << " noenhanced\nset key outside right\n";
        if (s.any_power) {
            // The lines break where windows are missing: a blank line in the data ends a line.
            g << "plot for [c=3:" << 2 + pbands_.size() << "] " << q(n.lines)
              << " using 2:c with linespoints lw 1.5 pt 7 ps 0.35 title columnheader(c)\n";
        } else {
            g << "set xrange [" << num(seconds(first_start_), Form::f6) << ":"
              << num(seconds(*last_end_), Form::f6) << "]\nset yrange [-1:1]\n"
              << "set label 1 " << q("no band lies inside the period bands") << " at graph 0.5, "
              << "graph 0.5 center\nplot NaN notitle\n";
        }
        out["bandpower.gp"] = g.str();
    }
    return out;
}

// The spectrogram's script: the images of plan_images() over the bands' extents on the period
// axis (a logarithmic axis on the left; the images lie on the right axis, linear in the period's
// logarithm over the same range, so that gnuplot draws each as one picture rather than cell by
// cell), the columns over time from the first window used.  Images without a cell to draw are
// left out.
std::string Report::spectrogram_script(const Series& s, const PlotNames& n) const {
    const Layout& l = *layout_;
    // The period axis spans every band, those left out included (they show as left out).
    const bool none = std::none_of(s.drawn.begin(), s.drawn.end(), [](bool d) { return d; });
    const double lo = *std::min_element(l.period_lo.begin(), l.period_lo.end());
    const double hi = *std::max_element(l.period_hi.begin(), l.period_hi.end());
    std::string g = "set yrange [";
    put(g, lo, Form::g17);
    g += ':';
    put(g, hi, Form::g17);
    g += "]\nset y2range [";
    put(g, std::log10(lo), Form::g17);
    g += ':';
    put(g, std::log10(hi), Form::g17);
    g += "]\nset xrange [";
    put(g, seconds(first_start_), Form::f6);
    g += ':';
    put(g, seconds(*last_end_), Form::f6);
    g += "]\n";
    if (none) {
        g += "set label 1 " + gnuplot_quote("no cell to draw: every band is marked or not finite") +
             " at graph 0.5, graph 0.5 center\nplot NaN notitle\n";
        return g;
    }
    const double dx = seconds(grid_.step) * static_cast<double>(grid_.per);
    const std::string columns = std::to_string(grid_.columns);
    std::string sep = "plot ";
    for (const Image& m : images_) {
        if (std::none_of(s.drawn.begin() + static_cast<std::ptrdiff_t>(m.lo),
                         s.drawn.begin() + static_cast<std::ptrdiff_t>(m.hi) + 1,
                         [](bool d) { return d; }))
            continue;
        g += sep + gnuplot_quote(n.matrix) + " binary array=(" + columns + "," +
             std::to_string(m.rows) + ") skip=" +
             std::to_string(m.first * static_cast<std::size_t>(grid_.columns) * sizeof(float)) +
             " format='%float' endian=little dx=";
        put(g, dx, Form::g17);
        g += " dy=";
        put(g, m.dy, Form::g17);
        g += " origin=(";
        put(g, seconds(first_start_) + dx / 2, Form::f6);
        g += ",";
        put(g, m.y0 + m.dy / 2, Form::g17);
        g += ") axes x1y2 with image notitle";
        sep = ", \\\n     ";
    }
    g += '\n';
    return g;
}

// Writes a series' scripts (with the files' own names) and, for drawing, copies that name the
// temporary files, each picture to be drawn into a temporary file of its own (`pictures`).
bool Report::prepare_drawings(Series& s, std::vector<Drawing>& drawings,
                              std::vector<fs::path>& pictures, std::string& err) {
    for (const auto& [name, text] : scripts(s, PlotNames{}))
        if (!staging_.text(s.dir / name, text, err)) return false;
    PlotNames n = s.temp;
    n.models = "../" + models_temp_.filename().string();
    fs::path png[3];
    const char* pngs[] = {"density.png", "spectrogram.png", "bandpower.png"};
    for (int k = 0; k < 3; ++k) {
        if (!staging_.reserve(s.dir / pngs[k], png[k], err)) return false;
        pictures.push_back(png[k]);
    }
    n.density_png = png[0].filename().string();
    n.spectrogram_png = png[1].filename().string();
    n.bandpower_png = png[2].filename().string();
    for (const auto& [name, text] : scripts(s, n)) {
        fs::path script;
        if (!staging_.text(s.dir / name, text, err, &script, true)) return false;
        Drawing& d = drawings.emplace_back();
        d.dir = s.dir;
        d.script = script.filename().string();
        d.picture = (s.dir / (name.substr(0, name.size() - 3) + ".png")).string();
    }
    return true;
}

// The drawings of every series: the spectrograms' matrices and the scripts written, then
// gnuplot run on them, several at once.  A gnuplot that cannot be found leaves the data and the
// scripts (one line says so); one that fails ends the report.
bool Report::draw(std::string& err) {
    std::vector<Drawing> drawings;
    std::vector<fs::path> pictures;
    for (std::size_t k = 0; k < series_.size(); ++k)
        if (!write_matrix(series_[k], k, err) ||
            !prepare_drawings(series_[k], drawings, pictures, err))
            return false;
    if (!staging_.close_streams(err)) return false;
    run_drawings(opt_.gnuplot, drawings);
    for (const Drawing& d : drawings)
        if (d.result == Drawn::missing) {
            msg_ << "noisesurvey report: plots not drawn (" << d.why
                 << "; the data files and the gnuplot scripts are written)\n";
            for (const fs::path& p : pictures) staging_.drop(p);
            return true;
        }
    for (const Drawing& d : drawings)
        if (d.result == Drawn::failed) {
            err = d.why + " drawing " + d.picture + " (its messages above)";
            return false;
        }
    return true;
}

int Report::run() {
    std::string err;
    ChannelId id;
    if (!parse_channel(opt_.channel, id, err)) return refuse(err);
    if (opt_.estimate == "robust" || opt_.estimate == "both")
        series_.emplace_back(Estimate::robust, fs::path(opt_.out) / "robust");
    if (opt_.estimate == "plain" || opt_.estimate == "both")
        series_.emplace_back(Estimate::plain, fs::path(opt_.out) / "plain");
    if (series_.empty())
        return refuse("--estimate takes robust, plain or both, not \"" + opt_.estimate + "\"");
    resp::When w;
    if (!opt_.from.empty()) {
        if (!resp::parse_when(opt_.from, w))
            return refuse("--from wants a time as YYYY-MM-DD[Thh:mm[:ss]] or YYYY.MMDD, not \"" +
                          opt_.from + "\"");
        from_ = w.t0;
    }
    if (!opt_.to.empty()) {
        if (!resp::parse_when(opt_.to, w))
            return refuse("--to wants a time as YYYY-MM-DD[Thh:mm[:ss]] or YYYY.MMDD, not \"" +
                          opt_.to + "\"");
        to_ = w.day ? w.t0 + resp::kDay : w.t0;
    }
    if (from_ >= to_) return refuse("the time range is empty (--from is not before --to)");
    if (!hours_.set(opt_.hours, opt_.zone, err)) return refuse(err);
    if (!parse_period_bands(opt_.period_bands, pbands_, err)) return refuse(err);

    Store store;
    if (!store.open(opt_.store, Store::Mode::read_only, err)) return refuse(err);
    std::vector<SettingsCount> have;
    if (!store.settings_of(opt_.channel, have, err)) return refuse(err);
    if (have.empty())
        return refuse("store " + opt_.store + " holds no window of channel " + opt_.channel);
    std::string list;
    for (const SettingsCount& c : have)
        list += (list.empty() ? "" : ", ") + c.hash + " (" + std::to_string(c.windows) + " windows)";
    if (opt_.settings.empty()) {
        if (have.size() > 1)
            return refuse("channel " + opt_.channel + " has windows of " +
                          std::to_string(have.size()) +
                          " settings; choose one with --settings: " + list);
        settings_ = have.front().hash;
    } else {
        settings_ = opt_.settings;
        if (std::none_of(have.begin(), have.end(),
                         [&](const SettingsCount& c) { return c.hash == settings_; }))
            return refuse("channel " + opt_.channel + " has no windows of settings " + settings_ +
                          "; it has " + list);
    }
    // The section length decides which bands a window resolves.
    std::string text;
    if (store.settings_text(settings_, text, err)) section_s_ = section_of(text);
    if (!(section_s_ > 0))
        msg_ << "noisesurvey report: note: the store names no section length for settings "
             << settings_ << "; every band below the Nyquist frequency is used\n";

    if (!staging_.folder(opt_.out, true, err)) return refuse(err);
    for (Series& s : series_)
        if (!staging_.folder(s.dir, false, err) || !open_series(s, err)) return refuse(err);

    // Of several windows of one start (other response epochs) the last written is taken.
    KeepTz keep_tz;
    if (!latest_windows(
            store, opt_.channel, settings_, from_, to_,
            [&](WindowResult& w) {
                if (hours_.keeps(w.start)) return take(w, err);
                ++counts_.filtered;
                return true;
            },
            err, &counts_.superseded))
        return refuse(err);

    if (!layout_)
        return refuse("no estimated window of " + opt_.channel +
                      " in the range and hours asked (" + std::to_string(counts_.constant) +
                      " constant, " + std::to_string(counts_.skipped) + " skipped, " +
                      std::to_string(counts_.filtered) + " outside the hours); nothing written");
    for (std::size_t k = 0; k < series_.size(); ++k)
        if (!write_stats(series_[k], k, err)) return refuse(err);
    settle_models();
    if (!write_summary(err)) return refuse(err);
    if (opt_.plots) {
        grid_.t0 = first_start_;
        grid_.step = window_length_;
        grid_.slots = (last_start_ - first_start_) / window_length_ + 1;
        grid_.per = (grid_.slots + kMaxColumns - 1) / kMaxColumns;
        grid_.columns = (grid_.slots + grid_.per - 1) / grid_.per;
        plan_images();
        if (!staging_.close_streams(err)) return refuse(err);
        if (models_ok_ && !write_models(err)) return refuse(err);
        if (!draw(err)) return refuse(err);
    }
    std::vector<fs::path> known;
    for (const char* name : kTopFiles) known.push_back(fs::path(opt_.out) / name);
    for (const Series& s : series_)
        for (const char* name : kSeriesFiles) known.push_back(s.dir / name);
    if (!staging_.commit(known, err)) return refuse(err);

    out_ << "report of " << opt_.channel << " (settings " << settings_ << "): " << counts_.used
         << " windows used, " << counts_.constant << " constant, " << counts_.skipped
         << " skipped, " << counts_.filtered << " outside the hours";
    if (counts_.other_layout) out_ << ", " << counts_.other_layout << " of another band layout";
    if (counts_.other_units) out_ << ", " << counts_.other_units << " in other units";
    out_ << "; files in " << opt_.out << '\n';
    return 0;
}

}  // namespace

// --- the pieces --------------------------------------------------------------------------------

bool HourFilter::set(const std::string& hours, const std::string& zone, std::string& err) {
    if (zone != "UTC" && !known_zone(zone)) {
        err = "unknown time zone \"" + zone + "\" (no such zone in " + zone_dir() + ")";
        return false;
    }
    std::bitset<24> keep;
    if (trim(hours).empty()) keep.set();
    std::stringstream items(trim(hours).empty() ? std::string() : hours);
    std::string item;
    while (std::getline(items, item, ',')) {
        item = trim(item);
        std::size_t dash = item.find('-');
        int a, b;
        bool ok = dash == std::string::npos
                      ? parse_hour(item, a) && parse_hour(item, b)
                      : parse_hour(trim(item.substr(0, dash)), a) &&
                            parse_hour(trim(item.substr(dash + 1)), b);
        if (!ok) {
            err = "hours \"" + hours + "\": \"" + item +
                  "\" is not an hour or a range of hours from 0 to 23 (such as 22-4)";
            return false;
        }
        for (int h = a;; h = (h + 1) % 24) {
            keep.set(static_cast<std::size_t>(h));
            if (h == b) break;
        }
    }
    hours_ = keep;
    zone_ = zone;
    return true;
}

int HourFilter::hour_of(Time t) const {
    const std::int64_t s = floor_div(t, kSecond);
    if (zone_ == "UTC") return static_cast<int>(floor_div(s, 3600) - floor_div(s, 86400) * 24);
    use_zone(zone_);
    const std::time_t tt = static_cast<std::time_t>(s);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm.tm_hour;
}

bool parse_period_bands(const std::vector<std::string>& texts, std::vector<PeriodBand>& bands,
                        std::string& err) {
    std::vector<PeriodBand> got;
    for (const std::string& t : texts) {
        std::size_t dash = t.find('-', 1);
        PeriodBand pb;
        char* end = nullptr;
        bool ok = dash != std::string::npos;
        if (ok) {
            std::string a = trim(t.substr(0, dash)), b = trim(t.substr(dash + 1));
            pb.lo = std::strtod(a.c_str(), &end);
            ok = !a.empty() && *end == '\0';
            pb.hi = std::strtod(b.c_str(), &end);
            ok = ok && !b.empty() && *end == '\0' && pb.lo > 0 && pb.hi > pb.lo &&
                 std::isfinite(pb.hi);
            pb.label = a + "-" + b + " s";
        }
        if (!ok) {
            err = "period band \"" + t + "\": expected LO-HI in seconds with 0 < LO < HI";
            return false;
        }
        got.push_back(pb);
    }
    bands = std::move(got);
    return true;
}

double section_of(const std::string& settings) {
    std::stringstream words(settings);
    std::string w;
    while (words >> w) {
        if (w.rfind("section_s=", 0) != 0) continue;
        char* end = nullptr;
        const double s = std::strtod(w.c_str() + 10, &end);
        return *end == '\0' && std::isfinite(s) && s > 0 ? s : 0.0;
    }
    return 0.0;
}

double period_band_power(const WindowResult& w, bool robust, const PeriodBand& pb) {
    double sum = 0;
    int n = 0;
    for (const BandValue& b : w.bands) {
        const double v = robust ? b.robust_db : b.plain_db;
        if (b.period < pb.lo || b.period > pb.hi || (b.marks & kAboveCutoff) || !std::isfinite(v))
            continue;
        sum += std::pow(10.0, v / 10.0);
        ++n;
    }
    return n ? 10.0 * std::log10(sum / n) : kNaN;
}

std::string gnuplot_quote(const std::string& text) {
    // gnuplot's scanner misreads a doubled quote at the start of a single-quoted string ('''X'),
    // so each quote is a string of its own, "'", joined to the rest by gnuplot's concatenation.
    // No other text goes in double quotes: gnuplot would run a `command` found there.
    std::string q, run;
    bool any = false;
    auto piece = [&](const std::string& p) {
        q += (any ? "." : "") + p;
        any = true;
    };
    auto flush = [&] {
        if (!run.empty()) piece("'" + run + "'");
        run.clear();
    };
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\'') {
            flush();
            piece("\"'\"");
        } else if (c == '\n') {
            flush();
            piece("\"\\n\"");
        } else {
            run += u < 0x20 || u == 0x7f ? ' ' : c;
        }
    }
    flush();
    return any ? q : "''";
}

// --- the subcommand ----------------------------------------------------------------------------

CLI::App* add_report_command(CLI::App& app, ReportOptions& opt) {
    CLI::App* sub = app.add_subcommand(
        "report", "Distribution of a channel's stored window spectra: percentiles, mode, mean and "
                  "1 dB histograms per band, spectrogram and band-power series (TSV files, drawn "
                  "with gnuplot)");
    sub->add_option("-s,--store", opt.store, "the store written by `noisesurvey run`")->required();
    sub->add_option("--channel,-c", opt.channel, "channel NET.STA.LOC.CHA")->required();
    sub->add_option("--from", opt.from,
                    "first time: YYYY-MM-DD, YYYY.MMDD or YYYY-MM-DDThh:mm[:ss] (UTC unless an "
                    "offset is given); default: the first window");
    sub->add_option("--to", opt.to,
                    "end of the range (not included; a day alone includes that day); default: "
                    "the last window");
    sub->add_option("--settings", opt.settings,
                    "settings hash, when the channel's windows were made with several");
    sub->add_option("--hours", opt.hours,
                    "hours of the day to keep, such as 22-4 or 0-5,22-23 (inclusive, by the hour "
                    "of a window's start); default: all");
    sub->add_option("--zone", opt.zone,
                    "time zone of --hours: UTC or a name such as America/Santiago")
        ->capture_default_str();
    sub->add_option("--out,-o", opt.out,
                    "output folder (created when missing); its files are replaced only when the "
                    "whole report succeeds")
        ->capture_default_str();
    sub->add_option("--estimate", opt.estimate,
                    "robust (the robust estimates, in OUT/robust), plain (the plain averages, "
                    "in OUT/plain) or both")
        ->check(CLI::IsMember({"robust", "plain", "both"}))
        ->capture_default_str();
    // A callback rather than a negated flag on `plots`, whose help would read --no-plots{false}.
    sub->add_flag_callback("--no-plots", [&opt] { opt.plots = false; },
                           "write the TSV files only, draw nothing");
    sub->add_flag_callback("--spectrogram-tsv", [&opt] { opt.spectrogram_tsv = true; },
                           "also write spectrogram.tsv, a row per window and band (some 58 MB per "
                           "estimate and channel-year)");
    std::string places;
    for (const std::string& p : psdcorr::model_places(psdcorr::this_program()))
        places += (places.empty() ? "" : ", ") + p;
    sub->add_option("--models", opt.models,
                    "Peterson's noise model table; default: the first found of " + places);
    sub->add_option("--period-bands", opt.period_bands,
                    "period bands LO-HI in seconds of the band-power series")
        ->capture_default_str();
    sub->add_option("--gnuplot", opt.gnuplot, "the gnuplot program")->capture_default_str();
    return sub;
}

int run_report(const ReportOptions& opt, std::ostream& out, std::ostream& msg) {
    return Report(opt, out, msg).run();
}

int run_report(const ReportOptions& opt) { return run_report(opt, std::cout, std::cerr); }

}  // namespace survey
