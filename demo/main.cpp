// main.cpp - noisesim: writes a synthetic station record with a known noise spectrum as SAC files,
// with the spectrum and the list of transients, for the demonstration of noisedens; and, as
// `noisesim week`, a week of a broadband station as miniSEED day files with its StationXML; `noisesim
// archive` and `noisesim network` (archive.cpp, netfiles.cpp).
#include "noisesim.h"
#include "spectral.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

using namespace noisesim;

// The defaults quoted here are the initial values of the variables in main(); change both
// together.
const char* kUsage =
    "Usage: noisesim [options] DIR\n"
    "       noisesim week [options] DIR   (noisesim week --help tells more)\n"
    "       noisesim archive [options] DIR   (an SDS archive of many channel-days)\n"
    "       noisesim network [options] DIR   (a network of half a year with a known truth)\n"
    "\n"
    "Writes a synthetic vertical broadband record into the folder DIR (made if missing):\n"
    "Gaussian noise with a known spectrum - a red background and a secondary microseism\n"
    "peak near 0.15 Hz, in counts - plus a regional earthquake, the surface waves of a\n"
    "teleseism and three one-sample glitches.  The record is cut into SAC files of equal\n"
    "length, XX.DEMO.00.BHZ.01.SAC, .02, ..., which noisedens reads as pieces of one or\n"
    "more files.  The same options give the same samples.\n"
    "\n"
    "DIR/known.txt holds the input spectrum at 50 frequencies per decade: 1 frequency (Hz),\n"
    "2 noise (counts^2/Hz), 3 the transients' density averaged over the whole record and\n"
    "4 the sum of both, which is what a plain average of section spectra tends to.  Its\n"
    "header lists the transients with their times and files.\n"
    "\n"
    "Options:\n"
    "  --hours H         length of the record in hours (default 4)\n"
    "  --sps N           samples per second (default 20)\n"
    "  --file-minutes M  length of each SAC file in minutes (default 20)\n"
    "  --seed N          seed of the random numbers (default 20240409)\n"
    "  --clean           no transients: noise alone\n"
    "  -h, --help        show this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 a wrong command line.\n";

// The defaults for days, seed and record length repeat the initial values in week_main(), while
// the default encoding is the one a fresh MseedFormat carries.
const char* kWeekUsage =
    "Usage: noisesim week [options] DIR\n"
    "\n"
    "Writes a week of the vertical broadband channel XX.WEEK.00.BHZ at 20 samples/s from\n"
    "2024-04-09T00:00:00Z into the folder DIR (made if missing): Gaussian noise of a known\n"
    "background in ground acceleration between Peterson's low- and high-noise models, with\n"
    "cultural noise at 1-10 Hz by local day (UTC+8; up to +10 dB, nothing at night), a\n"
    "two-day microseism storm (0.1-0.3 Hz, +15 dB), earthquakes, glitches, a 40-minute gap\n"
    "and a dead hour (constant samples), recorded by a 120 s broadband velocity sensor and a\n"
    "24-bit digitiser with a decimating FIR filter.  The same options give the same files.\n"
    "\n"
    "Files: XX.WEEK.00.BHZ.YYYY.DDD.mseed, one miniSEED file per day (UTC);\n"
    "XX.WEEK.00.BHZ.xml, the instrument (StationXML 1.1); background.tsv, the background\n"
    "without transients in dB re 1 (m/s^2)^2/Hz averaged over every clock hour, a column per\n"
    "frequency (200 from 0.005 to 10 Hz); events.tsv, what happens when: kind (storm, quake,\n"
    "glitch, gap, dead_hour, cultural_peak), start and end (UTC), and what it is.\n"
    "\n"
    "Options:\n"
    "  --days N            days from the start, 1 to 7 (default 7); later events are left out\n"
    "  --seed N            seed of the random numbers (default 20240409)\n"
    "  --encoding E        steim1, steim2 (default), int32, float32 or float64; the integer\n"
    "                      encodings store the counts rounded to whole numbers\n"
    "  --record-length B   bytes per record, a power of two from 256 to 1048576 (default 4096)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 a wrong command line.\n";

