// site_fixture.cpp - a made-up network for the site's tests and benchmark: a store of hourly
// windows written through survey::Store::put, analysis files in the agreed formats that match it,
// and a StationXML document with the stations' places.
//
// Usage: site_fixture DIR [--days N] [--only NAME]
// writes DIR/store.sqlite, DIR/analysis/{metrics,changes,dead,attention,grid}.tsv and
// DIR/stations.xml.  The channels (all XX, from 2024-03-01 on, N days, 40 by default):
//   XX.DEAD.00.BHZ   its samples constant for the last 3 days (dead now)
//   XX.STEP.00.BHZ   days in Europe/Paris; a step of +6 dB 10 days before the end, a new
//                    response epoch with it (a change of class gain)
//   XX.DRIFT.00.HHZ  a drift of 4.5 dB over days 15 to 22 before the end (class channel)
//   XX.LOUD.00.BHZ   30 dB above the others, a fifth of its time above the high-noise model
//   XX.QUIET..BHZ    stationary and healthy (a change of class network only, which is natural)
// In order of attention: DEAD, STEP, DRIFT, LOUD, QUIET.  --only NAME writes that channel alone
// (the benchmark's channel-year: --days 365 --only QUIET).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "store.h"

namespace {

using survey::Time;
namespace fs = std::filesystem;

constexpr Time kHour = 3600 * survey::kSecond;
// Windows are counted in hours from this UTC midnight, whatever the channel's zone; in
// Europe/Paris the first window therefore starts at 01:00 local time.
constexpr Time kDay0 = 1709251200LL * survey::kSecond;  // 2024-03-01T00:00:00Z
// The index k of a band is shared by these labels, the limits below and the arrays of Day. The
// labels also end up in column names and in the keys of `cells`.
const char* const kBands[] = {"0.1-1", "1-5", "5-10", "20-100"};
// Limits are periods in seconds, both ends included: the grid period of exactly 1 s counts in
// 0.1-1 and in 1-5, while periods between 10 and 20 s count in no band.
const double kBandLo[] = {0.1, 1, 5, 20}, kBandHi[] = {1, 5, 10, 100};

struct Channel {
    std::string name, zone, sta;
    double lat, lon;
};

// A deterministic scatter of about +-1 dB.
double scatter(std::uint64_t& seed) {
    // A linear congruential step whose unsigned overflow wraps by definition. The caller's seed is
    // advanced, so the values depend on the order and number of calls.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The upper 31 bits modulo 2001 give 0 to 2000, hence -1.000 to +1.000 in steps of 0.001.
    return static_cast<double>((seed >> 33) % 2001) / 1000.0 - 1.0;
}

// Local calendar of an instant in a zone (TZ set by the caller).
std::tm local(Time t, const std::string& zone) {
    // TZ belongs to the whole process, so it is set again on every call; callers may then switch
    // between zones freely, but not from several threads. localtime_r need not look at TZ itself,
    // which is why tzset comes first.
    setenv("TZ", (":" + zone).c_str(), 1);
    tzset();
    const std::time_t s = static_cast<std::time_t>(t / survey::kSecond);
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm;
}
// Year, month and day from the widest to the narrowest, zero-padded, so that sorting the text
// sorts the dates; the map of days in main relies on it.
std::string date_of(const std::tm& tm) {
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
}
std::string utc_date(Time t) { return date_of(local(t, "UTC")); }

std::string num(double v) {
    // Written out by hand because printf may show a NaN with its sign, as "-nan".
    if (std::isnan(v)) return "nan";
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    return b;
}

// Works on a copy, since sorting would reorder the caller's values. An even count takes the mean
// of the middle two ({1, 2, 4, 8} gives 3); an empty list gives NaN, which num() writes as "nan".
double median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Returns a value so that main can write `return fail(err), 1`: the comma drops the false and
// leaves 1 as the exit status.
bool fail(const std::string& why) {
    std::fprintf(stderr, "site_fixture: %s\n", why.c_str());
    return false;
}

}  // namespace

