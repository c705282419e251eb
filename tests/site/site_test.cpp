// site_test.cpp - tests of noisesurvey html's C++ side: the analysis files read and refused as
// agreed, the order of attention, the JSON forms, and the site's folder: put in place whole, an
// earlier site replaced, anything else refused and left as it was, local dates and recent days.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "site.h"
#include "store.h"
#include "store_fixture.h"

namespace survey::testing {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. An existing file is
// truncated, which lets a test spoil one file of a good folder by writing it again. The stream is
// a temporary, so the text is flushed and closed before the call returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be opened gives an empty string, not an error, so a search for expected text
// in a file that was never made fails at the check itself.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seventeen tab-separated columns. The last three carry the band in their names, level_, day_ and
// night_ before the same "1-5", and the reader takes its list of bands from them.
const char* const kMetricsHead =
    "channel\tdate\tzone\tunits\twindows\tconstant\tskipped\tcoverage\tabove_nhnm_pct\tbelow_nlnm_pct\t"
    "microseism_db\tdead\tdead_rule\tepochs\tlevel_1-5\tday_1-5\tnight_1-5\n";

// A folder of analysis files: metrics of XX.TEST.00.BHZ on the given days (zone), the other four
// files with a row each unless left out.
fs::path analysis(const fs::path& dir, const std::vector<std::string>& days, const std::string& zone = "UTC",
                  bool all = true) {
    std::string m = kMetricsHead;
    // One row per day in the order given. The reader refuses a day that does not come after the
    // one before it for the same channel, so callers pass ascending days. The night level is the
    // text nan, to show that a missing value is read and not refused.
    for (const std::string& d : days)
        m += "XX.TEST.00.BHZ\t" + d + "\t" + zone + "\t(m/s^2)^2/Hz\t24\t0\t0\t1.000\t2.5\t0.000\t-140.0\t0\t-\te1\t-141.0\t-140.0\tnan\n";
    write(dir / "metrics.tsv", m);
    // With all set to false the folder holds metrics.tsv alone, which the reader accepts, listing
    // the other four files as missing.
    if (!all) return dir;
    // The step is dated on the last of the days, so days must not be empty when all the files are
    // written.
    write(dir / "changes.tsv", "channel\tseries\tkind\tfirst_day\tlast_day\tsize_db\tslope_db_per_30d\tbefore_db\tafter_db\tbands\tclass\n"
                               "XX.TEST.00.BHZ\tlevel_1-5\tstep\t" + days.back() + "\t" + days.back() + "\t6.0\tnan\t-150\t-144\t1-5\tgain\n");
    // A header without rows is a table that was made and found nothing. That differs from an
    // absent file: the reader leaves dead empty and does not list it as missing.
    write(dir / "dead.tsv", "channel\tfirst_day\tlast_day\tdays\trule\n");
    // The detail holds markup on purpose. The site test looks for it in channel.js with its angle
    // brackets escaped.
    write(dir / "attention.tsv", "kind\tchannel\tsince\tdetail\n"
                                 "change\tXX.TEST.00.BHZ\t" + days.back() + "\ta step of +6 dB <b>now</b>\n");
    write(dir / "grid.tsv", "channel\tband\tweekday\thour\twindows\tmedian_db\nXX.TEST.00.BHZ\t1-5\tMon\t0\t3\t-140.5\n");
    return dir;
}

TEST(AnalysisFiles, ReadAsAgreed) {
    const fs::path dir = analysis(fresh_dir() / "a", {"2024-01-01", "2024-01-02"});
    AnalysisFiles a;
    std::string err;
    ASSERT_TRUE(read_analysis(dir.string(), a, err)) << err;
    EXPECT_EQ(a.bands, std::vector<std::string>{"1-5"});
    ASSERT_EQ(a.metrics.size(), 2u);
    EXPECT_EQ(a.metrics[1].date, "2024-01-02");
    EXPECT_DOUBLE_EQ(a.metrics[0].level[0], -141.0);
    // NaN compares unequal to everything, itself included, so the missing level needs isnan and
    // not an equality check.
    EXPECT_TRUE(std::isnan(a.metrics[0].night[0]));
    ASSERT_EQ(a.changes.size(), 1u);
    EXPECT_EQ(a.changes[0].change_class, "gain");
    EXPECT_TRUE(std::isnan(a.changes[0].slope_db_per_30d));
    EXPECT_TRUE(a.dead.empty());
    ASSERT_EQ(a.grid.size(), 1u);
    EXPECT_EQ(a.grid[0].weekday, 0);
    EXPECT_TRUE(a.missing.empty());

    // The same AnalysisFiles is passed again while it still holds the rows of the first folder.
    // The list of missing files must come out exactly, in the order changes, dead, attention,
    // grid.
    const fs::path part = analysis(fresh_dir() / "b", {"2024-01-01"}, "UTC", false);
    ASSERT_TRUE(read_analysis(part.string(), a, err)) << err;
    EXPECT_EQ(a.missing, (std::vector<std::string>{"changes.tsv", "dead.tsv", "attention.tsv", "grid.tsv"}));
    // A missing file is tolerated but a missing folder is an error, and the message has to say so.
    EXPECT_FALSE(read_analysis((fresh_dir() / "none").string(), a, err));
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
}

TEST(AnalysisFiles, FaultsNameTheFileAndLine) {
    const std::string row = "XX.TEST.00.BHZ\t2024-01-01\tUTC\tu\t24\t0\t0\t1\t0\t0\t-140\t0\t-\te1\t-141\t-140\t-142\n";
    struct Case {
        const char* file;
        std::string text;
        const char* want;
    } cases[] = {
        {"metrics.tsv", "channel\tday\n", "metrics.tsv line 1: the header is \"channel day\""},
        {"metrics.tsv", std::string(kMetricsHead).replace(std::string(kMetricsHead).find("night_1-5"), 9, "night_5-10"),
         "expected level_B day_B night_B"},
        {"metrics.tsv", kMetricsHead + row + "XX.TEST.00.BHZ\t2024-01-01\n", "metrics.tsv line 3: 2 fields where the header names 17"},
        {"metrics.tsv", kMetricsHead + std::string(row).replace(row.find("\t24\t"), 4, "\tmany\t"),
         "line 2: windows is \"many\", expected a whole number"},
        {"metrics.tsv", kMetricsHead + std::string(row).replace(row.find("2024-01-01"), 10, "2024-02-30"),
         "line 2: date is \"2024-02-30\", expected a day YYYY-MM-DD"},
        {"metrics.tsv", kMetricsHead + row + row, "line 3: XX.TEST.00.BHZ 2024-01-01 comes after XX.TEST.00.BHZ 2024-01-01"},
        {"metrics.tsv", kMetricsHead + std::string(row).replace(row.find("\t-140\t0\t"), 9, "\t-140\tyes\t"),
         "dead is \"yes\", expected one of 0, 1"},
        {"changes.tsv", "channel\tseries\tkind\tfirst_day\tlast_day\tsize_db\tslope_db_per_30d\tbefore_db\tafter_db\tbands\tclass\n"
                        "X\tlevel_1-5\tjump\t2024-01-01\t2024-01-01\t1\tnan\t1\t1\t1-5\tgain\n",
         "changes.tsv line 2: kind is \"jump\", expected one of step, drift"},
        {"changes.tsv", "channel\tseries\tkind\tfirst_day\tlast_day\tsize_db\tslope_db_per_30d\tbefore_db\tafter_db\tbands\tclass\n"
                        "X\tlevel_1-5\tdrift\t2024-01-05\t2024-01-01\t1\t1\t1\t1\t1-5\tgain\n",
         "last_day is \"2024-01-01\", expected a day not before first_day 2024-01-05"},
        {"attention.tsv", "kind\tchannel\tsince\tdetail\nloud\tX\t2024-01-01\tx\n", "attention.tsv line 2: kind is \"loud\""},
        {"grid.tsv", "channel\tband\tweekday\thour\twindows\tmedian_db\nX\t1-5\tMonday\t0\t1\t-140\n", "weekday is \"Monday\""},
        {"grid.tsv", "channel\tband\tweekday\thour\twindows\tmedian_db\nX\t1-5\tMon\t24\t1\t-140\n", "hour is \"24\", expected an hour 0 to 23"},
        {"dead.tsv", "", "dead.tsv: no header line"},
    };
    for (const Case& c : cases) {
        // The good folder is written anew for each case, so that a file spoiled by the case before
        // does not cause the failure expected of this one.
        const fs::path dir = analysis(fresh_dir() / "a", {"2024-01-01"});
        write(dir / c.file, c.text);
        AnalysisFiles a;
        std::string err;
        EXPECT_FALSE(read_analysis(dir.string(), a, err)) << c.want;
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
        // Several of the wanted texts hold only the line or the field, so the file's name is
        // checked apart from them.
        EXPECT_NE(err.find(c.file), std::string::npos) << err;
    }
}

TEST(Attention, DeadThenChangesThenDeadDaysThenShareAbove) {
    const double nan = std::nan("");
    // The rows are listed out of their final order, so returning them untouched would fail.
    // L.CHANGED has both a change and dead days: its change of 2024-01-02 puts it last among the
    // changes, yet ahead of K.LATERDEAD, which has the same dead day and no change. G.PRESSURE has
    // a NaN share, which is neither less nor greater than any number, and must still land after
    // the 0 of A.QUIET.
    std::vector<Standing> s{
        {"A.QUIET", false, "", 0, 0.0, ""},             // stationary and healthy
        {"B.LOUD", false, "", 0, 30.0, ""},
        {"C.OLDCHANGE", false, "2024-01-05", 9, 50.0, ""},
        {"D.DEAD", true, "2024-02-01", 3, 0.0, ""},
        {"E.NEWCHANGE", false, "2024-02-01", -2, 0.0, ""},
        {"F.BIGGER", false, "2024-02-01", -8, 0.0, ""},  // same day, larger |size|: before E
        {"G.PRESSURE", false, "", 0, nan, ""},          // not ground motion: after the known shares
        {"H.DEAD", true, "", 0, 0.0, ""},               // dead channels keep the order given
        {"I.SOMEWHAT", false, "", 0, 0.5, ""},
        {"J.WASDEAD", false, "", 0, 0.0, "2024-01-20"},   // dead days before: after the changes
        {"K.LATERDEAD", false, "", 0, 0.0, "2024-01-28"},  // the latest dead day first
        {"L.CHANGED", false, "2024-01-02", 4, 0.0, "2024-01-28"},
    };
    std::vector<std::string> got;
    // The order comes back as indices into s, so the channel names are looked up here to make a
    // failure readable.
    for (std::size_t i : attention_order(s)) got.push_back(s[i].channel);
    EXPECT_EQ(got, (std::vector<std::string>{"D.DEAD", "H.DEAD", "F.BIGGER", "E.NEWCHANGE", "C.OLDCHANGE", "L.CHANGED",
                                             "K.LATERDEAD", "J.WASDEAD", "B.LOUD", "I.SOMEWHAT", "A.QUIET",
                                             "G.PRESSURE"}));
}

TEST(JsonForms, NumbersTextsAndNames) {
    // Values keep at most two decimals and lose trailing zeros, so -140.3 does not become -140.30.
    // A small negative value rounds to "0" and not "-0". JSON has no form for NaN or infinity, so
    // both are written as null.
    for (auto [v, want] : std::vector<std::pair<double, std::string>>{
             {-152.254, "-152.25"}, {-140.3, "-140.3"}, {0.001, "0"}, {-0.001, "0"}, {12.0, "12"},
             {1e300, "1e+300"}, {-2e9, "-2e+09"}, {std::nan(""), "null"}, {HUGE_VAL, "null"}})
        EXPECT_EQ(json_db(v), want) << v;
    // The angle brackets are escaped although JSON does not ask for it: a literal </script> inside
    // a string would end the script element of a page that held it.
    EXPECT_EQ(json_string("a\"b\\c\n\x01</script>"), "\"a\\\"b\\\\c\\n\\u0001\\u003c/script\\u003e\"");
    EXPECT_EQ(json_string("caf\xc3\xa9 \xff\xc3 \xed\xa0\x80"), "\"caf\xc3\xa9 \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\"");
    EXPECT_EQ(site_file_name("XX.STA..BHZ"), "XX.STA..BHZ");
    EXPECT_EQ(site_file_name("X/Y.S<T.00.B*Z"), "X_Y.S_T.00.B_Z");
    // Dots inside a name are kept, as in XX.STA..BHZ, but a name of just two dots would mean the
    // parent folder, so both are replaced.
    EXPECT_EQ(site_file_name(".."), "__");
}

// --- the site ------------------------------------------------------------------------------------

struct Built {
    int status;
    std::string out, msg;
};

// The store named here has to exist before a build, so make_store comes first. The assets and the
// model table come from macros that the build defines, while the store and the site stay inside
// the test's own folder.
SiteOptions options(const fs::path& dir) {
    SiteOptions o;
    o.store = (dir / "s.sqlite").string();
    o.out = (dir / "site").string();
    o.assets = SITE_ASSETS;
    o.models = PETERSON_TABLE;
    o.gnuplot = (dir / "no-gnuplot").string();  // the report's images are not drawn here
    return o;
}

// Runs the builder within the test process and keeps its two streams apart: the summary of a
// finished site goes to out, the reasons for a refusal and the warnings to msg. An empty
// analysis_dir builds from the store alone.
Built build(const SiteOptions& o, const std::string& analysis_dir = "") {
    std::ostringstream out, msg;
    const int status = build_site(o, analysis_dir, out, msg);
    return {status, out.str(), msg.str()};
}

// A store of XX.TEST.00.BHZ: hourly windows over `days` days from kDay0.
void make_store(const fs::path& dir, int days) {
    Store s;
    std::string err;
    ASSERT_TRUE(s.open((dir / "s.sqlite").string(), Store::Mode::read_write, err)) << err;
    // Two days give 48 windows, one an hour. The value passed for each runs from -150.0 at hour 0
    // to -147.7 at hour 23 and repeats daily. A failed ASSERT here ends only this helper, not the
    // test that called it.
    for (int h = 0; h < 24 * days; ++h)
        ASSERT_EQ(s.put(window(kDay0 + h * kHour, -150.0 + (h % 24) * 0.1), false, err), PutResult::written) << err;
}

// Lists everything in a folder, so a scratch folder or a half-made site left next to the real one
// shows up as an extra name. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> beside(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Site, PlacedWholeAndReplacedWhole) {
    const fs::path dir = fresh_dir();
    make_store(dir, 2);
    SiteOptions o = options(dir);
    Built b = build(o);
    ASSERT_EQ(b.status, 0) << b.msg;
    EXPECT_NE(b.out.find("site of 1 channel in"), std::string::npos) << b.out;
    for (const char* f : {"index.html", "assets/site.js", "assets/site.css", "data/network.js", "data/models.js",
                          "ch/XX.TEST.00.BHZ/index.html", "ch/XX.TEST.00.BHZ/day.html", "ch/XX.TEST.00.BHZ/channel.js",
                          "ch/XX.TEST.00.BHZ/days.js", "ch/XX.TEST.00.BHZ/day/2024-01-02.js", ".noisesurvey-site"})
        EXPECT_TRUE(fs::is_regular_file(dir / "site" / f)) << f;
    EXPECT_NE(slurp(dir / "site/data/network.js").find("\"analysis\":false"), std::string::npos);
    EXPECT_EQ(beside(dir), (std::vector<std::string>{"s.sqlite", "site"}));

