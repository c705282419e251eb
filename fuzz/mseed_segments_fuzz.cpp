// mseed_segments_fuzz.cpp - fuzz target of the survey's input layer: arbitrary bytes as a miniSEED
// (or SAC) file, one channel (chosen by the first byte) read and joined into segments, then the same
// file given twice, which must give the same segments (the repeats taken once), then the segments
// cut into windows of a length the second byte chooses.
#include <cmath>
#include <vector>

#include "fuzzkit.h"
#include "survey_input.h"
#include "windows.h"

namespace {

// Checks the sink's promises as the blocks arrive and keeps what is needed to compare two reads.
struct Checker : survey::SegmentSink {
    struct Seen {
        survey::Time start;
        double rate;
        std::int64_t count;
        double sum;  // of the samples that are not NaN, to compare the two reads' samples
        bool operator==(const Seen& o) const {
            return start == o.start && rate == o.rate && count == o.count &&
                   (sum == o.sum || (std::isnan(sum) && std::isnan(o.sum)));
        }
    };
    std::vector<Seen> segs;
    bool open = false;
    void samples(const survey::Segment& seg, std::span<const double> block) override {
        FUZZ_REQUIRE(std::isfinite(seg.rate) && seg.rate > 0);
        FUZZ_REQUIRE(!block.empty());
        if (!open) {
            FUZZ_REQUIRE(seg.count == 0);
            segs.push_back({seg.start, seg.rate, 0, 0.0});
            open = true;
        }
        Seen& s = segs.back();
        FUZZ_REQUIRE(seg.start == s.start && seg.rate == s.rate && seg.count == s.count);
        s.count += static_cast<std::int64_t>(block.size());
        for (double x : block) s.sum += x;
    }
    void finished(const survey::Segment& seg) override {
        FUZZ_REQUIRE(open);
        FUZZ_REQUIRE(seg.count == segs.back().count && seg.count > 0);
        open = false;
    }
};

void check_report(const survey::ReadReport& r, const Checker& c, const std::string& path) {
    FUZZ_REQUIRE(!c.open);
    FUZZ_REQUIRE(r.ok == (r.records > 0));
    FUZZ_REQUIRE(r.ok || (!r.failure.empty() && c.segs.empty()));
    FUZZ_REQUIRE(r.repeats <= r.records);
    bool named = false;
    for (const std::string& n : r.notes) {
        FUZZ_REQUIRE(n.rfind(path + ": ", 0) == 0);
        FUZZ_REQUIRE(n.find('\n') == std::string::npos);
        named = named || n.find(": corrupt record at byte ") != std::string::npos ||
                n.find(": the SAC reader refused it") != std::string::npos ||
                n.find(": the reference time") != std::string::npos ||
                n.find(": sampling interval DELTA") != std::string::npos ||
                n.find(": not a SAC file of at most") != std::string::npos;
    }
    FUZZ_REQUIRE(named == r.corrupt);
}

// Windows as the cutter hands them out: in time order, each run inside its window and the
// runs filling the window's table in order.
struct WindowChecker {
    survey::Time length;
    std::int64_t last = INT64_MIN;
    std::int64_t samples = 0;
    void operator()(const survey::WindowData& w) {
        FUZZ_REQUIRE(w.index > last);
        last = w.index;
        FUZZ_REQUIRE(w.start == w.index * length && w.end == w.start + length);
        FUZZ_REQUIRE(!w.runs.empty());
        std::int64_t offset = 0;
        for (const survey::WindowRun& r : w.runs) {
            FUZZ_REQUIRE(r.offset == offset && r.count > 0);
            FUZZ_REQUIRE(r.start >= w.start && r.start < w.end);
            offset += r.count;
        }
        FUZZ_REQUIRE(offset == static_cast<std::int64_t>(w.samples.size()));
        samples += offset + w.other_rate;
    }
};

}  // namespace

FUZZKIT_INITIALIZE_WITH_CATALOGUE  // SAC files go through the SAC reader and its messages

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const channels[] = {"BW.BGLD..EHE", "IU.ULN.00.LH1", "IU.ANMO.00.BHZ", "XX.TEST..HHZ"};
    fuzzkit::Bytes in{data, size};
    survey::ChannelId id;
    std::string err;
    FUZZ_REQUIRE(survey::parse_channel(channels[in.u8() % 4], id, err));
    const survey::Time length = (1 + in.u8()) * survey::kSecond / 4;
    const std::string path = fuzzkit::scratch() + "/input.mseed";
    fuzzkit::put_file(path, in.rest());

    Checker once, twice;
    survey::ReadReport r1, r2;
    survey::read_channel(survey::order_files({path}), id, once, r1);
    check_report(r1, once, path);
    survey::read_channel(survey::order_files({path, path}), id, twice, r2);
    check_report(r2, twice, path);
    FUZZ_REQUIRE(r2.records == 2 * r1.records);
    FUZZ_REQUIRE(twice.segs == once.segs);

    // Every sample of the segments lands in exactly one window.
    WindowChecker wc{length};
    survey::WindowCutter cutter(length, [&](const survey::WindowData& w) { wc(w); });
    survey::ReadReport r3;
    survey::read_channel(survey::order_files({path}), id, cutter, r3);
    cutter.finish();
    std::int64_t total = 0;
    for (const Checker::Seen& s : once.segs) total += s.count;
    FUZZ_REQUIRE(wc.samples + cutter.out_of_order() == total);
    return 0;
}