// Each hourly window goes to the store and, in the same pass, adds its band levels to the day and
// to the weekday-hour cell it falls in. The metrics and grid tables are medians of those levels,
// whereas the rows of changes, dead and attention are mostly fixed text with computed dates. Usage
// errors exit with 2, failures of the work with 1.
int main(int argc, char** argv) {
    if (argc < 2) return std::fprintf(stderr, "usage: site_fixture DIR [--days N] [--only NAME]\n"), 2;
    const fs::path dir = argv[1];
    int days = 40;
    std::string only;
    // Options are taken in pairs of name and value; a last word with no value after it is not
    // looked at.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        // atoi turns text that is no number into 0, which the minimum below refuses.
        if (a == "--days") days = std::atoi(argv[i + 1]);
        else if (a == "--only") only = argv[i + 1];
        else return std::fprintf(stderr, "site_fixture: unknown option %s\n", a.c_str()), 2;
    }
    // Keeps the events apart: with 30 days the drift is still 0 on day 8, the last day of the
    // storm, and the step comes on day 20.
    if (days < 30) return std::fprintf(stderr, "site_fixture: at least 30 days\n"), 2;
    fs::create_directories(dir / "analysis");
    // A second run in the same folder starts from an empty store; removing a file that does not
    // exist is no error here.
    fs::remove(dir / "store.sqlite");

    const std::vector<Channel> all{{"XX.DEAD.00.BHZ", "UTC", "DEAD", 46.2, 6.1},
                                   {"XX.STEP.00.BHZ", "Europe/Paris", "STEP", 48.9, 2.3},
                                   {"XX.DRIFT.00.HHZ", "UTC", "DRIFT", 45.8, 9.2},
                                   {"XX.LOUD.00.BHZ", "UTC", "LOUD", 47.4, 8.5},
                                   {"XX.QUIET..BHZ", "UTC", "QUIET", 46.9, 7.4}};
    std::vector<Channel> channels;
    for (const Channel& c : all)
        if (only.empty() || c.sta == only) channels.push_back(c);
    // metrics.tsv goes by channel, then date.
    std::sort(channels.begin(), channels.end(), [](const Channel& a, const Channel& b) { return a.name < b.name; });
    if (channels.empty()) return std::fprintf(stderr, "site_fixture: no channel %s\n", only.c_str()), 2;

    // 1/8-octave bands from 0.125 s to 100 s (a section of 600 s resolves up to 100 s).
    std::vector<double> periods;
    // Runs from 0.125 * 2^9.5 = 90.5 s down to 0.125 s, 77 periods in all, so the bands of a
    // window are stored by rising frequency.
    for (int k = 76; k >= 0; --k) periods.push_back(0.125 * std::pow(2.0, k / 8.0));

    survey::Store store;
    std::string err;
    // The || chain stops at the first step that fails, with its reason in err. The settings key
    // given here is the one each window carries in w.settings, and one batch spans the windows of
    // all channels.
    if (!store.open((dir / "store.sqlite").string(), survey::Store::Mode::read_write, err) ||
        !store.put_settings("f1xture", "window_s=3600 section_s=600 bands=octave8", err) || !store.begin_batch(err))
        return fail(err), 1;

    std::ofstream metrics(dir / "analysis" / "metrics.tsv"), changes(dir / "analysis" / "changes.tsv"),
        dead(dir / "analysis" / "dead.tsv"), attention(dir / "analysis" / "attention.tsv"),
        grid(dir / "analysis" / "grid.tsv");
    // Fourteen fixed columns, then level, day and night for each band: 26 in all. The rows are
    // written in a separate place below and must keep this order.
    metrics << "channel\tdate\tzone\tunits\twindows\tconstant\tskipped\tcoverage\tabove_nhnm_pct\tbelow_nlnm_pct\t"
               "microseism_db\tdead\tdead_rule\tepochs";
    for (const char* b : kBands) metrics << "\tlevel_" << b << "\tday_" << b << "\tnight_" << b;
    metrics << '\n';
    changes << "channel\tseries\tkind\tfirst_day\tlast_day\tsize_db\tslope_db_per_30d\tbefore_db\tafter_db\tbands\tclass\n";
    dead << "channel\tfirst_day\tlast_day\tdays\trule\n";
    attention << "kind\tchannel\tsince\tdetail\n";
    grid << "channel\tband\tweekday\thour\twindows\tmedian_db\n";

    // Set while the DEAD channel is written and read later for its attention row.
    std::string dead_since;
    for (const Channel& c : channels) {
        // Seeding by name gives each channel a sequence of its own, so --only yields the same
        // scatter for a channel as the full run. std::hash may differ between standard libraries,
        // and the values with it.
        std::uint64_t seed = std::hash<std::string>{}(c.name);
        struct Day {
            std::string date;
            std::int64_t windows = 0, constant = 0;
            std::vector<double> level[4], daytime[4], night[4], micro;
            std::string epochs;
        };
        // Keyed by local date, so a Paris channel of 40 days has 41 entries: the first holds 23
        // windows, and 2024-04-10 only the two from 22:00 and 23:00 UTC. Iteration by key gives
        // the date order of metrics.tsv.
        std::map<std::string, Day> per_day;
        std::map<std::string, std::vector<double>> cells;  // band|weekday|hour
        for (int d = 0; d < days; ++d) {
            for (int h = 0; h < 24; ++h) {
                const Time start = kDay0 + (static_cast<Time>(d) * 24 + h) * kHour;
                const std::tm tm = local(start, c.zone);
                const std::string date = date_of(tm);
                Day& day = per_day[date];
                day.date = date;
                survey::WindowResult w;
                w.channel = c.name;
                w.start = start;
                w.end = start + kHour;
                w.settings = "f1xture";
                // d counts UTC days, so the new epoch begins at 00:00 UTC, together with the +6 dB
                // below. With 40 days that is d = 30, 2024-03-31.
                w.epoch = c.sta == "STEP" && d >= days - 10 ? "2024-epoch2" : "2024-epoch1";
                w.digest = "0123456789abcdef";
                w.seen = kHour;
                w.sections = 11;
                w.coverage = 1.0;
                w.rate = c.name.find(".HH") != std::string::npos ? 100.0 : 20.0;
                w.samples = static_cast<std::int64_t>(3600 * w.rate);
                w.units = "(m/s^2)^2/Hz";
                // Lists each epoch of the day once, in order of appearance. The Paris day
                // 2024-03-31 begins at 23:00 UTC the day before, so it shows both epochs joined by
                // a semicolon.
                if (day.epochs.find(w.epoch) == std::string::npos)
                    day.epochs += (day.epochs.empty() ? "" : ";") + w.epoch;
                // A constant window is stored without bands and adds no level; a day made only of
                // such windows has empty lists, whose medians become "nan".
                if (c.sta == "DEAD" && d >= days - 3) {
                    w.state = survey::WindowState::Constant;
                    ++day.constant;
                } else {
                    ++day.windows;
                    // Local time, Monday to Friday, 08:00 up to but not including 18:00; it raises
                    // only the periods below 1 s.
                    const bool working = tm.tm_wday >= 1 && tm.tm_wday <= 5 && tm.tm_hour >= 8 && tm.tm_hour < 18;
                    double shift = c.sta == "LOUD" ? 30.0 : 0.0;
                    if (c.sta == "STEP" && d >= days - 10) shift += 6.0;
                    // A ramp over 7 days that then holds its height: with 40 days it is 0 up to d
                    // = 18, 0.64 dB at d = 19 and 4.5 dB from d = 25 on.
                    if (c.sta == "DRIFT") shift += 4.5 * std::clamp((d - (days - 22)) / 7.0, 0.0, 1.0);
                    // A storm of microseisms over days 5 to 8 for every channel (the network's change).
                    const double storm = d >= 5 && d < 9 ? 8.0 : 0.0;
                    // Sums of linear power, not of dB, from which the mean level of each band is
                    // taken after the loop.
                    double band_power[4] = {0, 0, 0, 0};
                    int band_count[4] = {0, 0, 0, 0};
                    for (double T : periods) {
                        const double lt = std::log10(T);
                        // A floor of -168 dB with a 28 dB bump centred on log10 T = 0.75 (5.6 s)
                        // and a rise of 10 dB per decade beyond log10 T = 1.2 (16 s). Before
                        // scatter and shift this gives about -168 dB at 1 s, -140 dB at the peak
                        // and -160.4 dB at 90.5 s.
                        double v = -168.0 + 28.0 * std::exp(-(lt - 0.75) * (lt - 0.75) / 0.06) +
                                   storm * std::exp(-(lt - 0.75) * (lt - 0.75) / 0.04) + 10.0 * std::max(0.0, lt - 1.2) +
                                   (working && T < 1.0 ? 9.0 : 0.0) + shift + scatter(seed);
                        survey::BandValue b;
                        b.period = T;
                        b.freq = 1.0 / T;
                        b.pool = 20;
                        b.robust_db = v;
                        // Takes a second draw from the same sequence and lies 1.5 to 2.5 dB above
                        // the robust value. Dropping or moving this draw would change all later
                        // values of the channel.
                        b.plain_db = v + 1.5 + std::fabs(scatter(seed));
                        b.lower_db = v - 1.2;
                        b.upper_db = v + 1.4;
                        w.bands.push_back(b);
                        for (int k = 0; k < 4; ++k)
                            if (T >= kBandLo[k] && T <= kBandHi[k]) band_power[k] += std::pow(10.0, v / 10), ++band_count[k];
                    }
                    for (int k = 0; k < 4; ++k) {
                        // The mean is taken in power: -140 and -150 dB average to -142.6, not
                        // -145. Every band holds at least one period of the grid, so the count is
                        // never 0.
                        const double lvl = 10 * std::log10(band_power[k] / band_count[k]);
                        day.level[k].push_back(lvl);
                        (tm.tm_hour >= 8 && tm.tm_hour < 18 ? day.daytime[k] : day.night[k]).push_back(lvl);
                        // tm_wday starts with Sunday as 0; adding 6 modulo 7 makes Monday 0 and
                        // Sunday 6, the order of the weekday names in the grid below.
                        cells[std::string(kBands[k]) + "|" + std::to_string((tm.tm_wday + 6) % 7) + "|" +
                              std::to_string(tm.tm_hour)]
                            .push_back(lvl);
                    }
                    day.micro.push_back(10 * std::log10(band_power[1] / band_count[1]));
                }
                // Only `failed` ends the run; other results of put are accepted.
                if (store.put(w, false, err) == survey::PutResult::failed) return fail(err), 1;
            }
        }
        for (const auto& [date, day] : per_day) {
            // An entry exists only once a window has fallen on its date, so no working window
            // means that all of them were constant.
            const bool is_dead = day.windows == 0;
            // The character code of the date's last digit feeds the sine, so the share varies
            // between 15 and 25 from day to day, yet is the same on every run.
            const double above = c.sta == "LOUD" ? 20.0 + 5.0 * std::sin(static_cast<double>(date[9])) : 0.0;
            metrics << c.name << '\t' << date << '\t' << c.zone << "\t(m/s^2)^2/Hz\t" << day.windows << '\t'
                    << day.constant << "\t0\t" << num(day.windows / 24.0) << '\t' << (is_dead ? "nan" : num(above))
                    << '\t' << (is_dead ? "nan" : "0.000") << '\t' << num(median(day.micro)) << '\t' << (is_dead ? 1 : 0)
                    << '\t' << (is_dead ? "all-constant" : "-") << '\t' << day.epochs;
            // A day without daytime windows gets "nan" there, as the two-hour last day of the
            // Paris channel does.
            for (int k = 0; k < 4; ++k)
                metrics << '\t' << num(median(day.level[k])) << '\t' << num(median(day.daytime[k])) << '\t'
                        << num(median(day.night[k]));
            metrics << '\n';
        }
        // Writes all 4 * 7 * 24 = 672 cells of the channel, empty ones too, with a count of 0 and
        // "nan".
        for (int k = 0; k < 4; ++k)
            for (int wd = 0; wd < 7; ++wd)
                for (int h = 0; h < 24; ++h) {
                    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
                    // The key must be spelled exactly as where the levels were added. find()
                    // leaves the map as it is, and the iterator is followed only when the count is
                    // above 0.
                    const auto it = cells.find(std::string(kBands[k]) + "|" + std::to_string(wd) + "|" + std::to_string(h));
                    const std::size_t n = it == cells.end() ? 0 : it->second.size();
                    grid << c.name << '\t' << kBands[k] << '\t' << names[wd] << '\t' << h << '\t' << n << '\t'
                         << num(n ? median(it->second) : std::nan("")) << '\n';
                }
        const Time last = kDay0 + static_cast<Time>(days - 1) * 24 * kHour;
        // n = 0 is the last UTC day. With 40 days that is 2024-04-09, and n = 9 gives 2024-03-31,
        // the first day of the step.
        auto day_before_end = [&](int n) { return utc_date(last - static_cast<Time>(n) * 24 * kHour); };
        if (c.sta == "STEP")
            changes << c.name << "\tlevel_1-5\tstep\t" << day_before_end(9) << '\t' << day_before_end(9)
                    << "\t6.000\tnan\t-150.100\t-144.100\t0.1-1,1-5,5-10,20-100\tgain\n";
        // The slope is the size scaled to 30 days: 4.5 dB / 7 days * 30 = 19.286.
        if (c.sta == "DRIFT")
            changes << c.name << "\tlevel_5-10\tdrift\t" << day_before_end(21) << '\t' << day_before_end(15)
                    << "\t4.500\t19.286\t-149.800\t-145.300\t1-5,5-10\tchannel\n";
        // Dated from the start, not from the end: this is the storm's first day, d = 5 or
        // 2024-03-06, whatever the number of days.
        if (c.sta == "QUIET")
            changes << c.name << "\tlevel_5-10\tstep\t" << utc_date(kDay0 + 5 * 24 * kHour) << '\t'
                    << utc_date(kDay0 + 5 * 24 * kHour) << "\t7.800\tnan\t-148.000\t-140.200\t5-10\tnetwork\n";
        if (c.sta == "DEAD") {
            // From two days before the end to the last day, both included: the three days with d
            // >= days - 3.
            dead << c.name << '\t' << day_before_end(2) << '\t' << day_before_end(0) << "\t3\tall-constant\n";
            dead_since = day_before_end(2);
        }
    }
    if (!store.end_batch(true, err)) return fail(err), 1;
    store.close();
    // Most urgent first: the dead channel, the changes from the latest, the noisy channel.
    std::vector<Channel> urgent;
    // The outer loop sets the order, since `channels` is sorted by name. QUIET is left out on
    // purpose of the list, so a run with --only QUIET leaves attention.tsv with its header alone.
    for (const char* sta : {"DEAD", "STEP", "DRIFT", "LOUD"})
        for (const Channel& c : channels)
            if (c.sta == sta) urgent.push_back(c);
    for (const Channel& c : urgent) {
        const Time last = kDay0 + static_cast<Time>(days - 1) * 24 * kHour;
        auto day_before_end = [&](int n) { return utc_date(last - static_cast<Time>(n) * 24 * kHour); };
        if (c.sta == "DEAD")
            attention << "dead\t" << c.name << '\t' << dead_since << "\tevery sample constant since " << dead_since << '\n';
        if (c.sta == "STEP")
            attention << "change\t" << c.name << '\t' << day_before_end(9) << "\tstep of +6.0 dB in 0.1-1,1-5,5-10,20-100 s (gain)\n";
        if (c.sta == "DRIFT")
            attention << "change\t" << c.name << '\t' << day_before_end(21) << "\tdrift of +4.5 dB over 7 days in 1-5,5-10 s\n";
        if (c.sta == "LOUD")
            attention << "above-nhnm\t" << c.name << '\t' << utc_date(kDay0) << "\tabove the high-noise model 22 % of the time\n";
    }

    std::ofstream xml(dir / "stations.xml");
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
           "  <Source>noisekit site fixture</Source><Created>2024-01-01T00:00:00Z</Created>\n"
           "  <Network code=\"XX\">\n";
    for (const Channel& c : channels) {
        const std::string cha = c.name.substr(c.name.rfind('.') + 1);
        // The search from index 3 skips "XX." and finds the dot after the station; the location
        // lies between it and the last dot. XX.DEAD.00.BHZ gives "00"; in XX.QUIET..BHZ the dots
        // are neighbours and the length is 0.
        const std::string loc = c.name.substr(c.name.find('.', 3) + 1, c.name.rfind('.') - c.name.find('.', 3) - 1);
        xml << "    <Station code=\"" << c.sta << "\" startDate=\"2020-01-01T00:00:00Z\">\n"
            << "      <Latitude>" << c.lat << "</Latitude><Longitude>" << c.lon << "</Longitude><Elevation>500</Elevation>\n"
            << "      <Channel code=\"" << cha << "\" locationCode=\"" << loc << "\" startDate=\"2020-01-01T00:00:00Z\">\n"
            << "        <Latitude>" << c.lat << "</Latitude><Longitude>" << c.lon
            << "</Longitude><Elevation>500</Elevation><Depth>0</Depth>\n"
            << "        <SampleRate>20</SampleRate>\n"
               "        <Response>\n"
               "          <InstrumentSensitivity><Value>1.0E9</Value><Frequency>1</Frequency>\n"
               "            <InputUnits><Name>m/s</Name></InputUnits><OutputUnits><Name>counts</Name></OutputUnits>\n"
               "          </InstrumentSensitivity>\n"
               "          <Stage number=\"1\"><PolesZeros>\n"
               "            <InputUnits><Name>m/s</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>\n"
               "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
               "            <NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>\n"
               "            <Zero number=\"0\"><Real>0</Real><Imaginary>0</Imaginary></Zero>\n"
               "            <Pole number=\"0\"><Real>-0.037</Real><Imaginary>0</Imaginary></Pole>\n"
               "          </PolesZeros><StageGain><Value>1.0E9</Value><Frequency>1</Frequency></StageGain></Stage>\n"
               "        </Response>\n"
               "      </Channel>\n"
               "    </Station>\n";
    }
    xml << "  </Network>\n</FDSNStationXML>\n";
    // A stream that could not be opened stays in its failed state, so one test at the end is
    // enough to notice it.
    if (!metrics || !changes || !dead || !attention || !grid || !xml) return fail("cannot write the files"), 1;
    return 0;
}
