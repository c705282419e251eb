// changes.cpp - persistent changes of the daily levels: the forward segmentation of one series,
// the series of every channel and band (relative to the network's median when it has one), the
// changes of one channel gathered over its bands and classed, dead stretches, the attention list
// and their files.
#include "changes.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "survey_units.h"

namespace survey {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Series = std::vector<SeriesPoint>;

double median_of(std::vector<double>& v) {
    if (v.empty()) return kNaN;
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h), v.end());
    if (v.size() % 2) return v[h];
    return 0.5 * (v[h] + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(h)));
}

double median_range(const Series& x, std::size_t from, std::size_t to) {
    thread_local std::vector<double> v;  // reused: the segmentation takes thousands of medians a day
    v.clear();
    for (std::size_t i = from; i < to; ++i) v.push_back(x[i].value);
    return median_of(v);
}

double mean_range(const Series& x, std::size_t from, std::size_t to) {
    double s = 0;
    for (std::size_t i = from; i < to; ++i) s += x[i].value;
    return s / static_cast<double>(to - from);
}

double l1(const Series& x, std::size_t from, std::size_t to, double m) {
    double c = 0;
    for (std::size_t i = from; i < to; ++i) c += std::fabs(x[i].value - m);
    return c;
}

// The robust scale of the series' day-to-day differences up to point t: 1.4826 MAD / sqrt(2),
// the scale of one day's value for a series of independent days.
double scale_at(const Series& x, std::size_t t) {
    const std::size_t from = t + 1 > static_cast<std::size_t>(kScaleDays) ? t + 1 - kScaleDays : 0;
    std::vector<double> d;
    for (std::size_t i = from + 1; i <= t; ++i) d.push_back(x[i].value - x[i - 1].value);
    if (d.size() < 2) return kMinScale;
    const double m = median_of(d);
    for (double& v : d) v = std::fabs(v - m);
    return std::max(kMinScale, 1.4826 * median_of(d) / std::sqrt(2.0));
}

// The slope (dB per day) of the points [from, to): Theil-Sen's median of the pairs' slopes for
// up to kPairsUpTo points, else Tukey's resistant line through the medians of the first and last
// thirds (as robust, and linear in time); 0 for fewer than two points.
constexpr std::size_t kPairsUpTo = 20;

double slope_of(const Series& x, std::size_t from, std::size_t to) {
    if (to - from > kPairsUpTo) {
        const std::size_t third = (to - from) / 3;
        std::vector<double> xl, xr;
        for (std::size_t i = from; i < from + third; ++i) xl.push_back(static_cast<double>(x[i].date));
        for (std::size_t i = to - third; i < to; ++i) xr.push_back(static_cast<double>(x[i].date));
        const double dx = median_of(xr) - median_of(xl);
        return dx > 0 ? (median_range(x, to - third, to) - median_range(x, from, from + third)) / dx : 0.0;
    }
    std::vector<double> s;
    for (std::size_t i = from; i < to; ++i)
        for (std::size_t j = i + 1; j < to; ++j)
            s.push_back((x[j].value - x[i].value) / static_cast<double>(x[j].date - x[i].date));
    return s.empty() ? 0.0 : median_of(s);
}

// The slope (dB per day) of a ramp from level `a` at day `hinge` through the points [from, to):
// the median of their slopes from the hinge.
double ramp_slope(const Series& x, std::size_t from, std::size_t to, double a, std::int64_t hinge) {
    std::vector<double> s;
    for (std::size_t i = from; i < to; ++i) s.push_back((x[i].value - a) / static_cast<double>(x[i].date - hinge));
    return s.empty() ? 0.0 : median_of(s);
}

double ramp_cost(const Series& x, std::size_t from, std::size_t to, double a, double b, std::int64_t hinge) {
    double c = 0;
    for (std::size_t i = from; i < to; ++i) c += std::fabs(x[i].value - a - b * static_cast<double>(x[i].date - hinge));
    return c;
}

// Whether the level `after` reached from `a` persists over the points [c, end): the median of the
// first min_days and of the last ceil(min_days / 2) points lie each at least half the change from
// a on its side, and three quarters of the points lie past the midpoint.
bool persists(const Series& x, std::size_t c, std::size_t end, double a, double after, int min_days) {
    const double size = after - a;
    if (size == 0) return false;
    const std::size_t k1 = std::min<std::size_t>(static_cast<std::size_t>(min_days), end - c);
    const std::size_t k2 = std::min<std::size_t>(static_cast<std::size_t>((min_days + 1) / 2), end - c);
    const double first = median_range(x, c, c + k1), last = median_range(x, end - k2, end);
    auto on_side = [&](double v) { return (v - a) / size >= 0.5; };
    if (!on_side(first) || !on_side(last)) return false;
    std::size_t past = 0;
    for (std::size_t i = c; i < end; ++i) past += (x[i].value - a) / size >= 0.5;
    return 4 * past >= 3 * (end - c);
}

