// assemble.cpp - records of one channel put in time order and joined: spans, the segment
// assembler, and the merge of record runs (leap seconds, overlapping runs, repeats, conflicts).
#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <set>
#include <tuple>

#include "record_runs.h"

namespace survey {

namespace {

constexpr Time kDay = 86400 * kSecond;
constexpr Time kNever = std::numeric_limits<Time>::max();

// Half a sample interval in microseconds: the tolerance of a join, and of a repeat.
double half_interval(double rate) { return 0.5 * static_cast<double>(kSecond) / rate; }

Time floor_day(Time t) { return (t / kDay - (t % kDay != 0 && t < 0 ? 1 : 0)) * kDay; }

// Month and day of the month of a day counted from 1970-01-01 (proleptic Gregorian).
void month_day(std::int64_t days, int& month, int& mday) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
}

// The first sample k in [from, limit] of the run due at or after t (limit when none is): placed
// from the rate, then settled by time_of itself, which is monotone in k.
std::int64_t first_at_or_after(const RecordRun& run, Time t, std::int64_t from, std::int64_t limit) {
    if (from >= limit) return limit;
    if (t == kNever) return limit;
    const double guess = std::ceil(static_cast<double>(t - run.first) * run.rate / static_cast<double>(kSecond));
    std::int64_t k = guess <= static_cast<double>(from)    ? from
                     : guess >= static_cast<double>(limit) ? limit
                                                           : static_cast<std::int64_t>(guess);
    while (k > from && run.time_of(k - 1) >= t) --k;
    while (k < limit && run.time_of(k) < t) ++k;
    return k;
}

}  // namespace

bool same_rate(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(a); }

bool usable_rate(double rate) { return std::isfinite(rate) && rate >= 1e-5 && rate <= 1e4; }

Time Segment::time_of(std::int64_t k) const {
    // Held within +-4e18 microseconds (some 127000 years), so that differences of two times never
    // overflow whatever rate a damaged header states.
    constexpr double kLimit = 4e18;
    double t = static_cast<double>(start) + static_cast<double>(k) * static_cast<double>(kSecond) / rate;
    t = std::clamp(t, -kLimit, kLimit);
    return std::llround(t);
}

void record_span(Time start, double rate, std::int64_t count, Time& first, Time& past) {
    first = start;
    past = Segment{start, rate, 0}.time_of(count);
}

// --- spans -----------------------------------------------------------------------------------

void SpanSet::add(Time first, Time past) {
    if (past <= first) return;
    if (spans_.empty() || first > std::prev(spans_.end())->second) {
        spans_.emplace_hint(spans_.end(), first, past);
        return;
    }
    auto it = spans_.upper_bound(first);
    if (it != spans_.begin()) {
        auto before = std::prev(it);
        if (before->second >= first) {
            if (before->second >= past) return;
            first = before->first;
            it = spans_.erase(before);
        }
    }
    while (it != spans_.end() && it->first <= past) {
        past = std::max(past, it->second);
        it = spans_.erase(it);
    }
    spans_.emplace_hint(it, first, past);
}

Time SpanSet::covered(Time from, Time to) const {
    Time sum = 0;
    if (to <= from) return sum;
    auto it = spans_.upper_bound(from);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->first < to; ++it) {
        const Time a = std::max(it->first, from), b = std::min(it->second, to);
        if (b > a) sum += b - a;
    }
    return sum;
}

std::vector<std::pair<Time, Time>> SpanSet::spans(Time from, Time to) const {
    std::vector<std::pair<Time, Time>> out;
    if (to <= from) return out;
    auto it = spans_.upper_bound(from);
    if (it != spans_.begin()) --it;
    for (; it != spans_.end() && it->first < to; ++it)
        if (it->second > from) out.emplace_back(it->first, it->second);
    return out;
}

// --- the assembler ---------------------------------------------------------------------------

