// daily.h - the survey's daily metrics: per channel and local date, the share of band values
// outside Peterson's models, the microseism level, dead days and the rule that found them, the
// levels of period bands over the day, its day hours and its night, and the windows' states and
// coverage; the options that the analysis subcommands (metrics, changes, grid) share, the time
// zones of channels and local dates.  The contract of `noisesurvey metrics` (metrics.tsv).
//
// Every number is a deterministic function of the stored windows: the analysis reads the store
// only, so a store that grew by a day changes no earlier date (the own-level rule looks back
// only), and a store filled by a resumed run, a --replace or a merge gives what one straight run
// gives.  Of windows of one start stored under several response epochs, the last written is
// used (as the report does); bands that the section or the rate do not resolve are left out.
#pragma once

#include <bitset>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "results.h"

namespace CLI {
class App;
}

namespace survey {

// The options of the analysis subcommands; each takes those it needs.
struct AnalysisOptions {
    std::string store;                   // the store file
    std::vector<std::string> channels;   // NET.STA.LOC.CHA patterns (shell wildcards); none: all
    std::string settings;                // settings hash; empty: each channel's only one
    std::string estimate = "robust";     // "robust" or "plain"
    std::vector<std::string> period_bands{"0.1-1", "1-5", "5-10", "20-100"};  // seconds, "LO-HI"
    std::vector<std::string> zones;      // "ZONE" (every channel) or "KEY=ZONE", KEY a network,
                                         // station or channel; the most specific wins
    std::string zones_file;              // a file of such lines ("" : none)
    std::string day_hours = "8-18";      // local hours [A, B) whose windows make the day ...
    std::string night_hours = "22-5";    // ... and the night (a night belongs to the date it ends)
    std::string models;                  // Peterson's model table; "" : found as psdcorr does
    std::string out = "analysis";        // output folder, created when missing
    // changes
    int min_days = 5;                    // a change lasts at least this many days of its series
    double min_coverage = 0.5;           // days of lower coverage are left out of the series
    double penalty = 10;                 // segmentation penalty, in robust scales (see changes.h)
    double min_size = 2;                 // smallest change reported, dB
    double min_slope = 4;                // least drift, dB per 30 days, without a network median
    double above_share = 25;             // % of a day's values above the NHNM that needs attention
    int attention_days = 30;             // attention: what happened in the last N dates (0: all)
    // grid
    bool plots = true;                   // draw the grids with gnuplot
    std::string gnuplot = "gnuplot";
};

// Which local time zone each channel's days and hours are counted in.
class ZoneMap {
public:
    // add: one line "ZONE" (the default of every channel) or "KEY=ZONE" with KEY "NET",
    // "NET.STA" or "NET.STA.LOC.CHA"; blanks around the parts are ignored.
    //   line (in)  the text;  err (out) when false: the line is malformed or the zone is not
    //              "UTC" nor a zone of the database (the map is then unchanged)
    bool add(const std::string& line, std::string& err);
    // load: the lines of a file (blank lines and lines starting with '#' passed over; a tab may
    // stand for '=', so that a file of "KEY<tab>ZONE" rows is read too, a header line "channel"
    // or "station" aside).
    //   path (in)  the file;  err (out) when false: the file and line at fault (the lines before
    //              it are taken)
    bool load(const std::string& path, std::string& err);
    // zone_of: the zone of `channel` (in, NET.STA.LOC.CHA): that of the channel, else of its
    // station, else of its network, else the default ("UTC" unless set).
    std::string zone_of(const std::string& channel) const;

private:
    std::string default_ = "UTC";
    std::map<std::string, std::string> by_key_;
};

// A local instant: the local date (days since 1970-01-01), hour and weekday (0 Monday).
struct LocalTime {
    std::int64_t date = 0;
    int hour = 0;
    int weekday = 0;
};

// local_time: the local date, hour and weekday of an instant.  Sets the process's TZ for zones
// other than UTC (keep it with KeepTz).
//   t (in) the instant;  zone (in) "UTC" or a zone of the database, checked by the caller
LocalTime local_time(Time t, const std::string& zone);

// local_midnight: the instant at which a local date starts (where midnight does not exist, the
// first whole hour of the date).  Sets TZ as local_time does.
//   date (in) days since 1970-01-01;  zone (in) as for local_time
Time local_midnight(std::int64_t date, const std::string& zone);

// parse_hours: hour ranges "A-B" (hours A <= h < B, wrapping past midnight when A > B) or single
// hours "H", separated by commas, 0 <= A, H < 24, 0 <= B <= 24, A != B.
//   text  (in)  the list
//   hours (out) the hours kept;  wraps (out) the hours that belong to the next date (those of a
//               range that wraps, from its start to midnight); both untouched when false
//   err   (out) when false: the item at fault
bool parse_hours(const std::string& text, std::bitset<24>& hours, std::bitset<24>& wraps,
                 std::string& err);

// What the metrics take from one window.
struct WindowLevels {
    Time start = 0, end = 0;
    WindowState state = WindowState::Estimated;
    double coverage = 0;                // stored share of the window its sections covered
    std::string epoch;                  // response epoch key
    LocalTime local;                    // of the start
    std::vector<double> band;           // per period band, dB (NaN: no band inside)
    int compared = 0, above = 0, below = 0;  // band values compared with the models, above the
                                             // NHNM, below the NLNM
    double microseism = 0;              // mean of (value - NLNM) over the 4-8 s bands, dB (NaN)
    double quiet = 0;                   // the level that the own-level rule follows: microseism
                                        // for ground motion, the mean value over 4-8 s otherwise
};

// The metrics of one channel and local date.
struct DayMetrics {
    std::int64_t date = 0;              // local date, days since 1970-01-01
    int windows = 0, constant = 0, skipped = 0;
    double coverage = 0;                // 0..1
    double above_pct = 0, below_pct = 0;  // NaN for channels that are not ground motion
    double microseism = 0;              // NaN idem
    double quiet = 0;                   // the own-level rule's daily level (NaN: none)
    bool dead = false;
    std::string dead_rule = "-";        // "below-low-noise-model", "below-own-level", "all-constant"
    std::string epochs = "-";
    std::vector<double> level, day, night;  // per period band
};

// One channel's days and what they were computed with.
struct ChannelDays {
    std::string channel, settings, zone, units;
    bool ground = false;                // ground acceleration: compared with Peterson's models
    std::vector<DayMetrics> days;       // dates in order; only dates where a window starts
    std::vector<WindowLevels> windows;  // the windows used, in order of start (kept on request)
};

// The rules that decide a dead day.
inline constexpr double kDeadBelowModelDb = 5;   // microseism level this far below the NLNM
inline constexpr double kDeadBelowOwnDb = 10;    // this far below the own 5th percentile ...
inline constexpr int kOwnLevelDays = 30;         // ... of the previous dates ...
inline constexpr int kOwnLevelMinDays = 10;      // ... of which at least this many have a level

// day_metrics: the metrics of a channel's windows, grouped by local date.
//   windows (in) the channel's windows in order of start, with their local times
//   nbands  (in) the number of period bands
//   ground  (in) whether the channel is ground motion
//   zone    (in) the channel's zone (the length of its dates)
//   day_hours, night_hours, night_wraps (in) as parse_hours gives them
//   days    (out) replaced by the dates in order
void day_metrics(const std::vector<WindowLevels>& windows, std::size_t nbands, bool ground,
                 const std::string& zone, const std::bitset<24>& day_hours,
                 const std::bitset<24>& night_hours, const std::bitset<24>& night_wraps,
                 std::vector<DayMetrics>& days);

// The analysis's reading of a store: the channels selected, their zones, the models.
struct Analysis {
    std::vector<PeriodBand> bands;
    std::bitset<24> day_hours, night_hours, night_wraps;
    std::vector<ChannelDays> channels;  // in order of channel
};

// analyse_store: reads the store and computes every selected channel's daily metrics.
//   opt          (in) the store, channels, settings, estimate, bands, zones, hours, models
//   keep_windows (in) keep each channel's windows in ChannelDays::windows (the grid uses them)
//   a            (out) the result
//   who          (in) the start of every message line ("noisesurvey metrics")
//   msg          (in/out) notes and refusals, one line each
// Returns 0; 1 when some channel was left out (several settings and none chosen), said on
// `msg`; 2 when the analysis could not start (bad options or zones, a store that cannot be read,
// no channel selected, no model table for ground-motion channels).
int analyse_store(const AnalysisOptions& opt, bool keep_windows, const std::string& who, Analysis& a,
                  std::ostream& msg);

// write_metrics: metrics.tsv, one row per channel and date of `a` (in) with the period bands of
// `opt` (in), on `out` (in/out).
void write_metrics(const Analysis& a, const AnalysisOptions& opt, std::ostream& out);

// write_file: `text` (in) into `path` (in) under a temporary name in its folder, renamed into
// place (never written through a symbolic link).  False, with `err` (out), when it cannot be
// written; the file in place, if any, is then as it was.
bool write_file(const std::string& path, const std::string& text, std::string& err);

// make_folder: the folder `dir` (in) and its missing parents.  False, with `err` (out), when it
// exists and is not a folder or cannot be made.
bool make_folder(const std::string& dir, std::string& err);

// add_analysis_options: the options that metrics, changes and grid share: the store, channels,
// settings, estimate, period bands, zones, day and night hours, models, output folder.
//   cmd (in/out) the subcommand;  opt (out) where the parsed values land (its values are the
//   defaults shown)
void add_analysis_options(CLI::App* cmd, AnalysisOptions& opt);

// add_metrics_command: registers `metrics` with its options and --help.
//   app (in/out) the program;  opt (out) where the parsed values land
// Returns the subcommand; when it was parsed the caller runs run_metrics(opt).
CLI::App* add_metrics_command(CLI::App& app, AnalysisOptions& opt);

// run_metrics: writes OPT.out/metrics.tsv.
//   opt (in) the options;  out (in/out) one summary line;  msg (in/out) notes and refusals
// Returns 0, 1 (some channel left out) or 2 (nothing written: see analyse_store, or the folder
// or file could not be written).
int run_metrics(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg);
int run_metrics(const AnalysisOptions& opt);  // to standard output and standard error

// band_label: a period band's name in the analysis files: the text the user gave (`given`, in,
// "LO-HI") without its blanks.
std::string band_label(const std::string& given);

// tsv_number: a number as the analysis files write it, "nan" for NaN.
//   v (in) the number;  format (in) a printf format of one double
std::string tsv_number(double v, const char* format = "%.3f");

}  // namespace survey