// The sum of absolute deviations of the points [from, to) from their robust line (slope_of):
// what a slow swing such as the seasons' costs.
double line_cost(const Series& x, std::size_t from, std::size_t to) {
    if (to - from < 3) return l1(x, from, to, median_range(x, from, to));
    const double b = slope_of(x, from, to);
    std::vector<double> rest;
    for (std::size_t i = from; i < to; ++i) rest.push_back(x[i].value - b * static_cast<double>(x[i].date - x[from].date));
    const double a = median_of(rest);
    double c = 0;
    for (std::size_t i = from; i < to; ++i)
        c += std::fabs(x[i].value - a - b * static_cast<double>(x[i].date - x[from].date));
    return c;
}

// Whether a new level `size` away from the old one holds over the points [c, end): their
// Theil-Sen trend over the span, back (a transient that decays) or onwards (a ramp seen early), is
// less than half the size.
bool holds(const Series& x, std::size_t c, std::size_t end, double size) {
    const double trend = slope_of(x, c, end) * static_cast<double>(x[end - 1].date - x[c].date);
    return std::fabs(trend / size) < 0.5;
}

struct Found {
    SeriesChange change;
    std::size_t segment_start = 0;  // start of the segment it ended
    double a = 0;                   // a drift's level before
    std::int64_t hinge = 0;
};

}  // namespace

