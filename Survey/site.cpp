// site.cpp - `noisesurvey html`: the static site of a store.  Each channel's windows are walked
// once (daily percentiles of every band, the windows of the recent days, the response epochs),
// its report is run into a scratch folder for the density and spectrogram images, its
// percentiles and band levels; the analysis files and the stations' places are joined in; the
// pages and scripts are copied from the installed assets.  Everything is written into a new
// folder that one rename puts in the site's place.
#include "site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "psdcorr.h"
#include "report.h"
#include "response.h"
#include "store.h"

#ifndef NOISESURVEY_SITE_INSTALLED_DIR
// Taken relative to the program's folder by site_asset_places; a build may define its own value.
// An absolute path works as well, because joining an absolute path to a folder yields the absolute
// path.
#define NOISESURVEY_SITE_INSTALLED_DIR "../share/noisekit/site"
#endif
#ifndef NOISESURVEY_SITE_FIXED_DIR
// The last place tried, and the only one when the program's own path is not known.
#define NOISESURVEY_SITE_FIXED_DIR "/usr/local/share/noisekit/site"
#endif

namespace survey {

namespace fs = std::filesystem;

namespace {

// Marks a value that is missing: a band without finite values in a day, a grid cell without a row,
// a channel without a place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compared as whole text with a channel's units to set ChannelRow::ground, so it must match the
// spelling stored with the windows.
const char* const kAccelerationUnits = "(m/s^2)^2/Hz";
// Its presence is what lets a later run replace a folder that is not empty: check_place looks for
// it, and Site::run writes it into each new site before commit().
const char* const kMarker = ".noisesurvey-site";
// The assets a site is made of: the three page templates, the style and the script.
const char* const kAssets[] = {"index.html", "channel.html", "day.html", "site.css", "site.js"};

// --- small forms -----------------------------------------------------------------------------------

std::string utc_text(Time t) { return time_text(t).substr(0, 19) + "Z"; }

// Turns a date into a count of days from 1970-01-01, so that dates can be subtracted and shifted;
// "1970-01-11" gives 10. The local date is treated as a plain calendar date, so a day of 23 or 25
// hours still counts as one.
std::int64_t day_number(const std::string& day) {
    resp::When w;
    resp::parse_when(day, w);
    return w.t0 / resp::kDay;
}
// The inverse of day_number. Going through the number carries a shift over months and leap days:
// 2024-03-01 less 29 days is 2024-02-01.
std::string day_text(std::int64_t n) { return time_text(n * resp::kDay).substr(0, 10); }

// Integer division in C++ rounds towards zero, which would move instants before 1970 to the wrong
// second: half a second before the epoch must fall in second -1, not 0. The quotient is lowered by
// one only when there is a remainder and the signs differ.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A JSON array of values in dB.
std::string db_array(const std::vector<double>& v) {
    std::string s = "[";
    // The comma goes before each element but the first, so an empty vector gives "[]" and no comma
    // trails. The other arrays in these scripts are joined the same way.
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + json_db(v[i]);
    return s + "]";
}
std::string string_array(const std::vector<std::string>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + json_string(v[i]);
    return s + "]";
}
// Periods and other positive quantities that are not dB: six significant digits.
std::string g6(double v) {
    // JSON has no form for NaN or infinity, and printf would write "nan" or "inf", which would
    // break the script that holds the value.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Degrees of latitude or longitude: four decimals (some 10 m).
std::string coordinate(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// Replaces the file whole. A failed open, write or flush leaves the stream in a failed state, so
// the single test after close() covers all three; close() has to come first because the last bytes
// may only then reach the disk.
bool write_text(const fs::path& file, const std::string& text, std::string& err) {
    std::ofstream os(file, std::ios::binary | std::ios::trunc);
    os.write(text.data(), static_cast<std::streamsize>(text.size()));
    os.close();
    if (!os) {
        // The stream does not promise to set errno, so EIO stands in when it is zero and the
        // message never ends in "Success".
        err = "cannot write " + file.string() + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}

bool make_dir(const fs::path& d, std::string& err) {
    // A folder that is there already is no error, since finish_day asks for the same "day" folder
    // again for every recent day. mkdir makes one level only, so the parent must exist.
    if (::mkdir(d.c_str(), 0777) == 0 || errno == EEXIST) return true;
    err = "cannot make the folder " + d.string() + ": " + std::strerror(errno);
    return false;
}

// --- local dates ---------------------------------------------------------------------------------

// The process's TZ, given back when the site is done (local dates are computed by the C library
// for the zone in TZ).
class KeepZone {
public:
    // Leaves saved_ empty when TZ is not set at all, which differs from a TZ set to an empty text;
    // the destructor needs the difference to choose between setenv and unsetenv.
    KeepZone() {
        if (const char* v = std::getenv("TZ")) saved_ = v;
    }
    // tzset() follows in both cases because the C library keeps the zone it last loaded until told
    // to look at TZ again.
    ~KeepZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

// The local date of instants in one zone ("UTC" or a name of the time zone database).
class LocalDates {
public:
    // The zone's name is not checked here; write_channel tests it first and falls back to "UTC".
    explicit LocalDates(std::string zone) : zone_(std::move(zone)) {}
    const std::string& zone() const { return zone_; }
    // For a zone other than UTC this changes TZ for the whole process and leaves it changed. A
    // KeepZone must therefore be alive around the calls, and no other thread may depend on local
    // time meanwhile.
    std::string of(Time t) const {
        if (zone_ == "UTC") return time_text(t).substr(0, 10);
        // The leading colon tells the C library to take the rest as the name of a zone file and
        // not as a rule written out in TZ.
        const std::string want = ":" + zone_;
        const char* cur = std::getenv("TZ");
        // The zone is loaded only when it differs from the one in force. Dates are asked for once
        // per window, and neighbouring windows of a channel share their zone.
        if (!cur || want != cur) {
            ::setenv("TZ", want.c_str(), 1);
            ::tzset();
        }
        const std::time_t s = static_cast<std::time_t>(floor_div(t, kSecond));
        std::tm tm{};
        ::localtime_r(&s, &tm);
        char buf[48];
        // tm counts years from 1900 and months from 0. The zero padding matters beyond looks:
        // dates are compared as text elsewhere, and that gives calendar order only with fixed
        // widths.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return buf;
    }

private:
    std::string zone_;
};

// --- the site's folder -----------------------------------------------------------------------------

// The new site is made in a folder of its own beside SITE and put in its place by commit(); until
// then, and when the run fails, the folder is removed and SITE stays as it was.
class SiteFolder {
public:
    SiteFolder() = default;
    // A copy would hold the same temp_, and the first of the two to be destroyed would remove the
    // folder under the other.
    SiteFolder(const SiteFolder&) = delete;
    SiteFolder& operator=(const SiteFolder&) = delete;
    ~SiteFolder() { discard(); }

    // prepare: checks that `out` may take a site and makes the new folder.  False, with `err`,
    // for a symbolic link, a file, a folder that holds anything but an earlier site, or a folder
    // that cannot be made.
    bool prepare(const std::string& out, std::string& err) {
        // A trailing slash leaves an empty last component, so the loop below steps up until there
        // is a name: "out/site/" becomes "out/site".
        fs::path p = out;
        while (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
        // Such a path gives no name from which to make the temporary folder's name, and rename
        // cannot replace "." or "..".
        if (p.empty() || p.filename() == "." || p.filename() == "..") {
            err = "--out \"" + out + "\": name the site's folder itself";
            return false;
        }
        path_ = p;
        // Checked before any work so that a wrong --out fails at once; commit() checks again
        // because the place may have changed while the site was being made.
        if (!check_place(err)) return false;
        // A bare name such as "site" has no parent path; its new folder then belongs in the
        // current folder.
        const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            err = "cannot make the folder " + parent.string() + ": " + ec.message();
            return false;
        }
        // The new folder is a sibling of the site because rename works only within one file
        // system. For "out/site" the pattern is "out/.site.new-XXXXXX"; mkdtemp overwrites the six
        // X in place, which is why the name is a string that can be written to.
        std::string name = (parent / ("." + p.filename().string() + ".new-XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr) {
            err = "cannot make a folder beside " + p.string() + ": " + std::strerror(errno);
            return false;
        }
        // Set only once the folder exists, so that discard() has nothing to remove after a failure
        // above.
        temp_ = name;
        return true;
    }

    const fs::path& temp() const { return temp_; }
    const fs::path& path() const { return path_; }

    // commit: the new folder into SITE's place (readable as an ordinary folder); the earlier site
    // is removed.  False, with `err`, when the place cannot take it; SITE is then as it was.
    bool commit(std::string& err) {
        // The mask can be read only by setting it, so it is set to 0 and put back at once. mkdtemp
        // makes the folder for its owner alone; a mask of 022 turns that into 0777 & ~022 = 0755.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(temp_.c_str(), 0777 & ~mask);
        if (!check_place(err)) return false;
        struct stat st;
        // After check_place has agreed, a failing lstat means that nothing is there, and a plain
        // rename is enough.
        if (::lstat(path_.c_str(), &st) != 0) {
            if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
                err = "cannot put the site in " + path_.string() + ": " + std::strerror(errno);
                return false;
            }
            // The temporary name no longer exists; clearing it leaves the destructor nothing to
            // do.
            temp_.clear();
            return true;
        }
        // One exchange: at every moment SITE is the whole earlier site or the whole new one.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) {
            // These two errors say that the kernel or the file system does not know the exchange,
            // and lead to the two renames below. Any other error is a real refusal, and both
            // folders are still where they were.
            if (errno != EINVAL && errno != ENOSYS) {
                err = "cannot put the site in " + path_.string() + ": " + std::strerror(errno);
                return false;
            }
            // A file system without the exchange: the earlier site is set aside, then back on failure.
            std::string old = (path_.parent_path() / ("." + path_.filename().string() + ".old-XXXXXX")).string();
            if (path_.parent_path().empty()) old = "." + path_.filename().string() + ".old-XXXXXX";
            // mkdtemp finds a name that is not in use and rmdir frees it again, so that the
            // earlier site can be moved to it.
            if (::mkdtemp(old.data()) == nullptr || ::rmdir(old.c_str()) != 0 ||
                std::rename(path_.c_str(), old.c_str()) != 0) {
                err = "cannot set the earlier site " + path_.string() + " aside: " + std::strerror(errno);
                return false;
            }
            if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
                err = "cannot put the site in " + path_.string() + ": " + std::strerror(errno);
                // Puts the earlier site back under its own name; the new folder stays in temp_ and
                // is removed by the destructor.
                std::rename(old.c_str(), path_.c_str());
                return false;
            }
            // From here temp_ names the earlier site, as it does after a successful exchange, so
            // the one discard() below serves both ways.
            temp_ = old;
        }
        discard();
        return true;
    }

    // Removes whatever temp_ names and may be called repeatedly: an empty temp_ means there is
    // nothing to remove. Errors are passed over, as the destructor also comes through here.
    void discard() {
        if (temp_.empty()) return;
        std::error_code ec;
        fs::remove_all(temp_, ec);  // removes links, never what they point to
        temp_.clear();
    }

private:
    // Decides whether path_ may be replaced: nothing there, an empty folder, or a folder with the
    // marker. lstat is used so that a link is seen as a link and not as the folder it points to.
    bool check_place(std::string& err) const {
        struct stat st;
        if (::lstat(path_.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            err = "cannot use " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            err = path_.string() + " is a symbolic link: the site is written into no link; name a folder";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            err = path_.string() + " exists and is not a folder";
            return false;
        }
        std::error_code ec;
        // is_empty answers false when the folder cannot be read, so an unreadable folder passes
        // only if its marker can be found.
        if (fs::is_empty(path_, ec) || ::lstat((path_ / kMarker).c_str(), &st) == 0) return true;
        err = path_.string() + " holds files and is not a site of noisesurvey html (it has no " + kMarker +
              "): name a new or empty folder";
        return false;
    }

    // temp_ is empty whenever there is no folder to remove: before prepare(), after a commit and
    // after discard().
    fs::path path_, temp_;
};

// --- one channel ---------------------------------------------------------------------------------

// What the network page shows of a channel, gathered as its folder is written.
struct ChannelRow {
    // `id` is the channel's folder name under "ch". run() makes it unique, and both the channel's
    // and the network's script carry it.
    std::string channel, id;
    ChannelId code;
    std::string units, zone;
    bool ground = false;
    // These count all windows walked, also those left out of the percentiles for their band
    // layout. `estimated` can thus be above zero while no day has a percentile.
    std::int64_t estimated = 0, constant = 0, skipped = 0;
    // Days on which at least one band had a finite robust value, not every day with windows.
    std::int64_t days_covered = 0;
    std::string first_day, last_day;  // local dates of its first and last windows
    // read_places uses this start to choose the station epoch, so it must be filled before the
    // places are read.
    Time last_start = 0;
    bool last_day_dead = false;       // its last day holds windows and none estimated
    // Stay NaN, and are written as null, when no StationXML document is given or none of its
    // epochs fits.
    double lat = kNaN, lon = kNaN, elev = kNaN;
};

// The walk over one channel's windows: per local date the counts and the 10, 50 and 90 %
// percentiles of each band's robust values (days.js), the windows of the recent days one file a
// day, the response epochs as they change.
class ChannelWalk {
public:
    // `dates` is kept by reference and must outlive the walk. An empty recent_from means that no
    // day files are written.
    ChannelWalk(const fs::path& dir, double section, const LocalDates& dates, std::string recent_from)
        : dir_(dir), section_(section), dates_(dates), recent_from_(std::move(recent_from)) {}

    // take: one window (the last written of its start); false, with `err`, when a day's file
    // cannot be written.
    bool take(const WindowResult& w, ChannelRow& row, std::string& err) {
        // A date that differs from the current one closes that day, so the windows must arrive in
        // order of time; a day met in two separate runs would get two entries.
        const std::string date = dates_.of(w.start);
        if (date != day_ && !finish_day(err)) return false;
        if (date != day_) start_day(date);
        if (row.first_day.empty()) row.first_day = date;
        row.last_day = date;
        row.last_start = w.start;
        // Only changes are kept: epochs A, A, B, A give three entries, each with the start of the
        // first window that used it.
        if (epochs_.empty() || epochs_.back().second != w.epoch) epochs_.emplace_back(w.start, w.epoch);
        std::vector<BandValue> bands;
        if (w.state == WindowState::Estimated) {
            // Without a known section length a band is kept when it lies below half the sampling
            // rate: at 100 samples/s, bands of 50 Hz and above are dropped.
            for (const BandValue& b : w.bands)
                if (section_ > 0 ? resolved_band(b.freq, w.rate, section_) : b.freq < 0.5 * w.rate)
                    bands.push_back(b);
        }
        bool same = false;
        switch (w.state) {
        // Each window is counted twice, in the row for the whole channel and in the member that
        // start_day sets back to zero.
        case WindowState::Constant: ++row.constant, ++constant_; break;
        case WindowState::Skipped: ++row.skipped, ++skipped_; break;
        case WindowState::Estimated:
            ++row.estimated, ++estimated_;
            // No band of the window can be used. It still counts as estimated, but it must not set
            // the layout, as an empty periods_ means that none has been set yet.
            if (bands.empty()) {
                ++other_layout_;
                break;
            }
            // The first estimated window with usable bands fixes the periods and units for the
            // whole channel; later windows are measured against it. values_ and cut_ get one
            // element per band here and keep that size.
            if (periods_.empty()) {
                for (const BandValue& b : bands) periods_.push_back(b.period);
                units_ = w.units;
                row.units = w.units;
                values_.assign(periods_.size(), {});
                cut_.assign(periods_.size(), 0u);
            }
            same = bands.size() == periods_.size() && w.units == units_;
            // Periods are compared with a relative tolerance, so rounding does not split a layout:
            // at 10 s a difference of up to 1e-8 s still counts as the same.
            for (std::size_t i = 0; same && i < bands.size(); ++i)
                same = std::fabs(bands[i].period - periods_[i]) <= 1e-9 * periods_[i];
            // Mixing other periods or units into the same bands would spoil the percentiles, so
            // the window is only counted. On a recent day it is still shown, with periods of its
            // own.
            if (!same) {
                ++other_layout_;
                break;
            }
            for (std::size_t i = 0; i < bands.size(); ++i) {
                // A band without a finite value adds nothing, so the bands of one day may hold
                // different numbers of values.
                if (std::isfinite(bands[i].robust_db)) values_[i].push_back(bands[i].robust_db);
                // The bits gather over the whole walk and are not reset by day: one window above
                // the cutoff marks the band for the channel.
                cut_[i] |= bands[i].marks & kAboveCutoff;
            }
            break;
        }
        // Windows of every state are listed on a recent day; constant and skipped ones come with
        // an empty `bands`.
        if (recent_) add_window(w, bands, same);
        return true;
    }

    // finish: the last day; then days.js.
    bool finish(std::string& err) {
        // The last day has no later window to close it, so it is closed here, before days_ and
        // recent_days_ are written out. Called once, after the last take().
        if (!finish_day(err)) return false;
        // Written as a script that sets a global, not as bare JSON: a page opened from the file
        // system can load a script, while browsers commonly refuse to fetch data files there.
        std::string s = "window.NS_DAYS = {\"periods\":[";
        for (std::size_t i = 0; i < periods_.size(); ++i) s += (i ? "," : "") + g6(periods_[i]);
        s += "],\"cut\":[";
        for (std::size_t i = 0; i < cut_.size(); ++i) s += (i ? "," : "") + std::string(cut_[i] ? "1" : "0");
        s += "],\"units\":" + json_string(units_) + ",\"zone\":" + json_string(dates_.zone()) +
             ",\"recent\":" + string_array(recent_days_) + ",\"days\":[" + days_ + "]};\n";
        return write_text(dir_ / "days.js", s, err);
    }

    const std::vector<std::pair<Time, std::string>>& epochs() const { return epochs_; }
    const std::vector<double>& periods() const { return periods_; }
    std::int64_t other_layout() const { return other_layout_; }
    // Complete only after finish(), since a day is counted when it is closed.
    std::int64_t days_estimated() const { return days_estimated_; }
    // After finish(): whether the last day holds windows and none estimated.
    bool last_day_dead() const { return estimated_ == 0 && constant_ + skipped_ > 0; }

private:
    // Clears only what belongs to one day. The layout, the cutoff marks and the epochs belong to
    // the channel and stay; values_ keeps its number of bands and loses only their contents.
    void start_day(const std::string& date) {
        day_ = date;
        estimated_ = constant_ = skipped_ = 0;
        for (std::vector<double>& v : values_) v.clear();
        // Comparing YYYY-MM-DD dates as text gives calendar order.
        recent_ = !recent_from_.empty() && date >= recent_from_;
        windows_.clear();
    }

    bool finish_day(std::string& err) {
        // True before the first window, and again after the last day has been closed.
        if (day_.empty()) return true;
        std::vector<double> p10(values_.size()), p50(values_.size()), p90(values_.size());
        bool any = false;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            std::vector<double>& v = values_[i];
            // The percentiles are taken from sorted values. Sorting in place does no harm, as
            // start_day clears the values before the next day.
            std::sort(v.begin(), v.end());
            p10[i] = v.empty() ? kNaN : percentile(v, 0.10);
            p50[i] = v.empty() ? kNaN : percentile(v, 0.50);
            p90[i] = v.empty() ? kNaN : percentile(v, 0.90);
            any = any || !v.empty();
        }
        if (any) ++days_estimated_;
        if (!days_.empty()) days_ += ",\n";
        days_ += "{\"d\":\"" + day_ + "\",\"e\":" + std::to_string(estimated_) + ",\"c\":" +
                 std::to_string(constant_) + ",\"s\":" + std::to_string(skipped_);
        // A day without any finite value keeps its counts but gets no percentile keys, so a reader
        // of days.js must allow for their absence.
        if (any) days_ += ",\"p10\":" + db_array(p10) + ",\"p50\":" + db_array(p50) + ",\"p90\":" + db_array(p90);
        days_ += "}";
        if (recent_) {
            recent_days_.push_back(day_);
            const fs::path folder = dir_ / "day";
            // Made on demand, so a channel with no window in the recent days gets no "day" folder.
            if (!make_dir(folder, err)) return false;
            // The file calls a function with the day as its argument, so several day files can be
            // loaded one after another without overwriting a shared variable.
            const std::string text = "NS_DAY({\"d\":\"" + day_ + "\",\"zone\":" + json_string(dates_.zone()) +
                                     ",\"windows\":[\n" + windows_ + "]});\n";
            if (!write_text(folder / (day_ + ".js"), text, err)) return false;
        }
        // The counts are deliberately not reset here: last_day_dead() reads those of the last day
        // after finish().
        day_.clear();
        return true;
    }

    void add_window(const WindowResult& w, const std::vector<BandValue>& bands, bool same) {
        // Indexed by the numeric value of WindowState, so the texts must stay in the order of its
        // enumerators, and a new state needs a text here.
        static const char* const kState[] = {"estimated", "constant", "skipped"};
        std::string& s = windows_;
        if (!s.empty()) s += ",\n";
        s += "{\"t\":\"" + utc_text(w.start) + "\",\"end\":\"" + utc_text(w.end) + "\",\"s\":\"" +
             kState[static_cast<int>(w.state)] + "\",\"e\":" + json_string(w.epoch) +
             ",\"cov\":" + json_db(w.coverage) + ",\"sec\":" + std::to_string(w.sections);
        if (!bands.empty()) {
            // Windows of the common layout leave out periods and units, which days.js already
            // holds; only a window that differs carries its own, and its arrays are read against
            // those.
            if (!same) {
                s += ",\"periods\":[";
                for (std::size_t i = 0; i < bands.size(); ++i) s += (i ? "," : "") + g6(bands[i].period);
                s += "],\"units\":" + json_string(w.units);
            }
            std::vector<double> v(bands.size());
            // `field` picks the member of BandValue to write, so four arrays share one loop. `v`
            // is overwritten in full on each call.
            auto arr = [&](const char* key, double BandValue::*field) {
                for (std::size_t i = 0; i < bands.size(); ++i) v[i] = bands[i].*field;
                s += ",\"" + std::string(key) + "\":" + db_array(v);
            };
            arr("p", &BandValue::plain_db);
            arr("r", &BandValue::robust_db);
            arr("lo", &BandValue::lower_db);
            arr("hi", &BandValue::upper_db);
            // The marks are left out when all are zero, which keeps the day files small.
            if (std::any_of(bands.begin(), bands.end(), [](const BandValue& b) { return b.marks != 0; })) {
                s += ",\"m\":[";
                for (std::size_t i = 0; i < bands.size(); ++i) s += (i ? "," : "") + std::to_string(bands[i].marks);
                s += "]";
            }
        }
        s += "}";
    }

    fs::path dir_;
    double section_;
    const LocalDates& dates_;
    std::string recent_from_;
    std::vector<double> periods_;
    std::string units_;
    std::vector<std::vector<double>> values_;  // the day's robust values, per band
    std::vector<unsigned> cut_;                 // per band: above the cutoff in some window
    std::string day_;                          // the day being gathered ("" before the first)
    // The first three belong to the current day and are reset by start_day; other_layout_ and
    // days_estimated_ run over the whole walk.
    std::int64_t estimated_ = 0, constant_ = 0, skipped_ = 0, other_layout_ = 0, days_estimated_ = 0;
    bool recent_ = false;
    std::string windows_;                      // the recent day's windows as JSON
    std::string days_;                         // every day's summary as JSON
    std::vector<std::string> recent_days_;
    std::vector<std::pair<Time, std::string>> epochs_;
};

// What the channel's report gave: the drawings, the percentiles and the band levels over time.
struct ReportPart {
    // True when the report ran, even if an image is missing; `why` may then still be set and
    // explains the gap on the channel's page.
    bool ok = false;
    std::string why;                   // when not ok, or a drawing missing
    bool density = false, spectrogram = false;
    // "null" is valid in the script, so a channel without a report, or with an unusable table,
    // still gets a complete channel.js.
    std::string stats_json = "null", bandpower_json = "null";
    std::vector<std::string> messages;  // the report's message lines
};

// Runs the report of a channel into `scratch` (removed after) and takes what the pages use into
// the channel's folder `dir`.
ReportPart channel_report(const SiteOptions& opt, const std::string& channel, const std::string& settings,
                          const std::vector<std::string>& bands, const fs::path& scratch, const fs::path& dir) {
    ReportPart part;
    ReportOptions ro;
    ro.store = opt.store;
    ro.channel = channel;
    ro.settings = settings;
    ro.out = scratch.string();
    // The estimate's name is also the name of the report's subfolder, from which the images and
    // tables are taken below.
    ro.estimate = "robust";
    ro.models = opt.models;
    ro.gnuplot = opt.gnuplot;
    ro.period_bands = bands;
    // The report writes into these streams and not to the terminal; its messages are then passed
    // on one by one through Site::note, and its ordinary output is dropped.
    std::ostringstream out, msg;
    const int status = run_report(ro, out, msg);
    std::istringstream lines(msg.str());
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        const std::string prefix = "noisesurvey report: ";
        // The prefix is cut because note() puts the html command's own in front.
        if (line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
        if (line.find("note: the store names no section") != std::string::npos) continue;
        // The report keeps its data and scripts when gnuplot is missing; the site keeps neither.
        const std::string kept = "; the data files and the gnuplot scripts are written)";
        // 17 is the length of "plots not drawn (". What lies between it and the fixed ending is
        // the reason, which is kept: "plots not drawn (X; the data files and the gnuplot scripts
        // are written)" becomes "the density and spectrogram images are not drawn (X)".
        if (line.rfind("plots not drawn (", 0) == 0 && line.size() > kept.size() &&
            line.compare(line.size() - kept.size(), kept.size(), kept) == 0)
            line = "the density and spectrogram images are not drawn (" +
                   line.substr(17, line.size() - kept.size() - 17) + ")";
        part.messages.push_back(line);
        // The last message is taken as the reason when the report fails or an image is missing.
        last = line;
    }
    if (status != 0) {
        part.why = "no report: " + last;
        std::error_code ec;
        // Removed on failure too; otherwise half-written files could be taken for the next
        // channel's, which uses the same scratch folder.
        fs::remove_all(scratch, ec);
        return part;
    }
    part.ok = true;
    const fs::path robust = scratch / "robust";
    std::error_code ec;
    for (const char* png : {"density.png", "spectrogram.png"}) {
        if (!fs::exists(robust / png, ec)) continue;
        // Scratch and channel folder both lie in the site's temporary folder, so the image is
        // moved by a rename and not copied.
        fs::rename(robust / png, dir / png, ec);
        if (!ec) (std::string(png) == "density.png" ? part.density : part.spectrogram) = true;
    }
    if (!part.density || !part.spectrogram) part.why = "the report's images were not drawn" + (last.empty() ? "" : ": " + last);

    TsvTable stats;
    bool found = false;
    std::string err;
    // Column 11 is the highest one read, hence at least 12 columns. When the table is missing,
    // unreadable or narrower, stats_json stays "null" and the site is still made.
    if (read_tsv_file(robust / "stats.tsv", stats, found, err) && found && stats.header.size() >= 12) {
        std::string periods, cols[5], marks;
        for (const auto& r : stats.rows) {
            // Column 2 holds the period, columns 4 to 8 the five percentiles from 5 to 95 %, and
            // column 11 the marks. One pass fills all the lists, so they stay in step.
            periods += (periods.empty() ? "" : ",") + g6(std::strtod(r[2].c_str(), nullptr));
            for (int k = 0; k < 5; ++k)
                cols[k] += (cols[k].empty() ? "" : ",") + json_db(std::strtod(r[4 + k].c_str(), nullptr));
            marks += (marks.empty() ? "" : ",") + json_string(r[11]);
        }
        part.stats_json = "{\"periods\":[" + periods + "],\"p5\":[" + cols[0] + "],\"p10\":[" + cols[1] +
                          "],\"p50\":[" + cols[2] + "],\"p90\":[" + cols[3] + "],\"p95\":[" + cols[4] +
                          "],\"marks\":[" + marks + "]}";
    }
    TsvTable power;
    if (read_tsv_file(robust / "bandpower.tsv", power, found, err) && found && power.header.size() >= 2 &&
        !power.rows.empty()) {
        // The first two columns are not bands; column 1 is the time in seconds, and the bands
        // begin at column 2.
        const std::size_t nb = power.header.size() - 2;
        // Times are written as whole seconds after the first row's, which keeps the numbers short:
        // rows at 1700000000 and 1700001800 give t0 1700000000 and the times 0 and 1800.
        const double t0 = std::floor(std::strtod(power.rows[0][1].c_str(), nullptr));
        std::string t;
        std::vector<std::string> v(nb);
        for (const auto& r : power.rows) {
            const double s = std::strtod(r[1].c_str(), nullptr) - t0;
            t += (t.empty() ? "" : ",") + std::to_string(static_cast<std::int64_t>(std::llround(s)));
            for (std::size_t b = 0; b < nb; ++b)
                v[b] += (v[b].empty() ? "" : ",") + json_db(std::strtod(r[2 + b].c_str(), nullptr));
        }
        std::vector<std::string> labels;
        for (std::size_t b = 0; b < nb; ++b) {
            std::string l = power.header[2 + b];
            // The unit is cut from the heading, so "1-10 s" becomes "1-10", the form in which the
            // site names its period bands.
            if (l.size() > 2 && l.compare(l.size() - 2, 2, " s") == 0) l.resize(l.size() - 2);
            labels.push_back(l);
        }
        part.bandpower_json = "{\"bands\":" + string_array(labels) + ",\"t0\":" +
                              std::to_string(static_cast<std::int64_t>(t0)) + ",\"t\":[" + t + "],\"v\":[";
        // The table is turned on its side: one list per band, each as long as the list of times.
        for (std::size_t b = 0; b < nb; ++b) part.bandpower_json += (b ? ",[" : "[") + v[b] + "]";
        part.bandpower_json += "]}";
    }
    // The folder lies within the new site, so it has to be gone before commit().
    fs::remove_all(scratch, ec);
    return part;
}

// --- the analysis, by channel --------------------------------------------------------------------

// The rows of each analysis file that belong to one channel.
struct ChannelAnalysis {
    // The pointers lead into the vectors of an AnalysisFiles, which must outlive them and must not
    // grow or be reordered once they are taken.
    std::vector<const MetricsRow*> metrics;
    std::vector<const ChangeRow*> changes;
    std::vector<const DeadRow*> dead;
    std::vector<const AttentionRow*> attention;
    std::vector<const GridRow*> grid;
};

// Sorts the rows of all five tables by channel and keeps the order they had in their file, on
// which the use of a channel's first and last metrics row relies. The network's own rows form an
// entry named "*".
std::map<std::string, ChannelAnalysis> by_channel(const AnalysisFiles& a) {
    std::map<std::string, ChannelAnalysis> m;
    for (const MetricsRow& r : a.metrics) m[r.channel].metrics.push_back(&r);
    for (const ChangeRow& r : a.changes) m[r.channel].changes.push_back(&r);
    for (const DeadRow& r : a.dead) m[r.channel].dead.push_back(&r);
    for (const AttentionRow& r : a.attention) m[r.channel].attention.push_back(&r);
    for (const GridRow& r : a.grid) m[r.channel].grid.push_back(&r);
    return m;
}

// Shared by the channel pages and the network page, so both show a change with the same keys.
std::string change_json(const ChangeRow& c) {
    return "{\"series\":" + json_string(c.series) + ",\"kind\":" + json_string(c.kind) +
           ",\"first_day\":" + json_string(c.first_day) + ",\"last_day\":" + json_string(c.last_day) +
           ",\"size_db\":" + json_db(c.size_db) + ",\"slope_db_per_30d\":" + json_db(c.slope_db_per_30d) +
           ",\"before_db\":" + json_db(c.before_db) + ",\"after_db\":" + json_db(c.after_db) +
           ",\"bands\":" + json_string(c.bands) + ",\"class\":" + json_string(c.change_class) + "}";
}

std::string attention_json(const AttentionRow& r) {
    return "{\"kind\":" + json_string(r.kind) + ",\"channel\":" + json_string(r.channel) +
           ",\"since\":" + json_string(r.since) + ",\"detail\":" + json_string(r.detail) + "}";
}

// The channel's part of channel.js that comes from the analysis.
std::string analysis_json(const AnalysisFiles& a, const ChannelAnalysis& ca) {
    // Starts with a comma because the text continues the object that write_channel has opened, and
    // ends with that object still open.
    std::string s = ",\"changes\":[";
    for (std::size_t i = 0; i < ca.changes.size(); ++i) s += (i ? ",\n" : "\n") + change_json(*ca.changes[i]);
    s += "],\"dead\":[";
    for (std::size_t i = 0; i < ca.dead.size(); ++i) {
        const DeadRow& d = *ca.dead[i];
        s += (i ? "," : "") + std::string("{\"first_day\":") + json_string(d.first_day) + ",\"last_day\":" +
             json_string(d.last_day) + ",\"days\":" + std::to_string(d.days) + ",\"rule\":" + json_string(d.rule) + "}";
    }
    s += "],\"attention\":[";
    for (std::size_t i = 0; i < ca.attention.size(); ++i) s += (i ? "," : "") + attention_json(*ca.attention[i]);
    // Daily metrics: a row per date, the columns named once.
    s += "],\"metrics\":{\"bands\":" + string_array(a.bands) + ",\"rows\":[";
    for (std::size_t i = 0; i < ca.metrics.size(); ++i) {
        const MetricsRow& m = *ca.metrics[i];
        // A metrics row is a bare list, so its meaning hangs on the order alone: date, windows,
        // constant, skipped, coverage and so on. A change here needs the same change in the script
        // that reads it. The last three entries are lists themselves, one value per band.
        s += (i ? ",\n[" : "\n[") + json_string(m.date) + "," + std::to_string(m.windows) + "," +
             std::to_string(m.constant) + "," + std::to_string(m.skipped) + "," + json_db(m.coverage) + "," +
             json_db(m.above_nhnm_pct) + "," + json_db(m.below_nlnm_pct) + "," + json_db(m.microseism_db) + "," +
             (m.dead ? "1" : "0") + "," + json_string(m.dead_rule) + "," + json_string(m.epochs) + "," +
             db_array(m.level) + "," + db_array(m.day) + "," + db_array(m.night) + "]";
    }
    s += "]}";
    // The weekday-by-hour grid: per band, 7 rows of 24 medians and of 24 counts.
    std::map<std::string, std::pair<std::vector<double>, std::vector<std::int64_t>>> grid;
    // The map sorts band names as text, which would put "10-20" before "2-4"; this list keeps the
    // order in which the rows first name them.
    std::vector<std::string> order;
    for (const GridRow* g : ca.grid) {
        // On a band's first row all 168 cells are set to "no value" and 0 windows, so hours
        // without a row still have their place.
        auto [it, fresh] = grid.try_emplace(g->band);
        if (fresh) {
            order.push_back(g->band);
            it->second.first.assign(7 * 24, kNaN);
            it->second.second.assign(7 * 24, 0);
        }
        // Cells run weekday by weekday: weekday 2 at hour 5 is cell 2 * 24 + 5 = 53. The weekday
        // must be 0 to 6 and the hour 0 to 23.
        it->second.first[static_cast<std::size_t>(g->weekday * 24 + g->hour)] = g->median_db;
        it->second.second[static_cast<std::size_t>(g->weekday * 24 + g->hour)] = g->windows;
    }
    s += ",\"grid\":{";
    for (std::size_t b = 0; b < order.size(); ++b) {
        const auto& [med, n] = grid[order[b]];
        s += (b ? ",\n" : "\n") + json_string(order[b]) + ":{\"median\":" + db_array(med) + ",\"windows\":[";
        for (std::size_t k = 0; k < n.size(); ++k) s += (k ? "," : "") + std::to_string(n[k]);
        s += "]}";
    }
    return s + "}";
}

// --- places ----------------------------------------------------------------------------------------

// The channels' places from a StationXML document: of each channel's epochs, the one in force at
// its last window, else the one that starts last.
bool read_places(const std::string& file, std::vector<ChannelRow>& rows, std::string& err) {
    std::vector<resp::Response> epochs;
    // A channel whose response the library cannot use is passed over (it has no place on the map);
    // the others are read.
    std::vector<resp::Refusal> refused;
    if (!resp::read_stationxml_file(file, nullptr, epochs, err, nullptr, &refused)) return false;
    for (ChannelRow& r : rows) {
        const resp::Response* best = nullptr;
        for (const resp::Response& e : epochs) {
            // All four codes must agree exactly, the empty location included, and an epoch without
            // finite coordinates is passed over even when it is the one in force.
            if (e.channel.net != r.code.net || e.channel.sta != r.code.sta || e.channel.loc != r.code.loc ||
                e.channel.cha != r.code.cha || !std::isfinite(e.latitude) || !std::isfinite(e.longitude))
                continue;
            // An epoch holds its start but not its end, so two that meet at one instant never both
            // cover it.
            const bool covers = e.start <= r.last_start && r.last_start < e.end;
            const bool best_covers = best && best->start <= r.last_start && r.last_start < best->end;
            // A covering epoch beats one that does not cover; between two of equal standing the
            // later start wins. With epochs 2010-2015 and 2015-2020, a last window in 2012 takes
            // the first, and one in 2022, covered by neither, takes the second.
            if (!best || (covers && !best_covers) || (covers == best_covers && e.start > best->start)) best = &e;
        }
        if (best) r.lat = best->latitude, r.lon = best->longitude, r.elev = best->elevation;
    }
    return true;
}

// --- assets --------------------------------------------------------------------------------------

bool find_assets(const std::string& given, std::string& dir, std::string& err) {
    // A folder named by the user is the only one tried: falling back to an installed one would
    // hide a mistyped --assets.
    std::vector<std::string> places = given.empty() ? site_asset_places(psdcorr::this_program())
                                                    : std::vector<std::string>{given};
    std::string tried;
    for (const std::string& p : places) {
        std::string missing;
        // A place counts only when it holds every asset, so pages and script are never mixed from
        // two folders. The first one missing is named in the message.
        for (const char* a : kAssets) {
            struct stat st;
            if (::stat((fs::path(p) / a).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                missing = a;
                break;
            }
        }
        if (missing.empty()) {
            dir = p;
            return true;
        }
        tried += (tried.empty() ? "" : "; ") + p + " (no " + missing + ")";
    }
    err = "the site's assets are missing: tried " + tried + (given.empty() ? " (--assets names the folder)" : "");
    return false;
}

// Writes the text into a new file instead of cloning the old one, so the copy gets ordinary
// permissions even when the installed asset is read-only.
bool copy_asset(const fs::path& from, const fs::path& to, std::string& err) {
    std::ifstream in(from, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
        err = "cannot read " + from.string();
        return false;
    }
    return write_text(to, text.str(), err);
}

// --- the site ------------------------------------------------------------------------------------

class Site {
public:
    // Both arguments are kept by reference and must live until run() returns, as they do in
    // build_site.
    Site(const SiteOptions& opt, const std::string& analysis_dir, std::ostream& out, std::ostream& msg)
        : opt_(opt), analysis_dir_(analysis_dir), out_(out), msg_(msg) {}
    int run();

private:
    // The way out for every failure in run(): it removes the unfinished folder, prints the reason
    // and gives the exit status 1, so that callers can return its result directly.
    int refuse(const std::string& line) {
        folder_.discard();
        msg_ << "noisesurvey html: " << line << '\n';
        return 1;
    }
    // A note on standard error and on the network page, once each.
    void note(const std::string& line) {
        // The reports of many channels tend to give the same message, for instance that gnuplot is
        // missing; it is then said once for the run. Notes must be made before write_network
        // writes out notes_.
        if (!said_.insert(line).second) return;
        msg_ << "noisesurvey html: " << line << '\n';
        notes_.push_back(line);
    }
    bool write_models(std::string& err);
    bool write_channel(const std::string& channel, std::size_t index, std::string& err);
    bool write_network(std::string& err);

    const SiteOptions& opt_;
    const std::string& analysis_dir_;
    std::ostream& out_;
    std::ostream& msg_;
    SiteFolder folder_;
    Store store_;
    // per_channel_ points into these rows, so they are left untouched after run() has sorted them.
    AnalysisFiles analysis_;
    std::map<std::string, ChannelAnalysis> per_channel_;
    std::vector<std::string> bands_;  // period bands "LO-HI"
    std::string assets_;
    std::string recent_from_utc_;     // the network's last day minus the recent days, UTC
    Time last_time_ = 0;              // the start of the network's last window
    std::vector<ChannelRow> rows_;
    std::vector<std::string> notes_;
    // Serves only to recognise repeats; notes_ keeps the order in which the notes came.
    std::set<std::string> said_;
    bool models_ok_ = false;
};

bool Site::write_models(std::string& err) {
    std::string path, text, why;
    psdcorr::Models m;
    std::string s;
    // Each step needs what the one before it produced: the path, then the text, then the table.
    // The chain stops at the first failure, and `why` holds its reason.
    if (!psdcorr::find_models(opt_.models, psdcorr::this_program(), path, why) ||
        !resp::load_file(path.c_str(), psdcorr::kMaxModelBytes, "model table", text, why) ||
        !psdcorr::readmodels(text, path, m, why)) {
        // A missing table does not end the run; the script then says null, and models_ok_ stays
        // false for the network page.
        note("Peterson's models are not drawn: " + why);
        s = "window.NS_MODELS = null;\n";
    } else {
        models_ok_ = true;
        std::string p, lo, hi;
        const int steps = 300;
        for (int k = 0; k <= steps; ++k) {
            // 301 periods evenly spaced in the logarithm: k = 0 gives 0.01 s, k = 150 gives
            // 10^1.5, about 31.6 s, and k = 300 gives 100000 s.
            const double period = std::pow(10.0, -2.0 + 7.0 * k / steps);  // 0.01 to 100000 s
            double a = kNaN, b = kNaN;
            const bool ia = psdcorr::modeldb(m.lo, period, a), ib = psdcorr::modeldb(m.hi, period, b);
            // A period outside both models is dropped. One that only a single model covers stays,
            // with no value for the other, so the three lists keep equal lengths.
            if (!ia && !ib) continue;
            p += (p.empty() ? "" : ",") + g6(period);
            lo += (lo.empty() ? "" : ",") + json_db(ia ? a : kNaN);
            hi += (hi.empty() ? "" : ",") + json_db(ib ? b : kNaN);
        }
        s = "window.NS_MODELS = {\"source\":" + json_string(path) + ",\"periods\":[" + p + "],\"nlnm\":[" + lo +
            "],\"nhnm\":[" + hi + "]};\n";
    }
    return write_text(folder_.temp() / "data" / "models.js", s, err);
}

bool Site::write_channel(const std::string& channel, std::size_t index, std::string& err) {
    // The reference stays valid because run() has filled rows_ before the first channel is
    // written.
    ChannelRow& row = rows_[index];
    const fs::path dir = folder_.temp() / "ch" / row.id;
    if (!make_dir(dir, err)) return false;
    std::vector<SettingsCount> have;
    if (!store_.settings_of(channel, have, err)) return false;
    // Of several settings, the one of the most windows (the report takes it too).
    std::string settings;
    // Starts below zero so that the first settings are taken even with a count of 0. With equal
    // counts the earlier in the list stays.
    std::int64_t most = -1;
    for (const SettingsCount& c : have)
        if (c.windows > most) most = c.windows, settings = c.hash;
    if (have.size() > 1)
        note(channel + " has windows of " + std::to_string(have.size()) + " settings; the site shows those of " +
             settings + " (" + std::to_string(most) + " windows)");
    std::string text;
    // Settings whose text cannot be read give a section of 0, with which ChannelWalk falls back to
    // its half-rate rule; the channel is still written.
    const double section = store_.settings_text(settings, text, err) ? section_of(text) : 0.0;

    const ChannelAnalysis* ca = nullptr;
    if (auto it = per_channel_.find(channel); it != per_channel_.end()) ca = &it->second;
    row.zone = "UTC";
    if (ca && !ca->metrics.empty()) {
        // The first metrics row speaks for the channel: its zone sets the days, so that they agree
        // with the dates in the analysis.
        const std::string& zone = ca->metrics.front()->zone;
        // Used only to test the zone's name. The C library reports no error for an unknown zone in
        // TZ, so a bad name would otherwise give wrong days without a word.
        HourFilter check;
        std::string why;
        if (check.set("", zone, why)) row.zone = zone;
        else note(channel + ": " + why + "; its days are UTC days");
    }
    const LocalDates dates(row.zone);
    // The recent days: the last local dates of the network's last window, in the channel's zone.
    std::string recent_from;
    if (opt_.recent_days > 0) {
        // Counted back from the network's last window, not the channel's, so a channel that
        // stopped long ago has no recent days.
        const std::string last = dates.of(last_time_);
        // The last day itself is one of the recent days, hence the - 1: with 30 days and a last
        // date of 2024-03-01 the first one shown is 2024-02-01.
        recent_from = day_text(day_number(last) - (opt_.recent_days - 1));
    }
    ChannelWalk walk(dir, section, dates, recent_from);
    // Runs over the whole time range. The lambda's false stops the walk with `err` set, and
    // finish() is reached only when all windows went through.
    if (!latest_windows(store_, channel, settings, std::numeric_limits<Time>::min(), std::numeric_limits<Time>::max(),
                        [&](WindowResult& w) { return walk.take(w, row, err); }, err) ||
        !walk.finish(err))
        return false;
    // These two are read after finish(), which closes the last day and so completes them.
    row.days_covered = walk.days_estimated();
    row.last_day_dead = walk.last_day_dead();
    row.ground = row.units == kAccelerationUnits;
    if (walk.other_layout() > 0)
        note(channel + ": " + std::to_string(walk.other_layout()) +
             " windows of another band layout or units are left out of the daily percentiles");

    // The scratch folder has the same name for every channel; channel_report removes it before
    // returning.
    const ReportPart rep = channel_report(opt_, channel, settings, bands_, folder_.temp() / ".report", dir);
    for (const std::string& m : rep.messages) note(m);
    if (!rep.ok) note(channel + ": " + rep.why);

    // The object is opened here, continued by analysis_json and closed after it; a new key must go
    // before that last brace.
    std::string s = "window.NS_CHANNEL = {\"channel\":" + json_string(channel) + ",\"id\":" + json_string(row.id) +
                    ",\"net\":" + json_string(row.code.net) + ",\"sta\":" + json_string(row.code.sta) +
                    ",\"loc\":" + json_string(row.code.loc) + ",\"cha\":" + json_string(row.code.cha) +
                    ",\"settings\":" + json_string(settings) + ",\"units\":" + json_string(row.units) +
                    ",\"ground\":" + (row.ground ? "true" : "false") + ",\"zone\":" + json_string(row.zone) +
                    ",\"first_day\":" + json_string(row.first_day) + ",\"last_day\":" + json_string(row.last_day) +
                    ",\"windows\":{\"estimated\":" + std::to_string(row.estimated) + ",\"constant\":" +
                    std::to_string(row.constant) + ",\"skipped\":" + std::to_string(row.skipped) +
                    ",\"other_layout\":" + std::to_string(walk.other_layout()) + "}" +
                    ",\"images\":{\"density\":" + (rep.density ? "\"density.png\"" : "null") +
                    ",\"spectrogram\":" + (rep.spectrogram ? "\"spectrogram.png\"" : "null") +
                    ",\"note\":" + json_string(rep.why) + "},\"stats\":" + rep.stats_json +
                    ",\"bandpower\":" + rep.bandpower_json + ",\"epochs\":[";
    const auto& epochs = walk.epochs();
    for (std::size_t i = 0; i < epochs.size(); ++i)
        s += (i ? "," : "") + std::string("{\"t\":\"") + utc_text(epochs[i].first) + "\",\"key\":" +
             json_string(epochs[i].second) + "}";
    // Tells a site made without any analysis from one whose analysis lacks some files, which are
    // listed under "missing".
    s += "],\"analysis\":" + std::string(analysis_.given ? "true" : "false") +
         ",\"missing\":" + string_array(analysis_.missing);
    // A channel the analysis does not name gets empty lists, so channel.js has the same keys for
    // every channel.
    s += analysis_json(analysis_, ca ? *ca : ChannelAnalysis{});
    s += "};\n";
    if (!write_text(dir / "channel.js", s, err)) return false;
    const fs::path assets = assets_;
    // Every channel folder gets its own copy of both pages, so that a page finds its data by
    // relative paths; channel.html is renamed so that the folder opens on it.
    return copy_asset(assets / "channel.html", dir / "index.html", err) &&
           copy_asset(assets / "day.html", dir / "day.html", err);
}

bool Site::write_network(std::string& err) {
    // The network's days: from the first to the last date of the metrics.
    std::string first, last;
    // Spans the metrics of all channels. Without metrics both dates stay empty, the count of days
    // is 0 and each heat map is null.
    for (const MetricsRow& m : analysis_.metrics) {
        if (first.empty() || m.date < first) first = m.date;
        if (last.empty() || m.date > last) last = m.date;
    }
    // `standing` and `entries` follow the order of rows_, one element per channel, so an index
    // from attention_order serves both.
    std::vector<Standing> standing;
    std::vector<std::string> entries;
    for (const ChannelRow& r : rows_) {
        const ChannelAnalysis* ca = nullptr;
        if (auto it = per_channel_.find(r.channel); it != per_channel_.end()) ca = &it->second;
        Standing st;
        st.channel = r.channel;
        // The entry is left without its closing brace: rank and group are known only after all
        // channels have been put in order, and are added then.
        std::string e = "{\"channel\":" + json_string(r.channel) + ",\"id\":" + json_string(r.id) +
                        ",\"net\":" + json_string(r.code.net) + ",\"sta\":" + json_string(r.code.sta) +
                        ",\"loc\":" + json_string(r.code.loc) + ",\"cha\":" + json_string(r.code.cha) +
                        ",\"units\":" + json_string(r.units) + ",\"ground\":" + (r.ground ? "true" : "false") +
                        ",\"zone\":" + json_string(r.zone) + ",\"days_covered\":" + std::to_string(r.days_covered) +
                        ",\"first_day\":" + json_string(r.first_day) + ",\"last_day\":" + json_string(r.last_day) +
                        ",\"windows\":" + std::to_string(r.estimated + r.constant + r.skipped);
        std::string because;
        if (!ca || ca->metrics.empty()) {
            // Without metrics: dead when its last day holds windows and none estimated.
            st.dead_now = r.last_day_dead;
            // NaN says that the share is unknown, which keeps the channel out of the "above"
            // group.
            st.above_nhnm_pct = kNaN;
            e += ",\"dead_days\":null,\"above_pct\":null,\"below_pct\":null,\"microseism_db\":null";
            if (st.dead_now) because = "no estimated window on its last day";
        } else {
            std::int64_t dead_days = 0;
            // Means over the days weighted by their windows: 10 windows at 50 % and 30 at 10 %
            // give (500 + 300) / 40 = 20 %. A day without a finite share, or without windows,
            // leaves both sums alone, so it does not pull the mean towards zero.
            double wa = 0, a = 0, wb = 0, b = 0;
            std::vector<double> micro;
            for (const MetricsRow* m : ca->metrics) {
                dead_days += m->dead ? 1 : 0;
                if (m->dead) st.last_dead_day = m->date;
                const double w = static_cast<double>(m->windows);
                if (std::isfinite(m->above_nhnm_pct) && w > 0) wa += w, a += w * m->above_nhnm_pct;
                if (std::isfinite(m->below_nlnm_pct) && w > 0) wb += w, b += w * m->below_nlnm_pct;
                if (std::isfinite(m->microseism_db)) micro.push_back(m->microseism_db);
            }
            std::sort(micro.begin(), micro.end());
            st.above_nhnm_pct = wa > 0 ? a / wa : kNaN;
            // The last row is taken as the latest day, so the metrics of a channel must be in
            // order of date.
            const MetricsRow* tail = ca->metrics.back();
            st.dead_now = tail->dead;
            // A channel that is dead now is not also listed as one that was dead earlier.
            if (st.dead_now) st.last_dead_day.clear();
            if (st.dead_now) because = "dead on " + tail->date + " (" + tail->dead_rule + ")";
            e += ",\"dead_days\":" + std::to_string(dead_days) + ",\"above_pct\":" + json_db(st.above_nhnm_pct) +
                 ",\"below_pct\":" + json_db(wb > 0 ? b / wb : kNaN) +
                 ",\"microseism_db\":" + json_db(micro.empty() ? kNaN : percentile(micro, 0.5));
            // Windows newer than the last metrics row mean that the two inputs do not match. The
            // note still reaches the page, because notes_ is written after this loop.
            if (tail->date < r.last_day)
                note("the analysis of " + r.channel + " ends on " + tail->date + " but the store holds its windows to " +
                     r.last_day + ": the analysis files are older than the store");
        }
        // An attention row of kind "dead" overrules the metrics, and also applies to a channel
        // without any; its own wording replaces the reason found above.
        if (ca)
            for (const AttentionRow* at : ca->attention)
                if (at->kind == "dead") st.dead_now = true, because = at->detail;
        // The latest change not of class network (of one day, the largest).
        const ChangeRow* latest = nullptr;
        std::int64_t changes = 0;
        if (ca)
            for (const ChangeRow* c : ca->changes) {
                ++changes;
                // Skipped only in the search for the latest change: the count above includes
                // changes of class network.
                if (c->change_class == "network") continue;
                // Of two changes on one day the larger in absolute size wins: -6 dB is kept over
                // +4 dB.
                if (!latest || c->first_day > latest->first_day ||
                    (c->first_day == latest->first_day && std::fabs(c->size_db) > std::fabs(latest->size_db)))
                    latest = c;
            }
        if (latest) st.latest_change = latest->first_day, st.latest_change_db = latest->size_db;
        e += ",\"changes\":" + std::to_string(changes) + ",\"latest_change\":" + (latest ? change_json(*latest) : "null");
        e += ",\"dead_now\":" + std::string(st.dead_now ? "true" : "false") + ",\"dead_because\":" + json_string(because);
        // The heat map's days: levels per period band, dead days and the first days of changes.
        e += ",\"heat\":";
        if (!ca || ca->metrics.empty() || first.empty()) {
            e += "null";
        } else {
            // Two origins are in use: d0 is the first day of the network and c0 the first of this
            // channel.
            const std::int64_t d0 = day_number(first), c0 = day_number(ca->metrics.front()->date);
            // Both ends count: from the 5th to the 8th is a span of 4 days.
            const std::int64_t span = day_number(ca->metrics.back()->date) - c0 + 1;
            // One list per band with a place for every day of the span, so days without a metrics
            // row stay gaps instead of moving the later ones forward.
            std::vector<std::vector<double>> levels(analysis_.bands.size(),
                                                    std::vector<double>(static_cast<std::size_t>(span), kNaN));
            std::string dead;
            for (const MetricsRow* m : ca->metrics) {
                // Counted from the channel's first row, so the rows must lie between the first and
                // the last date; an earlier or later one would fall outside the lists.
                const auto k = static_cast<std::size_t>(day_number(m->date) - c0);
                // The second bound allows for a row with fewer levels than there are bands; the
                // rest keep NaN.
                for (std::size_t b = 0; b < levels.size() && b < m->level.size(); ++b) levels[b][k] = m->level[b];
                if (m->dead) dead += (dead.empty() ? "" : ",") + std::to_string(day_number(m->date) - d0);
            }
            // "first" is where the levels begin on the network's axis: a channel that starts 3
            // days after the network has 3. The dead days and changes are already counted from the
            // network's first day and need no shift.
            e += "{\"first\":" + std::to_string(c0 - d0) + ",\"levels\":[";
            for (std::size_t b = 0; b < levels.size(); ++b) e += (b ? "," : "") + db_array(levels[b]);
            e += "],\"dead\":[" + dead + "],\"changes\":[";
            bool any = false;
            for (const ChangeRow* c : ca->changes) {
                e += (any ? "," : "") + std::string("{\"day\":") + std::to_string(day_number(c->first_day) - d0) +
                     ",\"last\":" + std::to_string(day_number(c->last_day) - d0) + ",\"size_db\":" +
                     json_db(c->size_db) + ",\"class\":" + json_string(c->change_class) + ",\"kind\":" +
                     json_string(c->kind) + ",\"bands\":" + json_string(c->bands) + "}";
                any = true;
            }
            e += "]}";
        }
        e += ",\"lat\":" + coordinate(r.lat) + ",\"lon\":" + coordinate(r.lon) +
             ",\"elev\":" + json_db(r.elev);
        standing.push_back(st);
        entries.push_back(std::move(e));
    }
    // Gives indexes into `standing`, the channel most in need of attention first.
    const std::vector<std::size_t> order = attention_order(standing);
    // Only the last part of the store's path is shown, so the site does not carry the folder names
    // of the machine it was made on.
    std::string s = "window.NS_NETWORK = {\"store\":" + json_string(fs::path(opt_.store).filename().string()) +
                    ",\"made\":" + json_string(utc_text(static_cast<Time>(std::time(nullptr)) * kSecond)) +
                    ",\"analysis\":" + (analysis_.given ? "true" : "false") +
                    ",\"missing\":" + string_array(analysis_.missing) + ",\"bands\":" + string_array(bands_) +
                    ",\"days\":{\"first\":" + json_string(first) + ",\"count\":" +
                    std::to_string(first.empty() ? 0 : day_number(last) - day_number(first) + 1) + "}" +
                    ",\"places\":" + (opt_.stationxml.empty() ? "null" : json_string(fs::path(opt_.stationxml).filename().string())) +
                    ",\"models\":" + (models_ok_ ? "true" : "false") + ",\"notes\":" + string_array(notes_) +
                    ",\"attention\":[";
    for (std::size_t i = 0; i < analysis_.attention.size(); ++i)
        s += (i ? ",\n" : "\n") + attention_json(analysis_.attention[i]);
    // The network's own changes (channel "*": weather and seasons common to every station).
    s += "],\"network_changes\":[";
    bool any = false;
    // The rows named "*" belong to no channel's entry, so this is where they reach the page.
    for (const ChangeRow& c : analysis_.changes)
        if (c.channel == "*") {
            s += (any ? ",\n" : "\n") + change_json(c);
            any = true;
        }
    s += "],\"channels\":[";
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const Standing& st = standing[i];
        // The first rule that fits decides: a dead channel that also changed is in "dead", and one
        // that changed after an earlier dead day is in "change". The share above the high noise
        // model counts only when nothing else applies.
        const char* group = st.dead_now                                                            ? "dead"
                            : !st.latest_change.empty()                                            ? "change"
                            : !st.last_dead_day.empty()                                            ? "was-dead"
                            : std::isfinite(st.above_nhnm_pct) && st.above_nhnm_pct >= kAboveGroupPct ? "above"
                                                                                                   : "ok";
        // The rank counts from 1, and the brace closes the entry that was left open above.
        s += (k ? ",\n" : "\n") + entries[i] + ",\"rank\":" + std::to_string(k + 1) + ",\"group\":\"" + group + "\"}";
    }
    s += "]};\n";
    return write_text(folder_.temp() / "data" / "network.js", s, err);
}

int Site::run() {
    std::string err;
    // The checks of options, assets, analysis and store come before prepare(), so a refusal among
    // them creates nothing on disk.
    if (opt_.recent_days < 0) return refuse("--recent-days takes 0 or more days");
    if (!find_assets(opt_.assets, assets_, err)) return refuse(err);
    // An empty folder name means a site without analysis; its pages then show only what the store
    // gives.
    if (!analysis_dir_.empty()) {
        if (!read_analysis(analysis_dir_, analysis_, err)) return refuse(err);
        for (const std::string& m : analysis_.missing)
            note("the analysis folder " + analysis_dir_ + " has no " + m + "; the site shows none");
        // Built once analysis_ is complete, since it stores pointers into it.
        per_channel_ = by_channel(analysis_);
    }
    // The bands of the analysis go before the option, so that the report's band levels and the
    // daily metrics speak of the same bands.
    bands_ = analysis_.bands.empty() ? opt_.period_bands : analysis_.bands;
    // The parsed bands are not used further; parsing serves to refuse a malformed one before the
    // long work begins.
    std::vector<PeriodBand> parsed;
    if (!parse_period_bands(bands_, parsed, err)) return refuse(err);
    if (!store_.open(opt_.store, Store::Mode::read_only, err)) return refuse(err);
    std::vector<std::string> channels;
    if (!store_.channels(channels, err)) return refuse(err);
    if (channels.empty()) return refuse("store " + opt_.store + " holds no window: no site written");
    // Rows of channel "*" are the network's own (weather common to every station).
    for (const auto& [name, rows] : per_channel_)
        if (name != "*" && !std::binary_search(channels.begin(), channels.end(), name))
            note("the analysis files name " + name + ", of which the store holds no window; it is left out");
    // From here the new folder exists, and each way out either commits it or removes it.
    if (!folder_.prepare(opt_.out, err)) return refuse(err);
    const fs::path top = folder_.temp();
    for (const char* d : {"assets", "data", "ch"})
        if (!make_dir(top / d, err)) return refuse(err);

    // The start of the network's last window, which sets the recent days.
    for (const std::string& c : channels) {
        std::vector<SettingsCount> have;
        if (!store_.settings_of(c, have, err)) return refuse(err);
        for (const SettingsCount& h : have) {
            std::vector<Time> starts;
            if (!store_.starts(c, h.hash, std::numeric_limits<Time>::min(), std::numeric_limits<Time>::max(), starts, err))
                return refuse(err);
            // The last element is taken as the latest start. Every settings' windows are looked
            // at, not only those the site shows.
            if (!starts.empty()) last_time_ = std::max(last_time_, starts.back());
        }
    }
    // Must stay in scope until run() ends, because writing the channels changes TZ.
    KeepZone keep_zone;
    std::set<std::string> ids;
    for (const std::string& c : channels) {
        ChannelRow r;
        r.channel = c;
        std::string why;
        if (!parse_channel(c, r.code, why)) r.code.net = c;  // shown whole in the first column
        // Two channel names may map to the same file name. The loop below adds "_" until the name
        // is new, so a second "A_B" becomes "A_B_" and no folder is shared.
        r.id = site_file_name(c);
        while (!ids.insert(r.id).second) r.id += "_";
        // One row per channel in the order of `channels`, so the index handed to write_channel
        // fits both.
        rows_.push_back(std::move(r));
    }
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (!write_channel(channels[i], i, err)) return refuse(err);
    // Read after the channels, because the choice of a station's epoch depends on the start of the
    // last window that the walk found.
    if (!opt_.stationxml.empty() && !read_places(opt_.stationxml, rows_, err)) return refuse(err);
    // The network script comes last of the data files: it needs the places, models_ok_ and every
    // note made so far.
    if (!write_models(err) || !write_network(err)) return refuse(err);
    const fs::path assets = assets_;
    for (const char* a : {"site.css", "site.js"})
        if (!copy_asset(assets / a, top / "assets" / a, err)) return refuse(err);
    if (!copy_asset(assets / "index.html", top / "index.html", err) ||
        !write_text(top / kMarker, "a site written by noisesurvey html; the next run replaces this folder\n", err))
        return refuse(err);
    // Counted before commit(), as `top` no longer names the new site afterwards. An error while
    // listing only ends the count; the site is still put in place.
    std::uintmax_t bytes = 0, files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) ++files, bytes += it->file_size(ec);
    if (!folder_.commit(err)) return refuse(err);
    char size[32];
    // Decimal megabytes: 12345678 bytes are shown as "12.3 MB".
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
    out_ << "site of " << channels.size() << (channels.size() == 1 ? " channel" : " channels") << " in "
         << folder_.path().string() << ": " << files << " files, " << size << "; open "
         << (folder_.path() / "index.html").string() << '\n';
    return 0;
}

}  // namespace

// Lists the folders to try, in order. add_html_command shows the same list in its help, so help
// and search cannot drift apart.
std::vector<std::string> site_asset_places(const std::string& exe) {
    std::vector<std::string> places;
    auto add = [&](const fs::path& p) {
        // Resolves ".." in the text alone, without looking at the disk: a program in /usr/bin
        // gives "/usr/share/noisekit/site". In this form the relative default repeats the entry
        // before it and is dropped as a duplicate.
        const std::string s = p.lexically_normal().string();
        if (!s.empty() && std::find(places.begin(), places.end(), s) == places.end()) places.push_back(s);
    };
    if (!exe.empty()) {
        const fs::path dir = fs::path(exe).parent_path();
        add(dir / "../share/noisekit/site");
        add(dir / NOISESURVEY_SITE_INSTALLED_DIR);
    }
    add(NOISESURVEY_SITE_FIXED_DIR);
    return places;
}

// The options write into `opt` when the command line is parsed, so `opt` must outlive `app`'s
// parsing. Defaults shown in the help are read from `opt` now and must be set before the call.
CLI::App* add_html_command(CLI::App& app, SiteOptions& opt) {
    CLI::App* sub = app.add_subcommand(
        "html", "A static site of a whole store, opened from the file system in a browser: the network's "
                "channels in order of attention, a page per channel and its days; the analysis (metrics, "
                "changes, grid) is made from the store unless --analysis names its files");
    sub->add_option("-s,--store", opt.store, "the store written by `noisesurvey run` or merge")->required();
    sub->add_option("-o,--out", opt.out,
                    "the site's folder: new, empty or an earlier site, replaced whole once the site is made")
        ->capture_default_str();
    sub->add_option("--analysis", opt.analysis,
                    "folder of the analysis files (metrics.tsv, changes.tsv, dead.tsv, attention.tsv, grid.tsv) "
                    "written by metrics, changes and grid; default: the analysis is made from the store");
    sub->add_option("--stationxml", opt.stationxml, "StationXML document with the stations' places, for the map");
    sub->add_option("--recent-days", opt.recent_days,
                    "the last days whose windows the day view shows one by one (older days as daily summaries)")
        ->capture_default_str();
    sub->add_option("--period-bands", opt.period_bands,
                    "period bands LO-HI in seconds of the band levels (with --analysis, those of metrics.tsv)")
        ->capture_default_str();
    sub->add_option("--models", opt.models, "Peterson's noise model table; default: found as report finds it");
    sub->add_option("--gnuplot", opt.gnuplot, "the gnuplot program that draws the report's images")
        ->capture_default_str();
    // Worked out when the command is added, so the help names the real folders for this program
    // and not a pattern.
    std::string places;
    for (const std::string& p : site_asset_places(psdcorr::this_program()))
        places += (places.empty() ? "" : ", ") + p;
    sub->add_option("--assets", opt.assets, "the folder of the site's pages, style and script; default: the first of " + places);
    return sub;
}

// The analysis folder comes as its own argument and not from opt.analysis, so a caller can pass
// one made for this run; an empty name builds the site without any.
int build_site(const SiteOptions& opt, const std::string& analysis_dir, std::ostream& out, std::ostream& msg) {
    return Site(opt, analysis_dir, out, msg).run();
}


}  // namespace survey
