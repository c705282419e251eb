// rdfile.cpp - the RESP file scanner: finds an epoch's marker lines by fixed text at fixed columns
// and takes the lines that follow them by their position.
#include "rdfile.h"
#include "units.h"

#include <string>

namespace polezero {
namespace {

// The scanner's own state, kept from call to call.
struct ScanState {
    textio::FText<kLineLen> line;  // last line read, tabs laid out in columns
    textio::FText<kLineLen> raw;   // the same line as stored in the file
    // Type letter of the last poles-and-zeros stage read; starts matching no letter, never
    // cleared.  The conversion from hertz looks at the letter of the call's own stage instead, so
    // that values held over from a hertz stage are not converted twice.
    char trfnty = '\0';
    int stsn = 0;               // stage number last read
};
ScanState sc;

// The nearest single-precision value to 2 pi: hertz to radians per second.
constexpr float kTwoPi = 6.2831855f;

bool cols_read(int from, int to, std::string_view text) {
    return sc.line.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(to)) == text;
}

// Reads the next line of the RESP file into `line`; its end here ends the run.
void read_line() {
    textio::fread(units::kResp, "(a)", {&sc.raw});
    expand_tabs(sc.raw.view(), sc.line);
}

// Reads one of the lines between the marker and the end line.  Newer files put the location line
// (B052F03) among them; it is passed over so that the others keep their places.
void read_header_line() {
    do {
        read_line();
    } while (sc.line.sub(1, 7) == "B052F03");
}

textio::Rd skip_two(unsigned handled = 0) { return textio::fread(units::kResp, "(/)", {}, handled); }

void read_int(int from, int to, std::string_view layout, int& v) {
    textio::fread_text(sc.line.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(to)),
                    layout, {&v});
}

void read_real(int from, int to, std::string_view layout, float& v) {
    textio::fread_text(sc.line.sub(static_cast<std::size_t>(from), static_cast<std::size_t>(to)),
                    layout, {&v});
}

// kTwoPi to the integer power n by repeated squaring, in single precision; a negative power is
// the reciprocal of the positive one.
float twopi_power(int n) {
    unsigned u = n < 0 ? static_cast<unsigned>(-static_cast<long>(n)) : static_cast<unsigned>(n);
    float x = kTwoPi;
    float p = 1.0f;
    while (u != 0) {
        if (u & 1u) p *= x;
        u >>= 1;
        if (u != 0) x *= x;
    }
    return n < 0 ? 1.0f / p : p;
}

std::string epoch_name(std::string_view infile, int k) {
    return "RESP file " + std::string(infile.substr(0, textio::len_trim(infile))) + ", epoch " +
           std::to_string(k);
}

}  // namespace

void expand_tabs(std::string_view raw, textio::FText<kLineLen>& line) {
    line = std::string_view{};
    std::size_t col = 1;  // column of the next character
    for (char ch : raw) {
        if (col > kLineLen) break;
        if (ch == '\t') {
            col = ((col - 1) / 6 + 1) * 6 + 1;  // blanks up to the next column 6j + 1
        } else {
            line.c[col - 1] = ch;
            ++col;
        }
    }
}

