// psdcorr_inputs_fuzz.cpp - fuzz target of psdcorr's spectrum and pole-zero table readers:
// arbitrary text read as one or the other (the first byte chooses, and the table's epoch choice).
#include <string>

#include "fuzzkit.h"
#include "psdcorr.h"

namespace {

psdcorr::Spectrum sp;  // large: kept out of the stack

bool one_line(const std::string& m) { return !m.empty() && m.find('\n') == std::string::npos; }

}  // namespace

FUZZKIT_INITIALIZE_WITH_SETUP

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t how = in.u8();
    std::string text(in.rest());
    std::string err;
    if (how % 2 == 0) {
        bool ok = psdcorr::readspec(text, "fuzz.psd", sp, err);
        FUZZ_REQUIRE(sp.l >= 0 && sp.l <= psdcorr::kMaxBands);
        if (!ok) FUZZ_REQUIRE(one_line(err));
        if (ok) {
            FUZZ_REQUIRE(sp.l > 0);
            psdcorr::rescale(sp, 4.0f);
        }
        return 0;
    }
    psdcorr::EpochChoice choice;
    if (how & 2) choice.number = (how >> 2) % 4 + 1;
    if (how & 4) choice.date = 20030312;
    psdcorr::Epoch ep;
    int nepoch, picked, ncover;
    bool ok = psdcorr::readpz(text, "fuzz.pz", choice, ep, nepoch, picked, ncover, err);
    if (!ok) {
        FUZZ_REQUIRE(one_line(err));
        return 0;
    }
    FUZZ_REQUIRE(nepoch >= 1 && picked >= 0 && picked <= nepoch && ncover <= nepoch);
    if (picked > 0) {
        FUZZ_REQUIRE(ep.np >= 0 && ep.np <= psdcorr::kMaxPz && ep.nz >= 0 && ep.nz <= psdcorr::kMaxPz);
        double scale;
        if (!psdcorr::respscale(ep, scale, err)) FUZZ_REQUIRE(one_line(err));
        resp::Response r = resp::from_table_epoch(ep, "fuzz.pz");
        resp::Calibration c;
        if (!resp::calibrate(r, resp::Stages::All, c, err)) FUZZ_REQUIRE(one_line(err));
    }
    return 0;
}