std::vector<SeriesChange> find_changes(const Series& x, const SegmentSettings& set) {
    const std::size_t m = static_cast<std::size_t>(std::max(1, set.min_days));
    const std::size_t n = x.size();
    std::vector<Found> found;
    std::size_t s = 0;
    bool drifting = false;
    for (std::size_t t = 0; t < n; ++t) {
        const double beta = set.penalty * scale_at(x, t);
        if (!drifting) {
            if (t + 1 < s + 2 * m) continue;
            // Every candidate is judged on the same points [r, t], so that their gains compare.
            const std::size_t span = static_cast<std::size_t>(kMaxBefore + kMaxAfter);
            const std::size_t r = std::max(s, t + 1 > span ? t + 1 - span : 0);
            // Days whose last points lie near the window's first are passed over at once: no
            // change could be confirmed on them.
            if (std::fabs(median_range(x, t + 1 - m, t + 1) - median_range(x, r, r + m)) < set.min_size / 2) continue;
            const double base = std::min(l1(x, r, t + 1, median_range(x, r, t + 1)), line_cost(x, r, t + 1));
            struct Best {
                double gain = -1;
                std::size_t c = 0;
                bool drift = false;
                double a = 0, b = 0;
            } best, drift;
            double top_step = 0;  // the largest gain of a step at any candidate, persistent or not
            const std::size_t lo = std::max(r + m, t + 1 > static_cast<std::size_t>(kMaxAfter) ? t + 1 - kMaxAfter : 0);
            for (std::size_t c = lo; c + m <= t + 1; ++c) {
                const double a = median_range(x, r, c);
                const double after = median_range(x, c, t + 1);
                const bool ramp = set.drifts && t + 1 >= c + 2 * m;
                const double cost_before = l1(x, r, c, a);
                // A step is judged on the 3 min_days points before it, where a slow swing moves
                // the level little, against one level or one line through them and A.
                const std::size_t b0 = std::max(s, c > 3 * m ? c - 3 * m : 0);
                const double a_near = median_range(x, b0, c);
                const double base_near = std::min(l1(x, b0, t + 1, median_range(x, b0, t + 1)), line_cost(x, b0, t + 1));
                const double gain_step = base_near - l1(x, b0, c, a_near) - l1(x, c, t + 1, after);
                const double size = after - a_near;
                top_step = std::max(top_step, base - cost_before - l1(x, c, t + 1, after));
                // A step is abrupt: the level just before c is the level before.
                // ... and starts on its first day: that point lies past the midpoint already.
                if (gain_step > beta && gain_step > best.gain && std::fabs(size) >= set.min_size &&
                    (x[c].value - a_near) / size >= 0.5 && persists(x, c, t + 1, a_near, after, set.min_days) &&
                    (median_range(x, c, c + m) - median_range(x, c - m, c)) / size >= 0.5 && holds(x, c, t + 1, size))
                    best = {gain_step, c, false, a_near, 0};
                if (!ramp) continue;
                // A drift: a ramp from the level before, steeper than the seasons allow, longer than
                // two least lengths, whose second half lies further out than its first.
                const std::int64_t hinge = x[c].date - 1;
                const double b = ramp_slope(x, c, t + 1, a, hinge);
                const double reach = b * static_cast<double>(x[t].date - hinge);
                const double gain_drift = base - cost_before - ramp_cost(x, c, t + 1, a, b, hinge);
                if (gain_drift <= drift.gain || reach == 0) continue;
                const std::size_t half = (t + 1 - c) / 2, k = (m + 1) / 2;
                const double first = (median_range(x, c, c + half) - a) / reach,
                             second = (median_range(x, t + 1 - half, t + 1) - a) / reach,
                             last = (median_range(x, t + 1 - k, t + 1) - a) / reach;
                if (first > 0 && second > first && last >= 0.5 && std::fabs(b) >= 3 * std::fabs(slope_of(x, r, c)))
                    drift = {gain_drift, c, true, a, b};
            }
            // The best ramp is a drift once it has grown to twice the least size, steeper than the
            // seasons, with a slope of its own (free of the level it starts from) like the ramp's.
            if (drift.gain > beta) {
                const std::int64_t hinge = x[drift.c].date - 1;
                const double own = slope_of(x, drift.c, t + 1);
                if (std::fabs(drift.b) * static_cast<double>(x[t].date - hinge) < 2 * set.min_size ||
                    30 * std::fabs(own) < set.min_slope || own / drift.b < 0.5 || own / drift.b > 2)
                    drift.gain = -1;
            }
            if (drift.gain > beta && drift.gain >= top_step + beta / 2) {
                best = drift;
            } else if (best.gain > 0) {
                // A step waits while some ramp explains the points about as well (a drift seen
                // early); its first day is the day of the sharpest contrast of means near it
                // (medians of a few points do not see one point more or less of either level).
                const std::size_t b0 = std::max(s, best.c > 3 * m ? best.c - 3 * m : 0);
                const double base_near =
                    std::min(l1(x, b0, t + 1, median_range(x, b0, t + 1)), line_cost(x, b0, t + 1));
                double ramp_near = -1;
                for (std::size_t c = b0 + m; c <= best.c; ++c) {
                    const double a = median_range(x, b0, c);
                    const std::int64_t hinge = x[c].date - 1;
                    const double b = ramp_slope(x, c, t + 1, a, hinge);
                    ramp_near = std::max(ramp_near, base_near - l1(x, b0, c, a) - ramp_cost(x, c, t + 1, a, b, hinge));
                }
                if (ramp_near > best.gain - beta / 2) continue;
                const double sign = median_range(x, best.c, t + 1) > best.a ? 1 : -1;
                double sharpest = -std::numeric_limits<double>::infinity();
                std::size_t at = best.c;
                for (std::size_t c = std::max(lo, best.c > 2 ? best.c - 2 : 0); c <= best.c + 2 && c + m <= t + 1; ++c) {
                    const double contrast = sign * (mean_range(x, c, c + m) - mean_range(x, c - m, c));
                    if (contrast > sharpest) sharpest = contrast, at = c;
                }
                best.c = at;
            }
            if (best.gain < 0) continue;
            Found f;
            f.change.kind = best.drift ? SeriesChange::Kind::drift : SeriesChange::Kind::step;
            f.change.first = f.change.last = best.c;
            f.change.confirmed = t;
            f.segment_start = s;
            f.a = best.a;
            f.hinge = x[best.c].date - 1;
            found.push_back(f);
            s = best.c;
            drifting = best.drift;
            continue;
        }
        // A drift from s: look for the end of its ramp.
        Found& d = found.back();
        if (t + 1 < s + 2 * m) continue;
        const double b_all = ramp_slope(x, s, t + 1, d.a, d.hinge);
        const double cost_all = ramp_cost(x, s, t + 1, d.a, b_all, d.hinge);
        double best_gain = -1;
        std::size_t best_e = 0;
        double best_level = 0, best_b = 0;
        const std::size_t lo = std::max(s + m, t + 1 > static_cast<std::size_t>(kMaxAfter) ? t + 1 - kMaxAfter : 0);
        // The ramp has ended once the last min_days points lie min_size off its extension; the
        // end is the split that fits best, with a level after it at least 2 min_days long.
        if (std::fabs(median_range(x, t + 1 - m, t + 1) - d.a - b_all * static_cast<double>(x[t].date - d.hinge)) <
            set.min_size)
            continue;
        for (std::size_t e = lo; e + 2 * m <= t + 1; ++e) {
            const double b = ramp_slope(x, s, e, d.a, d.hinge);
            const double level = median_range(x, e, t + 1);
            const double gain = cost_all - ramp_cost(x, s, e, d.a, b, d.hinge) - l1(x, e, t + 1, level);
            if (gain > beta && gain > best_gain && std::fabs(slope_of(x, e, t + 1)) * 3 <= std::fabs(b)) {
                best_gain = gain;
                best_e = e;
                best_level = level;
                best_b = b;
            }
        }
        if (best_gain < 0) continue;
        d.change.last = best_e - 1;
        const double ramp_end = d.a + best_b * static_cast<double>(x[best_e - 1].date - d.hinge);
        const std::size_t start = s;
        s = best_e;
        drifting = false;
        if (std::fabs(best_level - ramp_end) >= set.min_size &&
            persists(x, best_e, t + 1, ramp_end, best_level, set.min_days)) {
            Found f;
            f.change.first = f.change.last = best_e;
            f.change.confirmed = t;
            f.segment_start = start;
            found.push_back(f);
        }
    }
    // Sizes and levels from the whole series: up to kMaxBefore points on each side, within the
    // neighbouring segments.
    std::vector<SeriesChange> out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        SeriesChange c = found[i].change;
        const std::size_t next = i + 1 < found.size() ? found[i + 1].change.first : n;
        if (c.kind == SeriesChange::Kind::drift) {
            const std::size_t last = c.last > c.first ? c.last + 1 : (i + 1 < found.size() ? next : n);
            c.last = last - 1;
            c.before = found[i].a;
            c.slope = ramp_slope(x, c.first, last, c.before, found[i].hinge);
            c.after = c.before + c.slope * static_cast<double>(x[c.last].date - found[i].hinge);
        } else if (i > 0 && found[i - 1].change.kind == SeriesChange::Kind::drift &&
                   found[i - 1].change.last + 1 == c.first) {
            const Found& d = found[i - 1];
            const double b = ramp_slope(x, d.change.first, c.first, d.a, d.hinge);
            c.before = d.a + b * static_cast<double>(x[c.first - 1].date - d.hinge);
            c.after = median_range(x, c.first, std::min(next, c.first + 2 * m));
        } else {
            // A step's levels from the 2 min_days points on each side (within the neighbouring
            // segments), so that a slow swing adds little to its size.
            const std::size_t seg = found[i].segment_start;
            c.before = median_range(x, std::max(seg, c.first > 2 * m ? c.first - 2 * m : 0), c.first);
            c.after = median_range(x, c.first, std::min(next, c.first + 2 * m));
        }
        c.size = c.after - c.before;
        out.push_back(c);
    }
    return out;
}

