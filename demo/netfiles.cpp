// netfiles.cpp - `noisesim network`: the network scenario written as an SDS archive of day files,
// one StationXML document, the channels' zones and the truth (events and changes, and the daily
// band levels a survey reads).
#include "noisesim.h"

#include <fnmatch.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "response.h"

namespace noisesim {

namespace {

// Length of a UTC day in Time units. Dividing a Time by it gives the day number that date_text()
// takes.
constexpr Time kDayUs = 86400 * kSecond;

// The defaults for --days and --seed repeat the initial values in network_main(). The scenario's
// dates and sizes are only described here, so this text has to follow when the scenario changes.
const char* kNetworkUsage =
    "Usage: noisesim network [options] DIR\n"
    "\n"
    "Writes a synthetic network with a known truth into the folder DIR (made if missing): six\n"
    "vertical broadband channels (a 120 s velocity sensor and a 24-bit digitiser with a decimating\n"
    "FIR filter) over 180 days from 2024-02-01T00:00:00Z, across Europe's change to summer time on\n"
    "2024-03-31, as miniSEED day files (Steim-2, 4096-byte records).  The same options give the\n"
    "same bytes, and a day file is the same whichever other days and channels are written.\n"
    "\n"
    "Channels (network XN, location 00; zones as the IANA database names them):\n"
    "  XN.ALGR.00.LHZ   1 sps  Africa/Algiers      stationary throughout\n"
    "  XN.BERL.00.BHZ  10 sps  Europe/Berlin       a new cultural source (summer time)\n"
    "  XN.ISTB.00.LHZ   1 sps  Europe/Istanbul     aftershocks; a failing sensor, a step\n"
    "  XN.MINS.00.LHZ   1 sps  Europe/Minsk        a failing sensor, a drift\n"
    "  XN.MOSC.00.LHZ   1 sps  Europe/Moscow       dead for eight days\n"
    "  XN.REYK.00.LHZ   1 sps  Atlantic/Reykjavik  a gain error, later put right\n"
    "\n"
    "The background, in ground acceleration between Peterson's low- and high-noise models: the\n"
    "quiet background of `noisesim week` (reshaped at 4-14 s and 50-200 s to leave room for what\n"
    "follows), a level of each station's own (-1 to +3 dB), a seasonal cycle of +-6 dB in the\n"
    "secondary microseism (4-8 s, highest on 2024-01-15), and weather: daily AR(1) levels common\n"
    "to the network (1.5 dB rms at 4-8 s, 1 dB rms at 20-100 s, 0.75 of the day before kept) with\n"
    "each channel's own scatter (0.5 dB rms).  Common to every station:\n"
    "  storms      0.1-0.3 Hz raised from 06:00 UTC with 6 h ramps: 2024-02-12 (60 h, +12 dB),\n"
    "              03-04 (48 h, +10), 04-05 (72 h, +12), 05-21 (54 h, +9), 06-28 (48 h, +8),\n"
    "              07-16 (60 h, +10)\n"
    "  quakes      02-23T14:37Z, 04-24T03:12Z, 06-09T21:50Z, 07-08T09:05Z: surface waves 15-60 s\n"
    "              +24 to +36 dB decaying in 1.5 h, body waves 0.5-5 s +12 to +18 dB in 0.5 h\n"
    "Changes, from 00:00 local time of their first day (dates local):\n"
    "  REYK  gain error 2024-04-15 to 05-12: every band +6 dB, then put right\n"
    "  BERL  from 2024-03-11 on: a cultural source, +8 dB at 1.04-4 Hz on weekdays 08-18 local\n"
    "        time (07-17 UTC, from 2024-03-31 06-16 UTC)\n"
    "  ISTB  aftershocks from 2024-03-18T02:14Z for four days (hours +6 to +20 dB at 0.5-10 s);\n"
    "        from 2024-06-03 on a failing sensor: a step of +10 dB at 20-100 s\n"
    "  MINS  from 2024-04-29 on a failing sensor: a drift of +3 dB per 30 days at 20-100 s\n"
    "  MOSC  dead 2024-06-17 to 06-24: the digitiser's noise alone (1 count rms)\n"
    "  ALGR  none\n"
    "A shorter --days cuts the scenario (events past its end are left out, those that run over\n"
    "it end with it); a longer one carries the background on.  A day's natural variation does not\n"
    "depend on the length.  The whole scenario is 1080 day files, some 300 MB, written in about\n"
    "20 s of processor time.\n"
    "\n"
    "Files (TSV: one header line, tab-separated, \"nan\" for no number, \"-\" for no text):\n"
    "  sds/YEAR/XN/STA/CHA.D/XN.STA.00.CHA.D.YEAR.DDD   the day files (UTC days)\n"
    "  network.xml  StationXML 1.1: every channel with its station's coordinates and response\n"
    "  zones.tsv    channel, zone\n"
    "  truth.tsv    one row per event or change, by start: kind (gain, step, drift, cultural,\n"
    "               dead, storm, quake, aftershocks), channel (\"*\" for every channel), first_day\n"
    "               and last_day (local dates of the channel's zone, UTC dates for \"*\": the days\n"
    "               it acts on), start and end (UTC, the end excluded), size_db (what it adds at\n"
    "               full strength; a drift: what it reaches by its end; nan for dead),\n"
    "               slope_db_per_30d (drifts; nan else), bands (the period bands of levels.tsv\n"
    "               whose level it changes by 0.5 dB or more on a channel that resolves them)\n"
    "               and text\n"
    "  levels.tsv   per channel and UTC day: channel, day, dead_hours (hours of the day with the\n"
    "               sensor disconnected), then level_B for the period bands B = 0.1-1, 1-5, 5-10\n"
    "               and 20-100 s: the day's level as a survey with its default settings reads\n"
    "               it without transients: the median over the day's 24 hours of the mean in\n"
    "               power over the 1/8-octave bands it stores unmarked whose period lies in B,\n"
    "               in dB re 1 (m/s^2)^2/Hz (nan where the rate does not resolve B)\n"
    "\n"
    "Options:\n"
    "  --days N          days of the scenario, 1 to 3660 (default 180)\n"
    "  --seed N          seed of the random numbers (default 20240201)\n"
    "  --channel PAT     write the day files of the channels NET.STA.LOC.CHA that match PAT\n"
    "                    (shell wildcards; repeatable; default all)\n"
    "  --from DATE       write the day files from this UTC date YYYY-MM-DD (default the first)\n"
    "  --to DATE         ... up to this one, included (default the last)\n"
    "  --truth-only      write no day files\n"
    "  -h, --help        show this text\n"
    "The description and truth files always cover the whole scenario and every channel.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be written, 2 a wrong command line.\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "noisesim network: %s\n(noisesim network --help shows the usage)\n", why.c_str());
    return 2;
}

// Reads a decimal whole number from 1 up. "12x" and "1e3" fail because characters are left over, a
// number too large because strtoll sets errno. v changes only on success.
bool whole(const char* s, long long& v) {
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || x < 1) return false;
    v = x;
    return true;
}

