// mseedsac.cpp - the mseedsac command: the samples of one channel of miniSEED files written as SAC
// files, so that tests can feed the survey the same samples in both formats.
//   mseedsac [--little] [--split SECONDS] NET.STA.LOC.CHA OUTPREFIX FILE...
// Every continuous segment (cut further every SECONDS of samples when asked) becomes
// OUTPREFIX.N.sac, N from 1, with the channel's codes and its first sample's time.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sac_input.h"
#include "sacwrite.h"
#include "survey_input.h"

namespace survey {
// Copies one channel's samples out of miniSEED files into numbered SAC files. main hands the
// ordered files to survey::read_channel with a Writer as the sink; samples() gathers values in y,
// and flush() writes them out when the split length is reached or the segment finishes. An empty y
// is the state between two output files, and the next sample then sets the start time and rate.
// Usage errors end with status 2, a failed read or write with 1.
std::int64_t floor_div_day(Time t);
}

namespace {

struct Writer : survey::SegmentSink {
    survey::ChannelId id;
    std::string prefix;
    bool little = false;
    double split_s = 0;
    int files = 0;
    bool failed = false;
    survey::Time start = 0;
    double rate = 0;
    std::vector<float> y;

    void flush() {
        // A split that falls on a segment's last sample leaves nothing for finished() to write, so
        // no empty file appears.
        if (y.empty()) return;
        sacwrite::File f;
        f.little = little;
        f.setf(sacwrite::kDelta, static_cast<float>(1.0 / rate));
        // Reference time: the first sample's second and millisecond; B the rest.
        const survey::Time ms = start / 1000 * 1000;
        // Rounding down keeps in_day from going negative for times before 1970, so the hour,
        // minute and second below stay in range.
        const std::int64_t day = survey::floor_div_day(ms);
        const std::int64_t in_day = ms - day * 86400LL * survey::kSecond;
        int year = 1970;
        while (survey::days_before_year(year + 1) <= day) ++year;
        while (survey::days_before_year(year) > day) --year;
        f.seti(sacwrite::word_number("NZYEAR"), year);
        // Days of the year count from 1, so 1 January has a difference of 0 and is stored as 1.
        f.seti(sacwrite::word_number("NZJDAY"), static_cast<int>(day - survey::days_before_year(year)) + 1);
        f.seti(sacwrite::word_number("NZHOUR"), static_cast<int>(in_day / (3600 * survey::kSecond)));
        f.seti(sacwrite::word_number("NZMIN"), static_cast<int>(in_day / (60 * survey::kSecond) % 60));
        f.seti(sacwrite::word_number("NZSEC"), static_cast<int>(in_day / survey::kSecond % 60));
        f.seti(sacwrite::word_number("NZMSEC"), static_cast<int>(in_day / 1000 % 1000));
        // B and DELTA must be set before set_samples(), which derives E from them. A start 123456
        // microseconds into a second gives NZMSEC 123 and B 0.000456.
        f.setf(sacwrite::kB, static_cast<float>(static_cast<double>(start - ms) / survey::kSecond));
        f.setk(sacwrite::kKstnm, id.sta);
        f.setk(117, id.loc.empty() ? "-12345" : id.loc);  // KHOLE
        f.setk(151, id.cha);                               // KCMPNM
        f.setk(153, id.net);                               // KNETWK
        f.set_samples(y);
        const std::string path = prefix + "." + std::to_string(++files) + ".sac";
        if (!f.write(path)) {
            std::fprintf(stderr, "mseedsac: cannot write %s\n", path.c_str());
            // The failure is only remembered, so later segments are still written; main turns it
            // into the exit status.
            failed = true;
        }
        y.clear();
    }
    void samples(const survey::Segment& seg, std::span<const double> block) override {
        for (std::size_t j = 0; j < block.size(); ++j) {
            const std::int64_t k = seg.count + static_cast<std::int64_t>(j);
            // Only the first sample after a flush sets these, so every split file carries its own
            // start time.
            if (y.empty()) start = seg.time_of(k), rate = seg.rate;
            y.push_back(static_cast<float>(block[j]));
            // At 20 samples per second, --split 10 writes after 200 samples. A fractional product
            // rounds up: 2.5 means 3 samples.
            if (split_s > 0 && static_cast<double>(y.size()) >= split_s * rate) flush();
        }
    }
    void finished(const survey::Segment&) override { flush(); }
};

}  // namespace

namespace survey {
// Integer division cuts toward zero, so a negative time with a remainder needs one day less: -1
// gives day -1, while exactly -86400 seconds is also -1 without correction.
std::int64_t floor_div_day(Time t) {
    const Time d = 86400LL * kSecond;
    return t / d - (t % d != 0 && t < 0 ? 1 : 0);
}
}  // namespace survey

int main(int argc, char** argv) {
    Writer w;
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
        const std::string opt = argv[a];
        // A --split with nothing after it falls through to the unknown-option message. Text that
        // atof cannot read gives 0, which means no splitting.
        if (opt == "--little") w.little = true;
        else if (opt == "--split" && a + 1 < argc) w.split_s = std::atof(argv[++a]);
        else return std::fprintf(stderr, "mseedsac: unknown option %s\n", argv[a]), 2;
    }
    if (argc - a < 3) return std::fprintf(stderr, "usage: mseedsac [--little] [--split S] NET.STA.LOC.CHA PREFIX FILE...\n"), 2;
    std::string err;
    if (!survey::parse_channel(argv[a], w.id, err)) return std::fprintf(stderr, "mseedsac: %s\n", err.c_str()), 2;
    w.prefix = argv[a + 1];
    std::vector<std::string> files(argv + a + 2, argv + argc);
    survey::ReadReport report;
    survey::read_channel(survey::order_files(files), w.id, w, report);
    // The notes are printed before the result is checked, so they show for a failed read too.
    for (const std::string& n : report.notes) std::fprintf(stderr, "mseedsac: %s\n", n.c_str());
    if (!report.ok) return std::fprintf(stderr, "mseedsac: %s\n", report.failure.c_str()), 1;
    return w.failed ? 1 : 0;
}
