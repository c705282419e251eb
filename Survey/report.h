// report.h - the survey's report: the distribution of a channel's stored window spectra over a
// time range (percentiles, mode, mean and 1 dB histograms per band), its spectrogram and the power
// of period bands over time, as tab-separated files drawn with gnuplot.  The contract of the
// noisesurvey_store library's report half and of the `noisesurvey report` subcommand.
//
// Files, in OUT/robust/ for the robust estimates and OUT/plain/ for the plain averages (one or
// both, --estimate), each a TSV with one header line:
//   stats.tsv        per band: band, freq_hz, period_s, windows, p5, p10, p50, p90, p95, mode,
//                    mean (dB), marks ("cut" above the digital stages' -3 dB point in some window,
//                    "degenerate", "unconverged"; "-" for none)
//   histogram.tsv    per band and occupied 1 dB bin [db_lo, db_lo + 1): band, freq_hz, period_s,
//                    period_lo, period_hi (the band's extent on a period axis), db_lo, db_hi,
//                    count, share (of the band's windows)
//   bandpower.tsv    per window: time (UTC), start_s, then per period band the power averaged
//                    over the bands whose period lies inside it (bands marked above the cutoff
//                    left out), in dB; "nan" where no band lies inside
//   spectrogram.tsv  on request only (spectrogram_tsv, --spectrogram-tsv; some 58 MB per
//                    estimate and channel-year of hourly windows and 84 bands): per window and
//                    band: start_s, end_s (s since 1970), freq_hz, period_s, period_lo,
//                    period_hi, db, marks
//   with the drawings: bandpower-lines.tsv (bandpower.tsv's rows with a blank line wherever
//   windows are missing, which ends gnuplot's lines there), spectrogram.bin (the spectrogram's
//   cells as gnuplot reads them, rows of float32, little-endian, one cell per column of time; a
//   column is a slot of one window length from the first window used, or several slots when the
//   windows span more than 2400 of them, and its cell is the mean in dB of the column's windows
//   in which the band is unmarked and finite, NaN (not drawn) when fewer than half of its slots
//   hold one, so that missing windows show as missing; a row per band from the shortest period,
//   a band of a height of its own on the period axis twice, as gnuplot draws no image of one
//   row; spectrogram.gp names the rows of each image and their place),
//   density.png, spectrogram.png, bandpower.png and the gnuplot scripts (*.gp) that drew them,
//   which read the files of their own folder (run gnuplot there)
// and OUT/summary.tsv (key, value: windows used, constant, skipped, hours filtered out, the
// section length, the unresolved bands left out, whether Peterson's models are drawn or why
// not, ...) with OUT/models.tsv (Peterson's NLNM and NHNM over the bands' periods) when they are.
//
// No band's values are held whole: the walk over the store writes every value used into a
// scratch file in OUT (removed from the folder as soon as it is made), and each band's
// distribution is found in a few passes over it (distribution()), its percentiles exact.
//
// Only the bands a window resolves are used (resolved_band: the section length from the stored
// settings text, the rate from the window), so that windows of stores that kept more bands share
// one layout with newer ones.  Windows flagged constant or skipped enter no statistics and no
// series; they are counted.  Of windows of the same start stored under several response epochs,
// the last written is used.  A window belongs to the hours filter by the hour of the day of its
// start.
//
// The drawings keep apart what is not ground motion: bands above the digital filters' -3 dB point
// are drawn as grey median points and grey histogram cells beside the percentile lines, which run
// through unmarked bands only, and are left out of the spectrogram and the band powers (the
// titles say so); Peterson's models are drawn for ground acceleration only, and a title names
// other units ("pressure, Pa^2/Hz") or a missing model table.
//
// Every file is written under a temporary name in its folder and renamed into place once the
// whole report has succeeded; a refused report leaves nothing of its own (the files of an earlier
// report stay as they were) and a successful one removes the files of an earlier report in the
// folders it writes that it did not write again (pictures of a run with plots, say).  Files are
// never written through a symbolic link: one in the place of an output is replaced by the file.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "results.h"
#include "survey_input.h"

namespace CLI {
class App;
}

