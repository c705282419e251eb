// grid.cpp - the weekday-by-hour grid: the windows of each channel by local weekday and hour,
// their median band levels, grid.tsv and the gnuplot pictures.
#include "grid.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

namespace survey {

namespace {

// Sorts each channel's estimated windows into a table of 7 local weekdays by 24 hours per period
// band, takes the median of each cell, and writes the result as a table and as gnuplot pictures.
// run_grid has the store analysed, make_grids reduces the analysis, and write_grids writes the
// files. A Grid holds only the index of its band, and the label is looked up in the options, so
// analysis and writing must use the same period_bands. Weekday 0 is Monday in the names, the cells
// and the picture's tics alike.
const char* const kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};


}  // namespace

// Returns grids in order of channel, then band; a band with no usable level in a channel gets
// none.
std::vector<Grid> make_grids(const Analysis& a, int last_days) {
    std::vector<Grid> out;
    for (const ChannelDays& c : a.channels) {
        // The latest date is taken over all of the channel's windows, whatever their state. It
        // keeps its minimum only when there are no windows, and then the subtraction below is
        // never reached.
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        for (const WindowLevels& w : c.windows) last = std::max(last, w.local.date);
        for (std::size_t k = 0; k < a.bands.size(); ++k) {
            std::vector<double> cell[7][24];
            bool any = false;
            for (const WindowLevels& w : c.windows) {
                // The state is tested before the band level is read. NaN must stay out because it
                // has no place in the ordering that the sort relies on.
                if (w.state != WindowState::Estimated || !std::isfinite(w.band[k])) continue;
                // With a last date of 100 and last_days 7, dates up to 93 are skipped and 94 to
                // 100 kept, which is seven dates.
                if (last_days > 0 && w.local.date <= last - last_days) continue;
                cell[w.local.weekday][w.local.hour].push_back(w.band[k]);
                any = true;
            }
            if (!any) continue;
            Grid g;
            g.channel = c.channel;
            g.zone = c.zone;
            g.units = c.units;
            g.band = k;
            for (int d = 0; d < 7; ++d)
                for (int h = 0; h < 24; ++h) {
                    std::vector<double>& v = cell[d][h];
                    g.windows[d][h] = static_cast<int>(v.size());
                    // percentile is handed the values in ascending order; an empty cell gets NaN
                    // instead and keeps its count of 0.
                    std::sort(v.begin(), v.end());
                    g.median[d][h] = v.empty() ? std::numeric_limits<double>::quiet_NaN() : percentile(v, 0.5);
                }
            out.push_back(g);
        }
    }
    return out;
}

// Writes 168 rows per grid, empty cells included, so each grid has the same shape.
void write_grid(const std::vector<Grid>& grids, const AnalysisOptions& opt, std::ostream& out) {
    out << "channel\tband\tweekday\thour\twindows\tmedian_db\n";
    for (const Grid& g : grids)
        for (int d = 0; d < 7; ++d)
            for (int h = 0; h < 24; ++h)
                out << g.channel << '\t' << band_label(opt.period_bands[g.band]) << '\t' << kWeekdays[d] << '\t' << h
                    << '\t' << g.windows[d][h] << '\t' << tsv_number(g.median[d][h]) << '\n';
}

