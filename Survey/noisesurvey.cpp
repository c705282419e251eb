// noisesurvey.cpp - the noise survey's command line: `run` fills a store with windowed spectra,
// `report` draws their distribution; `plan` lists work units, `merge` adds stores into one, `export`
// writes a store's rows as text.
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "export.h"
#include "analysis.h"
#include "changes.h"
#include "daily.h"
#include "grid.h"
#include "report.h"
#include "site.h"
#include "store.h"
#include "survey_run.h"
#include "survey_units.h"

#ifndef NOISESURVEY_SACAUX
#define NOISESURVEY_SACAUX ""
#endif

namespace {

// The settings that shape the stored values, shared by run and plan so that both compute the
// same settings hash.
void add_settings_options(CLI::App* cmd, survey::RunOptions& o) {
    // Each option writes through a reference into `o`, so `o` has to live until the command line
    // is parsed. `capture_default_str` copies the value held at this moment into the help text, so
    // a default changed after this call would not show there.
    cmd->add_option("--window", o.window_s, "window length in seconds; windows start on its multiples")
        ->capture_default_str();
    cmd->add_option("--section", o.section_s, "section length in seconds")->capture_default_str();
    cmd->add_option("--taper", o.taper, "prolate data window: 4pi (sections 0.29 apart) or pi (0.5 apart)")
        ->capture_default_str();
    cmd->add_flag("--keep-mean", o.keep_mean, "keep each section's mean and trend (as noisedens does)");
    // The option is kept so that `--ranges` can exclude it: giving both ends in a parse error. The
    // default does not count as given, so `--ranges` alone is accepted although `o.octave` already
    // has a value.
    auto* oct = cmd->add_option("--octave", o.octave, "bands of 1/N octave")->capture_default_str();
    cmd->add_option("--ranges", o.ranges,
                    "noisedens's band layout instead: WIDTH:UPPER,... frequency numbers per band up to an "
                    "upper frequency in cycles per sample")
        ->excludes(oct);
    cmd->add_option("--scale", o.scale, "residual scale of the robust estimate: iqr or mad")->capture_default_str();
    cmd->add_option("--robustness", o.robustness, "robustness parameter (99: computed from each pool's size)")
        ->capture_default_str();
    cmd->add_option("--coverage", o.coverage, "share of a window its sections must cover, else it is skipped")
        ->capture_default_str();
    cmd->add_flag("--debias", o.debias,
                  "correct the robust values of small pools for their bias (measured on Gaussian noise; see SMALL "
                  "POOLS in noisesurvey(1))");
}

// The response options of a subcommand: at most one of a StationXML document, a RESP file and a
// pole-zero table.
struct Response {
    // An empty string means that the option was not given; `take` relies on this to find which one
    // was.
    std::string stationxml, resp, pz;
    void take(survey::ResponseKind& kind, std::string& file) const {
        // The comma operator puts both assignments under the `if`, so the kind and the file change
        // together. With no option given neither is touched and the caller's initial values stand,
        // which main's merge branch uses to detect that no response was named.
        if (!stationxml.empty()) kind = survey::ResponseKind::StationXml, file = stationxml;
        if (!resp.empty()) kind = survey::ResponseKind::Resp, file = resp;
        if (!pz.empty()) kind = survey::ResponseKind::Table, file = pz;
    }
};

void add_response_options(CLI::App* cmd, Response& r, const std::string& what) {
    auto* x = cmd->add_option("--stationxml", r.stationxml, "StationXML document with " + what);
    auto* f = cmd->add_option("--resp", r.resp, "RESP file with " + what);
    auto* p = cmd->add_option("--pz", r.pz, "pole-zero table written by polezero, with " + what);
    // CLI11 records an exclusion on both options, so these two calls cover all three pairs.
    // Without them `take` would silently let the last of its tests win, for example the pole-zero
    // table over the RESP file.
    x->excludes(f, p);
    f->excludes(p);
}

// The digest a window's key has under a response: that of its epoch when the response holds it and
// has it in force at the window's start; none otherwise.  The channels' epochs are taken from the
// source once each.
survey::DigestLookup digest_lookup(const survey::ResponseSource& source) {
    // The cache is behind a shared pointer so that copies of the returned function fill and read
    // one map, and so that the function can add to it although a lambda's captures are const.
    // `source` is captured by reference and must outlive every copy of the function.
    auto sets = std::make_shared<std::map<std::string, std::optional<survey::ResponseSet>>>();
    return [&source, sets](const std::string& channel, survey::Time start,
                           const std::string& key) -> std::optional<std::string> {
        auto it = sets->find(channel);
        if (it == sets->end()) {
            survey::ChannelId id;
            survey::ResponseSet set;
            std::string ignored;
            // `set_for` is tried only when the channel's text parses. Either failure is stored
            // below as an empty optional, so a channel without a response is looked up once and
            // then answers with no digest; the message is dropped because a missing digest is a
            // normal answer here.
            const bool ok = survey::parse_channel(channel, id, ignored) && source.set_for(id, set, ignored);
            it = sets->emplace(channel, ok ? std::optional<survey::ResponseSet>(std::move(set)) : std::nullopt).first;
        }
        if (!it->second) return std::nullopt;
        const survey::ResponseSet& set = *it->second;
        // Both the key and the time must match. Epochs are half-open: with epochs 0 to 100 and 100
        // to 200, a window starting at 100 can match only the second, and one starting at 99 that
        // carries the second's key gets no digest.
        for (std::size_t i = 0; i < set.epochs.size(); ++i)
            if (survey::epoch_key(set, static_cast<int>(i)) == key && set.epochs[i].start <= start &&
                start < set.epochs[i].end)
                return survey::epoch_digest(set, static_cast<int>(i));
        return std::nullopt;
    };
}

// A usage error: the message, the usage line of the subcommand at fault, and status 2.
int usage_error(const CLI::App& app, const std::string& what) {
    // Called without arguments, `get_subcommands` gives the subcommands met on the command line,
    // so `at` ends as the last of them, or stays the program itself when the error came before any
    // was recognised.
    const CLI::App* at = &app;
    for (const CLI::App* sub : app.get_subcommands()) at = sub;
    std::string usage = at->help();
    const std::size_t begin = usage.find("Usage:");
    // Only the usage line is cut out of the help. If no newline follows, the length becomes very
    // large and `substr` stops at the end of the text.
    usage = begin == std::string::npos ? std::string() : usage.substr(begin, usage.find('\n', begin) - begin);
    // A subcommand's help may name only itself. Dropping the 7 characters of "Usage: " and putting
    // the program's name in front turns "Usage: run ..." into "Usage: noisesurvey run ...". The
    // prefix test leaves a line of another form as it is.
    if (at != &app && usage.rfind("Usage: " + at->get_name(), 0) == 0)
        usage = "Usage: noisesurvey " + usage.substr(7);
    // The joined name in the last argument is a temporary string; it lives until the whole call
    // ends, so its `c_str()` stays valid while it is printed.
    std::fprintf(stderr, "noisesurvey: %s\n%s\n%s --help tells every option\n", what.c_str(), usage.c_str(),
                 at == &app ? "noisesurvey" : ("noisesurvey " + at->get_name()).c_str());
    return 2;
}

// The channel of files given without --channel: the one channel their records hold.  False (said on
// standard error) when they hold none or several.
bool the_only_channel(const std::vector<std::string>& files, std::string& channel) {
    // A set drops repeats and keeps the names sorted, so the message about several channels names
    // the first two in text order, whatever the order of the files.
    std::set<std::string> held;
    for (const std::string& f : files) {
        survey::ReadReport ignored;  // the run names unreadable records when it reads them
        survey::scan_records(
            f, [&](const survey::ChannelId& id, survey::Time, double, std::int64_t) { held.insert(survey::channel_text(id)); },
            ignored);
        // Two channels already settle the answer, so the remaining files are not scanned. The test
        // comes after a whole file, not after each record.
        if (held.size() > 1) break;
    }
    if (held.size() == 1) {
        // `channel` is written only on this path; when the function returns false it keeps the
        // value the caller gave.
        channel = *held.begin();
        std::fprintf(stderr, "noisesurvey: channel %s, the only one the files hold\n", channel.c_str());
        return true;
    }
    if (held.empty()) {
        std::fprintf(stderr, "noisesurvey: the files hold no record of any channel\n");
        return false;
    }
    std::fprintf(stderr, "noisesurvey: the files hold several channels (%s, ...): choose one with --channel\n",
                 (*held.begin() + ", " + *std::next(held.begin())).c_str());
    return false;
}

}  // namespace

