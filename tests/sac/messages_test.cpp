// messages_test.cpp - message building and writing (lines of 150 and 160 characters, prefixes, the
// bell) and the catalogue under $SACAUX with its silent failures.
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "abend_capture.h"
#include "sac_fixture.h"

namespace {

using sactest::Got;
using sactest::SacTest;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class MessageTest : public SacTest {
protected:
    void SetUp() override {
        // The base SetUp has to run first, because inimsg reads the catalogue that the fixture
        // puts in place. These tests call setmsg and apcmsg directly, without going through rsac1.
        SacTest::SetUp();
        sac::inimsg();  // loads the fixture's catalogue
    }
};

TEST(Indexb, EndsAtLastNonBlankBeforeAnyNul) {
    // The result is the length up to the last non-blank, so leading and inner blanks count: "  a b
    // " gives 5. Views holding a NUL need an explicit length, or the literal would end at the NUL.
    // In "ab \0 " the NUL cuts the text to "ab ", whose trailing blank then goes, leaving 2.
    struct { std::string_view s; int n; } cases[] = {
        {"abc  ", 3}, {"  a b ", 5}, {"     ", 0}, {"", 0},
        {std::string_view("ab\0cd", 5), 2}, {std::string_view("\0abc", 4), 0},
        {std::string_view("ab \0 ", 5), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(sac::indexb(c.s), c.n) << '"' << c.s << '"';
}

TEST_F(MessageTest, TypeFromTheFirstLetterAndItsPrefix) {
    // Case does not matter, and an unknown letter or an empty type counts as output. Only errors
    // ring the bell, and only errors and warnings carry a prefix.
    struct { const char* type; int t; const char* line; } cases[] = {
        {"ERROR", sac::kMsgError, "\aERROR: piece\n"},
        {"error", sac::kMsgError, "\aERROR: piece\n"},
        {"Warning", sac::kMsgWarning, "WARNING: piece\n"},
        {"output", sac::kMsgOutput, "piece\n"},
        {"COMMANDS", sac::kMsgCommand, "piece\n"},
        {"m", sac::kMsgMacro, "piece\n"},
        {"processed", sac::kMsgProcessed, "piece\n"},
        {"xyz", sac::kMsgOutput, "piece\n"},
        {"", sac::kMsgOutput, "piece\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Each setmsg must start a fresh message: if the previous case's piece stayed, the exact
        // comparison below would fail.
        sac::setmsg(c.type, 5);  // numbers up to 99 bring no catalogue text
        EXPECT_EQ(sac::msg.type, c.t);
        sac::apcmsg("piece");
        EXPECT_EQ(captured([] { sac::wrtmsg(6); }), c.line);
    }
}

TEST_F(MessageTest, PiecesJoinedByOneBlankIntegersLeftAdjusted) {
    const std::string out = captured([] {
        sac::setmsg("ERROR", 801);
        sac::apcmsg("name.sac   ");
        sac::apimsg(42);
        sac::apimsg(-7);
        sac::apcmsg("   ");  // an all-blank piece still takes its separator
        sac::apimsg(123456789);  // does not fit 8 columns
        sac::apcmsgnum(108);
        sac::wrtmsg(6);
    });
    // Two blanks stand before the asterisks: one is the separator of the all-blank piece, which
    // adds nothing else, and one belongs to the number. The nine digits of 123456789 overflow the
    // eight columns and become eight asterisks. The last piece is the catalogue text of number
    // 108, not the number itself.
    EXPECT_EQ(out, "\aERROR: File is not evenly spaced: name.sac 42 -7  ******** File does not exist:\n");
}

TEST_F(MessageTest, CatalogueLookupFallsBackToTheNumber) {
    // A number without an entry is shown right-adjusted in five columns after "Number", so 802
    // gets two blanks and 12345 none. The six digits of 123456 do not fit and turn into five
    // asterisks.
    struct { int n; std::string_view text; } cases[] = {
        {801, "File is not evenly spaced:"}, {802, "Number  802"}, {12345, "Number12345"},
        {-5, "Number   -5"}, {123456, "Number*****"}, {0, "Number    0"},
    };
    for (const auto& c : cases) {
        textio::FText<sac::kMsgLen> t;
        sac::getmsg(c.n, t);
        EXPECT_EQ(t, c.text) << c.n;
    }
}

// Lines of the message (trimmed) after appending pieces of the given lengths.
std::vector<std::string> lines_after(std::initializer_list<std::pair<char, int>> pieces) {
    // Type output with number 0 brings neither prefix nor catalogue text, so the lines hold
    // nothing but the pieces.
    sac::setmsg("OUTPUT", 0);
    for (const auto& [c, n] : pieces) sac::apcmsg(std::string(static_cast<std::size_t>(n), c));
    std::vector<std::string> out;
    for (int l = 0; l < sac::msg.nlines; ++l) {
        const auto v = sac::msg.line[static_cast<std::size_t>(l)].view();
        // The view is padded with blanks, so indexb cuts it back to the text. A line that was
        // passed over comes out as an empty string.
        out.emplace_back(v.substr(0, static_cast<std::size_t>(sac::indexb(v))));
    }
    return out;
}

TEST_F(MessageTest, FirstLineHolds150CharactersTheOthers160) {
    // The piece plus its separator must fit: 149 on the first line, 159 on the others.
    EXPECT_EQ(lines_after({{'a', 149}}), (std::vector<std::string>{repeat('a', 149)}));
    // 150 characters and a separator make 151, one too many for the first line, which stays empty
    // while the piece moves to the second.
    EXPECT_EQ(lines_after({{'a', 150}}), (std::vector<std::string>{"", repeat('a', 150)}));
    EXPECT_EQ(lines_after({{'a', 100}, {'b', 48}}), (std::vector<std::string>{repeat('a', 100) + " " + repeat('b', 48)}));
    // The first piece uses 101 columns with its separator. 48 more and a separator reach exactly
    // 150, as above; 49 would reach 151 and therefore start a new line.
    EXPECT_EQ(lines_after({{'a', 100}, {'b', 49}}), (std::vector<std::string>{repeat('a', 100), repeat('b', 49)}));
    EXPECT_EQ(lines_after({{'a', 150}, {'b', 8}}), (std::vector<std::string>{"", repeat('a', 150) + " " + repeat('b', 8)}));
    // On a later line the first piece uses 151 of 160 columns. Eight more characters with their
    // separator fill it to 160, while nine would need 161.
    EXPECT_EQ(lines_after({{'a', 150}, {'b', 9}}), (std::vector<std::string>{"", repeat('a', 150), repeat('b', 9)}));
    // A full-length piece takes a fresh line; one longer is cut to the line.
    EXPECT_EQ(lines_after({{'a', 160}}), (std::vector<std::string>{"", repeat('a', 160)}));
    EXPECT_EQ(lines_after({{'a', 200}}), (std::vector<std::string>{"", repeat('a', 160)}));
}

TEST_F(MessageTest, FifthLineIsReusedWhenAllAreFull) {
    // The empty first line and the pieces a to d use up all five lines. The e piece then replaces
    // d on the fifth, and f, needing 21 columns after the 151 of e, replaces e in turn. The first
    // four lines are kept.
    const auto l = lines_after({{'a', 150}, {'b', 150}, {'c', 150}, {'d', 150}, {'e', 150}, {'f', 20}});
    EXPECT_EQ(l, (std::vector<std::string>{"", repeat('a', 150), repeat('b', 150), repeat('c', 150), repeat('f', 20)}));
    // The message built by lines_after is still in sac::msg, so it can be written here. The empty
    // first line comes out as a bare newline.
    const std::string out = captured([] { sac::wrtmsg(6); });
    EXPECT_EQ(out, "\n" + repeat('a', 150) + "\n" + repeat('b', 150) + "\n" + repeat('c', 150) + "\n" + repeat('f', 20) + "\n");
}

TEST_F(SacTest, LongCatalogueTextStartsOnTheSecondLine) {
    const std::string text = repeat('t', 155);
    // With its separator the text needs 156 columns, too many for the first line but not for the
    // second. The file name would bring that line to 162, so it goes to the third.
    write_catalogue({{801, text}});
    // Reading by a relative name keeps the expected last line free of the scratch folder's own
    // path.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    auto f = sactest::ramp(10);
    f.seti(sacwrite::kLeven, 0);
    make("u.sac", f);
    const Got g = read("u.sac", 10);
    // Leave the scratch folder before the checks, so that later tests do not start inside it.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(g.nerr, sac::kNotEvenlySpaced);
    EXPECT_EQ(g.out, "\aERROR: \n" + text + "\nu.sac\n");
}

TEST_F(SacTest, WithoutACatalogueMessagesShowTheirNumber) {
    // The catalogue must be gone before the first read, since that read is what tries to load it.
    std::filesystem::remove(dir / "messages");
    auto f = sactest::ramp(12);
    const std::string name = make("f.sac", f);
    const Got g = read(name, 10);  // initialisation itself writes nothing
    EXPECT_EQ(g.nerr, sac::kShortRead);
    EXPECT_EQ(g.out, "WARNING: Number  803 " + name + "\n");
    f.seti(sacwrite::kLeven, 0);
    make("f.sac", f);
    EXPECT_EQ(read(name, 10).out, "\aERROR: Number  801 " + name + "\n");
    EXPECT_EQ(read(path("none.sac"), 10).out, "\aERROR: Number  108 " + path("none.sac") + "\n");
}

TEST_F(SacTest, CatalogueIsReadOnceEvenWhenTheFirstLoadFailed) {
    std::filesystem::remove(dir / "messages");
    const std::string missing = path("none.sac");
    EXPECT_EQ(read(missing, 10).out, "\aERROR: Number  108 " + missing + "\n");
    write_catalogue(sactest::kCatalogue);
    // The catalogue exists by now, but the failed attempt of the first read counts as the one
    // load. Only after reinitialise does a read look for it again.
    EXPECT_EQ(read(missing, 10).out, "\aERROR: Number  108 " + missing + "\n");
    reinitialise();
    EXPECT_EQ(read(missing, 10).out, "\aERROR: File does not exist: " + missing + "\n");
}

// Loads the catalogue text given and returns sacmsg's status; nothing may be written.
class CatalogueTest : public SacTest {
protected:
    // Writes the text and loads it. Tests that arrange the file or SACAUX themselves call load_now
    // alone.
    int load(const std::string& text) {
        write_catalogue_text(text);
        return load_now();
    }
    int load_now() {
        int nerr = -1;
        // Zeroed first, so that entries left by an earlier load cannot be mistaken for the result
        // of this one.
        sac::cat.count = 0;
        const std::string out = captured([&] { sac::sacmsg(nerr); });
        EXPECT_EQ(out, "");
        EXPECT_FALSE(textio::is_open(units::kSacFreeTop)) << "catalogue left open";
        return nerr;
    }
    // Looks the number up through getmsg, so a number without an entry gives its "Number" text,
    // while an entry with blank text gives an empty string.
    static std::string text_of(int n) {
        textio::FText<sac::kMsgLen> t;
        sac::getmsg(n, t);
        return std::string(t.trimmed());
    }
    // Builds consecutive records, the number in four columns, then a blank and the text. The text
    // repeats the number, so a lookup shows which record it came from.
    static std::string records(int first, int count) {
        std::string s;
        for (int n = first; n < first + count; ++n) {
            char line[32];
            std::snprintf(line, sizeof line, "%4d text %d\n", n, n);
            s += line;
        }
        return s;
    }
};

TEST_F(CatalogueTest, RecordsAreNumberBlankText) {
    const std::string text =
        " 801 first\n 801 second\n  12 twelve\n9999\n" + std::string("   7 ") + repeat('x', 160) + "tail\n";
    EXPECT_EQ(load(text), sac::kSuccess);
    std::ifstream back(dir / "messages", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), text);  // read, never cut
    // The second 801 and the record without text each take up an entry, which makes five.
    EXPECT_EQ(sac::cat.count, 5);
    EXPECT_EQ(text_of(801), "first");  // duplicates: the first wins
    EXPECT_EQ(text_of(12), "twelve");
    EXPECT_EQ(text_of(9999), "");      // a number alone: blank text
    EXPECT_EQ(text_of(7), repeat('x', 160));  // columns 6 to 165
}

TEST_F(CatalogueTest, FourHundredEntriesAtMost) {
    EXPECT_EQ(load(records(1, 399)), sac::kSuccess);
    EXPECT_EQ(sac::cat.count, 399);
    EXPECT_EQ(load(records(1, 400)), sac::kCatalogueFull);  // full before the end is seen
    EXPECT_EQ(sac::cat.count, 400);
    EXPECT_EQ(load(records(1, 401)), sac::kCatalogueFull);
    EXPECT_EQ(sac::cat.count, 400);
    EXPECT_EQ(text_of(400), "text 400");
    // Record 401 was never stored, so its lookup falls back to the number.
    EXPECT_EQ(text_of(401), "Number  401");
}

TEST_F(CatalogueTest, UnreadableRecordKeepsTheEntriesBeforeIt) {
    EXPECT_EQ(load(" 101 one\n 102 two\nabcd bad\n 103 three\n"), sac::kBadCatalogueRecord);
    EXPECT_EQ(sac::cat.count, 2);
    EXPECT_EQ(text_of(102), "two");
    // Loading stops at the record whose first columns are not a number, so 103 is missing although
    // its own record is well formed.
    EXPECT_EQ(text_of(103), "Number  103");
}

TEST_F(CatalogueTest, MissingOrUnopenableCatalogue) {
    std::filesystem::remove(dir / "messages");
    EXPECT_EQ(load_now(), sac::kNoSuchFile);
    EXPECT_EQ(sac::cat.count, 0);
    std::filesystem::create_directory(dir / "sock");
    // Each load reads SACAUX anew. Here the catalogue exists as a socket, which must give a
    // different status from a file that is absent.
    setenv("SACAUX", (dir / "sock").c_str(), 1);
    const std::string sock = (dir / "sock" / "messages").string();
    ASSERT_TRUE(sactest::make_socket(sock));
    EXPECT_EQ(load_now(), sac::kOpenFailed);
    EXPECT_EQ(sac::cat.count, 0);
}

TEST_F(CatalogueTest, PathMustFit128Characters) {
    // The directory may have 119 characters: with "/messages" the path has 128.
    std::string d = dir.string() + "/";
    // The subtraction is unsigned, so the scratch path with its slash must not be longer than 119
    // characters.
    d += repeat('d', 119 - d.size());
    ASSERT_EQ(d.size(), 119u);
    std::filesystem::create_directory(d);
    std::ofstream(d + "/messages") << " 801 from the long directory\n";
    setenv("SACAUX", d.c_str(), 1);
    EXPECT_EQ(load_now(), sac::kSuccess);
    EXPECT_EQ(text_of(801), "from the long directory");
    // Trailing blanks of the setting are not part of the directory.
    setenv("SACAUX", (d + "   ").c_str(), 1);
    EXPECT_EQ(load_now(), sac::kSuccess);

    // One character more gives a path of 129. The directory and its catalogue do exist, so only
    // the length can cause the refusal.
    const std::string d120 = d + "e";
    std::filesystem::create_directory(d120);
    std::ofstream(d120 + "/messages") << " 801 never read\n";
    setenv("SACAUX", d120.c_str(), 1);
    EXPECT_EQ(load_now(), sac::kCataloguePathTooLong);
    EXPECT_EQ(sac::cat.count, 0);
    setenv("SACAUX", (d + repeat('/', 20)).c_str(), 1);  // longer than the field itself
    EXPECT_EQ(load_now(), sac::kCataloguePathTooLong);
}

TEST_F(SacTest, UnsetSacauxEndsTheRunBeforeAnythingIsOpened) {
    unsetenv("SACAUX");
    std::vector<float> y(10, 1.0f);
    int nlen = 3, nerr = 0;
    float beg = 4, del = 5;
    textio::Abend end{};
    const std::string out = captured([&] {
        // expect_abend turns the end of the run into a value with status and report, so the test
        // process lives on and can check the caller's variables. The outer capture shows that
        // nothing reached standard output.
        end = textio::testing::expect_abend([&] { sac::rsac1(path("f.sac"), y, nlen, beg, del, 10, nerr); });
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.report, "ERROR: Environmental variable SACAUX not defined.\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(nlen, 3);
    // A unit can be held by a text file or by a byte-level file, so both are checked.
    EXPECT_FALSE(textio::is_open(units::kSacFreeTop));
    EXPECT_FALSE(sac::zbound(units::kSacFreeTop));
}

}  // namespace
