// archive.cpp - `noisesim archive`: an SDS archive of many channel-days of background noise, for
// measuring what a survey of a network costs.  A few distinct days are synthesized and written
// again under every channel's name, so that a large archive is quick to make.
#include "noisesim.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "response.h"

namespace noisesim {

namespace {

// Goes to stdout for --help and to stderr after an error. The defaults, start date and station
// codes in it are separate literals in archive_main, so a change there needs one here too.
const char* kArchiveUsage =
    "Usage: noisesim archive [options] DIR\n"
    "\n"
    "Writes an SDS archive into DIR (made if missing): CHANNELS channels of station codes\n"
    "S001, S002, ... (network NET, location 00, channel code CHA), each with DAYS day files\n"
    "DIR/YEAR/NET/STA/CHA.D/NET.STA.00.CHA.D.YEAR.DDD of Gaussian background noise in counts\n"
    "(a red background and a secondary microseism peak, no transients), Steim-2 in 4096-byte\n"
    "records.  DISTINCT days are synthesized and written again under every name, channel c\n"
    "taking day (c + d) mod DISTINCT on its day d.  The same options give the same files.\n"
    "\n"
    "Options:\n"
    "  --channels N    channels (default 1)\n"
    "  --days D        days per channel from 2024-04-09 (default 1)\n"
    "  --sps R         samples per second (default 1)\n"
    "  --net NN        network code (default XX)\n"
    "  --cha CCC       channel code (default LHZ)\n"
    "  --distinct K    distinct days synthesized (default 2)\n"
    "  --seed N        seed of the random numbers (default 20240409)\n"
    "  -h, --help      show this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 a wrong command line.\n";

// Returns the exit status for a wrong command line, so a caller can report and leave in one return
// statement.
int usage(const std::string& why) {
    std::fprintf(stderr, "noisesim archive: %s\n%s", why.c_str(), kArchiveUsage);
    return 2;
}

// Accepts a whole decimal argument of at least 1 and leaves v untouched otherwise. "12x" fails on
// the leftover text and "0" on the range. errno is cleared first because strtol sets it on
// overflow but never resets it.
bool whole(const char* s, long& v) {
    char* end = nullptr;
    errno = 0;
    const long x = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || x < 1) return false;
    v = x;
    return true;
}

}  // namespace

// Checks the whole command line and synthesizes the pool before the first folder is made, so
// status 2 means nothing was written.
int archive_main(int argc, char** argv) {
    long channels = 1, days = 1, distinct = 2, seed = 20240409;
    double sps = 1.0;
    std::string net = "XX", cha = "LHZ";
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments are taken in order, so a wrong one ahead of --help is reported instead.
        if (a == "-h" || a == "--help") {
            std::fputs(kArchiveUsage, stdout);
            return 0;
        }
        if (a == "--channels" || a == "--days" || a == "--distinct" || a == "--seed") {
            long v = 0;
            if (i + 1 >= argc || !whole(argv[i + 1], v)) return usage("option " + a + " needs a whole number above 0");
            ++i;
            (a == "--channels" ? channels : a == "--days" ? days : a == "--distinct" ? distinct : seed) = v;
            continue;
        }
        if (a == "--sps") {
            char* end = nullptr;
            // strtod sets end before *end is read. The negated comparison also turns away NaN, for
            // which a plain "<= 0" would be false.
            if (i + 1 >= argc || !((sps = std::strtod(argv[i + 1], &end)) > 0) || *end != '\0' || sps > 1000)
                return usage("option --sps needs a rate above 0 and at most 1000");
            ++i;
            continue;
        }
        if (a == "--net" || a == "--cha") {
            const std::size_t most = a == "--net" ? 2 : 3;
            // strspn must span the whole argument. The code becomes part of folder and file names,
            // so a slash or dot must not get in.
            if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0 || std::strlen(argv[i + 1]) > most ||
                std::strspn(argv[i + 1], "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::strlen(argv[i + 1]))
                return usage("option " + a + " needs up to " + std::to_string(most) + " capitals or digits");
            (a == "--net" ? net : cha) = argv[++i];
            continue;
        }
        if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        if (dir) return usage("one folder only");
        dir = argv[i];
    }
    if (!dir) return usage("name the folder to write into");
    if (channels > 9999 || days > 3660 || distinct > 366) return usage("at most 9999 channels, 3660 days, 366 distinct days");
    const double per_day = 86400.0 * sps;
    // A rate of 0.5 gives 43200 samples and passes; 0.001 gives 86.4 and is refused.
    if (per_day != std::floor(per_day) || static_cast<long>(per_day) % 2 != 0)
        return usage("a day must hold an even whole number of samples");

    // The distinct days, synthesized once each.
    const long k = std::min(distinct, days * channels);
    std::vector<std::vector<float>> pool;
    for (long d = 0; d < k; ++d) {
        Recipe r;
        r.sps = sps;
        r.nsamp = static_cast<long>(per_day);
        // Consecutive seeds tell the days apart, so day 1 of seed 7 has the same recipe as day 0
        // of seed 8.
        r.seed = static_cast<std::uint64_t>(seed) + static_cast<std::uint64_t>(d);
        Record rec;
        std::string err;
        if (!synthesize(r, rec, err)) return usage(err);
        pool.push_back(std::move(rec.x));
    }

    const Time start = resp::days_from_civil(2024, 4, 9) * 86400 * kSecond;
    std::vector<double> x(static_cast<std::size_t>(per_day));
    long files = 0;
    for (long c = 0; c < channels; ++c) {
        char sta[8];
        // The limit of 9999 channels keeps the longest code, S9999, within sta.
        std::snprintf(sta, sizeof sta, "S%03ld", c + 1);
        // Day 100 of 2024 is April 9 (31 + 29 + 31 + 9), the same date as start.
        Station st{net, sta, "00", cha, 2024, 100};
        for (long d = 0; d < days; ++d) {
            const Time t = start + d * 86400 * kSecond;
            const std::string folder = sds_folder(dir, st, t);
            std::string err;
            if (!make_dirs(folder, err)) {
                std::fprintf(stderr, "noisesim: %s\n", err.c_str());
                return 1;
            }
            // With k = 2, channel 0 takes days 0, 1, 0 and channel 1 takes 1, 0, 1.
            const std::vector<float>& day = pool[static_cast<std::size_t>((c + d) % k)];
            // Widens the floats into the buffer shared by all files; each pooled day must hold at
            // least x.size() samples.
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = day[i];
            MseedWriter w(st, sps, MseedFormat{});
            const std::string path = folder + "/" + sds_file(st, t);
            // The first step to fail ends the run, and close counts as one. Files finished earlier
            // stay on disk.
            if (!w.open(path, err) || !w.write(t, x.data(), static_cast<long>(x.size()), err) || !w.close(err)) {
                std::fprintf(stderr, "noisesim: %s\n", err.c_str());
                return 1;
            }
            ++files;
        }
    }
    std::printf("noisesim: %ld day files of %ld channels %s.S001.00.%s ... at %g samples/s in %s\n", files,
                channels, net.c_str(), cha.c_str(), sps, dir);
    return 0;
}

}  // namespace noisesim