namespace survey {

struct ReportOptions {
    std::string store;                 // the store file
    std::string channel;               // NET.STA.LOC.CHA
    std::string from, to;              // time range [from, to) as typed (resp::parse_when forms;
                                       // a day given for `to` includes that day); empty: open
    std::string settings;              // settings hash; empty: the channel's only one
    std::string hours;                 // hours of the day to keep, "22-4", "0-5,22-23"; empty: all
    std::string zone = "UTC";          // time zone of those hours, an IANA name
    std::string out = "report";        // output folder, created when missing
    std::string estimate = "both";     // "robust", "plain" or "both"
    bool plots = true;                 // draw with gnuplot
    bool spectrogram_tsv = false;      // write spectrogram.tsv
    std::string models;                // Peterson's model table (psdcorr::readmodels format);
                                       // empty: psdcorr::find_models finds it from the program
    std::vector<std::string> period_bands{"0.1-1", "1-5", "5-10", "20-100"};  // seconds, "LO-HI"
    std::string gnuplot = "gnuplot";   // the program that draws, found on PATH
};

// add_report_command: registers `report` with its options and --help on `app`; the parsed values
// land in `opt` (whose present values are the defaults shown).  When the subcommand was parsed,
// the caller runs run_report(opt).  Returns the subcommand.
CLI::App* add_report_command(CLI::App& app, ReportOptions& opt);

// run_report: writes the report.  The summary line goes to `out` once every file is in place,
// message lines (refusals, plots or models not drawn, notes) to `msg`.  Returns the exit status:
// 0 done, 1 refused or failed (nothing usable selected, a store that cannot be read, several
// settings and none chosen, an unknown time zone, a bad option value, an output folder that is a
// symbolic link inside OUT or a dangling one, files that cannot be written, gnuplot failing);
// then nothing of this run is left in OUT.
int run_report(const ReportOptions& opt, std::ostream& out, std::ostream& msg);
int run_report(const ReportOptions& opt);  // to standard output and standard error

// --- pieces of the report ----------------------------------------------------------------------

// Which hours of the day a report keeps, in UTC or in a named time zone.
class HourFilter {
public:
    // set: `hours` as comma-separated hours "H" or ranges "A-B" (0 to 23, inclusive, wrapping
    // past midnight when A > B; empty: every hour) in zone `zone` ("UTC" or a name of the time
    // zone database, checked to exist there).  False, with `err`, for a bad list or an unknown
    // zone; the filter is then unchanged.
    bool set(const std::string& hours, const std::string& zone, std::string& err);

    // The hour of the day (0 to 23) of `t` in the filter's zone, and whether it is kept.
    int hour_of(Time t) const;
    bool keeps(Time t) const { return hours_.test(static_cast<std::size_t>(hour_of(t))); }
    bool all() const { return hours_.all(); }

private:
    std::bitset<24> hours_ = std::bitset<24>().set();
    std::string zone_ = "UTC";
};

// A band of periods for the band-power series, in seconds, [lo, hi].
struct PeriodBand {
    double lo = 0, hi = 0;
    std::string label;  // "LO-HI s"
};

// parse_period_bands: "LO-HI" texts (0 < LO < HI, seconds).  False, with `err`, naming a bad one.
bool parse_period_bands(const std::vector<std::string>& texts, std::vector<PeriodBand>& bands,
                        std::string& err);

// The distribution of one band's values over the windows, all in dB.
struct BandSummary {
    std::int64_t count = 0;
    double p5 = 0, p10 = 0, p50 = 0, p90 = 0, p95 = 0;  // percentiles
    double mode = 0;  // centre of the most populated 1 dB bin [k, k + 1) (the lowest of equals)
    double mean = 0;  // the mean of the powers, in dB
};

// percentile: the p-quantile (0..1) of ascending values, interpolated linearly between the
// neighbouring order statistics at rank p (n - 1).  `sorted` must not be empty.
double percentile(std::span<const double> sorted, double p);

// summarize: the summary of finite values (others are left out); `db` is sorted in place.
// count 0 and the other fields NaN when no value is finite.
BandSummary summarize(std::vector<double>& db);

// A band's distribution as the report writes it: its summary and its occupied 1 dB bins.
struct BandDistribution {
    BandSummary summary;
    std::vector<std::pair<double, std::int64_t>> bins;  // [lo, lo + 1) dB and its count, by lo
};

// A source of one band's values that can be read several times: each call hands every value,
// in the same order, to `visit` in blocks, and returns false when they could not be read.
using ValuePass = std::function<bool(const std::function<void(std::span<const double>)>& visit)>;

// distribution: the summary and 1 dB bins of the finite values of `pass` (others are left out),
// without holding them: a first pass counts them into 1 dB bins; the order statistics that the
// percentiles interpolate between are then found by narrowing ranges of the values' ordered bit
// patterns, one pass each, until a range holds one value or at most `held` values, which are
// kept and sorted.  Count, percentiles, mode and bins are those of summarize() bit for bit; the
// mean is the same sum of powers taken in the order read (compensated), equal to rounding.
//   pass (in)  the values; read three times as a rule, at most eight times (heavy ties, few
//              values held: each pass narrows a range of bit patterns by 12 bits)
//   out  (out) the distribution; count 0 and NaN fields when no value is finite
//   held (in)  the most values kept at once for each of the (at most ten) order statistics
// Returns false when a pass failed; `out` is then unspecified.
bool distribution(const ValuePass& pass, BandDistribution& out, std::size_t held = 4096);

// ValueSpill: a table of rows of doubles, one row per window (the values of every band of each
// estimate), with a time and bytes of flags per row, kept in a scratch file so that a report
// holds no band's values whole.  Rows are gathered kBlockRows at a time and each block is written
// column by column, so that one column is read back in a few large reads per block.  The scratch
// file is made in a given folder and removed from it at once: nothing is left behind, also when
// the program is killed; the space returns when the spill is destroyed.
class ValueSpill {
public:
    static constexpr std::size_t kBlockRows = 1024;

