// survey_run.cpp - `noisesurvey run`: reading, windows, sections, correction and the store.
#include "survey_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <optional>
#include <stdexcept>

#include "estimate.h"
#include "store.h"
#include "windows.h"

namespace survey {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "noisesurvey: %s\n", line.c_str()); }

std::string num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// The value exactly: "%g" when that reads back as the same double (so that the settings texts of
// earlier runs, and their hashes, stay as they were), else the shortest form that does.
std::string exact(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%g", v);
    for (int digits = 7; std::strtod(b, nullptr) != v && digits <= 17; ++digits)
        std::snprintf(b, sizeof b, "%.*g", digits, v);
    return b;
}

// The longest section in samples: the estimator's transform length is an int.
constexpr std::int64_t kLongestSection = std::int64_t{1} << 30;

// The longest window: its length in microseconds, and the times of its windows, stay far inside
// 64 bits.
constexpr double kLongestWindow_s = 1e9;

// The small-pool bias of the robust values above which a run warns.
constexpr double kBiasWarning_dB = 0.5;

// How long a run waits at its start for readers that hold a transaction of its store.
constexpr int kReaderWaitMs = 10 * 60 * 1000;

// A failure that ends the run while records are being read (the store stopped taking windows).
struct RunAborted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The progress line: files, windows, samples per second and the time left, estimated from the
// bytes of the files read so far against their total.
class Progress {
public:
    Progress(bool on, const std::vector<std::string>& files) : on_(on), t0_(Clock::now()) {
        if (!on_) return;
        // Seconds between updates: NOISESURVEY_PROGRESS, a quarter of a second by default.
        if (const char* e = std::getenv("NOISESURVEY_PROGRESS")) {
            char* end = nullptr;
            const double v = std::strtod(e, &end);
            if (end != e && *end == '\0' && v >= 0 && v <= 3600) every_ = std::chrono::duration<double>(v);
        }
        for (const std::string& f : files) {
            struct stat st {};
            sizes_.push_back(::stat(f.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0);
            total_ += sizes_.back();
        }
    }
    // i: the file of the record decoded last; bytes: of all the files, passed so far.
    void read(std::size_t i, std::int64_t bytes) {
        if (!on_) return;
        file_ = i;
        done_ = static_cast<double>(bytes);
        draw(false);
    }
    void window(std::int64_t windows, std::int64_t samples) {
        windows_ = windows;
        samples_ = samples;
        if (on_) draw(false);
    }
    void end() {
        if (on_ && drawn_) std::fprintf(stderr, "\r\033[K");
    }

private:
    using Clock = std::chrono::steady_clock;
    void draw(bool force) {
        const auto now = Clock::now();
        if (!force && drawn_ && now - last_ < every_) return;
        last_ = now;
        drawn_ = true;
        const double secs = std::chrono::duration<double>(now - t0_).count();
        std::string left = "--";
        if (done_ > 0 && total_ > done_) {
            const double rest = secs * (total_ - done_) / done_;
            char b[32];
            std::snprintf(b, sizeof b, "%d:%02d", static_cast<int>(rest) / 60, static_cast<int>(rest) % 60);
            left = b;
        }
        std::fprintf(stderr, "\r\033[Kfile %zu/%zu, %lld windows, %.3g samples/s, about %s left", file_ + 1,
                     sizes_.size(), static_cast<long long>(windows_), secs > 0 ? samples_ / secs : 0.0,
                     left.c_str());
        std::fflush(stderr);
    }
    bool on_;
    Clock::time_point t0_, last_{};
    std::chrono::duration<double> every_{0.25};
    std::vector<double> sizes_;
    double total_ = 0, done_ = 0;
    std::size_t file_ = 0;
    std::int64_t windows_ = 0, samples_ = 0;
    bool drawn_ = false;
};

// parse_ranges: "WIDTH:UPPER,..." as noisedens's dialogue takes its band ranges: WIDTH frequency
// numbers per band up to UPPER in cycles per sample, the last range up to 0.5.
bool parse_ranges(const std::string& text, EstimatorSettings& es, std::string& err) {
    es.layout = BandLayout::Ranges;
    es.ranges.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(at, comma - at);
        const std::size_t colon = item.find(':');
        char* e1 = nullptr;
        char* e2 = nullptr;
        BandRange r;
        bool ok = colon != std::string::npos && colon > 0;
        if (ok) {
            const std::string w = item.substr(0, colon), u = item.substr(colon + 1);
            const long v = std::strtol(w.c_str(), &e1, 10);
            const float f = std::strtof(u.c_str(), &e2);
            ok = !w.empty() && !u.empty() && *e1 == '\0' && *e2 == '\0' && v >= 1 && v <= 1000000 && f > 0 &&
                 f <= 0.5f;
            r.nband = static_cast<int>(v);
            r.ufreq = f;
        }
        if (!ok) {
            err = "band range \"" + item + "\" is not WIDTH:UPPER (frequency numbers per band, upper frequency in "
                  "cycles per sample up to 0.5)";
            return false;
        }
        es.ranges.push_back(r);
        at = comma + 1;
    }
    if (es.ranges.empty() || es.ranges.back().ufreq != 0.5f) {
        err = "band ranges \"" + text + "\" must end with a range up to 0.5 cycles per sample";
        return false;
    }
    return true;
}

