// response_bench.cpp - the growth of the response readers: StationXML documents and RESP files of
// 2400 channels and more, doubling, read for one channel (as a survey run reads them) and for
// every channel (as a plan over many channels does: survey::ResponseSource), with the peak memory
// of each reading.
//
// The documents are generated once into the build tree: every channel an epoch of a broadband
// sensor (poles and zeros), its digitiser (a gain with decimation) and a FIR of 16 coefficients,
// some 2 kB of StationXML or RESP text.  Times are wall-clock seconds of one reading in this
// process; the memory is the peak resident set of a child process (a fresh program) that does the
// same reading, so that nothing of this process counts.  NOISEKIT_BENCH_BIG=1 adds a document of
// about 1 GB.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "correction.h"
#include "response.h"

namespace {

namespace fs = std::filesystem;

// The build has to define this macro as a path string. The documents stay here from one run to the
// next, beside the file through which a child hands back its peak.
const fs::path g_data = RESPONSE_BENCH_DATA;

// Station k of the generated documents holds channels BHZ, BHN, BHE (three per station).
std::string station_code(int k) {
    // Sixteen bytes hold the letter, any int and the closing zero. Five digits give every code
    // here the same width: the largest document has 276000 / 3 = 92000 stations, so its last code
    // is S91999.
    char b[16];
    std::snprintf(b, sizeof b, "S%05d", k);
    return b;
}
// The order matters: `document` writes the channels in it, and `reading` finds them again with k %
// 3.
const char* const kChans[3] = {"BHZ", "BHN", "BHE"};

// Builds the 16 coefficient lines in either syntax. The values run from 0.01 at i = 0 to 0.16 /
// 2.5 = 0.064 at i = 15. They are not symmetric, which agrees with the symmetry NONE in the XML
// and A in the RESP text.
std::string fir_text(bool xml) {
    std::string t;
    char b[160];
    for (int i = 0; i < 16; ++i) {
        const double c = 0.01 * (i + 1) / (1.0 + 0.1 * i);
        if (xml)
            std::snprintf(b, sizeof b, "            <NumeratorCoefficient i=\"%d\">%.10E</NumeratorCoefficient>\n", i, c);
        else
            std::snprintf(b, sizeof b, "B061F09    %4d  %+.8E\n", i, c);
        t += b;
    }
    return t;
}

// `sens` goes into the InstrumentSensitivity alone. The stages are the same in every channel, and
// their gains multiply to 1500 x 400000 x 1 = 6.0e8, the value around which `document` varies
// `sens`; a changed gain needs that base changed too. The station is not named here, because the
// enclosing Station element does it.
std::string xml_channel(const std::string& cha, double sens) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "      <Channel code=\"%s\" locationCode=\"00\" startDate=\"2010-01-01T00:00:00Z\">\n", cha.c_str());
    char sv[64];
    std::snprintf(sv, sizeof sv, "%.6E", sens);
    static const std::string fir = fir_text(true);
    return std::string(head) +
           "        <Latitude>0</Latitude><Longitude>0</Longitude><Elevation>0</Elevation><Depth>0</Depth>\n"
           "        <SampleRate>100</SampleRate>\n"
           "        <Response>\n"
           "          <InstrumentSensitivity><Value>" + sv + "</Value><Frequency>1</Frequency>\n"
           "            <InputUnits><Name>m/s</Name></InputUnits><OutputUnits><Name>counts</Name></OutputUnits>\n"
           "          </InstrumentSensitivity>\n"
           "          <Stage number=\"1\"><PolesZeros>\n"
           "            <InputUnits><Name>m/s</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>\n"
           "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
           "            <NormalizationFactor>2.5007894497E+02</NormalizationFactor>\n"
           "            <NormalizationFrequency>1</NormalizationFrequency>\n"
           "            <Zero number=\"0\"><Real>0</Real><Imaginary>0</Imaginary></Zero>\n"
           "            <Zero number=\"1\"><Real>0</Real><Imaginary>0</Imaginary></Zero>\n"
           "            <Pole number=\"0\"><Real>-3.7000000000E-02</Real><Imaginary>3.7000000000E-02</Imaginary></Pole>\n"
           "            <Pole number=\"1\"><Real>-3.7000000000E-02</Real><Imaginary>-3.7000000000E-02</Imaginary></Pole>\n"
           "            <Pole number=\"2\"><Real>-2.5000000000E+02</Real><Imaginary>0</Imaginary></Pole>\n"
           "          </PolesZeros><StageGain><Value>1500</Value><Frequency>1</Frequency></StageGain></Stage>\n"
           "          <Stage number=\"2\"><Coefficients>\n"
           "            <InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>counts</Name></OutputUnits>\n"
           "            <CfTransferFunctionType>DIGITAL</CfTransferFunctionType></Coefficients>\n"
           "            <Decimation><InputSampleRate>1000</InputSampleRate><Factor>1</Factor><Offset>0</Offset>"
           "<Delay>0</Delay><Correction>0</Correction></Decimation>\n"
           "            <StageGain><Value>400000</Value><Frequency>1</Frequency></StageGain></Stage>\n"
           "          <Stage number=\"3\"><FIR>\n"
           "            <InputUnits><Name>counts</Name></InputUnits><OutputUnits><Name>counts</Name></OutputUnits>\n"
           "            <Symmetry>NONE</Symmetry>\n" + fir +
           "          </FIR>\n"
           "            <Decimation><InputSampleRate>1000</InputSampleRate><Factor>10</Factor><Offset>0</Offset>"
           "<Delay>0</Delay><Correction>0</Correction></Decimation>\n"
           "            <StageGain><Value>1</Value><Frequency>1</Frequency></StageGain></Stage>\n"
           "        </Response>\n"
           "      </Channel>\n";
}

