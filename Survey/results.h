// results.h - what the survey computes for one window of one channel: its band values, its identity
// in the store and how well its sections covered it.  Shared by the estimator, the store and the
// report.
//
// Powers are stored in decibels, 10 log10 of power per hertz in the channel's corrected units
// ((m/s^2)^2/Hz for ground motion, the input units squared per hertz otherwise, counts^2/Hz
// without a response).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "survey_input.h"

namespace survey {

// Marks of a band, or-ed together.
enum BandMark : unsigned {
    kAboveCutoff = 1u,     // above the digital stages' -3 dB point: the response has taken the
                           // signal away there, the corrected value is not ground motion
    kDegenerate = 2u,      // a degenerate pool: one member, a zero scale or a zero weight sum
    kNotConverged = 4u,    // the Huber or EXPWT passes did not settle
};

// One band of one window.
struct BandValue {
    double freq = 0;       // band centre, Hz
    double period = 0;     // 1 / freq, s
    int pool = 0;          // raw estimates pooled
    double plain_db = 0;   // plain average
    double robust_db = 0;  // robust estimate
    double lower_db = 0;   // its jackknife limits (95 %)
    double upper_db = 0;
    unsigned marks = 0;    // BandMark bits
};

enum class WindowState {
    Estimated,  // band values computed
    Constant,   // every sample equal (a dead or clipped channel): flagged, no band values
    Skipped,    // its sections covered less than the required share: counted, no band values
};

// One window of one channel.
struct WindowResult {
    std::string channel;          // NET.STA.LOC.CHA
    Time start = 0, end = 0;      // the window [start, end)
    std::string settings;         // hash of the settings that shape the values (hex)
    std::string epoch;            // the response epoch used ("" without a response)
    std::string digest;           // digest of the epoch's parameters the window was corrected
                                  // with (epoch_digest); "" without a response, or not known
                                  // (a window of a store of the first layout)
    Time seen = -1;               // microseconds of [start, end) that the records' stated spans
                                  // cover (record_span, united: repeats count once); -1 not known
    WindowState state = WindowState::Estimated;
    int sections = 0;             // sections estimated
    double coverage = 0;          // share of the window its sections cover, 0..1
    std::int64_t samples = 0;     // samples of the window that were read
    double rate = 0;              // samples per second
    std::string units;            // units of the power, such as "(m/s^2)^2/Hz"
    std::vector<BandValue> bands; // band 1 (lowest frequency) first; empty unless Estimated
};

// resolved_band: whether a band centred at `freq` Hz is stored and drawn: its period is at most a
// sixth of the section (longer periods are not resolved by a section: its mean and trend removal
// leaks power into its first frequencies) and its centre lies below the Nyquist frequency.
//   freq (in) Hz;  rate (in) samples per second;  section_s (in) section length, s
inline bool resolved_band(double freq, double rate, double section_s) {
    return freq * section_s >= 6.0 * (1.0 - 1e-12) && freq < 0.5 * rate;
}

}  // namespace survey