// Writes NaN as the "nan" the tables promise, since printf may put a sign before it. format must
// take exactly one double.
std::string num(double v, const char* format = "%.6g") {
    if (std::isnan(v)) return "nan";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// A negative channel marks an event common to the network; otherwise it is an index into
// s.channels.
std::string channel_of(const Network& s, const NetEvent& e) {
    return e.channel < 0 ? "*" : s.channels[static_cast<std::size_t>(e.channel)].id;
}

bool write_xml(const Network& s, const std::string& path, std::string& err) {
    TextFile o(path);
    // finish() is called at once here, as in the other writers, while errno still holds the reason
    // why the open failed.
    if (!o.f) return o.finish(err);
    std::FILE* f = o.f;
    // The scenario's start also serves as the Created date below. The clock would make the
    // document differ from run to run, and the same options are to give the same bytes.
    const std::string from = iso_time(s.start), to = iso_time(network_end(s));
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
                    "  <Source>noisesim</Source>\n"
                    "  <Created>%s</Created>\n"
                    "  <Network code=\"%s\" startDate=\"%s\">\n"
                    "    <Description>Synthetic network of the noisesim network scenario</Description>\n",
                 from.c_str(), s.net.c_str(), from.c_str());
    for (const NetChannel& c : s.channels) {
        std::fprintf(f, "    <Station code=\"%s\" startDate=\"%s\" endDate=\"%s\">\n"
                        "      <Latitude>%.4f</Latitude>\n      <Longitude>%.4f</Longitude>\n"
                        "      <Elevation>%g</Elevation>\n"
                        "      <Site><Name>%s (%s)</Name></Site>\n",
                     c.code.sta.c_str(), from.c_str(), to.c_str(), c.latitude, c.longitude, c.elevation,
                     c.site.c_str(), c.zone.name.c_str());
        // Writes the Channel element inside the Station opened above. Both get the same
        // coordinates and the same dates, the whole span of the scenario.
        write_channel_xml(f, c.code, Place{c.latitude, c.longitude, c.elevation}, c.sps, c.instrument, from, to);
        std::fprintf(f, "    </Station>\n");
    }
    std::fprintf(f, "  </Network>\n</FDSNStationXML>\n");
    return o.finish(err);
}

