// changes.h - persistent changes in the daily levels of a survey's channels: the online robust
// segmentation of a daily series into steps and drifts, the series it runs on (each channel's
// daily band levels and working-day day-minus-night levels, relative to the network's median when
// the store holds at least three channels of the same units), the classes of what it finds, dead
// stretches and the list of what needs attention.  The contract of `noisesurvey changes`
// (changes.tsv, dead.tsv, attention.tsv).
//
// The segmentation runs forward over the series, one day at a time, and never revisits a
// decision: a change is confirmed on the first day the data up to that day support it, with the
// first day it had then.  So a series cut on any day gives the changes of the whole series that
// were confirmed by that day, with the same first days; a store that grows by a day adds at most
// what the new day confirms (the sizes and slopes of open segments are measured anew).
//
// At day t, with the current segment starting at s, every candidate first day c with at least
// min_days points on each side and at most kMaxAfter points after it is tried:
//   before  B = the up to kMaxBefore points of the segment before c, level a = median(B)
//   after   A = the points c..t
//   cost    the sum of absolute deviations: none = |B u A - median(B u A)|,
//           step = |B - a| + |A - median(A)|, drift = |B - a| + |A - (a + b (day - hinge))|
//           (hinge the day before c, b the median of (x - a) / (day - hinge) over A)
//   gain    none - step, none - drift
// The candidate of the largest gain is confirmed when its gain exceeds the penalty,
//   penalty x sigma, sigma = 1.4826 MAD / sqrt(2) of the day-to-day differences of the last
//   kScaleDays points (at least kMinScale dB),
// its size |median(A) - a| (a drift: |b| (t - hinge)) is at least min_size, and it persists: the
// median of A's first min_days points and of its last ceil(min_days / 2) lie on the side of the
// change, each at least half its size from a, and three quarters of A lie past the midpoint
// between a and median(A).  A drift is taken instead of a step when its gain exceeds the step's
// by half the penalty, its slope is at least three times the slope of B (so that a season's slow
// swing, which B shares, is no hinge), and A's last points lie further from a than its first.
// During a drift the ramp's end e is sought the same way, the ramp a + b (day - hinge) against
// the ramp up to e and a level after it; a jump at e of at least min_size is a step of its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "daily.h"

namespace CLI {
class App;
}

namespace survey {

inline constexpr int kMaxBefore = 30;   // points of a segment that give the level before a change
inline constexpr int kMaxAfter = 60;    // points after a candidate that a confirmation may wait for
inline constexpr int kScaleDays = 90;   // points whose differences give the robust scale
inline constexpr double kMinScale = 0.1;  // dB
inline constexpr std::size_t kOffsetDays = 60;  // dates that give a channel's offset from the network

// One day's value of a series.
struct SeriesPoint {
    std::int64_t date = 0;  // local date, days since 1970-01-01
    double value = 0;       // dB
};

// The segmentation's settings.
struct SegmentSettings {
    int min_days = 5;         // points a new level lasts at least, and points before it
    double penalty = 10;      // in robust scales
    double min_size = 2;      // dB
    bool drifts = true;       // look for drifts (false: steps only)
    double min_slope = 4;     // least slope of a drift, dB per 30 days (series of a channel alone)
};

// A change found in a series.
struct SeriesChange {
    enum class Kind { step, drift };
    Kind kind = Kind::step;
    std::size_t first = 0;      // index of its first point
    std::size_t last = 0;       // index of the last point of its own segment (a drift's ramp;
                                // a step: first)
    std::size_t confirmed = 0;  // index of the point at which it was confirmed
    double before = 0, after = 0;  // levels, dB (a drift: the level at the ramp's end)
    double size = 0;            // after - before, dB
    double slope = 0;           // a drift's slope, dB per day (0 for a step)
};

// find_changes: the persistent changes of `series` (dates rising), as the head says.  Every
// change depends only on the points up to its `confirmed` index.
std::vector<SeriesChange> find_changes(const std::vector<SeriesPoint>& series, const SegmentSettings& s);

// A change of a channel as changes.tsv writes it.
struct ChannelChange {
    std::string channel;       // "*" for a change of the network's median
    std::string series;        // "level_B" or "daynight_B"
    std::string kind;          // "step" or "drift"
    std::int64_t first_day = 0, last_day = 0;
    double size = 0, slope_30d = 0, before = 0, after = 0;  // slope NaN for a step
    std::string bands;         // "1-5,5-10"
    std::string cls;           // "gain", "cultural", "channel" or "network"
};

// A stretch of consecutive dead dates of a channel.
struct DeadStretch {
    std::string channel;
    std::int64_t first_day = 0, last_day = 0;
    int days = 0;
    std::string rule;          // the rules that fired, joined by ","
};

// What needs attention.
struct AttentionItem {
    std::string kind;          // "dead", "change", "above-nhnm"
    std::string channel;
    std::int64_t since = 0;
    std::string detail;
};

// What `changes` finds in an analysis.
struct ChangeReport {
    std::vector<ChannelChange> changes;
    std::vector<DeadStretch> dead;
    std::vector<AttentionItem> attention;
    bool relative = false;     // the series were taken relative to the network's median
};

// find_channel_changes: changes, dead stretches and attention of the channels of `a`.
//   a   (in) the daily metrics (analyse_store)
//   opt (in) period bands, min_days, min_coverage, penalty, min_size, above_share, attention_days
//   r   (out) replaced
void find_channel_changes(const Analysis& a, const AnalysisOptions& opt, ChangeReport& r);

// write_changes / write_dead / write_attention: the files, as formats.md lays them out.
void write_changes(const ChangeReport& r, std::ostream& out);
void write_dead(const ChangeReport& r, std::ostream& out);
void write_attention(const ChangeReport& r, std::ostream& out);

// add_changes_command: registers `changes` on `app`; the parsed values land in `opt`.
CLI::App* add_changes_command(CLI::App& app, AnalysisOptions& opt);

// run_changes: writes OPT.out/changes.tsv, dead.tsv and attention.tsv.  One summary line on
// `out`, messages on `msg`.  Returns 3 when attention.tsv has rows, else 0 (1 when some channel
// was left out); 2 when nothing was written (see analyse_store, or the files could not be
// written).
int run_changes(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg);
int run_changes(const AnalysisOptions& opt);  // to standard output and standard error

}  // namespace survey
