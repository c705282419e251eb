// report_bench.cpp - the cost of `noisesurvey report` on a channel-year and on ten channel-years of
// hourly windows: wall-clock and processor time of the whole program with and without its
// drawings, its peak memory, the bytes it writes, and the walk over the store alone.
//
// The stores are written once into the build tree directly through the Store API: one channel,
// hourly windows of 84 bands (1/8-octave bands of sections of 1000 s at 20 samples/s, 0.006 to
// 9.5 Hz), values shaped like a station's background (a microseism peak that swells in winter,
// cultural noise by day at short periods, scatter, earthquakes in the plain averages), the bands
// above 8.7 Hz marked above the filters' cutoff, a 40-hour gap and single missing hours, a few
// constant and skipped windows.  Each program run is a child process; its figures are those of
// wait4 (processor time and peak resident set of the child and of the gnuplot it waits for),
// the median of --runs runs after one warm-up.  Never run as a test.
//
//   report_bench [--runs N] [--years 1,10] [--build-only]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "estimate.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;
using survey::Time;

const fs::path g_data = REPORT_BENCH_DATA;
const char* const kChannel = "XX.YEAR.00.BHZ";
const char* const kSettings = "bench84";
const char* const kSettingsText = "window_s=3600 section_s=1000 taper=4pi octave=8";
// Bump when the generated windows change, so that stores of an earlier generator are rebuilt.
const char* const kGenerator = "report_bench 1";
constexpr Time kHour = 3600 * survey::kSecond;
constexpr Time kStart = 1420070400LL * survey::kSecond;  // 2015-01-01T00:00:00Z

// The band centres of the estimator's layout for sections of 1000 s at 20 samples/s.
std::vector<double> band_centres() {
    survey::EstimatorSettings s;
    s.rate = 20;
    s.n = 20000;
    survey::Estimator e;
    std::string err;
    if (!e.prepare(s, err)) {
        std::fprintf(stderr, "report_bench: %s\n", err.c_str());
        std::exit(1);
    }
    std::vector<double> f;
    for (const survey::Band& b : e.bands()) f.push_back(b.freq);
    return f;
}

// Whether hour slot `k` of a year is missing: a 40-hour outage in March and 8 single hours.
bool missing_slot(std::int64_t k) {
    const std::int64_t h = k % 8808;
    return (h >= 1700 && h < 1740) || (h % 1100 == 555);
}

// Writes `windows` hourly windows of the channel into a new store at `path`.
bool build_store(const fs::path& path, std::int64_t windows) {
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
    survey::Store store;
    std::string err;
    if (!store.open(path.string(), survey::Store::Mode::read_write, err) ||
        !store.put_settings(kSettings, kSettingsText, err)) {
        std::fprintf(stderr, "report_bench: %s\n", err.c_str());
        return false;
    }
    const std::vector<double> freq = band_centres();
    std::mt19937_64 rng(20240101);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    survey::WindowResult w;
    w.channel = kChannel;
    w.settings = kSettings;
    w.epoch = "2015-01-01T00:00:00";
    w.sections = 10;
    w.coverage = 1.0;
    w.samples = 72000;
    w.rate = 20;
    w.units = "(m/s^2)^2/Hz";
    std::int64_t stored = 0;
    bool ok = store.begin_batch(err);
    for (std::int64_t k = 0; ok && stored < windows; ++k) {
        if (missing_slot(k)) continue;
        w.start = kStart + k * kHour;
        w.end = w.start + kHour;
        w.seen = kHour;
        w.state = survey::WindowState::Estimated;
        w.bands.clear();
        if (k % 2903 == 17) w.state = survey::WindowState::Constant;
        else if (k % 1511 == 99) w.state = survey::WindowState::Skipped;
        const double hour = static_cast<double>(k % 24), day = static_cast<double>(k / 24);
        const double winter = 0.5 + 0.5 * std::cos(2 * M_PI * day / 365.25);
        const bool quake = uniform(rng) < 0.01;
        const double quake_db = quake ? 10 + 20 * uniform(rng) : 0;
        if (w.state == survey::WindowState::Estimated)
            for (std::size_t i = 0; i < freq.size(); ++i) {
                survey::BandValue b;
                b.freq = freq[i];
                b.period = 1.0 / freq[i];
                const double lt = std::log10(b.period);
                double v = -170 + 8 * lt * lt + (22 + 8 * winter) * std::exp(-std::pow(lt - 0.75, 2) / 0.06);
                if (b.period < 1) v += 12 * (-lt) * (0.5 + 0.5 * std::cos(2 * M_PI * (hour - 13) / 24));
                v += 1.5 * gauss(rng);
                b.pool = w.sections * static_cast<int>(1 + i / 8);
                b.robust_db = v;
                b.plain_db = v + 0.5 + std::fabs(gauss(rng)) +
                             (b.period > 0.5 && b.period < 50 ? quake_db : 0);
                b.lower_db = v - 0.8;
                b.upper_db = v + 0.8;
                b.marks = b.freq > 8.7 ? survey::kAboveCutoff : 0u;
                if (uniform(rng) < 0.001) b.marks |= survey::kNotConverged;
                w.bands.push_back(b);
            }
        ok = store.put(w, false, err, w.end + 60 * survey::kSecond) == survey::PutResult::written;
        ++stored;
        if (ok && stored % 2000 == 0) ok = store.end_batch(true, err) && store.begin_batch(err);
    }
    ok = ok && store.end_batch(true, err);
    store.close();
    if (!ok) std::fprintf(stderr, "report_bench: %s\n", err.c_str());
    return ok;
}

