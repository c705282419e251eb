// The survey's instrument correction: a response file read once for many channels, the digest of
// each epoch (a corrected response is seen), the notes the operator is owed, and pressure in pascal.
#include "correction.h"
#include "response_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

using namespace survey;

namespace {

using response_files::fixture;
using response_files::slurp;

// Writes `text` as a file of the test's own folder and returns its path.
std::string put(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "/correction_" + name;
    // The unnamed stream closes at the end of this statement, so the whole text is on disk before
    // the path goes to a loader. A second call with the same name overwrites the first file.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Replaces the first `from` in `s`, which must hold it.
std::string edit(std::string s, const std::string& from, const std::string& to) {
    std::size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    // EXPECT_NE lets the function go on, since the ASSERT macros work only in functions returning
    // void. Without this test a missing `from` would make replace throw std::out_of_range.
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
}

// kBhz has an empty location code, which messages write as two dots, XX.FIX..BHZ; kBhn has
// location 10.
const ChannelId kBhz{"XX", "FIX", "", "BHZ"}, kBhn{"XX", "FIX", "10", "BHN"};

// A failed load is reported here, but the test goes on with whatever the set holds, so callers
// that index epochs or notes assert the size first.
ResponseSet loaded(ResponseKind kind, const std::string& path, const ChannelId& c) {
    ResponseSet set;
    std::string err;
    EXPECT_TRUE(load_responses(kind, path, c, set, err)) << err;
    return set;
}

}  // namespace

// An operator corrects a wrong gain and runs again: the epoch's key stays, its digest changes.
TEST(Digests, ACorrectedResponseIsSeenAndReformattingIsNot) {
    const std::string x = slurp(fixture("multi.xml"));
    const ResponseSet before = loaded(ResponseKind::StationXml, put("d0.xml", x), kBhz);
    ASSERT_EQ(before.epochs.size(), 2u);
    ASSERT_EQ(before.digests.size(), 2u);
    EXPECT_EQ(epoch_digest(before, 0), resp::digest(before.epochs[0]));
    EXPECT_EQ(epoch_digest(before, 0).size(), 16u);
    EXPECT_NE(epoch_digest(before, 0), epoch_digest(before, 1));
    // An index that names no epoch, whether negative or 0 in an empty set, must give an empty
    // digest.
    EXPECT_EQ(epoch_digest(before, -1), "");
    ResponseSet none;
    EXPECT_EQ(epoch_digest(none, 0), "");

    // edit changes only the first match, so one epoch gets the doubled gain: epoch 0 must change
    // its digest while epoch 1 keeps its own.
    const ResponseSet fixed = loaded(ResponseKind::StationXml, put("d1.xml", edit(x, "<Value>750</Value>", "<Value>1500</Value>")), kBhz);
    EXPECT_EQ(epoch_key(fixed, 0), epoch_key(before, 0));
    EXPECT_NE(epoch_digest(fixed, 0), epoch_digest(before, 0));
    EXPECT_EQ(epoch_digest(fixed, 1), epoch_digest(before, 1));

    // 3E8 with blanks around it is the same number as 300000000.0, and the XML comment carries no
    // value. Equal digests therefore show that they are made from the values read, not from the
    // file's text.
    std::string same = edit(x, "<Value>300000000.0</Value>", "<Value> 3E8 </Value>");
    same = edit(same, "<Response>", "<Response>\n<!-- checked -->");
    const ResponseSet again = loaded(ResponseKind::StationXml, put("d2.xml", same), kBhz);
    EXPECT_EQ(again.digests, before.digests);
    // The RESP twin states the same values.
    EXPECT_EQ(loaded(ResponseKind::Resp, fixture("multi.resp"), kBhz).digests, before.digests);
}

TEST(Notes, GainsOffTheSensitivityAndEpochsThatOverlap) {
    std::string x = slurp(fixture("multi.xml"));
    // The first epoch states 10 times its stages' product; it runs on past the second's start.
    x = edit(x, "<Value>300000000.0</Value>", "<Value>3000000000.0</Value>");
    // With the later end the first epoch covers 2015-04-10T12:00 to 2016-01-01 together with the
    // second, which starts at that first instant.
    x = edit(x, "endDate=\"2015-04-10T12:00:00Z\"", "endDate=\"2016-01-01T00:00:00Z\"");
    // A third epoch starting with the second.
    const std::size_t a = x.find("      <Channel code=\"BHZ\" locationCode=\"\" startDate=\"2015-04-10T12:00:00Z\">");
    // The block from a to b runs from BHZ's second epoch up to the first BHN channel. Inserted at
    // b, the copy directly follows its original, so it is the later one in the file and becomes
    // epoch 2.
    const std::size_t b = x.find("      <Channel code=\"BHN\"");
    x.insert(b, x.substr(a, b - a));
    const std::string path = put("notes.xml", x);
    const ResponseSet set = loaded(ResponseKind::StationXml, path, kBhz);
    ASSERT_EQ(set.epochs.size(), 3u);
    const std::string who = path + ", XX.FIX..BHZ";
    // The whole vector is compared, so the order of the notes counts too. 2.99978e+08 / 3e+09 - 1
    // is -0.900, hence -90.0%. The line numbers hold because the edits above add no lines ahead of
    // the copied block, which is 50 lines long and so starts at 58 + 50 = 108. The third epoch
    // overlaps the first as well, but no note of that pair is expected.
    EXPECT_EQ(set.notes, (std::vector<std::string>{
                             who + " (epoch 2010-01-01T00:00:00 to 2016-01-01T00:00:00): the stage gains multiply "
                                   "to 2.99978e+08 at 1 Hz, -90.0% from the stated sensitivity 3e+09; the "
                                   "correction holds the stated one",
                             who + ": the epochs 2010-01-01T00:00:00 to 2016-01-01T00:00:00 (line 8) and "
                                   "2015-04-10T12:00:00 to open end (line 58) overlap; where both cover a window, "
                                   "the one that starts later is used",
                             who + ": two epochs start at 2015-04-10T12:00:00, 2015-04-10T12:00:00 to open end "
                                   "(line 58) and 2015-04-10T12:00:00 to open end (line 108); where both cover a "
                                   "window, the one later in the file is used",
                         }));
    // As the notes say.
    EXPECT_EQ(epoch_at(set, resp::days_from_civil(2015, 6, 1) * resp::kDay), 2);
    // The channel beside it is sound: no notes.
    EXPECT_TRUE(loaded(ResponseKind::StationXml, path, kBhn).notes.empty());
}

TEST(Notes, AnA0DerivedOncePerStageAndEpoch) {
    std::string r = slurp(fixture("multi.resp"));
    const std::string a0 = "B053F07     A0 normalization factor:               2.5007894497E+02";
    // The inner edit runs first and removes the first match, so the outer one finds the next, in
    // the following epoch. One zero is written 0 and the other 0.0; both must count as not given.
    r = edit(edit(r, a0, "B053F07     A0 normalization factor:               0"), a0,
             "B053F07     A0 normalization factor:               0.0");
    const std::string path = put("RESP.a0", r);
    const ResponseSet set = loaded(ResponseKind::Resp, path, kBhz);
    ASSERT_EQ(set.notes.size(), 2u);
    // 250.079 is the removed 2.5007894497E+02 to six digits: the derived factor comes back to the
    // one the file stated.
    EXPECT_EQ(set.notes[0], path + ", XX.FIX..BHZ (epoch 2010-01-01T00:00:00 to 2015-04-10T12:00:00): stage 1: the "
                                   "normalization factor A0 is 0 or not given; it is taken as 1/|H(fn)| = 250.079, "
                                   "which makes the poles and zeros 1 at fn = 1 Hz");
    EXPECT_NE(set.notes[1].find("(epoch 2015-04-10T12:00:00 to open end): stage 1: the normalization factor A0"),
              std::string::npos);
    // Corrected as the published A0 corrects.
    const ResponseSet stated = loaded(ResponseKind::Resp, fixture("multi.resp"), kBhz);
    std::vector<double> f = {0.01, 0.1, 1.0, 10.0};
    Correction c0, c1;
    correction_for(stated, 1, f, c0);
    correction_for(set, 1, f, c1);
    // The stated A0 has 11 digits, so rounding puts it off by about 2 parts in 10^11 at most,
    // which stays far inside 1e-9 even when squared for power. The ratio makes the tolerance
    // relative at every frequency.
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(c1.factor[i] / c0.factor[i], 1.0, 1e-9) << f[i];
}

TEST(Correction, PressureInPascalOtherUnitsAsTheyAre) {
    const std::string r = slurp(fixture("multi.resp"));
    auto with_units = [&](const std::string& name, const std::string& units) {
        // Unlike edit, the loop replaces every occurrence. 35 is the length of the text searched
        // for, and the loop ends because none of the units put in contains that text.
        std::string t = r;
        for (std::size_t p; (p = t.find("M/S - Velocity in Meters Per Second")) != std::string::npos;)
            t.replace(p, 35, units);
        return loaded(ResponseKind::Resp, put(name, t), kBhz);
    };
    const struct {
        const char* units;
        const char* power;
        // The factors apply to power, so a unit's scale enters squared: 1 hPa or 1 mbar is 100 Pa
        // and gives 1e4, 1 kPa is 1000 Pa and gives 1e6. Volts and counts are not converted and
        // keep ratio 1, with their own name in parentheses.
        double ratio;  // of the factors to those of PA
    } cases[] = {{"PA - Pascals", "Pa^2/Hz", 1},       {"pa", "Pa^2/Hz", 1},
                 {"HPA - Hectopascals", "Pa^2/Hz", 1e4}, {"mbar", "Pa^2/Hz", 1e4},
                 {"KPA", "Pa^2/Hz", 1e6},              {"V - Volts", "(V)^2/Hz", 1},
                 {"COUNTS", "(COUNTS)^2/Hz", 1}};
    const std::vector<double> f = {0.01, 1.0, 20.0};
    Correction pa;
    correction_for(with_units("RESP.pa", "PA"), 0, f, pa);
    for (const auto& c : cases) {
        Correction k;
        // Each case overwrites the same file, which works because with_units has read it before
        // the next case writes.
        correction_for(with_units("RESP.units", c.units), 0, f, k);
        EXPECT_EQ(k.units, c.power) << c.units;
        for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(k.factor[i] / pa.factor[i], c.ratio, 1e-9 * c.ratio) << c.units;
    }
    // Ground motion ends as acceleration, as before.
    Correction v;
    correction_for(loaded(ResponseKind::Resp, fixture("multi.resp"), kBhz), 0, f, v);
    EXPECT_EQ(v.units, "(m/s^2)^2/Hz");
    // Going from velocity to acceleration multiplies the amplitude by 2 pi f and the power by its
    // square. f[1] is 1 Hz, so the ratio to the unconverted pascal factor is 4 pi^2, about 39.5.
    EXPECT_NEAR(v.factor[1] / pa.factor[1], 4 * M_PI * M_PI, 1e-9);
}

TEST(ResponseSource, OneReadingServesEveryChannelAsLoadResponsesDoes) {
    for (ResponseKind kind : {ResponseKind::StationXml, ResponseKind::Resp}) {
        const std::string path = fixture(kind == ResponseKind::Resp ? "multi.resp" : "multi.xml");
        ResponseSource src;
        std::string err;
        ASSERT_TRUE(src.load(kind, path, err)) << err;
        EXPECT_EQ(src.kind(), kind);
        EXPECT_EQ(src.file(), path);
        // The third id is BHZ again, in lower case and with "--" for the empty location; it must
        // find the same epochs.
        for (const ChannelId& c : {kBhz, kBhn, ChannelId{"xx", "fix", "--", "bhz"}}) {
            ResponseSet s;
            ASSERT_TRUE(src.set_for(c, s, err)) << err;
            const ResponseSet one = loaded(kind, path, c);
            EXPECT_EQ(s.epochs.size(), one.epochs.size());
            EXPECT_EQ(s.digests, one.digests);
            EXPECT_EQ(s.notes, one.notes);
            EXPECT_EQ(s.cal.size(), s.epochs.size());
            EXPECT_EQ(s.file, path);
        }
        ResponseSet s;
        EXPECT_FALSE(src.set_for(ChannelId{"XX", "FIX", "", "LHZ"}, s, err));
        EXPECT_EQ(err, path + ": no response of channel XX.FIX..LHZ (it holds XX.FIX..BHZ, XX.FIX.10.BHN)");
        std::string one;
        EXPECT_FALSE(load_responses(kind, path, ChannelId{"XX", "FIX", "", "LHZ"}, s, one));
        // Both ways of asking must refuse in the same words.
        EXPECT_EQ(one, err);
        // Read for one channel, the source answers for that one alone.
        ASSERT_TRUE(src.load(kind, path, err, &kBhn)) << err;
        EXPECT_TRUE(src.set_for(kBhn, s, err)) << err;
        EXPECT_FALSE(src.set_for(kBhz, s, err));
        // BHZ is in the file but was not read this time, so the message must differ from the one
        // for a channel the file does not hold.
        EXPECT_EQ(err, path + ": read for one channel, not for XX.FIX..BHZ");
    }
}

TEST(ResponseSource, AFaultOfOneChannelIsThatChannelsAlone) {
    const std::string x = slurp(fixture("multi.xml"));
    // BHN's stage 2 becomes a response list.
    const std::size_t at = x.find("<Stage number=\"2\">", x.find("code=\"BHN\""));
    // The search starts at BHN's code, so BHZ's stages are passed over. The new element goes in
    // front of stage 2, which stays, and carries the number 4 that the error names. The insertion
    // works on a copy, as x is cut up again below.
    const std::string path = put("fault.xml", std::string(x).insert(at, "<Stage number=\"4\"><ResponseList/></Stage>"));
    ResponseSource src;
    std::string err;
    ASSERT_TRUE(src.load(ResponseKind::StationXml, path, err)) << err;
    ResponseSet s;
    EXPECT_TRUE(src.set_for(kBhz, s, err)) << err;
    EXPECT_EQ(s.epochs.size(), 2u);
    // The load above succeeded despite the fault; it comes out only when the faulty channel is
    // asked for, in the same words as load_responses gives.
    EXPECT_FALSE(src.set_for(kBhn, s, err));
    std::string alone;
    EXPECT_FALSE(load_responses(ResponseKind::StationXml, path, kBhn, s, alone));
    EXPECT_EQ(err, alone);
    EXPECT_NE(err.find("stage 4 is a response list"), std::string::npos) << err;
    // A file that is wrong as a whole fails the load.
    EXPECT_FALSE(src.load(ResponseKind::StationXml, put("broken.xml", x.substr(0, 400)), err));
    EXPECT_NE(err.find("not well-formed XML"), std::string::npos) << err;
    EXPECT_FALSE(src.load(ResponseKind::StationXml, ::testing::TempDir() + "/correction_missing.xml", err));
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with these words.
    EXPECT_EQ(err.rfind("cannot open ", 0), 0u) << err;
}

TEST(ResponseSource, ATableServesEveryChannelAndNoneGivesEmptySets) {
    // The dates are year.month and day: 2003.0312 is 12 March 2003, as the epoch key below shows,
    // not day 312 of the year.
    const std::string t =
        "2003.0312   2005.0601\n 1\n  1.00000     0.159155    \n  1000.00     0.159155    \n"
        " 2\n -1.00000      1.00000    \n -1.00000     -1.00000    \n 2\n"
        "       0.           0.    \n       0.           0.    \n";
    const std::string path = put("table.pz", t);
    ResponseSource src;
    std::string err;
    ASSERT_TRUE(src.load(ResponseKind::Table, path, err)) << err;
    // The table names no channel, so even an id unrelated to the fixtures gets its one epoch.
    for (const ChannelId& c : {kBhz, ChannelId{"AA", "BB", "", "CC"}}) {
        ResponseSet s;
        ASSERT_TRUE(src.set_for(c, s, err)) << err;
        ASSERT_EQ(s.epochs.size(), 1u);
        EXPECT_EQ(epoch_key(s, 0), "pole-zero table epoch 1 2003-03-12T00:00:00");
        EXPECT_EQ(s.digests.size(), 1u);
    }
    ASSERT_TRUE(src.load(ResponseKind::None, "", err));
    ResponseSet s;
    s.file = "old";
    ASSERT_TRUE(src.set_for(kBhz, s, err));
    EXPECT_EQ(s.kind, ResponseKind::None);
    EXPECT_TRUE(s.epochs.empty());
    // With no epochs, the index from epoch_at can go straight to epoch_digest, which answers with
    // an empty text.
    EXPECT_EQ(epoch_digest(s, epoch_at(s, 0)), "");
}
