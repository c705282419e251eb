// units.h - every unit number of the toolkit: how many units the text layer has, the console
// units, and the unit each program and routine connects each of its files to.
//
// Units are handed out here and nowhere else.  The checks at the end fail to compile when two
// files of one program share a unit, when a unit lies outside the layer's table, or when a fixed
// unit of a program that reads SAC files lies among the units the SAC reader takes for itself.
#pragma once

#include <cstddef>

namespace textio {

// Unit numbers 0..kUnits-1 exist; the layer keeps one entry per number.
inline constexpr int kUnits = 100;

}  // namespace textio

namespace units {

// Console units, connected for the whole run and never closed.
inline constexpr int kStderr = 0;
inline constexpr int kStdin = 5;
inline constexpr int kStdout = 6;
constexpr bool console(int unit) { return unit == kStderr || unit == kStdin || unit == kStdout; }

// The SAC reader: a SAC file, and the message catalogue on the first call, go on the first unit
// not in use, searched from kSacFreeTop down to kSacFreeBottom (the console units are in use and
// passed over).
inline constexpr int kSacFreeTop = 19;
inline constexpr int kSacFreeBottom = 1;

// noisedens, above the SAC reader's units.
inline constexpr int kArFilter = 20;    // AR filter file of a piece (already-prewhitened data)
inline constexpr int kQqRaw = 21;       // "OQQPLT.DAT": the raw pools of the quantile plots
inline constexpr int kQqWeighted = 22;  // "FQQPLT.DAT": the weighted pools (robust runs)
inline constexpr int kSpectrum = 23;    // the spectrum file

// The hourly reader obshours, a delivered routine that noisedens carries.
inline constexpr int kHourlyTags = 97;  // tag file of an archive part, kept open between calls
inline constexpr int kHourlyData = 98;  // data file of fixed-length records (direct access)

// polezero.
inline constexpr int kResp = 1;            // the RESP file whose epochs are scanned
inline constexpr int kPoleZeroTable = 2;   // the pole-zero table written from it

// windowcut.
inline constexpr int kWindowList = 1;    // the list of time windows
inline constexpr int kStartTimes = 2;    // "strtimes"
inline constexpr int kEndTimes = 3;      // "endtimes"
inline constexpr int kRdseedScript = 4;  // the script that runs rdseed

// The fuzz targets of the layer's readers: the file the input is written to.
inline constexpr int kFuzzListRead = 30;       // list-directed reads
inline constexpr int kFuzzFormattedRead = 31;  // formatted reads

// psdcorr reads and writes its files without the layer and has no units.

// ---------------------------------------------------------------------------------------------
// Compile-time checks
// ---------------------------------------------------------------------------------------------

namespace check {

template <std::size_t N>
constexpr bool distinct(const int (&u)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (u[i] == u[j]) return false;
    return true;
}

template <std::size_t N>
constexpr bool in_table(const int (&u)[N]) {
    for (int v : u)
        if (v < 0 || v >= textio::kUnits) return false;
    return true;
}

template <std::size_t N>
constexpr bool clear_of_sac_reader(const int (&u)[N]) {
    for (int v : u)
        if (!console(v) && v >= kSacFreeBottom && v <= kSacFreeTop) return false;
    return true;
}

// Every unit of each program, console units first.
inline constexpr int kNoisedens[] = {kStderr, kStdin, kStdout, kArFilter, kQqRaw, kQqWeighted,
                                     kSpectrum, kHourlyTags, kHourlyData};
inline constexpr int kPolezero[] = {kStderr, kStdin, kStdout, kResp, kPoleZeroTable};
inline constexpr int kWindowcut[] = {kStderr, kStdin, kStdout, kWindowList, kStartTimes, kEndTimes,
                                     kRdseedScript};
// Each fuzz target is a program of its own; together they must not collide either.
inline constexpr int kFuzzTargets[] = {kStderr, kStdin, kStdout, kFuzzListRead, kFuzzFormattedRead,
                                       kHourlyTags, kHourlyData};
inline constexpr int kSacReaderRange[] = {kSacFreeBottom, kSacFreeTop};

}  // namespace check

static_assert(check::in_table(check::kSacReaderRange) && kSacFreeBottom > kStderr &&
                  kSacFreeBottom <= kSacFreeTop,
              "the SAC reader's free units must lie inside the layer's table, above unit 0");
static_assert(check::distinct(check::kNoisedens), "noisedens: two files on one unit");
static_assert(check::in_table(check::kNoisedens), "noisedens: a unit outside the layer's table");
static_assert(check::clear_of_sac_reader(check::kNoisedens),
              "noisedens: a fixed unit among the SAC reader's free units");
static_assert(check::distinct(check::kPolezero), "polezero: two files on one unit");
static_assert(check::in_table(check::kPolezero), "polezero: a unit outside the layer's table");
static_assert(check::distinct(check::kWindowcut), "windowcut: two files on one unit");
static_assert(check::in_table(check::kWindowcut), "windowcut: a unit outside the layer's table");
static_assert(check::distinct(check::kFuzzTargets), "fuzz targets: two files on one unit");
static_assert(check::in_table(check::kFuzzTargets), "fuzz targets: a unit outside the layer's table");

}  // namespace units
