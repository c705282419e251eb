// windows.cpp - cutting segments into windows of a fixed length on multiples of it.
#include "windows.h"

#include <cmath>
#include <utility>

namespace survey {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

namespace {

// The first of block samples [from + 1, size) due at or after `end`, or size when none is: placed
// from the rate, then settled by time_of itself (monotone in the sample number), so that the cut
// falls where testing every sample would put it.
std::size_t first_due(const Segment& seg, std::size_t from, std::size_t size, Time end) {
    auto due = [&](std::size_t k) { return seg.time_of(seg.count + static_cast<std::int64_t>(k)) >= end; };
    const double guess = std::ceil(static_cast<double>(end - seg.start) * seg.rate / static_cast<double>(kSecond)) -
                         static_cast<double>(seg.count);
    const double lo = static_cast<double>(from + 1), hi = static_cast<double>(size);
    auto k = static_cast<std::size_t>(guess > lo ? (guess < hi ? guess : hi) : lo);
    while (k > from + 1 && due(k - 1)) --k;
    while (k < size && !due(k)) ++k;
    return k;
}

}  // namespace

WindowCutter::WindowCutter(Time length, std::function<void(const WindowData&)> done)
    : length_(length), done_(std::move(done)) {}

void WindowCutter::open_window(std::int64_t index, double rate) {
    w_.index = index;
    w_.start = index * length_;
    w_.end = w_.start + length_;
    w_.rate = rate;
    w_.samples.clear();
    w_.runs.clear();
    w_.other_rate = 0;
    run_serial_ = -1;
    open_ = true;
}

void WindowCutter::close_window() {
    if (!open_) return;
    open_ = false;
    if (w_.runs.empty()) return;
    ++windows_;
    done_(w_);
}

void WindowCutter::samples(const Segment& seg, std::span<const double> block) {
    std::size_t j = 0;
    if (taken_) {
        // Samples not after the last one taken (by more than half an interval) are left out.
        const Time half = static_cast<Time>(0.5e6 / seg.rate);
        while (j < block.size() && seg.time_of(seg.count + static_cast<std::int64_t>(j)) <= last_ + half) {
            if (out_of_order_++ == 0) first_late_ = seg.time_of(seg.count + static_cast<std::int64_t>(j));
            ++j;
        }
    }
    while (j < block.size()) {
        const Time t = seg.time_of(seg.count + static_cast<std::int64_t>(j));
        const std::int64_t index = floor_div(t, length_);
        if (!open_ || index != w_.index) {
            close_window();
            open_window(index, seg.rate);
        }
        // The samples of this block that fall into the window: up to the first due at its end.
        const std::size_t k = first_due(seg, j, block.size(), w_.end);
        const std::int64_t n = static_cast<std::int64_t>(k - j);
        if (seg.rate != w_.rate) {
            w_.other_rate += n;
        } else {
            if (run_serial_ != serial_) {
                w_.runs.push_back({static_cast<std::int64_t>(w_.samples.size()), 0, t});
                run_serial_ = serial_;
            }
            w_.samples.insert(w_.samples.end(), block.begin() + static_cast<std::ptrdiff_t>(j),
                              block.begin() + static_cast<std::ptrdiff_t>(k));
            w_.runs.back().count += n;
        }
        last_ = seg.time_of(seg.count + static_cast<std::int64_t>(k) - 1);
        taken_ = true;
        j = k;
    }
}

void WindowCutter::finished(const Segment&) { ++serial_; }

void WindowCutter::finish() { close_window(); }

}  // namespace survey
