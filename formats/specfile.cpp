// specfile.cpp - the spectrum file of noisedens: rescaling, writer and reader of its records.
#include "specfile.h"

#include <cmath>

#include "fields.h"
#include "textio.h"

namespace formats {

namespace {

// A count outside the tables is pulled back to the nearest end, so the loops of rescale and
// write_spectrum stay inside the arrays; a negative count makes them do nothing.
int clamp_bands(int l) { return l < 0 ? 0 : (l > kMaxBands ? kMaxBands : l); }

// What each field holds, as a reader's message names it.
constexpr const char* kFieldNames[kSpectrumFields] = {"frequency", "plain average",
                                                      "robust estimate", "lower limit",
                                                      "upper limit"};

// Columns are counted from 1, as in the layout: field 0 spans columns 2-16 and field 4 spans
// 62-76.
int first_column(int field) { return kSpectrumFirstColumn + field * kSpectrumFieldWidth; }
int last_column(int field) { return first_column(field) + kSpectrumFieldWidth - 1; }

std::string where(std::string_view name, int lineno) {
    return std::string(name) + " line " + std::to_string(lineno) + ": ";
}

// The layout as a message quotes it, without its parentheses.
std::string_view layout_text() {
    // The view points into the layout constant, which has static storage, so it stays valid after
    // the return.
    std::string_view l = kSpectrumLayout;
    return l.substr(1, l.size() - 2);
}

}  // namespace

// Frequency is multiplied and the powers are divided by the same factor, so power times frequency
// is kept up to rounding: with sps 100, a frequency of 0.25 becomes 25 and a power of 8 becomes
// 0.08.
void rescale(float sps, int l, SpectrumBands& bands) {
    if (sps == 1.0f) return;
    const int nbands = clamp_bands(l);
    for (int i = 0; i < nbands; ++i) {
        bands.freq[i] = bands.freq[i] * sps;
        bands.snyy[i] = bands.snyy[i] / sps;
        bands.sryy[i] = bands.sryy[i] / sps;
        bands.sryylo[i] = bands.sryylo[i] / sps;
        bands.sryyhi[i] = bands.sryyhi[i] / sps;
    }
}

void write_spectrum(int unit, int l, const SpectrumBands& bands) {
    const int nbands = clamp_bands(l);
    for (int i = 0; i < nbands; ++i) {
        textio::fwrite(unit, kSpectrumLayout, {bands.freq[i], bands.snyy[i], bands.sryy[i],
                                            bands.sryylo[i], bands.sryyhi[i]});
    }
}

bool read_spectrum(std::string_view text, std::string_view name, int& l, SpectrumBands& bands,
                   std::string& err) {
    // Cleared before the first check, since l is both the caller's count and the index of the next
    // free entry.
    l = 0;
    if (text.empty()) {
        err = std::string(name) + " is empty";
        return false;
    }
    constexpr std::size_t kEnd = kSpectrumRecordLength;
    std::size_t pos = 0;
    std::string_view line;
    int lineno = 0;
    int firstblank = 0;
    while (next_line(text, pos, line)) {
        ++lineno;
        if (is_blank(line)) {
            if (firstblank == 0) firstblank = lineno;
            continue;
        }
        if (firstblank != 0) {
            err = where(name, firstblank) + "empty line between records";
            return false;
        }
        // The length test must come first, as substr throws when its start lies beyond the end of
        // the line.
        if (line.size() > kEnd && !is_blank(line.substr(kEnd))) {
            err = where(name, lineno) + "text after column " + std::to_string(kEnd) + ": " +
                  quoted(line.substr(kEnd));
            return false;
        }
        // Tested before the record is stored, so the index below stays under kMaxBands; blank
        // lines after a full table never get here.
        if (l == kMaxBands) {
            err = std::string(name) + " holds more than " + std::to_string(kMaxBands) + " bands";
            return false;
        }
        float v[kSpectrumFields];
        for (int c = 0; c < kSpectrumFields; ++c) {
            std::string_view f = columns(line, first_column(c), last_column(c));
            // Only the power columns may hold an undefined value (a confidence limit of a band
            // whose jackknife had no weight left); a band needs a real frequency.
            if (is_blank(f) || !real_field(f, v[c], c > 0)) {
                err = where(name, lineno) + "the " + kFieldNames[c] + " (columns " +
                      std::to_string(first_column(c)) + "-" + std::to_string(last_column(c)) +
                      ") is not a number: " + quoted(f) + "; expected records of " +
                      std::string(layout_text()) + " as noisedens writes them";
                return false;
            }
        }
        if (!(std::isfinite(v[0]) && v[0] > 0.0f)) {
            err = where(name, lineno) + "the frequency " +
                  quoted(columns(line, first_column(0), last_column(0))) +
                  " is not a positive number";
            return false;
        }
        // The count grows only once the whole record has passed, so a failure leaves entries
        // 0..l-1 complete.
        const int i = l++;
        bands.freq[i] = v[0];
        bands.snyy[i] = v[1];
        bands.sryy[i] = v[2];
        bands.sryylo[i] = v[3];
        bands.sryyhi[i] = v[4];
    }
    if (l == 0) {
        err = std::string(name) + " holds no band records (only empty lines)";
        return false;
    }
    return true;
}

}  // namespace formats
