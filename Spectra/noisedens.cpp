// noisedens.cpp - main program of the noise-spectrum estimator: owns the program-wide state and
// runs the dialogue and the phases of a run in order.
#include "noisedens.h"

namespace noisedens {

State nd;

namespace {

void ask_robustness(float& uin) {
    tio::ldwrite(6, {"Input the robustness parameter (99 to compute it):"});
    tio::ldread(5, {&uin});
}

void ask_char(std::string_view prompt, Text1& answer) {
    tio::ldwrite(6, {prompt});
    tio::fread(5, "(a1)", {&answer});
}

// The prewhitening of piece nn in the mode chosen at steps 9 and 10.
void prewhiten_piece(State& s) {
    if (yes(s.pwht)) {
        tio::ldwrite(6, {" Input the AR filter filename:"});
        tio::fread(5, "(a)", {&s.filnam});
        s.nar = read_filter_file(s.filnam, kFilterUnit, s.arf);
    } else if (yes(s.arwht)) {
        ask_ar_order(s.tau);
    }
}

int run() {
    State& s = nd;

    // Steps 1 to 7.
    ask_window(s.nwind, s.offs);
    ask_fft_length(s.nfft, s.xnfft);
    ask_bands(s.nband, s.ufreq, s.nb);
    ask_scaling(s.nscal);
    ask_robustness(s.uin);
    ask_char("Output qq-plot (y or n)?:", s.qqout);
    if (yes(s.qqout)) {
        refuse_existing_plot_files(s.uin);
        s.nfr = ask_qq_windows(s.qqfrlo, s.qqfrhi);
    }

    // Step 8.
    ask_char("Is the data SAC-binary format? (y or n)", s.form);
    if (!yes(s.form)) {
        tio::ldwrite(6, {"This program only accepts SAC format!"});
        report_time(s.times, s.timing);
        tio::finish();
        return 0;
    }

    // Steps 9 to 11.
    ask_char("Is the data set prewhitened (y or n)?:", s.pwht);
    if (yes(s.pwht)) {
        s.arwht = "n";
    } else {
        tio::ldwrite(6, {"Do you want to prewhiten the timeseries", "by AR prediction (y or n)?"});
        tio::fread(5, "(a1)", {&s.arwht});
    }
    tio::ldwrite(6, {"Input the number of pieces:"});
    tio::ldread(5, {&s.npcs});
    s.nsect = 0;

    for (s.nn = 1; s.nn <= s.npcs; ++s.nn) {
        read_piece(s.nn, s.data, s.pc);
        s.pc.nsct = section_count(s.pc.npts, s.xnfft, s.offs);
        tio::ldwrite(6, {s.pc.nsct, " Overlapped data sections used"});
        prewhiten_piece(s);
    }
    tio::ldwrite(6, {"Total number of sections ", s.nsect});

    if (s.nsect == 0) {
        note("No piece holds a whole section: there is nothing to estimate.");
        report_time(s.times, s.timing);
        tio::finish();
        return 1;
    }

    s.sps = ask_sps();
    if (s.uin != 0.0f) ask_spectrum_file(s.filnam, kSpectrumUnit);

    report_time(s.times, s.timing);
    tio::finish();
    return 0;
}

}  // namespace
}  // namespace noisedens

int main() { return noisedens::run(); }
