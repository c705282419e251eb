// main.cpp - psdcorr: a noisedens spectrum corrected for an instrument response (a polezero table, a
// RESP file or StationXML), against Peterson's models.
#include "psdcorr.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fields.h"
#include "pztable.h"

namespace {

using namespace psdcorr;

// The exit statuses must not be negative: args and the two source functions return -1 for "go on",
// and main ends the program on anything from 0 up.
constexpr int kDone = 0;
constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;

// The mark of a band whose centre lies above the digital stages' -3 dB point.
constexpr char kCutMark[] = "cut";

// Program-wide state: the inputs as read, the chosen epoch and the finished table.
struct Run {
    // The file name pointers point into argv, which lasts as long as the program, and never into
    // the strings local to args. Null means that the name was not given.
    const char* specfile = nullptr;
    const char* pzfile = nullptr;
    const char* respfile = nullptr;  // --resp
    const char* xmlfile = nullptr;   // --stationxml
    const char* outfile = nullptr;
    // Empty unless --models is given; main then overwrites it with the path find_models settled
    // on, so that the header names the table really read.
    std::string modelfile;           // --models, else the table find_models finds
    resp::ChannelCode channel;
    bool channelgiven = false;
    // For a pole-zero table args also reduces this time to a plain day in choice.date.
    resp::When when;  // --date as a time (RESP and StationXML)
    bool pzonly = false;
    // A number of 0 means that no --epoch was given, which is why args refuses epoch numbers below
    // 1.
    EpochChoice choice;
    // main calls rescale whether or not --sps was given, so the default has to be the factor 1.
    float sps = 1.0f;
    bool spsgiven = false;
    Spectrum sp;
    // Filled only when the response comes from a pole-zero table; header reads it only when pzfile
    // is set.
    Epoch ep;
    Models models;
    // picked counts from 1, and 0 means that no epoch of a table matched. ncover is the number of
    // epochs covering the date; above 1 it leads to a note on standard error.
    int nepoch = 0, picked = 0, ncover = 0;
    // Both sources end up in this one form, so band does not need to know which of them was used.
    resp::Response response;  // the chosen epoch, whatever the source
    // With --pz-only and a RESP or StationXML file this is the calibration of the analog stages
    // alone; otherwise it covers all of them.
    resp::Calibration cal;    // of the stages the correction takes
    int unitcode = kAcceleration;
    // Stays true for a pole-zero table; only file_source changes it.
    bool ground = true;       // input units are ground motion (the models apply)
    // The whole output is collected here before anything is opened for writing, so a run that
    // fails on its input leaves an existing output file as it was.
    std::string out;
};

// The functions below share this object instead of passing its parts around, so their order in
// main matters: options, spectrum, response, models, rescaling, header, then the bands.
Run run;

// The text is a printf format: a literal percent sign has to be written twice, and the single %s
// takes the list of places, each put on a line of its own by the newline in front of it.
void help() {
    std::string places;
    for (const std::string& p : model_places(this_program())) places += "\n                       " + p;
    std::printf(
        "Usage: psdcorr [options] SPECTRUM TABLE\n"
        "       psdcorr [options] --resp FILE --channel NET.STA.LOC.CHA SPECTRUM\n"
        "       psdcorr [options] --stationxml FILE --channel NET.STA.LOC.CHA SPECTRUM\n"
        "\n"
        "Corrects a noise spectrum of noisedens for an instrument response and writes it as\n"
        "ground acceleration in dB relative to 1 (m/s^2)^2/Hz, beside Peterson's New Low and\n"
        "New High Noise Models (NLNM, NHNM; USGS OFR 93-322, 1993).  The response comes from\n"
        "exactly one source: a pole-zero table of polezero, a RESP file or a StationXML\n"
        "document.\n"
        "\n"
        "SPECTRUM  spectrum file of noisedens: one record per band (1x,5g15.7) holding the\n"
        "          frequency, the plain average, the robust estimate and its lower and upper\n"
        "          confidence limit.  It must have been made with the question \"Enter the\n"
        "          sampling interval in seconds (samp/sec)\" answered by the number of samples\n"
        "          per second, so that frequencies are in Hz and powers in counts^2/Hz.  For a\n"
        "          spectrum made with the answer 1 (cycles per sample) give --sps.\n"
        "TABLE     pole-zero table of polezero: one group per response epoch.\n"
        "\n"
        "Options:\n"
        "  --resp FILE        the response from a RESP file: every stage (poles and zeros,\n"
        "                     coefficients, FIR, decimation, gains) of the channel's epoch\n"
        "  --stationxml FILE  the response from a StationXML document (1.0 to 1.2)\n"
        "  --channel NET.STA.LOC.CHA\n"
        "                     the channel of --resp or --stationxml (an empty location is\n"
        "                     written BW.BGLD..EHE)\n"
        "  --pz-only          correct with the analog stages (poles and zeros) only, as for a\n"
        "                     table, leaving the digital filters in\n"
        "  -o, --output FILE  write the table to FILE instead of standard output (- is the\n"
        "                     standard output); a file is replaced only once the whole\n"
        "                     table is written, through a symbolic link the file it points\n"
        "                     to; a device or a FIFO is written into\n"
        "  --epoch N          use epoch N of TABLE, counted from 1 (default: the last epoch)\n"
        "  --date YYYY.MMDD   use the epoch whose dates cover this day (of TABLE the last one\n"
        "                     listed when two do; of a RESP or StationXML channel the one\n"
        "                     that starts last); also an ISO date, or a date and time such as\n"
        "                     2015-07-18T02:27:33 (UTC), since epochs can change within a\n"
        "                     day (default: the last epoch, or the one that starts last)\n"
        "  --sps N            the recording's samples per second, for a spectrum made with\n"
        "                     the answer 1: frequencies are multiplied by N, powers divided\n"
        "  --models FILE      Peterson's model coefficients (default: the first of these\n"
        "                     that is found:%s)\n"
        "  -h, --help         show this text\n"
        "\n"
        "Correction.  H(s) = A0 prod(s - zero) / prod(s - pole) at s = i 2 pi f, the poles and\n"
        "zeros of TABLE being in rad/s.  The full response in counts per unit of ground motion\n"
        "is |R(f)| = |ds| |H(f)| / |H(fds)|: the overall sensitivity ds holds at its frequency\n"
        "fds, while A0 only normalises the poles and zeros at its own frequency and cancels.\n"
        "Each power is divided by |R(f)|^2 and converted to acceleration by (2 pi f)^4 for a\n"
        "displacement table, (2 pi f)^2 for velocity or 1 for acceleration.  TABLE describes\n"
        "the analogue stage and the overall gain only: the digital anti-alias filters are not\n"
        "removed, so the bands nearest the Nyquist frequency read too low.\n"
        "With --resp or --stationxml, R(f) is the product of all stages (digital ones at\n"
        "z = exp(i 2 pi f / rate), rate being the stage's input sampling rate), scaled in\n"
        "the same way to the stated sensitivity at its frequency.  A stage gains' product that\n"
        "differs from the sensitivity by more than 5%% is named on standard error.  A poles-\n"
        "and-zeros stage whose A0 is 0 or not given takes A0 = 1/|H(fn)|, which makes it 1\n"
        "at its normalisation frequency fn (a note says so).  Pressure (PA, HPA, MBAR, KPA)\n"
        "is converted to pascal: the table is in dB re 1 Pa^2/Hz.  Other input units that\n"
        "are not ground motion (volts) are kept: the table is in dB re 1 unit^2/Hz.  The\n"
        "models are left out for both.\n"
        "\n"
        "Output.  A text table for gnuplot, spreadsheets and awk: lines beginning with \"#\"\n"
        "describe the run (source, channel, epoch, stages), then one line per band with 9\n"
        "fields separated by tab characters:\n"
        "  1 frequency (Hz)  2 period (s)  3 plain average  4 robust estimate\n"
        "  5 lower and 6 upper 95%% confidence limit of the robust estimate\n"
        "  7 NLNM  8 NHNM  (fields 3 to 8 in dB re 1 (m/s^2)^2/Hz, two decimals)\n"
        "  9 mark: \"cut\" where the band's centre lies above the first frequency at which\n"
        "    the digital stages' gain, relative to its value at the sensitivity frequency,\n"
        "    is below -3 dB: the anti-alias filters have taken the signal away there (empty\n"
        "    for a table and with --pz-only)\n"
        "A field is empty where there is no value: the models outside 0.1 s to 100000 s, and\n"
        "every dB field of a band whose response is zero or not finite, or a power that is\n"
        "not a positive number (such bands are named on standard error).  In gnuplot, with\n"
        "the tab separator empty fields are missing points:\n"
        "  set datafile separator \"\\t\"; set logscale x; set xlabel \"period (s)\"\n"
        "  plot \"out.tsv\" using 2:5:6 with filledcurves title \"95%%\", \\\n"
        "       \"\" using 2:4 with lines title \"robust\", \"\" using 2:3 with lines title \"average\", \\\n"
        "       \"\" using 2:7 with lines title \"NLNM\", \"\" using 2:8 with lines title \"NHNM\"\n"
        "\n"
        "Exit status: 0 done (also when bands were named), 1 an input file could not be used\n"
        "(no output file is then left behind, as when no model table is found), 2 a wrong\n"
        "command line.\n",
        places.c_str());
}

// Returns the status, so that a caller can report and leave in one statement. Same for fail, which
// stands for unusable input and leaves out the hint at --help.
int usage(const std::string& msg) {
    std::fprintf(stderr, "psdcorr: %s\nTry 'psdcorr --help'.\n", msg.c_str());
    return kBadUsage;
}

int fail(const std::string& msg) {
    std::fprintf(stderr, "psdcorr: %s\n", msg.c_str());
    return kBadInput;
}

// Returns -1 when the run goes on, else the exit status.
int args(int argc, char** argv) {
    bool optsdone = false;
    int npos = 0;
    bool epochgiven = false, dategiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" or an empty argument counts as a file name, and after "--" so does everything
        // else, which lets a name begin with a dash.
        if (optsdone || a.size() < 2 || a[0] != '-') {
            if (npos == 0) run.specfile = argv[i];
            if (npos == 1) run.pzfile = argv[i];
            // Counts on past the second name although further names are not kept, so that the
            // checks after the loop can tell too many from enough.
            ++npos;
            continue;
        }
        if (a == "--") {
            optsdone = true;
            continue;
        }
        // Acts as soon as it is met: mistakes further along the command line are not reported, and
        // the status 0 makes main stop.
        if (a == "-h" || a == "--help") {
            help();
            return kDone;
        }
        std::string opt = a, val;
        bool inline_val = false;
        // Only long options can carry their value after "=". "--sps=100" has eq = 5 and gives the
        // option "--sps" and the value "100", while "-o=x" is not split and ends as an unknown
        // option. The first "=" counts, so a file name may hold others.
        std::size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            opt = a.substr(0, eq);
            val = a.substr(eq + 1);
            inline_val = true;
        }
        // Handled ahead of the options with a value, since it must not swallow the argument after
        // it.
        if (opt == "--pz-only") {
            if (inline_val) return usage("option --pz-only takes no value");
            run.pzonly = true;
            continue;
        }
        // Names are checked before a value is fetched, so a misspelt option at the end is called
        // unknown rather than short of a value. The last else further down relies on this list:
        // only --sps can reach it. A new option has to be added in both places.
        if (opt != "-o" && opt != "--output" && opt != "--epoch" && opt != "--date" &&
            opt != "--sps" && opt != "--models" && opt != "--resp" && opt != "--stationxml" &&
            opt != "--channel")
            return usage("unknown option " + opt);
        const char* v;
        if (inline_val) {
            v = argv[i] + eq + 1;
        } else {
            if (i + 1 >= argc) return usage("option " + opt + " needs a value");
            // The next argument is taken as it stands, even if it begins with a dash; this is how
            // "-o -" selects the standard output.
            v = argv[++i];
            val = v;
        }
        if (opt == "-o" || opt == "--output") {
            // An empty value can come from "--output=" or from an empty argument, so having a
            // value is not enough.
            if (val.empty()) return usage("option " + opt + " needs a file name");
            run.outfile = v;
        } else if (opt == "--models" || opt == "--resp" || opt == "--stationxml") {
            if (val.empty()) return usage("option " + opt + " needs a file name");
            if (opt == "--models") run.modelfile = val;
            else (opt == "--resp" ? run.respfile : run.xmlfile) = v;
        } else if (opt == "--channel") {
            // Only the form of the code is judged here; whether the file holds the channel turns
            // out in file_source.
            if (!resp::parse_channel(val, run.channel))
                return usage("--channel wants a channel code NET.STA.LOC.CHA (for example "
                             "NZ.CRLZ.10.HHZ, or BW.BGLD..EHE without a location), not \"" +
                             val + "\"");
            run.channelgiven = true;
        } else if (opt == "--epoch") {
            int n;
            // A space anywhere in the value is refused, whatever int_field makes of it. The lower
            // bound of 1 keeps 0 free for "no epoch chosen".
            if (!formats::int_field(val, n) || n < 1 || val.find(' ') != std::string::npos)
                return usage("--epoch wants an epoch number from 1, not \"" + val + "\"");
            run.choice.number = n;
            epochgiven = true;
        } else if (opt == "--date") {
            // Only spaces at the two ends are refused here; one inside the value is left to
            // parse_when.
            if (!resp::parse_when(val, run.when) || val.front() == ' ' || val.back() == ' ')
                return usage("--date wants a day as YYYY.MMDD or an ISO date and time (for "
                             "example 2003.0312 or 2003-03-12T06:00), not \"" +
                             val + "\"");
            // A table's epochs are days: the day of the time.
            std::string day = resp::time_text(run.when.t0);
            // Takes the digits of year, month and day from their places in text such as
            // 2003-03-12T06:00 and packs them into one number: 2003 * 10000 + 3 * 100 + 12 =
            // 20030312. The time of day is dropped.
            run.choice.date = std::stoll(day.substr(0, 4)) * 10000 +
                              std::stoll(day.substr(5, 2)) * 100 + std::stoll(day.substr(8, 2));
            dategiven = true;
        } else {
            float s;
            // Zero, negative and infinite rates and NaN are refused, because frequencies are
            // multiplied by this number and powers divided by it.
            if (!formats::real_field(val, s) || !std::isfinite(s) || !(s > 0.0f) ||
                val.find(' ') != std::string::npos)
                return usage("--sps wants a positive number of samples per second, not \"" + val +
                             "\"");
            run.sps = s;
            run.spsgiven = true;
        }
    }
    // Combinations are judged only after the loop, since options and file names may come in any
    // order.
    if (epochgiven && dategiven) return usage("give --epoch or --date, not both");
    // True when the response comes from a RESP or StationXML file. A second file name is then a
    // pole-zero table, and so a second source.
    const bool file = run.respfile != nullptr || run.xmlfile != nullptr;
    if ((run.respfile != nullptr && run.xmlfile != nullptr) || (file && npos == 2))
        return usage("give one response source: a pole-zero table, --resp FILE or --stationxml "
                     "FILE, not two");
    if (file) {
        const char* which = run.respfile != nullptr ? "--resp" : "--stationxml";
        // Going on from here means exactly one file name, so pzfile is still null. main depends on
        // that to choose file_source.
        if (npos != 1)
            return usage(npos < 1 ? "needs a spectrum file"
                                  : "too many file names: needs a spectrum file");
        if (!run.channelgiven)
            return usage(std::string(which) + " needs --channel NET.STA.LOC.CHA");
        if (epochgiven)
            return usage(std::string("--epoch numbers the epochs of a pole-zero table; choose an "
                                     "epoch of ") + which + " by --date");
        return -1;
    }
    if (npos != 2)
        return usage(npos < 2 ? "needs a spectrum file and a response: a pole-zero table, --resp "
                                "FILE or --stationxml FILE"
                              : "too many file names: needs a spectrum file and a pole-zero table");
    // Refused rather than ignored, so that nobody takes the table to have been searched for that
    // channel.
    if (run.channelgiven)
        return usage("--channel chooses a channel of --resp or --stationxml; a pole-zero table "
                     "holds one channel");
    return -1;
}