bool parse_octave(const std::string& s, int& n) {
    if (s.size() < 3 || s.compare(0, 2, "1/") != 0) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str() + 2, &end, 10);
    if (*end != '\0' || v < 1 || v > 48) return false;
    n = static_cast<int>(v);
    return true;
}

// Everything one run holds while it reads.
class Survey {
public:
    Survey(const RunOptions& o, const ResponseSet& set, Store& store, const std::string& hash,
           const EstimatorSettings& base, Progress& progress, RunContext& context);

    // The spans of the channel's records, known before the first window (kept: the reader's set
    // ends with the read, and unread_windows() follows it).
    void indexed(const SpanSet& spans) {
        spans_ = spans;
        have_spans_ = true;
    }
    void window(const WindowData& w);
    // After the read: the windows of the range whose records hold no sample that could be read
    // (damaged records, samples all left out) are stored as skipped, so that a plan does not list
    // their unit for ever; a run with --replace reads them again.
    void unread_windows(Time length);
    RunSummary& summary() { return s_; }
    bool fresh_no_response() const { return covered_by_response_ == 0; }

private:
    enum class Due { stored, write, rewrite };
    Due due(const WindowResult& r, std::vector<std::string>& drop);
    bool stale_epoch(const std::string& key, Time start) const;
    void estimate(const WindowData& w, int epoch, WindowResult& r);
    bool prepare(double rate, std::int64_t n, Time at);
    void put(const WindowResult& r, bool replace, const std::vector<std::string>& drop);
    bool with_response(Time start, Time end, int& epoch);
    void begin_result(WindowResult& r, Time start, Time end, int epoch);
    void count(WindowState state, int by);

    const RunOptions& o_;
    const ResponseSet& set_;
    Store& store_;
    std::string hash_;
    EstimatorSettings base_;
    Progress& progress_;
    RunContext& context_;
    RunSummary s_;
    SpanSet spans_;
    bool have_spans_ = false;

    std::optional<std::int64_t> last_index_;
    std::vector<std::int64_t> handed_;  // indices of the range's windows handed out, ascending
    bool in_no_response_ = false;
    std::int64_t covered_by_response_ = 0;
    std::set<std::string> said_;        // notes said once per run
    std::vector<StoredRow> rows_;

    Estimator est_;
    bool prepared_ = false;
    double rate_ = 0;
    std::int64_t n_ = 0;
    std::map<int, Correction> corrections_;  // per epoch, for the prepared rate and length
    std::set<double> unusable_rates_;         // rates said to hold no usable section
    bool warned_bias_ = false;
    WindowResult r_;
    std::vector<std::int64_t> starts_;
    std::vector<std::int64_t> sections_;  // where the window's sections start in its samples
};

