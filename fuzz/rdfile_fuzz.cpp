// rdfile_fuzz.cpp - fuzz target of the RESP scanner rdfile: arbitrary text as a RESP file, read
// for one to four epochs as polezero reads it, each epoch written as a table group as polezero
// writes it (date numbers from invjulday and datenum, the group from write_pole_zero_group).
#include <string>

#include "calendar.h"
#include "fuzzkit.h"
#include "pztable.h"
#include "rdfile.h"
#include "units.h"

namespace {

// The caller's outputs, kept from run to run as polezero keeps them from file to file.
struct Epoch {
    int byr, bjday, eyr, ejday, units;
    float ds, fds, nf, fnf;
    int nz;
    float zeror[polezero::kMaxPz], zeroi[polezero::kMaxPz];
    int np;
    float poler[polezero::kMaxPz], polei[polezero::kMaxPz];
};
Epoch e;

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const int ikr = (in.u8() & 3) + 1;
    const std::string path = fuzzkit::scratch() + "/RESP.fuzz";
    fuzzkit::put_file(path, in.rest());
    textio::FText<50> infile(path);
    const std::string table = fuzzkit::scratch() + "/resp.table";

    int k = 1;
    try {
        textio::open(units::kPoleZeroTable, table, textio::Mode::Write);
        for (; k <= ikr; ++k) {
            polezero::rdfile(infile.view(), k, ikr, e.byr, e.bjday, e.eyr, e.ejday, e.units, e.ds,
                             e.fds, e.nf, e.fnf, e.nz, e.zeror, e.zeroi, e.np, e.poler, e.polei);
            FUZZ_REQUIRE(e.nz <= polezero::kMaxPz && e.np <= polezero::kMaxPz);
            FUZZ_REQUIRE(e.units >= 0 && e.units <= 2);
            FUZZ_REQUIRE(textio::is_open(units::kResp) == (k < ikr));
            int bmo = 0, bdy = 0, emo = 0, edy = 0;
            polezero::invjulday(polezero::leapyr(e.byr), bmo, bdy, e.bjday);
            polezero::invjulday(polezero::leapyr(e.eyr), emo, edy, e.ejday);
            formats::write_pole_zero_group(units::kPoleZeroTable, formats::datenum(e.byr, bmo, bdy),
                                           formats::datenum(e.eyr, emo, edy), e.units, e.nf,
                                           e.fnf, e.ds, e.fds, e.nz, e.zeror, e.zeroi, e.np,
                                           e.poler, e.polei);
        }
    } catch (const textio::testing::AbendThrown& end) {
        // The end of the file, an unreadable number or too many zeros or poles.
        fuzzkit::require_failed_end(end);
        // The run is over: the next input starts a fresh run (what an ended run left in the
        // outputs, such as a count above 25 read before it was refused, goes with it).
        e = Epoch{};
    }
    textio::close_all();
    return 0;
}
