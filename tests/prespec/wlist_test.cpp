// wlist_test.cpp - the end of a window list: after whole records, inside a record cut short, and
// inside a quote left open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "abend_capture.h"
#include "wlist.h"

namespace {

// Each case writes nine header lines and a body to a temporary list, reads it with readlist on
// unit 1 and checks the return value, the number of windows, the exact text on standard error and
// that unit 1 is closed again. An empty note stands for a return of true and a silent run;
// otherwise readlist returns false but keeps the windows read before the bad record.
const std::string kHeader(" header\n header\n header\n header\n header\n header\n header\n header\n"
                          " header\n");
// One whole record: two codes, then two groups of six numbers. A body that stops before the last
// number leaves its record cut short.
const std::string kPfo = "PFO  II 94  1  2  3  4   5.0  94  1  2  5  6   7.0\n";

prespec::Windows w;

struct EndCase {
    const char* what;
    std::string body;   // the list after its header
    int n;              // windows read
    const char* note;   // the standard error line from "window record" on; "" for none
};

TEST(ReadList, EndOfListAfterOrInsideARecord) {
    // The list follows the rules of Fortran list-directed input: a record may run over several
    // lines, 2*KIP stands for KIP twice, nothing before a comma leaves the old value in place, and
    // a doubled quote inside quotes is one quote. The record number in a note is one more than the
    // windows read: after a single kPfo the bad record is number 2.
    const EndCase cases[] = {
        {"whole records, then blank lines", kPfo + kPfo + "\n   \n\t\n", 2, ""},
        {"a whole last record over two lines", "PFO II 94 1 2 3 4 5.0\n 94 1 2 5 6 7.0\n", 1, ""},
        {"a last record cut short", kPfo + "ANMO IU 94  3  1 10\n", 1,
         "window record 2 (station ANMO): cut short by the end of the list; the window is not used"},
        {"cut short after a record over two lines",
         "PFO II 94 1 2 3 4 5.0\n 94 1 2 5 6 7.0\nKIP  IU 94\n  3\n", 1,
         "window record 2 (station KIP): cut short by the end of the list; the window is not used"},
        {"a station alone", kPfo + kPfo + kPfo + "TLY\n", 3,
         "window record 4 (station TLY): cut short by the end of the list; the window is not used"},
        {"an empty station keeps the last one read", kPfo + ", II 94 3\n", 1,
         "window record 2 (station PFO): cut short by the end of the list; the window is not used"},
        {"a quoted station", kPfo + "'TL''Y' IU 94\n", 1,
         "window record 2 (station TL'Y): cut short by the end of the list; the window is not used"},
        {"a station under a repeat count", "2*KIP 94 1\n", 0,
         "window record 1 (station KIP): cut short by the end of the list; the window is not used"},
        {"a quote inside a bare code opens nothing", "PF'O II 1\n", 0,
         "window record 1 (station PF'O): cut short by the end of the list; the window is not used"},
        {"a quote left open takes the records after it",
         kPfo + "KIP  'IU 94  2 15  6  5  30.5  94  2 15  8  5  59.9\n" + kPfo + kPfo, 1,
         "window record 2 (station KIP): a quote left open runs to the end of the list; this "
         "window and any after it are not used"},
        {"a quote left open in the station", "'ANMO IU 94\n" + kPfo, 0,
         "window record 1 (station ANMO): a quote left open runs to the end of the list; this "
         "window and any after it are not used"},
    };
    char dir[] = "/tmp/wlist_test_XXXXXX";
    // mkdtemp writes the final name over the X's, so dir has to be a writable array and the list
    // path can be built only afterwards.
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string list = std::string(dir) + "/qwlist";
    for (const EndCase& c : cases) {
        std::FILE* f = std::fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = kHeader + c.body;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);

        textio::testing::AbendCapture abends;
        // It has to exist before readlist runs, or the note would escape it. As a local of the
        // loop body it ends with its case, so no text carries over to the next one.
        textio::testing::OutputCapture err(2);
        // w is shared by the cases, so it is emptied first and the count below comes from this
        // list alone.
        w = prespec::Windows{};
        const bool whole = prespec::readlist(1, list, w);
        const std::string note = c.note;
        EXPECT_EQ(whole, note.empty()) << c.what;
        EXPECT_EQ(w.n, c.n) << c.what;
        if (note.empty())
            EXPECT_EQ(err.text(), "") << c.what;
        else
            EXPECT_EQ(err.text(), "windowcut: window list " + list + ", " + note + "\n") << c.what;
        EXPECT_FALSE(textio::is_open(1)) << c.what;
    }
    std::remove(list.c_str());
    ::rmdir(dir);
}

}  // namespace
