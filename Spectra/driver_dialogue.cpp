// driver_dialogue.cpp - the estimator's questions before the pieces and after the band phase, with
// their answer checks, and the end-of-run processor-time report.
#include <cmath>
#include <string>
#include <system_error>
#include <filesystem>

#include "noisedens.h"

namespace noisedens {

void note(std::string_view line) { tio::fwrite(0, "(a)", {line}); }

void ask_window(int& nwind, float& offs) {
    tio::ldwrite(6, {"Select 4 pi (=0) or pi (=1) prolate data window:"});
    tio::ldread(5, {&nwind});
    offs = nwind == 0 ? 0.29f : 0.5f;
}

void ask_fft_length(int& nfft, float& xnfft) {
    for (;;) {
        tio::ldwrite(6, {"Input the length of the section ffts:"});
        tio::ldread(5, {&nfft});
        if (nfft >= 1) break;
        // Judged on the answer as typed: the sections need at least two samples after raising.
        note("The section fft length must be a positive number; give it again.");
    }
    // Wide enough for the largest odd int raised by one.
    long long n = nfft;
    if (n % 2 != 0) {
        n += 1;
        tio::ldwrite(6, {"Section fft length increased to", n});
    }
    if (n > kMaxFft) {
        tio::ldwrite(6, {"Number of frequencies ", n, " exceeds max. permitted ", kMaxFft});
        // The run refused its input and produced nothing: a script must see the failure.
        tio::stop("2000", 1);
    }
    nfft = static_cast<int>(n);
    xnfft = static_cast<float>(nfft);
}

void ask_bands(int* nband, float* ufreq, int& nb) {
    for (;;) {
        tio::ldwrite(6, {"Input the number of frequencies to appear within "});
        tio::ldwrite(6, {"each band (>=1) for band-averaging and the upper "});
        tio::ldwrite(6, {"frequency limit in Nyquists for each band (<=0.5) "});
        bool refused = false;
        int i = 0;
        for (;;) {
            tio::ldread(5, {&nband[i], &ufreq[i]});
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
        tio::ldwrite(6, {"Interquartile (0) or median deviation (1) scaling?:"});
        tio::ldread(5, {&nscal});
        if (nscal == 0 || nscal == 1) return;
        note("The scaling is 0 (interquartile) or 1 (median deviation); give it again.");
    }
}

int ask_qq_windows(float* qqfrlo, float* qqfrhi) {
    tio::ldwrite(6, {"Input the upper and lower frequencies (nyq)"});
    int i = 0;
    while (i < kMaxQqWindows) {
        // A read that fails part way stores nothing, so read into copies; items the read does
        // not reach (a slash, empty values) keep the table's values.
        float lo = qqfrlo[i];
        float hi = qqfrhi[i];
        if (tio::ldread(5, {&lo, &hi}, tio::kBoth) != tio::Rd::Ok) break;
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

void refuse_existing_plot_files(float uin) {
    // Checked before any piece is asked, so an operator never loses a run to a leftover file.
    const char* names[2] = {"OQQPLT.DAT", "FQQPLT.DAT"};
    int nfiles = uin != 0.0f ? 2 : 1;
    for (int i = 0; i < nfiles; ++i) {
        if (file_exists(names[i])) {
            tio::abend(1, std::string("The quantile-plot file ") + names[i] +
                              " already exists; remove it or do not ask for qq-plots.\n");
        }
    }
}

float ask_sps() {
    for (;;) {
        tio::ldwrite(6, {"Enter the sampling interval in seconds (samp/sec) ",
                         "       --enter sps=1. not to modify \"freq\" values--"});
        float sps = 0.0f;
        tio::ldread(5, {&sps});
        if (std::isfinite(sps) && sps > 0.0f) return sps;
        note("The sampling rate must be a finite number above 0; give it again.");
    }
}

void ask_spectrum_file(Text80& filnam, int unit) {
    for (;;) {
        tio::ldwrite(6, {"Input the output file name:"});
        tio::fread(5, "(a)", {&filnam});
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
        if (tio::open(unit, filnam.view(), tio::Mode::Write, tio::Status::New, tio::kErr) == tio::Rd::Ok) return;
        note("The file " + name + " cannot be created; give another name.");
    }
}

void report_time(float& times, float* timing) {
    tio::cpu_times(timing[0], timing[1]);
    times = timing[0] + timing[1];
    tio::ldwrite(6, {"Elapsed time = ", times, "=user(", timing[0], ")+system(", timing[1], ")"});
}

}  // namespace noisedens