bool write_zones(const Network& s, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::fprintf(o.f, "channel\tzone\n");
    for (const NetChannel& c : s.channels) std::fprintf(o.f, "%s\t%s\n", c.id.c_str(), c.zone.name.c_str());
    return o.finish(err);
}

// One row per event in the order of s.events; nothing is sorted here. The days are counted in the
// channel's own zone, while start and end are written in UTC.
bool write_truth(const Network& s, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::fprintf(o.f, "kind\tchannel\tfirst_day\tlast_day\tstart\tend\tsize_db\tslope_db_per_30d\tbands\ttext\n");
    for (const NetEvent& e : s.events) {
        // A default Zone stands for UTC and serves the events that belong to no single channel.
        const Zone utc;
        const Zone& z = e.channel < 0 ? utc : s.channels[static_cast<std::size_t>(e.channel)].zone;
        // The end is excluded, so the last day is taken from the instant just before it: a change
        // that ends at 00:00 local time on 13 May has 12 May as its last day.
        std::fprintf(o.f, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", e.kind.c_str(), channel_of(s, e).c_str(),
                     date_text(local_day(z, e.start)).c_str(), date_text(local_day(z, e.end - 1)).c_str(),
                     iso_time(e.start).c_str(), iso_time(e.end).c_str(), num(e.size_db).c_str(),
                     num(e.slope_db_per_30d).c_str(), e.bands.c_str(), e.text.empty() ? "-" : e.text.c_str());
    }
    return o.finish(err);
}

// The channels come one after another, each with a row for every day of the scenario, whatever
// selection was made for the day files.
bool write_levels(const Network& s, const std::string& path, std::string& err) {
    TextFile o(path);
    if (!o.f) return o.finish(err);
    std::fprintf(o.f, "channel\tday\tdead_hours");
    // The header takes its columns from kNetBands while the rows print arrays of four values, so
    // the table must have four bands, in the order network_levels() fills them.
    for (const NetBand& b : kNetBands) std::fprintf(o.f, "\tlevel_%s", b.name);
    std::fputc('\n', o.f);
    std::vector<std::array<double, 4>> levels;
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        const int ch = static_cast<int>(c);
        // The vector is reused from channel to channel; afterwards it must hold a row for each of
        // the s.days days read below.
        network_levels(s, ch, levels);
        for (int d = 0; d < s.days; ++d) {
            const Time day = s.start + d * kDayUs;
            int dead = 0;
            // Each hour is judged by its middle: h = 5 asks about 05:30 UTC. Changes begin at
            // local midnight, which in the scenario's zones is a full hour in UTC, so the half
            // hour stands for the whole one.
            for (int h = 0; h < 24; ++h) dead += network_dead(s, ch, day + h * 3600 * kSecond + 1800 * kSecond);
            std::fprintf(o.f, "%s\t%s\t%d", s.channels[c].id.c_str(), date_text(day / kDayUs).c_str(), dead);
            for (double v : levels[static_cast<std::size_t>(d)]) std::fprintf(o.f, "\t%s", num(v, "%.3f").c_str());
            std::fputc('\n', o.f);
        }
    }
    return o.finish(err);
}