// Returns the exit status for a wrong command line, so that a caller can write "return
// usage(...)". The message goes to stderr, whereas the --help texts go to stdout.
int usage(const std::string& why) {
    std::fprintf(stderr, "noisesim: %s\n(noisesim --help shows the usage)\n", why.c_str());
    return 2;
}

// Takes the whole argument or nothing: end == s means no digits, a character left at end rejects
// "4h", errno catches a value out of range and isfinite turns away "inf" and "nan". v is
// overwritten even on failure, so callers pass a scratch variable.
bool number(const char* s, double& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s, &end);
    return end != s && *end == '\0' && errno == 0 && std::isfinite(v);
}

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Quake: return "earthquake";
        case Kind::Surface: return "surface waves";
        case Kind::Spike: return "glitch";
    }
    return "";
}

// Files count from 1. Two digits are a minimum, not a limit: 7 gives ".07.SAC" and 100 gives
// ".100.SAC". The writing loop and both lists of transients build their names here, which keeps
// them in agreement.
std::string file_name(const Station& st, int i) {
    char num[16];
    std::snprintf(num, sizeof num, "%02d", i);
    return st.net + "." + st.sta + "." + st.loc + "." + st.cha + "." + num + ".SAC";
}

// The input spectrum at log-spaced frequencies; the transient density is averaged over the
// record's frequencies in each step so that its fine structure does not hide the level.
bool write_known(const std::string& path, const Recipe& r, const Record& rec, long perfile,
                 const Station& st, std::string& err) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    const Model& m = r.model;
    // Index of the highest frequency bin. The bins lie df apart, the inverse of the record's
    // length: 4 hours at 20 samples/s are 288000 samples, so df is about 6.9e-5 Hz and nh is
    // 144000. rec.tpsd is read by this index.
    const long nh = r.nsamp / 2;
    const double df = r.sps / r.nsamp;
    std::fprintf(f, "# noisesim: input spectrum of a synthetic record of %ld samples at %g samples/s\n",
                 r.nsamp, r.sps);
    std::fprintf(f, "# noise model (counts^2/Hz): %g * (1 + (%g Hz / sqrt(f^2 + (%g Hz)^2))^%g)"
                    " + %g * exp(-ln(f / %g Hz)^2 / (2 * %g^2))\n",
                 m.bg_level, m.bg_knee_hz, m.floor_hz, m.bg_slope, m.mic_level, m.mic_hz,
                 m.mic_width);
    std::fprintf(f, "# transients (time in s from the start of the record, file, amplitude in counts):\n");
    for (const Transient& t : r.transients) {
        // Sample at which the transient starts; the division by perfile finds its file. With 24000
        // samples per file, a start at 3000 s is sample 60000, 60000 / 24000 = 2, hence file 3. A
        // long transient may run on into later files, which are not named.
        long i = static_cast<long>(t.t0 * r.sps);
        std::fprintf(f, "#   %-13s at %8.1f s  %s  amplitude %g", kind_name(t.kind), t.t0,
                     file_name(st, static_cast<int>(i / perfile) + 1).c_str(), t.amp);
        // dur depends on the kind: the S-P time of an earthquake, but the length of the wave train
        // for surface waves. A glitch has neither line.
        if (t.kind == Kind::Quake)
            std::fprintf(f, "  %g to %g Hz, S-P %g s", t.f1, t.f2, t.dur);
        if (t.kind == Kind::Surface)
            std::fprintf(f, "  %g to %g Hz over %g s", t.f1, t.f2, t.dur);
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "# freq_Hz\tnoise\ttransients\tnoise+transients\n");
    const double step = std::pow(10.0, 1.0 / 50.0);
    // Starts at the fourth bin and goes up by a factor of about 1.047. The slack of 1e-9 keeps a
    // last point at half the sampling rate from being lost to the rounding that repeated
    // multiplication builds up.
    for (double fr = 4.0 * df; fr <= 0.5 * r.sps * (1.0 + 1e-9); fr *= step) {
        // The bins within half a step on either side of fr. At fr = 100 df the limits 97.7 and
        // 102.3 give bins 98 to 102, five in all.
        long k0 = static_cast<long>(std::ceil(fr / std::sqrt(step) / df));
        long k1 = static_cast<long>(std::floor(fr * std::sqrt(step) / df));
        if (k1 > nh) k1 = nh;
        // At the low end a step can be narrower than a bin and hold none: fr = 4.19 df gives k0 =
        // 5 and k1 = 4. The nearest bin, 4, is taken then, which also keeps the divisor below from
        // being 0.
        if (k0 > k1) k0 = k1 = std::lround(fr / df);
        double tr = 0.0;
        for (long k = k0; k <= k1; ++k) tr += rec.tpsd[k];
        tr /= static_cast<double>(k1 - k0 + 1);
        double nz = noise_psd(m, fr);
        std::fprintf(f, "%.6g\t%.6g\t%.6g\t%.6g\n", fr, nz, tr, nz + tr);
    }
    bool ok = std::ferror(f) == 0;
    // fclose stands first in the condition so that the file is closed even when an earlier write
    // has failed.
    if (std::fclose(f) != 0 || !ok) {
        err = path + ": write failed";
        return false;
    }
    return true;
}

