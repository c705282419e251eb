// response_checks.h - the promises of the response library's readers that the fuzz targets check:
// one message line on failure; on success epochs of the chosen channel whose stages are numbered
// 1..n, which calibrate or refuse with one line, and whose evaluation stays a number or NaN; the
// faults of single channels kept aside when every channel is read; a StationXML document read in
// blocks as it is read whole.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzkit.h"
#include "response.h"

namespace fuzzcheck {

// No filter, or one of the channels the seeds hold.
inline const resp::ChannelCode* channel_choice(std::uint8_t b) {
    static const resp::ChannelCode codes[] = {{"NZ", "CRLZ", "10", "HHZ"},
                                              {"XX", "FIX", "", "BHZ"},
                                              {"XX", "YY", "00", "ZZZ"}};
    return b % 4 == 0 ? nullptr : &codes[b % 4 - 1];
}

inline bool one_line(const std::string& m) {
    return !m.empty() && m.find('\n') == std::string::npos;
}

inline void outcome(bool ok, const std::vector<resp::Response>& epochs,
                    const std::vector<resp::ChannelCode>& held, const resp::ChannelCode* channel,
                    const std::string& err) {
    if (!ok) {
        FUZZ_REQUIRE(one_line(err));
        return;
    }
    FUZZ_REQUIRE(epochs.size() <= 1 || !held.empty());
    for (const resp::Response& r : epochs) {
        if (channel != nullptr) FUZZ_REQUIRE(resp::same_channel(*channel, r.channel));
        for (std::size_t k = 0; k < r.stages.size(); ++k) {
            const resp::Stage& s = r.stages[k];
            FUZZ_REQUIRE(s.number == static_cast<int>(k) + 1);
            // A digital filter always has its rate.
            if (resp::is_digital(s)) FUZZ_REQUIRE(s.input_rate > 0.0);
            (void)resp::describe_stage(s);
        }
        for (resp::Stages which : {resp::Stages::All, resp::Stages::Analog}) {
            resp::Calibration c;
            std::string e;
            if (!resp::calibrate(r, which, c, e)) {
                FUZZ_REQUIRE(one_line(e));
                continue;
            }
            FUZZ_REQUIRE(c.cutoff >= 0.0);
            for (double f : {0.001, 0.5, 1.0, 20.0}) (void)resp::response(r, c, f);
        }
    }
    int n;
    resp::When w;
    w.given = true;
    w.t0 = 0;
    int i = resp::choose_epoch(epochs, w, n);
    FUZZ_REQUIRE(i < static_cast<int>(epochs.size()));
    FUZZ_REQUIRE((i < 0) == (n == 0));
}

// What a reading gave, in one text to compare readings by.
inline std::string summary(bool ok, const std::vector<resp::Response>& epochs, const std::string& err) {
    std::string s = ok ? "ok\n" : "failed: " + err + "\n";
    for (const resp::Response& r : epochs)
        s += r.channel.text() + " " + std::to_string(r.start) + " " + std::to_string(r.line) + " " + resp::digest(r) + "\n";
    return s;
}

// Read for every channel with the faults of single channels kept aside: none of their epochs is
// returned, each is named once with one line, and the others read as a reading for them alone does.
inline void refusals(bool ok, const std::vector<resp::Response>& epochs, const std::vector<resp::Refusal>& refused,
                     const std::string& err) {
    if (!ok) {
        FUZZ_REQUIRE(one_line(err));
        return;
    }
    for (std::size_t i = 0; i < refused.size(); ++i) {
        FUZZ_REQUIRE(one_line(refused[i].err));
        for (std::size_t k = 0; k < i; ++k) FUZZ_REQUIRE(!resp::same_channel(refused[k].channel, refused[i].channel));
        for (const resp::Response& r : epochs) FUZZ_REQUIRE(!resp::same_channel(r.channel, refused[i].channel));
    }
    for (const resp::Response& r : epochs) FUZZ_REQUIRE(resp::digest(r).size() == 16);
}

// One input: its first byte chooses the channel (and for StationXML the size of the blocks a
// second reading takes the document in), the rest is the file the reader reads.
inline void read_one(const std::uint8_t* data, std::size_t size, bool xml) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t first = in.u8();
    const resp::ChannelCode* channel = channel_choice(first);
    std::string text(in.rest());
    std::vector<resp::Response> epochs;
    std::vector<resp::ChannelCode> held;
    std::string err;
    bool ok = xml ? resp::read_stationxml(text, "fuzz.xml", channel, epochs, err, &held)
                  : resp::read_resp(text, "fuzz.resp", channel, epochs, err, &held);
    outcome(ok, epochs, held, channel, err);
    std::vector<resp::Response> all;
    std::vector<resp::Refusal> refused;
    std::string rerr;
    bool rok = xml ? resp::read_stationxml(text, "fuzz.xml", nullptr, all, rerr, nullptr, &refused)
                   : resp::read_resp(text, "fuzz.resp", nullptr, all, rerr, nullptr, &refused);
    refusals(rok, all, refused, rerr);
    if (!xml) return;
    // The same document in blocks gives the same reading.
    std::size_t at = 0;
    resp::Pull pull = [&](char* buf, std::size_t n) -> long {
        n = std::min(n, text.size() - at);
        std::memcpy(buf, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
    std::vector<resp::Response> streamed;
    std::string serr;
    bool sok = resp::read_stationxml_stream(pull, 1 + first / 4, "fuzz.xml", channel, streamed, serr);
    FUZZ_REQUIRE(summary(sok, streamed, serr) == summary(ok, epochs, err));
}

}  // namespace fuzzcheck
