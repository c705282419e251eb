// network_test.cpp - the analysis on the network scenario of noisesim (network_scenario): a store
// of its channels' hourly band values with the scatter of hourly robust estimates, its every
// injected change found where and as large as the truth says and classed right, its dead days
// dead, nothing for its storms, earthquakes, aftershocks, seasons or stationary station, and the
// same on the series cut some days after each change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "changes.h"
#include "analysis_testing.h"
#include "daily.h"
#include "noisesim.h"
#include "store.h"
#include "survey_units.h"

namespace survey {
namespace {

namespace fs = std::filesystem;

constexpr Time kHour = 3600 * kSecond;
constexpr double kScatterDb = 1.0;  // scatter of an hourly robust band value

using testing::Noise;

// The scenario's store and analysis, made once for the suite.
class Network : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setup_ = new std::string(build()); }
    static void TearDownTestSuite() {
        if (dir_) fs::remove_all(*dir_);
        delete net_;
        delete dir_;
        delete opt_;
        delete analysis_;
        delete setup_;
    }
    // Every test starts here: a store that could not be built fails it (rather than skipping it).
    void SetUp() override { ASSERT_TRUE(setup_->empty()) << *setup_; }

    // Builds the store in a folder of this process (ctest runs the tests of this file in parallel
    // processes) and analyses it; returns what went wrong, "" when nothing did.
    static std::string build() {
        net_ = new noisesim::Network(noisesim::network_scenario(180, 20240201));
        dir_ = new fs::path(fs::path(SURVEY_WORK) / ("Network." + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        const std::string store = (*dir_ / "network.sqlite").string();
        Store s;
        std::string err;
        if (!s.open(store, Store::Mode::read_write, err) || !s.put_settings("s1", "window_s=3600 section_s=600", err) ||
            !s.begin_batch(err))
            return err;
        Noise noise(7);
        for (std::size_t c = 0; c < net_->channels.size(); ++c) {
            const noisesim::NetChannel& ch = net_->channels[c];
            for (Time t = net_->start; t < noisesim::network_end(*net_); t += kHour) {
                WindowResult w;
                w.channel = ch.id;
                w.start = t;
                w.end = t + kHour;
                w.settings = "s1";
                w.epoch = "e1";
                w.sections = 11;
                w.coverage = 1;
                w.rate = ch.sps;
                w.samples = static_cast<std::int64_t>(3600 * ch.sps);
                w.units = "(m/s^2)^2/Hz";
                for (double f : ch.bands_hz) {
                    BandValue b;
                    b.freq = f;
                    b.period = 1 / f;
                    b.pool = 20;
                    b.robust_db = noisesim::network_total_db(*net_, static_cast<int>(c), f, t + kHour / 2) +
                                  kScatterDb * noise();
                    b.plain_db = b.robust_db + 1;
                    b.lower_db = b.robust_db - 1;
                    b.upper_db = b.robust_db + 1;
                    w.bands.push_back(b);
                }
                if (s.put(w, false, err, 1) == PutResult::failed) return err;
            }
        }
        if (!s.end_batch(true, err)) return err;
        s.close();
        opt_ = new AnalysisOptions;
        opt_->store = store;
        opt_->models = PETERSON_TABLE;
        for (const noisesim::NetChannel& ch : net_->channels) opt_->zones.push_back(ch.id + "=" + ch.zone.name);
        analysis_ = new Analysis;
        std::ostringstream msg;
        if (analyse_store(*opt_, false, "test", *analysis_, msg) != 0) return msg.str();
        return "";
    }

    // The analysis cut after local date `last` of every channel.
    static Analysis cut(std::int64_t last) {
        Analysis a = *analysis_;
        for (ChannelDays& c : a.channels) std::erase_if(c.days, [&](const DayMetrics& d) { return d.date > last; });
        return a;
    }

    static int channel_of(const std::string& id) {
        for (std::size_t c = 0; c < net_->channels.size(); ++c)
            if (net_->channels[c].id == id) return static_cast<int>(c);
        return -1;
    }

    static noisesim::Network* net_;
    static fs::path* dir_;
    static std::string* setup_;
    static AnalysisOptions* opt_;
    static Analysis* analysis_;
};

noisesim::Network* Network::net_ = nullptr;
fs::path* Network::dir_ = nullptr;
std::string* Network::setup_ = nullptr;
AnalysisOptions* Network::opt_ = nullptr;
Analysis* Network::analysis_ = nullptr;

// What the truth expects of a change: the channel, the first local date, the kind, the size (a
// drift: its slope per 30 days), the class, and the band of its size.
struct Expected {
    std::string channel, kind, cls, band;
    std::int64_t first_day = 0;
    double size = 0;
    std::string text;
};

// The truth's changes as the analysis should report them.  Sizes are what the change does to the
// band level, from the scenario with and without it (the change's taper and the band's width
// make that differ a little from its nominal size).
std::vector<Expected> expected(const noisesim::Network& net) {
    std::vector<Expected> out;
    for (std::size_t i = 0; i < net.events.size(); ++i) {
        const noisesim::NetEvent& e = net.events[i];
        if (e.channel < 0) continue;
        const noisesim::NetChannel& ch = net.channels[static_cast<std::size_t>(e.channel)];
        noisesim::Network without = net;
        without.events.erase(without.events.begin() + static_cast<std::ptrdiff_t>(i));
        auto effect = [&](double lo, double hi, Time t) {
            return noisesim::network_band_db(net, e.channel, lo, hi, t) -
                   noisesim::network_band_db(without, e.channel, lo, hi, t);
        };
        const std::int64_t first = noisesim::local_day(ch.zone, e.start);
        const Time noon_after = noisesim::local_midnight(ch.zone, first + 1) + 12 * kHour;
        if (e.kind == "gain") {
            out.push_back({ch.id, "step", "gain", "5-10", first, effect(5, 10, noon_after), e.text});
            if (e.end < noisesim::network_end(net))
                out.push_back({ch.id, "step", "gain", "5-10", noisesim::local_day(ch.zone, e.end),
                               -effect(5, 10, noon_after), e.text + " (put right)"});
        } else if (e.kind == "step") {
            out.push_back({ch.id, "step", "channel", "20-100", first, effect(20, 100, noon_after), e.text});
        } else if (e.kind == "drift") {
            const Time a = e.start + 10 * kDay, b = e.start + 40 * kDay;
            out.push_back({ch.id, "drift", "channel", "20-100", first, effect(20, 100, b) - effect(20, 100, a), e.text});
        } else if (e.kind == "cultural") {
            // Working hours (10 to 17 local on a weekday) against the night.
            std::int64_t day = first;
            while (((day + 3) % 7 + 7) % 7 >= 5) ++day;
            const Time mid = noisesim::local_midnight(ch.zone, day);
            out.push_back({ch.id, "step", "cultural", "0.1-1", first, effect(0.1, 1, mid + 12 * kHour) - effect(0.1, 1, mid + 2 * kHour),
                           e.text});
        }
    }
    return out;
}

TEST_F(Network, ChangesAsTheTruthSays) {
    ChangeReport r;
    find_channel_changes(*analysis_, *opt_, r);
    ASSERT_TRUE(r.relative);
    std::ostringstream table;
    write_changes(r, table);
    std::printf("changes found:\n%s", table.str().c_str());
    std::vector<bool> used(r.changes.size(), false);
    for (const Expected& x : expected(*net_)) {
        SCOPED_TRACE(x.text);
        const double day_tol = x.kind == "drift" ? 5 : 1;
        auto it = std::find_if(r.changes.begin(), r.changes.end(), [&](const ChannelChange& c) {
            return c.channel == x.channel && c.kind == x.kind &&
                   std::llabs(c.first_day - x.first_day) <= static_cast<std::int64_t>(day_tol);
        });
        if (it == r.changes.end()) {
            ADD_FAILURE() << "not found: " << x.channel << " " << x.kind << " from " << day_text(x.first_day);
            continue;
        }
        used[static_cast<std::size_t>(it - r.changes.begin())] = true;
        const double got = x.kind == "drift" ? it->slope_30d : it->size;
        std::printf("truth %-16s %-6s %-9s %s %+6.2f  found %s %+6.2f %s (%s)\n", x.channel.c_str(), x.kind.c_str(),
                    x.cls.c_str(), day_text(x.first_day).c_str(), x.size, day_text(it->first_day).c_str(), got,
                    it->cls.c_str(), it->bands.c_str());
        EXPECT_EQ(it->cls, x.cls);
        const double tolerance = x.kind == "drift" ? 0.2 * std::fabs(x.size) : 1.0;
        EXPECT_NEAR(got, x.size, tolerance);
        EXPECT_NE(it->bands.find(x.band), std::string::npos) << it->bands;
    }
    // Nothing else but the network's own (storms, seasons and weather are the network's).
    for (std::size_t i = 0; i < r.changes.size(); ++i)
        if (!used[i] && r.changes[i].cls != "network")
            ADD_FAILURE() << "a change the truth does not hold: " << r.changes[i].channel << " "
                          << r.changes[i].series << " " << day_text(r.changes[i].first_day) << " "
                          << r.changes[i].size;
    // Storms and earthquakes start no change of any class, the network's included, in the bands
    // they raise.
    auto shares_band = [](const std::string& a, const std::string& b) {
        std::stringstream in(a);
        for (std::string band; std::getline(in, band, ',');)
            if (("," + b + ",").find("," + band + ",") != std::string::npos) return true;
        return false;
    };
    for (const noisesim::NetEvent& e : net_->events) {
        if (e.kind != "storm" && e.kind != "quake") continue;
        const std::int64_t from = e.start / kDay - 1, to = (e.end - 1) / kDay + 1;
        for (const ChannelChange& c : r.changes)
            EXPECT_FALSE(c.first_day >= from && c.first_day <= to && shares_band(c.bands, e.bands))
                << e.kind << " of " << day_text(e.start / kDay) << ": " << c.channel << " " << c.series << " "
                << day_text(c.first_day);
    }
    // Attention: the changes that still hold (the failing sensors, the cultural source), not the
    // gain error that was put right.
    std::string attention;
    for (const AttentionItem& a : r.attention) attention += a.kind + " " + a.channel + "\n";
    EXPECT_EQ(attention, "change XN.ISTB.00.LHZ\nchange XN.MINS.00.LHZ\nchange XN.BERL.00.BHZ\n");
    // The dead sensor: its days dead, and nothing else dead.
    for (const noisesim::NetEvent& e : net_->events) {
        if (e.kind != "dead") continue;
        const noisesim::NetChannel& ch = net_->channels[static_cast<std::size_t>(e.channel)];
        ASSERT_EQ(r.dead.size(), 1u);
        EXPECT_EQ(r.dead[0].channel, ch.id);
        EXPECT_LE(std::llabs(r.dead[0].first_day - noisesim::local_day(ch.zone, e.start)), 1);
        EXPECT_LE(std::llabs(r.dead[0].last_day - noisesim::local_day(ch.zone, e.end - 1)), 1);
        EXPECT_EQ(r.dead[0].rule, "below-low-noise-model");
    }
}

using testing::step_after;

// Cut N days after each change's first day, for every N from the least length to the end, the
// change is there with the same first day and class (a drift from the first cut that finds it,
// within 60 days).
TEST_F(Network, SameChangesOnSeriesCutAfterEachChange) {
    ChangeReport whole;
    find_channel_changes(*analysis_, *opt_, whole);
    std::vector<ChannelChange> changes;
    for (const ChannelChange& c : whole.changes)
        if (c.cls != "network") changes.push_back(c);
    ASSERT_FALSE(changes.empty());
    const std::int64_t end = analysis_->channels.front().days.back().date;
    std::set<std::int64_t> cuts;
    for (const ChannelChange& c : changes) {
        const std::int64_t from = c.first_day + opt_->min_days - 1;
        for (std::int64_t d = from; d <= end; d += step_after(d - from)) cuts.insert(d);
    }
    std::vector<bool> seen(changes.size(), false);
    for (std::int64_t last : cuts) {
        ChangeReport r;
        find_channel_changes(cut(last), *opt_, r);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const ChannelChange& c = changes[i];
            if (last < c.first_day + opt_->min_days - 1) continue;
            const bool there = std::any_of(r.changes.begin(), r.changes.end(), [&](const ChannelChange& g) {
                return g.channel == c.channel && g.first_day == c.first_day && g.kind == c.kind && g.cls == c.cls;
            });
            if (c.kind == "drift" && !seen[i] && !there) {
                EXPECT_LT(last, c.first_day + 60) << c.channel << " " << c.series << ": drift not found yet";
                continue;
            }
            seen[i] = true;
            EXPECT_TRUE(there) << c.channel << " " << c.series << " " << day_text(c.first_day) << ": cut "
                               << last - c.first_day + 1 << " days after";
        }
    }
}

}  // namespace
}  // namespace survey