// RESP has no enclosing element for a station, so each channel's text must name its own station,
// hence the extra parameter. Network, location and start date match the XML, so that the same
// ChannelId finds a channel in either format.
std::string resp_channel(const std::string& sta, const std::string& cha, double sens) {
    static const std::string fir = fir_text(false);
    // Holds the first part of the text and later the tail. snprintf stops at the buffer's end, so
    // lines added to the template must keep the filled text under 4096 bytes.
    char b[4096];
    std::snprintf(b, sizeof b,
                  "#\n"
                  "B050F03     Station:     %s\n"
                  "B050F16     Network:     XX\n"
                  "B052F03     Location:    00\n"
                  "B052F04     Channel:     %s\n"
                  "B052F22     Start date:  2010,001,00:00:00.0000\n"
                  "B052F23     End date:    No Ending Time\n"
                  "B053F03     Transfer function type:                A [Laplace Transform (Rad/sec)]\n"
                  "B053F04     Stage sequence number:                 1\n"
                  "B053F05     Response in units lookup:              M/S - Velocity in Meters Per Second\n"
                  "B053F06     Response out units lookup:             V - Volts\n"
                  "B053F07     A0 normalization factor:               2.50079E+02\n"
                  "B053F08     Normalization frequency:               1.00000E+00\n"
                  "B053F09     Number of zeroes:                      2\n"
                  "B053F14     Number of poles:                       3\n"
                  "B053F10-13    0  0.000000E+00  0.000000E+00  0.000000E+00  0.000000E+00\n"
                  "B053F10-13    1  0.000000E+00  0.000000E+00  0.000000E+00  0.000000E+00\n"
                  "B053F15-18    0 -3.700000E-02  3.700000E-02  0.000000E+00  0.000000E+00\n"
                  "B053F15-18    1 -3.700000E-02 -3.700000E-02  0.000000E+00  0.000000E+00\n"
                  "B053F15-18    2 -2.500000E+02  0.000000E+00  0.000000E+00  0.000000E+00\n"
                  "B058F03     Stage sequence number:                 1\n"
                  "B058F04     Gain:                                  1.500000E+03\n"
                  "B058F05     Frequency of gain:                     1.000000E+00 HZ\n"
                  "B054F03     Transfer function type:                D\n"
                  "B054F04     Stage sequence number:                 2\n"
                  "B054F05     Response in units lookup:              V - Volts\n"
                  "B054F06     Response out units lookup:             COUNTS - Digital Counts\n"
                  "B054F07     Number of numerators:                  0\n"
                  "B054F10     Number of denominators:                0\n"
                  "B057F03     Stage sequence number:                 2\n"
                  "B057F04     Input sample rate:                     1.000000E+03\n"
                  "B057F05     Decimation factor:                     00001\n"
                  "B057F06     Decimation offset:                     00000\n"
                  "B057F07     Estimated delay (seconds):             0.000000E+00\n"
                  "B057F08     Correction applied (seconds):          0.000000E+00\n"
                  "B058F03     Stage sequence number:                 2\n"
                  "B058F04     Gain:                                  4.000000E+05\n"
                  "B058F05     Frequency of gain:                     1.000000E+00 HZ\n"
                  "B061F03     Stage sequence number:                 3\n"
                  "B061F05     Symmetry type:                         A\n"
                  "B061F06     Response in units lookup:              COUNTS - Digital Counts\n"
                  "B061F07     Response out units lookup:             COUNTS - Digital Counts\n"
                  "B061F08     Number of numerators:                  16\n",
                  sta.c_str(), cha.c_str());
    std::string t = b;
    // The 16 lines have to follow the count in B061F08 and come before the decimation of stage 3.
    // Appending them keeps them out of the buffer.
    t += fir;
    // Completes stage 3 and then gives the channel's overall sensitivity, which RESP marks by
    // stage number 0.
    std::snprintf(b, sizeof b,
                  "B057F03     Stage sequence number:                 3\n"
                  "B057F04     Input sample rate:                     1.000000E+03\n"
                  "B057F05     Decimation factor:                     00010\n"
                  "B057F06     Decimation offset:                     00000\n"
                  "B057F07     Estimated delay (seconds):             0.000000E+00\n"
                  "B057F08     Correction applied (seconds):          0.000000E+00\n"
                  "B058F03     Stage sequence number:                 3\n"
                  "B058F04     Gain:                                  1.000000E+00\n"
                  "B058F05     Frequency of gain:                     1.000000E+00 HZ\n"
                  "B058F03     Stage sequence number:                 0\n"
                  "B058F04     Sensitivity:                           %.6E\n"
                  "B058F05     Frequency of sensitivity:              1.000000E+00 HZ\n",
                  sens);
    return t + b;
}

