// pool_bias.cpp - the bias of the survey's robust band value and the coverage of its 95 % jackknife
// limits on Gaussian noise, by pool layout: sections per window, frequencies per band, data window
// (4-pi, pi) and residual scale (interquartile, median deviation).  The source of the table of
// small-pool biases in estimate.cpp and of the manual page's SMALL POOLS.  Not a test: run by hand
// (configure with -DNOISEKIT_BENCH=ON, build the target pool_bias).
//
//   pool_bias table [--window 4pi|pi] [--scale iqr|mad] [--sections LIST] [--freqs LIST]
//                   [--trials N] [--colour ALPHA] [--debias] [--cxx]
//       bands of exactly F frequency numbers (noisedens's layout with one range of width F), for
//       every F of LIST, in windows of S sections for every S of LIST (by default the rows and
//       columns of the estimator's table); one line per S and F.  --cxx adds the rows as the
//       initializer of one [window][scale] block of kBias.
//   pool_bias octave [--window ...] [--scale ...] [--sections LIST] [--trials N] [--colour ALPHA]
//                    [--debias] [--n N]
//       the survey's 1/8-octave bands of sections of N samples (default 2048), one line per band.
//
// Every trial is a window of unit-variance Gaussian noise at 1 sample/s just long enough for S
// sections of 1024 samples (N in octave mode), laid out by section_starts and fed to the survey's
// own Estimator, whose estimate() gives the values (with --debias, corrected).  White noise
// (ALPHA 0) has the known level 2 per Hz; coloured noise (power proportional to f^-ALPHA from
// frequency number 32 to 256 of a section, flat outside, shaped in the frequency domain over the
// whole window) has as its level the band's mean plain average over all trials.  The bias is that
// of the robust value as an estimate of power, 10 log10 of its mean over trials against the level
// (the plain average's is 0; the mean of the robust dB values lies lower still, and is printed
// beside it); the coverage is the share of trials whose limits hold the level (limits that are
// not numbers hold nothing).  A cell's bands: those of exactly F numbers from number 9 on
// (table), every band of the layout (octave).  Standard errors are batch means over trials, since
// neighbouring bands of one trial are not independent.  Each S stops at N trials (default 2000)
// or once the bias of each of its cells is known to 0.015 dB and the coverage to 0.4 % (at least
// 200 trials; in octave mode every band on its own).  The noise of each S follows from a seed of
// (mode, window, scale, S, first F, colour), the same for all its cells: runs repeat exactly.
//
// The table: `pool_bias table --window W --scale S --cxx` for W 4pi, pi and S iqr, mad.  Its
// checks: `pool_bias octave --debias --sections 7,18,23,27,43,47,70,150 --trials 20000`, the same
// with --colour 2, 4 and 8, --window pi and --scale mad.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fftw3.h>

#include "estimate.h"

namespace {

struct Options {
    std::string mode = "table";
    int nwind = 0;
    int nscal = 0;
    // The rows and columns of the estimator's table (kBiasSections, kBiasFreqs).
    std::vector<int> sections = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 50, 60, 80, 100};
    std::vector<int> freqs = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 20, 24, 32, 48, 64};
    int max_trials = 2000;
    double colour = 0;
    bool debias = false;
    bool cxx = false;
    int n = 2048;
};

std::vector<int> list_of(const char* text) {
    std::vector<int> v;
    std::stringstream s(text);
    for (std::string item; std::getline(s, item, ',');) v.push_back(std::atoi(item.c_str()));
    return v;
}

