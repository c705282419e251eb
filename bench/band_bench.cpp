// band_bench.cpp - the band phase at the table limits: the program's against the literal
// reference, checked bit for bit (band tables and plot files), with the time of each.
//
//   band_bench                      runs every case, then prints the comparison table
//   band_bench --profile=ref|fast [--case=N] [--nfft=N] [--lanes=narrow]
//                                   one band phase only (for callgrind); --lanes=narrow runs the
//                                   baseline (sse2) kernel where the wide one would be chosen
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fastpath.h"
#include "reference.h"
#include "spectral.h"
#include "textio.h"

namespace {

namespace fs = std::filesystem;
using spectral::kMaxSections;
using spectral::kSyyRows;

// A spectral matrix at the table limits: nfft 8192, 500 sections of red noise with transients,
// made by the program's own section spectra (pi window).
struct Matrix {
    int nfft = 8192;
    int nsect = 0;
    std::vector<float> syy = std::vector<float>(static_cast<size_t>(kSyyRows) * kMaxSections, 0.0f);
};

Matrix make_matrix(int nfft) {
    Matrix m;
    m.nfft = nfft;
    const float xnfft = static_cast<float>(nfft);
    const float offs = 0.5f;
    const int nwind = 1;
    std::vector<spectral::cplx> datasect(spectral::kMaxDatasect);
    spectral::Transform t;
    spectral::prepare_transform(t, datasect.data(), nfft);
    const double wsum = spectral::window_mean_square(datasect.data(), nfft, nwind);
    const int koff = spectral::pair_offset(offs, xnfft);
    const float scale = spectral::power_scale(wsum, xnfft);
    std::vector<float> ar(nfft / 2);
    spectral::unit_response(nfft, ar.data());
    std::mt19937 gen(20240601);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> uni(0.0f, 1.0f);
    std::vector<float> data(spectral::kMaxSamples);
    while (m.nsect < kMaxSections) {
        float prev = 0.0f;
        for (auto& x : data) x = prev = 0.9f * prev + normal(gen);  // red noise
        for (int spike = 0; spike < 3; ++spike) {                   // a few transients
            const int at = static_cast<int>(uni(gen) * (spectral::kMaxSamples - 200));
            for (int i = 0; i < 200; ++i) data[at + i] *= 30.0f;
        }
        const float v = (static_cast<float>(spectral::kMaxSamples) / xnfft - (1.0f - offs)) / offs;
        int nsct = static_cast<int>(v);
        if (nsct > kMaxSections - m.nsect) nsct = kMaxSections - m.nsect;
        spectral::section_spectra(data.data(), spectral::kMaxSamples, nsct, nfft, xnfft, offs, koff,
                                  nwind, scale, ar.data(), t, m.syy.data(), m.nsect);
    }
    spectral::release_transform(t);
    return m;
}

const Matrix& matrix(int nfft) {
    static std::map<int, std::unique_ptr<Matrix>> made;
    auto& p = made[nfft];
    if (!p) p = std::make_unique<Matrix>(make_matrix(nfft));
    return *p;
}

struct Case {
    const char* name;
    int nband;
    int nscal;
    float uin;
};

// Pools of 10000 (nband 20 x 500 sections) and many pools of 500 (nband 1: about 4000 bands).
const Case kCases[] = {
    {"pools10000_nscal0", 20, 0, 99.0f},
    {"pools10000_nscal1", 20, 1, 99.0f},
    {"pools500_nscal0", 1, 0, 99.0f},
};

// Quantile-plot windows: each holds one band centre of either layout at nfft 8192 (width 20:
// (10.5 + 20 j)/8192 for j = 4, 80, 180; width 1: 91, 1610 and 3611 over 8192), so three bands
// of every case get both plot blocks.
const float kQqLo[] = {0.011f, 0.1965f, 0.4407f, 0.0f};
const float kQqHi[] = {0.01115f, 0.19665f, 0.44085f, 0.5f};

struct Outcome {
    int l = 0;
    std::unique_ptr<spectral::BandTables> bands = std::make_unique<spectral::BandTables>();
    std::string raw_plot, weighted_plot;
    double seconds = 0.0;
};

std::map<std::string, Outcome> g_outcomes;  // key: case name + "/ref" or "/fast"
fs::path g_work;

// Processor time of this process: the machine is shared, so wall time would count the others.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One band phase of the case, reference or program, with its plot files.
void run_phase(const Case& c, bool reference, int nfft, Outcome& out) {
    const Matrix& m = matrix(nfft);
    static spectral::PoolTables pool;
    const int nband[1] = {c.nband};
    const float ufreq[1] = {0.5f};
    spectral::QqPlots qq;
    qq.on = true;
    qq.qqfrlo = kQqLo;
    qq.qqfrhi = kQqHi;
    qq.nfr = 3;
    const std::string tag = std::string(c.name) + (reference ? "_ref" : "_fast");
    const fs::path raw = g_work / (tag + "_O.DAT"), weighted = g_work / (tag + "_F.DAT");
    fs::remove(raw);
    fs::remove(weighted);
    textio::open(qq.raw_unit, raw.string(), textio::Mode::Write, textio::Status::New);
    textio::open(qq.weighted_unit, weighted.string(), textio::Mode::Write, textio::Status::New);
    float scale = 0.0f;
    bool cut = false;
    const double t0 = cpu_seconds();
    if (reference)
        out.l = reference::band_phase(m.syy.data(), m.nsect, nfft, static_cast<float>(nfft), nband,
                                      ufreq, 1, c.nscal, c.uin, qq, scale, pool, *out.bands, cut);
    else
        out.l = spectral::band_phase(m.syy.data(), m.nsect, nfft, static_cast<float>(nfft), nband,
                                     ufreq, 1, c.nscal, c.uin, qq, scale, pool, *out.bands, cut);
    out.seconds = cpu_seconds() - t0;
    textio::close(qq.raw_unit);
    textio::close(qq.weighted_unit);
    out.raw_plot = slurp(raw);
    out.weighted_plot = slurp(weighted);
}

void BM_BandPhase(benchmark::State& state, Case c, bool reference) {
    Outcome out;
    matrix(8192);  // made before the clock starts
    for (auto _ : state) {
        run_phase(c, reference, 8192, out);
        state.SetIterationTime(out.seconds);
    }
    state.counters["bands"] = out.l;
    g_outcomes[std::string(c.name) + (reference ? "/ref" : "/fast")] = std::move(out);
}

// The same bits, except that any two NaNs match: which NaN an operation on two NaNs returns is
// not fixed (compilers swap the operands of a commutative add), and every NaN is written "NaN".
bool same_bits(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(a + i, b + i, sizeof(float)) != 0) return false;
    }
    return true;
}

