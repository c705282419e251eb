// assemble.cpp - the segment assembler: records of one channel joined into continuous segments,
// repeated records dropped.
#include <algorithm>
#include <cmath>

#include "survey_input.h"

namespace survey {

namespace {

// Two nominal rates are one rate when they agree to far better than any clock drift that a header
// can state (rates come from integer factor and multiplier, or blockette 100's float).
bool same_rate(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(a); }

// Half a sample interval in microseconds: the tolerance of a join.
double half_interval(double rate) { return 0.5 * static_cast<double>(kSecond) / rate; }

bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

}  // namespace

Time Segment::time_of(std::int64_t k) const {
    // Held within +-4e18 microseconds (some 127000 years), so that differences of two times never
    // overflow whatever rate a damaged header states.
    constexpr double kLimit = 4e18;
    double t = static_cast<double>(start) + static_cast<double>(k) * static_cast<double>(kSecond) / rate;
    t = std::clamp(t, -kLimit, kLimit);
    return std::llround(t);
}

bool SegmentAssembler::inside_handed_out(Time first, Time last, double rate) const {
    const double half = half_interval(rate);
    auto covers = [&](Time a, Time b, double r) {
        return same_rate(r, rate) && static_cast<double>(first - a) >= -half &&
               static_cast<double>(b - last) >= -half;
    };
    if (open_ && seg_.count > 0 && covers(seg_.start, seg_.time_of(seg_.count - 1), seg_.rate)) return true;
    for (const Span& s : done_)
        if (covers(s.first, s.last, s.rate)) return true;
    return false;
}

void SegmentAssembler::end_open() {
    if (!open_) return;
    open_ = false;
    done_.push_back({seg_.start, seg_.time_of(seg_.count - 1), seg_.rate});
    sink_.finished(seg_);
}

void SegmentAssembler::finish() { end_open(); }

Joined SegmentAssembler::add(Time start, double rate, std::span<const double> samples) {
    if (samples.empty() || !usable_rate(rate)) return Joined::empty;
    const auto n = static_cast<std::int64_t>(samples.size());
    const Segment probe{start, rate, 0};
    if (inside_handed_out(start, probe.time_of(n - 1), rate)) return Joined::repeat;

    if (open_ && same_rate(rate, seg_.rate) &&
        std::fabs(static_cast<double>(start - seg_.time_of(seg_.count))) <= half_interval(seg_.rate)) {
        sink_.samples(seg_, samples);
        seg_.count += n;
        return Joined::continued;
    }
    end_open();
    seg_ = probe;
    open_ = true;
    ++segments_;
    sink_.samples(seg_, samples);
    seg_.count = n;
    return Joined::started;
}

}  // namespace survey