void rdfile(std::string_view infile, int k, int ikr, int& byr, int& bjday, int& eyr, int& ejday,
            int& units, float& ds, float& fds, float& nf, float& fnf, int& nz,
            float (&zeror)[kMaxPz], float (&zeroi)[kMaxPz], int& np, float (&poler)[kMaxPz],
            float (&polei)[kMaxPz]) {
    if (k == 1) {
        textio::close(units::kResp);
        // Status old: a name that names no file is reported, never left behind as an empty file.
        textio::open(units::kResp, infile, textio::Mode::Read, textio::Status::Old);
    }

    // Epoch marker M.
    do {
        read_line();
    } while (!cols_read(22, 42, "CHANNEL RESPONSE DATA"));

    // M+1 to M+3 are station, network and channel; M+4 the start, M+5 the end.
    for (int i = 0; i < 4; ++i) read_header_line();
    if (cols_read(13, 17, "Start")) {
        read_int(26, 29, "(i4)", byr);
        read_int(31, 33, "(i3)", bjday);
    }
    read_header_line();
    if (cols_read(13, 15, "End")) {
        if (cols_read(26, 39, "No Ending Time")) {
            eyr = 2100;
            ejday = 1;
        } else {
            read_int(26, 29, "(i4)", eyr);
            read_int(31, 33, "(i3)", ejday);
        }
    }

    // M+8: the heading of the first stage.  Only values read below from a stage given in hertz are
    // converted; values held over from an earlier epoch are already in radians per second.
    bool pz_read = false;  // zeros and poles read in this call
    bool nf_read = false;  // A0 read in this call
    char own_type = '\0';  // type letter of this call's transfer-function line
    skip_two();
    read_line();
    if (cols_read(33, 40, "Response")) {
        skip_two();
        read_line();  // M+11, the transfer-function line
        own_type = sc.line.at(52);
        if (cols_read(55, 57, "Lap") || cols_read(55, 57, "Ana")) {
            sc.trfnty = own_type;
            read_line();  // the stage line
            textio::fread_text(sc.line.sub(52, kLineLen), "(i)", {&sc.stsn});
            // The input-units line follows the stage line whatever the stage's number.
            read_line();
            if (cols_read(52, 57, "M/S**2")) {
                units = formats::kAcceleration;
            } else if (cols_read(52, 56, "M/S -")) {
                units = formats::kVelocity;
            } else if (cols_read(52, 54, "M -")) {
                units = formats::kDisplacement;
            }
            read_line();  // output units
            read_line();
            read_real(52, 64, "(g13.0)", nf);
            read_line();
            read_real(52, 64, "(g13.0)", fnf);
            nf_read = true;
        }
        read_line();
        read_int(52, 53, "(i2)", nz);
        read_line();
        read_int(52, 53, "(i2)", np);
        if (nz > kMaxPz || np > kMaxPz) {
            textio::abend(1, "polezero: " + epoch_name(infile, k) + ": " + std::to_string(nz) +
                              " zeros and " + std::to_string(np) + " poles, more than the " +
                              std::to_string(kMaxPz) + " of each that a table holds\n");
        }
        skip_two();
        for (int i = 0; i < nz; ++i) {
            read_line();
            read_real(16, 29, "(e14.6)", zeror[i]);
            read_real(30, 43, "(e14.6)", zeroi[i]);
        }
        skip_two();
        for (int i = 0; i < np; ++i) {
            read_line();
            read_real(16, 29, "(e14.6)", poler[i]);
            read_real(30, 43, "(e14.6)", polei[i]);
        }
        pz_read = true;
    } else {
        const std::string msg =
            "polezero: " + epoch_name(infile, k) +
            ": no poles-and-zeros stage at its line; the previous values are repeated";
        textio::fwrite(0, "(a)", {std::string_view(msg)});
    }

    // A stage given in hertz: radians per second.
    if (pz_read && own_type == 'B') {
        if (nf_read) nf = nf * twopi_power(np - nz);
        for (int i = 0; i < nz; ++i) {
            zeror[i] = zeror[i] * kTwoPi;
            zeroi[i] = zeroi[i] * kTwoPi;
        }
        for (int i = 0; i < np; ++i) {
            poler[i] = poler[i] * kTwoPi;
            polei[i] = polei[i] * kTwoPi;
        }
    }

    // The overall sensitivity: the "Channel Sensitivity" block of stage 0; stage blocks are passed.
    skip_two();
    read_line();
    for (;;) {
        if (cols_read(36, 54, "Channel Sensitivity")) {
            skip_two();
            read_line();
            read_int(52, 53, "(i2)", sc.stsn);
            if (sc.stsn == 0) break;
        }
        read_line();
    }
    read_line();
    read_real(52, 64, "(g13.0)", ds);
    read_line();
    read_real(52, 64, "(g13.0)", fds);
    // Many files end one line after the frequency of sensitivity.
    skip_two(textio::kEnd);

    if (k == ikr) textio::close(units::kResp);
}

}  // namespace polezero