Survey::Survey(const RunOptions& o, const ResponseSet& set, Store& store, const std::string& hash,
               const EstimatorSettings& base, Progress& progress, RunContext& context)
    : o_(o), set_(set), store_(store), hash_(hash), base_(base), progress_(progress), context_(context) {}

bool Survey::prepare(double rate, std::int64_t n, Time at) {
    if (prepared_ && rate == rate_ && n == n_) return true;
    EstimatorSettings es = base_;
    es.rate = rate;
    es.n = static_cast<int>(n);
    std::string err;
    if (!est_.prepare(es, err)) {
        prepared_ = false;
        if (unusable_rates_.insert(rate).second)
            say("settings refused at " + num(rate) + " samples/s: " + err +
                "; windows at that rate are stored as skipped (the first at " + time_text(at) + ")");
        return false;
    }
    prepared_ = true;
    rate_ = rate;
    n_ = n;
    corrections_.clear();
    // The robust values of small pools read low: warned once per run where the pools of a whole
    // window pass half a decibel and the correction is off.
    if (!o_.debias && !warned_bias_) {
        const std::int64_t whole = std::llround(o_.window_s * rate);
        const int sections = static_cast<int>(section_starts(whole, static_cast<int>(n), base_.nwind).size());
        const double worst = est_.worst_bias_db(sections);
        if (std::isfinite(worst) && worst > kBiasWarning_dB) {
            warned_bias_ = true;
            char b[32];
            std::snprintf(b, sizeof b, "%.2f", worst);
            context_.say_once(std::string("with these settings (") + std::to_string(sections) + " sections a window) the robust " +
                "values of the bands with the fewest estimates read up to " + b + " dB low on Gaussian noise: " +
                "--debias corrects them, a longer --window gives more sections (SMALL POOLS in noisesurvey(1))");
        }
    }
    return true;
}

void Survey::count(WindowState state, int by) {
    switch (state) {
        case WindowState::Estimated: s_.estimated += by; break;
        case WindowState::Constant: s_.constant += by; break;
        case WindowState::Skipped: s_.skipped += by; break;
    }
}

// The epoch in force over [start, end): false (counted, said once per stretch) when none covers
// the start.  An epoch that changes inside the window is named once per change: the window keeps
// the epoch of its start.
bool Survey::with_response(Time start, Time end, int& epoch) {
    epoch = set_.kind == ResponseKind::None ? -1 : epoch_at(set_, start);
    if (set_.kind != ResponseKind::None && epoch < 0) {
        ++s_.no_response;
        if (!in_no_response_)
            say("no epoch of the response in " + set_.file + " covers the window at " + time_text(start) +
                "; windows without a response are not stored");
        in_no_response_ = true;
        return false;
    }
    in_no_response_ = false;
    ++covered_by_response_;
    if (epoch >= 0) {
        const int last = epoch_at(set_, end - 1);
        if (last != epoch && said_.insert("change " + std::to_string(epoch) + " " + std::to_string(last)).second)
            say("the response of " + o_.channel + " changes inside the window at " + time_text(start) + " (from " +
                epoch_key(set_, epoch) + " to " + (last < 0 ? std::string("no epoch") : epoch_key(set_, last)) +
                "): its windows take the epoch in force at their start");
    }
    return true;
}

void Survey::begin_result(WindowResult& r, Time start, Time end, int epoch) {
    r.channel = o_.channel;
    r.start = start;
    r.end = end;
    r.settings = hash_;
    r.epoch = epoch_key(set_, epoch);
    r.digest = epoch_digest(set_, epoch);
    r.seen = have_spans_ ? spans_.covered(start, end) : -1;
    r.state = WindowState::Skipped;
    r.coverage = 0;
    r.sections = 0;
    r.samples = 0;
    r.rate = 0;
    r.bands.clear();
    // A window without band values has no units of its own, but that of a survey without a response.
    r.units = set_.kind == ResponseKind::None ? "counts^2/Hz" : "";
}

