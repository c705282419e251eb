// run_bench.cpp - the whole noisedens run at the table limits (nfft 8192, 500 sections, pools
// of 10000, quantile plots): the program against the same program linked with the literal band
// phase.  The benchmark writes the SAC files and the answers itself, checks that both runs write
// the same bytes, and reports processor time, the ratio and peak memory.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sacwrite.h"
#include "spectral.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path g_root;

// `ran` stays false when the process could not be started, and `status` is also -1 when a signal
// ended it. The four strings are what main compares between the runs.
struct RunResult {
    bool ran = false;
    int status = -1;
    double cpu = 0.0;        // user + system seconds of the child
    long peak_kib = 0;       // peak resident set of the child
    std::string out, spectrum, oqq, fqq;
};

RunResult g_fast, g_literal;

// A file that cannot be opened yields an empty string, so a caller must test for emptiness where a
// missing file matters.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard output without the processor-time line, which differs from run to run.
std::string without_time(const std::string& s) {
    std::istringstream in(s);
    std::string line, kept;
    while (std::getline(in, line))
        if (line.rfind(" Elapsed time = ", 0) != 0) kept += line + "\n";
    return kept;
}

// 45 pieces of 50000 samples and one of 25000: 45 x 11 + 5 = 500 sections of 8192 (pi window).
void write_inputs() {
    const fs::path data = g_root / "data";
    fs::create_directories(data);
    std::mt19937 gen(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::ostringstream answers;
    // These lines become the program's standard input, so their order must be that of its
    // questions. The closing 46 has to equal the number of pieces the loop below writes.
    answers << "1\n8192\n20 0.5\n0\n99\ny\n0.011 0.01115\n0.1965 0.19665\n0 0.5\ny\nn\nn\n46\n";
    for (int piece = 1; piece <= 46; ++piece) {
        const int n = piece <= 45 ? 50000 : 25000;
        std::vector<float> y(static_cast<size_t>(n));
        float prev = 0.0f;
        // Each sample is 0.9 times the one before plus fresh noise, so neighbours are correlated;
        // every piece starts again from zero.
        for (auto& v : y) v = prev = 0.9f * prev + normal(gen);
        // Pieces 3, 6 and so on to 45, fifteen in all, have 200 samples made thirty times larger.
        if (piece % 3 == 0)
            for (int i = 1000; i < 1200; ++i) y[static_cast<size_t>(i)] *= 30.0f;  // transients
        sacwrite::File f;
        f.setf(sacwrite::kDelta, 0.05f);
        f.set_samples(std::move(y));
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.sac", piece);
        f.write((data / name).string());
        answers << "1\n" << (data / name).string() << "\n50000\n";
    }
    answers << "1\nspectrum.out\n";
    std::ofstream(g_root / "answers") << answers.str();
}

RunResult run_program(const char* exe, const std::string& tag) {
    RunResult r;
    const fs::path work = g_root / tag;
    // Clears the outputs of an earlier run, which could otherwise be read back as this run's.
    fs::remove_all(work);
    fs::create_directories(work);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, (g_root / "answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (work / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (work / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Relative output names such as spectrum.out land in this run's own directory, which keeps the
    // files of the two runs apart. The change takes effect before the program is started, so `exe`
    // must be an absolute path.
    posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
    // Copies the environment without an inherited SACAUX, so that the value appended below is the
    // only one.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("SACAUX=", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("SACAUX=" + work.string());
    std::vector<char*> env;
    // The pointers are taken only once `env_text` is complete, as a growing vector would move its
    // strings.
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe, &fa, nullptr, argv, env.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    rusage ru{};
    // wait4 gives the usage of this one child, whereas getrusage over all children would mix in
    // the earlier run. On Linux ru_maxrss counts in KiB.
    wait4(pid, &status, 0, &ru);
    r.ran = true;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
    r.peak_kib = ru.ru_maxrss;
    r.out = without_time(slurp(work / "stdout"));
    r.spectrum = slurp(work / "spectrum.out");
    r.oqq = slurp(work / "OQQPLT.DAT");
    r.fqq = slurp(work / "FQQPLT.DAT");
    return r;
}

// `into` selects the working directory and keeps the result for main. With UseManualTime the
// reported time is the child's processor time set here, not the wall time of the loop.
void BM_Run(benchmark::State& state, const char* exe, RunResult* into) {
    for (auto _ : state) {
        *into = run_program(exe, into == &g_fast ? "fast" : "literal");
        state.SetIterationTime(into->cpu);
    }
    state.counters["peak_MiB"] = static_cast<double>(into->peak_kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = fs::temp_directory_path() / ("noisekit-run-bench-" + std::to_string(getpid()));
    fs::remove_all(g_root);
    fs::create_directories(g_root);
    write_inputs();
    benchmark::RegisterBenchmark("noisedens_run/literal_band_phase", BM_Run, NOISEDENS_LITERAL,
                                 &g_literal)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("noisedens_run/program", BM_Run, NOISEDENS_PROGRAM, &g_fast)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A run that a command-line filter left out, or that could not be started, skips the
    // comparison, and the exit code is 1.
    bool ok = g_fast.ran && g_literal.ran;
    if (ok) {
        // Fixed tables of the estimator: syy, data, datasect, ar, the band and pool tables (reals),
        // arf (doubles).
        using namespace spectral;
        // The leading cast keeps the first product in double arithmetic, out of reach of int
        // overflow. The reals count four bytes each below, the doubles eight.
        const double reals = static_cast<double>(kSyyRows) * kMaxSections + kMaxSamples +
                             2.0 * kMaxDatasect + kMaxTransform + 5.0 * kBandMax + 7.0 * kMaxPool;
        const double tables_mib = reals * 4 / 1048576.0 + kMaxTaps * 8 / 1048576.0;
        // Two missing files would compare equal as empty strings, so the spectrum and OQQPLT.DAT
        // must also have content.
        const bool same = g_fast.out == g_literal.out && g_fast.spectrum == g_literal.spectrum &&
                          g_fast.oqq == g_literal.oqq && g_fast.fqq == g_literal.fqq &&
                          !g_fast.spectrum.empty() && !g_fast.oqq.empty();
        std::printf("\nwhole run, nfft 8192, 500 sections, pools of 10000 (processor seconds)\n");
        std::printf("literal band phase %8.3f s  peak %6.1f MiB  exit %d\n", g_literal.cpu,
                    g_literal.peak_kib / 1024.0, g_literal.status);
        std::printf("program            %8.3f s  peak %6.1f MiB  exit %d\n", g_fast.cpu,
                    g_fast.peak_kib / 1024.0, g_fast.status);
        // A ratio above 1 means that the program used less processor time: 12 s against 3 s prints
        // 4.0.
        std::printf("ratio %.1f; fixed tables %.1f MiB, peak / tables %.2f; outputs identical: %s\n",
                    g_literal.cpu / g_fast.cpu, tables_mib, g_fast.peak_kib / 1024.0 / tables_mib,
                    same ? "yes" : "NO");
        ok = same && g_fast.status == 0 && g_literal.status == 0;
    }
    // With an error code passed in, a failed removal does not throw and leaves the exit value as
    // it is.
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return ok ? 0 : 1;
}
