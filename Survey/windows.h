// windows.h - the survey's windows: the samples of a channel's segments cut into windows of a fixed
// length that start on multiples of it (windows of an hour start on the clock hour), each handed
// out with the continuous runs it holds, so that no section is laid across a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "survey_input.h"

namespace survey {

// One continuous run of samples inside a window: samples[offset .. offset + count) of the
// window's table, the first at `start`.
struct WindowRun {
    std::int64_t offset = 0;
    std::int64_t count = 0;
    Time start = 0;
};

// A window with what was read of it.  Samples of a run whose rate differs from the window's first
// run are not kept (counted in `other_rate`): one window is estimated at one rate.
struct WindowData {
    std::int64_t index = 0;          // start / length
    Time start = 0, end = 0;         // [start, end)
    double rate = 0;                 // samples per second of its runs
    std::vector<double> samples;     // the runs' samples one after the other
    std::vector<WindowRun> runs;     // in time order, at least one
    std::int64_t other_rate = 0;     // samples left out for a different rate
};

// floor_div: a / b rounded down (b > 0).
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// WindowCutter: a SegmentSink that cuts the samples into windows and calls `done` for every window
// that holds at least one sample, in time order, once no later sample can fall into it (a sample
// of a later window arrived, or finish() was called).  The table of samples is reused from window
// to window: memory holds one window.
// Samples go forward in time only: a sample due no later than half a sample interval after the
// last one taken (records out of time order, or overlapping what was taken) is left out and
// counted in out_of_order(), so that no window is handed out twice and the runs of a window never
// overlap.
class WindowCutter : public SegmentSink {
public:
    //   length (in) window length in microseconds, > 0.
    //   done   (in) receives each window; the data is valid only during the call.
    WindowCutter(Time length, std::function<void(const WindowData&)> done);

    void samples(const Segment& seg, std::span<const double> block) override;
    void finished(const Segment& seg) override;

    // finish: hands out the open window, if any.
    void finish();

    std::int64_t windows() const { return windows_; }  // windows handed out
    std::int64_t out_of_order() const { return out_of_order_; }  // samples left out, see above
    Time first_out_of_order() const { return first_late_; }      // the first of them

private:
    void close_window();
    void open_window(std::int64_t index, double rate);

    Time length_;
    std::function<void(const WindowData&)> done_;
    WindowData w_;
    bool open_ = false;
    std::int64_t serial_ = 0;       // number of the current segment
    std::int64_t run_serial_ = -1;  // segment of the window's last run
    std::int64_t windows_ = 0;
    bool taken_ = false;            // a sample was taken
    Time last_ = 0;                 // time of the last sample taken
    std::int64_t out_of_order_ = 0;
    Time first_late_ = 0;
};

}  // namespace survey
