// sac_probe.cpp - reads one SAC file with rsac1 in a process of its own, for tests that need
// another user or the run's real end: sac_probe FILE [MAXPTS].  After rsac1's own lines it
// writes "status=S nlen=N".
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sac.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: sac_probe FILE [MAXPTS]\n", stderr);
        return 2;
    }
    const int maxpts = argc > 2 ? std::atoi(argv[2]) : 100;
    std::vector<float> y(static_cast<std::size_t>(maxpts > 0 ? maxpts : 1));
    int nlen = -1, nerr = 0;
    float beg = 0, del = 0;
    sac::rsac1(argv[1], y, nlen, beg, del, maxpts, nerr);
    textio::flush_all();
    std::printf("status=%d nlen=%d\n", nerr, nlen);
    textio::finish();
    return 0;
}