    // A second run replaces the whole folder: a file put there by hand is gone with the rest.
    write(dir / "site" / "stale.txt", "x");
    b = build(o);
    ASSERT_EQ(b.status, 0) << b.msg;
    EXPECT_FALSE(fs::exists(dir / "site" / "stale.txt"));
    EXPECT_EQ(beside(dir), (std::vector<std::string>{"s.sqlite", "site"}));

    // A refused run leaves the earlier site as it was and nothing beside it.
    write(dir / "site" / "stale.txt", "kept");
    const fs::path bad = analysis(dir / "bad", {"2024-01-01"});
    // Overwrites one of the five good files with a header that is too short, so the build is
    // refused while reading the analysis.
    write(bad / "grid.tsv", "channel\n");
    b = build(o, bad.string());
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.msg.find("grid.tsv line 1"), std::string::npos) << b.msg;
    // The file put in by hand serves as a marker: the successful run above removed it, so finding
    // it with its text shows that the refused run did not replace the folder.
    EXPECT_EQ(slurp(dir / "site" / "stale.txt"), "kept");
    EXPECT_EQ(beside(dir), (std::vector<std::string>{"bad", "s.sqlite", "site"}));
}

TEST(Site, RefusesPlacesThatAreNotItsOwn) {
    const fs::path dir = fresh_dir();
    make_store(dir, 1);
    SiteOptions o = options(dir);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* want;
    } cases[] = {
        {"a link to a folder", [&](const fs::path& p) { fs::create_directories(dir / "elsewhere"); fs::create_directory_symlink(dir / "elsewhere", p); },
         "is a symbolic link"},
        {"a dangling link", [&](const fs::path& p) { fs::create_symlink(dir / "nowhere", p); }, "is a symbolic link"},
        {"a file", [&](const fs::path& p) { write(p, "mine"); }, "exists and is not a folder"},
        {"a folder of other files", [&](const fs::path& p) { write(p / "thesis.tex", "mine"); }, "is not a site of noisesurvey html"},
    };
    for (const Case& c : cases) {
        const fs::path place = dir / "out";
        // remove_all on a symbolic link removes the link and does not follow it, so the folder it
        // points to is removed separately.
        fs::remove_all(place);
        fs::remove_all(dir / "elsewhere");
        c.make(place);
        o.out = place.string();
        // Taken after the obstacle is in place, so that the comparison shows what the build
        // changed and not what the case set up.
        const auto before = beside(dir);
        Built b = build(o);
        EXPECT_EQ(b.status, 1) << c.name;
        EXPECT_NE(b.msg.find(c.want), std::string::npos) << c.name << ": " << b.msg;
        EXPECT_EQ(beside(dir), before) << c.name;
        // Only the first case makes this folder. It must stay empty, which shows that nothing was
        // written through the link.
        if (fs::is_directory(dir / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << c.name;
        }
    }
    // An empty folder takes a site.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    EXPECT_EQ(build(o).status, 0);
    // A store without windows, and one that is not there.
    Store empty;
    std::string err;
    ASSERT_TRUE(empty.open((dir / "empty.sqlite").string(), Store::Mode::read_write, err)) << err;
    // Opening for read and write creates the file with no windows in it. It is closed before
    // build_site opens the same path.
    empty.close();
    o.store = (dir / "empty.sqlite").string();
    Built b = build(o);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.msg.find("holds no window"), std::string::npos) << b.msg;
    o.store = (dir / "missing.sqlite").string();
    EXPECT_EQ(build(o).status, 1);
}