// Whatever is neither displacement nor velocity is called acceleration.
const char* unitname(int units) {
    return units == kDisplacement ? "displacement" : units == kVelocity ? "velocity" : "acceleration";
}

// A dB field: empty when there is no value.
void dbfield(std::string& s, bool have, double db) {
    // The tab comes before the value and is written even when there is none, so an empty field
    // still holds its column.
    s += '\t';
    if (!have) return;
    char buf[32];
    // Ten times the logarithm of a positive finite double stays within about 3240 either way, so
    // the buffer is ample for the corrected powers.
    std::snprintf(buf, sizeof buf, "%.2f", db);
    s += buf;
}

// fmt must hold exactly one conversion, and that for a double; text beyond 63 characters is cut
// off.
std::string num(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Where the response came from and what the correction takes of it.
void response_header() {
    // Called by header for RESP and StationXML only. It reads the epoch numbers, the response and
    // the calibration from run, so file_source must have succeeded first.
    const resp::Response& r = run.response;
    const resp::Calibration& c = run.cal;
    std::string& o = run.out;
    o += std::string("# response: ") + (run.respfile ? "RESP file " : "StationXML file ") +
         r.file + ", channel " + r.channel.text() + ", epoch " + std::to_string(run.picked) +
         " of " + std::to_string(run.nepoch) + ", " + resp::time_text(r.start) + " to " +
         resp::time_text(r.end) + "\n";
    o += "# input units: " + (r.input.name.empty() ? std::string("(none named)") : r.input.name) +
         (run.ground ? std::string(" (") + resp::unit_class_name(r.input.cls) + ")"
          : r.input.cls == resp::UnitClass::Pressure ? std::string(" (pressure: converted to Pa)")
                                                     : std::string(" (not ground motion: kept in its own units)")) +
         "\n";
    o += "# sensitivity " + num("%g", r.sensitivity) + " at " + num("%g", c.f0) +
         " Hz; the stage gains multiply to " + num("%g", c.product) + " there (ratio " +
         num("%.4f", c.ratio) + ")\n";
    // Stages left out by --pz-only are still listed, marked as not used, so the output shows what
    // remains in the spectrum.
    for (const resp::Stage& st : r.stages) {
        bool used = !run.pzonly || !resp::is_digital(st);
        o += "# stage " + std::to_string(st.number) + (used ? ": " : " (not used): ") +
             resp::describe_stage(st) + "\n";
    }
    o += std::string("# correction: ") +
         (run.pzonly ? "the analog stages only (--pz-only; the digital filters are left in)"
                     : "the full response") +
         ", scaled to the sensitivity at " + num("%g", c.f0) + " Hz (factor " + num("%.7g", c.scale) +
         ")\n";
    // Without the digital stages no band gets a mark, so there is no cutoff to describe.
    if (run.pzonly) return;
    // A cutoff that is not positive stands for "no such point". Otherwise it is also given as a
    // share of half the output rate: 40 Hz at 100 samples/s is 40 / 50 = 0.8.
    if (c.cutoff > 0.0)
        o += "# digital stages: -3 dB at " + num("%.4g", c.cutoff) + " Hz (" +
             num("%.3g", c.cutoff / (c.output_rate / 2.0)) +
             " of the Nyquist frequency); the bands above it are marked \"" + kCutMark +
             "\" in field 9\n";
    else
        o += "# digital stages: no -3 dB point below the Nyquist frequency; no band is marked\n";
}

// Writes the lines beginning with "#". The argument is printed only for a pole-zero table;
// response_header takes the same factor from run.cal itself.
void header(double scale) {
    char buf[512];
    std::string& o = run.out;
    // The unit named here must agree with what band does with unitcode, and the three cases are
    // the ones file_source tells apart on standard error.
    if (run.ground) {
        o += "# psdcorr: noise spectrum as ground acceleration, dB re 1 (m/s^2)^2/Hz\n";
    } else if (run.response.input.cls == resp::UnitClass::Pressure) {
        o += "# psdcorr: noise spectrum as pressure, dB re 1 Pa^2/Hz\n";
    } else {
        const std::string& u = run.response.input.name;
        o += "# psdcorr: noise spectrum in the response's input units, dB re 1 (" +
             (u.empty() ? std::string("input unit") : u) + ")^2/Hz\n";
    }
    o += std::string("# spectrum: ") + run.specfile;
    // Asks whether the option was given, not whether it changed anything: --sps 1 is noted too.
    if (run.spsgiven) {
        std::snprintf(buf, sizeof buf, " (rescaled by --sps %g)", static_cast<double>(run.sps));
        o += buf;
    }
    o += '\n';
    // A non-null pzfile is the sign of a table source, the same test main uses.
    if (run.pzfile != nullptr) {
        std::snprintf(buf, sizeof buf, "# table: %s, epoch %d of %d, %s to %s, %s\n", run.pzfile,
                      run.picked, run.nepoch, formats::date_text(run.ep.bdate).c_str(),
                      formats::date_text(run.ep.edate).c_str(), unitname(run.ep.units));
        o += buf;
        std::snprintf(buf, sizeof buf,
                      "# response: sensitivity %g at %g Hz, %d poles, %d zeros, "
                      "|ds|/|H(fds)| = %.7g\n",
                      static_cast<double>(run.ep.ds), static_cast<double>(run.ep.fds), run.ep.np,
                      run.ep.nz, scale);
        o += buf;
    } else {
        response_header();
    }
    o += std::string("# models: ") + run.modelfile + "\n";
    // The nine names stand in the order in which band writes its fields; a change to one needs the
    // same change in the other.
    o += "# freq_Hz\tperiod_s\taverage_dB\trobust_dB\tlower_dB\tupper_dB\tNLNM_dB\tNHNM_dB\tmark\n";
}

// Appends one line to run.out for band i, counted from 0 and below run.sp.l; messages count from
// 1. A field that cannot be computed stays empty and is named on standard error, and the run goes
// on.
void band(int i) {
    double f = run.sp.freq[i];
    char buf[128];
    std::snprintf(buf, sizeof buf, "band %d at %.7g Hz", i + 1, f);
    std::string name = buf;

    // Counts per SI unit of the input (per m/s rather than per nm/s).
    double r = std::abs(resp::response(run.response, run.cal, f)) / run.response.input.per_si;
    // The square is what gets tested below, because it can underflow to zero or overflow although
    // r itself is an ordinary number: 1e-200 squared is 0.
    double r2 = r * r;
    bool have_resp = std::isfinite(r2) && r2 > 0.0;
    // Said once for the whole band; the loop below then leaves the four fields empty without a
    // message for each. "Zero" includes a square that underflowed.
    if (!have_resp)
        std::fprintf(stderr, "psdcorr: %s: the response is %s; its dB fields are left empty\n",
                     name.c_str(), r == 0.0 || r2 == 0.0 ? "zero" : "not finite");

    // The noise models are looked up by period, not frequency: a band at 0.05 Hz uses 20 s.
    double t = 1.0 / f;
    std::snprintf(buf, sizeof buf, "%.7g\t%.7g", f, t);
    std::string& o = run.out;
    o += buf;
    // The order matches the names in what and columns 3 to 6 of the header line.
    const float p[4] = {run.sp.snyy[i], run.sp.sryy[i], run.sp.sryylo[i], run.sp.sryyhi[i]};
    static const char* const what[4] = {"plain average", "robust estimate", "lower limit",
                                        "upper limit"};
    for (int k = 0; k < 4; ++k) {
        bool have = false;
        double db = 0.0;
        if (have_resp) {
            double v = p[k];
            // The logarithm needs a positive number; an estimate that is zero, negative or NaN
            // gets a message and an empty field.
            if (std::isfinite(v) && v > 0.0) {
                // Divides out the response and converts to acceleration. By the rule in the help
                // text, a velocity power of 100 at 1 Hz with r2 = 1e18 becomes 1e-16 * (2 pi)^2 =
                // 3.95e-15, which is -144.04 dB.
                double c = corrpow(v, r2, run.unitcode, f);
                // A valid power can still leave the range of a double in the correction, so the
                // result is checked again before the logarithm.
                if (std::isfinite(c) && c > 0.0) {
                    db = 10.0 * std::log10(c);
                    have = true;
                } else {
                    std::fprintf(stderr,
                                 "psdcorr: %s: the corrected %s is out of range; "
                                 "its field is left empty\n",
                                 name.c_str(), what[k]);
                }
            } else {
                std::fprintf(stderr,
                             "psdcorr: %s: the %s %g is not a positive power; "
                             "its field is left empty\n",
                             name.c_str(), what[k], v);
            }
        }
        dbfield(o, have, db);
    }
    double db = 0.0;
    // Without ground motion the models are not even looked up, but dbfield still writes both tabs.
    // A period for which modeldb returns false leaves its field empty without a message.
    bool have = run.ground && modeldb(run.models.lo, t, db);
    dbfield(o, have, db);
    have = run.ground && modeldb(run.models.hi, t, db);
    dbfield(o, have, db);
    // This tab is written with or without a mark, so a line has eight tabs and nine fields
    // whatever is missing.
    o += '\t';
    // The comparison is strict: with a cutoff of 40 Hz the band at exactly 40 Hz stays unmarked
    // and the one at 40.5 Hz is marked.
    if (!run.pzonly && run.cal.cutoff > 0.0 && f > run.cal.cutoff) o += kCutMark;
    o += '\n';
}

// Writes all of text to fd; on a failure returns false with errno set.
bool writeall(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    // write may take only part of what it is given. If 6 of 10 bytes go out, p moves on by 6 and
    // the loop tries again with the other 4. Empty text succeeds without a call.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A signal that arrived before any byte was written is no failure; the same piece is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 does not set errno, so one is supplied; the caller would otherwise report
        // some earlier error.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Follows `path` through its symbolic links, one link at a time, to the name of the file they end
// at, which need not exist yet.  A relative link is taken from the link's own folder.
bool linktarget(std::string& path, std::string& err) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit, ELOOP past it
    const std::string given = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        // A name that does not exist ends the walk successfully, since the file may be new. Other
        // lstat failures end it here as well; creating the temporary file is what shows whether
        // the folder can be used.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        // Forty links are followed; if the name reached after them is still a link, the chain is
        // taken for a loop.
        if (hops == kMaxLinks) {
            err = "cannot write " + given + ": " + std::strerror(ELOOP);
            return false;
        }
        std::string to(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        // readlink neither ends the text with a zero nor says that it cut it short. A completely
        // filled buffer may therefore hold only part of the target and is treated as too long.
        if (n < 0 || static_cast<std::size_t>(n) == to.size()) {
            err = "cannot write " + given + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        to.resize(static_cast<std::size_t>(n));
        std::size_t slash = path.rfind('/');
        // The link "out/cur.tsv" pointing to "../data/a.tsv" gives "out/../data/a.tsv". An
        // absolute target, or a link named without a folder, is used as it is.
        path = (to[0] == '/' || slash == std::string::npos) ? to : path.substr(0, slash + 1) + to;
    }
}

// Writes the table to a temporary file beside `path` and renames it, so that `path` is either
// the old file or the whole new table.
bool replacefile(const std::string& path, const std::string& text, std::string& err) {
    // The temporary file must lie in the same folder, because rename cannot move a file to another
    // file system. mkstemp writes the real name over the X's, so tmp is the name to rename or
    // remove afterwards.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writeall(fd, text);
    // Saved at once, since the calls that follow, including the clean-up, can change errno before
    // the message is made.
    int e = errno;
    // mkstemp makes the file private; the table is an ordinary file.
    mode_t mask = umask(0);
    umask(mask);
    if (ok && fchmod(fd, 0666 & ~mask) != 0) ok = false, e = errno;
    // The file is closed in either case, but a failure counts only if nothing failed before, so
    // the first error is the one reported. Some file systems report a failed write only at close,
    // hence the check before the rename.
    if (::close(fd) != 0 && ok) ok = false, e = errno;
    // The last step, reached only with a complete and closed file; until then the old contents of
    // path are untouched.
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false, e = errno;
    if (!ok) {
        ::unlink(tmp.c_str());
        err = "cannot write " + path + ": " + std::strerror(e);
        return false;
    }
    return true;
}

// The table into the file `path` names.  A regular file, or a name not yet taken, is replaced
// whole (through a symbolic link: the link's target, and the link stays).  Anything else that
// exists (a device such as /dev/null, a FIFO) is not a file to replace: the table is written
// into it.
bool writeout(const char* path, const std::string& text, std::string& err) {
    struct stat st;
    // stat looks through symbolic links, so a link to a device counts as the device. If stat
    // fails, as for a new name or a link to a missing file, the path below creates the file.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        // Opened without O_CREAT or O_TRUNC, since the thing already exists and is not to be
        // replaced. A FIFO makes this wait for a reader, and a directory fails here with its own
        // error.
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && writeall(fd, text);
        int e = errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, e = errno;
        if (!ok) err = std::string("cannot write ") + path + ": " + std::strerror(e);
        return ok;
    }
    std::string target = path;
    // linktarget changes target in place, so replacefile works beside the real file and the rename
    // does not overwrite the link.
    return linktarget(target, err) && replacefile(target, text, err);
}

// The epoch of the pole-zero table; -1 when the run goes on, else the exit status.
int table_source(std::string& text, std::string& err) {
    // text is main's buffer, used again for each input; the spectrum has already been read out of
    // it into run.sp.
    if (!resp::load_file(run.pzfile, resp::kMaxTableBytes, "pole-zero table", text, err) ||
        !readpz(text, run.pzfile, run.choice, run.ep, run.nepoch, run.picked, run.ncover, err))
        return fail(err);
    // readpz succeeding with picked at 0 means a readable table without the wanted epoch. A
    // non-zero number shows that --epoch asked for it, otherwise it was --date.
    if (run.picked == 0) {
        if (run.choice.number != 0)
            return fail("epoch " + std::to_string(run.choice.number) + " does not exist: " +
                        run.pzfile + " holds " + std::to_string(run.nepoch) +
                        (run.nepoch == 1 ? " epoch" : " epochs"));
        return fail(std::string("no epoch of ") + run.pzfile + " covers " +
                    formats::date_text(run.choice.date));
    }
    if (run.ncover > 1)
        std::fprintf(stderr,
                     "psdcorr: note: %d epochs of %s cover %s (the instrument changed that day); "
                     "epoch %d, the last of them, is used\n",
                     run.ncover, run.pzfile, formats::date_text(run.choice.date).c_str(),
                     run.picked);
    double scale;
    // Serves as a check that the epoch can be scaled at all, with a message naming table and
    // epoch. The value is not kept; the header prints run.cal.scale.
    if (!respscale(run.ep, scale, err))
        return fail(std::string(run.pzfile) + ", epoch " + std::to_string(run.picked) + ": " + err);
    // A0 cancels from the correction, but a stage that it does not normalise to 1 hints at poles
    // and zeros in the wrong unit (hertz for radians per second).
    double a0h = std::abs(pzresp(run.ep, run.ep.fnf));
    // Written as "not within" so that a NaN is reported too, which a plain "greater than 0.05"
    // would let pass. A product of 1.03 is silent, 1.2 gives the note.
    if (!(std::fabs(a0h - 1.0) <= 0.05))
        std::fprintf(stderr,
                     "psdcorr: note: %s, epoch %d: A0 times the poles-and-zeros response at "
                     "%g Hz is %.4g, not 1; the correction does not use A0, but check that "
                     "the poles and zeros are in rad/s\n",
                     run.pzfile, run.picked, static_cast<double>(run.ep.fnf), a0h);
    // Turns the epoch into the same form as a RESP or StationXML response, so calibration and
    // correction share one path from here on.
    run.response = resp::from_table_epoch(run.ep, run.pzfile);
    run.unitcode = run.ep.units;
    if (!resp::calibrate(run.response, resp::Stages::All, run.cal, err)) return fail(err);
    return -1;
}

// The channel's epoch of a RESP or StationXML file; -1 when the run goes on, else the status.
int file_source(std::string& text, std::string& err) {
    const bool xml = run.xmlfile != nullptr;
    const char* path = xml ? run.xmlfile : run.respfile;
    // epochs receives the epochs of the wanted channel; held is filled only if there are none.
    std::vector<resp::Response> epochs;
    std::vector<resp::ChannelCode> held;
    // A StationXML document is read block by block, whatever its size.  The list of the channels a
    // file holds (a tenth of a big document) is made only for the message that names them.
    auto read = [&](std::vector<resp::ChannelCode>* h) {
        return xml ? resp::read_stationxml_file(path, &run.channel, epochs, err, h)
                   : resp::read_resp(text, path, &run.channel, epochs, err, h);
    };
    // Only a RESP file is loaded into text first; the StationXML reader opens the path itself.
    bool ok = (xml || resp::load_file(path, resp::kMaxRespBytes, "RESP file", text, err)) && read(nullptr);
    // An empty list is not an error of reading, so the file is gone through again for its
    // channels. If that pass fails, its own message is the one shown.
    if (ok && epochs.empty()) ok = read(&held);
    if (!ok) return fail(err);
    const std::string code = run.channel.text();
    if (epochs.empty())
        return fail(std::string(path) + " holds no channel " + code +
                    (held.empty() ? std::string(" (no channel at all)")
                                  : " (it holds " + resp::list_channels(held) + ")"));
    // The index counts from 0 and is negative when no epoch covers the date, while run.picked
    // counts from 1 for the header.
    int pick = resp::choose_epoch(epochs, run.when, run.ncover);
    run.nepoch = static_cast<int>(epochs.size());
    if (pick < 0) {
        std::string list;
        // Names at most five epochs and shows the rest as "...", which keeps the message short for
        // a channel with a long history.
        for (std::size_t k = 0; k < epochs.size() && k < 5; ++k)
            list += (k ? ", " : "") + resp::time_text(epochs[k].start) + " to " +
                    resp::time_text(epochs[k].end);
        if (epochs.size() > 5) list += ", ...";
        return fail("no epoch of " + code + " in " + path + " covers " +
                    (run.when.day ? resp::time_text(run.when.t0).substr(0, 10) + " (the day)"
                                  : resp::time_text(run.when.t0)) +
                    " (its epochs: " + list + ")");
    }
    run.picked = pick + 1;
    // Moves the epoch out of the list, so epochs[pick] must not be read after this; later code
    // uses run.response.
    run.response = std::move(epochs[static_cast<std::size_t>(pick)]);
    if (run.ncover > 1)
        std::fprintf(stderr,
                     "psdcorr: note: %d epochs of %s in %s cover %s (the response changed that "
                     "day); the one from %s, which starts last, is used\n",
                     run.ncover, code.c_str(), path,
                     resp::time_text(run.when.t0).substr(0, 10).c_str(),
                     resp::time_text(run.response.start).c_str());
    // The stage gains are compared with the stated sensitivity over all stages, even when
    // --pz-only corrects with the analog ones alone, so that check needs a calibration of its own.
    resp::Calibration all;
    if (!resp::calibrate(run.response, resp::Stages::All, all, err) ||
        !resp::calibrate(run.response, run.pzonly ? resp::Stages::Analog : resp::Stages::All,
                         run.cal, err))
        return fail(err);
    const resp::Response& r = run.response;
    for (const resp::Stage& s : r.stages)
        if (s.a0_derived)
            std::fprintf(stderr, "psdcorr: note: %s, %s: %s\n", path, code.c_str(), resp::a0_note(s).c_str());
    // Only a warning: the correction is scaled to the stated sensitivity, and the run goes on.
    if (!resp::gains_agree(all))
        std::fprintf(stderr, "psdcorr: warning: %s, %s: %s\n", path, code.c_str(),
                     resp::gains_note(r, all).c_str());
    // Both have to be set before header and band run, as they choose the units, the conversion and
    // whether the models appear.
    run.ground = resp::is_ground_motion(r.input.cls);
    run.unitcode = unitcode(r.input.cls);
    const std::string units = r.input.name.empty() ? "not named" : "\"" + r.input.name + "\"";
    // Pressure is asked about first because it is converted to pascal, while the other units that
    // are not ground motion are kept as they are.
    if (r.input.cls == resp::UnitClass::Pressure)
        std::fprintf(stderr,
                     "psdcorr: note: the input units of %s are %s, pressure: the table is in dB re "
                     "1 Pa^2/Hz and the noise models are left out\n",
                     code.c_str(), units.c_str());
    else if (!run.ground)
        std::fprintf(stderr,
                     "psdcorr: note: the input units of %s are %s, not ground motion: the table "
                     "stays in them (dB re 1 unit^2/Hz) and the noise models are left out\n",
                     code.c_str(), units.c_str());
    return -1;
}

// The spectrum and the response's output rate should belong to one record.
void check_rate() {
    const double rate = run.cal.output_rate;
    // Without bands or a positive output rate there is nothing to compare; the negated test also
    // catches a NaN.
    if (run.sp.l == 0 || !(rate > 0.0)) return;
    // The last band is taken as the one with the highest frequency.
    const double top = run.sp.freq[run.sp.l - 1], nyquist = rate / 2.0;
    // At 100 samples/s the Nyquist frequency is 50 Hz, so a top band above 51 Hz or below 25 Hz
    // gives the warning. It never stops the run.
    if (top > 1.02 * nyquist || top < 0.5 * nyquist)
        std::fprintf(stderr,
                     "psdcorr: warning: the spectrum's top band is at %g Hz, but the response "
                     "puts out %g samples/s (Nyquist frequency %g Hz): a spectrum of another "
                     "sampling rate than the channel's?\n",
                     top, rate, nyquist);
}

}  // namespace

