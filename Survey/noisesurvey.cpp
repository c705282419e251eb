// noisesurvey.cpp - the noise survey's command line: `run` fills a store with windowed spectra,
// `report` draws their distribution.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "report.h"
#include "survey_run.h"

#ifndef NOISESURVEY_MODELS
#define NOISESURVEY_MODELS ""
#endif
#ifndef NOISESURVEY_SACAUX
#define NOISESURVEY_SACAUX ""
#endif

int main(int argc, char** argv) {
    CLI::App app{"noisesurvey: robust noise spectra of every window of months of seismic records, stored in "
                 "SQLite, and their distribution against Peterson's noise models."};
    app.require_subcommand(1);

    survey::RunOptions run;
    std::string stationxml, respfile, pztable;
    CLI::App* cmd = app.add_subcommand("run", "Estimate every window of one channel's records and store it.");
    cmd->add_option("files", run.files, "miniSEED 2 and SAC files of the channel, in any order")->required();
    cmd->add_option("-s,--store", run.store, "SQLite store to write (created when new)")->required();
    cmd->add_option("-c,--channel", run.channel, "channel NET.STA.LOC.CHA (an empty location: NET.STA..CHA)")
        ->required();
    auto* x = cmd->add_option("--stationxml", stationxml, "StationXML document with the channel's response");
    auto* r = cmd->add_option("--resp", respfile, "RESP file with the channel's response");
    auto* p = cmd->add_option("--pz", pztable, "pole-zero table written by polezero");
    x->excludes(r, p);
    r->excludes(p);
    cmd->add_option("--window", run.window_s, "window length in seconds; windows start on its multiples")
        ->capture_default_str();
    cmd->add_option("--section", run.section_s, "section length in seconds")->capture_default_str();
    cmd->add_option("--taper", run.taper, "prolate data window: 4pi (sections 0.29 apart) or pi (0.5 apart)")
        ->capture_default_str();
    cmd->add_flag("--keep-mean", run.keep_mean, "keep each section's mean and trend (as noisedens does)");
    auto* oct = cmd->add_option("--octave", run.octave, "bands of 1/N octave")->capture_default_str();
    cmd->add_option("--ranges", run.ranges,
                    "noisedens's band layout instead: WIDTH:UPPER,... frequency numbers per band up to an "
                    "upper frequency in cycles per sample")
        ->excludes(oct);
    cmd->add_option("--scale", run.scale, "residual scale of the robust estimate: iqr or mad")->capture_default_str();
    cmd->add_option("--robustness", run.robustness, "robustness parameter (99: computed from each pool's size)")
        ->capture_default_str();
    cmd->add_option("--coverage", run.coverage, "share of a window its sections must cover, else it is skipped")
        ->capture_default_str();
    cmd->add_flag("--replace", run.replace, "recompute windows already stored instead of skipping them");

    survey::ReportOptions report;
    report.models = NOISESURVEY_MODELS;
    survey::add_report_command(app, report);

    CLI11_PARSE(app, argc, argv);

    if (cmd->parsed()) {
        if (!stationxml.empty()) run.response = survey::ResponseKind::StationXml, run.response_file = stationxml;
        if (!respfile.empty()) run.response = survey::ResponseKind::Resp, run.response_file = respfile;
        if (!pztable.empty()) run.response = survey::ResponseKind::Table, run.response_file = pztable;
        run.progress = ::isatty(2) != 0;
        // SAC files are read through the SAC reader, whose message catalogue SACAUX names.
        if (std::getenv("SACAUX") == nullptr && NOISESURVEY_SACAUX[0] != '\0') ::setenv("SACAUX", NOISESURVEY_SACAUX, 1);
        return survey::run_survey(run);
    }
    return survey::run_report(report);
}
