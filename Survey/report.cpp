// report.cpp - the survey's report: one walk over a channel's stored windows that gathers the
// band values for the statistics and streams the spectrogram and band-power series to their
// files, then the per-band summaries and histograms, and the gnuplot drawings.
#include "report.h"

#include <spawn.h>
#include <sys/wait.h>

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
#include <optional>
#include <sstream>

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

class KeepTz {
public:
    KeepTz() {
        if (const char* v = std::getenv("TZ")) saved_ = v;
    }
    ~KeepTz() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

bool parse_hour(const std::string& s, int& h) {
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), ::isdigit)) return false;
    h = std::stoi(s);
    return h <= 23;
}

std::string trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// --- gnuplot -----------------------------------------------------------------------------------

enum class Drawn { ok, failed, missing };

// Runs `program script` as a child (no shell) and waits for it.
Drawn run_gnuplot(const std::string& program, const std::string& script, std::string& err) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()),
                            const_cast<char*>(script.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        err = program + ": " + std::strerror(rc);
        return rc == ENOENT ? Drawn::missing : Drawn::failed;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Drawn::ok;
    err = program + " failed on " + script;
    return Drawn::failed;
}

const char* const kTerminal =
    "set terminal pngcairo size 1400,850 enhanced font 'Sans,12' linewidth 1.3\n";
const char* const kData = "set datafile separator tab\nset datafile columnheaders\n";
const char* const kTimeAxis =
    "set format x \"%Y-%m-%d\\n%H:%M\" timedate\nset xlabel 'time (UTC)'\nset autoscale xfix\n";

// --- the walk ----------------------------------------------------------------------------------

enum class Estimate { robust, plain };

// One estimate's gatherings and its open series files.
struct Series {
    Estimate which;
    fs::path dir;
    std::vector<std::vector<double>> values;  // per band, dB, one per window used
    std::vector<unsigned> marks;              // per band, the marks of every window or-ed
    std::ofstream spectrogram, bandpower;
};

struct Counts {
    std::int64_t used = 0, constant = 0, skipped = 0, filtered = 0, other_layout = 0,
                 superseded = 0;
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
    double sum = 0;
    int n = 0;
    for (const BandValue& b : w.bands) {
        double v = value_of(b, e);
        if (b.period < pb.lo || b.period > pb.hi || (b.marks & kAboveCutoff) || !std::isfinite(v))
            continue;
        sum += std::pow(10.0, v / 10.0);
        ++n;
    }
    return n ? 10.0 * std::log10(sum / n) : kNaN;
}

class Report {
public:
    Report(const ReportOptions& opt, std::ostream& out, std::ostream& msg)
        : opt_(opt), out_(out), msg_(msg) {}
    int run();

private:
    int refuse(const std::string& line) {
        msg_ << "noisesurvey report: " << line << '\n';
        return 1;
    }
    bool open_series(Series& s);
    void take(const WindowResult& w);
    bool write_stats(Series& s);
    bool write_summary();
    bool write_models();
    bool draw(Series& s);

    const ReportOptions& opt_;
    std::ostream& out_;
    std::ostream& msg_;
    Time from_ = std::numeric_limits<Time>::min(), to_ = std::numeric_limits<Time>::max();
    std::string settings_;
    HourFilter hours_;
    std::vector<PeriodBand> pbands_;
    std::vector<Series> series_;
    std::optional<Layout> layout_;
    Counts counts_;
    bool models_ok_ = false;
    bool plots_missing_ = false;
};

bool Report::open_series(Series& s) {
    std::error_code ec;
    fs::create_directories(s.dir, ec);
    s.spectrogram.open(s.dir / "spectrogram.tsv");
    s.bandpower.open(s.dir / "bandpower.tsv");
    if (ec || !s.spectrogram || !s.bandpower) {
        refuse("cannot write in " + s.dir.string() + (ec ? ": " + ec.message() : ""));
        return false;
    }
    s.spectrogram << "start_s\tend_s\tfreq_hz\tperiod_s\tperiod_lo\tperiod_hi\tdb\tmarks\n";
    s.bandpower << "time\tstart_s";
    for (const PeriodBand& pb : pbands_) s.bandpower << '\t' << pb.label;
    s.bandpower << '\n';
    return true;
}