// The document of `n` channels (n a multiple of 3), written once.
fs::path document(bool xml, int n) {
    // Gives names such as channels_2400.xml and resp_2400.resp. Only the format and the channel
    // count are in the name, so after a change to the generated text the old files must be deleted
    // by hand to be written anew.
    const fs::path p = g_data / ((xml ? "channels_" : "resp_") + std::to_string(n) + (xml ? ".xml" : ".resp"));
    if (fs::exists(p)) return p;
    fs::create_directories(g_data);
    // The text goes to a .part file that takes the final name only at the end, so that a run
    // stopped halfway leaves no short document for the exists check to accept. The next call
    // overwrites the leftover.
    const fs::path tmp = p.string() + ".part";
    std::ofstream out(tmp, std::ios::binary);
    if (xml)
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\">\n"
               "  <Source>noisekit response_bench</Source>\n  <Created>2024-01-01T00:00:00Z</Created>\n"
               "  <Network code=\"XX\">\n";
    // For n = 2400 this gives the stations S00000 to S00799. With an n that is not a multiple of 3
    // the remainder would be dropped, and `reading` would ask for channels that the document
    // lacks.
    for (int k = 0; k < n / 3; ++k) {
        const std::string sta = station_code(k);
        if (xml)
            out << "    <Station code=\"" << sta << "\" startDate=\"2010-01-01T00:00:00Z\">\n"
                << "      <Latitude>0</Latitude><Longitude>0</Longitude><Elevation>0</Elevation>\n";
        for (int c = 0; c < 3; ++c) {
            // Steps the sensitivity through seven values by the running channel number: channel 6
            // (k = 2, c = 0) gets 6.0e8 x 1.006 = 6.036e8, and channel 7 is back at 6.0e8.
            const double sens = 6.0e8 * (1.0 + 1e-3 * ((3 * k + c) % 7));
            out << (xml ? xml_channel(kChans[c], sens) : resp_channel(sta, kChans[c], sens));
        }
        if (xml) out << "    </Station>\n";
    }
    if (xml) out << "  </Network>\n</FDSNStationXML>\n";
    // Flushes what the stream still buffers before the file gets its final name.
    out.close();
    fs::rename(tmp, p);
    return p;
}

// One reading: as the survey's run does it (the file for the last station's BHZ alone), or as a
// plan over every channel does it (the file read once, then every channel's epochs asked for).
bool reading(bool xml, bool every, const std::string& path, int n) {
    const survey::ResponseKind kind = xml ? survey::ResponseKind::StationXml : survey::ResponseKind::Resp;
    survey::ResponseSet set;
    std::string err;
    bool ok = true;
    if (!every) {
        // The last station lies at the end of the document, S00799 for n = 2400, so a reader going
        // through it from the start has nearly all of the text to pass.
        survey::ChannelId id{"XX", station_code(n / 3 - 1), "00", "BHZ"};
        // Each generated channel has one epoch, so any other count is a failed reading even when
        // the load itself succeeded.
        ok = survey::load_responses(kind, path, id, set, err) && set.epochs.size() == 1;
    } else {
        survey::ResponseSource source;
        ok = source.load(kind, path, err);
        // Goes through the channels in document order, k = 7 being BHN of S00002, and stops at the
        // first failure.
        for (int k = 0; ok && k < n; ++k)
            ok = source.set_for(survey::ChannelId{"XX", station_code(k / 3), "00", kChans[k % 3]}, set, err) &&
                 set.epochs.size() == 1;
    }
    if (!ok) std::fprintf(stderr, "response_bench: %s\n", err.c_str());
    return ok;
}

