// survey_bench.cpp - the survey's cost per sample: `noisesurvey run` on a generated channel-day at
// 100 samples/s (default settings, StationXML response), its parts measured alone on the same
// samples and sections, the survey's plain-average-only path, FFTW's single-precision real
// transforms of the same sections (the floor of any spectral survey) and scipy.signal.welch on
// the decoded samples (a yardstick); and the peak memory of a channel-week against a channel-day.
//
// The records are generated once into the build tree (noisesim's week scenario at 100 samples/s,
// without its gap, Steim-2 in 4096-byte records).  Every figure is processor time of one
// single-threaded process; each is the least of the repetitions.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "correction.h"
#include "estimate.h"
#include "noisesim.h"
#include "spectral.h"
#include "store.h"
#include "survey_input.h"
#include "windows.h"

// Prepares shared inputs in a fixed order, times work on them with Google Benchmark, and prints
// ratios at the end. `main` generates or reuses the records, reads the day into `g_day`, then
// derives from it the filled estimators, the correction, the float copies and the welch input that
// the registered benchmarks read as globals. In-process parts leave their least time in `g_best`,
// while the whole runs and the welch script go through `spawn` and leave theirs in `g_whole_day`,
// `g_whole_week` and `g_welch`. `report` combines these, so it runs only once each of them is
// known to be filled. The same executable also acts as the small measuring process between the
// benchmark and the survey program.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// At this rate a section is 600 * 100 = 60000 samples and a full window 3600 * 100 = 360000. The
// parts are comparable with the child run only while these constants equal the defaults the
// program applies by itself, since `run_survey_child` passes no settings.
constexpr double kRate = 100.0;      // samples per second of the generated channel
constexpr double kSectionS = 600.0;  // the run's default section length
constexpr double kWindowS = 3600.0;  // and window length
constexpr int kNwind = 0;            // its default 4-pi window

const fs::path g_data = SURVEY_BENCH_DATA;
const fs::path g_work = g_data / "work";
// Must agree with the station codes set in `generate`; the same name selects the channel in the
// child run, in `read_day` and in the response lookup.
const char* const kChannel = "XX.BENCH.00.HHZ";

std::vector<std::string> g_day_files, g_week_files;
std::string g_day_xml, g_week_xml;

// Processor time used so far by the whole process, so time spent waiting on the disk or on other
// processes is not counted. Only the difference of two calls is meaningful.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// --- the records ----------------------------------------------------------------------------