TEST(Site, LocalDatesRecentDaysAndStaleAnalysis) {
    const fs::path dir = fresh_dir();
    // The 96 windows end at 23:00 UTC on 2024-01-04, which is 08:00 on 2024-01-05 in Tokyo, so
    // four UTC days touch five local dates. No zone is set in the options; it comes from the zone
    // column of metrics.tsv.
    make_store(dir, 4);  // 2024-01-01 to 2024-01-04 UTC: local dates in Tokyo (+9) to 2024-01-05
    SiteOptions o = options(dir);
    o.recent_days = 2;
    const fs::path a = analysis(dir / "a", {"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"}, "Asia/Tokyo");
    Built b = build(o, a.string());
    ASSERT_EQ(b.status, 0) << b.msg;
    const fs::path ch = dir / "site/ch/XX.TEST.00.BHZ";
    std::vector<std::string> files = beside(ch / "day");
    // With recent_days at 2, only the last two local dates get a file of their own windows,
    // although days.js still lists the earlier dates.
    EXPECT_EQ(files, (std::vector<std::string>{"2024-01-04.js", "2024-01-05.js"}));
    // The local date 2024-01-05 holds the UTC hours 15 to 23 of 2024-01-04: nine windows.
    const std::string last = slurp(ch / "day/2024-01-05.js");
    // Each window is one object in the file and one more brace encloses them, hence the minus one.
    EXPECT_EQ(std::count(last.begin(), last.end(), '{') - 1, 9);
    EXPECT_NE(last.find("\"t\":\"2024-01-04T15:00:00Z\""), std::string::npos);
    const std::string days = slurp(ch / "days.js");
    EXPECT_NE(days.find("{\"d\":\"2024-01-01\",\"e\":15,"), std::string::npos);  // 09:00 to 23:00 local
    // The metrics end on 2024-01-04 but the store's windows reach 2024-01-05 local: said.
    EXPECT_NE(b.msg.find("the analysis files are older than the store"), std::string::npos) << b.msg;
    EXPECT_NE(slurp(dir / "site/data/network.js").find("older than the store"), std::string::npos);
    // Texts of the analysis reach the pages as JSON strings that close no script.
    EXPECT_NE(slurp(ch / "channel.js").find("a step of +6 dB \\u003cb\\u003enow\\u003c/b\\u003e"), std::string::npos);
}

