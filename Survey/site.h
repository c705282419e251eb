// site.h - `noisesurvey html`: a static site of a whole store, opened from the file system in a
// browser without a server or a network: a network page (a table of the channels in order of
// attention, a heat map of channels by days, a map of the stations), a page per channel and its
// day view.  The contract of the site's builder and of the readers of the analysis files it
// shows (metrics, changes, dead stretches, attention list, weekday-by-hour grid).
//
// The folder SITE holds (ID: the channel NET.STA.LOC.CHA, characters other than letters, digits,
// '.', '-' and '_' written as '_'):
//   index.html                the network page
//   assets/                   the pages' style and scripts, copied from the installed assets
//   data/network.js           window.NS_NETWORK: the channels' rows, the heat map's daily levels,
//                             the stations' places, the attention list, the network's own
//                             changes (the analysis' rows of channel "*")
//   data/models.js            window.NS_MODELS: Peterson's NLNM and NHNM in dB over log period
//   ch/ID/index.html          the channel's page, ch/ID/day.html its day view (#YYYY-MM-DD)
//   ch/ID/channel.js          window.NS_CHANNEL: percentiles, band levels over time, response
//                             epochs, changes, daily metrics, the weekday-by-hour grid
//   ch/ID/days.js             window.NS_DAYS: per local date the counts of windows and the 10, 50
//                             and 90 % percentiles of each band's robust values
//   ch/ID/day/YYYY-MM-DD.js   NS_DAY(...): every window of a recent day, plain, robust and limits
//   ch/ID/density.png, spectrogram.png   the report's drawings (run_report), when gnuplot draws
//   .noisesurvey-site         names the folder a site, so that a later run may replace it
// Numbers are JSON numbers with at most 2 decimals (dB), null where none exists.  Pages load data
// through <script src> only (browsers refuse fetch() from file:// pages) and set
// document.documentElement.dataset.drawn = "1" once drawn.
//
// The site is built in a new folder beside SITE and put in SITE's place by one rename (an
// exchange when SITE exists), so that a failure leaves the earlier site, or none, never half of
// one.  SITE must be missing, an empty folder or an earlier site; a symbolic link is refused.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace survey {

struct SiteOptions {
    std::string store;                 // the store file
    std::string out = "site";          // the site's folder
    std::string analysis;              // folder of the analysis files; empty: none
    std::string stationxml;            // StationXML document with the stations' places; empty: none
    int recent_days = 30;              // days whose windows are kept one by one (the last ones)
    std::vector<std::string> period_bands{"0.1-1", "1-5", "5-10", "20-100"};  // without analysis
    std::string models;                // Peterson's model table; empty: found as report finds it
    std::string gnuplot = "gnuplot";   // the program that draws the report's images
    std::string assets;                // the site's assets folder; empty: found beside the program
};

// add_html_command: registers `html` with its options on `app`; parsed values land in `opt`.
// Returns the subcommand (its parsed() tells whether it was asked for).
CLI::App* add_html_command(CLI::App& app, SiteOptions& opt);

// build_site: writes the site of `opt.store` into `opt.out`.
//   opt          (in) the options (opt.analysis is not read: `analysis_dir` names the folder)
//   analysis_dir (in) the folder of the analysis files (metrics.tsv, changes.tsv, dead.tsv,
//                     attention.tsv, grid.tsv); empty: none (the pages say so).  A file missing
//                     from the folder is named on `msg` and its part of the site says so.
//   out          (in/out) one summary line once the site is in place
//   msg          (in/out) notes and refusals, one line each
// Returns 0 when the site is in place; 1 when refused or failed (the store cannot be read or
// holds no window, an analysis file is malformed, the assets are missing, SITE is not a folder
// a site may replace, a file cannot be written): then SITE is as it was and nothing of the run
// is left.
int build_site(const SiteOptions& opt, const std::string& analysis_dir, std::ostream& out,
               std::ostream& msg);

// --- tables ---------------------------------------------------------------------------------------

// A TSV file of one header line read whole: its rows, each with the line of the file it came from.
struct TsvTable {
    std::string name;  // the file, for messages
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> lines;
};

// read_tsv_file: the file `path`, when it exists.  Empty lines (and a '\r' before a line end) are
// passed over; every row must have the header's number of fields.
//   t     (out) the table (replaced)
//   found (out) false when there is no such file (the call then returns true)
//   err   (out) when false: the file cannot be read, has no header, or "FILE line N: ..."
bool read_tsv_file(const std::string& path, TsvTable& t, bool& found, std::string& err);