// One window that passed the range and the hours.
void Report::take(const WindowResult& w) {
    if (w.state == WindowState::Constant) {
        ++counts_.constant;
        return;
    }
    if (w.state == WindowState::Skipped) {
        ++counts_.skipped;
        return;
    }
    if (!layout_) {
        layout_ = layout_of(w);
        for (Series& s : series_) {
            s.values.assign(w.bands.size(), {});
            s.marks.assign(w.bands.size(), 0u);
        }
    } else if (!same_layout(*layout_, w)) {
        ++counts_.other_layout;
        return;
    }
    ++counts_.used;
    const Layout& l = *layout_;
    const std::string start = num(seconds(w.start), "%.6f"), end = num(seconds(w.end), "%.6f");
    for (Series& s : series_) {
        for (std::size_t i = 0; i < w.bands.size(); ++i) {
            const BandValue& b = w.bands[i];
            double v = value_of(b, s.which);
            s.values[i].push_back(v);
            s.marks[i] |= b.marks;
            s.spectrogram << start << '\t' << end << '\t' << num(l.freq[i]) << '\t'
                          << num(l.period[i]) << '\t' << num(l.period_lo[i]) << '\t'
                          << num(l.period_hi[i]) << '\t' << db(v) << '\t' << marks_text(b.marks)
                          << '\n';
        }
        s.bandpower << time_text(w.start) << '\t' << start;
        for (const PeriodBand& pb : pbands_) s.bandpower << '\t' << db(band_power(w, s.which, pb));
        s.bandpower << '\n';
    }
}

bool Report::write_stats(Series& s) {
    std::ofstream stats(s.dir / "stats.tsv"), hist(s.dir / "histogram.tsv");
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
    s.spectrogram.close();
    s.bandpower.close();
    if (!stats || !hist || s.spectrogram.fail() || s.bandpower.fail()) {
        refuse("cannot write the files in " + s.dir.string());
        return false;
    }
    return true;
}

bool Report::write_summary() {
    std::ofstream f(fs::path(opt_.out) / "summary.tsv");
    auto when = [](Time t, bool open) { return open ? std::string("open") : time_text(t); };
    f << "key\tvalue\n"
      << "channel\t" << opt_.channel << '\n'
      << "settings\t" << settings_ << '\n'
      << "from\t" << when(from_, from_ == std::numeric_limits<Time>::min()) << '\n'
      << "to\t" << when(to_, to_ == std::numeric_limits<Time>::max()) << '\n'
      << "hours\t" << (opt_.hours.empty() ? "all" : opt_.hours) << '\n'
      << "zone\t" << opt_.zone << '\n'
      << "units\t" << (layout_ ? layout_->units : "") << '\n'
      << "bands\t" << (layout_ ? layout_->freq.size() : 0) << '\n'
      << "windows_used\t" << counts_.used << '\n'
      << "constant\t" << counts_.constant << '\n'
      << "skipped\t" << counts_.skipped << '\n'
      << "hours_filtered_out\t" << counts_.filtered << '\n'
      << "other_band_layout\t" << counts_.other_layout << '\n'
      << "superseded_epochs\t" << counts_.superseded << '\n';
    f.close();
    out_ << "report of " << opt_.channel << " (settings " << settings_ << "): " << counts_.used
         << " windows used, " << counts_.constant << " constant, " << counts_.skipped
         << " skipped, " << counts_.filtered << " outside the hours";
    if (counts_.other_layout) out_ << ", " << counts_.other_layout << " of another band layout";
    out_ << "; files in " << opt_.out << '\n';
    if (f.fail()) {
        refuse("cannot write " + (fs::path(opt_.out) / "summary.tsv").string());
        return false;
    }
    return true;
}

