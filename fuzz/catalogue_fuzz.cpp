// catalogue_fuzz.cpp - fuzz target of the SAC message catalogue: an arbitrary "messages" file
// loaded by inimsg/sacmsg (under SACAUX values of several lengths), then messages built from its
// numbers and from arbitrary pieces and written.
#include <string>

#include "fuzzkit.h"
#include "sac.h"

namespace {

bool is_load_status(int s) {
    using namespace sac;
    return s == kSuccess || s == kBadCatalogueRecord || s == kOpenFailed || s == kNoSuchFile ||
           s == kNoFreeUnit || s == kCataloguePathTooLong || s == kCatalogueFull;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::setup();
    sac::inihdr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t how = in.u8();
    const std::uint8_t pad = in.u8();
    const std::string_view pieces = in.until('\0');
    const std::string_view messages = in.rest();

    const std::string& dir = fuzzkit::scratch();
    fuzzkit::put_file(dir + "/messages", messages);
    // SACAUX names the same folder through "/." steps, so that its length crosses the limits of
    // the 128-character field; now and then with trailing blanks.
    std::string sacaux = dir;
    for (int k = 0; k < (pad & 0x3f); ++k) sacaux += "/.";
    if (pad & 0x40) sacaux += "   ";
    ::setenv("SACAUX", sacaux.c_str(), 1);

    int nerr = -1;
    try {
        sac::inimsg();
        sac::sacmsg(nerr);  // loads again into the entries already held
    } catch (const textio::testing::AbendThrown&) {
        fuzzkit::broken("loading the catalogue ended the run although SACAUX is set");
    }
    FUZZ_REQUIRE(is_load_status(nerr));
    FUZZ_REQUIRE(sac::cat.count >= 0 && sac::cat.count <= sac::kMaxCatalogue);
    for (int u = 1; u <= units::kSacFreeTop; ++u)
        if (u != 5 && u != 6) FUZZ_REQUIRE(!sac::zbound(u) && !textio::is_open(u));

    // Messages: the numbers the catalogue holds and a few it may not, with arbitrary pieces.
    try {
        const char types[] = {'E', 'w', 'O', 'c', 'M', 'p', 'x', ' '};
        int number = (how & 1) && sac::cat.count > 0 ? sac::cat.number[how % sac::cat.count] : 801;
        sac::setmsg(std::string_view(&types[(how >> 1) & 7], 1), number);
        fuzzkit::Bytes p{reinterpret_cast<const std::uint8_t*>(pieces.data()), pieces.size()};
        for (int k = 0; k < 12 && p.n > 0; ++k) {
            const std::string_view piece = p.until('\n');
            if (piece.size() > 1 && piece[0] == '#') {
                sac::apimsg(static_cast<int>(std::strtol(std::string(piece.substr(1)).c_str(), nullptr, 10)));
            } else if (piece.size() > 1 && piece[0] == '@') {
                sac::apcmsgnum(static_cast<int>(std::strtol(std::string(piece.substr(1)).c_str(), nullptr, 10)));
            } else {
                sac::apcmsg(piece.substr(0, 300));  // longer than a line: at most kMsgLen are taken
            }
            FUZZ_REQUIRE(sac::msg.nlines >= 1 && sac::msg.nlines <= sac::kMsgLines);
        }
        sac::wrtmsg(6);
        textio::FText<sac::kMsgLen> text;
        sac::getmsg(number, text);
    } catch (const textio::testing::AbendThrown&) {
        fuzzkit::broken("building or writing a message ended the run");
    }
    return 0;
}