std::vector<std::string> mseed_in(const fs::path& dir) {
    // Directory iteration has no defined order, so the paths are sorted to give the same list on
    // each run. The extension test leaves out the response file and the stamp, which share the
    // directory.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".mseed") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Writes `days` days of the channel into dir once (a stamp marks a finished set).
bool generate(const fs::path& dir, int days, std::vector<std::string>& files, std::string& xml) {
    // The scenario is built even when the records already exist, but it is then unused: the stamp
    // records no parameters, so a change to these values takes effect once the directory is
    // removed.
    noisesim::Week w = noisesim::week_scenario(days, 20240409);
    w.station = {"XX", "BENCH", "00", "HHZ", 2024, 100};
    w.sps = kRate;
    w.instrument.fir_rate = 2 * kRate;  // the digitiser's FIR decimates 200 to 100 samples/s
    // Equal ends make the gap empty, which gives 86400 s * 100 = 8640000 samples for one day.
    w.gap_start = w.gap_end = 0;        // a whole day of samples: 8.64 million
    // Set before the stamp is looked at, because the caller needs the path for a reused set as
    // well.
    xml = (dir / "XX.BENCH.00.HHZ.xml").string();
    const fs::path stamp = dir / "complete";
    if (!fs::exists(stamp)) {
        // Without a stamp the directory may hold part of an interrupted set, so it is emptied
        // first; leftover records would otherwise be picked up by `mseed_in`.
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string err;
        std::fprintf(stderr, "survey_bench: writing %d day(s) at %g samples/s into %s\n", days, kRate,
                     dir.c_str());
        if (!noisesim::write_week(w, dir.string(), {noisesim::Encoding::Steim2, 4096}, err)) {
            std::fprintf(stderr, "survey_bench: %s\n", err.c_str());
            return false;
        }
        // Written last, after `write_week` has succeeded, so that an interrupted or failed
        // generation is started over next time.
        std::ofstream(stamp) << "written\n";
    }
    files = mseed_in(dir);
    return !files.empty();
}

// --- the whole run as a child process ---------------------------------------------------------

struct ChildRun {
    // Stays -1 when the process could not be started, was ended by a signal, or left no readable
    // measurement; otherwise the exit code.
    int status = -1;
    double cpu = 0;  // user + system seconds
    long peak_kib = 0;
    std::string out, err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program to its end with stdout and stderr sent to files, then returns its exit code,
// resource use and both texts. The two files have fixed names and are truncated on each call, so
// children must run one after another. `args[0]` has to be a path, since `posix_spawn` does not
// search PATH.
ChildRun spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra = {}) {
    ChildRun r;
    fs::create_directories(g_work);
    const fs::path out = g_work / "child.out", err = g_work / "child.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> env, argv;
    // The pointers are taken only after `env_text` has its final size: growing the vector moves
    // its strings and would leave earlier pointers dangling. The same holds for `a` below, a copy
    // made because argv needs writable characters.
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return r;
    int status = 0;
    rusage ru{};
    // `wait4` returns the usage of this one child together with the descendants it has waited for,
    // unlike `getrusage(RUSAGE_CHILDREN)`, which accumulates over the children of earlier
    // repetitions.
    wait4(pid, &status, 0, &ru);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    // Linux gives `ru_maxrss` in KiB, hence the field's name and the division by 1024 where MiB
    // are printed.
    r.peak_kib = ru.ru_maxrss;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// A child's peak resident set includes the memory of whatever process it was forked from (Linux
// keeps the high-water mark across exec), so the run is started by a fresh, small copy of this
// program (kMeasureChild) that forks it and writes its processor time and peak memory to a file.
const char* const kMeasureChild = "--measure-child";

// Runs in the small copy: forks, executes `argv` in the child, and writes one line of processor
// seconds, peak KiB and exit status to `result`. Its own return value tells only whether the
// measurement was written; the status of the measured program travels in the file.
int measure_child(const char* result, char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv);
        // `_exit` skips the exit handlers and stdio buffers inherited from the parent. The code
        // 127 reaches the result file as the status, so a program that cannot be executed counts
        // as a failed run.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return 1;
    std::FILE* f = std::fopen(result, "w");
    if (!f) return 1;
    std::fprintf(f, "%.6f %ld %d\n",
                 static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec),
                 ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Buffered output may fail only when it is flushed, so the result of `fclose` decides whether
    // the line was written.
    return std::fclose(f) == 0 ? 0 : 1;
}

// Starts a copy of this program, which in turn starts the survey. The survey inherits the
// redirected stdout and stderr, so `out` and `err` hold its text, whereas the processor time, peak
// and status that `spawn` filled in belong to the copy and are replaced from the result file.
ChildRun run_survey_child(const std::vector<std::string>& files, const std::string& xml, const std::string& tag) {
    const fs::path store = g_work / (tag + ".sqlite"), measured = g_work / (tag + ".rusage");
    // Each repetition starts with an empty store, so it does the full work of writing. Removing
    // the old result file keeps an earlier measurement from being taken for this one.
    fs::remove(store);
    fs::remove(measured);
    // The order matches what `main` expects: the flag at argv[1], the result file at argv[2], and
    // from argv[3] the complete command of the survey.
    std::vector<std::string> args = {fs::canonical("/proc/self/exe").string(), kMeasureChild, measured.string(),
                                     NOISESURVEY_PROGRAM, "run", "-s", store.string(), "-c", kChannel, "--stationxml", xml};
    args.insert(args.end(), files.begin(), files.end());
    ChildRun r = spawn(args);
    if (std::FILE* f = std::fopen(measured.c_str(), "r")) {
        // Fewer than three fields means an incomplete line, and the run is then treated as failed
        // whatever was read into `r.status`.
        if (std::fscanf(f, "%lf %ld %d", &r.cpu, &r.peak_kib, &r.status) != 3) r.status = -1;
        std::fclose(f);
    } else {
        r.status = -1;
    }
    return r;
}

// --- the same samples and sections in this process -------------------------------------------

struct Section {
    // Index into `Day::windows` rather than a pointer, which also serves to pick the estimator in
    // `g_filled` and the float copy in `g_floor.windows`, both kept in the same order.
    std::size_t window;
    std::int64_t offset;  // in the window's samples
};

struct Day {
    std::vector<survey::WindowData> windows;
    std::vector<Section> sections;
    // Sum over the windows' samples; the divisor of the day's ns-per-sample figures.
    std::int64_t samples = 0;
    int n = 0;
};
Day g_day;

// The sections of one window as the run places them: inside each continuous run, none across a gap.
void place_sections(Day& d, std::size_t wi) {
    const survey::WindowData& w = d.windows[wi];
    // A section start is relative to its run, so the run's offset is added to make it relative to
    // the window: start 0 in a run at offset 1000 gives section offset 1000. `d.n` must be set
    // beforehand.
    for (const survey::WindowRun& run : w.runs)
        for (std::int64_t s : survey::section_starts(run.count, d.n, kNwind)) d.sections.push_back({wi, run.offset + s});
}

struct NullSink : survey::SegmentSink {
    void samples(const survey::Segment&, std::span<const double>) override {}
    void finished(const survey::Segment&) override {}
};

bool read_day(Day& d) {
    survey::ChannelId id;
    std::string err;
    survey::parse_channel(kChannel, id, err);
    // The callback copies each window as it is cut, so the samples stay in memory for the parts
    // and no decoding enters their times.
    survey::WindowCutter cutter(std::llround(kWindowS * survey::kSecond),
                                [&](const survey::WindowData& w) { d.windows.push_back(w); });
    survey::ReadReport report;
    if (!survey::read_channel(survey::order_files(g_day_files), id, cutter, report)) return false;
    // Called once reading is done and before the loop below, which needs the complete list of
    // windows.
    cutter.finish();
    d.n = static_cast<int>(std::llround(kSectionS * kRate));
    for (std::size_t i = 0; i < d.windows.size(); ++i) {
        d.samples += static_cast<std::int64_t>(d.windows[i].samples.size());
        // Going window by window keeps the sections of one window adjacent in `d.sections`;
        // `section_spectra` depends on that order.
        place_sections(d, i);
    }
    return true;
}

// Reads `g_day.n`, so it may be called only after `read_day`.
survey::EstimatorSettings default_settings() {
    survey::EstimatorSettings s;
    s.rate = kRate;
    s.n = g_day.n;
    s.nwind = kNwind;
    s.octave_divisions = 8;
    return s;
}

// One estimator per window holding its sections, so that the band phase is timed alone.
std::vector<survey::Estimator> g_filled;
survey::Correction g_correction;
survey::ResponseSet g_responses;

// Estimator i receives the sections of window i and keeps them, so `band_values` can be repeated
// on the same contents. Needs `g_day` and must run before anything that uses `g_filled`.
void fill_estimators() {
    std::string err;
    g_filled.resize(g_day.windows.size());
    for (auto& e : g_filled) e.prepare(default_settings(), err);
    for (const Section& s : g_day.sections)
        g_filled[s.window].add_section(g_day.windows[s.window].samples.data() + s.offset);
}

// --- the parts ------------------------------------------------------------------------------

std::map<std::string, double> g_best;  // least processor seconds of each part
bool g_failed = false;                  // a child run or the welch script failed

// Runs `work` once per iteration and reports its processor time through `SetIterationTime`, which
// benchmarks registered with `UseManualTime` require. The least time goes to `g_best` under
// `name`, where `report` looks it up by the same string.
void timed(benchmark::State& state, const std::string& name, const std::function<void()>& work) {
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        const double t0 = cpu_now();
        work();
        const double t = cpu_now() - t0;
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    g_best[name] = best;
    state.counters["ns_per_sample"] = best * 1e9 / static_cast<double>(g_day.samples);
}

// Repeats the reading of `read_day` but only counts the windows, so that copying them is not part
// of the time.
void decode_assemble() {
    survey::ChannelId id;
    std::string err;
    survey::parse_channel(kChannel, id, err);
    std::int64_t windows = 0;
    survey::WindowCutter cutter(std::llround(kWindowS * survey::kSecond), [&](const survey::WindowData&) { ++windows; });
    survey::ReadReport report;
    survey::read_channel(survey::order_files(g_day_files), id, cutter, report);
    cutter.finish();
    benchmark::DoNotOptimize(windows);
}

void section_spectra() {
    survey::Estimator e;
    std::string err;
    e.prepare(default_settings(), err);
    // No window has this index, so the first section also takes the reset branch.
    std::size_t current = SIZE_MAX;
    for (const Section& s : g_day.sections) {
        // One estimator serves the windows in turn and is reset when the index changes, which
        // works because a window's sections are adjacent. Its preparation is timed once per
        // repetition rather than once per window.
        if (s.window != current) e.reset(), current = s.window;
        e.add_section(g_day.windows[s.window].samples.data() + s.offset);
    }
    benchmark::DoNotOptimize(e.sections());
}

std::vector<std::vector<survey::BandValue>> g_robust_bands, g_plain_bands;

// Estimates the bands of each filled estimator with the shared correction. The robust results are
// also what `store_windows` writes, so that variant has to have run before it.
void band_values(bool robust) {
    auto& bands = robust ? g_robust_bands : g_plain_bands;
    bands.resize(g_filled.size());
    for (std::size_t i = 0; i < g_filled.size(); ++i) {
        if (robust) g_filled[i].estimate(g_correction.factor.data(), bands[i]);
        else g_filled[i].estimate_plain(g_correction.factor.data(), bands[i]);
    }
}

// Same call as the one in `main`, but into a local object, so the factors used by the band
// benchmarks are left alone.
void correction() {
    survey::Correction c;
    survey::correction_for(g_responses, 0, g_filled.front().frequencies(), c);
    benchmark::DoNotOptimize(c.factor.data());
}

void store_windows() {
    const fs::path path = g_work / "parts.sqlite";
    // A fresh file makes each window a new entry, which is what the check for `written` expects;
    // creating the database is thus part of the store's time.
    fs::remove(path);
    survey::Store store;
    std::string err;
    if (!store.open(path.string(), survey::Store::Mode::read_write, err) || !store.put_settings("bench", "bench", err)) {
        std::fprintf(stderr, "survey_bench: %s\n", err.c_str());
        return;
    }
    survey::WindowResult r;
    r.channel = kChannel;
    r.settings = "bench";
    r.rate = kRate;
    r.units = "(m/s^2)^2/Hz";
    for (std::size_t i = 0; i < g_day.windows.size(); ++i) {
        r.start = g_day.windows[i].start;
        r.end = g_day.windows[i].end;
        r.samples = static_cast<std::int64_t>(g_day.windows[i].samples.size());
        // Sections, bands and samples are matched by index i across `g_filled`, `g_robust_bands`
        // and `g_day.windows`.
        r.sections = g_filled[i].sections();
        r.bands = g_robust_bands[i];
        if (store.put(r, false, err) != survey::PutResult::written)
            std::fprintf(stderr, "survey_bench: %s\n", err.c_str());
    }
}

// The floor: FFTW's single-precision real transforms of the same sections, nothing else.
struct FloatFloor {
    // The samples already converted to float, done in `main` so that the conversion is outside the
    // timed work.
    std::vector<std::vector<float>> windows;
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    // Bound to `in` and `out` when created, which is why each section is copied into `in` before
    // the transform.
    fftwf_plan plan = nullptr;
};
FloatFloor g_floor;

void float_transforms() {
    const auto n = static_cast<std::size_t>(g_day.n);
    for (const Section& s : g_day.sections) {
        std::memcpy(g_floor.in, g_floor.windows[s.window].data() + s.offset, n * sizeof(float));
        fftwf_execute(g_floor.plan);
    }
    benchmark::DoNotOptimize(g_floor.out[1][0]);
}

// scipy.signal.welch on the decoded runs, the same section length and step, timed by the script.
double g_welch = std::numeric_limits<double>::quiet_NaN();

// Writes the day's runs end to end as raw doubles, and a text line "start count" for each. Two
// full windows of one run each would give "0 360000" and "360000 360000", so the script can avoid
// sections across a run's end. The window values come from the survey's own function, so both
// sides apply the same taper.
bool write_welch_input() {
    std::ofstream samples(g_work / "samples.f64", std::ios::binary), runs(g_work / "runs.txt");
    std::int64_t at = 0;
    for (const survey::WindowData& w : g_day.windows)
        for (const survey::WindowRun& run : w.runs) {
            samples.write(reinterpret_cast<const char*>(w.samples.data() + run.offset),
                          static_cast<std::streamsize>(run.count * sizeof(double)));
            runs << at << ' ' << run.count << '\n';
            at += run.count;
        }
    std::vector<double> win(static_cast<std::size_t>(g_day.n));
    spectral::window_values(win.data(), g_day.n, kNwind);
    std::ofstream(g_work / "window.f64", std::ios::binary)
        .write(reinterpret_cast<const char*>(win.data()), static_cast<std::streamsize>(win.size() * sizeof(double)));
    return samples.good() && runs.good();
}

// Samples the run read, from its summary line ("..., N samples, M records (R repeated)").
std::int64_t summary_samples(const std::string& out) {
    const std::size_t records = out.find(" records (");
    if (records == std::string::npos) return 0;
    const std::size_t at = out.rfind(" samples, ", records);
    const std::size_t from = at == std::string::npos || at == 0 ? std::string::npos : out.rfind(' ', at - 1);
    if (from == std::string::npos) return 0;
    return std::strtoll(out.c_str() + from + 1, nullptr, 10);
}

void BM_Welch(benchmark::State& state) {
    // The step between sections: the survey's pair offset, int(0.29 n).
    const auto step = static_cast<long>(0.29f * static_cast<float>(g_day.n));
    double best = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        ChildRun r = spawn({WELCH_PYTHON, WELCH_SCRIPT, (g_work / "samples.f64").string(), (g_work / "runs.txt").string(),
                            (g_work / "window.f64").string(), std::to_string(g_day.n), std::to_string(step),
                            std::to_string(kRate)},
                           {"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"});
        double t = std::numeric_limits<double>::quiet_NaN();
        // The output must begin with this label; otherwise `t` stays NaN and the repetition counts
        // as failed.
        std::sscanf(r.out.c_str(), "welch_cpu_s %lf", &t);
        if (r.status != 0 || !std::isfinite(t)) {
            g_failed = true;
            state.SkipWithError(("welch script failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(t);
        best = std::min(best, t);
    }
    // Reached only when no repetition failed, so `g_welch` stays NaN otherwise and `main` leaves
    // out the summary.
    g_welch = best;
    state.counters["ns_per_sample"] = best * 1e9 / static_cast<double>(g_day.samples);
}

ChildRun g_whole_day, g_whole_week;
std::int64_t g_week_samples = 0;

// Keeps the complete result of the cheapest run, so time, peak memory and output text come from
// the same process. A failed run returns before the global is assigned, which leaves its status at
// -1.
void BM_WholeRun(benchmark::State& state, bool week) {
    ChildRun best;
    best.cpu = std::numeric_limits<double>::infinity();
    for (auto _ : state) {
        ChildRun r = week ? run_survey_child(g_week_files, g_week_xml, "week")
                          : run_survey_child(g_day_files, g_day_xml, "day");
        if (r.status != 0) {
            g_failed = true;
            state.SkipWithError(("noisesurvey run failed: " + r.err).c_str());
            return;
        }
        state.SetIterationTime(r.cpu);
        if (r.cpu < best.cpu) best = r;
    }
    // The week is never decoded in this process, so its sample count has to come from the run's
    // own summary; the day's count is known from `read_day`.
    if (week) g_week_samples = summary_samples(best.out);
    const double samples = week ? static_cast<double>(g_week_samples) : static_cast<double>(g_day.samples);
    state.counters["ns_per_sample"] = best.cpu * 1e9 / samples;
    state.counters["peak_MiB"] = static_cast<double>(best.peak_kib) / 1024.0;
    (week ? g_whole_week : g_whole_day) = best;
}

// Needs the seven entries of `g_best`: looking up a missing name would insert a zero and spoil the
// sums and ratios without notice. The names must match those registered in `main`.
void report() {
    const double samples = static_cast<double>(g_day.samples);
    // For 8640000 samples, 0.864 s comes out as 100 ns per sample.
    auto ns = [&](double s) { return s * 1e9 / samples; };
    const double floor = g_best["fftwf_r2c"];
    const double common = g_best["decode_assemble"] + g_best["section_spectra"] + g_best["correction"] + g_best["store"];
    // Both paths share the decoding, spectra, correction and store, and differ in the band values
    // alone. If the shared parts took 2 s, robust bands 3 s and plain bands 1 s, the ratio below
    // would be 5 / 3 = 1.67.
    const double robust_path = common + g_best["robust_bands"];
    const double plain_path = common + g_best["plain_bands"];
    const double whole = g_whole_day.cpu;

    std::printf("\nchannel-day: %lld samples at %g samples/s, %zu windows, %zu sections of %d samples\n",
                static_cast<long long>(g_day.samples), kRate, g_day.windows.size(), g_day.sections.size(), g_day.n);
    std::printf("%-44s %10s %10s %12s\n", "processor time", "s", "ns/sample", "/ transforms");
    auto line = [&](const char* what, double s) {
        std::printf("%-44s %10.3f %10.1f %12.2f\n", what, s, ns(s), s / floor);
    };
    line("noisesurvey run, whole (child process)", whole);
    line("robust path: sum of the parts", robust_path);
    line("plain-only path: sum of the parts", plain_path);
    line("  decode + assemble + windows", g_best["decode_assemble"]);
    line("  section spectra (detrend, window, FFTW)", g_best["section_spectra"]);
    line("  robust band values", g_best["robust_bands"]);
    line("  plain band values", g_best["plain_bands"]);
    line("  correction factors", g_best["correction"]);
    line("  store", g_best["store"]);
    line("fftwf r2c of the same sections (floor)", floor);
    line("scipy.signal.welch on decoded samples", g_welch);
    // Both handle the same samples, so the throughput ratio is the inverse ratio of times: 6 s for
    // welch against 2 s for the run gives 3.
    const double vs_welch = g_welch / whole, vs_plain = robust_path / plain_path;
    const double mem = static_cast<double>(g_whole_week.peak_kib) / static_cast<double>(g_whole_day.peak_kib);
    std::printf("whole robust run / welch throughput: %.2f (goal >= 2, aim 3): %s\n", vs_welch,
                vs_welch >= 2 ? "met" : "NOT met");
    std::printf("robust path / plain-only path cost:  %.2f (goal <= 3): %s\n", vs_plain, vs_plain <= 3 ? "met" : "NOT met");
    std::printf("peak memory: day %.1f MiB, week %.1f MiB (%lld samples, %.1f ns/sample): ratio %.3f (goal <= 1.10): %s\n",
                g_whole_day.peak_kib / 1024.0, g_whole_week.peak_kib / 1024.0, static_cast<long long>(g_week_samples),
                g_whole_week.cpu * 1e9 / static_cast<double>(g_week_samples), mem, mem <= 1.10 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any other work: the measuring copy has to stay small, as its memory would
    // count towards the peak of the program it forks. The array from argv[3] on still ends in a
    // null pointer, as `execv` needs.
    if (argc >= 4 && std::strcmp(argv[1], kMeasureChild) == 0) return measure_child(argv[2], argv + 3);
    if (!generate(g_data / "day", 1, g_day_files, g_day_xml) || !generate(g_data / "week", 7, g_week_files, g_week_xml))
        return 1;
    fs::create_directories(g_work);
    if (!read_day(g_day) || g_day.sections.empty()) {
        std::fprintf(stderr, "survey_bench: the generated day could not be read\n");
        return 1;
    }
    survey::ChannelId id;
    std::string err;
    survey::parse_channel(kChannel, id, err);
    if (!survey::load_responses(survey::ResponseKind::StationXml, g_day_xml, id, g_responses, err)) {
        std::fprintf(stderr, "survey_bench: %s\n", err.c_str());
        return 1;
    }
    // From here the order matters: the correction takes its frequencies from the first estimator,
    // and the bands need both.
    fill_estimators();
    survey::correction_for(g_responses, 0, g_filled.front().frequencies(), g_correction);
    // Fills `g_robust_bands` outside the timing, so the store benchmark has its input even when a
    // filter leaves out the robust one.
    band_values(true);

    g_floor.windows.resize(g_day.windows.size());
    for (std::size_t i = 0; i < g_day.windows.size(); ++i)
        g_floor.windows[i].assign(g_day.windows[i].samples.begin(), g_day.windows[i].samples.end());
    g_floor.in = fftwf_alloc_real(static_cast<std::size_t>(g_day.n));
    // A real transform of n samples has n / 2 + 1 complex outputs, 30001 for 60000.
    g_floor.out = fftwf_alloc_complex(static_cast<std::size_t>(g_day.n / 2 + 1));
    g_floor.plan = fftwf_plan_dft_r2c_1d(g_day.n, g_floor.in, g_floor.out, FFTW_ESTIMATE);
    if (!write_welch_input()) return 1;

    // Registers one part under its `g_best` name with a fixed number of iterations, which become
    // the repetitions the least is taken from. A further part also changes the count of 7 checked
    // below.
    auto part = [](const char* name, std::function<void()> work, int reps) {
        benchmark::RegisterBenchmark((std::string("survey_day/") + name).c_str(),
                                     [name, work](benchmark::State& s) { timed(s, name, work); })
            ->Iterations(reps)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    part("decode_assemble", decode_assemble, 3);
    part("section_spectra", section_spectra, 3);
    part("robust_bands", [] { band_values(true); }, 3);
    part("plain_bands", [] { band_values(false); }, 3);
    part("correction", correction, 3);
    part("store", store_windows, 3);
    part("fftwf_r2c", float_transforms, 3);
    benchmark::RegisterBenchmark("survey_day/scipy_welch", BM_Welch)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("survey_day/noisesurvey_run", BM_WholeRun, false)
        ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("survey_week/noisesurvey_run", BM_WholeRun, true)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    // Comes after the registrations and removes the library's own flags, such as the filter, from
    // argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The whole run must have read exactly the samples the parts use.
    if (g_whole_day.status == 0 && summary_samples(g_whole_day.out) != g_day.samples) {
        std::fprintf(stderr, "survey_bench: the run read other samples than the parts\n");
        g_failed = true;
    }
    // A filter leaves some results unset, and then the summary is skipped without making the exit
    // code a failure.
    const bool complete = g_best.size() == 7 && std::isfinite(g_welch) && g_whole_day.status == 0 &&
                          g_whole_week.status == 0;
    if (complete && !g_failed) report();
    else if (!g_failed) std::printf("\nsummary and ratios only when every benchmark runs\n");
    fftwf_destroy_plan(g_floor.plan);
    fftwf_free(g_floor.in);
    fftwf_free(g_floor.out);
    return g_failed ? 1 : 0;
}