bool SegmentAssembler::inside_handed_out(Time first, Time last, double rate) const {
    const double half = half_interval(rate);
    auto covers = [&](Time a, Time b) {
        return static_cast<double>(first - a) >= -half && static_cast<double>(b - last) >= -half;
    };
    if (open_ && seg_.count > 0 && same_rate(seg_.rate, rate) && covers(seg_.start, seg_.time_of(seg_.count - 1)))
        return true;
    // Per rate within the tolerance of same_rate, the span that starts last at or before the
    // record (spans of one rate are kept merged, so no other can hold it).
    const double lo = rate - 1e-9 * std::fabs(rate), hi = rate + 1e-9 * std::fabs(rate);
    const Time reach = first + static_cast<Time>(std::floor(half));
    for (auto it = done_.lower_bound({lo, std::numeric_limits<Time>::min()});
         it != done_.end() && it->first.first <= hi;
         it = done_.upper_bound({it->first.first, std::numeric_limits<Time>::max()})) {
        const double r = it->first.first;
        auto up = done_.upper_bound({r, reach});
        if (up == done_.begin()) continue;
        auto cand = std::prev(up);
        if (cand->first.first == r && covers(cand->first.second, cand->second)) return true;
    }
    return false;
}

void SegmentAssembler::end_open() {
    if (!open_) return;
    open_ = false;
    Time a = seg_.start, b = seg_.time_of(seg_.count - 1);
    const double r = seg_.rate;
    // Merged with the spans of the same rate it overlaps.
    auto it = done_.upper_bound({r, a});
    if (it != done_.begin()) {
        auto before = std::prev(it);
        if (before->first.first == r && before->second >= a) {
            a = before->first.second;
            b = std::max(b, before->second);
            it = done_.erase(before);
        }
    }
    while (it != done_.end() && it->first.first == r && it->first.second <= b) {
        b = std::max(b, it->second);
        it = done_.erase(it);
    }
    done_.emplace_hint(it, std::make_pair(r, a), b);
    sink_.finished(seg_);
}

void SegmentAssembler::finish() { end_open(); }

Joined SegmentAssembler::add(Time start, double rate, std::span<const double> samples) {
    if (samples.empty() || !std::isfinite(rate) || !(rate > 0)) return Joined::empty;
    const auto n = static_cast<std::int64_t>(samples.size());
    const Segment probe{start, rate, 0};
    if (inside_handed_out(start, probe.time_of(n - 1), rate)) return Joined::repeat;

    if (open_ && same_rate(rate, seg_.rate) &&
        std::fabs(static_cast<double>(start - seg_.time_of(seg_.count))) <= half_interval(seg_.rate)) {
        sink_.samples(seg_, samples);
        seg_.count += n;
        return Joined::continued;
    }
    end_open();
    seg_ = probe;
    open_ = true;
    ++segments_;
    sink_.samples(seg_, samples);
    seg_.count = n;
    return Joined::started;
}

// --- the merge of runs -----------------------------------------------------------------------

namespace {

using Range = std::pair<std::int64_t, std::int64_t>;  // samples [first, past) of a run

// What the merge decided for one run, and how far it has been decoded.
struct RunPlan {
    std::int64_t silent_from = 0;  // samples from here on lie in a leap second: left out, unnamed
    std::vector<Range> owned;      // samples kept (the rest before silent_from is compared)
    bool compares = false;         // some of its samples are compared with those kept
    std::int64_t next = 0;         // first sample of its next record
    std::int64_t records_left = 0;
    // A run read in blocks as one record: what its blocks showed, and those not let go yet.
    bool emitted = false, compared = false, differs = false;
    std::int64_t blocks_held = 0;
};

// A decoded record whose samples are not all handed out or compared yet.
struct Pending {
    std::size_t run = 0;
    std::int64_t k0 = 0;       // the run's number of its first sample
    std::vector<double> x;
    std::size_t done = 0;      // samples handed out or compared
    bool emitted = false, compared = false, differs = false;
};

bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

class Merge {
public:
    Merge(const std::vector<RecordRun>& runs, const std::vector<std::string>& inputs, RunDecoder& decoder,
          SegmentAssembler& out, ReadReport& report)
        : runs_(runs), inputs_(inputs), decoder_(decoder), out_(out), report_(report), plan_(runs.size()),
          digests_(runs.size(), 0), digested_(runs.size(), false) {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            plan_[i].silent_from = runs_[i].count;
            plan_[i].records_left = runs_[i].records;
        }
    }

    void run() {
        cut_leap_seconds();
        settle_ownership();
        using Entry = std::tuple<Time, std::size_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        for (std::size_t i = 0; i < runs_.size(); ++i)
            if (plan_[i].records_left > 0 && runs_[i].count > 0) queue.emplace(runs_[i].first, i);
        while (!queue.empty() || !pending_.empty()) {
            if (!queue.empty()) {
                const std::size_t r = std::get<1>(queue.top());
                queue.pop();
                decode(r);
                RunPlan& p = plan_[r];
                if (--p.records_left > 0 && p.next < runs_[r].count) queue.emplace(runs_[r].time_of(p.next), r);
            }
            const Time front = queue.empty() ? kNever : std::get<0>(queue.top());
            process(front == kNever ? kNever : front - guard_);
        }
    }

private:
    std::string where(std::size_t r) const {
        return inputs_[runs_[r].input] + " (records from byte " + std::to_string(runs_[r].offset) + ")";
    }

