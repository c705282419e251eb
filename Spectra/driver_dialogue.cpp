// driver_dialogue.cpp - the estimator's questions before the pieces and after the band phase, with
// their answer checks, and the end-of-run processor-time report.
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <filesystem>

#include "noisedens.h"

namespace noisedens {

void note(std::string_view line) { textio::fwrite(0, "(a)", {line}); }

std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

void ask_window(int& nwind, float& offs) {
    textio::ldwrite(6, {"Select 4 pi (=0) or pi (=1) prolate data window:"});
    textio::ldread(5, {&nwind});
    offs = nwind == 0 ? 0.29f : 0.5f;
}

void ask_fft_length(int& nfft, float& xnfft) {
    for (;;) {
        textio::ldwrite(6, {"Input the length of the section ffts:"});
        textio::ldread(5, {&nfft});
        if (nfft >= 1) break;
        // Judged on the answer as typed: the sections need at least two samples after raising.
        note("The section fft length must be a positive number; give it again.");
    }
    // Wide enough for the largest odd int raised by one.
    long long n = nfft;
    if (n % 2 != 0) {
        n += 1;
        textio::ldwrite(6, {"Section fft length increased to", n});
    }
    if (n > kMaxTransform) {
        textio::ldwrite(6, {"Number of frequencies ", n, " exceeds max. permitted ", kMaxTransform});
        // The run refused its input and produced nothing: a script must see the failure.
        textio::stop("2000", 1);
    }
    nfft = static_cast<int>(n);
    xnfft = static_cast<float>(nfft);
}

void ask_bands(int* nband, float* ufreq, int& nb) {
    for (;;) {
        textio::ldwrite(6, {"Input the number of frequencies to appear within "});
        textio::ldwrite(6, {"each band (>=1) for band-averaging and the upper "});
        textio::ldwrite(6, {"frequency limit in Nyquists for each band (<=0.5) "});
        bool refused = false;
        int i = 0;
        for (;;) {
            textio::ldread(5, {&nband[i], &ufreq[i]});
            if (nband[i] < 1) {
                note("A band must hold at least 1 frequency; give the whole band list again.");
                refused = true;
                break;
            }
            if (ufreq[i] == 0.5f) break;
            if (i + 1 == kMaxRanges) {
                note("The 10th band range must end at 0.5; give the whole band list again.");
                refused = true;
                break;
            }
            ++i;
        }
        if (!refused) {
            nb = i + 1;
            return;
        }
    }
}

void ask_scaling(int& nscal) {
    for (;;) {
        textio::ldwrite(6, {"Interquartile (0) or median deviation (1) scaling?:"});
        textio::ldread(5, {&nscal});
        if (nscal == 0 || nscal == 1) return;
        note("The scaling is 0 (interquartile) or 1 (median deviation); give it again.");
    }
}

int ask_qq_windows(float* qqfrlo, float* qqfrhi) {
    textio::ldwrite(6, {"Input the upper and lower frequencies (nyq)"});
    int i = 0;
    while (i < kMaxQqWindows) {
        // A read that fails part way stores nothing, so read into copies; items the read does
        // not reach (a slash, empty values) keep the table's values.
        float lo = qqfrlo[i];
        float hi = qqfrhi[i];
        if (textio::ldread(5, {&lo, &hi}, textio::kBoth) != textio::Rd::Ok) break;
        qqfrlo[i] = lo;
        qqfrhi[i] = hi;
        if (hi == 0.5f) break;  // the terminating pair stays in the tables, uncounted
        ++i;
    }
    return i;
}

namespace {
bool file_exists(const char* name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}
}  // namespace

void create_plot_files(float uin, bool* made) {
    // Made before any piece is asked, so an operator never loses a run to a leftover file, and
    // held from here on, so a second run in the same folder cannot take them in between.
    int nfiles = uin != 0.0f ? 2 : 1;
    for (int i = 0; i < nfiles; ++i) {
        if (textio::open(kQqUnits[i], kQqNames[i], textio::Mode::Write, textio::Status::New, textio::kErr) == textio::Rd::Ok) {
            made[i] = true;
            continue;
        }
        bool exists = file_exists(kQqNames[i]);
        remove_plot_files(made);
        textio::abend(1, std::string("The quantile-plot file ") + kQqNames[i] +
                          (exists ? " already exists; remove it or do not ask for qq-plots.\n"
                                  : " cannot be created; do not ask for qq-plots here.\n"));
    }
}

void remove_plot_files(bool* made) {
    for (int i = 0; i < 2; ++i) {
        if (!made[i]) continue;
        made[i] = false;
        textio::close(kQqUnits[i]);
        std::remove(kQqNames[i]);
    }
}

float ask_sps() {
    for (;;) {
        textio::ldwrite(6, {"Enter the sampling interval in seconds (samp/sec) ",
                         "       --enter sps=1. not to modify \"freq\" values--"});
        float sps = 0.0f;
        textio::ldread(5, {&sps});
        if (std::isfinite(sps) && sps > 0.0f) return sps;
        note("The sampling rate must be a finite number above 0; give it again.");
    }
}

void check_sps(float sps, const Deltas& d) {
    if (sps == 1.0f || !d.have || !std::isfinite(d.first) || d.first <= 0.0f) return;
    // The prompt asks for "the sampling interval in seconds" but wants samples per second.
    const double rate = 1.0 / static_cast<double>(d.first);
    if (std::fabs(sps - rate) <= 0.01 * rate) return;
    note("The sampling rate answered, " + num(sps) + ", means " + num(sps) +
         " samples per second (frequencies times it, spectra divided by it); the DELTA of " +
         std::string(d.file.trimmed()) + ", " + num(d.first) + " s, means " +
         num(static_cast<float>(rate)) + " samples per second.");
}

void ask_spectrum_file(Text80& filnam, int unit) {
    for (;;) {
        textio::ldwrite(6, {"Input the output file name:"});
        textio::fread(5, "(a)", {&filnam});
        std::string name(filnam.trimmed());
        // A finished computation must never be lost to a name that cannot take it.
        if (name.empty()) {
            note("The spectrum file needs a name; give one.");
            continue;
        }
        if (file_exists(name.c_str())) {
            note("The file " + name + " already exists; give another name.");
            continue;
        }
        if (textio::open(unit, filnam.view(), textio::Mode::Write, textio::Status::New, textio::kErr) == textio::Rd::Ok) return;
        note("The file " + name + " cannot be created; give another name.");
    }
}

void report_time(float& times, float* timing) {
    textio::cpu_times(timing[0], timing[1]);
    times = timing[0] + timing[1];
    textio::ldwrite(6, {"Elapsed time = ", times, "=user(", timing[0], ")+system(", timing[1], ")"});
}

}  // namespace noisedens
