// spectrum.cpp - reading a noisedens spectrum file and its samples-per-second rescaling.
#include "psdcorr.h"

#include <cmath>

namespace psdcorr {

namespace {

// One field of a record: first and last column, both counted from 1 and both included, and the
// name used in messages. Columns 2 to 16 make 15 characters.
struct Col {
    int from, to;
    const char* what;
};

// The layout (1x,5g15.7): a blank column, then five fields of 15 columns.
constexpr Col kCols[5] = {
    {2, 16, "frequency"},       {17, 31, "plain average"}, {32, 46, "robust estimate"},
    {47, 61, "lower limit"},    {62, 76, "upper limit"},
};

std::string where(std::string_view name, int lineno) {
    return std::string(name) + " line " + std::to_string(lineno) + ": ";
}

}  // namespace

bool readspec(std::string_view text, std::string_view name, Spectrum& sp, std::string& err) {
    sp.l = 0;
    if (text.empty()) {
        err = std::string(name) + " is empty";
        return false;
    }
    std::size_t pos = 0;
    std::string_view line;
    int lineno = 0;
    int firstblank = 0;
    while (nextline(text, pos, line)) {
        ++lineno;
        if (blank(line)) {
            if (firstblank == 0) firstblank = lineno;
            continue;
        }
        if (firstblank != 0) {
            err = where(name, firstblank) + "empty line between records";
            return false;
        }
        if (line.size() > 76 && !blank(line.substr(76))) {
            err = where(name, lineno) + "text after column 76: " + quoted(line.substr(76));
            return false;
        }
        if (sp.l == kMaxBands) {
            err = std::string(name) + " holds more than " + std::to_string(kMaxBands) + " bands";
            return false;
        }
        // The five values are gathered here first, so a record that fails partway is never counted
        // in sp.l.
        float v[5];
        for (int c = 0; c < 5; ++c) {
            std::string_view f = cols(line, kCols[c].from, kCols[c].to);
            // Only the power columns may hold an undefined value (a confidence limit of a band
            // whose jackknife had no weight left); a band needs a real frequency.
            if (blank(f) || !realfield(f, v[c], c > 0)) {
                err = where(name, lineno) + "the " + kCols[c].what + " (columns " +
                      std::to_string(kCols[c].from) + "-" + std::to_string(kCols[c].to) +
                      ") is not a number: " + quoted(f) +
                      "; expected records of 1x,5g15.7 as noisedens writes them";
                return false;
            }
        }
        // Written as a negated test so that NaN is refused along with zero, negative and infinite
        // frequencies.
        if (!(std::isfinite(v[0]) && v[0] > 0.0f)) {
            err = where(name, lineno) + "the frequency " + quoted(cols(line, 2, 16)) +
                  " is not a positive number";
            return false;
        }
        int i = sp.l++;
        sp.freq[i] = v[0];
        sp.snyy[i] = v[1];
        sp.sryy[i] = v[2];
        sp.sryylo[i] = v[3];
        sp.sryyhi[i] = v[4];
    }
    if (sp.l == 0) {
        err = std::string(name) + " holds no band records (only empty lines)";
        return false;
    }
    return true;
}

// Frequency is multiplied and power per unit of frequency divided by the same factor, so their
// product is kept apart from rounding: at sps = 20, 0.01 and 400 become 0.2 and 20, and both
// products are 4. The change is made in place, so a second call scales again; sps must not be
// zero.
void rescale(Spectrum& sp, float sps) {
    if (sps == 1.0f) return;
    for (int i = 0; i < sp.l; ++i) {
        sp.freq[i] = sp.freq[i] * sps;
        sp.snyy[i] = sp.snyy[i] / sps;
        sp.sryy[i] = sp.sryy[i] / sps;
        sp.sryylo[i] = sp.sryylo[i] / sps;
        sp.sryyhi[i] = sp.sryyhi[i] / sps;
    }
}

}  // namespace psdcorr
