// analysis.h - the network view of a store in one call: the daily metrics, changes, dead stretches,
// attention list and weekday-by-hour grids written into one folder from one reading of the
// store, for a caller (the site) that wants every file of the analysis.
#pragma once

#include <iosfwd>

#include "daily.h"

namespace CLI {
class App;
}

namespace survey {

struct SiteOptions;

// run_analysis: writes metrics.tsv, changes.tsv, dead.tsv, attention.tsv and grid.tsv (with the
// grid's pictures in grid/ unless opt.plots is false) into opt.out, as `noisesurvey metrics`,
// `changes` and `grid` (over every date) write them.
//   opt (in)     the options of those subcommands
//   out (in/out) one summary line
//   msg (in/out) notes and refusals, one line each
// Returns 3 when attention.tsv has rows, else 0 (1 when a channel was left out or gnuplot failed on
// a grid); 2 when nothing or not every file could be written (see analyse_store).
int run_analysis(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg);

// add_html_analysis_options: the options of `html` for the analysis it makes of the store when no
// folder of analysis files is named (the zones and the day's and night's hours, as metrics takes
// them), and --no-analysis for a site of the store alone.
//   html (in/out) the html subcommand;  opt (out) the options;  none (out) --no-analysis given
void add_html_analysis_options(CLI::App* html, AnalysisOptions& opt, bool& none);

// run_site: the site of `site.store`.  With site.analysis named, its files are shown; with `none`,
// the store alone; else the analysis is made first (run_analysis with `analysis`, the store,
// period bands, models and gnuplot of `site`, no grid pictures) in a scratch folder that is
// removed once the site is made.
//   out (in/out) the site's summary line;  msg (in/out) notes, the analysis' summary, refusals
// Returns build_site's status; 1 when the analysis could not be made (nothing written then).
int run_site(const SiteOptions& site, AnalysisOptions analysis, bool none, std::ostream& out,
             std::ostream& msg);

}  // namespace survey