    // A run that overlaps a later one by a second at a leap second gives way to it.
    void cut_leap_seconds() {
        std::vector<std::size_t> order(runs_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return std::tie(runs_[a].first, runs_[a].input, runs_[a].offset) <
                   std::tie(runs_[b].first, runs_[b].input, runs_[b].offset);
        });
        std::vector<std::size_t> active;  // earlier runs that reach past the current one's start
        std::set<Time> named;
        for (std::size_t b : order) {
            const RecordRun& B = runs_[b];
            std::erase_if(active, [&](std::size_t a) { return runs_[a].time_of(runs_[a].count) <= B.first; });
            for (std::size_t a : active) {
                const RecordRun& A = runs_[a];
                if (A.first >= B.first || !same_rate(A.rate, B.rate)) continue;
                const Time past = A.time_of(A.count);
                const double interval = static_cast<double>(kSecond) / A.rate;
                if (std::fabs(static_cast<double>(past - B.first - kSecond)) > interval) continue;
                const Time midnight = floor_day(B.first + kSecond);
                int month = 0, mday = 0;
                month_day(midnight / kDay, month, mday);
                const bool at_midnight = mday == 1 && (month == 1 || month == 7) &&
                                         B.first - midnight <= past - A.last_start + kSecond;
                if (!at_midnight && !A.leap_flag && !B.leap_flag) continue;
                const auto from = static_cast<Time>(std::ceil(static_cast<double>(B.first) - half_interval(A.rate)));
                plan_[a].silent_from = std::min(plan_[a].silent_from, first_at_or_after(A, from, 0, A.count));
                if (!named.insert(B.first).second) continue;
                ++report_.leap_seconds;
                report_.notes.push_back(inputs_[B.input] + ": a leap second: the records from byte " +
                                        std::to_string(B.offset) + " start at " + time_text(B.first) +
                                        ", one second before the end of those of " + where(a) +
                                        "; that second of theirs was left out (not a fault of the data)");
            }
            active.push_back(b);
        }
    }

    // Which samples of each run are kept: runs in order of precedence, each keeping the samples no
    // run before it holds (within half a sample interval of its own).
    void settle_ownership() {
        std::vector<std::size_t> order(runs_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        auto span = [&](std::size_t i) {
            return plan_[i].silent_from > 0 ? runs_[i].time_of(plan_[i].silent_from - 1) - runs_[i].first : -1;
        };
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return precedes(a, b, span); });

        SpanSet claimed;
        double widest = 0;
        for (std::size_t i : order) {
            const RecordRun& R = runs_[i];
            RunPlan& p = plan_[i];
            const std::int64_t end = p.silent_from;
            if (end <= 0) continue;
            const double h = half_interval(R.rate);
            const Time last = R.time_of(end - 1);
            const auto reach = static_cast<Time>(std::ceil(h));
            std::vector<Range> out;
            for (const auto& [c0, c1] : claimed.spans(R.first - reach, last + reach + 1)) {
                const auto lo = static_cast<Time>(std::ceil(static_cast<double>(c0) - h));
                const auto hi = static_cast<Time>(std::floor(static_cast<double>(c1 - 1) + h)) + 1;
                const std::int64_t a = first_at_or_after(R, lo, 0, end);
                const std::int64_t b = first_at_or_after(R, hi, a, end);
                if (a < b) out.emplace_back(a, b);
            }
            std::int64_t at = 0;
            for (const Range& x : out) {
                if (x.first > at) p.owned.emplace_back(at, x.first);
                at = std::max(at, x.second);
            }
            if (at < end) p.owned.emplace_back(at, end);
            p.compares = !out.empty();
            if (p.compares) widest = std::max(widest, h);
            claimed.add(R.first, last + 1);
        }
        guard_ = static_cast<Time>(std::ceil(widest)) + (widest > 0 ? 1 : 0);
    }

    template <class Span>
    bool precedes(std::size_t a, std::size_t b, const Span& span) const {
        const RecordRun& A = runs_[a];
        const RecordRun& B = runs_[b];
        const Time sa = span(a), sb = span(b);
        if (sa != sb) return sa > sb;
        if (A.count != B.count) return A.count > B.count;
        if (A.first != B.first) return A.first < B.first;
        const std::uint64_t da = digest(a), db = digest(b);
        if (da != db) return da < db;
        return std::tie(A.input, A.offset) < std::tie(B.input, B.offset);
    }

    // Why run `kept` was preferred to run `lost`, for the note of a conflict.
    std::string why_kept(std::size_t kept, std::size_t lost) const {
        const RecordRun& K = runs_[kept];
        const RecordRun& L = runs_[lost];
        const Time sk = K.time_of(K.count) - K.first, sl = L.time_of(L.count) - L.first;
        if (sk != sl) return "the longer continuous run";
        if (K.count != L.count) return "as long, with more samples";
        if (K.first != L.first) return "as long, and earlier";
        return "as long and as early; the first by the digest of its data";
    }

    std::uint64_t digest(std::size_t r) const {
        if (!digested_[r]) {
            digests_[r] = decoder_.digest(r);
            digested_[r] = true;
        }
        return digests_[r];
    }

    bool owns(std::size_t r, std::int64_t k) const {
        const std::vector<Range>& o = plan_[r].owned;
        auto it = std::upper_bound(o.begin(), o.end(), k, [](std::int64_t v, const Range& x) { return v < x.second; });
        return it != o.end() && it->first <= k;
    }

    void decode(std::size_t r) {
        RunPlan& p = plan_[r];
        std::vector<double> x;
        if (!spare_.empty()) {
            x = std::move(spare_.back());
            spare_.pop_back();
        }
        std::int64_t stated = 0;
        const bool ok = decoder_.next(r, x, stated);
        const std::int64_t k0 = p.next;
        p.next += std::max<std::int64_t>(stated, 0);
        const std::int64_t room = std::max<std::int64_t>(runs_[r].count - k0, 0);
        if (static_cast<std::int64_t>(x.size()) > room) x.resize(static_cast<std::size_t>(room));
        if (!ok || x.empty()) {
            spare_.push_back(std::move(x));
            return;
        }
        if (!runs_[r].whole || k0 == 0) ++report_.records;
        ++p.blocks_held;
        Pending rec;
        rec.run = r;
        rec.k0 = k0;
        rec.x = std::move(x);
        pending_.push_back(std::move(rec));
    }

    struct Block {
        Time start;
        std::size_t pending;
        std::int64_t a, b;  // samples of the record
    };

    // Hands out and compares the samples of the decoded records due before `horizon`.
    void process(Time horizon) {
        blocks_.clear();
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            Pending& q = pending_[i];
            const RecordRun& R = runs_[q.run];
            const auto n = static_cast<std::int64_t>(q.x.size());
            const auto done = static_cast<std::int64_t>(q.done);
            const std::int64_t end = first_at_or_after(R, horizon, q.k0 + done, q.k0 + n) - q.k0;
            split(i, q.k0 + done, q.k0 + end);
            q.done = static_cast<std::size_t>(end);
        }
        std::sort(blocks_.begin(), blocks_.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
        for (const Block& b : blocks_) {
            Pending& q = pending_[b.pending];
            const RecordRun& R = runs_[q.run];
            out_.add(b.start, R.rate,
                     std::span<const double>(q.x.data() + (b.a - q.k0), static_cast<std::size_t>(b.b - b.a)));
            q.emitted = true;
        }
        // A record is let go once no sample still to come can be compared with its own.
        std::erase_if(pending_, [&](Pending& q) {
            if (q.done < q.x.size()) return false;
            const RecordRun& R = runs_[q.run];
            if (horizon != kNever && R.time_of(q.k0 + static_cast<std::int64_t>(q.x.size()) - 1) >= horizon - guard_)
                return false;
            RunPlan& p = plan_[q.run];
            --p.blocks_held;
            if (runs_[q.run].whole) {
                p.emitted = p.emitted || q.emitted;
                p.compared = p.compared || q.compared;
                p.differs = p.differs || q.differs;
                if (p.records_left == 0 && p.blocks_held == 0 && !p.emitted && p.compared && !p.differs)
                    ++report_.repeats;
            } else if (!q.emitted && q.compared && !q.differs) {
                ++report_.repeats;
            }
            spare_.push_back(std::move(q.x));
            return true;
        });
    }

    // Samples [lo, hi) of pending record i: kept ones become blocks, the others before the run's
    // leap second are compared with the samples kept.
    void split(std::size_t i, std::int64_t lo, std::int64_t hi) {
        if (lo >= hi) return;
        const Pending& q = pending_[i];
        const RecordRun& R = runs_[q.run];
        const RunPlan& p = plan_[q.run];
        auto compare_range = [&](std::int64_t a, std::int64_t b) {
            b = std::min(b, p.silent_from);
            for (std::int64_t k = a; k < b; ++k) compare(i, k);
        };
        std::int64_t at = lo;
        auto it = std::upper_bound(p.owned.begin(), p.owned.end(), lo,
                                   [](std::int64_t v, const Range& x) { return v < x.second; });
        for (; at < hi && it != p.owned.end() && it->first < hi; ++it) {
            const std::int64_t a = std::max(it->first, at), b = std::min(it->second, hi);
            if (a > at) compare_range(at, a);
            if (b > a) blocks_.push_back({R.time_of(a), i, a, b});
            at = std::max(at, b);
        }
        if (at < hi) compare_range(at, hi);
    }

    // Sample k of pending record i against the sample kept at its time.
    void compare(std::size_t i, std::int64_t k) {
        Pending& q = pending_[i];
        const RecordRun& R = runs_[q.run];
        const Time t = R.time_of(k);
        const double h = half_interval(R.rate);
        const double v = q.x[static_cast<std::size_t>(k - q.k0)];
        q.compared = true;
        std::size_t claimant = runs_.size();
        for (const Pending& o : pending_) {
            if (o.run == q.run) continue;
            const RecordRun& O = runs_[o.run];
            const auto n = static_cast<std::int64_t>(o.x.size());
            if (claimant == runs_.size() && static_cast<double>(O.time_of(o.k0)) - h <= static_cast<double>(t) &&
                static_cast<double>(t) <= static_cast<double>(O.time_of(o.k0 + n - 1)) + h)
                claimant = o.run;
            if (!same_rate(O.rate, R.rate)) continue;
            const double at = std::round(static_cast<double>(t - O.first) * O.rate / static_cast<double>(kSecond));
            if (!(at >= static_cast<double>(o.k0) && at < static_cast<double>(o.k0 + n))) continue;
            const auto ko = static_cast<std::int64_t>(at);
            if (std::fabs(static_cast<double>(O.time_of(ko) - t)) > h || !owns(o.run, ko)) continue;
            if (!same_value(v, o.x[static_cast<std::size_t>(ko - o.k0)])) differ(q, o.run);
            return;
        }
        // No sample kept within half an interval: the samples kept lie at other times.
        differ(q, claimant);
    }

    void differ(Pending& q, std::size_t kept) {
        q.differs = true;
        if (kept >= runs_.size()) return;
        const auto pair = std::minmax(q.run, kept);
        if (!noted_.insert(pair).second) return;
        ++report_.conflicts;
        const RecordRun& K = runs_[kept];
        const RecordRun& L = runs_[q.run];
        const Time from = std::max(K.first, L.first);
        const Time to = std::min(K.time_of(K.count - 1), L.time_of(L.count - 1));
        report_.notes.push_back(inputs_[K.input] + ": its samples from " + time_text(from) + " to " + time_text(to) +
                                " (records from byte " + std::to_string(K.offset) + ") differ from those of " +
                                where(q.run) + " for the same times; " + inputs_[K.input] + "'s are kept (" +
                                why_kept(kept, q.run) + ")");
    }

    const std::vector<RecordRun>& runs_;
    const std::vector<std::string>& inputs_;
    RunDecoder& decoder_;
    SegmentAssembler& out_;
    ReadReport& report_;
    std::vector<RunPlan> plan_;
    mutable std::vector<std::uint64_t> digests_;  // asked of the decoder for runs equal in all else
    mutable std::vector<bool> digested_;
    Time guard_ = 0;  // how far behind the next record's start samples are handed out
    std::vector<Pending> pending_;
    std::vector<Block> blocks_;
    std::vector<std::vector<double>> spare_;
    std::set<std::pair<std::size_t, std::size_t>> noted_;
};

}  // namespace

void merge_runs(const std::vector<RecordRun>& runs, const std::vector<std::string>& inputs, RunDecoder& decoder,
                SegmentAssembler& out, ReadReport& report) {
    Merge m(runs, inputs, decoder, out, report);
    m.run();
}

}  // namespace survey