// No pattern selects every channel; otherwise one match is enough. With flags of 0 the star also
// matches dots, so "XN.*.LHZ" finds XN.ALGR.00.LHZ.
bool selected(const NetworkSelection& sel, const std::string& id) {
    if (sel.channels.empty()) return true;
    for (const std::string& p : sel.channels)
        if (fnmatch(p.c_str(), id.c_str(), 0) == 0) return true;
    return false;
}

}  // namespace

// dir must exist already, as network.xml is opened before any folder is made; network_main() sees
// to that. The description and truth files come first and ignore sel, which narrows the day files
// alone. The first failure ends the run and leaves what has been written so far.
bool write_network(const Network& s, const std::string& dir, const NetworkSelection& sel, std::string& err) {
    if (!write_xml(s, dir + "/network.xml", err) || !write_zones(s, dir + "/zones.tsv", err) ||
        !write_truth(s, dir + "/truth.tsv", err) || !write_levels(s, dir + "/levels.tsv", err))
        return false;
    if (!sel.day_files) return true;
    // A negative last_day means up to the end; a larger one is cut to the last day of the
    // scenario, since the days are numbered from 0.
    const int last = sel.last_day < 0 ? s.days - 1 : std::min(sel.last_day, s.days - 1);
    for (std::size_t c = 0; c < s.channels.size(); ++c) {
        const NetChannel& ch = s.channels[c];
        if (!selected(sel, ch.id)) continue;
        // Samples in a UTC day: 86400 at 1 sample/s, 864000 at 10. The buffer is allocated once
        // per channel and filled anew for each day.
        const auto per_day = static_cast<std::int64_t>(std::llround(86400.0 * ch.sps));
        std::vector<double> x(static_cast<std::size_t>(per_day));
        for (int d = sel.first_day; d <= last; ++d) {
            const Time day = s.start + d * kDayUs;
            const std::string folder = sds_folder(dir + "/sds", ch.code, day);
            if (!make_dirs(folder, err)) return false;
            // The position is counted from the start of the scenario, not from the first day
            // selected: day 31 at 1 sample/s begins at sample 2678400. A day can thus be written
            // without the days before it.
            network_samples(s, static_cast<int>(c), d * per_day, x);
            // A writer for each day restarts the record numbers and keeps a record from reaching
            // into the next file. close() belongs to the chain because it packs the last samples
            // and reports a late write error.
            MseedWriter w(ch.code, ch.sps, MseedFormat{});
            if (!w.open(folder + "/" + sds_file(ch.code, day), err) || !w.write(day, x.data(), per_day, err) ||
                !w.close(err))
                return false;
        }
    }
    return true;
}

