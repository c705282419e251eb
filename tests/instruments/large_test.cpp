// The readers on large generated files: every channel and epoch found with its values and lines,
// the same results and messages whatever the blocks a StationXML document arrives in, the faults of
// one channel kept for that channel, and the limit on one element.
#include "response.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace resp;

namespace {

// A document of `stations` stations of network XX (and one of network YY at the end), each with
// channels BHZ, BHN, BHE; BHZ has two epochs.  Channel k (in document order) has sensitivity
// 1e8 + k.  `lines` gets the line of each <Channel>.
std::string document(int stations, std::vector<int>& lines) {
    // The comment in this header mentions <Channel> on purpose: a reader that looks for the tag as
    // plain text would find a channel too many here. The CDATA section with </Channel> in each
    // channel sets the same trap for the end tag.
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.1\">\n"
                    "  <Source>generated</Source><!-- a comment with <Channel> in it -->\n";
    // The count of newlines written so far, so the next text starts on line + 1. It begins at 3
    // because the header holds three newlines and is not passed through add; a change to the
    // header's lines needs the same change here.
    int line = 3, k = 0;
    auto add = [&](const std::string& s) {
        for (char c : s) line += c == '\n';
        t += s;
    };
    // Writes one channel epoch of 12 lines, giving k to both the sensitivity and the stage gain,
    // so an epoch read with another one's values shows up at once.
    auto channel = [&](const char* code, const char* dates) {
        // Taken before the block is added, while line + 1 is still the line of its <Channel> tag.
        // In document(2) the first channel gets 8: three header lines, two of the network and two
        // of the station come before it.
        lines.push_back(line + 1);
        // snprintf cuts off what does not fit, so a longer template below needs a larger buffer,
        // or the channel loses its closing tags.
        char b[1024];
        std::snprintf(b, sizeof b,
                      "      <Channel code=\"%s\" locationCode=\"00\" %s>\n"
                      "        <Response><InstrumentSensitivity><Value>%d</Value><Frequency>1</Frequency>\n"
                      "          <InputUnits><Name>M/S</Name></InputUnits></InstrumentSensitivity>\n"
                      "          <Stage number=\"1\"><PolesZeros>\n"
                      "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
                      "            <NormalizationFactor>1</NormalizationFactor><NormalizationFrequency>1</NormalizationFrequency>\n"
                      "            <Zero><Real>0</Real><Imaginary>0</Imaginary></Zero>\n"
                      "            <Pole><Real>-1</Real><Imaginary>0</Imaginary></Pole>\n"
                      "          </PolesZeros><StageGain><Value>%d</Value><Frequency>1</Frequency></StageGain></Stage>\n"
                      "          <![CDATA[ </Channel> is text here ]]>\n"
                      "        </Response>\n"
                      "      </Channel>\n",
                      code, dates, 100000000 + k, 100000000 + k);
        add(b);
        // k runs on through stations and networks, so an epoch's index in document order gives its
        // value: epoch j of station s in XX has k = 4s + j.
        ++k;
    };
    for (int n = 0; n < 2; ++n) {
        add(std::string("  <Network code=\"") + (n == 0 ? "XX" : "YY") + "\">\n    <Description>d</Description>\n");
        // Station numbers start again at 0 in YY, so its S00000 differs from the one in XX by the
        // network code alone.
        for (int s = 0; s < (n == 0 ? stations : 1); ++s) {
            char b[128];
            std::snprintf(b, sizeof b, "    <Station code=\"S%05d\">\n      <Site><Name>x</Name></Site>\n", s);
            add(b);
            channel("BHZ", "startDate=\"2010-01-01T00:00:00\" endDate=\"2012-01-01T00:00:00\"");
            channel("BHZ", "startDate=\"2012-01-01T00:00:00\"");
            channel("BHN", "startDate=\"2010-01-01\"");
            channel("BHE", "startDate=\"2010-01-01\"");
            add("    </Station>\n");
        }
        add("  </Network>\n");
    }
    add("</FDSNStationXML>\n");
    return t;
}

// The document handed over `block` bytes at a time.
bool streamed(const std::string& text, std::size_t block, const ChannelCode* channel,
              std::vector<Response>& epochs, std::string& err, std::vector<ChannelCode>* held = nullptr,
              std::vector<Refusal>* refused = nullptr) {
    std::size_t at = 0;
    Pull pull = [&](char* buf, std::size_t n) -> long {
        // The last block may be shorter than asked for, and after it each call returns 0 for the
        // end of the text. With 10 bytes in blocks of 7 the calls return 7, 3 and 0.
        n = std::min(n, text.size() - at);
        std::memcpy(buf, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
    return read_stationxml_stream(pull, block, "big.xml", channel, epochs, err, held, refused);
}

// What a reading found, in one text to compare.
std::string summary(bool ok, const std::vector<Response>& e, const std::string& err) {
    // The epochs are listed after a failure too, so two readings that fail with the same message
    // must also leave the same epochs behind. The digest stands for the values of the response,
    // and line and start time are added because they are not part of it.
    std::string s = ok ? "ok\n" : "failed: " + err + "\n";
    for (const Response& r : e)
        s += r.channel.text() + " " + time_text(r.start) + " line " + std::to_string(r.line) + " " + digest(r) + "\n";
    return s;
}

}  // namespace

TEST(LargeStationXml, EveryChannelWithItsValuesAndLine) {
    std::vector<int> lines;
    // 3001 stations of four epochs each make the 12004.
    const std::string doc = document(3000, lines);  // 12004 channel epochs, some 6 MB
    std::vector<Response> e;
    std::vector<ChannelCode> held;
    std::string err;
    ASSERT_TRUE(read_stationxml(doc, "big.xml", nullptr, e, err, &held)) << err;
    ASSERT_EQ(e.size(), lines.size());
    // Three codes a station, not four: the two epochs of BHZ share one code and are held once.
    ASSERT_EQ(held.size(), 3u * 3001u);
    EXPECT_EQ(held.front().text(), "XX.S00000.00.BHZ");
    EXPECT_EQ(held.back().text(), "YY.S00000.00.BHE");
    for (std::size_t k = 0; k < e.size(); ++k) {
        // Exact comparison is sound here: whole numbers of this size have an exact double.
        ASSERT_EQ(e[k].sensitivity, 1e8 + static_cast<double>(k)) << k;
        ASSERT_EQ(e[k].stages.at(0).gain, 1e8 + static_cast<double>(k)) << k;
        ASSERT_EQ(e[k].line, lines[k]) << k;
    }
    // Index 4 * 1234 + 1 = 4937 is the second epoch of BHZ in station S01234, the one that starts
    // in 2012.
    EXPECT_EQ(e[4 * 1234 + 1].channel.text(), "XX.S01234.00.BHZ");
    EXPECT_EQ(time_text(e[4 * 1234 + 1].start), "2012-01-01T00:00:00");
    // One channel out of them all.
    ChannelCode c{"xx", "s02999", "00", "bhe"};
    // The code is given in lower case and must still match the document's upper case. The vector
    // still holds 12004 epochs at this point, so the size of 1 also shows that a reading replaces
    // what was there.
    ASSERT_TRUE(read_stationxml(doc, "big.xml", &c, e, err)) << err;
    ASSERT_EQ(e.size(), 1u);
    // BHE is the fourth epoch of its station, hence + 3: k = 11999.
    EXPECT_EQ(e[0].sensitivity, 1e8 + 4 * 2999 + 3);
    // The same document in blocks of any size.
    std::vector<Response> s;
    std::vector<ChannelCode> sheld;
    // Read whole again, since e was narrowed to a single channel above.
    ASSERT_TRUE(read_stationxml(doc, "big.xml", nullptr, e, err)) << err;
    // 4093 is odd and no multiple of a line or station length, so the block ends fall at ever
    // different places in the markup.
    ASSERT_TRUE(streamed(doc, 4093, nullptr, s, err, &sheld)) << err;
    EXPECT_EQ(summary(true, s, ""), summary(true, e, ""));
    EXPECT_EQ(sheld.size(), held.size());
}

TEST(LargeStationXml, BlocksOfAnySizeGiveTheSameResultsAndMessages) {
    std::vector<int> lines;
    const std::string doc = document(2, lines);
    auto cut = [&](const std::string& from, const std::string& to, int nth = 0) {
        std::string t = doc;
        std::size_t p = t.find(from);
        while (nth-- > 0) p = t.find(from, p + 1);
        EXPECT_NE(p, std::string::npos) << from;
        return t.replace(p, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        const char* msg;  // "" when the document is read
    } cases[] = {
        {"whole", doc, ""},
        {"truncated in a channel", doc.substr(0, doc.find("<Pole>", 2000)),
         "big.xml line 39: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        {"truncated in a comment", doc.substr(0, doc.find("<Channel> in it") + 3),
         "big.xml line 3: not a StationXML document: not well-formed XML (Error parsing comment)"},
        {"truncated after the root", doc.substr(0, doc.size() - 3),
         "big.xml line 163: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        {"a channel closed by a station's end tag", cut("      </Channel>\n    </Station>", "    </Station>"),
         "big.xml line 55: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        {"a station's end tag misspelt", cut("    </Station>", "    </Statoin>", 1),
         "big.xml line 107: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        // The station is parsed after its channels; its fault comes first in the document.
        {"a fault of a station before one of its channel",
         cut("<Site><Name>x</Name></Site>", "<Site><Name>x</Nmae></Site>", 1).replace(
             doc.find("<Real>-1</Real>", doc.find("S00001")) + 8, 6, "</Reel>"),
         "big.xml line 58: not a StationXML document: not well-formed XML (Start-end tags mismatch)"},
        {"a malformed number", cut("<Value>100000005</Value>", "<Value>1e8x</Value>"),
         "big.xml line 72: channel XX.S00001.00.BHZ (epoch 2012-01-01T00:00:00 to open end): expected a number "
         "in <Value>, found \"1e8x\""},
        {"a second root", doc + "<FDSNStationXML/>\n", ""},
        {"another root", "<?xml version=\"1.0\"?>\n<!DOCTYPE x [ <!ENTITY e \"<Network>\"> ]>\n<Other><Network/></Other>",
         "big.xml line 3: not a StationXML document: its root element is <Other>, expected <FDSNStationXML>"},
        {"no element", "just text\n", "big.xml line 1: not a StationXML document: not well-formed XML (No document element found)"},
    };
    for (const auto& c : cases) {
        // The reading of the whole text is the reference. It is checked against the literal
        // message once, and the streamed readings are then compared with it, so a case states its
        // message in one place.
        std::vector<Response> whole;
        std::string err;
        const bool ok = read_stationxml(c.text, "big.xml", nullptr, whole, err);
        EXPECT_EQ(ok, c.msg[0] == '\0') << c.what;
        if (!ok) {
            EXPECT_EQ(err, c.msg) << c.what;
        }
        const std::string want = summary(ok, whole, err);
        // Blocks of one byte split every tag, comment mark and number; the larger ones leave some
        // whole and split others. The generated document is longer than 1000 bytes, so it takes
        // several blocks even at the largest size.
        for (std::size_t block : {1u, 2u, 7u, 64u, 1000u}) {
            std::vector<Response> e;
            std::string serr;
            const bool sok = streamed(c.text, block, nullptr, e, serr);
            EXPECT_EQ(summary(sok, e, serr), want) << c.what << ", blocks of " << block;
        }
    }
}

TEST(LargeStationXml, AFaultyChannelIsKeptForThatChannel) {
    std::vector<int> lines;
    std::string doc = document(50, lines);
    // Station S00007's BHN holds a response list; the rest is sound.
    const std::size_t at = doc.find("<Channel code=\"BHN\"", doc.find("<Station code=\"S00007\">"));
    const std::size_t stage = doc.find("<Stage number=\"1\">", at);
    // The insertion adds no newline, so the lines of all later channels stay as generated.
    doc.insert(stage, "<Stage number=\"2\"><ResponseList/></Stage>");
    std::vector<Response> e;
    std::vector<Refusal> refused;
    std::string err;
    ASSERT_TRUE(read_stationxml(doc, "big.xml", nullptr, e, err, nullptr, &refused)) << err;
    // BHN has one epoch, so refusing the channel takes exactly one from the total.
    EXPECT_EQ(e.size(), lines.size() - 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].channel.text(), "XX.S00007.00.BHN");
    // The message is the one a reading of that channel alone gives.
    std::vector<Response> one;
    EXPECT_FALSE(read_stationxml(doc, "big.xml", &refused[0].channel, one, err));
    EXPECT_EQ(refused[0].err, err);
    EXPECT_NE(err.find("stage 2 is a response list"), std::string::npos) << err;
    // Without the list of refusals, the fault ends the reading of every channel.
    EXPECT_FALSE(read_stationxml(doc, "big.xml", nullptr, e, err));
    // The vector held the epochs of the first reading, so being empty shows that a failed reading
    // clears it and does not leave old or partial results.
    EXPECT_TRUE(e.empty());
}

TEST(LargeStationXml, AnElementLargerThanTheLimitIsRefused) {
    std::vector<int> lines;
    const std::string doc = document(2, lines);
    // The padding alone is as long as the limit, so whatever stands around it takes the element
    // over. It has no newline, which keeps the line numbers of the document.
    const std::string pad(kMaxStationXmlElementBytes, ' ');
    std::string big = doc;
    big.insert(big.find("<Response>", big.find("S00001")), "<!--" + pad + "-->");
    std::vector<Response> e;
    std::string err;
    EXPECT_FALSE(read_stationxml(big, "big.xml", nullptr, e, err));
    EXPECT_EQ(err, "big.xml line 59: not a StationXML document this reader takes: it holds a <Channel> larger "
                   "than 64 MiB, more than any channel's response");
    // Text outside any element counts for the document.
    EXPECT_FALSE(read_stationxml(pad + "x" + doc, "big.xml", nullptr, e, err));
    EXPECT_EQ(err, "big.xml line 1: not a StationXML document this reader takes: it holds no element in its "
                   "first 64 MiB");
}

TEST(LargeResp, EveryEpochAndAFaultyChannelKeptForItself) {
    // Station S01717's sensor has its pole at the origin, no A0 and 0 Hz to normalise at: nothing
    // to derive A0 from.
    std::string t;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        // All three values must be 0 together: at 0 Hz a pole at the origin makes the response
        // infinite, and an A0 of 0 asks for it to be derived from just that.
        const bool bad = k == 1717;
        char b[1024];
        std::snprintf(b, sizeof b,
                      "B050F03     Station:     S%05d\nB050F16     Network:     XX\nB052F03     Location:    ??\n"
                      "B052F04     Channel:     BHZ\nB052F22     Start date:  2010,001\nB052F23     End date:    No Ending Time\n"
                      "B053F03     Transfer function type:                A\nB053F04     Stage sequence number:                 1\n"
                      "B053F05     Response in units lookup:              M/S\nB053F07     A0 normalization factor:               %s\n"
                      "B053F08     Normalization frequency:               %s\nB053F09     Number of zeroes:                      0\n"
                      "B053F14     Number of poles:                       1\nB053F15-18    0  %s  0\n"
                      "B058F03     Stage sequence number:                 0\nB058F04     Sensitivity:                           %d\n"
                      "B058F05     Frequency of sensitivity:              1\n",
                      k, bad ? "0" : "1", bad ? "0" : "1", bad ? "0" : "-1", 1000 + k);
        t += b;
    }
    std::vector<Response> e;
    std::vector<ChannelCode> held;
    std::vector<Refusal> refused;
    std::string err;
    ASSERT_TRUE(read_resp(t, "RESP.big", nullptr, e, err, &held, &refused)) << err;
    ASSERT_EQ(held.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(held[1717].text(), "XX.S01717..BHZ");
    ASSERT_EQ(e.size(), static_cast<std::size_t>(n - 1));
    // From index 1717 on, the epochs have moved up by one to close the gap of the refused channel:
    // e[1717] is station S01718, with sensitivity 2718.
    for (int k = 0; k < n - 1; ++k)
        ASSERT_EQ(e[static_cast<std::size_t>(k)].sensitivity, 1000 + k + (k >= 1717)) << k;
    ASSERT_EQ(refused.size(), 1u);
    std::vector<Response> one;
    EXPECT_FALSE(read_resp(t, "RESP.big", &refused[0].channel, one, err));
    EXPECT_EQ(refused[0].err, err);
    // Each epoch takes 17 lines, so the refused one starts after 17 * 1717 = 29189 lines; the
    // message names its seventh, the transfer function type that opens the stage.
    EXPECT_EQ(err, "RESP.big line 29196: XX.S01717..BHZ stage 1: the normalization factor A0 is 0 or not given, "
                   "and the poles and zeros give infinity at the normalization frequency 0 Hz, so A0 cannot be "
                   "derived");
    // With no list to take the refusal, one faulty channel in 4000 fails the whole file.
    EXPECT_FALSE(read_resp(t, "RESP.big", nullptr, e, err));
}