CLI::App* add_grid_command(CLI::App& app, AnalysisOptions& opt, int& last_days) {
    CLI::App* sub = app.add_subcommand(
        "grid", "Weekday-by-hour grids: per channel and period band the median level of each local weekday and "
                "hour, in the channel's zone (OUT/grid.tsv, pictures in OUT/grid/).");
    add_analysis_options(sub, opt);
    sub->add_option("--last-days", last_days, "only each channel's last N local dates (0: all)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // The callback holds a reference to opt and runs during parsing, so opt must still exist then.
    sub->add_flag_callback("--no-plots", [&opt] { opt.plots = false; }, "write grid.tsv only, draw nothing");
    sub->add_option("--gnuplot", opt.gnuplot, "the gnuplot program")->capture_default_str();
    return sub;
}

// Returns 0 on success, 1 when a picture failed to draw, and 2 when a folder or file could not be
// written, which ends the work at once.
int write_grids(const std::vector<Grid>& grids, const AnalysisOptions& opt, const std::string& who, std::ostream& msg,
                int& drawn) {
    std::ostringstream text;
    write_grid(grids, opt, text);
    std::string err;
    const std::filesystem::path dir(opt.out), pictures = dir / "grid";
    auto fail = [&](const std::string& e) {
        msg << who << ": " << e << '\n';
        return 2;
    };
    if (!make_folder(opt.out, err) || !write_file((dir / "grid.tsv").string(), text.str(), err)) return fail(err);
    drawn = 0;
    if (!opt.plots || grids.empty()) return 0;
    if (!make_folder(pictures.string(), err)) return fail(err);
    int status = 0;
    // Set once gnuplot is found missing: later grids still get their data and scripts, but the
    // program is not tried again and the message appears once.
    bool missing = false;
    for (const Grid& g : grids) {
        const std::string band = band_label(opt.period_bands[g.band]);
        std::string stem = g.channel + "_" + band;
        // Channel and band become part of a file name, where a slash would be taken as a folder;
        // the titles keep the original text.
        std::replace(stem.begin(), stem.end(), '/', '_');
        std::ostringstream data, script;
        data << "weekday\thour\tmedian_db\n";
        for (int d = 0; d < 7; ++d)
            for (int h = 0; h < 24; ++h) data << d << '\t' << h << '\t' << tsv_number(g.median[d][h]) << '\n';
        const std::string units = g.units.empty() ? "(no units named)" : g.units;
        // File names in the script are bare because it runs in the pictures folder. Labels are
        // marked noenhanced, as enhanced text would turn underscores into subscripts. Cells are
        // centred on whole numbers, so the ranges reach half a cell further, as from -0.5 to 6.5
        // for weekdays 0 to 6.
        script << "# weekday-by-hour grid of " << g.channel << ", drawn by noisesurvey grid; gnuplot runs it in "
               << "this folder\n"
               << "set terminal pngcairo size 900,700 enhanced font 'Sans,12'\n"
               << "set output " << gnuplot_quote(stem + ".png") << "\n"
               << "set datafile separator tab\nset datafile columnheaders\n"
               << "set title " << gnuplot_quote(g.channel + ", period band " + band + " s: median level by weekday "
                                                "and local hour (" + g.zone + ")")
               << " noenhanced\n"
               << "set xlabel 'weekday'\nset ylabel " << gnuplot_quote("local hour (" + g.zone + ")")
               << " noenhanced\n"
               << "set xtics ('Mon' 0, 'Tue' 1, 'Wed' 2, 'Thu' 3, 'Fri' 4, 'Sat' 5, 'Sun' 6)\n"
               << "set ytics 0, 2, 23\nset xrange [-0.5:6.5]\nset yrange [-0.5:23.5]\n"
               << "set cblabel " << gnuplot_quote("dB re 1 " + units) << " noenhanced\n"
               << "set palette rgb 33,13,10\nunset key\n"
               << "plot " << gnuplot_quote(stem + ".tsv") << " using 1:2:3 with image\n";
        // Both files must be in place before gnuplot starts, since the script reads the data file
        // by name.
        if (!write_file((pictures / (stem + ".tsv")).string(), data.str(), err) ||
            !write_file((pictures / (stem + ".gp")).string(), script.str(), err))
            return fail(err);
        if (missing) continue;
        std::string why;
        const Drawn dr = run_gnuplot(opt.gnuplot, pictures, stem + ".gp", why);
        if (dr == Drawn::missing) {
            msg << who << ": pictures not drawn (" << why << "; grid.tsv and the scripts are written)\n";
            missing = true;
        } else if (dr == Drawn::failed) {
            msg << who << ": " << why << " drawing " << (pictures / (stem + ".png")).string() << '\n';
            // One failed picture does not stop the others; it only raises the final status.
            status = 1;
        } else {
            ++drawn;
        }
    }
    return status;
}

int run_grid(const AnalysisOptions& opt, int last_days, std::ostream& out, std::ostream& msg) {
    Analysis a;
    const int status = analyse_store(opt, true, "noisesurvey grid", a, msg);
    // Only status 2 stops the run here; a lower one lets the grids be written and is merged at the
    // end.
    if (status == 2) return 2;
    const std::vector<Grid> grids = make_grids(a, last_days);
    int drawn = 0;
    const int written = write_grids(grids, opt, "noisesurvey grid", msg, drawn);
    if (written == 2) return 2;
    out << "grids of " << a.channels.size() << " channels: " << grids.size() << " channel-bands, " << drawn
        << " pictures; files in " << opt.out << '\n';
    // The worse outcome wins: an analysis status of 1 with clean writing at 0 still returns 1.
    return std::max(status, written);
}

int run_grid(const AnalysisOptions& opt, int last_days) { return run_grid(opt, last_days, std::cout, std::cerr); }

}  // namespace survey