// Runs `noisesim network`, with argv[0] being that word. Options are gathered first and the
// scenario is built next, as dates and channel patterns can only be checked against it. All this
// comes before the folder is made, so a wrong command line leaves nothing on disk.
int network_main(int argc, char** argv) {
    long long days = 180, seed = 20240201;
    bool truth_only = false;
    NetworkSelection sel;
    std::string from, to;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kNetworkUsage, stdout);
            return 0;
        }
        if (a == "--truth-only") {
            truth_only = true;
            continue;
        }
        if (a == "--days" || a == "--seed") {
            long long v = 0;
            // whole() is given a scratch variable, and the conditional below picks days or seed as
            // the target of the assignment.
            if (i + 1 >= argc || !whole(argv[i + 1], v)) return usage("option " + a + " needs a whole number above 0");
            (a == "--days" ? days : seed) = v;
            ++i;
            continue;
        }
        if (a == "--channel" || a == "--from" || a == "--to") {
            // An empty value is refused because an empty from or to means further down that the
            // option was not given.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage("option " + a + " needs a value");
            const std::string v = argv[++i];
            // Patterns add up when --channel is repeated, whereas a second --from or --to replaces
            // the first.
            if (a == "--channel") sel.channels.push_back(v);
            else (a == "--from" ? from : to) = v;
            continue;
        }
        if (!a.empty() && a[0] == '-') return usage("unknown option " + a);
        if (dir) return usage("one folder only");
        dir = argv[i];
    }
    if (!dir) return usage("name the folder to write into");
    // Checked while days is still a long long, so that the conversion to int below cannot cut it.
    if (days > 3660) return usage("the scenario has 3660 days at most");
    if (seed > 1000000000000000LL) return usage("the seed is a whole number below 1e15");

    const Network s = network_scenario(static_cast<int>(days), static_cast<std::uint64_t>(seed));
    // A date of the scenario as the index of its day.
    auto day_index = [&](const std::string& text, const char* option, int& index) {
        resp::When w;
        // Only a plain date passes: w.day must be set and the text be ten characters long. The
        // message is printed here, so the callers just return 2.
        if (!resp::parse_when(text, w) || !w.day || text.size() != 10) {
            usage(std::string("option ") + option + " needs a date YYYY-MM-DD, not \"" + text + "\"");
            return false;
        }
        // The end of the scenario is excluded, so its last day is the one before network_end();
        // the message subtracts 1 for the same reason.
        if (w.t0 < s.start || w.t0 >= network_end(s)) {
            usage(std::string("option ") + option + " " + text + " lies outside the scenario (" +
                  date_text(s.start / kDayUs) + " to " + date_text(network_end(s) / kDayUs - 1) + ")");
            return false;
        }
        // Days from the start of the scenario, the first being 0: with a start on 2024-02-01, the
        // date 2024-03-01 gives 29.
        index = static_cast<int>((w.t0 - s.start) / kDayUs);
        return true;
    };
    if (!from.empty() && !day_index(from, "--from", sel.first_day)) return 2;
    if (!to.empty() && !day_index(to, "--to", sel.last_day)) return 2;
    // A negative last_day means that --to was not given, and then there is nothing to compare.
    if (sel.last_day >= 0 && sel.last_day < sel.first_day) return usage("--to " + to + " comes before --from " + from);
    int chosen = 0;
    // Counts the channels that match, for this test and the summary at the end. A pattern that
    // matches nothing is an error even with --truth-only.
    for (const NetChannel& c : s.channels) chosen += selected(sel, c.id);
    if (chosen == 0) return usage("no channel of the scenario matches --channel (XN.ALGR.00.LHZ ... XN.REYK.00.LHZ)");
    sel.day_files = !truth_only;

    std::string err;
    // Makes missing parent folders too, so DIR may be several levels deep.
    if (!make_dirs(dir, err)) {
        std::fprintf(stderr, "noisesim: %s\n", err.c_str());
        return 1;
    }
    if (!write_network(s, dir, sel, err)) {
        std::fprintf(stderr, "noisesim: %s\n", err.c_str());
        return 1;
    }
    std::printf("noisesim: network.xml, zones.tsv, truth.tsv (%zu events and changes) and levels.tsv of %zu "
                "channels of network %s over %d days from %s in %s\n",
                s.events.size(), s.channels.size(), s.net.c_str(), s.days, date_text(s.start / kDayUs).c_str(), dir);
    if (sel.day_files) {
        // No cut to the scenario is needed here, as day_index() has refused dates outside it. Two
        // channels over the day indices 0 to 9 make 2 * (9 - 0 + 1) = 20 files.
        const int last = sel.last_day < 0 ? s.days - 1 : sel.last_day;
        const int files = chosen * (last - sel.first_day + 1);
        std::printf("noisesim: %d day file%s of %d channel%s in %s/sds, %s to %s\n", files, files > 1 ? "s" : "", chosen,
                    chosen > 1 ? "s" : "", dir, date_text(s.start / kDayUs + sel.first_day).c_str(),
                    date_text(s.start / kDayUs + last).c_str());
    }
    return 0;
}

}  // namespace noisesim
