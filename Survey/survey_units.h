// survey_units.h - work units of a survey: one channel and one UTC day each, written as one line of text
// so that GNU parallel, a batch system's job array or a shell loop hands them to separate
// `noisesurvey run` processes; the plan that lists the units still to do, and the merge that adds
// the processes' stores into one.
//
// A unit line is blank-separated fields:
//   CHANNEL DAY sds:ROOT        the channel's day files in the SDS archive at ROOT
//                               (ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DAY)
//   CHANNEL DAY FILE...         the files that hold the channel's records of that day
// CHANNEL is NET.STA.LOC.CHA, DAY is YYYY-MM-DD (UTC).  Paths therefore hold no blanks.
// A unit's windows are those that start in its day; the records that cross midnight into them or
// that the day's last window reaches are read from the neighbouring days' files, and windows
// starting outside the day are not stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "survey_run.h"

namespace survey {

inline constexpr Time kDay = 86400 * kSecond;

struct Unit {
    std::string channel;             // NET.STA.LOC.CHA
    std::int64_t day = 0;            // days since 1970-01-01
    std::string sds;                 // SDS archive root, or "" ...
    std::vector<std::string> files;  // ... the files named on the line
};

// parse_day: "YYYY-MM-DD" (or another form of a whole day that the response layer reads).
//   day (out) days since 1970-01-01; untouched when the call returns false (err, one line).
bool parse_day(std::string_view text, std::int64_t& day, std::string& err);

// day_text: "YYYY-MM-DD".
std::string day_text(std::int64_t day);

// parse_unit / unit_text: a unit line as above, read and written.  parse_unit leaves `u`
// untouched and writes one line into `err` when the line is not a unit.
bool parse_unit(std::string_view line, Unit& u, std::string& err);
std::string unit_text(const Unit& u);

// sds_file: the day file of a channel in an SDS archive.
std::string sds_file(const std::string& root, const ChannelId& c, std::int64_t day);

// unit_files: the files a unit's run reads: those named on its line, or the SDS day files that
// exist from the day before to the day where the unit's last window ends.  False (err) when
// none exists.
//   window (in) window length in microseconds
bool unit_files(const Unit& u, Time window, std::vector<std::string>& files, std::string& err);

// run_units: `noisesurvey run` over units, one after another, into the store of `base`; each
// unit's windows are those of its day.  Returns the worst status of the units' runs (see
// run_survey).
int run_units(const RunOptions& base, const std::vector<Unit>& units);

// read_units: unit lines from a file ("-": standard input); blank lines and lines starting with
// '#' are passed over.  False (err naming the file and line) at the first line that is not a unit.
bool read_units(const std::string& path, std::vector<Unit>& units, std::string& err);

// What `noisesurvey plan` lists.
struct PlanOptions {
    RunOptions settings;                // the settings that shape the values (window length,
                                        // settings hash); files, channel and store unused
    std::vector<std::string> files;     // a list of files ...
    std::string sds;                    // ... or an SDS archive root
    std::vector<std::string> channels;  // NET.STA.LOC.CHA patterns (shell wildcards); none: all
    std::string from, to;               // first and last day, "" : open
    std::string store;                  // leave out units whose windows it holds ("" : none)
    ResponseKind response = ResponseKind::None;  // the response the units will run with: windows
    std::string response_file;                   // stored under another digest are to do again
};

// run_plan: writes the units to do on standard output, one per line, in order of channel and
// day; notes on standard error.  A unit is left out when the store holds, under the same settings
// hash, a window at every window start of that day where the unit's records hold a sample, stored
// with at least the span its records cover now (a day that was still arriving is to do again) and,
// when a response is given, under the epoch in force and the digest of that epoch's response (any
// epoch without one; a window of unknown digest, from a store of the first layout, counts as held).  The records' headers are read (samples are not decoded) for a list of files
// and, with a store, for an archive; without a store an archive's units are the days of its day
// files and the days before whose last window reaches into one.
// Returns 0; 1 when some file could not be read (its records are left out), a path holds a blank or
// a channel's code cannot be written in a unit line; 2 when it could not start (bad settings, days,
// archive, response or store, a damaged store, an archive without day files of the channels asked).
int run_plan(const PlanOptions& p);

// The digest a window's key should have under the response given to merge: nullopt when no response
// was given or none of its epochs covers the window (then the output's row is kept, both named).
using DigestLookup = std::function<std::optional<std::string>(const std::string& channel, Time start,
                                                              const std::string& epoch_key)>;

// run_merge: adds the windows, bands and settings of the stores `inputs` into `out` (created when
// new, in the current layout), one transaction per input store.  A window whose key `out` lacks
// is added with its time of writing, response digest and span.  For a key `out` holds:
//   - when the two rows' response digests differ and `expected` names the digest of the
//     response in force, the row of that digest is kept (the input's replaces the output's);
//   - otherwise a row equal in every value (the time of writing, digest and span aside) is left
//     alone, so merging a store twice changes nothing;
//   - otherwise the output's row is kept and the two are named in one line on standard error
//     (input store, window, the first field that differs, and both digests when they differ).
// A store of the first layout is read as it is; an output of that layout is refused an input
// of a later one (its digests would be lost) with a line that says to upgrade it.
// A summary line per input store on standard output.  Returns 0; 1 when some rows or settings
// differed and stayed so; 2 when a store could not be opened, read or written, or was refused
// (nothing of that input is added; what was committed before stays).
//   out      (in) the output store
//   inputs   (in) the stores added to it, in order; `out` itself among them is left out
//   expected (in) the digest of the response given to merge; empty: none given
int run_merge(const std::string& out, const std::vector<std::string>& inputs,
              const DigestLookup& expected = {});

}  // namespace survey