    ValueSpill() = default;
    ~ValueSpill();
    ValueSpill(const ValueSpill&) = delete;
    ValueSpill& operator=(const ValueSpill&) = delete;

    // open: a new, empty table in a scratch file made in folder `dir`.
    //   columns (in) doubles per row, >= 1;  flags (in) flag bytes per row
    //   err    (out) why no file could be made there
    bool open(const std::string& dir, std::size_t columns, std::size_t flags, std::string& err);
    // add: one row: time `t`, `columns` values and `flags` bytes.  False (err) when a block
    // could not be written; the table is then unusable.
    bool add(Time t, const double* values, const std::uint8_t* flags, std::string& err);

    std::int64_t rows() const { return rows_; }
    std::size_t blocks() const { return (static_cast<std::size_t>(rows_) + kBlockRows - 1) / kBlockRows; }

    // Block b (rows b kBlockRows onwards, kBlockRows of them but in the last block) read back:
    // the times, the values of a column, the flags of a flag column.  `out` is resized to the
    // block's rows.  False (err) when the file could not be read.
    bool times(std::size_t b, std::vector<Time>& out, std::string& err) const;
    bool values(std::size_t b, std::size_t column, std::vector<double>& out, std::string& err) const;
    bool flags(std::size_t b, std::size_t column, std::vector<std::uint8_t>& out, std::string& err) const;

    // column_pass: every value of a column, block by block, for distribution(); a failed read
    // says why in `err` (which must outlive the pass).
    ValuePass column_pass(std::size_t column, std::string& err) const;

private:
    bool flush(std::string& err);
    bool read_at(std::size_t b, std::size_t offset, std::size_t bytes, void* to, std::string& err) const;
    std::size_t block_bytes() const;

    int fd_ = -1;
    std::string dir_;
    std::size_t columns_ = 0, nflags_ = 0;
    std::int64_t rows_ = 0;
    // The block being gathered: times, then each column, then each flag column, kBlockRows each.
    std::vector<Time> times_;
    std::vector<double> values_;
    std::vector<std::uint8_t> flags_;
};

// section_of: the section length in seconds that a stored settings text names
// ("... section_s=600 ..."), which decides the bands a window resolves (resolved_band); 0 when it
// names none.
double section_of(const std::string& settings);

// gnuplot_quote: text as a gnuplot string expression: runs in single quotes joined by "." to the
// string "'" for each quote and "\n" for each line end (a title's next line); other control
// characters become blanks.  Safe for any text: no backquote or backslash is ever read by gnuplot
// as more than itself.
std::string gnuplot_quote(const std::string& text);


// period_band_power: the power of a window averaged over its bands whose period lies in a period
// band and that are not marked above the digital filters' cutoff, in dB; NaN when no such band
// holds a finite value.
//   w (in) the window;  pb (in) the period band
//   robust (in) true: the robust estimates; false: the plain averages
double period_band_power(const WindowResult& w, bool robust, const PeriodBand& pb);


// --- time zones --------------------------------------------------------------------------------

// zone_dir: the folder of the time zone database (TZDIR, else /usr/share/zoneinfo).
std::string zone_dir();

// known_zone: whether `zone` (in) names a zone of the database (a relative path without "." or
// ".." parts to a file that starts with the database's magic).
bool known_zone(const std::string& zone);

// use_zone: makes the C library's local time that of `zone` (in, a zone of the database; sets
// TZ); KeepTz gives the process its own TZ back when it goes out of scope.
void use_zone(const std::string& zone);
class KeepTz {
public:
    KeepTz();
    ~KeepTz();
    KeepTz(const KeepTz&) = delete;
    KeepTz& operator=(const KeepTz&) = delete;

private:
    std::optional<std::string> saved_;
};

// --- drawing -----------------------------------------------------------------------------------

enum class Drawn { ok, failed, missing };

// run_gnuplot: runs `program script` as a child (no shell) in a folder and waits for it.
//   program (in) the gnuplot to run (found on PATH, or a path);  dir (in) the folder it runs in
//   script (in) the script, relative to dir;  err (out) why, when not ok
// Returns ok, failed (the program failed or could not start) or missing (no such program).
Drawn run_gnuplot(const std::string& program, const std::filesystem::path& dir,
                  const std::string& script, std::string& err);

}  // namespace survey
