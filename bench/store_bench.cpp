// store_bench.cpp - the survey store's layouts measured on the windows of real runs: the bytes a
// channel-day takes in layout 2 and in layout 3, for the generator's week at 20 samples/s and for a
// day at 1 sample/s, and the time to write and to read a channel-year of windows (8760) in each.
//
// The records are generated once into the build tree (noisesim's week scenario, Steim-2 in
// 4096-byte records, its StationXML) and surveyed with the default settings into a store of layout
// 2, which keeps the values exactly; the windows read back from it are then written into fresh
// stores of each layout, one transaction per window as a run writes them.  Times are the least of
// three repetitions, wall clock and processor time of this process.  Usage: store_bench [--quick]
// (--quick: one repetition).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "noisesim.h"
#include "store.h"
#include "survey_run.h"

namespace {

namespace fs = std::filesystem;
using survey::Store;
using survey::WindowResult;

const fs::path g_data = STORE_BENCH_DATA;
constexpr survey::Time kHourUs = 3600LL * survey::kSecond;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A survey's windows: the scenario's records written once into `name`, then `noisesurvey run`'s
// windows of them, read back exactly from a store of layout 2.
struct Source {
    std::string name;
    int days = 0;
    double sps = 0;
    std::vector<WindowResult> windows;
};

bool survey_of(Source& s) {
    const fs::path dir = g_data / s.name;
    noisesim::Week w = noisesim::week_scenario(s.days, 20240409);
    w.sps = s.sps;
    w.instrument.fir_rate = 2 * s.sps;
    w.instrument.gain_freq = std::min(1.0, 0.1 * s.sps);  // below the Nyquist frequency
    const fs::path stamp = dir / "complete";
    std::string err;
    if (!fs::exists(stamp)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::fprintf(stderr, "store_bench: writing %d day(s) at %g samples/s into %s\n", s.days, s.sps, dir.c_str());
        if (!noisesim::write_week(w, dir.string(), {noisesim::Encoding::Steim2, 4096}, err)) {
            std::fprintf(stderr, "store_bench: %s\n", err.c_str());
            return false;
        }
        std::ofstream(stamp) << "written\n";
    }
    const fs::path exact = dir / "exact.sqlite";
    if (!fs::exists(exact)) {
        {
            Store empty;
            empty.create_as(2, 4096);
            if (!empty.open(exact.string(), Store::Mode::read_write, err)) {
                std::fprintf(stderr, "store_bench: %s\n", err.c_str());
                return false;
            }
        }
        survey::RunOptions o;
        o.store = exact.string();
        o.channel = survey::channel_text({w.station.net, w.station.sta, w.station.loc, w.station.cha});
        o.response = survey::ResponseKind::StationXml;
        o.response_file = (dir / (o.channel + ".xml")).string();
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".mseed") o.files.push_back(e.path().string());
        std::sort(o.files.begin(), o.files.end());
        if (survey::run_survey(o) > 1) return false;
    }
    Store in;
    if (!in.open(exact.string(), Store::Mode::read_only, err) || in.layout() != 2) {
        std::fprintf(stderr, "store_bench: %s\n", err.empty() ? "the exact store is not of layout 2" : err.c_str());
        return false;
    }
    std::vector<std::string> channels;
    std::vector<survey::SettingsCount> hashes;
    if (!in.channels(channels, err) || channels.size() != 1 || !in.settings_of(channels[0], hashes, err) ||
        hashes.size() != 1)
        return false;
    return in.windows(channels[0], hashes[0].hash, INT64_MIN, INT64_MAX,
                      [&](const Store::StoredWindow& sw) { return s.windows.push_back(sw.result), true; }, err);
}

// The source's windows tiled over `count` windows, each copy shifted by the source's span.
std::vector<WindowResult> tiled(const Source& s, std::size_t count) {
    std::vector<WindowResult> out;
    const survey::Time span = s.days * 24 * kHourUs;
    for (std::size_t k = 0; out.size() < count; ++k)
        for (const WindowResult& w : s.windows) {
            if (out.size() == count) break;
            WindowResult c = w;
            c.start += static_cast<survey::Time>(k) * span;
            c.end += static_cast<survey::Time>(k) * span;
            out.push_back(std::move(c));
        }
    return out;
}

struct Timing {
    double wall = 1e300, cpu = 1e300;
    void keep(double w, double c) { wall = std::min(wall, w), cpu = std::min(cpu, c); }
};

// The stores compared: layout 2 as it was made, layout 3 in a run's pages and in a merge's.
struct Kind {
    const char* name;
    int layout, page_bytes;
};
const Kind kKinds[] = {{"layout 2", 2, 4096},
                       {"layout 3", 3, survey::kPageBytes},
                       {"3, merged", 3, survey::kCollectionPageBytes}};

