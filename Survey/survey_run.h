// survey_run.h - `noisesurvey run`: the records of one channel read as a stream, cut into windows,
// each window's sections estimated (plain, robust, jackknife limits per band), corrected for the
// instrument epoch in force and stored, one transaction per window.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "correction.h"
#include "store.h"
#include "survey_input.h"

namespace survey {

struct RunOptions {
    std::string store;                 // the SQLite store written
    std::string channel;               // NET.STA.LOC.CHA
    std::vector<std::string> files;    // miniSEED and SAC files, in any order
    ResponseKind response = ResponseKind::None;
    std::string response_file;
    double window_s = 3600;            // window length, s; windows start on its multiples
    double section_s = 600;            // section length, s: an hour holds 18 sections of 600 s,
                                       // so that the longest periods' bands, one frequency
                                       // each, still pool 18 estimates (11 sections of 900 s
                                       // leave the robust estimate there about 1 dB low)
    std::string taper = "4pi";         // prolate window: "4pi" (sections 0.29 apart) or "pi" (0.5)
    bool keep_mean = false;            // keep the mean and trend of each section
    std::string octave = "1/8";        // fractional-octave bands "1/N" ...
    std::string ranges;                // ... or the estimator's band ranges (see the manual)
    std::string scale = "iqr";         // residual scale of the robust estimate: "iqr" or "mad"
    double robustness = 99;            // 99: computed from the pool size
    double coverage = 0.9;             // share of a window its sections must cover
    bool debias = false;               // correct the small pools' bias of the robust values
    bool replace = false;              // recompute windows already stored
    bool progress = false;             // draw the progress line on standard error
    // Only windows whose start lies in [from, to) are estimated and stored: a unit's day, whose
    // neighbouring files are read for the records that cross midnight.
    Time from = INT64_MIN, to = INT64_MAX;
    std::string label;                 // names the run in its summary ("" : the channel)
};

// check_settings: false (err, one line) when the settings that shape the values are out of range,
// as run_survey refuses them.
bool check_settings(const RunOptions& o, std::string& err);

// settings_text / settings_hash: the settings that shape the stored values, as text, and its
// 64-bit FNV-1a hash in 16 hexadecimal digits.
std::string settings_text(const RunOptions& o);
std::string settings_hash(const std::string& text);

// The counts of a run, for its summary and its tests.
struct RunSummary {
    std::int64_t estimated = 0, constant = 0, skipped = 0, stored_before = 0;
    std::int64_t empty = 0;            // windows between the first and last without any sample
    std::int64_t no_response = 0;      // windows no response epoch covers (not stored)
    double uncovered_s = 0;            // window time no section covers (skipped windows included)
    std::int64_t samples = 0;
    std::int64_t bad_sections = 0;     // sections with a sample that is not a number, left out
    std::int64_t flat_sections = 0;    // sections flat after their mean and trend removal, left out
    std::int64_t recomputed = 0;       // windows estimated again: stored under another response
                                       // digest, or under an epoch whose start moved
    std::int64_t regrown = 0;          // windows estimated again: their records grew since
    std::int64_t unknown_digest = 0;   // windows stored before without a response digest (a store
                                       // of the first layout), taken as made with the response given
    std::int64_t unread = 0;           // windows whose records held no sample that could be read,
                                       // stored as skipped
    std::int64_t other_rate = 0;       // samples left out: at another rate than their window's
    Time first_other_rate = 0;         // the window of the first of them
};

// RunContext: what the runs of one process share, so that many short runs (the work units of a
// survey) cost what their data costs: the store, open for writing once, with the run's settings
// recorded; the response file, read once; and the notes that are the same for every run, said once.
class RunContext {
public:
    // open: reads the response of `o` (only the epochs of channel `only` when it is not null: a
    // run of one channel need not calibrate the rest of a network's document), opens o.store for
    // writing (waiting, said, for readers that hold a transaction of it) and records the settings.
    //   err (out) one line when false: the response cannot be read, the store cannot be opened
    //             or written.  The settings must have passed check_settings.
    bool open(const RunOptions& o, const ChannelId* only, std::string& err);
    // responses_for: the channel's epochs (with their notes), as load_responses gives them.
    bool responses_for(const ChannelId& channel, ResponseSet& out, std::string& err) const;
    Store& store() { return store_; }
    const std::string& settings_hash() const { return hash_; }
    // say_once: writes the note on standard error unless it was said before in this context.
    void say_once(const std::string& line);

private:
    ResponseSource source_;
    Store store_;
    std::string hash_;
    std::set<std::string> said_;
};

// run_survey: the whole run.  Writes notes and errors on standard error, the summary on standard
// output.  Returns the exit status: 0; 1 when the run went to its end but met corrupt records,
// unreadable files or windows without a response (all else stored); 2 when it could not start
// (bad settings, unknown channel, no readable response, a store that cannot be written) or the
// store failed during the run (every window committed before stays).
int run_survey(const RunOptions& o, RunSummary* summary = nullptr);
// The same, in a context opened for `o`'s store, response and settings: a failure to start is
// then one of this run alone (its channel, files or response epochs).
int run_survey(const RunOptions& o, RunContext& context, RunSummary* summary = nullptr);

}  // namespace survey