// A stored epoch key of the same source and channel as this run's whose epoch the response no
// longer holds, or no longer has in force at the window's start (its start moved).
bool Survey::stale_epoch(const std::string& key, Time start) const {
    if (set_.kind == ResponseKind::None) return false;
    const std::string& now = r_.epoch;
    const std::size_t cut = now.rfind(' ');
    if (cut == std::string::npos || key.compare(0, cut + 1, now, 0, cut + 1) != 0) return false;
    for (std::size_t i = 0; i < set_.epochs.size(); ++i)
        if (epoch_key(set_, static_cast<int>(i)) == key)
            return !(set_.epochs[i].start <= start && start < set_.epochs[i].end);
    return true;
}

// Whether a window must be estimated and how it is written: stored already under this response
// and with the records it has now (left alone), new, or stored under another response digest,
// with fewer records, or under an epoch that moved (estimated again and replaced, with the rows
// of the moved epoch, in one transaction).
Survey::Due Survey::due(const WindowResult& r, std::vector<std::string>& drop) {
    drop.clear();
    std::string err;
    if (!store_.rows_at(r.channel, r.settings, r.start, rows_, err)) throw RunAborted(err);
    const StoredRow* same = nullptr;
    for (const StoredRow& row : rows_) {
        if (row.epoch == r.epoch) same = &row;
        else if (stale_epoch(row.epoch, r.start)) drop.push_back(row.epoch);
    }
    if (o_.replace) return same || !drop.empty() ? Due::rewrite : Due::write;
    if (!drop.empty()) {
        for (const std::string& old : drop)
            if (said_.insert("moved " + old).second)
                say("windows of " + r.channel + " stored under the epoch \"" + old + "\", which " + set_.file +
                    " no longer has in force there, are estimated again under \"" + r.epoch + "\"");
        ++s_.recomputed;
        return Due::rewrite;
    }
    if (same == nullptr) return Due::write;
    if (!same->digest.empty() && same->digest != r.digest) {
        if (said_.insert("digest " + r.epoch).second)
            say("the response of " + r.channel + " for the epoch \"" + r.epoch + "\" in " + set_.file +
                " differs from the one its stored windows were corrected with: they are estimated again");
        ++s_.recomputed;
        return Due::rewrite;
    }
    if (same->seen >= 0 && r.seen > same->seen) {
        ++s_.regrown;
        return Due::rewrite;
    }
    if (same->digest.empty() && !r.digest.empty()) ++s_.unknown_digest;
    ++s_.stored_before;
    return Due::stored;
}

void Survey::window(const WindowData& w) {
    if (w.start < o_.from || w.start >= o_.to) return;  // another unit's window: read, not stored
    handed_.push_back(w.index);
    // Windows without a sample between two that hold some are counted, not stored; their time is
    // not "window time not covered by sections" (two files months apart would count every hour).
    if (last_index_ && w.index > *last_index_ + 1) s_.empty += w.index - *last_index_ - 1;
    last_index_ = w.index;
    s_.samples += static_cast<std::int64_t>(w.samples.size());
    if (w.other_rate > 0) {
        if (s_.other_rate == 0) s_.first_other_rate = w.start;
        s_.other_rate += w.other_rate;
    }
    progress_.window(s_.estimated + s_.constant + s_.skipped + s_.stored_before, s_.samples);

    int epoch = -1;
    if (!with_response(w.start, w.end, epoch)) return;
    WindowResult& r = r_;
    begin_result(r, w.start, w.end, epoch);
    r.rate = w.rate;
    r.samples = static_cast<std::int64_t>(w.samples.size());
    std::vector<std::string> drop;
    const Due d = due(r, drop);
    if (d == Due::stored) return;
    estimate(w, epoch, r);
    put(r, d == Due::rewrite, drop);
}