// Writes the windows into a new store at `path`, one transaction each; false on failure.
bool write_store(const fs::path& path, const Kind& kind, const std::vector<WindowResult>& windows,
                 Timing* t = nullptr) {
    for (const char* extra : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + extra);
    const double w0 = wall_now(), c0 = cpu_now();
    Store s;
    s.create_as(kind.layout, kind.page_bytes);
    std::string err;
    if (!s.open(path.string(), Store::Mode::read_write, err)) return std::fprintf(stderr, "%s\n", err.c_str()), false;
    for (const WindowResult& w : windows)
        if (s.put(w, false, err, 1704153600LL * survey::kSecond) != survey::PutResult::written)
            return std::fprintf(stderr, "%s\n", err.c_str()), false;
    s.close();
    if (t) t->keep(wall_now() - w0, cpu_now() - c0);
    return true;
}

// Reads every window of the store back, as the report does; returns the bands read.
long read_store(const fs::path& path, const WindowResult& like, Timing& t) {
    const double w0 = wall_now(), c0 = cpu_now();
    Store s;
    std::string err;
    long bands = 0;
    if (!s.open(path.string(), Store::Mode::read_only, err) ||
        !s.windows(like.channel, like.settings, INT64_MIN, INT64_MAX,
                   [&](const Store::StoredWindow& w) { return bands += static_cast<long>(w.result.bands.size()), true; },
                   err))
        return std::fprintf(stderr, "%s\n", err.c_str()), -1;
    s.close();
    t.keep(wall_now() - w0, cpu_now() - c0);
    return bands;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 && std::strcmp(argv[1], "--quick") == 0 ? 1 : 3;
    fs::create_directories(g_data);
    Source week{"week20", 7, 20.0, {}}, day{"day1", 1, 1.0, {}};
    for (Source* s : {&week, &day})
        if (!survey_of(*s)) return 1;

    std::printf("bytes per channel-day (store file size / days; layout 3 in pages of %d bytes as a run makes "
                "it, of %d as a merge does; in brackets layout 2's bytes over layout 3's)\n",
                survey::kPageBytes, survey::kCollectionPageBytes);
    std::printf("%-36s %8s %10s %18s %18s\n", "what", "windows", kKinds[0].name, kKinds[1].name, kKinds[2].name);
    for (const Source* s : {&week, &day}) {
        const std::string what = std::to_string(s->days) + " day(s) at " + std::to_string(static_cast<int>(s->sps)) +
                                 " samples/s, " + std::to_string(s->windows[0].bands.size()) + " bands";
        for (std::size_t count : {s->windows.size(), std::size_t{8760}}) {
            const std::vector<WindowResult> ws = tiled(*s, count);
            const double days = static_cast<double>(count) / (s->windows.size() / static_cast<double>(s->days));
            double size[3] = {};
            for (int k = 0; k < 3; ++k) {
                const fs::path p = g_data / (s->name + "-" + std::to_string(count) + "-" + std::to_string(k) + ".sqlite");
                if (!write_store(p, kKinds[k], ws)) return 1;
                size[k] = static_cast<double>(fs::file_size(p)) / days;
            }
            std::printf("%-36s %8zu %10.0f %10.0f (%5.2f) %10.0f (%5.2f)\n",
                        (count == s->windows.size() ? what : "  its windows tiled over a year").c_str(), count,
                        size[0], size[1], size[0] / size[1], size[2], size[0] / size[2]);
        }
    }

    std::printf("\na channel-year of windows (8760 hours) at 20 samples/s: seconds, least of %d\n", repetitions);
    std::printf("%-10s %10s %10s %10s %10s %12s\n", "store", "write", "(cpu)", "read", "(cpu)", "file bytes");
    const std::vector<WindowResult> year = tiled(week, 8760);
    for (const Kind& kind : kKinds) {
        const fs::path p = g_data / ("year-" + std::to_string(&kind - kKinds) + ".sqlite");
        Timing w, r;
        long bands = 0;
        for (int k = 0; k < repetitions; ++k) {
            if (!write_store(p, kind, year, &w)) return 1;
            bands = read_store(p, year[0], r);
            if (bands < 0) return 1;
        }
        std::printf("%-10s %10.3f %10.3f %10.3f %10.3f %12ju  (%ld bands read)\n", kind.name, w.wall, w.cpu, r.wall,
                    r.cpu, static_cast<std::uintmax_t>(fs::file_size(p)), bands);
    }
    return 0;
}
