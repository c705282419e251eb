// input_bench.cpp - the growth of the survey's input layer with its input, a case per doubling:
// records each one sample late (every record a segment and a run of its own), in time order and
// back to front; and a SAC file at 1000 samples/s read whole, with the peak memory of the read
// measured in a fresh process.  Time per record (or per sample) must stay flat from case to case,
// and so must the SAC read's memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <libmseed.h>

#include "sacwrite.h"
#include "survey_input.h"

namespace {

namespace fs = std::filesystem;

const fs::path g_data = INPUT_BENCH_DATA;

struct CountingSink : survey::SegmentSink {
    std::int64_t taken = 0, segments = 0;
    void samples(const survey::Segment&, std::span<const double> block) override {
        taken += static_cast<std::int64_t>(block.size());
    }
    void finished(const survey::Segment&) override { ++segments; }
};

void append_record(char* rec, int len, void* out) { static_cast<std::string*>(out)->append(rec, len); }

// `records` records of 100 samples at 100 samples/s, each due one sample after the previous one's
// end, written once (back to front when `reversed`).
std::string late_records(std::int64_t records, bool reversed) {
    const fs::path path = g_data / ("late_" + std::to_string(records) + (reversed ? "_reversed" : "") + ".mseed");
    if (fs::exists(path)) return path.string();
    fs::create_directories(g_data);
    std::vector<std::string> recs(static_cast<std::size_t>(records));
    std::vector<std::int32_t> x(100);
    for (std::int64_t k = 0; k < records; ++k) {
        for (int i = 0; i < 100; ++i) x[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((k * 31 + i * 7) % 2000);
        MSRecord* msr = msr_init(nullptr);
        std::strcpy(msr->network, "XX");
        std::strcpy(msr->station, "BENCH");
        std::strcpy(msr->channel, "HHZ");
        msr->dataquality = 'D';
        msr->starttime = ms_time2hptime(2024, 100, 0, 0, 0, 0) + k * 101 * 10000;
        msr->samprate = 100.0;
        msr->encoding = DE_STEIM2;
        msr->reclen = 512;
        msr->byteorder = 1;
        msr->datasamples = x.data();
        msr->numsamples = 100;
        msr->sampletype = 'i';
        int64_t packed = 0;
        msr_pack(msr, append_record, &recs[static_cast<std::size_t>(k)], &packed, 1, 0);
        msr->datasamples = nullptr;
        msr_free(&msr);
    }
    std::ofstream out(path, std::ios::binary);
    for (std::int64_t k = 0; k < records; ++k) {
        const std::string& r = recs[static_cast<std::size_t>(reversed ? records - 1 - k : k)];
        out.write(r.data(), static_cast<std::streamsize>(r.size()));
    }
    return path.string();
}

void BM_LateRecords(benchmark::State& state, bool reversed) {
    const std::int64_t records = state.range(0);
    const std::string path = late_records(records, reversed);
    survey::ChannelId id;
    std::string err;
    survey::parse_channel("XX.BENCH..HHZ", id, err);
    for (auto _ : state) {
        CountingSink sink;
        survey::ReadReport report;
        survey::read_channel({path}, id, sink, report);
        if (sink.segments != records) state.SkipWithError("not a segment per record");
        benchmark::DoNotOptimize(sink.taken);
    }
    state.counters["ns_per_record"] =
        benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

// A SAC file of `samples` samples at 1000 samples/s, written once.
std::string sac_file(std::int64_t samples) {
    const fs::path path = g_data / ("sac_" + std::to_string(samples) + ".sac");
    if (fs::exists(path)) return path.string();
    fs::create_directories(g_data);
    sacwrite::File f;
    f.setf(sacwrite::kDelta, 0.001f);
    f.seti(sacwrite::word_number("NZYEAR"), 2024);
    f.seti(sacwrite::word_number("NZJDAY"), 100);
    for (const char* w : {"NZHOUR", "NZMIN", "NZSEC", "NZMSEC"}) f.seti(sacwrite::word_number(w), 0);
    f.setf(sacwrite::kB, 0.0f);
    f.setk(sacwrite::kKstnm, "BENCH");
    f.setk(151, "HHZ");
    f.setk(153, "XX");
    std::vector<float> y(static_cast<std::size_t>(samples));
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = static_cast<float>(k % 977);
    f.set_samples(y);
    f.write(path.string());
    return path.string();
}

// The read of a SAC file in a child process: its processor time and peak memory.
void BM_SacRead(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    const std::string path = sac_file(samples);
    double peak_mib = 0;
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            survey::ChannelId id;
            std::string err;
            survey::parse_channel("XX.BENCH..HHZ", id, err);
            CountingSink sink;
            survey::ReadReport report;
            survey::read_channel({path}, id, sink, report);
            const std::int64_t got = sink.taken;
            if (::write(fds[1], &got, sizeof got) != sizeof got) _exit(1);
            _exit(0);
        }
        ::close(fds[1]);
        std::int64_t got = 0;
        const bool read_ok = ::read(fds[0], &got, sizeof got) == sizeof got;
        ::close(fds[0]);
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        if (!read_ok || got != samples) {
            state.SkipWithError("the SAC file was not read whole");
            return;
        }
        state.SetIterationTime(static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                               1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec));
        peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    }
    state.counters["peak_MiB"] = peak_mib;
    state.counters["file_MiB"] = static_cast<double>(4 * samples + 632) / (1 << 20);
}

}  // namespace

BENCHMARK_CAPTURE(BM_LateRecords, in_order, false)->RangeMultiplier(2)->Range(4096, 131072)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LateRecords, back_to_front, true)->RangeMultiplier(2)->Range(4096, 131072)->Unit(benchmark::kMillisecond);
// A day at 1000 samples/s is 86.4 million samples; the cases double up to it.
BENCHMARK(BM_SacRead)->RangeMultiplier(2)->Range(1 << 22, 1 << 26)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SacRead)->Arg(86400000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