// --- the analysis files --------------------------------------------------------------------------

// One row of metrics.tsv: a channel's local date.
struct MetricsRow {
    std::string channel, date, zone, units;
    std::int64_t windows = 0, constant = 0, skipped = 0;
    double coverage = 0, above_nhnm_pct = 0, below_nlnm_pct = 0, microseism_db = 0;  // NaN: none
    bool dead = false;
    std::string dead_rule, epochs;      // "-" when none
    std::vector<double> level, day, night;  // per period band, in the header's order
};

// One row of changes.tsv.
struct ChangeRow {
    std::string channel, series, kind, first_day, last_day;
    double size_db = 0, slope_db_per_30d = 0, before_db = 0, after_db = 0;
    std::string bands, change_class;
};

// One row of dead.tsv.
struct DeadRow {
    std::string channel, first_day, last_day;
    std::int64_t days = 0;
    std::string rule;
};

// One row of attention.tsv, most urgent first.
struct AttentionRow {
    std::string kind, channel, since, detail;
};

// One row of grid.tsv: weekday 0 (Mon) to 6 (Sun), local hour 0 to 23.
struct GridRow {
    std::string channel, band;
    int weekday = 0, hour = 0;
    std::int64_t windows = 0;
    double median_db = 0;
};

// What a folder of analysis files holds.
struct AnalysisFiles {
    bool given = false;                 // a folder was named
    std::vector<std::string> bands;     // period bands "LO-HI", from metrics.tsv's header
    std::vector<MetricsRow> metrics;
    std::vector<ChangeRow> changes;
    std::vector<DeadRow> dead;
    std::vector<AttentionRow> attention;
    std::vector<GridRow> grid;
    std::vector<std::string> missing;   // names of the files the folder lacks
};

// read_analysis: the analysis files of folder `dir`, checked: each file's header as agreed, every
// row with its header's number of fields, numbers ("nan" for none), days YYYY-MM-DD, kinds,
// weekdays and hours as agreed, the rows of metrics.tsv in order of channel then date.  A file
// that is missing is listed in `a.missing`, its rows left empty.
//   dir (in)  the folder;  a (out) what it holds (replaced when true)
//   err (out) when false: "FILE line N: what is wrong" or why the folder cannot be read
bool read_analysis(const std::string& dir, AnalysisFiles& a, std::string& err);

// --- the order of attention ----------------------------------------------------------------------

// What the network page knows of a channel to order it.
struct Standing {
    std::string channel;
    bool dead_now = false;              // dead on its last days
    std::string latest_change;          // first day of its latest change not of class network;
                                        // "" when none
    double latest_change_db = 0;        // the size of that change (of the largest that day)
    double above_nhnm_pct = 0;          // share of the time above the high-noise model, 0..100;
                                        // NaN when not ground motion or not known
    std::string last_dead_day;          // its latest dead day before its last days; "" when none
};

// attention_order: indices of `s` in order of attention: channels dead now first (in the order
// given), then channels with changes, the latest first (of one day, the largest |size| first),
// then channels that were dead on some day, the latest first, then the others by their share
// above the high-noise model, the largest first (NaN last); ties by channel.  A stationary
// healthy channel so comes last.
std::vector<std::size_t> attention_order(const std::vector<Standing>& s);

// The share above the high-noise model, in %, from which a channel without changes or dead days
// is shown as above the model rather than steady (an earthquake's hours stay below it).
inline constexpr double kAboveGroupPct = 1.0;

// --- pieces --------------------------------------------------------------------------------------

// json_db: a value in dB as the site's data write it: a JSON number with at most two decimals,
// without trailing zeros ("-152.25", "-140.3", "0"); of magnitude 1e9 or more the shortest exact
// form ("1e+300"); "null" when not finite.
std::string json_db(double v);

// json_string: `s` as a JSON string literal, quotes included: '"', '\\' and control characters
// escaped, '<' and '>' as \u003c and \u003e (so that no text closes a script), bytes that are not
// UTF-8 as U+FFFD.
std::string json_string(const std::string& s);

// site_file_name: a channel as a folder name: letters, digits, '.', '-' and '_' kept, any other
// byte written as '_'.
std::string site_file_name(const std::string& channel);

// site_asset_places: where the site's assets are looked for, in order: EXE_DIR/../share/noisekit/
// site (the build tree's copy), the installed data folder relative to the program, and the path
// fixed at build time.
//   exe (in) the program's file; "": the first two are left out
std::vector<std::string> site_asset_places(const std::string& exe);

}  // namespace survey