// Makes one level only, so the parent folder must exist. Unlike the writers, which hand back err,
// it prints its own message; callers just return 1.
bool make_dir(const char* dir) {
    if (::mkdir(dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "noisesim: %s: %s\n", dir, std::strerror(errno));
        return false;
    }
    return true;
}

// Runs `noisesim week`; argv[0] is the word "week", so options start at 1. The whole command line
// is checked before the scenario is built and the folder made, so a wrong option leaves nothing on
// disk.
int week_main(int argc, char** argv) {
    double days = 7.0, seed = 20240409.0, reclen = 4096.0;
    MseedFormat fmt;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kWeekUsage, stdout);
            return 0;
        }
        if (a == "--encoding") {
            // The test for a following argument comes first, since parse_encoding must not be
            // given the null pointer that ends argv.
            if (i + 1 >= argc || !parse_encoding(argv[i + 1], fmt.encoding))
                return usage("option --encoding needs steim1, steim2, int32, float32 or float64");
            ++i;
            continue;
        }
        // The three options share one test for a whole number. The nested conditional below yields
        // a variable, not a value, so the assignment lands in days, seed or reclen.
        if (a == "--days" || a == "--seed" || a == "--record-length") {
            double v = 0.0;
            if (i + 1 >= argc || !number(argv[i + 1], v) || v <= 0.0 || v != std::floor(v))
                return usage("option " + a + " needs a whole number above 0");
            ++i;
            (a == "--days" ? days : a == "--seed" ? seed : reclen) = v;
            continue;
        }
        if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        if (dir) return usage("one folder only");
        dir = argv[i];
    }
    if (!dir) return usage("name the folder to write into");
    if (days > 7) return usage("the week has 7 days at most");
    // Up to 1e15 a double holds every whole number exactly, so the seed reaches the generator as
    // it was typed.
    if (seed > 1e15) return usage("the seed is a whole number below 1e15");
    if (!valid_record_length(static_cast<long>(reclen)))
        return usage("the record length is a power of two from 256 to 1048576 bytes");
    fmt.reclen = static_cast<int>(reclen);

    Week w = week_scenario(static_cast<int>(days), static_cast<std::uint64_t>(seed));
    std::string err;
    if (!make_dir(dir)) return 1;
    if (!write_week(w, dir, fmt, err)) {
        std::fprintf(stderr, "noisesim: %s\n", err.c_str());
        return 1;
    }
    const Station& st = w.station;
    const std::string cha = st.net + "." + st.sta + "." + st.loc + "." + st.cha;
    std::printf("noisesim: %d day file%s of %s at %g samples/s (%s, %d-byte records), %s.xml,\n"
                "noisesim: background.tsv and events.tsv in %s\n",
                w.days, w.days > 1 ? "s" : "", cha.c_str(), w.sps, encoding_name(fmt.encoding), fmt.reclen,
                cha.c_str(), dir);
    // The cultural peaks are left out of this summary on the terminal; the other events are listed
    // one per line.
    for (const Event& e : week_events(w))
        if (e.kind != "cultural_peak")
            std::printf("noisesim:   %-9s %s to %s\n", e.kind.c_str(), iso_time(e.start).c_str(),
                        iso_time(e.end).c_str());
    return 0;
}

}  // namespace

