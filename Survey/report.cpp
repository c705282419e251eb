// report.cpp - the survey's report: one walk over a channel's stored windows that gathers the
// values of their resolved bands for the statistics and streams the spectrogram and band-power
// series to their files, then the per-band summaries and histograms and the gnuplot drawings.
// Every file is written under a temporary name beside its place and renamed into it only once the
// whole report has succeeded.
#include "report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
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

#include "psdcorr.h"
#include "response.h"
#include "store.h"

extern char** environ;

namespace survey {

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kAccelerationUnits = "(m/s^2)^2/Hz";

std::string num(double v, const char* format = "%.6g") {
    if (std::isnan(v)) return "nan";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}
std::string db(double v) { return num(v, "%.3f"); }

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

}  // namespace

// Runs `program script` as a child (no shell) in the folder `dir` and waits for it.
Drawn run_gnuplot(const std::string& program, const fs::path& dir, const std::string& script,
                  std::string& err) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()),
                            const_cast<char*>(script.c_str()), nullptr};
    // A program named by a relative path is found from the caller's folder, not the child's.
    std::string path = program;
    if (program.find('/') != std::string::npos) {
        std::error_code ec;
        path = fs::absolute(program, ec).string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        err = program + ": " + std::strerror(rc);
        return rc == ENOENT ? Drawn::missing : Drawn::failed;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Drawn::ok;
    err = program + " failed";
    return Drawn::failed;
}

