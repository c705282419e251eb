// polezero.cpp - the response extractor: asks for RESP files and writes one pole-zero table each.
// Built twice from this file: `polezero` with the installed data directory, and a test build whose
// directory is relative to the working folder (the definition NOISEKIT_RESP_DIR names it).
#include "calendar.h"
#include "pztable.h"
#include "rdfile.h"
#include "textio.h"
#include "units.h"

namespace {

constexpr char kDirect[] = NOISEKIT_RESP_DIR;
constexpr std::size_t kDirLen = sizeof(kDirect) - 1;
// Characters of a typed RESP name that survive behind the directory.
constexpr std::size_t kNameKept = 22;

// Program-wide state: lives for the whole run, never reset, so values carry from epoch to epoch
// and from file to file.
struct PoleZero {
    textio::FText<kDirLen> direct;
    textio::FText<kDirLen + kNameKept> infile;  // directory followed by the typed name
    textio::FText<50> typed;                    // the name as typed (first 50 characters)
    textio::FText<50> outfil;
    int ifil = 0, lf = 0, ikr = 0, k = 0;
    int byr = 0, bjday = 0, eyr = 0, ejday = 0, units = 0;
    float ds = 0.0f, fds = 0.0f, nf = 0.0f, fnf = 0.0f;
    int nz = 0, np = 0;
    float zeror[polezero::kMaxPz] = {}, zeroi[polezero::kMaxPz] = {};
    float poler[polezero::kMaxPz] = {}, polei[polezero::kMaxPz] = {};
    int leap = 0, bmo = 0, bdy = 0, emo = 0, edy = 0;
    double bdate = 0.0, edate = 0.0;
};
PoleZero s;

}  // namespace

int main() {
    s.direct = kDirect;
    textio::ldwrite(6, {"Enter number of files to process"});
    textio::fread(5, "(i3)", {&s.ifil});
    for (s.lf = 1; s.lf <= s.ifil; ++s.lf) {
        textio::ldwrite(6, {"Enter input file name (e.g. ASCN/RESP.II.ASCN.BHE)"});
        textio::fread(5, "(a)", {&s.typed});
        s.infile = textio::cat({s.direct.view(), s.typed.view()});
        textio::ldwrite(6, {"Enter number of responses "});
        textio::fread(5, "(i)", {&s.ikr});
        textio::ldwrite(6, {"Enter output file (e.g. resp.ascn.bhe)"});
        textio::fread(5, "(a)", {&s.outfil});
        textio::open(units::kPoleZeroTable, s.outfil.view(), textio::Mode::Write);
        for (s.k = 1; s.k <= s.ikr; ++s.k) {
            polezero::rdfile(s.infile.view(), s.k, s.ikr, s.byr, s.bjday, s.eyr, s.ejday, s.units,
                             s.ds, s.fds, s.nf, s.fnf, s.nz, s.zeror, s.zeroi, s.np, s.poler,
                             s.polei);
            s.leap = polezero::leapyr(s.byr);
            polezero::invjulday(s.leap, s.bmo, s.bdy, s.bjday);
            s.bdate = formats::datenum(s.byr, s.bmo, s.bdy);
            s.leap = polezero::leapyr(s.eyr);
            polezero::invjulday(s.leap, s.emo, s.edy, s.ejday);
            s.edate = formats::datenum(s.eyr, s.emo, s.edy);
            formats::write_pole_zero_group(units::kPoleZeroTable, s.bdate, s.edate, s.units, s.nf, s.fnf,
                                           s.ds, s.fds, s.nz, s.zeror, s.zeroi, s.np, s.poler,
                                           s.polei);
        }
        textio::close(units::kPoleZeroTable);
    }
    textio::finish();
    return 0;
}