// Compares the program's band results with the reference's; returns true when bit-identical.
bool identical(const Outcome& r, const Outcome& f, std::string& why) {
    if (r.l != f.l) {
        why = "band counts differ";
        return false;
    }
    const spectral::BandTables& a = *r.bands;
    const spectral::BandTables& b = *f.bands;
    if (!same_bits(a.freq, b.freq, r.l)) why += " freq";
    if (!same_bits(a.snyy, b.snyy, r.l)) why += " snyy";
    if (!same_bits(a.sryy, b.sryy, r.l)) why += " sryy";
    if (!same_bits(a.sryylo, b.sryylo, r.l)) why += " sryylo";
    if (!same_bits(a.sryyhi, b.sryyhi, r.l)) why += " sryyhi";
    if (r.raw_plot != f.raw_plot) why += " OQQPLT";
    if (r.weighted_plot != f.weighted_plot) why += " FQQPLT";
    if (r.raw_plot.empty()) why += " (no plot block written)";
    return why.empty();
}

int profile(const std::string& which, int case_index, int nfft) {
    Outcome out;
    run_phase(kCases[case_index], which == "ref", nfft, out);
    std::printf("%s %s nfft %d: %d bands, %.3f s\n", which.c_str(), kCases[case_index].name, nfft,
                out.l, out.seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_work = fs::temp_directory_path() / ("noisekit-band-bench-" + std::to_string(getpid()));
    fs::create_directories(g_work);
    std::string which;
    int case_index = 0, nfft = 8192;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--profile=", 0) == 0) which = a.substr(10);
        else if (a.rfind("--case=", 0) == 0) case_index = std::stoi(a.substr(7));
        else if (a.rfind("--nfft=", 0) == 0) nfft = std::stoi(a.substr(7));
        else if (a == "--lanes=narrow") spectral::fastpath::select_lanes(spectral::fastpath::Lanes::Narrow);
        else rest.push_back(argv[i]);
    }
    if (!which.empty()) return profile(which, case_index, nfft);

    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("band_phase/") + c.name + "/reference").c_str(),
                                     BM_BandPhase, c, true)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("band_phase/") + c.name + "/program").c_str(),
                                     BM_BandPhase, c, false)
            ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    int rargc = static_cast<int>(rest.size());
    benchmark::Initialize(&rargc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The wide kernel is the one in use where the processor has it; check the narrow one too.
    bool all_same = true;
    std::printf("\nvector kernel in use: %s\n", spectral::fastpath::lanes_in_use());
    std::printf("processor seconds of one band phase at nfft 8192, 500 sections\n");
    std::printf("%-20s %7s %12s %12s %8s  %s\n", "case", "bands", "reference s", "program s",
                "ratio", "bit-identical");
    for (const Case& c : kCases) {
        const auto r = g_outcomes.find(std::string(c.name) + "/ref");
        const auto f = g_outcomes.find(std::string(c.name) + "/fast");
        if (r == g_outcomes.end() || f == g_outcomes.end()) continue;
        std::string why;
        const bool same = identical(r->second, f->second, why);
        all_same = all_same && same;
        std::printf("%-20s %7d %12.3f %12.3f %8.1f  %s%s\n", c.name, r->second.l,
                    r->second.seconds, f->second.seconds, r->second.seconds / f->second.seconds,
                    same ? "yes" : "NO:", why.c_str());
        if (spectral::fastpath::select_lanes(spectral::fastpath::Lanes::Narrow)) {
            Outcome narrow;
            run_phase(c, false, 8192, narrow);
            std::string why2;
            const bool same2 = identical(r->second, narrow, why2);
            all_same = all_same && same2;
            std::printf("%-20s %7s %12s %12.3f %8.1f  %s%s (sse2 kernel)\n", "", "", "",
                        narrow.seconds, r->second.seconds / narrow.seconds, same2 ? "yes" : "NO:",
                        why2.c_str());
            spectral::fastpath::select_lanes(spectral::fastpath::Lanes::Auto);
        }
    }
    std::error_code ec;
    fs::remove_all(g_work, ec);
    return all_same ? 0 : 1;
}