// The peak resident set of a child process running `--read`: the high-water mark of its own memory
// (VmHWM, which a new program starts afresh), written by the child into a file.
const char* const kRead = "--read";

// Has to be called after the reading and in the process that did it, because the mark covers only
// what has happened so far. The result is in KiB, or -1 if the line is not found.
long own_peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    // A line such as "VmHWM:   123456 kB" gives 123456: the label must stand at the start of the
    // line, and atol skips the blanks after its six characters and stops at the unit.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Runs this program again with `--read`, waits for it and picks up the number it wrote. The
// document must already exist, since the child does not generate it; -1 stands for a child that
// could not be started or did not succeed.
long peak_kib(bool xml, bool every, const fs::path& doc, int n) {
    const fs::path result = g_data / "child.peak";
    // Removes an earlier child's number, so that it cannot pass for this one's.
    fs::remove(result);
    const std::string self = fs::canonical("/proc/self/exe").string();
    // Seven entries in the order in which main takes them: argv[2] to argv[6] are the format, one
    // or every channel, the document, the channel count and the result file.
    std::vector<std::string> args = {self, kRead, xml ? "xml" : "resp", every ? "every" : "one", doc.string(),
                                     std::to_string(n), result.string()};
    // execv wants a null-ended array of mutable char pointers. These point into the strings of
    // `args`, which must stay alive and unchanged until the call. Building both before the fork
    // leaves the child nothing to do but exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    // execv returns only on failure. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied output buffers, and the non-zero 127 makes the parent return
    // -1.
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    long kib = -1;
    std::ifstream(result) >> kib;
    return kib;
}

void BM_Read(benchmark::State& s, bool xml, bool every) {
    const int n = static_cast<int>(s.range(0));
    // Found or generated before the timed loop, so that writing the document is not counted.
    const fs::path doc = document(xml, n);
    for (auto _ : s)
        if (!reading(xml, every, doc.string(), n)) s.SkipWithError("the reading failed");
    s.counters["MB"] = static_cast<double>(fs::file_size(doc)) / 1e6;
    // Taken after the loop, outside the timing, by a second reading in the child. KiB become
    // decimal megabytes to match the MB counter: 100000 KiB x 1024 / 1e6 = 102.4.
    s.counters["peak_MB"] = static_cast<double>(peak_kib(xml, every, doc, n)) * 1024.0 / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // The child's mode, handled before the benchmark library sees the arguments: one reading, then
    // its peak into the file named last. A failed reading returns 1 and writes no file, which
    // peak_kib turns into -1.
    if (argc == 7 && std::strcmp(argv[1], kRead) == 0) {
        if (!reading(std::strcmp(argv[2], "xml") == 0, std::strcmp(argv[3], "every") == 0, argv[4],
                     std::atoi(argv[5])))
            return 1;
        std::ofstream(argv[6]) << own_peak_kib() << "\n";
        return 0;
    }
    const char* big = std::getenv("NOISEKIT_BENCH_BIG");
    for (bool every : {false, true}) {
        auto* x = benchmark::RegisterBenchmark(every ? "stationxml/every_channel" : "stationxml/one_channel",
                                               BM_Read, true, every);
        // Six sizes, doubling from 2400 to 76800; each becomes s.range(0) in BM_Read.
        for (int n = 2400; n <= 76800; n *= 2) x->Arg(n);
        if (big && std::strcmp(big, "1") == 0) x->Arg(276000);
        // Fixes the count at one reading, where the library would otherwise choose the number of
        // iterations itself.
        x->Iterations(1)->Unit(benchmark::kSecond);
        auto* r = benchmark::RegisterBenchmark(every ? "resp/every_channel" : "resp/one_channel", BM_Read, false,
                                               every);
        for (int n = 2400; n <= 9600; n *= 2) r->Arg(n);
        r->Iterations(1)->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
