// mseed_segments_fuzz.cpp - fuzz target of the survey's input layer: arbitrary bytes as a miniSEED
// (or SAC) file, one channel (chosen by the first byte) read through the header pass and the merge
// of runs; the same file given twice must give the same segments (the repeats taken once); the
// bytes cut in two files (where the third byte says) must give the same segments in either order;
// the records a plan is shown must cover the spans the run reads; and the segments are cut into
// windows of a length the second byte chooses.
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
    survey::Time last = INT64_MIN;  // time of the last sample handed out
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
        // Samples come in time order: no block starts before the last sample handed out.
        FUZZ_REQUIRE(seg.time_of(seg.count) > last);
        last = seg.time_of(seg.count + static_cast<std::int64_t>(block.size()) - 1);
        s.count += static_cast<std::int64_t>(block.size());
        for (double x : block) s.sum += x;
    }
    void finished(const survey::Segment& seg) override {
        FUZZ_REQUIRE(open);
        FUZZ_REQUIRE(seg.count == segs.back().count && seg.count > 0);
        open = false;
    }
};

// A read with the spans read_channel says it reads.
struct Read {
    Checker c;
    survey::ReadReport r;
    survey::SpanSet indexed;
    int indexed_calls = 0;
};

void read(const std::vector<std::string>& files, const survey::ChannelId& id, Read& out) {
    survey::read_channel(files, id, out.c, out.r, {}, [&](const survey::SpanSet& s) {
        FUZZ_REQUIRE(out.c.segs.empty());
        out.indexed = s;
        ++out.indexed_calls;
    });
    FUZZ_REQUIRE(out.indexed_calls == 1);
}

void check_report(const Read& x, const std::vector<std::string>& paths) {
    const survey::ReadReport& r = x.r;
    FUZZ_REQUIRE(!x.c.open);
    FUZZ_REQUIRE(r.ok == (r.records > 0));
    FUZZ_REQUIRE(r.ok || (!r.failure.empty() && x.c.segs.empty()));
    FUZZ_REQUIRE(r.repeats <= r.records);
    FUZZ_REQUIRE(r.skipped_bytes >= 0 && r.misdated >= 0 && r.off_rate >= 0 && r.conflicts >= 0);
    bool named = false;
    for (const std::string& n : r.notes) {
        bool from_an_input = false;
        for (const std::string& p : paths) from_an_input = from_an_input || n.rfind(p + ": ", 0) == 0;
        FUZZ_REQUIRE(from_an_input);
        FUZZ_REQUIRE(n.find('\n') == std::string::npos);
        named = named || n.find(": corrupt record at byte ") != std::string::npos ||
                n.find(": SAC file refused: ") != std::string::npos || n.find(": cannot ") != std::string::npos ||
                n.find(": its records changed") != std::string::npos;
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
    const unsigned cut = in.u8();
    const std::string_view bytes = in.rest();
    const std::string path = fuzzkit::scratch() + "/input.mseed";
    fuzzkit::put_file(path, bytes);

    Read once, twice;
    read({path}, id, once);
    check_report(once, {path});
    read({path, path}, id, twice);
    check_report(twice, {path});
    FUZZ_REQUIRE(twice.r.records == 2 * once.r.records);
    FUZZ_REQUIRE(twice.c.segs == once.c.segs);

    // The plan is shown the records the run reads.
    survey::SpanSet planned;
    survey::ReadReport scan;
    survey::scan_records(path, [&](const survey::ChannelId& c, survey::Time start, double rate, std::int64_t n) {
        FUZZ_REQUIRE(n > 0 && std::isfinite(rate) && rate > 0);
        if (!(c == id)) return;
        survey::Time a = 0, b = 0;
        survey::record_span(start, rate, n, a, b);
        planned.add(a, b);
    }, scan);
    FUZZ_REQUIRE(planned.size() == once.indexed.size());
    FUZZ_REQUIRE(planned.spans(INT64_MIN, INT64_MAX) == once.indexed.spans(INT64_MIN, INT64_MAX));

    // Two files hold the same segments in either order.
    const std::size_t at = bytes.size() * cut / 256;
    const std::string first = fuzzkit::scratch() + "/first.mseed", second = fuzzkit::scratch() + "/second.mseed";
    fuzzkit::put_file(first, bytes.substr(0, at));
    fuzzkit::put_file(second, bytes.substr(at));
    Read ab, ba;
    read({first, second}, id, ab);
    check_report(ab, {first, second});
    read({second, first}, id, ba);
    check_report(ba, {first, second});
    FUZZ_REQUIRE(ab.c.segs == ba.c.segs);
    FUZZ_REQUIRE(ab.r.records == ba.r.records && ab.r.repeats == ba.r.repeats);

    // Every sample of the segments lands in exactly one window.
    WindowChecker wc{length};
    survey::WindowCutter cutter(length, [&](const survey::WindowData& w) { wc(w); });
    survey::ReadReport r3;
    survey::read_channel({path}, id, cutter, r3);
    cutter.finish();
    std::int64_t total = 0;
    for (const Checker::Seen& s : once.c.segs) total += s.count;
    FUZZ_REQUIRE(wc.samples + cutter.out_of_order() == total);
    return 0;
}
