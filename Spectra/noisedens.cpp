// noisedens.cpp - the run of the noise-spectrum estimator: owns the program-wide state and runs the
// dialogue and the phases of a run in order.
#include <cmath>
#include <string>

#include "arflat.h"
#include "noisedens.h"

namespace noisedens {

State nd;

namespace {

void ask_robustness(float& uin) {
    textio::ldwrite(6, {"Input the robustness parameter (99 to compute it):"});
    textio::ldread(5, {&uin});
}

void ask_char(std::string_view prompt, Text1& answer) {
    textio::ldwrite(6, {prompt});
    textio::fread(5, "(a1)", {&answer});
}

// The prewhitening of the current piece in the mode the operator chose.  Returns true when
// the piece has a filter in arf(1..nar) whose response must divide its estimates.
bool prewhiten_piece(State& s) {
    if (yes(s.pwht)) {
        textio::ldwrite(6, {" Input the AR filter filename:"});
        textio::fread(5, "(a)", {&s.filnam});
        s.nar = read_filter_file(s.filnam, units::kArFilter, s.arf);
        return true;
    }
    if (!yes(s.arwht)) return false;
    ask_ar_order(s.tau);
    int order = s.tau < kMaxArOrder ? s.tau : kMaxArOrder;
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
    textio::fwrite(6, "(a,f7.4,a,g15.7,a,g15.7)",
                {"AR prediction correlation = ", s.cor, ", rms value of predicted piece = ", s.rms,
                 " mean=", s.dmean});
    return true;
}

// Transform plan, window mean square, pair offset and power scale: once per run.
void prepare(State& s) {
    if (!spectral::prepare_transform(s.fft, s.datasect, s.nfft)) textio::abend(1, "");
    s.wsum = spectral::window_mean_square(s.datasect, s.nfft, s.nwind);
    s.koff = spectral::pair_offset(s.offs, s.xnfft);
    s.scale = spectral::power_scale(s.wsum, s.xnfft);
    ones_power(s.fft, s.nfft, s.scale, s.wpow);
}

// The first of syy's columns from..to (1-based) holding an estimate that is not a finite number
// in rows 1..rows; 0 when every one is finite.
int first_nonfinite_column(const float* syy, int from, int to, int rows) {
    for (int n = from; n <= to; ++n) {
        const float* col = syy + static_cast<std::ptrdiff_t>(n - 1) * kSyyRows;
        for (int i = 0; i < rows; ++i)
            if (!std::isfinite(col[i])) return n;
    }
    return 0;
}

// The section spectra of the current piece, in syy from column nsect + 1 on.  Sections that
// would pass the 500 columns of syy are refused; the piece's report keeps its own count.  A piece
// holding a sample that is not a finite number, or whose estimates come out infinite or undefined,
// gives no section: one of them would turn every band of the run into NaN.
void store_sections(State& s, bool filtered) {
    const Piece& p = s.pc;
    if (p.nbad > 0) {
        const float x = p.xbad;
        note("Piece " + std::to_string(s.nn) + ": sample " + std::to_string(p.nbadf) + " of file " +
             std::string(p.badfil.trimmed()) + " (sample " + std::to_string(p.nbad) +
             " of the piece) is " + (std::isnan(x) ? "NaN" : x > 0.0f ? "+Inf" : "-Inf") +
             "; the piece contributes no sections.");
        return;
    }
    int nsct = p.nsct;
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
    const int before = s.nsect;
    spectral::section_spectra(s.data, p.npts, nsct, s.nfft, s.xnfft, s.offs, s.koff, s.nwind,
                              s.scale, s.ar, s.fft, s.syy, s.nsect);
    const int bad = first_nonfinite_column(s.syy, before + 1, s.nsect, s.nfft / 2);
    if (bad != 0) {
        // The columns stay as written; the next piece (or nothing) takes them over.
        s.nsect = before;
        std::string largest;
        if (p.big >= 0.0f) {
            largest = " (its largest sample, " + num(p.big) + " in magnitude, is sample " +
                      std::to_string(p.nbigf) + " of file " + std::string(p.bigfil.trimmed()) + ")";
        }
        note("Piece " + std::to_string(s.nn) + ": the estimates of its section " +
             std::to_string(bad - before) + " are not finite" + largest +
             "; the piece contributes no sections.");
        return;
    }
    add_mean_power(s.data, p.npts, s.nsect - before, s.ar, s.nfft, s.meanpow);
}

// Quantile-plot files, the band loop, the frequency-axis factor and the spectrum file.  Returns
// false when the band loop cut the spectrum short (the bands made are still written).
bool estimate_bands(State& s) {
    bool qq = yes(s.qqout);
    bool robust = s.uin != 0.0f;
    // From here on the plot files are the run's results, kept whatever happens.
    s.qqmade[0] = s.qqmade[1] = false;
    spectral::QqPlots plots;
    plots.on = qq;
    plots.qqfrlo = s.qqfrlo;
    plots.qqfrhi = s.qqfrhi;
    plots.nfr = s.nfr;
    bool cut = false;
    s.l = spectral::band_phase(s.syy, s.nsect, s.nfft, s.xnfft, s.nband, s.ufreq, s.nb, s.nscal,
                               s.uin, plots, s.scale, s.pool, s.bands, cut);
    name_mean_leakage(s.bands, s.l, s.nsect, s.wpow, s.meanpow);

    s.sps = ask_sps();
    check_sps(s.sps, s.deltas);
    spectral::rescale(s.sps, s.l, s.bands);
    if (qq) {
        textio::close(units::kQqRaw);
        textio::close(units::kQqWeighted);
    }
    if (robust) {
        ask_spectrum_file(s.filnam, units::kSpectrum);
        spectral::write_spectrum(units::kSpectrum, s.l, s.bands);
        textio::close(units::kSpectrum);
    }
    return !cut;
}

// Every end of a run before its band phase removes the plot files it created, an abnormal end
// (the input error report, a missing setting) included: an empty one left behind would block
// the next run.
textio::AbendHandler outer_abend = nullptr;

void abend_before_bands(const textio::Abend& a) {
    remove_plot_files(nd.qqmade);
    if (outer_abend != nullptr) outer_abend(a);
}

void hold_abend_cleanup() {
    textio::AbendHandler prev = textio::set_abend_handler(abend_before_bands);
    if (prev != abend_before_bands) outer_abend = prev;
}

// The end of a run that stops short of the band phase: exit status `status`.
int end_early(State& s, int status) {
    remove_plot_files(s.qqmade);
    report_time(s.times, s.timing);
    textio::finish();
    return status;
}

}  // namespace

int run() {
    State& s = nd;
    hold_abend_cleanup();

    // The settings of the run.
    ask_window(s.nwind, s.offs);
    ask_fft_length(s.nfft, s.xnfft);
    ask_bands(s.nband, s.ufreq, s.nb);
    ask_scaling(s.nscal);
    ask_robustness(s.uin);
    ask_char("Output qq-plot (y or n)?:", s.qqout);
    if (yes(s.qqout)) {
        create_plot_files(s.uin, s.qqmade);
        s.nfr = ask_qq_windows(s.qqfrlo, s.qqfrhi);
    }
    prepare(s);

    // Only SAC files are read.
    ask_char("Is the data SAC-binary format? (y or n)", s.form);
    if (!yes(s.form)) {
        textio::ldwrite(6, {"This program only accepts SAC format!"});
        return end_early(s, 0);
    }

    // The prewhitening mode and the pieces.
    ask_char("Is the data set prewhitened (y or n)?:", s.pwht);
    if (yes(s.pwht)) {
        s.arwht = "n";
    } else {
        textio::ldwrite(6, {"Do you want to prewhiten the timeseries", "by AR prediction (y or n)?"});
        textio::fread(5, "(a1)", {&s.arwht});
    }
    textio::ldwrite(6, {"Input the number of pieces:"});
    textio::ldread(5, {&s.npcs});
    s.nsect = 0;

    for (s.nn = 1; s.nn <= s.npcs; ++s.nn) {
        read_piece(s.nn, s.data, s.pc, s.deltas);
        s.pc.nsct = section_count(s.pc.npts, s.xnfft, s.offs);
        textio::ldwrite(6, {s.pc.nsct, " Overlapped data sections used"});
        bool filtered = prewhiten_piece(s);
        store_sections(s, filtered);
    }
    textio::ldwrite(6, {"Total number of sections ", s.nsect});

    if (s.nsect == 0) {
        note("No piece holds a whole section: there is nothing to estimate.");
        return end_early(s, 1);
    }

    // A spectrum cut short by a limit is kept, but a script must not take it for a whole one.
    const bool whole = estimate_bands(s);
    spectral::release_transform(s.fft);
    report_time(s.times, s.timing);
    textio::finish();
    return whole ? 0 : 1;
}

}  // namespace noisedens
