// merge.cpp - `noisesurvey merge`: the stores of separate runs (units run by GNU parallel or a job
// array) added into one, idempotently; of two versions of a window made with different responses,
// the one of the response given is kept.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "store.h"
#include "survey_units.h"

namespace survey {

namespace {

void say(const std::string& line) { std::fprintf(stderr, "noisesurvey: %s\n", line.c_str()); }

// Values read back from two stores are equal when their bits are, a missing limit (NaN) equal to
// a missing one.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The first field in which two windows of one key differ ("" : none); the time of writing is
// the run's, not the window's, and is not compared.  When either store keeps band values in
// steps (layout 3), both windows are compared as such a store keeps them, so that a window merged
// from a store of another layout agrees with itself.
std::string difference(const WindowResult& a, const WindowResult& b, bool as_stored) {
    if (as_stored) {
        WindowResult x = a, y = b;
        round_as_stored(x);
        round_as_stored(y);
        return difference(x, y, false);
    }
    if (a.end != b.end) return "end";
    if (a.state != b.state) return "state";
    if (a.sections != b.sections) return "sections";
    if (!same(a.coverage, b.coverage)) return "coverage";
    if (a.samples != b.samples) return "samples";
    if (!same(a.rate, b.rate)) return "rate";
    if (a.units != b.units) return "units";
    if (a.bands.size() != b.bands.size()) return "number of bands";
    for (std::size_t i = 0; i < a.bands.size(); ++i) {
        const BandValue& x = a.bands[i];
        const BandValue& y = b.bands[i];
        if (!same(x.freq, y.freq) || !same(x.period, y.period) || x.pool != y.pool || !same(x.plain_db, y.plain_db) ||
            !same(x.robust_db, y.robust_db) || !same(x.lower_db, y.lower_db) || !same(x.upper_db, y.upper_db) ||
            x.marks != y.marks)
            return "band " + std::to_string(i + 1);
    }
    return "";
}

struct Counts {
    std::int64_t added = 0, held = 0, replaced = 0, differ = 0;
    std::int64_t grown = 0;  // replaced by a version read from more records
};

std::string digest_text(const std::string& d) { return d.empty() ? "not known" : d; }

// Adds one input store into `out` inside the current batch.  False (err) when a store failed.
bool merge_one(Store& in, Store& out, const DigestLookup& expected, Counts& n, std::string& err) {
    const bool as_stored = in.layout() >= 3 || out.layout() >= 3;
    std::vector<std::pair<std::string, std::string>> settings;
    if (!in.all_settings(settings, err)) return false;
    for (const auto& [hash, text] : settings) {
        std::string stored, ignored;
        if (out.settings_text(hash, stored, ignored)) {
            if (stored != text) {
                say(in.path() + ": settings " + hash + " differ from those of " + out.path() + ": " +
                    out.path() + "'s kept");
                ++n.differ;
            }
        } else if (!out.put_settings(hash, text, err)) {
            return false;
        }
    }
    std::vector<std::string> channels;
    if (!in.channels(channels, err)) return false;
    Store::StoredWindow have;
    bool failed = false;
    for (const std::string& channel : channels) {
        std::vector<SettingsCount> hashes;
        if (!in.settings_of(channel, hashes, err)) return false;
        for (const SettingsCount& h : hashes) {
            const bool walked = in.windows(
                channel, h.hash, INT64_MIN, INT64_MAX,
                [&](const Store::StoredWindow& w) {
                    const WindowKey key = key_of(w.result);
                    bool found = false;
                    if (!out.get(key, have, found, err)) return !(failed = true);
                    if (!found) {
                        if (out.put(w.result, false, err, w.written) == PutResult::failed) return !(failed = true);
                        ++n.added;
                        return true;
                    }
                    const WindowResult &kept = have.result, &offered = w.result;
                    // Two versions made with different responses: the response given decides.
                    std::optional<std::string> want;
                    if (kept.digest != offered.digest && expected) {
                        want = expected(channel, key.start, key.epoch);
                        if (want && offered.digest == *want) {
                            if (out.put(offered, true, err, w.written) == PutResult::failed) return !(failed = true);
                            ++n.replaced;
                            return true;
                        }
                        if (want && kept.digest == *want) {
                            ++n.held;
                            return true;
                        }
                    }
                    // A digest that is not known (a store of the first layout) agrees with any.
                    const bool digests_differ = !kept.digest.empty() && !offered.digest.empty() &&
                                                kept.digest != offered.digest;
                    // Read from more records (a day that was still arriving, a file put back), with
                    // the same response: the fuller version holds, as a run takes it.
                    if (!digests_differ && kept.seen >= 0 && offered.seen >= 0 && kept.seen != offered.seen) {
                        if (offered.seen < kept.seen) {
                            ++n.held;
                            return true;
                        }
                        if (out.put(offered, true, err, w.written) == PutResult::failed) return !(failed = true);
                        ++n.grown;
                        return true;
                    }
                    std::string field = difference(kept, offered, as_stored);
                    if (field.empty() && !digests_differ) {
                        ++n.held;
                        return true;
                    }
                    ++n.differ;
                    if (field.empty()) field = "response digest";
                    if (kept.digest != offered.digest) {
                        field += "; response digest " + digest_text(offered.digest) + " in " + in.path() + ", " +
                                 digest_text(kept.digest) + " in " + out.path();
                        if (expected)
                            field += want ? "; the response given has " + *want
                                          : std::string("; no epoch of the response given covers it");
                    }
                    say(in.path() + ": window " + channel + " " + time_text(key.start) + " (settings " + key.settings +
                        ", epoch \"" + key.epoch + "\") differs from the one in " + out.path() + " (" + field +
                        "): " + out.path() + "'s kept");
                    return true;
                },
                err);
            if (!walked || failed) return false;
        }
    }
    return true;
}

}  // namespace

int run_merge(const std::string& out_path, const std::vector<std::string>& inputs, const DigestLookup& expected) {
    Store out;
    std::string err;
    out.create_as(kSchemaVersion, kCollectionPageBytes);  // a new output collects many stores' windows
    if (!out.open(out_path, Store::Mode::read_write, err)) return say(err), 2;
    int status = 0;
    for (const std::string& path : inputs) {
        std::error_code ec;
        if (std::filesystem::equivalent(path, out_path, ec)) {
            say(path + " is the output store itself: left out");
            continue;
        }
        Store in;
        if (!in.open(path, Store::Mode::read_only, err, Store::Check::integrity)) {
            say(err);
            status = 2;
            continue;
        }
        if (out.layout() < 2 && in.layout() >= 2) {
            say(out_path + " is a store of layout " + std::to_string(out.layout()) + ", which would lose the response "
                "digests of " + path + " (layout " + std::to_string(in.layout()) + "): run `noisesurvey upgrade " +
                out_path + "` first; nothing of " + path + " was added");
            status = 2;
            continue;
        }
        Counts n;
        if (!out.begin_batch(err)) return say(err), 2;
        if (!merge_one(in, out, expected, n, err)) {
            say(err);
            std::string ignored;
            out.end_batch(false, ignored);
            say("nothing of " + path + " was added");
            status = 2;
            continue;
        }
        if (!out.end_batch(true, err)) return say(err), 2;
        std::printf("%s: %lld windows added, %lld held already, %lld differ", path.c_str(),
                    static_cast<long long>(n.added), static_cast<long long>(n.held), static_cast<long long>(n.differ));
        if (expected)
            std::printf(", %lld replaced by the version of the response given", static_cast<long long>(n.replaced));
        if (n.grown > 0)
            std::printf(", %lld replaced by a version read from more records", static_cast<long long>(n.grown));
        std::printf("\n");
        std::fflush(stdout);
        if (n.differ > 0) status = std::max(status, 1);
    }
    return status;
}

}  // namespace survey