// The shortest run of samples for which section_starts places exactly `sections` sections of n.
std::int64_t run_for(int sections, int n, int nwind) {
    std::int64_t lo = n, hi = static_cast<std::int64_t>(n) * (sections + 2);
    while (lo < hi) {
        const std::int64_t mid = (lo + hi) / 2;
        if (static_cast<int>(survey::section_starts(mid, n, nwind).size()) >= sections) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Gaussian noise whose power falls as f^-colour between frequency numbers 32 and 256 of a section
// of n and is flat below and above (a slope as steep as a microseism peak's flanks, over three
// octaves, without the far larger power at the longest periods that an unbounded power law would
// leak into every band), shaped over the whole run by one forward and one inverse transform.
class Noise {
public:
    Noise(std::size_t npts, double colour, int n, std::uint64_t seed)
        : npts_(npts), colour_(colour), n_(n), gen_(seed), x_(npts) {
        if (colour_ != 0) {
            spec_ = fftw_alloc_complex(npts / 2 + 1);
            fwd_ = fftw_plan_dft_r2c_1d(static_cast<int>(npts), x_.data(), spec_, FFTW_ESTIMATE);
            inv_ = fftw_plan_dft_c2r_1d(static_cast<int>(npts), spec_, x_.data(), FFTW_ESTIMATE);
        }
    }
    ~Noise() {
        if (spec_) {
            fftw_destroy_plan(fwd_);
            fftw_destroy_plan(inv_);
            fftw_free(spec_);
        }
    }
    const std::vector<double>& next() {
        for (double& v : x_) v = normal_(gen_);
        if (colour_ == 0) return x_;
        fftw_execute(fwd_);
        const double lo = 32.0 / n_, hi = 256.0 / n_;  // cycles per sample
        spec_[0][0] = spec_[0][1] = 0;
        for (std::size_t k = 1; k <= npts_ / 2; ++k) {
            const double f = std::clamp(static_cast<double>(k) / static_cast<double>(npts_), lo, hi);
            const double g = std::pow(f / lo, -colour_ / 2) / static_cast<double>(npts_);
            spec_[k][0] *= g;
            spec_[k][1] *= g;
        }
        fftw_execute(inv_);
        return x_;
    }

private:
    std::size_t npts_;
    double colour_;
    int n_;
    std::mt19937_64 gen_;
    std::normal_distribution<double> normal_;
    std::vector<double> x_;
    fftw_complex* spec_ = nullptr;
    fftw_plan fwd_ = nullptr, inv_ = nullptr;
};

// What one cell gathers: per band of the layout and trial, the robust value and its limits in dB
// and the plain average; `used` lists the bands measured (those of the width asked for, from
// frequency number 9 on, in the table; every band in octave mode).
struct Cell {
    std::vector<survey::Band> bands;
    std::vector<std::size_t> used;
    std::vector<std::vector<survey::BandValue>> trials;
};

struct Summary {
    double bias = 0, bias_se = 0;          // dB: 10 log10 of the mean robust power over the level
    double db_mean = 0;                    // dB: the mean of robust dB less the level
    double coverage = 0, coverage_se = 0;  // share
    double plain_bias = 0;                 // dB of the mean plain power against the level
    double degenerate = 0;                 // share of values marked kDegenerate
    int trials = 0;
};

// The band's level in power: 2 per Hz for white noise, else the mean plain power over all trials.
double level_of(const Cell& c, std::size_t band, double colour) {
    if (colour == 0) return 2.0;
    double sum = 0;
    for (const auto& t : c.trials) sum += std::pow(10.0, t[band].plain_db / 10);
    return sum / static_cast<double>(c.trials.size());
}

// Batch means over trials of the bands listed: each trial's mean power ratio and hit share.
Summary summarise(const Cell& c, const std::vector<std::size_t>& bands, double colour) {
    Summary s;
    const auto nt = c.trials.size();
    s.trials = static_cast<int>(nt);
    std::vector<double> level(bands.size());
    for (std::size_t j = 0; j < bands.size(); ++j) level[j] = 10 * std::log10(level_of(c, bands[j], colour));
    double sum_r = 0, sum_r2 = 0, sum_h = 0, sum_h2 = 0, db = 0, plain = 0, degenerate = 0;
    for (const auto& t : c.trials) {
        double r = 0, h = 0;
        for (std::size_t j = 0; j < bands.size(); ++j) {
            const survey::BandValue& v = t[bands[j]];
            r += std::pow(10.0, (v.robust_db - level[j]) / 10);
            h += v.lower_db <= level[j] && level[j] <= v.upper_db ? 1.0 : 0.0;
            db += v.robust_db - level[j];
            plain += std::pow(10.0, (v.plain_db - level[j]) / 10);
            degenerate += (v.marks & survey::kDegenerate) ? 1.0 : 0.0;
        }
        const double m = static_cast<double>(bands.size());
        r /= m;
        h /= m;
        sum_r += r;
        sum_r2 += r * r;
        sum_h += h;
        sum_h2 += h * h;
    }
    const double x = static_cast<double>(nt), nb = static_cast<double>(bands.size());
    const double ratio = sum_r / x;
    const double ratio_se = std::sqrt(std::max(0.0, sum_r2 / x - ratio * ratio) / std::max(1.0, x - 1));
    s.bias = 10 * std::log10(ratio);
    s.bias_se = 10 / std::log(10.0) * ratio_se / ratio;
    s.coverage = sum_h / x;
    s.coverage_se = std::sqrt(std::max(0.0, sum_h2 / x - s.coverage * s.coverage) / std::max(1.0, x - 1));
    s.db_mean = db / (x * nb);
    s.plain_bias = 10 * std::log10(plain / (x * nb));
    s.degenerate = degenerate / (x * nb);
    return s;
}

std::uint64_t seed_of(const Options& o, int sections, int freqs) {
    std::uint64_t h = 1469598103934665603ull;
    for (const long v : {static_cast<long>(o.nwind), static_cast<long>(o.nscal), static_cast<long>(sections),
                         static_cast<long>(freqs), std::lround(o.colour * 1000), o.mode == "octave" ? 1L : 0L}) {
        h ^= static_cast<std::uint64_t>(v);
        h *= 1099511628211ull;
    }
    return h;
}

survey::Estimator estimator_for(const Options& o, int n, int freqs) {
    survey::EstimatorSettings s;
    s.rate = 1;
    s.n = n;
    s.nwind = o.nwind;
    s.nscal = o.nscal;
    s.debias = o.debias;
    if (freqs > 0) {
        // Single numbers up to number 8, then bands of `freqs` numbers: the table's bands lie
        // clear of the lowest numbers, which the mean and trend removal reaches.
        s.layout = survey::BandLayout::Ranges;
        s.ranges = {{1, 8.5f / static_cast<float>(n)}, {freqs, 0.5f}};
    }
    survey::Estimator e;
    std::string err;
    if (!e.prepare(s, err)) {
        std::fprintf(stderr, "pool_bias: %s\n", err.c_str());
        std::exit(2);
    }
    return e;
}

// Runs trials of one window layout until every cell is known well enough.
void run_cells(const Options& o, int sections, int n, std::vector<int> freqs, std::vector<Cell>& cells) {
    const std::int64_t npts = run_for(sections, n, o.nwind);
    const std::vector<std::int64_t> starts = survey::section_starts(npts, n, o.nwind);
    std::vector<survey::Estimator> est;
    cells.assign(freqs.size(), {});
    for (std::size_t j = 0; j < freqs.size(); ++j) {
        est.push_back(estimator_for(o, n, freqs[j]));
        cells[j].bands = est.back().bands();
        for (std::size_t b = 0; b < cells[j].bands.size(); ++b)
            if (freqs[j] == 0 || (cells[j].bands[b].count == freqs[j] && cells[j].bands[b].first >= 9))
                cells[j].used.push_back(b);
    }
    Noise noise(static_cast<std::size_t>(npts), o.colour, n, seed_of(o, sections, freqs.front()));
    for (int t = 0; t < o.max_trials; ++t) {
        const std::vector<double>& x = noise.next();
        for (std::size_t j = 0; j < freqs.size(); ++j) {
            est[j].reset();
            for (std::int64_t a : starts) est[j].add_section(x.data() + a);
            cells[j].trials.emplace_back();
            est[j].estimate(nullptr, cells[j].trials.back());
        }
        // The table's cells are judged as a whole, the octave layout's band by band.
        const bool by_band = freqs.front() == 0;
        if (t + 1 >= 200 && (t + 1) % (by_band ? 1000 : 100) == 0) {
            bool enough = true;
            for (const Cell& c : cells) {
                for (std::size_t b = 0; b < (by_band ? c.used.size() : 1); ++b) {
                    const Summary s = by_band ? summarise(c, {c.used[b]}, o.colour) : summarise(c, c.used, o.colour);
                    enough &= s.bias_se <= 0.015 && s.coverage_se <= 0.004;
                }
            }
            if (enough) break;
        }
    }
}

void table(const Options& o) {
    const char* window = o.nwind == 0 ? "4pi" : "pi";
    const char* scale = o.nscal == 0 ? "iqr" : "mad";
    std::printf("# pool_bias table: window %s, scale %s, colour %g, %s; sections of 1024 samples\n", window, scale,
                o.colour, o.debias ? "corrected (debias)" : "uncorrected");
    std::printf("# per sections S and frequencies per band F: bias dB (its standard error), coverage %% (its standard "
                "error), mean of the dB error, plain bias dB, share degenerate, trials\n");
    std::vector<std::vector<Summary>> all;
    for (int s : o.sections) {
        std::vector<Cell> cells;
        run_cells(o, s, 1024, o.freqs, cells);
        all.emplace_back();
        for (std::size_t j = 0; j < cells.size(); ++j) {
            const Summary m = summarise(cells[j], cells[j].used, o.colour);
            all.back().push_back(m);
            std::printf("S %3d F %4d  bias %+7.3f (%.3f)  coverage %5.1f (%.1f)  dB mean %+7.3f  plain %+6.3f  "
                        "degenerate %.3f  trials %d\n",
                        s, o.freqs[j], m.bias, m.bias_se, 100 * m.coverage, 100 * m.coverage_se, m.db_mean,
                        m.plain_bias, m.degenerate, m.trials);
        }
        std::fflush(stdout);
    }
    if (!o.cxx) return;
    // The initializer of one [window][scale] block of kBias in estimate.cpp.
    std::printf("        {  // %s, %s: a row per count of sections, a column per count of frequencies\n", window, scale);
    for (std::size_t r = 0; r < all.size(); ++r) {
        std::printf("            /* %3d */ {", o.sections[r]);
        for (std::size_t j = 0; j < all[r].size(); ++j) std::printf("%s%.2f", j ? ", " : "", all[r][j].bias);
        std::printf("},\n");
    }
    std::printf("        },\n");
}

void octave(const Options& o) {
    std::printf("# pool_bias octave: window %s, scale %s, colour %g, %s; 1/8-octave bands of sections of %d samples\n",
                o.nwind == 0 ? "4pi" : "pi", o.nscal == 0 ? "iqr" : "mad", o.colour,
                o.debias ? "corrected (debias)" : "uncorrected", o.n);
    for (int s : o.sections) {
        std::vector<Cell> cells;
        run_cells(o, s, o.n, {0}, cells);
        const Cell& c = cells.front();
        double worst = 0, cover_lo = 1;
        for (std::size_t b = 0; b < c.bands.size(); ++b) {
            const Summary m = summarise(c, {b}, o.colour);
            std::printf("S %3d band %3zu number %4d F %3d  bias %+7.3f (%.3f)  coverage %5.1f (%.1f)  trials %d\n", s,
                        b + 1, c.bands[b].first, c.bands[b].count, m.bias, m.bias_se, 100 * m.coverage,
                        100 * m.coverage_se, m.trials);
            worst = std::max(worst, std::fabs(m.bias));
            cover_lo = std::min(cover_lo, m.coverage);
        }
        std::printf("S %3d: largest |bias| %.3f dB, lowest coverage %.1f %%\n", s, worst, 100 * cover_lo);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int i = 1;
    if (argc > 1 && argv[1][0] != '-') o.mode = argv[i++];
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--window") o.nwind = std::strcmp(v, "pi") == 0 ? 1 : 0, ++i;
        else if (a == "--scale") o.nscal = std::strcmp(v, "mad") == 0 ? 1 : 0, ++i;
        else if (a == "--sections") o.sections = list_of(v), ++i;
        else if (a == "--freqs") o.freqs = list_of(v), ++i;
        else if (a == "--trials") o.max_trials = std::atoi(v), ++i;
        else if (a == "--colour") o.colour = std::atof(v), ++i;
        else if (a == "--n") o.n = std::atoi(v), ++i;
        else if (a == "--debias") o.debias = true;
        else if (a == "--cxx") o.cxx = true;
        else {
            std::fprintf(stderr, "pool_bias: unknown argument %s (see the head of bench/pool_bias.cpp)\n", a.c_str());
            return 2;
        }
    }
    if (o.mode == "table") table(o);
    else if (o.mode == "octave") octave(o);
    else {
        std::fprintf(stderr, "pool_bias: mode table or octave\n");
        return 2;
    }
    return 0;
}