namespace {

const char* const kTerminal =
    "set terminal pngcairo size 1400,850 enhanced font 'Sans,12' linewidth 1.3\n";
const char* const kData = "set datafile separator tab\nset datafile columnheaders\n";
const char* const kTimeAxis =
    "set format x \"%Y-%m-%d\\n%H:%M\" timedate\nset xlabel 'time (UTC)'\nset autoscale xfix\n";

// --- the walk ----------------------------------------------------------------------------------

enum class Estimate { robust, plain };

// The names a series' drawing scripts use, relative to its folder (gnuplot runs there): the
// files' own names in the scripts kept beside them, the temporary ones while drawing.
struct PlotNames {
    std::string stats = "stats.tsv", histogram = "histogram.tsv",
                spectrogram = "spectrogram.tsv", lines = "bandpower-lines.tsv",
                models = "../models.tsv";
    std::string density_png = "density.png", spectrogram_png = "spectrogram.png",
                bandpower_png = "bandpower.png";
};

// One estimate's gatherings and its open series files.
struct Series {
    Series(Estimate e, fs::path d) : which(e), dir(std::move(d)) {}
    Estimate which;
    fs::path dir;
    std::vector<std::vector<double>> values;  // per band, dB, one per window used
    std::vector<unsigned> marks;              // per band, the marks of every window or-ed
    std::ostream* spectrogram = nullptr;      // owned by the report's Staging
    std::ostream* bandpower = nullptr;
    std::ostream* lines = nullptr;            // bandpower's rows, a blank line at each break
    bool any_power = false;                   // a finite band power was written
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

// Power averaged over the unmarked bands whose period lies in [lo, hi], in dB; NaN for none.
double band_power(const WindowResult& w, Estimate e, const PeriodBand& pb) {
    return period_band_power(w, e == Estimate::robust, pb);
}

// The files a report may write in its folder and in each estimate's folder; those of an
// earlier report that this one does not write again are removed when it succeeds, so that no
// picture or table of other windows stays beside the new ones.
const char* const kTopFiles[] = {"summary.tsv", "models.tsv"};
const char* const kSeriesFiles[] = {
    "stats.tsv",   "histogram.tsv",  "spectrogram.tsv", "bandpower.tsv",   "bandpower-lines.tsv",
    "density.gp",  "spectrogram.gp", "bandpower.gp",    "density.png",     "spectrogram.png",
    "bandpower.png"};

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
    void take(WindowResult& w);
    bool write_stats(Series& s, std::string& err);
    void settle_models();
    bool write_summary(std::string& err);
    bool write_models(std::string& err);
    std::map<std::string, std::string> scripts(const Series& s, const PlotNames& n) const;
    bool draw(Series& s, std::string& err);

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
    Time first_start_ = 0;
    Counts counts_;
    // Peterson's models: drawn or why not, as the summary and the density's title say it.
    psdcorr::Models models_;
    bool models_ok_ = false;
    std::string models_summary_, models_title_;
    fs::path models_temp_;
    bool plots_missing_ = false;
};

bool Report::open_series(Series& s, std::string& err) {
    fs::path temp;
    s.spectrogram = staging_.stream(s.dir / "spectrogram.tsv", err, &temp);
    if (!s.spectrogram) return false;
    s.temp.spectrogram = temp.filename().string();
    s.bandpower = staging_.stream(s.dir / "bandpower.tsv", err);
    if (!s.bandpower) return false;
    if (opt_.plots) {
        s.lines = staging_.stream(s.dir / "bandpower-lines.tsv", err, &temp);
        if (!s.lines) return false;
        s.temp.lines = temp.filename().string();
    }
    *s.spectrogram << "start_s\tend_s\tfreq_hz\tperiod_s\tperiod_lo\tperiod_hi\tdb\tmarks\n";
    std::string head = "time\tstart_s";
    for (const PeriodBand& pb : pbands_) head += '\t' + pb.label;
    *s.bandpower << head << '\n';
    if (s.lines) *s.lines << head << '\n';
    return true;
}

// One window that passed the range and the hours; its bands that the section or the sampling
// rate do not resolve (kept by stores of an earlier layout) are dropped first.
void Report::take(WindowResult& w) {
    if (w.state == WindowState::Constant) {
        ++counts_.constant;
        return;
    }
    if (w.state == WindowState::Skipped) {
        ++counts_.skipped;
        return;
    }
    const std::size_t stored = w.bands.size();
    const double section = section_s_ > 0 ? section_s_ : 0.0;
    std::erase_if(w.bands, [&](const BandValue& b) {
        return section > 0 ? !resolved_band(b.freq, w.rate, section) : !(b.freq < 0.5 * w.rate);
    });
    if (w.bands.empty()) {
        ++counts_.other_layout;
        return;
    }
    if (!layout_) {
        layout_ = layout_of(w);
        first_start_ = w.start;
        for (Series& s : series_) {
            s.values.assign(w.bands.size(), {});
            s.marks.assign(w.bands.size(), 0u);
        }
    } else if (!same_layout(*layout_, w)) {
        ++counts_.other_layout;
        return;
    } else if (w.units != layout_->units) {
        ++counts_.other_units;
        return;
    }
    ++counts_.used;
    counts_.unresolved += static_cast<std::int64_t>(stored - w.bands.size());
    const bool broken = last_end_ && w.start != *last_end_;
    last_end_ = w.end;
    const Layout& l = *layout_;
    const std::string start = num(seconds(w.start), "%.6f"), end = num(seconds(w.end), "%.6f");
    for (Series& s : series_) {
        for (std::size_t i = 0; i < w.bands.size(); ++i) {
            const BandValue& b = w.bands[i];
            double v = value_of(b, s.which);
            s.values[i].push_back(v);
            s.marks[i] |= b.marks;
            *s.spectrogram << start << '\t' << end << '\t' << num(l.freq[i]) << '\t'
                           << num(l.period[i]) << '\t' << num(l.period_lo[i]) << '\t'
                           << num(l.period_hi[i]) << '\t' << db(v) << '\t'
                           << marks_text(b.marks) << '\n';
        }
        std::string row = time_text(w.start) + '\t' + start;
        for (const PeriodBand& pb : pbands_) {
            const double p = band_power(w, s.which, pb);
            s.any_power = s.any_power || std::isfinite(p);
            row += '\t' + db(p);
        }
        *s.bandpower << row << '\n';
        if (s.lines) *s.lines << (broken ? "\n" : "") << row << '\n';
    }
}

bool Report::write_stats(Series& s, std::string& err) {
    std::ostringstream stats, hist;
    stats << "band\tfreq_hz\tperiod_s\twindows\tp5\tp10\tp50\tp90\tp95\tmode\tmean\tmarks\n";
    hist << "band\tfreq_hz\tperiod_s\tperiod_lo\tperiod_hi\tdb_lo\tdb_hi\tcount\tshare\n";
    const Layout& l = *layout_;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        std::vector<double>& v = s.values[i];
        BandSummary sum = summarize(v);
        const std::string band = std::to_string(i + 1) + '\t' + num(l.freq[i]) + '\t' +
                                 num(l.period[i]);
        stats << band << '\t' << sum.count << '\t' << db(sum.p5) << '\t' << db(sum.p10) << '\t'
              << db(sum.p50) << '\t' << db(sum.p90) << '\t' << db(sum.p95) << '\t'
              << db(sum.mode) << '\t' << db(sum.mean) << '\t' << marks_text(s.marks[i]) << '\n';
        // v is sorted, non-finite values (NaN) last: count the finite ones per 1 dB bin.
        std::map<double, std::int64_t> bins;
        for (double x : v)
            if (std::isfinite(x)) ++bins[std::floor(x)];
        for (const auto& [lo, count] : bins)
            hist << band << '\t' << num(l.period_lo[i]) << '\t' << num(l.period_hi[i]) << '\t'
                 << num(lo) << '\t' << num(lo + 1) << '\t' << count << '\t'
                 << num(static_cast<double>(count) / static_cast<double>(sum.count)) << '\n';
    }
    fs::path temp;
    if (!staging_.text(s.dir / "stats.tsv", stats.str(), err, &temp)) return false;
    s.temp.stats = temp.filename().string();
    if (!staging_.text(s.dir / "histogram.tsv", hist.str(), err, &temp)) return false;
    s.temp.histogram = temp.filename().string();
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
          << "set palette rgb 33,13,10\nunset grid\nunset key\nset autoscale yfix\n"
          << "cut(m) = strstrt(m, 'cut') > 0\n"
          << "plot " << q(n.spectrogram)
          << " using (($1+$2)/2):(cut(strcol(8)) ? NaN : $4):1:2:5:6:7 with boxxyerror "
             "fs solid 1.0 noborder lc palette notitle\n";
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
            g << "set xrange [" << num(seconds(first_start_), "%.6f") << ":"
              << num(seconds(*last_end_), "%.6f") << "]\nset yrange [-1:1]\n"
              << "set label 1 " << q("no band lies inside the period bands") << " at graph 0.5, "
              << "graph 0.5 center\nplot NaN notitle\n";
        }
        out["bandpower.gp"] = g.str();
    }
    return out;
}

