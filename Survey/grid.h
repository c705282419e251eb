// grid.h - the weekday-by-hour grid of a survey's channels: per channel and period band, the median
// band level of the windows that start in each local weekday and hour, in the channel's zone (a
// local hour that does not exist on a day of a daylight-saving change gets nothing from that day,
// a repeated one gets the windows of both), as grid.tsv and one gnuplot picture per channel and
// band.  The contract of `noisesurvey grid`.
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

// One channel's grid in one period band.
struct Grid {
    std::string channel, zone, units;
    std::size_t band = 0;              // index of the period band
    int windows[7][24] = {};           // [weekday, 0 Monday][local hour]
    double median[7][24] = {};         // dB; NaN where no window
};

// make_grids: the grids of the channels of an analysis, one per channel and period band that has
// a value.
//   a         (in) analysed with the windows kept (analyse_store's keep_windows)
//   last_days (in) above 0: only the windows of each channel's last that many local dates
std::vector<Grid> make_grids(const Analysis& a, int last_days);

// write_grid: grid.tsv of `grids` (in), every weekday and hour of each, the bands named as `opt`
// (in) gives them, on `out` (in/out).
void write_grid(const std::vector<Grid>& grids, const AnalysisOptions& opt, std::ostream& out);

// write_grids: OPT.out/grid.tsv and, unless opt.plots is false, the pictures of run_grid.
//   grids (in) the grids;  opt (in) the folder, bands, plots and gnuplot
//   who   (in) the start of message lines;  msg (in/out) messages;  drawn (out) pictures drawn
// Returns 0; 1 when gnuplot failed on a picture; 2 when a file could not be written (said on
// `msg`).  Without gnuplot the scripts are written and nothing is drawn (said once, status 0).
int write_grids(const std::vector<Grid>& grids, const AnalysisOptions& opt, const std::string& who, std::ostream& msg,
                int& drawn);

// add_grid_command: registers `grid` with its options and --help.
//   app (in/out) the program;  opt, last_days (out) where the parsed values land
// Returns the subcommand; when it was parsed the caller runs run_grid(opt, last_days).
CLI::App* add_grid_command(CLI::App& app, AnalysisOptions& opt, int& last_days);

// run_grid: writes OPT.out/grid.tsv and, in OPT.out/grid/, per channel and band a picture
// CHANNEL_BAND.png with the gnuplot script (.gp) and data (.tsv) that drew it.
//   opt (in) the options;  last_days (in) as for make_grids
//   out (in/out) one summary line;  msg (in/out) notes and refusals  Returns 0; 1 when a channel was left out or gnuplot failed; 2
// when nothing was written (see analyse_store, or the files could not be written).  Without
// gnuplot the scripts are written and nothing is drawn (said on `msg`, status 0).
int run_grid(const AnalysisOptions& opt, int last_days, std::ostream& out, std::ostream& msg);
int run_grid(const AnalysisOptions& opt, int last_days);  // to standard output and standard error

}  // namespace survey