namespace {

bool working_day(std::int64_t date) {
    const int wd = static_cast<int>(((date + 3) % 7 + 7) % 7);  // 0 Monday
    return wd < 5;
}

// One detection of a channel: a change in the series of one band.
struct Detection {
    std::size_t band = 0;
    bool daynight = false;
    SeriesChange c;
    std::int64_t first_day = 0, last_day = 0, confirmed_day = 0;
};

std::string band_name(const std::vector<std::string>& texts, std::size_t k) { return band_label(texts[k]); }

std::string signed_db(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f", v);
    return buf;
}

}  // namespace

void find_channel_changes(const Analysis& a, const AnalysisOptions& opt, ChangeReport& r) {
    r = ChangeReport{};
    const std::size_t nb = a.bands.size();
    SegmentSettings set;
    set.min_days = opt.min_days;
    set.penalty = opt.penalty;
    set.min_size = opt.min_size;
    set.min_slope = opt.min_slope;

    // The usable days of every channel: not dead, covered enough.
    auto usable = [&](const DayMetrics& d) { return !d.dead && d.coverage >= opt.min_coverage; };
    // Series per channel, band and kind (0 level, 1 day minus night), keyed by date.
    const std::size_t nc = a.channels.size();
    std::vector<std::vector<std::map<std::int64_t, double>>> raw(nc, std::vector<std::map<std::int64_t, double>>(2 * nb));
    for (std::size_t i = 0; i < nc; ++i)
        for (const DayMetrics& d : a.channels[i].days) {
            if (!usable(d)) continue;
            for (std::size_t k = 0; k < nb; ++k) {
                if (std::isfinite(d.level[k])) raw[i][k][d.date] = d.level[k];
                if (working_day(d.date) && std::isfinite(d.day[k]) && std::isfinite(d.night[k]))
                    raw[i][nb + k][d.date] = d.day[k] - d.night[k];
            }
        }
    // The network: channels of the same units; its median per series and date where at least
    // three channels have a value.
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < nc; ++i) groups[a.channels[i].units].push_back(i);
    auto name_of = [&](std::size_t series) {
        return std::string(series < nb ? "level_" : "daynight_") + band_name(opt.period_bands, series % nb);
    };
    for (const auto& [units, members] : groups) {
        // A series is taken relative to the network where at least three channels have it (the
        // bands that only some rates resolve may have fewer).
        std::vector<bool> relative(2 * nb, false);
        std::vector<std::map<std::int64_t, double>> median(2 * nb);
        // Per series and date, each channel's anomaly: its value less its own offset from the
        // network (the median of its last kOffsetDays differences from the network's median,
        // before that date), so that the channels' levels gather about the network's and a
        // channel that changes moves the median of the others little.
        std::vector<std::map<std::int64_t, std::vector<std::pair<std::size_t, double>>>> anomalies(2 * nb);
        for (std::size_t k = 0; k < 2 * nb; ++k) {
            const auto having = std::count_if(members.begin(), members.end(), [&](std::size_t i) { return !raw[i][k].empty(); });
            relative[k] = having >= 3;
            r.relative = r.relative || relative[k];
            if (!relative[k]) continue;
            std::map<std::int64_t, std::vector<std::pair<std::size_t, double>>> at;
            for (std::size_t i : members)
                for (const auto& [date, v] : raw[i][k]) at[date].emplace_back(i, v);
            std::map<std::size_t, std::vector<double>> past;  // per channel, its differences so far
            for (const auto& [date, vals] : at) {
                std::vector<std::pair<std::size_t, double>>& an = anomalies[k][date];
                std::vector<double> v;
                for (const auto& [i, value] : vals) {
                    std::vector<double>& p = past[i];
                    std::vector<double> last(p.size() > kOffsetDays ? p.end() - kOffsetDays : p.begin(), p.end());
                    an.emplace_back(i, value - (last.empty() ? 0.0 : median_of(last)));
                    v.push_back(an.back().second);
                }
                if (v.size() < 3) continue;
                median[k][date] = median_of(v);
                for (const auto& [i, value] : vals) past[i].push_back(value - median[k][date]);
            }
        }
        // Changes of the network itself (levels, steps only): natural, reported as such, those of
        // several bands within two days as one.
        {
            SegmentSettings steps = set;
            steps.drifts = false;
            std::vector<ChannelChange> net;
            for (std::size_t k = 0; k < nb; ++k) {
                if (!relative[k]) continue;
                Series x;
                for (const auto& [date, v] : median[k]) x.push_back({date, v});
                for (const SeriesChange& c : find_changes(x, steps)) {
                    ChannelChange cc;
                    cc.channel = "*";
                    cc.series = name_of(k);
                    cc.kind = "step";
                    cc.first_day = cc.last_day = x[c.first].date;
                    cc.size = c.size;
                    cc.slope_30d = kNaN;
                    cc.before = c.before;
                    cc.after = c.after;
                    cc.bands = band_name(opt.period_bands, k);
                    cc.cls = "network";
                    net.push_back(cc);
                }
            }
            std::stable_sort(net.begin(), net.end(),
                             [](const ChannelChange& p, const ChannelChange& q) { return p.first_day < q.first_day; });
            for (std::size_t g = 0; g < net.size();) {
                std::size_t h = g + 1, main = g;
                std::string bands = net[g].bands;
                for (; h < net.size() && net[h].first_day - net[g].first_day <= 2; ++h) {
                    if (std::fabs(net[h].size) > std::fabs(net[main].size)) main = h;
                    bands += "," + net[h].bands;
                }
                ChannelChange cc = net[main];
                cc.bands = bands;
                r.changes.push_back(cc);
                g = h;
            }
        }
        // Each channel's detections.  Relative to the network the seasons are gone, and any
        // slope is a drift; a channel alone cannot tell a drift slower than they are from them.
        std::vector<std::vector<Detection>> found(nc);
        for (std::size_t i : members)
            for (std::size_t k = 0; k < 2 * nb; ++k) {
                SegmentSettings own = set;
                if (relative[k]) own.min_slope = 0;
                Series x;
                for (const auto& [date, v] : raw[i][k]) {
                    if (!relative[k]) {
                        x.push_back({date, v});
                        continue;
                    }
                    // The median of the other channels' anomalies, so that the channel's own
                    // change does not move it; of two others that would be their mean, which
                    // one of them moves: then the median of all three (the anomalies gather
                    // about the network's level, so the channel moves it little).
                    std::vector<double> others;
                    for (const auto& p : anomalies[k][date])
                        if (p.first != i || anomalies[k][date].size() == 3) others.push_back(p.second);
                    if (others.size() >= 3) x.push_back({date, v - median_of(others)});
                }
                for (const SeriesChange& c : find_changes(x, own)) {
                    Detection d;
                    d.band = k % nb;
                    d.daynight = k >= nb;
                    d.c = c;
                    d.first_day = x[c.first].date;
                    d.last_day = x[c.last].date;
                    d.confirmed_day = x[c.confirmed].date;
                    found[i].push_back(d);
                }
            }
        // Gather a channel's detections of about one day (within two) into one change.
        for (std::size_t i : members) {
            std::vector<Detection>& det = found[i];
            std::sort(det.begin(), det.end(), [](const Detection& p, const Detection& q) {
                return p.first_day != q.first_day ? p.first_day < q.first_day : p.band < q.band;
            });
            std::set<std::size_t> resolved;  // bands with a level series
            for (std::size_t k = 0; k < nb; ++k)
                if (!raw[i][k].empty()) resolved.insert(k);
            for (std::size_t g = 0; g < det.size();) {
                std::size_t h = g + 1;
                while (h < det.size() && det[h].first_day - det[g].first_day <= 2) ++h;
                // The group's main detection: the largest; its series names the row.
                const Detection* main = &det[g];
                const Detection* main_level = nullptr;
                const Detection* main_dn = nullptr;
                std::set<std::size_t> bands, level_bands;
                std::vector<double> level_sizes;
                for (std::size_t j = g; j < h; ++j) {
                    const Detection& d = det[j];
                    if (std::fabs(d.c.size) > std::fabs(main->c.size)) main = &d;
                    bands.insert(d.band);
                    if (d.daynight) {
                        if (!main_dn || std::fabs(d.c.size) > std::fabs(main_dn->c.size)) main_dn = &d;
                    } else {
                        level_bands.insert(d.band);
                        level_sizes.push_back(d.c.size);
                        if (!main_level || std::fabs(d.c.size) > std::fabs(main_level->c.size)) main_level = &d;
                    }
                }
                std::string cls = "channel";
                if (main_dn && (!main_level || std::fabs(main_dn->c.size) >= std::fabs(main_level->c.size))) {
                    cls = "cultural";
                    main = main_dn;
                } else if (level_bands.size() >= 2 && level_bands == resolved) {
                    const auto [lo, hi] = std::minmax_element(level_sizes.begin(), level_sizes.end());
                    std::vector<double> sizes = level_sizes;
                    const double mid = median_of(sizes);
                    if (*lo * *hi > 0 && *hi - *lo <= std::max(2.0, 0.3 * std::fabs(mid))) cls = "gain";
                }
                if (!relative[main->band + (main->daynight ? nb : 0)] && members.size() >= 2) {
                    // Without a network median: a change that every channel of the network shows
                    // at once in the same band is the network's.
                    const std::size_t series = main->band + (main->daynight ? nb : 0);
                    bool all = true, others = false;
                    for (std::size_t o : members) {
                        if (o == i || raw[o][series].empty()) continue;
                        others = true;
                        all = all && std::any_of(found[o].begin(), found[o].end(), [&](const Detection& d) {
                                  return d.band == main->band && d.daynight == main->daynight &&
                                         std::llabs(d.first_day - main->first_day) <= 1;
                              });
                    }
                    if (all && others) cls = "network";
                }
                ChannelChange cc;
                cc.channel = a.channels[i].channel;
                cc.series = name_of(main->band + (main->daynight ? nb : 0));
                cc.kind = main->c.kind == SeriesChange::Kind::step ? "step" : "drift";
                cc.first_day = main->first_day;
                cc.last_day = main->last_day;
                cc.size = main->c.size;
                cc.slope_30d = main->c.kind == SeriesChange::Kind::drift ? 30 * main->c.slope : kNaN;
                cc.before = main->c.before;
                cc.after = main->c.after;
                if (relative[main->band + (main->daynight ? nb : 0)]) {
                    // Levels before and after as the channel's own: the size is the change
                    // relative to the network.
                    // Over the points that give a step's size: 2 min_days on each side (a drift:
                    // before it, and the last min_days of its ramp).
                    const auto& own = raw[i][main->band + (main->daynight ? nb : 0)];
                    const std::size_t n = 2 * static_cast<std::size_t>(std::max(1, opt.min_days));
                    std::vector<double> pre, post;
                    for (auto it = own.lower_bound(main->first_day); it != own.begin() && pre.size() < n;)
                        pre.push_back((--it)->second);
                    if (main->c.kind == SeriesChange::Kind::drift) {
                        for (auto it = own.upper_bound(main->last_day); it != own.begin() && post.size() < n / 2;)
                            post.push_back((--it)->second);
                    } else {
                        for (auto it = own.lower_bound(main->first_day); it != own.end() && post.size() < n; ++it)
                            post.push_back(it->second);
                    }
                    cc.before = median_of(pre);
                    cc.after = median_of(post);
                }
                for (std::size_t b : bands) cc.bands += (cc.bands.empty() ? "" : ",") + band_name(opt.period_bands, b);
                cc.cls = cls;
                r.changes.push_back(cc);
                g = h;
            }
        }
    }
    std::stable_sort(r.changes.begin(), r.changes.end(), [](const ChannelChange& p, const ChannelChange& q) {
        return p.channel != q.channel ? p.channel < q.channel : p.first_day < q.first_day;
    });

    // Dead stretches: consecutive dead dates.
    std::int64_t last_date = std::numeric_limits<std::int64_t>::min();
    for (const ChannelDays& c : a.channels) {
        for (std::size_t j = 0; j < c.days.size(); ++j) {
            last_date = std::max(last_date, c.days[j].date);
            if (!c.days[j].dead) continue;
            DeadStretch ds;
            ds.channel = c.channel;
            ds.first_day = c.days[j].date;
            std::vector<std::string> rules;
            std::size_t e = j;
            while (e < c.days.size() && c.days[e].dead && c.days[e].date - ds.first_day == static_cast<std::int64_t>(e - j)) {
                if (std::find(rules.begin(), rules.end(), c.days[e].dead_rule) == rules.end())
                    rules.push_back(c.days[e].dead_rule);
                ++e;
            }
            ds.last_day = c.days[e - 1].date;
            ds.days = static_cast<int>(e - j);
            for (const std::string& rule : rules) ds.rule += (ds.rule.empty() ? "" : ",") + rule;
            r.dead.push_back(ds);
            j = e - 1;
        }
    }

    // Attention: what happened in the last attention_days dates of the store.
    const std::int64_t since = opt.attention_days > 0 ? last_date - opt.attention_days + 1
                                                      : std::numeric_limits<std::int64_t>::min();
    std::vector<AttentionItem> dead, changes, above;
    for (const DeadStretch& ds : r.dead)
        if (ds.last_day >= since)
            dead.push_back({"dead", ds.channel, ds.first_day,
                            (ds.last_day == last_date ? "dead since " : "dead from ") + day_text(ds.first_day) +
                                (ds.last_day == last_date ? "" : " to " + day_text(ds.last_day)) + " (" +
                                std::to_string(ds.days) + (ds.days == 1 ? " day; " : " days; ") + ds.rule + ")"});
    // A change needs attention when it is recent, or when the channel still stands where it took
    // it: the last change of its series' kind in its main band, the changes there adding up to
    // at least the least size (a gain error put right adds up to nothing).
    std::map<std::string, std::vector<const ChannelChange*>> by_band;  // channel, kind and band
    auto band_key = [](const ChannelChange& c) {
        const std::string kind = c.series.substr(0, c.series.find('_'));
        return c.channel + " " + kind + " " + c.series.substr(c.series.find('_') + 1);
    };
    for (const ChannelChange& c : r.changes)
        if (c.cls != "network") {
            const std::string kind = c.series.substr(0, c.series.find('_'));
            std::stringstream bands(c.bands);
            for (std::string b; std::getline(bands, b, ',');) by_band[c.channel + " " + kind + " " + b].push_back(&c);
        }
    for (const ChannelChange& c : r.changes) {
        if (c.cls == "network") continue;
        const std::vector<const ChannelChange*>& same = by_band[band_key(c)];
        double net = 0;
        for (const ChannelChange* o : same) net += o->size;
        const bool holds = !same.empty() && same.back() == &c && std::fabs(net) >= opt.min_size;
        if (!holds && c.first_day < since && !(c.kind == "drift" && c.last_day >= since)) continue;
        std::string d = c.kind + " of " + signed_db(c.size) + " dB in " + c.bands + " s (" + c.series + ", class " + c.cls;
        if (c.kind == "drift") d += ", " + signed_db(c.slope_30d) + " dB per 30 days until " + day_text(c.last_day);
        changes.push_back({"change", c.channel, c.first_day, d + (holds ? "; still so" : "") + ")"});
    }
    for (const ChannelDays& c : a.channels) {
        int n = 0, of = 0;
        std::int64_t first = 0;
        double latest = kNaN;
        for (const DayMetrics& d : c.days) {
            if (d.date < since || !std::isfinite(d.above_pct)) continue;
            ++of;
            if (d.above_pct > opt.above_share) {
                if (n++ == 0) first = d.date;
                latest = d.above_pct;
            }
        }
        if (n > 0)
            above.push_back({"above-nhnm", c.channel, first,
                             std::to_string(n) + " of " + std::to_string(of) + " dates with more than " +
                                 tsv_number(opt.above_share, "%g") + " % of their values above the high-noise model " +
                                 "(the last " + tsv_number(latest, "%.0f") + " %)"});
    }
    auto latest_first = [](const AttentionItem& p, const AttentionItem& q) {
        return p.since != q.since ? p.since > q.since : p.channel < q.channel;
    };
    std::stable_sort(dead.begin(), dead.end(), latest_first);
    std::stable_sort(changes.begin(), changes.end(), latest_first);
    std::stable_sort(above.begin(), above.end(), latest_first);
    for (auto* v : {&dead, &changes, &above}) r.attention.insert(r.attention.end(), v->begin(), v->end());
}