TEST(Site, CommandLine) {
    const fs::path dir = fresh_dir();
    make_store(dir, 1);
    // Runs the real program through the shell from inside the test's folder, so relative names
    // resolve there. TMPDIR points into that folder too, which lets the test look for scratch
    // files left behind. Both output files are overwritten by each run, so they must be read
    // before the next one.
    auto run = [&](const std::string& args) {
        const std::string cmd = "cd '" + dir.string() + "' && TMPDIR='" + (dir / "tmp").string() + "' '" NOISESURVEY_EXE
                                "' html " + args + " > out.txt 2> err.txt";
        const int rc = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code itself. A program ended by a signal
        // gives -1, which matches none of the codes expected below.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    };
    // Status 2 is for a command line that cannot be accepted, such as a missing option, a word for
    // a number or two options that contradict each other. Status 1 is for a well-formed one that
    // is refused later, such as an unknown zone or -1 recent days.
    EXPECT_EQ(run("--out site"), 2);
    EXPECT_NE(slurp(dir / "err.txt").find("--store is required"), std::string::npos) << slurp(dir / "err.txt");
    EXPECT_EQ(run("--store s.sqlite --recent-days many"), 2);
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(slurp(dir / "out.txt").find("--analysis"), std::string::npos);
    // The program finds the assets and the model table in the build tree, beside it.
    EXPECT_EQ(run("--store s.sqlite --out web --gnuplot ./none"), 0) << slurp(dir / "err.txt");
    EXPECT_NE(slurp(dir / "out.txt").find("site of 1 channel in web"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(dir / "web/assets/site.js"));
    EXPECT_NE(slurp(dir / "web/data/models.js").find("\"nlnm\""), std::string::npos);
    // Without a folder of analysis files the analysis is made from the store, in a scratch folder
    // that is gone once the site is in place; --no-analysis gives the store alone.
    fs::create_directories(dir / "tmp");
    EXPECT_EQ(run("--store s.sqlite --out made"), 0) << slurp(dir / "err.txt");
    EXPECT_NE(slurp(dir / "err.txt").find("noisesurvey html: analysis of 1 channels"), std::string::npos)
        << slurp(dir / "err.txt");
    EXPECT_NE(slurp(dir / "made/data/network.js").find("\"analysis\":true"), std::string::npos);
    // is_empty throws if the folder is not there, so the folder has to be made before the run.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(run("--store s.sqlite --out alone --no-analysis"), 0) << slurp(dir / "err.txt");
    EXPECT_NE(slurp(dir / "alone/data/network.js").find("\"analysis\":false"), std::string::npos);
    EXPECT_EQ(run("--store s.sqlite --out both --no-analysis --analysis made"), 2);
    EXPECT_EQ(run("--store s.sqlite --out zoned --zone Mars/Olympus"), 1);
    EXPECT_NE(slurp(dir / "err.txt").find("Mars/Olympus"), std::string::npos) << slurp(dir / "err.txt");
    EXPECT_FALSE(fs::exists(dir / "zoned"));
    // The scratch folder must also be gone after a run that failed, here on the unknown zone.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_EQ(run("--store s.sqlite --out web --recent-days -1"), 1);
    EXPECT_NE(slurp(dir / "err.txt").find("--recent-days takes 0 or more"), std::string::npos);
}

}  // namespace
}  // namespace survey::testing