// The state, coverage, sections and band values of a window from its samples.
void Survey::estimate(const WindowData& w, int epoch, WindowResult& r) {
    const double length_s = static_cast<double>(w.end - w.start) / kSecond;
    const double window_samples = length_s * w.rate;
    // The section's samples at this window's rate.  A rate at which a section cannot hold two
    // samples, or holds more than a transform takes, skips the window (said once per rate); the
    // estimator is prepared only for a window whose runs hold a section, so that memory follows the
    // samples read, never a rate a record states.
    const double nd = o_.section_s * w.rate;
    const std::int64_t n = std::isfinite(nd) && nd < 9e18 ? std::llround(nd) : 0;
    if (n < 2 || n > kLongestSection) {
        if (unusable_rates_.insert(w.rate).second)
            say("sections of " + num(o_.section_s) + " s at " + num(w.rate) + " samples/s hold " +
                (n < 2 ? "fewer than 2 samples" : "more samples than a transform takes (" +
                                                      std::to_string(kLongestSection) + ")") +
                ": windows at that rate are stored as skipped (the first at " + time_text(w.start) + ")");
        ++s_.skipped;
        s_.uncovered_s += length_s;
        return;
    }

    // Sections inside each run, as the estimator lays them out; none crosses a gap.
    // The window is constant when every sample its sections span holds the first one's value
    // (samples that are not a number aside); a first sample that is not a number makes it not
    // constant.  The scan stops at the first other value, which real data give at once.
    std::int64_t span = 0;
    const double* first = nullptr;
    bool constant = true;
    est_.reset();
    sections_.clear();
    for (const WindowRun& run : w.runs) {
        starts_ = section_starts(run.count, static_cast<int>(n), base_.nwind);
        if (starts_.empty()) continue;
        span += starts_.back() + n - starts_.front();
        for (std::int64_t s : starts_) sections_.push_back(run.offset + s);
        const double* p = w.samples.data() + run.offset + starts_.front();
        const double* const end = w.samples.data() + run.offset + starts_.back() + n;
        if (first == nullptr) {
            first = p;
            constant = !std::isnan(*first);
        }
        for (; constant && p < end; ++p)
            if (*p != *first && !std::isnan(*p)) constant = false;
    }
    if (!sections_.empty() && !prepare(w.rate, n, w.start)) sections_.clear();
    r.coverage = static_cast<double>(span) / window_samples;
    r.sections = static_cast<int>(sections_.size());
    if (sections_.empty() || r.coverage < o_.coverage) {
        r.state = WindowState::Skipped;
    } else if (constant) {
        r.state = WindowState::Constant;
    } else {
        // Sections that cannot be estimated (a sample or an estimate not finite, or flat after
        // their mean and trend are removed: a dead or stuck digitiser) are left out; the window's
        // coverage is that of the sections kept.
        std::int64_t kept_span = 0, kept_end = INT64_MIN;
        int kept = 0, flat = 0;
        for (std::int64_t at : sections_) {
            switch (est_.add_section(w.samples.data() + at)) {
                case Estimator::SectionResult::added:
                    ++kept;
                    kept_span += at + n - std::max(at, kept_end);
                    kept_end = at + n;
                    break;
                case Estimator::SectionResult::flat: ++flat; break;
                default: ++s_.bad_sections; break;
            }
        }
        s_.flat_sections += flat;
        r.sections = kept;
        r.coverage = static_cast<double>(kept_span) / window_samples;
        span = kept_span;
        if (kept == 0 && flat > 0) {
            r.state = WindowState::Constant;  // every section dead: flagged as a dead channel
        } else if (kept == 0 || r.coverage < o_.coverage) {
            r.state = WindowState::Skipped;
        } else {
            auto c = corrections_.find(epoch);
            if (c == corrections_.end()) {
                c = corrections_.emplace(epoch, Correction{}).first;
                correction_for(set_, epoch, est_.frequencies(), c->second);
            }
            est_.estimate(set_.kind == ResponseKind::None ? nullptr : c->second.factor.data(), r.bands);
            // A band whose value is not a number (a response that is zero or not finite inside it)
            // cannot be stored: the window is skipped, said once.
            const auto bad = std::find_if(r.bands.begin(), r.bands.end(), [](const BandValue& b) {
                return !std::isfinite(b.plain_db) || !std::isfinite(b.robust_db);
            });
            if (bad != r.bands.end()) {
                if (said_.insert("not finite").second)
                    say("the window at " + time_text(w.start) + " has no finite value in the band at " +
                        num(bad->freq) + " Hz (a response that is zero or not finite there?): such windows are "
                        "stored as skipped");
                r.bands.clear();
                r.state = WindowState::Skipped;
            } else {
                r.state = WindowState::Estimated;
                for (BandValue& b : r.bands)
                    if (c->second.cutoff > 0 && b.freq > c->second.cutoff) b.marks |= kAboveCutoff;
                r.units = c->second.units;
            }
        }
    }
    count(r.state, 1);
    s_.uncovered_s += length_s - static_cast<double>(span) / w.rate;
}