// The store of `years` channel-years, built when missing or made by another generator.
fs::path store_for(int years) {
    fs::create_directories(g_data);
    const fs::path path = g_data / ("year" + std::to_string(years) + ".sqlite");
    const fs::path stamp = path.string() + ".made";
    std::string made;
    std::getline(std::ifstream(stamp), made);
    if (fs::exists(path) && made == kGenerator) return path;
    const auto t0 = std::chrono::steady_clock::now();
    if (!build_store(path, 8760LL * years)) std::exit(1);
    std::ofstream(stamp) << kGenerator << '\n';
    std::printf("built %s (%d channel-years) in %.1f s, %.1f MB\n", path.c_str(), years,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                static_cast<double>(fs::file_size(path)) / 1e6);
    return path;
}

// The walk over the store alone, as the report walks it, in this process: seconds.
double walk_seconds(const fs::path& store_path, std::int64_t& bands) {
    survey::Store store;
    std::string err;
    if (!store.open(store_path.string(), survey::Store::Mode::read_only, err)) {
        std::fprintf(stderr, "report_bench: %s\n", err.c_str());
        std::exit(1);
    }
    bands = 0;
    const auto t0 = std::chrono::steady_clock::now();
    store.windows(kChannel, kSettings, INT64_MIN, INT64_MAX,
                  [&](const survey::Store::StoredWindow& w) {
                      bands += static_cast<std::int64_t>(w.result.bands.size());
                      return true;
                  },
                  err);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Run {
    double wall = 0, cpu = 0, peak_mib = 0;
};

// One run of the program as a child: its wall-clock time, and from wait4 its processor time and
// peak resident set (with those of the children it waited for, gnuplot).
Run run_once(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // nothing buffered here is printed again by the child
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "report_bench: the report failed\n");
        std::exit(1);
    }
    Run r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    r.cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
    r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::uintmax_t folder_bytes(const fs::path& dir) {
    std::uintmax_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::vector<int> years{1, 10};
    bool build_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--years" && i + 1 < argc) {
            years.clear();
            std::stringstream list(argv[++i]);
            for (std::string y; std::getline(list, y, ',');) years.push_back(std::max(1, std::atoi(y.c_str())));
        } else if (a == "--build-only") {
            build_only = true;
        } else {
            std::fprintf(stderr, "usage: report_bench [--runs N] [--years 1,10] [--build-only]\n");
            return 2;
        }
    }
    std::vector<fs::path> stores;
    for (int y : years) stores.push_back(store_for(y));
    if (build_only) return 0;

    std::printf("%-14s %-9s %9s %9s %9s %12s\n", "store", "report", "wall s", "cpu s", "peak MiB",
                "bytes out");
    std::vector<double> peak_no_plots;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        std::int64_t bands = 0;
        std::vector<double> walks;
        for (int r = 0; r < std::min(runs, 3); ++r) walks.push_back(walk_seconds(stores[i], bands));
        std::printf("%-14s %-9s %9.3f %9s %9s %12s   (%lld band values)\n",
                    stores[i].filename().c_str(), "store walk", median(walks), "", "", "",
                    static_cast<long long>(bands));
        for (bool plots : {false, true}) {
            const fs::path out = g_data / ("out-" + std::to_string(years[i]) + (plots ? "-plots" : ""));
            std::vector<std::string> args{NOISESURVEY_PROGRAM, "report", "--store", stores[i].string(),
                                          "--channel", kChannel, "--out", out.string()};
            if (!plots) args.push_back("--no-plots");
            run_once(args);  // warm-up
            std::vector<double> wall, cpu, peak;
            for (int r = 0; r < runs; ++r) {
                const Run x = run_once(args);
                wall.push_back(x.wall);
                cpu.push_back(x.cpu);
                peak.push_back(x.peak_mib);
            }
            std::printf("%-14s %-9s %9.3f %9.3f %9.1f %12ju\n", stores[i].filename().c_str(),
                        plots ? "images" : "no-plots", median(wall), median(cpu), median(peak),
                        folder_bytes(out));
            if (!plots) peak_no_plots.push_back(median(peak));
        }
    }
    if (peak_no_plots.size() >= 2)
        std::printf("peak memory without plots, %d channel-years against %d: %.2f times\n",
                    years.back(), years.front(), peak_no_plots.back() / peak_no_plots.front());
    return 0;
}
