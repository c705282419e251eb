// installed_user.cpp - a program of its own that uses the installed routine modules.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "arflat.h"
#include "obshours.h"
#include "textio.h"
#include "trifactor.h"
#include "trisolve.h"

int main() {
    bool ok = true;

    // AR(1) with coefficient 0.5 driven by a fixed pseudo-random sequence.
    static float x[4000];
    unsigned state = 12345u;
    float prev = 0.0f;
    for (float& v : x) {
        state = state * 1664525u + 1013904223u;
        const float e = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        v = 0.5f * prev + e;
        prev = v;
    }
    double b[48];
    int tau = 1;
    float cor = 0.0f, rms = 0.0f, dmean = 0.0f;
    arflat(4000, x, b, tau, cor, rms, dmean);
    ok = ok && std::fabs(b[0] + 0.5) < 0.05;

    const std::int16_t idat[2] = {250, 9999};
    float values[2];
    getreal(values, idat, 2, 10, 1200.0f);
    ok = ok && values[0] == 1225.0f && values[1] == 99999.99f;

    int found = 7;
    obshours(values, 2, "ABC", "H", 90, found);  // year outside the archive: nothing is opened
    ok = ok && found == 0;

    double a[4] = {0.0, 1.0, 1.0, 0.0};  // by columns: rows (0, 1) and (1, 0)
    int iperm[2];
    double parity = 0.0;
    trifactor(a, 2, 2, iperm, parity);
    double rhs[2] = {3.0, 4.0};
    trisolve(a, 2, 2, iperm, rhs);
    ok = ok && parity == -1.0 && rhs[0] == 4.0 && rhs[1] == 3.0;

    textio::finish();
    if (!ok) std::fprintf(stderr, "routines gave unexpected results\n");
    return ok ? 0 : 1;
}
