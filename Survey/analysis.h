// analysis.h - the network view of a store in one call: the daily metrics, changes, dead stretches,
// attention list and weekday-by-hour grids written into one folder from one reading of the
// store, for a caller (the site) that wants every file of the analysis.
#pragma once

#include <iosfwd>

#include "daily.h"

namespace survey {

// run_analysis: writes metrics.tsv, changes.tsv, dead.tsv, attention.tsv and grid.tsv (with the
// grid's pictures in grid/ unless opt.plots is false) into opt.out, as `noisesurvey metrics`,
// `changes` and `grid` (over every date) write them.
//   opt (in)     the options of those subcommands
//   out (in/out) one summary line
//   msg (in/out) notes and refusals, one line each
// Returns 3 when attention.tsv has rows, else 0 (1 when a channel was left out or gnuplot failed on
// a grid); 2 when nothing or not every file could be written (see analyse_store).
int run_analysis(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg);

}  // namespace survey