void Survey::unread_windows(Time length) {
    if (!have_spans_) return;
    const Time from = std::max(o_.from, INT64_MIN + length), to = o_.to;
    for (const auto& [a, b] : spans_.spans(from, to)) {
        for (std::int64_t k = floor_div(std::max(a, from), length); k <= floor_div(std::min(b, to) - 1, length); ++k) {
            const Time start = k * length;
            if (start < o_.from || start >= o_.to || std::binary_search(handed_.begin(), handed_.end(), k)) continue;
            handed_.insert(std::lower_bound(handed_.begin(), handed_.end(), k), k);
            int epoch = -1;
            if (!with_response(start, start + length, epoch)) continue;
            WindowResult& r = r_;
            begin_result(r, start, start + length, epoch);
            std::vector<std::string> drop;
            const Due d = due(r, drop);
            if (d == Due::stored) continue;
            ++s_.unread;
            count(r.state, 1);
            s_.uncovered_s += static_cast<double>(length) / kSecond;
            put(r, d == Due::rewrite, drop);
        }
    }
}

// Stores a window.  Another run writing the same store may have stored its key first: the window
// is then counted as stored before, not as this run's.
void Survey::put(const WindowResult& r, bool replace, const std::vector<std::string>& drop) {
    std::string err;
    switch (store_.put(r, replace, err, 0, drop)) {
        case PutResult::failed: throw RunAborted(err);
        case PutResult::exists:
            count(r.state, -1);
            ++s_.stored_before;
            break;
        case PutResult::written: break;
    }
}

}  // namespace

std::string settings_text(const RunOptions& o) {
    std::string t = "window_s=" + exact(o.window_s) + " section_s=" + exact(o.section_s) + " taper=" + o.taper +
                    " mean=" + (o.keep_mean ? "kept" : "removed") + " bands=" +
                    (o.ranges.empty() ? "octave " + o.octave : "ranges " + o.ranges) + " scale=" + o.scale +
                    " robustness=" + (o.robustness == 99 ? std::string("computed") : exact(o.robustness)) +
                    " coverage=" + exact(o.coverage);
    // Named only when on, so that the default keeps the text, and the hash, of earlier stores.
    if (o.debias) t += " debias=on";
    return t;
}