// The models over the report's periods (widened a little), sampled finely on a log axis.
bool Report::write_models() {
    if (layout_->units != kAccelerationUnits || opt_.models.empty()) return false;
    std::string text, err;
    psdcorr::Models m;
    if (!resp::load_file(opt_.models.c_str(), psdcorr::kMaxModelBytes, "model table", text, err) ||
        !psdcorr::readmodels(text, opt_.models, m, err)) {
        msg_ << "noisesurvey report: Peterson's models not drawn: " << err << '\n';
        return false;
    }
    auto [lo, hi] = std::minmax_element(layout_->period.begin(), layout_->period.end());
    double a = std::log10(*lo / 1.5), b = std::log10(*hi * 1.5);
    std::ofstream f(fs::path(opt_.out) / "models.tsv");
    f << "period_s\tnlnm\tnhnm\n";
    const int steps = 400;
    for (int k = 0; k <= steps; ++k) {
        double p = std::pow(10.0, a + (b - a) * k / steps), lo_db = kNaN, hi_db = kNaN;
        psdcorr::modeldb(m.lo, p, lo_db);
        psdcorr::modeldb(m.hi, p, hi_db);
        f << num(p) << '\t' << db(lo_db) << '\t' << db(hi_db) << '\n';
    }
    return static_cast<bool>(f);
}

