// files.cpp - what the scenarios' writers share: a text file that names its first failure, folders
// made on the way, the SDS archive's day-file paths, and a channel's StationXML element with its
// three-stage response.
#include "noisesim.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "response.h"

namespace noisesim {

namespace {

void xml_units(std::FILE* f, const char* in, const char* out) {
    std::fprintf(f, "            <InputUnits><Name>%s</Name></InputUnits>\n", in);
    std::fprintf(f, "            <OutputUnits><Name>%s</Name></OutputUnits>\n", out);
}

// Numbers the roots from 0 within one tag, so zeros and poles are each counted afresh; an empty
// list writes nothing. Seventeen digits bring a double back unchanged when it is read.
void xml_roots(std::FILE* f, const char* tag, const std::vector<std::complex<double>>& roots) {
    for (std::size_t i = 0; i < roots.size(); ++i)
        std::fprintf(f, "            <%s number=\"%zu\"><Real>%.17g</Real><Imaginary>%.17g</Imaginary></%s>\n",
                     tag, i, roots[i].real(), roots[i].imag(), tag);
}

// Ends a stage with its decimation and gain. The delay goes out as Correction too, which declares
// it already taken out of the time stamps; rate is the rate going into the stage, before division
// by factor.
void xml_stage_end(std::FILE* f, double rate, int factor, double delay, double gain, double gain_freq) {
    std::fprintf(f,
                 "          <Decimation><InputSampleRate>%.17g</InputSampleRate><Factor>%d</Factor>"
                 "<Offset>0</Offset><Delay>%.17g</Delay><Correction>%.17g</Correction></Decimation>\n",
                 rate, factor, delay, delay);
    std::fprintf(f, "          <StageGain><Value>%.17g</Value><Frequency>%.17g</Frequency></StageGain>\n",
                 gain, gain_freq);
}

}  // namespace

// fopen reads the member path, as p has been moved from, so path must be declared ahead of f in
// the class. A failed open only leaves f null; finish() turns that into a message.
TextFile::TextFile(std::string p) : path(std::move(p)), f(std::fopen(path.c_str(), "w")) {}

TextFile::~TextFile() {
    if (f) std::fclose(f);
}

// After a failed open the reason comes from errno, so a caller that finds f null calls this at
// once, before another library call can change it.
bool TextFile::finish(std::string& err) {
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    // The error flag is read while the stream still exists. fclose writes out the last buffer, so
    // a full disk may show up only there.
    bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0) ok = false;
    f = nullptr;
    if (!ok) err = path + ": write failed";
    return ok;
}

// Calls mkdir on each prefix that ends before a slash, then on the whole path: "a/b" gives "a" at
// i = 1 and "a/b" at i = 3. Starting at 1 skips the empty prefix of an absolute path.
bool make_dirs(const std::string& path, std::string& err) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            err = part + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string sds_folder(const std::string& root, const Station& st, Time day) {
    return root + "/" + resp::time_text(day).substr(0, 4) + "/" + st.net + "/" + st.sta + "/" + st.cha + ".D";
}

std::string sds_file(const Station& st, Time day) {
    // Whole days since the epoch; less the day number of 1 January, plus 1, this is the day of the
    // year. For 2024-02-01 the difference is 31, which gives .D.2024.032.
    const std::int64_t d = day / (86400 * kSecond);
    const int year = std::atoi(resp::time_text(day).substr(0, 4).c_str());
    char tail[32];
    std::snprintf(tail, sizeof tail, ".D.%04d.%03lld", year,
                  static_cast<long long>(d - resp::days_from_civil(year, 1, 1) + 1));
    return st.net + "." + st.sta + "." + st.loc + "." + st.cha + tail;
}

void write_channel_xml(std::FILE* f, const Station& st, const Place& place, double sps, const Instrument& in,
                       const std::string& from, const std::string& to) {
    std::fprintf(f, "      <Channel code=\"%s\" locationCode=\"%s\" startDate=\"%s\" endDate=\"%s\">\n"
                    "        <Latitude>%.4f</Latitude>\n        <Longitude>%.4f</Longitude>\n"
                    "        <Elevation>%g</Elevation>\n        <Depth>0</Depth>\n"
                    "        <Azimuth>0</Azimuth>\n        <Dip>-90</Dip>\n"
                    "        <SampleRate>%.17g</SampleRate>\n"
                    "        <Response>\n",
                 st.cha.c_str(), st.loc.c_str(), from.c_str(), to.c_str(), place.latitude, place.longitude,
                 place.elevation, sps);
    std::fprintf(f, "          <InstrumentSensitivity>\n"
                    "            <Value>%.17g</Value>\n            <Frequency>%.17g</Frequency>\n",
                 in.sensitivity, in.gain_freq);
    xml_units(f, "M/S", "COUNTS");
    std::fprintf(f, "          </InstrumentSensitivity>\n");

    std::fprintf(f, "          <Stage number=\"1\">\n          <PolesZeros>\n");
    xml_units(f, "M/S", "V");
    std::fprintf(f, "            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>\n"
                    "            <NormalizationFactor>%.17g</NormalizationFactor>\n"
                    "            <NormalizationFrequency>%.17g</NormalizationFrequency>\n",
                 in.a0, in.gain_freq);
    xml_roots(f, "Zero", in.zeros);
    xml_roots(f, "Pole", in.poles);
    std::fprintf(f, "          </PolesZeros>\n");
    std::fprintf(f, "          <StageGain><Value>%.17g</Value><Frequency>%.17g</Frequency></StageGain>\n"
                    "          </Stage>\n",
                 in.sensor_gain, in.gain_freq);

    // This stage has no coefficients, a factor of 1 and no delay: it only scales volts to counts,
    // at the rate the FIR filter takes in.
    std::fprintf(f, "          <Stage number=\"2\">\n          <Coefficients>\n");
    xml_units(f, "V", "COUNTS");
    std::fprintf(f, "            <CfTransferFunctionType>DIGITAL</CfTransferFunctionType>\n"
                    "          </Coefficients>\n");
    xml_stage_end(f, in.fir_rate, 1, 0.0, in.digitiser_gain, in.gain_freq);
    std::fprintf(f, "          </Stage>\n");

    std::fprintf(f, "          <Stage number=\"3\">\n          <FIR>\n");
    xml_units(f, "COUNTS", "COUNTS");
    std::fprintf(f, "            <Symmetry>ODD</Symmetry>\n");
    // An ODD filter is symmetric about its middle tap, so only the first half and that tap are
    // written: 5 taps give 3 coefficients. in.fir must be symmetric and of odd length for this to
    // describe it.
    const std::size_t half = (in.fir.size() + 1) / 2;
    for (std::size_t i = 0; i < half; ++i)
        std::fprintf(f, "            <NumeratorCoefficient i=\"%zu\">%.17g</NumeratorCoefficient>\n", i + 1,
                     in.fir[i]);
    std::fprintf(f, "          </FIR>\n");
    // The delay is that of the middle tap: 5 taps at 100 samples/s give (3 - 1) / 100 = 0.02 s.
    // half is unsigned, so in.fir needs at least one tap.
    xml_stage_end(f, in.fir_rate, in.fir_factor, (half - 1) / in.fir_rate, 1.0, in.gain_freq);
    std::fprintf(f, "          </Stage>\n"
                    "        </Response>\n      </Channel>\n");
}

}  // namespace noisesim