// Writes a series' scripts (with the files' own names) and runs gnuplot on copies that name the
// temporary files, each picture drawn into a temporary file of its own.
bool Report::draw(Series& s, std::string& err) {
    for (const auto& [name, text] : scripts(s, PlotNames{}))
        if (!staging_.text(s.dir / name, text, err)) return false;
    if (plots_missing_) return true;
    PlotNames n = s.temp;
    n.models = "../" + models_temp_.filename().string();
    fs::path png[3];
    const char* pngs[] = {"density.png", "spectrogram.png", "bandpower.png"};
    for (int k = 0; k < 3; ++k)
        if (!staging_.reserve(s.dir / pngs[k], png[k], err)) return false;
    n.density_png = png[0].filename().string();
    n.spectrogram_png = png[1].filename().string();
    n.bandpower_png = png[2].filename().string();
    for (const auto& [name, text] : scripts(s, n)) {
        fs::path script;
        if (!staging_.text(s.dir / name, text, err, &script, true)) return false;
        const std::string picture = (s.dir / (name.substr(0, name.size() - 3) + ".png")).string();
        std::string why;
        Drawn d = run_gnuplot(opt_.gnuplot, s.dir, script.filename().string(), why);
        if (d == Drawn::missing) {
            msg_ << "noisesurvey report: plots not drawn (" << why
                 << "; the TSV files and the gnuplot scripts are written)\n";
            plots_missing_ = true;
            for (const fs::path& p : png) staging_.drop(p);
            return true;
        }
        if (d == Drawn::failed) {
            err = why + " drawing " + picture + " (its messages above)";
            return false;
        }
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

    // Windows come in order of start; of several of the same start (other response epochs) the
    // last written is taken, so one is held back until the next start is seen.
    KeepTz keep_tz;
    std::optional<WindowResult> held;
    auto release = [&] {
        if (!held) return;
        if (hours_.keeps(held->start)) take(*held);
        else ++counts_.filtered;
        held.reset();
    };
    bool ok = store.windows(opt_.channel, settings_, from_, to_,
                            [&](const Store::StoredWindow& sw) {
                                if (held && held->start == sw.result.start) ++counts_.superseded;
                                else release();
                                held = sw.result;
                                return true;
                            },
                            err);
    if (!ok) return refuse(err);
    release();

    if (!layout_)
        return refuse("no estimated window of " + opt_.channel +
                      " in the range and hours asked (" + std::to_string(counts_.constant) +
                      " constant, " + std::to_string(counts_.skipped) + " skipped, " +
                      std::to_string(counts_.filtered) + " outside the hours); nothing written");
    for (Series& s : series_)
        if (!write_stats(s, err)) return refuse(err);
    settle_models();
    if (!write_summary(err)) return refuse(err);
    if (opt_.plots) {
        if (!staging_.close_streams(err)) return refuse(err);
        if (models_ok_ && !write_models(err)) return refuse(err);
        for (Series& s : series_)
            if (!draw(s, err)) return refuse(err);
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

double percentile(std::span<const double> sorted, double p) {
    const double rank = p * static_cast<double>(sorted.size() - 1);
    const std::size_t k = static_cast<std::size_t>(std::floor(rank));
    if (k + 1 >= sorted.size()) return sorted.back();
    return sorted[k] + (rank - static_cast<double>(k)) * (sorted[k + 1] - sorted[k]);
}

BandSummary summarize(std::vector<double>& db) {
    BandSummary s;
    std::vector<double>::iterator end =
        std::partition(db.begin(), db.end(), [](double x) { return std::isfinite(x); });
    std::sort(db.begin(), end);
    std::sort(end, db.end(), [](double a, double b) {  // keeps -inf, +inf, NaN apart, NaN last
        return !std::isnan(a) && (std::isnan(b) || a < b);
    });
    const std::span<const double> v(db.data(), static_cast<std::size_t>(end - db.begin()));
    s.count = static_cast<std::int64_t>(v.size());
    if (v.empty()) {
        s.p5 = s.p10 = s.p50 = s.p90 = s.p95 = s.mode = s.mean = kNaN;
        return s;
    }
    s.p5 = percentile(v, 0.05);
    s.p10 = percentile(v, 0.10);
    s.p50 = percentile(v, 0.50);
    s.p90 = percentile(v, 0.90);
    s.p95 = percentile(v, 0.95);
    // Sorted, so the bins come in rising order and the first of equal counts is the lowest.
    double best_bin = std::floor(v.front()), bin = best_bin;
    std::int64_t best = 0, run = 0;
    for (double x : v) {
        if (std::floor(x) != bin) {
            bin = std::floor(x);
            run = 0;
        }
        if (++run > best) {
            best = run;
            best_bin = bin;
        }
    }
    s.mode = best_bin + 0.5;
    // Mean of the powers, scaled by the largest so that no power under- or overflows.
    const double top = v.back();
    double sum = 0;
    for (double x : v) sum += std::pow(10.0, (x - top) / 10.0);
    s.mean = top + 10.0 * std::log10(sum / static_cast<double>(v.size()));
    return s;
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
