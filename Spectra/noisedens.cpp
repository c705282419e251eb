// noisedens.cpp - the run of the noise-spectrum estimator: owns the program-wide state and runs the
// dialogue and the phases of a run in order.
#include <string>

#include "arflat.h"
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

// The prewhitening of the current piece in the mode the operator chose.  Returns true when
// the piece has a filter in arf(1..nar) whose response must divide its estimates.
bool prewhiten_piece(State& s) {
    if (yes(s.pwht)) {
        tio::ldwrite(6, {" Input the AR filter filename:"});
        tio::fread(5, "(a)", {&s.filnam});
        s.nar = read_filter_file(s.filnam, kFilterUnit, s.arf);
        return true;
    }
    if (!yes(s.arwht)) return false;
    ask_ar_order(s.tau);
    int order = s.tau < kMaxOrder ? s.tau : kMaxOrder;
    if (s.pc.npts <= order) {
        // No prediction equation exists: refuse rather than filter with undefined numbers.
        note("Piece " + std::to_string(s.nn) + " has " + std::to_string(s.pc.npts) +
             " samples, not more than the AR order " + std::to_string(order) +
             ": no fit, the piece is not prewhitened.");
        return false;
    }
    arflat(s.pc.npts, s.data, &s.arf[1], s.tau, s.cor, s.rms, s.dmean);
    s.nar = s.tau + 1;
    s.arf[0] = 1.0;
    tio::fwrite(6, "(a,f7.4,a,g15.7,a,g15.7)",
                {"AR prediction correlation = ", s.cor, ", rms value of predicted piece = ", s.rms,
                 " mean=", s.dmean});
    return true;
}

// Transform plan, window mean square, pair offset and power scale: once per run.
void prepare(State& s) {
    if (!spectral::prepare_transform(s.fft, s.datasect, s.nfft)) tio::abend(1, "");
    s.wsum = spectral::window_mean_square(s.datasect, s.nfft, s.nwind);
    s.koff = spectral::pair_offset(s.offs, s.xnfft);
    s.scale = spectral::power_scale(s.wsum, s.xnfft);
}

// The section spectra of the current piece, in syy from column nsect + 1 on.  Sections that
// would pass the 500 columns of syy are refused; the piece's report keeps its own count.
void store_sections(State& s, bool filtered) {
    int nsct = s.pc.nsct;
    int room = kMaxSections - s.nsect;
    if (nsct > room) {
        note("Piece " + std::to_string(s.nn) + ": " + std::to_string(nsct - room) + " of its " +
             std::to_string(nsct) + " sections dropped (at most " + std::to_string(kMaxSections) +
             " sections in a run).");
        nsct = room;
    }
    if (!filtered || !spectral::filter_response(s.arf, s.nar, s.nfft, s.xnfft, s.ar)) {
        spectral::unit_response(s.nfft, s.ar);
    }
    spectral::section_spectra(s.data, s.pc.npts, nsct, s.nfft, s.xnfft, s.offs, s.koff, s.nwind,
                              s.scale, s.ar, s.fft, s.syy, s.nsect);
}

// Quantile-plot files, the band loop, the frequency-axis factor and the spectrum file.
void estimate_bands(State& s) {
    bool qq = yes(s.qqout);
    bool robust = s.uin != 0.0f;
    if (qq) {
        tio::open(spectral::kQqRawUnit, "OQQPLT.DAT", tio::Mode::Write, tio::Status::New);
        if (robust) tio::open(spectral::kQqWeightedUnit, "FQQPLT.DAT", tio::Mode::Write, tio::Status::New);
    }
    spectral::QqPlots plots;
    plots.on = qq;
    plots.qqfrlo = s.qqfrlo;
    plots.qqfrhi = s.qqfrhi;
    plots.nfr = s.nfr;
    s.l = spectral::band_phase(s.syy, s.nsect, s.nfft, s.xnfft, s.nband, s.ufreq, s.nb, s.nscal,
                               s.uin, plots, s.scale, s.pool, s.bands);

    s.sps = ask_sps();
    spectral::rescale(s.sps, s.l, s.bands);
    if (qq) {
        tio::close(spectral::kQqRawUnit);
        tio::close(spectral::kQqWeightedUnit);
    }
    if (!robust) return;
    ask_spectrum_file(s.filnam, kSpectrumUnit);
    spectral::write_spectrum(kSpectrumUnit, s.l, s.bands);
    tio::close(kSpectrumUnit);
}

}  // namespace

int run() {
    State& s = nd;

    // The settings of the run.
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
    prepare(s);

    // Only SAC files are read.
    ask_char("Is the data SAC-binary format? (y or n)", s.form);
    if (!yes(s.form)) {
        tio::ldwrite(6, {"This program only accepts SAC format!"});
        report_time(s.times, s.timing);
        tio::finish();
        return 0;
    }

    // The prewhitening mode and the pieces.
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
        bool filtered = prewhiten_piece(s);
        store_sections(s, filtered);
    }
    tio::ldwrite(6, {"Total number of sections ", s.nsect});

    if (s.nsect == 0) {
        note("No piece holds a whole section: there is nothing to estimate.");
        report_time(s.times, s.timing);
        tio::finish();
        return 1;
    }

    estimate_bands(s);
    spectral::release_transform(s.fft);
    report_time(s.times, s.timing);
    tio::finish();
    return 0;
}

}  // namespace noisedens