bool Report::draw(Series& s) {
    if (plots_missing_) return true;
    const char* what = s.which == Estimate::robust ? "robust estimates" : "plain averages";
    const std::string title = opt_.channel + ", " + what + ", " + std::to_string(counts_.used) +
                              " windows";
    const std::string unit_label = "dB re 1 " + layout_->units;
    auto q = [](const fs::path& p) { return gnuplot_quote(p.string()); };
    auto png = [&](const char* name) { return "set output " + q(s.dir / name) + "\n"; };
    const std::string head = std::string(kTerminal) + kData +
                             "set grid lc rgb '#d0d0d0'\nset key box opaque\n";

    std::map<std::string, std::string> scripts;
    {
        std::ostringstream g;
        g << head << png("density.png") << "set title " << gnuplot_quote(title + ": probability density")
          << " noenhanced\nset logscale x\nset format x '10^{%L}'\n"
          << "set xlabel 'period (s)'\nset ylabel " << gnuplot_quote(unit_label) << " noenhanced\n"
          << "set cblabel 'share of windows'\nset cbrange [0:*]\nset autoscale xfix\n"
          << "set key bottom left\n"
          << "set palette defined (0 '#ffffff', 1 '#c6dbef', 2 '#6baed6', 3 '#08519c', "
             "4 '#fd8d3c', 5 '#bd0026')\n"
          << "plot " << q(s.dir / "histogram.tsv")
          << " using 3:(($6+$7)/2):4:5:6:7:9 with boxxyerror fs solid 1.0 noborder lc palette "
             "notitle, \\\n";
        const std::string st = q(s.dir / "stats.tsv");
        const char* names[] = {"5 %", "10 %", "50 %", "90 %", "95 %"};
        const char* styles[] = {"lw 1.2 dt 3", "lw 1.5 dt 2", "lw 2.5", "lw 1.5 dt 2", "lw 1.2 dt 3"};
        for (int k = 0; k < 5; ++k)
            g << "     " << st << " using 3:" << 5 + k << " with lines " << styles[k]
              << " lc rgb 'black' title '" << names[k] << "', \\\n";
        g << "     " << st << " using 3:(strstrt(strcol(12), 'cut') > 0 ? $7 : NaN) with points "
             "pt 7 ps 0.9 lc rgb '#888888' title 'median, marked above the -3 dB point'";
        if (models_ok_) {
            const std::string mf = q(fs::path(opt_.out) / "models.tsv");
            g << ", \\\n     " << mf << " using 1:2 with lines lw 2 dt 2 lc rgb '#2ca02c' title "
              << "'NLNM, Peterson (1993)', \\\n     " << mf
              << " using 1:3 with lines lw 2 dt 2 lc rgb '#ff7f0e' title 'NHNM, Peterson (1993)'";
        }
        g << '\n';
        scripts["density.gp"] = g.str();
    }
    {
        std::ostringstream g;
        g << head << png("spectrogram.png") << "set title " << gnuplot_quote(title + ": spectrogram")
          << " noenhanced\nset logscale y\nset format y '10^{%L}'\nset ylabel 'period (s)'\n"
          << kTimeAxis
          << "set cblabel " << gnuplot_quote(unit_label) << " noenhanced\n"
          << "set palette rgb 33,13,10\nunset grid\nunset key\nset autoscale yfix\n"
          << "plot " << q(s.dir / "spectrogram.tsv")
          << " using (($1+$2)/2):4:1:2:5:6:7 with boxxyerror fs solid 1.0 noborder lc palette "
             "notitle\n";
        scripts["spectrogram.gp"] = g.str();
    }
    {
        std::ostringstream g;
        g << head << png("bandpower.png") << "set title " << gnuplot_quote(title + ": power of period bands")
          << " noenhanced\n" << kTimeAxis
          << "set ylabel " << gnuplot_quote(unit_label) << " noenhanced\nset key outside right\n"
          << "plot for [c=3:" << 2 + pbands_.size() << "] " << q(s.dir / "bandpower.tsv")
          << " using 2:c with lines lw 1.5 title columnheader(c)\n";
        scripts["bandpower.gp"] = g.str();
    }
    for (const auto& [name, text] : scripts) {
        const fs::path file = s.dir / name;
        std::ofstream f(file);
        f << text;
        f.close();
        if (f.fail()) {
            refuse("cannot write " + file.string());
            return false;
        }
        std::string err;
        Drawn d = run_gnuplot(opt_.gnuplot, file.string(), err);
        if (d == Drawn::missing) {
            msg_ << "noisesurvey report: plots not drawn (" << err
                 << "; the TSV files are written)\n";
            plots_missing_ = true;
            return true;
        }
        if (d == Drawn::failed) {
            refuse(err);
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
        series_.push_back(Series{Estimate::robust, fs::path(opt_.out) / "robust", {}, {}, {}, {}});
    if (opt_.estimate == "plain" || opt_.estimate == "both")
        series_.push_back(Series{Estimate::plain, fs::path(opt_.out) / "plain", {}, {}, {}, {}});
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

    std::error_code ec;
    fs::create_directories(opt_.out, ec);
    if (ec) return refuse("cannot make the folder " + opt_.out + ": " + ec.message());
    for (Series& s : series_)
        if (!open_series(s)) return 1;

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

    if (!layout_) {
        for (Series& s : series_) {
            s.spectrogram.close();
            s.bandpower.close();
        }
        write_summary();
        return refuse("no estimated window of " + opt_.channel + " in the range and hours asked");
    }
    for (Series& s : series_)
        if (!write_stats(s)) return 1;
    if (!write_summary()) return 1;
    if (!opt_.plots) return 0;
    models_ok_ = write_models();
    for (Series& s : series_)
        if (!draw(s)) return 1;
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
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "''";
        else if (c == '\n' || c == '\r') q += ' ';  // a line end would end the command
        else q += c;
    }
    return q + "'";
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
    sub->add_option("--out,-o", opt.out, "output folder (created when missing)")
        ->capture_default_str();
    sub->add_option("--estimate", opt.estimate,
                    "robust (the robust estimates, in OUT/robust), plain (the plain averages, "
                    "in OUT/plain) or both")
        ->check(CLI::IsMember({"robust", "plain", "both"}))
        ->capture_default_str();
    sub->add_flag("!--no-plots", opt.plots, "write the TSV files only, draw nothing");
    sub->add_option("--models", opt.models, "Peterson's noise model table")
        ->capture_default_str();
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
