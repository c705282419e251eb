// mksac.cpp - the mksac command: writes one SAC binary file for tests and golden dialogues from
// command-line options (see kUsage).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sacwrite.h"

namespace {

// Builds one SAC file out of command-line options. Options go either straight into the
// sacwrite::File or into variables of main that wait until the whole command line is read. Then
// the samples are made as zeros, by generate() or by read_values(), the offset and the spikes are
// added, and the header words are settled around set_samples(), which overwrites NPTS and E. The
// helpers return false and main turns that into a message and status 2, all before the output file
// is opened; a failed write gives status 1.
constexpr const char* kUsage = R"(Usage: mksac [options] FILE
Writes FILE as a SAC binary file: a header of 158 words and the samples.

Header (every other word holds its undefined value, -12345):
  --order big|little   byte order of every word (default big, the format's own)
  --npts N             the NPTS word (default: the number of samples written);
                       may differ from it, or be negative, to make faulty files
  --delta X            DELTA, the sampling interval (default 1)
  --b X                B, the time of the first sample (default 0)
  --leven N            LEVEN (default 1; 0 marks the samples as not evenly spaced)
  --nvhdr N            NVHDR, the header version (default 6)
  --set NAME=VALUE     any other numeric header word by name, e.g. --set IFTYPE=2
                       (words 1-70 take reals, the others integers); E is set to
                       B + (n-1)*DELTA unless given here
  --kstnm TEXT         station name (up to 8 characters)

Samples (default: zeros):
  --count N            number of samples written (default: NPTS when given,
                       else 100; with --file, every value of the file)
  --file PATH          samples from a text file: numbers separated by blanks,
                       commas or line ends
  --gen KIND:ARGS      generated samples, k = 0, 1, ... count-1:
                         constant:V              V
                         ramp:START,STEP         START + k*STEP
                         noise:SEED,SIGMA        Gaussian white noise (mt19937
                                                 seeded with SEED, Box-Muller)
                         sine:AMP,PERIOD[,PHASE] AMP*sin(2*pi*k/PERIOD + PHASE),
                                                 PERIOD in samples, PHASE in radians
                         ar1:COEF,SEED,SIGMA     x(k) = COEF*x(k-1) + e(k), e the
                                                 noise above, x(-1) = 0
  --offset V           add V to every sample (a record's mean), before the spikes
  --spike I:V          add V to sample I (from 1; repeatable)
  --truncate N         cut the written file to its first N bytes (the header is
                       632 bytes; sample k starts at byte 632 + 4*(k-1))
  --help               this text

Examples:
  mksac --delta 0.05 --gen noise:1,1000 --count 4096 a.sac
  mksac --order little --gen ramp:0,1 --count 10 --npts 12 short.sac
  mksac --leven 0 uneven.sac
)";

// Returns the exit status, so that main can report and leave in one statement; 2 keeps a bad
// command line apart from the 1 of a failed write.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "mksac: %s (mksac --help lists the options)\n", what.c_str());
    return 2;
}

// Accepts the text only when strtol consumes all of it: "12" passes, while "12x" stops at the x
// and fails. Empty text needs its own test, because there the end pointer also rests on the
// terminator. The copy supplies the terminator that a string_view lacks. v is overwritten even
// when the result is false.
bool to_long(std::string_view s, long& v) {
    const std::string t(s);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    v = std::strtol(t.c_str(), &end, 10);
    return !t.empty() && errno == 0 && end != nullptr && *end == '\0';
}

// Works as to_long does, with strtod's wider syntax: "1e3", "inf" and "nan" all count as numbers.
bool to_double(std::string_view s, double& v) {
    const std::string t(s);
    char* end = nullptr;
    errno = 0;
    v = std::strtod(t.c_str(), &end);
    return !t.empty() && errno == 0 && end != nullptr && *end == '\0';
}

// Splits "a,b,c" into numbers; false when one is not a number.
bool numbers(std::string_view s, std::vector<double>& out) {
    out.clear();
    while (true) {
        const std::size_t comma = s.find(',');
        double v = 0;
        // Without a further comma, substr(0, npos) takes all the rest. An empty item fails in
        // to_double, so "1,,2" and "1," are refused.
        if (!to_double(s.substr(0, comma), v)) return false;
        out.push_back(v);
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

// Standard normal values from a seeded mt19937, by the Box-Muller transform, so that a seed gives
// the same samples wherever the tool runs.
struct Gauss {
    std::mt19937 eng;
    bool have = false;
    // Second value of the last Box-Muller pair, valid only while have is true.
    double spare = 0;
    explicit Gauss(unsigned long seed) : eng(static_cast<std::mt19937::result_type>(seed)) {}
    // The half step keeps the result strictly between 0 and 1: a draw of 0 gives 0.5 / 2^32, so
    // the logarithm in next() stays finite.
    double uniform() { return (static_cast<double>(eng()) + 0.5) / 4294967296.0; }
    // Two uniform draws yield two normal values; the first is returned at once and the second on
    // the following call, which draws nothing.
    double next() {
        if (have) {
            have = false;
            return spare;
        }
        // The radius takes its draw before the angle does. Exchanging these two statements would
        // change the samples of every seed.
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        const double th = 2.0 * std::numbers::pi * uniform();
        spare = r * std::sin(th);
        have = true;
        return r * std::cos(th);
    }
};

// Fills y with n samples of the recipe, or returns false with the message in err. By then y may
// already hold n zeros, so a caller must not use it after a failure.
bool generate(std::string_view recipe, long n, std::vector<float>& y, std::string& err) {
    const std::size_t colon = recipe.find(':');
    const std::string_view kind = recipe.substr(0, colon);
    std::vector<double> a;
    // The colon is tested first: npos + 1 wraps to 0, and the whole recipe would be parsed as the
    // number list.
    if (colon == std::string_view::npos || !numbers(recipe.substr(colon + 1), a)) {
        err = "--gen needs KIND:NUMBERS, got '" + std::string(recipe) + "'";
        return false;
    }
    y.assign(static_cast<std::size_t>(n), 0.0f);
    // Checks the count of numbers before a branch indexes a[]; the message shows a range only when
    // hi exceeds lo.
    auto need = [&](std::size_t lo, std::size_t hi) {
        if (a.size() >= lo && a.size() <= hi) return true;
        err = "--gen " + std::string(kind) + " takes " + std::to_string(lo) +
              (hi > lo ? " to " + std::to_string(hi) : "") + " numbers";
        return false;
    };
    if (kind == "constant") {
        if (!need(1, 1)) return false;
        for (auto& v : y) v = static_cast<float>(a[0]);
    } else if (kind == "ramp") {
        if (!need(2, 2)) return false;
        // Each sample is computed from k in double, not by adding the step repeatedly, so rounding
        // does not build up along the ramp.
        for (long k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = static_cast<float>(a[0] + static_cast<double>(k) * a[1]);
    } else if (kind == "noise") {
        if (!need(2, 2)) return false;
        Gauss g(static_cast<unsigned long>(a[0]));
        for (auto& v : y) v = static_cast<float>(a[1] * g.next());
    } else if (kind == "sine") {
        if (!need(2, 3)) return false;
        const double phase = a.size() > 2 ? a[2] : 0.0;
        // A zero period would make the first sample 0/0, which is not a number.
        if (a[1] == 0.0) {
            err = "--gen sine needs a period other than 0";
            return false;
        }
        for (long k = 0; k < n; ++k)
            y[static_cast<std::size_t>(k)] = static_cast<float>(a[0] * std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / a[1] + phase));
    } else if (kind == "ar1") {
        if (!need(3, 3)) return false;
        Gauss g(static_cast<unsigned long>(a[1]));
        // The recursion runs in double and only the stored copy is rounded to float. With
        // ar1:0.5,1,2 the first sample is 2*e(0) and the second 0.5*2*e(0) + 2*e(1).
        double x = 0.0;
        for (auto& v : y) {
            x = a[0] * x + a[2] * g.next();
            v = static_cast<float>(x);
        }
    } else {
        err = "unknown --gen kind '" + std::string(kind) + "'";
        return false;
    }
    return true;
}

// Appends to y as it reads, so values ahead of a faulty token are already there when it returns
// false.
bool read_values(const std::string& path, std::vector<float>& y, std::string& err) {
    std::ifstream in(path);
    if (!in) {
        err = "cannot read " + path;
        return false;
    }
    std::string tok;
    char c = 0;
    auto flush = [&]() {
        // Neighbouring separators leave an empty token, which is no error: in "1, 2" the comma
        // ends the 1 and the blank finds nothing. Hence "1,,2" is two values here, unlike in
        // numbers().
        if (tok.empty()) return true;
        double v = 0;
        if (!to_double(tok, v)) {
            err = "not a number in " + path + ": '" + tok + "'";
            return false;
        }
        y.push_back(static_cast<float>(v));
        tok.clear();
        return true;
    };
    while (in.get(c)) {
        if (c == ' ' || c == ',' || c == '\n' || c == '\t' || c == '\r') {
            if (!flush()) return false;
        } else {
            tok.push_back(c);
        }
    }
    // The last number may end at the end of the file with no separator after it.
    return flush();
}

}  // namespace

int main(int argc, char** argv) {
    sacwrite::File sac;
    std::string out, file, gen;
    // A count of -1 means that --count was not given; 0 is a valid request for a header alone.
    long npts = 0, count = -1;
    double offset = 0.0;
    bool have_npts = false, have_e = false;
    std::vector<std::pair<long, double>> spikes;
    std::vector<std::pair<int, double>> sets;

    for (int i = 1; i < argc; ++i) {
        const std::string_view opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Anything without two leading dashes is the output name, even "-x".
        if (opt.size() < 2 || opt.substr(0, 2) != "--") {
            if (!out.empty()) return usage_error("more than one output file");
            out = argv[i];
            continue;
        }
        // Every option from here on takes a value, and the next argument is used whatever it looks
        // like, so "--npts -5" works.
        if (i + 1 >= argc) return usage_error(std::string(opt) + " needs a value");
        const std::string_view val = argv[++i];
        long l = 0;
        double d = 0;
        if (opt == "--order") {
            if (val != "big" && val != "little") return usage_error("--order is big or little");
            sac.little = val == "little";
        } else if (opt == "--npts") {
            if (!to_long(val, npts)) return usage_error("--npts needs an integer");
            have_npts = true;
        } else if (opt == "--count") {
            if (!to_long(val, count) || count < 0) return usage_error("--count needs an integer >= 0");
        } else if (opt == "--delta" || opt == "--b") {
            if (!to_double(val, d)) return usage_error(std::string(opt) + " needs a number");
            sac.setf(opt == "--delta" ? sacwrite::kDelta : sacwrite::kB, static_cast<float>(d));
        } else if (opt == "--leven" || opt == "--nvhdr") {
            if (!to_long(val, l)) return usage_error(std::string(opt) + " needs an integer");
            sac.seti(opt == "--leven" ? sacwrite::kLeven : sacwrite::kNvhdr, static_cast<std::int32_t>(l));
        } else if (opt == "--set") {
            const std::size_t eq = val.find('=');
            const int w = sacwrite::word_number(val.substr(0, eq));
            if (eq == std::string_view::npos || w == 0) return usage_error("--set NAME=VALUE with a numeric header word");
            if (!to_double(val.substr(eq + 1), d)) return usage_error("--set needs a number after '='");
            // Held back until all options are read, so --set DELTA=2 beats --delta wherever the
            // two stand on the line.
            sets.emplace_back(w, d);
            if (w == sacwrite::kE) have_e = true;
            // NPTS set by name acts like --npts: it also gives the default sample count and is
            // written again at the end.
            if (w == sacwrite::kNpts) {
                npts = static_cast<long>(d);
                have_npts = true;
            }
        } else if (opt == "--kstnm") {
            sac.setk(sacwrite::kKstnm, val);
        } else if (opt == "--file") {
            file = val;
        } else if (opt == "--gen") {
            gen = val;
        } else if (opt == "--offset") {
            if (!to_double(val, offset)) return usage_error("--offset needs a number");
        } else if (opt == "--spike") {
            const std::size_t colon = val.find(':');
            if (colon == std::string_view::npos || !to_long(val.substr(0, colon), l) || l < 1 ||
                !to_double(val.substr(colon + 1), d))
                return usage_error("--spike needs I:V with I >= 1");
            spikes.emplace_back(l, d);
        } else if (opt == "--truncate") {
            if (!to_long(val, l) || l < 0) return usage_error("--truncate needs a byte count >= 0");
            sac.truncate = l;
        } else {
            return usage_error("unknown option " + std::string(opt));
        }
    }
    if (out.empty()) return usage_error("no output file named");
    if (!file.empty() && !gen.empty()) return usage_error("--file and --gen exclude each other");

    std::vector<float> y;
    std::string err;
    if (!file.empty()) {
        if (!read_values(file, y, err)) return usage_error(err);
        // With --file, a count shortens the samples or pads them with zeros.
        if (count >= 0) y.resize(static_cast<std::size_t>(count), 0.0f);
    } else {
        // A negative NPTS gives no samples, yet still reaches the header as it was given.
        const long n = count >= 0 ? count : (have_npts ? std::max(npts, 0L) : 100L);
        if (gen.empty()) y.assign(static_cast<std::size_t>(n), 0.0f);
        else if (!generate(gen, n, y, err)) return usage_error(err);
    }
    if (offset != 0.0)
        for (auto& v : y) v = static_cast<float>(v + offset);
    for (const auto& [k, v] : spikes) {
        // The parser has ensured k >= 1, so the cast and the k - 1 below cannot wrap; only the
        // upper end needs y's final size.
        if (static_cast<std::size_t>(k) > y.size()) return usage_error("--spike beyond the last sample");
        y[static_cast<std::size_t>(k - 1)] = static_cast<float>(y[static_cast<std::size_t>(k - 1)] + v);
    }

    // Named words first, so that E follows the final B and DELTA; an explicit E or NPTS wins.
    auto apply_sets = [&](bool only_e) {
        for (const auto& [w, v] : sets) {
            if (only_e && w != sacwrite::kE) continue;
            // Words 71 to 110 are integers, so a fraction given with --set is dropped there.
            if (w <= sacwrite::kFloatWords) sac.setf(w, static_cast<float>(v));
            else sac.seti(w, static_cast<std::int32_t>(v));
        }
    };
    apply_sets(false);
    // Computes E from the B and DELTA in place now: B 10, DELTA 0.5 and 5 samples give 10 + 4*0.5
    // = 12. y is empty afterwards.
    sac.set_samples(std::move(y));
    if (have_e) apply_sets(true);
    // With --count 10 --npts 12, set_samples has stored 10 and this puts 12 in its place; E still
    // belongs to 10 samples.
    if (have_npts) sac.seti(sacwrite::kNpts, static_cast<std::int32_t>(npts));
    if (!sac.write(out)) {
        std::fprintf(stderr, "mksac: cannot write %s: %s\n", out.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