// Options are first bound to local variables, then the command line is parsed once, and then the
// parsed subcommand is found and run. The locals are declared here because CLI11 writes into them
// during the parse and the dispatch reads them afterwards.
int main(int argc, char** argv) {
    CLI::App app{"noisesurvey: robust noise spectra of every window of months of seismic records, stored in "
                 "SQLite, and their distribution against Peterson's noise models."};
    app.name("noisesurvey");
    // Exactly one subcommand is required, so at most one `parsed()` test below can hold, and the
    // last return needs no test of its own.
    app.require_subcommand(1);

    survey::RunOptions run;
    Response run_response;
    std::vector<std::string> unit_lines, unit_files;
    CLI::App* cmd = app.add_subcommand("run", "Estimate every window of one channel's records, or of work units, "
                                              "and store it.");
    cmd->add_option("files", run.files, "miniSEED 2 and SAC files of the channel, in any order");
    cmd->add_option("-s,--store", run.store, "SQLite store to write (created when new)")->required();
    // Left empty, this makes the run branch look for the channel in the files themselves.
    cmd->add_option("-c,--channel", run.channel,
                    "channel NET.STA.LOC.CHA of the files (an empty location: NET.STA..CHA); required with "
                    "files that hold several channels, taken from the files when they hold one");
    cmd->add_option("--unit", unit_lines,
                    "a work unit, as noisesurvey plan lists it: \"CHANNEL DAY sds:ROOT\" or \"CHANNEL DAY FILE...\" "
                    "(repeatable)");
    cmd->add_option("--units", unit_files, "a file of work units, one per line (-: standard input)");
    add_response_options(cmd, run_response, "the channel's response");
    add_settings_options(cmd, run);
    cmd->add_flag("--replace", run.replace, "recompute windows already stored instead of skipping them");

    survey::ReportOptions report;
    survey::add_report_command(app, report);

    survey::PlanOptions plan;
    CLI::App* pcmd = app.add_subcommand("plan", "List the work units (channel-days) still to do, one per line.");
    pcmd->add_option("files", plan.files, "miniSEED 2 and SAC files, any channels, in any order");
    pcmd->add_option("--sds", plan.sds, "an SDS archive: ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DAY");
    pcmd->add_option("-c,--channel", plan.channels, "channels NET.STA.LOC.CHA to take, shell wildcards allowed "
                                                    "(repeatable; default all)");
    pcmd->add_option("--from", plan.from, "first day YYYY-MM-DD");
    pcmd->add_option("--to", plan.to, "last day YYYY-MM-DD (included)");
    pcmd->add_option("-s,--store", plan.store, "leave out the units whose windows this store holds already");
    add_settings_options(pcmd, plan.settings);
    Response plan_response;
    add_response_options(pcmd, plan_response,
                         "the response the units will run with: units whose windows were corrected with another "
                         "are listed");

    std::string upgrade_store;
    CLI::App* ucmd = app.add_subcommand("upgrade", "Convert a store of an earlier layout (1 or 2) to the layout of "
                                                   "this noisesurvey, in one transaction.");
    ucmd->add_option("store", upgrade_store, "the store converted")->required();

    std::string merge_out;
    std::vector<std::string> merge_in;
    CLI::App* mcmd = app.add_subcommand("merge", "Add stores into one; rows of one key that differ are named.");
    // Positional arguments are filled in the order they are added, so this one must come before
    // `in`: `merge a b c` writes to `a` and reads `b` and `c`.
    mcmd->add_option("out", merge_out, "the store written (created when new)")->required();
    mcmd->add_option("in", merge_in, "stores added to it")->required();
    Response merge_response;
    add_response_options(mcmd, merge_response,
                         "the response in force: of a window stored in two stores under different response "
                         "digests, the one corrected with it is kept");

    survey::ExportOptions exporting;
    CLI::App* ecmd = survey::add_export_command(app, exporting);
    survey::AnalysisOptions metrics, changes, grid;
    int grid_days = 0;
    CLI::App* metrics_cmd = survey::add_metrics_command(app, metrics);
    CLI::App* changes_cmd = survey::add_changes_command(app, changes);
    CLI::App* grid_cmd = survey::add_grid_command(app, grid, grid_days);

    survey::SiteOptions site;
    CLI::App* hcmd = survey::add_html_command(app, site);
    survey::AnalysisOptions site_analysis;
    bool site_alone = false;
    survey::add_html_analysis_options(hcmd, site_analysis, site_alone);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // `CLI::Success` derives from `CLI::ParseError`, so its handler has to come first;
        // otherwise asking for help would be reported as a usage error with status 2.
        return app.exit(e);  // --help
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }

    if (cmd->parsed()) {
        run_response.take(run.response, run.response_file);
        // Progress is shown only when standard error is a terminal, which keeps it out of
        // redirected logs.
        run.progress = ::isatty(2) != 0;
        // SAC files are read through the SAC reader, whose message catalogue SACAUX names.
        if (std::getenv("SACAUX") == nullptr && NOISESURVEY_SACAUX[0] != '\0') ::setenv("SACAUX", NOISESURVEY_SACAUX, 1);
        std::vector<survey::Unit> units;
        std::string err;
        for (const std::string& line : unit_lines) {
            survey::Unit u;
            // The comma expression prints the message and returns 2. Units are parsed before any
            // window is computed, so a malformed one stops the run before it starts.
            if (!survey::parse_unit(line, u, err)) return std::fprintf(stderr, "noisesurvey: %s\n", err.c_str()), 2;
            units.push_back(std::move(u));
        }
        for (const std::string& f : unit_files)
            if (!survey::read_units(f, units, err)) return std::fprintf(stderr, "noisesurvey: %s\n", err.c_str()), 2;
        // `unit_files` is tested as well as `units`, so a units file that lists nothing, as when
        // no work is left, is not a usage error: the run goes on with an empty list.
        if (units.empty() && unit_files.empty() && run.files.empty())
            return usage_error(app, "run needs files (with --channel when they hold several channels) or work "
                                    "units (--unit, --units)");
        // The files are scanned for their channel only when none was given; the name found goes
        // into `run.channel`, which `run_survey` then receives.
        if (!run.files.empty() && run.channel.empty() && !the_only_channel(run.files, run.channel))
            return 2;
        int status = run.files.empty() ? 0 : survey::run_survey(run);
        // `run` is used again for the work units with the same settings, response and store; the
        // files just handled are removed from it first.
        run.files.clear();
        // Units are run even when the files failed, and the higher status is returned: 1 from the
        // files and 0 from the units gives 1.
        return std::max(status, survey::run_units(run, units));
    }
    if (pcmd->parsed()) {
        plan_response.take(plan.response, plan.response_file);
        return survey::run_plan(plan);
    }
    if (mcmd->parsed()) {
        survey::ResponseKind kind = survey::ResponseKind::None;
        std::string file, err;
        merge_response.take(kind, file);
        // `None` is the value set above and left by `take` when no response option was given; the
        // stores are then merged without a digest lookup.
        if (kind == survey::ResponseKind::None) return survey::run_merge(merge_out, merge_in);
        survey::ResponseSource source;
        // The response is loaded before the merge begins, so a document that cannot be read ends
        // with status 2 before `run_merge` is called.
        if (!source.load(kind, file, err)) return std::fprintf(stderr, "noisesurvey: %s\n", err.c_str()), 2;
        // The lookup refers to `source`, which lives until this block ends and so outlasts the
        // merge.
        return survey::run_merge(merge_out, merge_in, digest_lookup(source));
    }
    if (ucmd->parsed()) return survey::run_upgrade(upgrade_store);
    if (ecmd->parsed()) return survey::run_export(exporting);
    if (metrics_cmd->parsed()) return survey::run_metrics(metrics);
    if (changes_cmd->parsed()) return survey::run_changes(changes);
    if (grid_cmd->parsed()) return survey::run_grid(grid, grid_days);
    if (hcmd->parsed()) return survey::run_site(site, site_analysis, site_alone, std::cout, std::cerr);
    // Only `report` can be left here, which is why the pointer returned by `add_report_command`
    // was not kept.
    return survey::run_report(report);
}