void write_changes(const ChangeReport& r, std::ostream& out) {
    out << "channel\tseries\tkind\tfirst_day\tlast_day\tsize_db\tslope_db_per_30d\tbefore_db\tafter_db\tbands\tclass\n";
    for (const ChannelChange& c : r.changes)
        out << c.channel << '\t' << c.series << '\t' << c.kind << '\t' << day_text(c.first_day) << '\t'
            << day_text(c.last_day) << '\t' << tsv_number(c.size, "%.2f") << '\t' << tsv_number(c.slope_30d, "%.2f")
            << '\t' << tsv_number(c.before, "%.2f") << '\t' << tsv_number(c.after, "%.2f") << '\t' << c.bands << '\t'
            << c.cls << '\n';
}

void write_dead(const ChangeReport& r, std::ostream& out) {
    out << "channel\tfirst_day\tlast_day\tdays\trule\n";
    for (const DeadStretch& d : r.dead)
        out << d.channel << '\t' << day_text(d.first_day) << '\t' << day_text(d.last_day) << '\t' << d.days << '\t'
            << d.rule << '\n';
}

void write_attention(const ChangeReport& r, std::ostream& out) {
    out << "kind\tchannel\tsince\tdetail\n";
    for (const AttentionItem& i : r.attention) {
        std::string detail = i.detail;
        std::replace_if(detail.begin(), detail.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
        out << i.kind << '\t' << i.channel << '\t' << day_text(i.since) << '\t' << detail << '\n';
    }
}

CLI::App* add_changes_command(CLI::App& app, AnalysisOptions& opt) {
    CLI::App* sub = app.add_subcommand(
        "changes", "Persistent changes (steps, drifts) of every channel's daily band levels and working-day "
                   "day-minus-night levels, dead stretches and what needs attention (OUT/changes.tsv, dead.tsv, "
                   "attention.tsv); status 3 when attention.tsv has rows.");
    add_analysis_options(sub, opt);
    sub->add_option("--min-days", opt.min_days, "days of its series a new level lasts at least to be a change")
        ->check(CLI::Range(1, 365))
        ->capture_default_str();
    sub->add_option("--min-coverage", opt.min_coverage, "days of lower coverage (0..1) are left out of the series")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    sub->add_option("--penalty", opt.penalty,
                    "segmentation penalty in robust scales of the day-to-day differences (higher: fewer changes)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    sub->add_option("--min-size", opt.min_size, "smallest change reported, dB")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    sub->add_option("--min-slope", opt.min_slope,
                    "least slope of a drift, dB per 30 days, for channels without a network median (the "
                    "seasons' microseism swing reaches 3 dB per 30 days)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    sub->add_option("--above-share", opt.above_share,
                    "percentage of a day's band values above the high-noise model past which the day needs attention")
        ->check(CLI::Range(0.0, 100.0))
        ->capture_default_str();
    sub->add_option("--attention-days", opt.attention_days,
                    "attention lists what happened in the store's last N dates (0: all)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    return sub;
}

bool write_change_files(const ChangeReport& r, const std::string& dir, std::string& err) {
    std::ostringstream changes, dead, attention;
    write_changes(r, changes);
    write_dead(r, dead);
    write_attention(r, attention);
    const std::filesystem::path d(dir);
    return make_folder(dir, err) && write_file((d / "changes.tsv").string(), changes.str(), err) &&
           write_file((d / "dead.tsv").string(), dead.str(), err) &&
           write_file((d / "attention.tsv").string(), attention.str(), err);
}

int run_changes(const AnalysisOptions& opt, std::ostream& out, std::ostream& msg) {
    Analysis a;
    const int status = analyse_store(opt, false, "noisesurvey changes", a, msg);
    if (status == 2) return 2;
    ChangeReport r;
    find_channel_changes(a, opt, r);
    std::string err;
    if (!write_change_files(r, opt.out, err)) {
        msg << "noisesurvey changes: " << err << '\n';
        return 2;
    }
    out << "changes of " << a.channels.size() << " channels" << (r.relative ? " (relative to the network's median)" : "")
        << ": " << r.changes.size() << " changes, " << r.dead.size() << " dead stretches, " << r.attention.size()
        << " items need attention; files in " << opt.out << '\n';
    return r.attention.empty() ? status : 3;
}

int run_changes(const AnalysisOptions& opt) { return run_changes(opt, std::cout, std::cerr); }

}  // namespace survey
