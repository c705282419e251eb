// epoch.cpp - the epoch of a pole-zero table that a run corrects for.
#include "psdcorr.h"

#include <vector>

namespace psdcorr {

// Goes on through the table after a match, so nepoch ends as the full count and a later match
// replaces an earlier one. When nothing matches, picked stays 0, ep is untouched and the result is
// still true.
bool readpz(std::string_view text, std::string_view name, const EpochChoice& choice, Epoch& ep,
            int& nepoch, int& picked, int& ncover, std::string& err) {
    nepoch = 0;
    picked = 0;
    ncover = 0;
    std::vector<Epoch> epochs;
    if (!formats::read_pole_zero_table(text, name, epochs, err)) return false;
    for (const Epoch& cur : epochs) {
        ++nepoch;
        bool take;
        if (choice.number != 0) {
            take = nepoch == choice.number;
        } else if (choice.date != 0) {
            // Both ends count: a date shared by two adjoining epochs gives ncover 2.
            take = cur.bdate <= choice.date && choice.date <= cur.edate;
            if (take) ++ncover;
        } else {
            take = true;
        }
        if (take) {
            ep = cur;
            picked = nepoch;
        }
    }
    return true;
}

}  // namespace psdcorr