int main(int argc, char** argv) {
    int st = args(argc, argv);
    if (st >= 0) return st;

    std::string text, err;
    // The spectrum is read before the response, so if both are unusable the message is about the
    // spectrum.
    if (!resp::load_file(run.specfile, kMaxSpectrumBytes, "spectrum file", text, err) ||
        !readspec(text, run.specfile, run.sp, err))
        return fail(err);
    // args has made sure that exactly one source is set, so a null pzfile means --resp or
    // --stationxml.
    st = run.pzfile != nullptr ? table_source(text, err) : file_source(text, err);
    if (st >= 0) return st;
    std::string table;
    // The result goes into a separate string, as modelfile is also an input of the search.
    if (!find_models(run.modelfile, this_program(), table, err)) return fail(err);
    run.modelfile = table;
    if (!resp::load_file(run.modelfile.c_str(), kMaxModelBytes, "noise model table", text, err) ||
        !readmodels(text, run.modelfile, run.models, err))
        return fail(err + " (the noise model table; --models names another)");

    // Must come before check_rate and band: both compare the band frequencies with values in Hz
    // taken from the response.
    rescale(run.sp, run.sps);
    check_rate();
    header(run.cal.scale);
    for (int i = 0; i < run.sp.l; ++i) band(i);

    // "-" stands for the standard output; a file of that name can be reached as "./-".
    if (run.outfile != nullptr && std::strcmp(run.outfile, "-") != 0) {
        if (!writeout(run.outfile, run.out, err)) return fail(err);
        return kDone;
    }
    // The output is buffered, so a full disk or a closed pipe may show only at the flush; both
    // results are needed before reporting success.
    if (std::fwrite(run.out.data(), 1, run.out.size(), stdout) != run.out.size() ||
        std::fflush(stdout) != 0)
        return fail(std::string("cannot write the standard output: ") + std::strerror(errno));
    return kDone;
}
