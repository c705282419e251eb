// mseed_segments_fuzz.cpp - fuzz target of the survey's input layer: arbitrary bytes as a miniSEED
// file, one channel (chosen by the first byte) read and joined into segments, then the same file
// given twice, which must give the same segments (the repeats taken once).
#include <cmath>
#include <vector>

#include "fuzzkit.h"
#include "survey_input.h"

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
        named = named || n.find(": corrupt record at byte ") != std::string::npos;
    }
    FUZZ_REQUIRE(named == r.corrupt);
}

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const channels[] = {"BW.BGLD..EHE", "IU.ULN.00.LH1", "IU.ANMO.00.BHZ", "XX.TEST..HHZ"};
    fuzzkit::Bytes in{data, size};
    survey::ChannelId id;
    std::string err;
    FUZZ_REQUIRE(survey::parse_channel(channels[in.u8() % 4], id, err));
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
    return 0;
}
