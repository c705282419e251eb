// changes.h - persistent changes in the daily levels of a survey's channels: the online robust
// segmentation of a daily series into steps and drifts, the series it runs on (each channel's
// daily band levels and working-day day-minus-night levels, relative to the network's median when
// the store holds at least three channels of the same units), the classes of what it finds, dead
// stretches and the list of what needs attention.  The contract of `noisesurvey changes`
// (changes.tsv, dead.tsv, attention.tsv).
//
// The segmentation (find_changes) runs forward over a series, one point t at a time, and never
// revisits a decision: a change is confirmed at the first point whose data up to it support it,
// with the first day it has then.  A series cut at any point therefore gives the changes of the
// whole series confirmed by then, with the same first days; a store that grows by a day adds at
// most what the new day confirms (sizes, slopes and a drift's last day are measured anew).
// Costs are sums of absolute deviations (from a median, a robust line or a ramp); the penalty is
// `penalty` robust scales, sigma = 1.4826 MAD / sqrt(2) of the day-to-day differences of the last
// kScaleDays points (at least kMinScale dB).  With s the start of the current segment and m =
// min_days, at t (at least 2m points into the segment; passed over while the median of the last m
// points lies within min_size / 2 of the first m of the window r = max(s, t - 89)):
//   step at c   (c at least m points into the segment, m to kMaxAfter points before t + 1) on the
//               points [b0, t], b0 = max(s, c - 3m), a = median [b0, c), after = median [c, t]:
//               gain = min(cost of one level, cost of one robust line) - cost of a then after;
//               confirmed when the best candidate's gain exceeds the penalty, |after - a| >=
//               min_size, the point at c and three quarters of [c, t] lie past the midpoint, the
//               medians of the first m and of the last ceil(m / 2) points of [c, t] lie at least
//               half the change from a, the means of the m points on each side of c differ by
//               at least half of it (abrupt: a season's swing is not), the trend over [c, t] is
//               less than half of it (a decaying transient or a ramp seen early is not), and no
//               ramp from a hinge in [b0 + m, c] explains the points within half the penalty;
//               its first day is then the day near c (within two) of the sharpest contrast of
//               the means of the m points on each side
//   drift at c  (at least 2m points after c) on the points [r, t]: a ramp from the level before,
//               a = median [r, c), slope b = the median of (x - a) / (day - hinge) over [c, t],
//               hinge the day before c; taken instead of a step when its gain exceeds the
//               penalty and every step's by half the penalty, its second half lies further
//               from a than its first, its last ceil(m / 2) points reach half its rise, its
//               slope is at least three times that of [r, c) (a hinge, not a swing) and within a
//               factor two of [c, t]'s own, that slope is at least min_slope per 30 days, and it
//               has risen 2 min_size by t
//   its end     while drifting: once the median of the last m points lies min_size off the ramp's
//               extension, the split e (2m points or more before t + 1) that best fits a ramp up
//               to e and a level after it ends the ramp at e - 1; a jump there of min_size or
//               more that persists is a step of its own
// Sizes are measured on the whole series: a step's from the medians of the 2m points on each side
// (within the neighbouring segments), a drift's from the ramp refitted up to its end.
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

// find_changes: the persistent changes of a series, as the head says.
//   series (in) the points, dates rising;  s (in) the settings
// Returns the changes in order of first point; each depends only on the points up to its
// `confirmed` index (its size, levels, slope and a drift's last point excepted).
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
// Series: per channel and period band, the daily levels (level_B) and, on local Monday to Friday,
// the day level less the night level (daynight_B), leaving out dead dates and dates covered less
// than min_coverage.  Channels of the same units form a network; a series that at least three of
// them have is taken relative to the network: less, on each date, the median of the other
// channels' anomalies (a channel's value less the median of its last kOffsetDays differences from
// the network's median; of all three when there are only two others, whose median would be the
// mean that either moves), with min_slope 0 (no seasons are left); the network's median itself is
// segmented for steps only, its changes reported as channel "*", class "network".  Detections of
// one channel within two days of each other are one change: its row is the largest detection's,
// its bands all of theirs; its class "cultural" when a day-minus-night detection is at least as
// large as every level one, "gain" when the level detections cover every band the channel has a
// series of (two or more) with sizes of one sign within max(2 dB, 30 %), "network" when (without
// a network median) every other channel with that series shows it within a day, else "channel".
// Dead stretches are runs of consecutive dead dates.  Attention, most urgent first: dead
// stretches that reach the last attention_days dates of the store, then changes not of class
// network that started (a drift: still ramped) in them or still hold (the last change of their
// kind of series in their main band, the channel's changes there adding up to min_size or more),
// then channels with dates in them whose share of values above the NHNM exceeds above_share; each
// group latest first.
//   a   (in) the daily metrics (analyse_store)
//   opt (in) period bands, min_days, min_coverage, penalty, min_size, min_slope, above_share,
//            attention_days
//   r   (out) replaced
void find_channel_changes(const Analysis& a, const AnalysisOptions& opt, ChangeReport& r);

// write_changes / write_dead / write_attention: changes.tsv, dead.tsv and attention.tsv of `r`
// (in), one header line and a row per item, on `out` (in/out).
void write_changes(const ChangeReport& r, std::ostream& out);
void write_dead(const ChangeReport& r, std::ostream& out);
void write_attention(const ChangeReport& r, std::ostream& out);

// write_change_files: changes.tsv, dead.tsv and attention.tsv of `r` into the folder `dir` (in,
// made when missing); false, with `err` (out) saying why, when a file cannot be written.
bool write_change_files(const ChangeReport& r, const std::string& dir, std::string& err);

// add_changes_command: registers `changes` with its options and --help.
//   app (in/out) the program;  opt (out) where the parsed values land
// Returns the subcommand; when it was parsed the caller runs run_changes(opt).
CLI::App* add_changes_command(CLI::App& app, AnalysisOptions& opt);

// run_changes: writes OPT.out/changes.tsv, dead.tsv and attention.tsv.
//   opt (in) the options;  out (in/out) one summary line;  msg (in/out) notes and refusals  Returns 3 when attention.tsv has rows, else 0 (1 when some channel
// was left out); 2 when nothing was written (see analyse_store, or the files could not be
// written).
int run_changes(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg);
int run_changes(const AnalysisOptions& opt);  // to standard output and standard error

}  // namespace survey
