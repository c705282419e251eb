// bot.cpp - text helpers of the SAC reader: indexb.
#include "sac.h"

namespace sac {

int indexb(std::string_view s) {
    // A NUL ends the text, as it ends a name handed to the system.
    const std::size_t nul = s.find('\0');
    if (nul != std::string_view::npos) s = s.substr(0, nul);
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return static_cast<int>(n);
}

}  // namespace sac
