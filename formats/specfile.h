// specfile.h - the spectrum file of noisedens: its record layout and limit, the rescaling to the
// recording's units, the writer noisedens uses and the reader of programs that take the file in.
//
// One record per band, band 1 first, no header: "(1x,5g15.7)", 76 characters, a blank column then
// five G15.7 fields (frequency, plain average, robust estimate, its lower and upper confidence
// limit).  Single precision, as noisedens computes and writes the values.
#pragma once

#include <string>
#include <string_view>

namespace formats {

// Longest section transform of noisedens (nfft, 2..kMaxTransform).  Its tables are sized by it,
// the per-band result tables among them.
inline constexpr int kMaxTransform = 8200;
// Bands one spectrum file holds at most: an entry of noisedens's per-band tables each.
inline constexpr int kMaxBands = kMaxTransform;

// The record and its fields.
inline constexpr char kSpectrumLayout[] = "(1x,5g15.7)";
inline constexpr int kSpectrumFields = 5;
inline constexpr int kSpectrumFieldWidth = 15;
inline constexpr int kSpectrumFirstColumn = 2;  // after the blank column of 1x
inline constexpr int kSpectrumRecordLength =
    kSpectrumFirstColumn - 1 + kSpectrumFields * kSpectrumFieldWidth;  // 76

// The five columns of a spectrum, entry i for band i + 1 (kMaxBands entries each).
struct SpectrumBands {
    float freq[kMaxBands];    // band-centre frequency: cycles per sample, or Hz once rescaled
    float snyy[kMaxBands];    // plain average of the band's raw estimates
    float sryy[kMaxBands];    // robust estimate
    float sryylo[kMaxBands];  // lower jackknife confidence limit of sryy
    float sryyhi[kMaxBands];  // upper jackknife confidence limit of sryy
};

// rescale: the answer to noisedens's samples-per-second question applied to bands 1..l.
//   sps   (in)     the factor; exactly 1 leaves every value as it is.
//   l     (in)     number of bands; clamped to 0..kMaxBands.
//   bands (in/out) otherwise freq(i) = freq(i) * sps and snyy, sryy, sryylo, sryyhi (i) are
//                  each divided by sps, in single precision.
void rescale(float sps, int l, SpectrumBands& bands);

// write_spectrum: the records of bands 1..l, band 1 first.
//   unit  (in) a unit of the text layer open for writing; the records follow what it holds.
//   l     (in) number of bands; clamped to 0..kMaxBands.
//   bands (in) the five columns.
// Write failures go through the layer's abnormal end, as every write of the layer does.
void write_spectrum(int unit, int l, const SpectrumBands& bands);

// read_spectrum: the records of a spectrum file.
//   text  (in)  the whole file.  Records as write_spectrum writes them; a trailing carriage
//               return and trailing empty lines are allowed.  The four powers may be NaN or an
//               infinity (a band whose jackknife had no weight left); the frequency must be a
//               positive finite number.
//   name  (in)  the file's name, for the message.
//   l     (out) number of bands read; after a failure, the records read before the fault.
//   bands (out) entries 0..l-1.
//   err   (out) on failure one line without line end: the name, the line where one is at fault,
//               what was found and what was expected.
// Returns false for an empty file, a file of empty lines, an empty line between records, a field
// that is not a number, a frequency that is not positive, text after column
// kSpectrumRecordLength, or more than kMaxBands records.
bool read_spectrum(std::string_view text, std::string_view name, int& l, SpectrumBands& bands,
                   std::string& err);

}  // namespace formats