std::string settings_hash(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char b[17];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

namespace {

// The estimator's settings from the options; false (err) for settings out of range, refused before
// any work at a rate where a section of the given length holds plenty of samples.
bool estimator_settings(const RunOptions& o, EstimatorSettings& base, std::string& err) {
    if (!(o.window_s > 0) || !std::isfinite(o.window_s))
        return err = "window length " + num(o.window_s) + " s must be positive", false;
    if (o.window_s > kLongestWindow_s)
        return err = "window length " + num(o.window_s) + " s is longer than the longest window, " +
                     num(kLongestWindow_s) + " s (about 31 years)", false;
    if (std::llround(o.window_s * kSecond) % 1000 != 0)
        return err = "window length " + exact(o.window_s) + " s is not a whole number of milliseconds", false;
    if (!(o.section_s > 0) || o.section_s > o.window_s)
        return err = "section length " + num(o.section_s) + " s must be positive and at most the window's " +
                     num(o.window_s) + " s", false;
    if (!(o.coverage >= 0 && o.coverage <= 1))
        return err = "coverage share " + num(o.coverage) + " is not within 0..1", false;

    if (o.taper == "4pi") base.nwind = 0;
    else if (o.taper == "pi") base.nwind = 1;
    else return err = "taper \"" + o.taper + "\" is neither 4pi nor pi", false;
    base.keep_mean = o.keep_mean;
    if (!o.ranges.empty()) {
        if (!parse_ranges(o.ranges, base, err)) return false;
    } else if (!parse_octave(o.octave, base.octave_divisions)) {
        return err = "octave fraction \"" + o.octave + "\" is not 1/N with N from 1 to 48", false;
    }
    if (o.scale == "iqr") base.nscal = 0;
    else if (o.scale == "mad") base.nscal = 1;
    else return err = "scale \"" + o.scale + "\" is neither iqr nor mad", false;
    base.uin = o.robustness;
    base.debias = o.debias;

    // A whole window must hold sections, and they must be able to cover the share asked.  Probed
    // at a rate that gives the section a thousand samples; the run checks each real rate again.
    const double probe_rate = 1000.0 / o.section_s;
    const std::int64_t n = std::llround(o.section_s * probe_rate);
    const std::int64_t npts = std::llround(o.window_s * probe_rate);
    const std::vector<std::int64_t> starts = section_starts(npts, static_cast<int>(n), base.nwind);
    if (starts.empty())
        return err = "a whole window of " + num(o.window_s) + " s holds no section of " + num(o.section_s) +
                     " s with the " + o.taper + " taper: make the section shorter than the window", false;
    const double best = static_cast<double>(starts.back() + n - starts.front()) / static_cast<double>(npts);
    if (o.coverage > best)
        return err = "coverage share " + num(o.coverage) + " can never be met: sections of " + num(o.section_s) +
                     " s cover at most " + num(best) + " of a whole window of " + num(o.window_s) + " s", false;

    // The band layout at a rate that gives the section at least a hundred samples, its sections
    // bounded so that a long section costs no memory here.
    EstimatorSettings probe = base;
    probe.rate = std::max(1.0, 100.0 / o.section_s);
    probe.n = static_cast<int>(std::clamp<std::int64_t>(std::llround(o.section_s * probe.rate), 2, std::int64_t{1} << 20));
    Estimator e;
    return e.prepare(probe, err);
}

}  // namespace

bool check_settings(const RunOptions& o, std::string& err) {
    EstimatorSettings base;
    return estimator_settings(o, base, err);
}

bool RunContext::open(const RunOptions& o, const ChannelId* only, std::string& err) {
    if (!source_.load(o.response, o.response_file, err, only)) return false;
    // A report or an sqlite3 shell inside a transaction since before this run holds back its
    // switch to the write-ahead log: wait for it a while, said, rather than fail at once.
    store_.wait_for_readers(kReaderWaitMs, say);
    if (!store_.open(o.store, Store::Mode::read_write, err)) return false;
    const std::string text = settings_text(o);
    hash_ = survey::settings_hash(text);
    return store_.put_settings(hash_, text, err);
}

bool RunContext::responses_for(const ChannelId& channel, ResponseSet& out, std::string& err) const {
    return source_.set_for(channel, out, err);
}

void RunContext::say_once(const std::string& line) {
    if (said_.insert(line).second) say(line);
}

namespace {

// What a run checks before it reads: its channel, its files and its settings.
bool ready(const RunOptions& o, ChannelId& channel, EstimatorSettings& base, std::string& err) {
    if (!parse_channel(o.channel, channel, err)) return false;
    if (o.files.empty()) return err = "no input files", false;
    return estimator_settings(o, base, err);
}

}  // namespace

int run_survey(const RunOptions& o, RunSummary* summary) {
    ChannelId channel;
    EstimatorSettings base;
    std::string err;
    if (!ready(o, channel, base, err)) return say(err), 2;
    RunContext context;
    if (!context.open(o, &channel, err)) return say(err), 2;
    return run_survey(o, context, summary);
}

int run_survey(const RunOptions& o, RunContext& context, RunSummary* summary) {
    ChannelId channel;
    EstimatorSettings base;
    std::string err;
    if (!ready(o, channel, base, err)) return say(err), 2;

    ResponseSet set;
    if (!context.responses_for(channel, set, err)) return say(err), 2;
    if (o.response == ResponseKind::None)
        context.say_once("no response given: powers stay in counts^2/Hz, uncorrected");
    for (const std::string& n : set.notes) context.say_once(n);

    Store& store = context.store();
    const std::string& hash = context.settings_hash();

    const std::vector<std::string>& files = o.files;
    Progress progress(o.progress, files);
    Survey survey(o, set, store, hash, base, progress, context);
    const Time length = std::llround(o.window_s * kSecond);
    WindowCutter cutter(length, [&](const WindowData& w) { survey.window(w); });
    ReadReport report;
    try {
        read_channel(files, channel, cutter, report,
                     [&](std::size_t i, std::int64_t bytes) { progress.read(i, bytes); },
                     [&](const SpanSet& spans) { survey.indexed(spans); });
        cutter.finish();
        if (report.ok) survey.unread_windows(length);
    } catch (const RunAborted& e) {
        progress.end();
        for (const std::string& n : report.notes) say(n);
        say(e.what());
        say("windows committed before stay in " + o.store);
        return 2;
    }
    progress.end();
    for (const std::string& n : report.notes) say(n);
    RunSummary& s = survey.summary();
    if (summary) *summary = s;
    if (!report.ok) return say(report.failure), 2;

    std::printf("%s: %lld windows estimated, %lld constant (flagged), %lld skipped (sections cover less than %g %%), "
                "%lld without samples, %lld stored before, %lld recomputed after a response change, "
                "%lld estimated again as their records grew; %.1f s of window time not covered by sections; "
                "%lld samples, %lld records (%lld repeated)%s\n",
                (o.label.empty() ? o.channel : o.label).c_str(), static_cast<long long>(s.estimated),
                static_cast<long long>(s.constant), static_cast<long long>(s.skipped), o.coverage * 100,
                static_cast<long long>(s.empty), static_cast<long long>(s.stored_before),
                static_cast<long long>(s.recomputed), static_cast<long long>(s.regrown), s.uncovered_s,
                static_cast<long long>(s.samples), static_cast<long long>(report.records),
                static_cast<long long>(report.repeats),
                report.control_headers > 0
                    ? (", " + std::to_string(report.control_headers) + " control headers").c_str()
                    : "");
    std::fflush(stdout);
    if (report.volume_responses && o.response == ResponseKind::None)
        say("the SEED volume's station headers hold responses, which the survey does not read: they were not "
            "used (give the channel's response with --stationxml, --resp or --pz)");
    if (cutter.out_of_order() > 0) {
        say(std::to_string(cutter.out_of_order()) + " samples overlapping samples already taken (the first at " +
            time_text(cutter.first_out_of_order()) + ") were left out");
    }
    if (s.other_rate > 0)
        say(std::to_string(s.other_rate) + " samples at another rate than the first of their window were left out "
            "(the first in the window at " + time_text(s.first_other_rate) + "): a window is estimated at one rate");
    if (s.bad_sections > 0)
        say(std::to_string(s.bad_sections) + " sections held a sample or an estimate that is not a finite number and "
            "were left out");
    if (s.flat_sections > 0)
        say(std::to_string(s.flat_sections) + " sections were flat once their mean and trend were removed (a dead "
            "or stuck digitiser) and were left out");
    if (s.unread > 0)
        say(std::to_string(s.unread) + " windows whose records hold no sample that could be read are stored as "
            "skipped; once their files are mended, --replace reads them again");
    if (s.unknown_digest > 0)
        say(std::to_string(s.unknown_digest) + " windows of " + o.store + " stored before without a response digest "
            "(a store of the first layout) are taken as made with the response given; --replace recomputes them, "
            "`noisesurvey upgrade` converts the store");
    int status = report.corrupt || cutter.out_of_order() > 0 ? 1 : 0;
    if (s.no_response > 0) {
        status = 1;
        if (survey.fresh_no_response())
            say("the response in " + o.response_file + " covers none of the " + std::to_string(s.no_response) +
                " windows read: nothing was stored");
        else
            say(std::to_string(s.no_response) + " windows had no response and were not stored");
    }
    return status;
}

}  // namespace survey
