// analysis.cpp - every file of the network view from one reading of the store.
#include "analysis.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "changes.h"
#include "grid.h"
#include "site.h"

namespace survey {

// Everything below works on the one Analysis that analyse_store fills, so the metrics, changes and
// grids describe the same reading of the store. A status of 2 ends the run at once, while 1 is
// carried along to the return.
int run_analysis(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg) {
    const std::string who = "noisesurvey analysis";
    Analysis a;
    int status = analyse_store(opt, true, who, a, msg);
    if (status == 2) return 2;
    ChangeReport r;
    find_channel_changes(a, opt, r);
    // The metrics are built in memory first, because the output folder is only made in the next
    // step.
    std::ostringstream metrics;
    write_metrics(a, opt, metrics);
    std::string err;
    // The chain stops at the first failure, so err tells of that step alone; files written before
    // it stay in the folder.
    if (!make_folder(opt.out, err) ||
        !write_file((std::filesystem::path(opt.out) / "metrics.tsv").string(), metrics.str(), err) ||
        !write_change_files(r, opt.out, err)) {
        msg << who << ": " << err << '\n';
        return 2;
    }
    int drawn = 0;
    const int grids = write_grids(make_grids(a, 0), opt, who, msg, drawn);
    if (grids == 2) return 2;
    // Only 0 or 1 should reach this point, so the larger value keeps a 1 from either the reading
    // or the grids.
    status = std::max(status, grids);
    // run_site searches this line for "; files in " to cut off the folder, so the two wordings
    // must change together.
    out << "analysis of " << a.channels.size() << " channels: " << r.changes.size() << " changes, " << r.dead.size()
        << " dead stretches, " << r.attention.size() << " items need attention, " << drawn << " grid pictures; files in "
        << opt.out << '\n';
    // Attention items outrank a status of 1: a run with both returns 3.
    return r.attention.empty() ? status : 3;
}

// The options bind to opt and none by reference, so both must outlive the parsing, and opt must
// already hold its default hours when they are captured for the help text.
void add_html_analysis_options(CLI::App* html, AnalysisOptions& opt, bool& none) {
    html->add_option("--zone", opt.zones,
                     "time zone of the analysis' local dates and hours, as metrics takes it: ZONE, NET=ZONE, "
                     "NET.STA=ZONE or NET.STA.LOC.CHA=ZONE (repeatable; default UTC)");
    html->add_option("--zones", opt.zones_file, "a file of such zones, one per line (or KEY<tab>ZONE rows)");
    html->add_option("--day-hours", opt.day_hours, "local hours A-B of the analysis' day levels")
        ->capture_default_str();
    html->add_option("--night-hours", opt.night_hours, "local hours of the analysis' night levels")
        ->capture_default_str();
    CLI::Option* no = html->add_flag("--no-analysis", none, "a site of the store alone: no metrics, changes or grid");
    // The exclusion is set only if --analysis was added to html before this call; otherwise the
    // lookup gives null and nothing is tied.
    if (CLI::Option* named = html->get_option_no_throw("--analysis")) no->excludes(named);
}

namespace {

// A folder of the system's temporary files, made for one run and removed with everything in it
// when the run is done.
class ScratchFolder {
public:
    bool make(std::string& err) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / "noisesurvey-analysis-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // afterwards.
        if (!mkdtemp(pattern.data())) {
            err = "cannot make a scratch folder in " + base.string() + ": " + std::strerror(errno);
            return false;
        }
        // Set only on success, so the destructor never removes a folder that this object did not
        // make.
        path_ = pattern;
        return true;
    }
    ~ScratchFolder() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which matters in a destructor;
        // the failure goes unreported.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

int run_site(const SiteOptions& site, AnalysisOptions analysis, bool none, std::ostream& out,
             std::ostream& msg) {
    // With none set, an empty folder name is passed even if site.analysis is named.
    if (none || !site.analysis.empty()) return build_site(site, none ? std::string() : site.analysis, out, msg);
    // Declared at function level so that the folder outlasts build_site, which is given its path
    // in the last return.
    ScratchFolder scratch;
    std::string err;
    if (!scratch.make(err)) {
        msg << "noisesurvey html: " << err << '\n';
        return 1;
    }
    analysis.store = site.store;
    analysis.period_bands = site.period_bands;
    analysis.models = site.models;
    analysis.gnuplot = site.gnuplot;
    analysis.plots = false;
    analysis.out = scratch.path();
    std::ostringstream summary;
    const int status = run_analysis(analysis, summary, msg);
    // Statuses 1 and 3 still lead to a site and are not passed on to the caller.
    if (status == 2) {
        msg << "noisesurvey html: the analysis of the store could not be made; no site was written "
               "(--no-analysis makes one of the store alone)\n";
        return 1;
    }
    std::string line = summary.str();
    // The scratch folder is gone after the run, so its name is cut: "0 grid pictures; files in
    // /tmp/x" becomes "0 grid pictures", with the newline put back.
    if (const std::size_t at = line.find("; files in "); at != std::string::npos) line = line.substr(0, at) + '\n';
    msg << "noisesurvey html: " << line;
    return build_site(site, scratch.path(), out, msg);
}

}  // namespace survey