// A subcommand counts only as the first argument, and it takes the place of argv[0] in what is
// passed on. A folder that is itself called "week" therefore has to be given as "./week". Without
// a subcommand the SAC record is written here: options, recipe, synthesis, pieces, then known.txt.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "week") == 0) return week_main(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "archive") == 0) return noisesim::archive_main(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "network") == 0) return noisesim::network_main(argc - 1, argv + 1);
    double hours = 4.0, sps = 20.0, minutes = 20.0, seed = 20240409.0;
    bool clean = false;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--clean") {
            clean = true;
            continue;
        }
        // Fractions are allowed here, as --hours 0.5 makes sense; the seed, which shares this
        // branch, is tested for a whole number after the loop.
        if (a == "--hours" || a == "--sps" || a == "--file-minutes" || a == "--seed") {
            double v = 0.0;
            if (i + 1 >= argc || !number(argv[i + 1], v) || v <= 0.0)
                return usage("option " + a + " needs a number above 0");
            ++i;
            (a == "--hours" ? hours : a == "--sps" ? sps : a == "--file-minutes" ? minutes : seed) = v;
            continue;
        }
        if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        if (dir) return usage("one folder only");
        dir = argv[i];
    }
    if (!dir) return usage("name the folder to write into");
    if (seed != std::floor(seed) || seed > 1e15) return usage("the seed is a whole number");

    Recipe r = demo_recipe(hours, sps);
    r.seed = static_cast<std::uint64_t>(seed);
    // The list is emptied before the synthesis, so the samples, known.txt and the closing summary
    // agree that there are no transients.
    if (clean) r.transients.clear();
    // 20 minutes at 20 samples/s make 24000 samples. A very short length can round to 0, which the
    // next test refuses; the loop over the files would not advance with it.
    long perfile = std::lround(minutes * 60.0 * sps);
    if (r.nsamp < 16 || perfile < 1) return usage("the record or its files would be empty");
    // Only a note: the files are written at the length asked for.
    if (perfile > spectral::kMaxSamples)
        std::fprintf(stderr, "noisesim: note: files of %ld samples; noisedens reads at most %d "
                             "samples of a piece\n", perfile, spectral::kMaxSamples);

    Record rec;
    std::string err;
    // A failure here counts as a wrong command line, status 2, and comes before the folder is
    // made.
    if (!synthesize(r, rec, err)) return usage(err);
    if (!make_dir(dir)) return 1;
    Station st;
    std::string base = std::string(dir) + "/";
    int nfiles = 0;
    // Cuts the record into pieces of perfile samples, the last one taking what is left: 306000
    // samples in pieces of 24000 give 12 full files and a thirteenth of 18000. Each file gets its
    // start as i0 / sps, in seconds from the start of the record.
    for (long i0 = 0; i0 < r.nsamp; i0 += perfile) {
        long n = r.nsamp - i0 < perfile ? r.nsamp - i0 : perfile;
        std::string name = file_name(st, ++nfiles);
        if (!write_sac(base + name, rec.x.data() + i0, n, sps, i0 / sps, st, err)) {
            std::fprintf(stderr, "noisesim: %s\n", err.c_str());
            return 1;
        }
    }
    // Comes after the pieces and takes the same perfile and station, on which the file names in
    // its header depend.
    if (!write_known(base + "known.txt", r, rec, perfile, st, err)) {
        std::fprintf(stderr, "noisesim: %s\n", err.c_str());
        return 1;
    }
    // Length of the last piece: in the example above, 306000 - 12 * 24000 = 18000. It is mentioned
    // only when it differs from the others.
    long last = r.nsamp - (nfiles - 1) * perfile;
    std::printf("noisesim: %ld samples at %g samples/s in %d SAC file%s of %ld", r.nsamp, sps, nfiles,
                nfiles > 1 ? "s" : "", perfile < r.nsamp ? perfile : r.nsamp);
    if (last != perfile && nfiles > 1) std::printf(" (the last %ld)", last);
    std::printf(", and known.txt, in %s\n", dir);
    for (const Transient& t : r.transients)
        std::printf("noisesim:   %-13s at %7.1f s in %s\n", kind_name(t.kind), t.t0,
                    file_name(st, static_cast<int>(static_cast<long>(t.t0 * sps) / perfile) + 1).c_str());
    return 0;
}
