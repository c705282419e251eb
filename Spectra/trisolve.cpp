// trisolve.cpp - forward and back substitution with the LU factors and row exchanges of trifactor.
#include "trisolve.h"

void trisolve(const double* amat, int nord, int ndim, const int* iperm, double* bvec) {
    auto at = [amat, ndim](int i, int j) { return amat[(i - 1) + (j - 1) * ndim]; };

    // Forward substitution with the exchanges applied on the fly; ii is the first row with a
    // non-zero value, so the leading zeros of the right-hand side cost nothing.
    int ii = 0;
    for (int i = 1; i <= nord; ++i) {
        const int ll = iperm[i - 1];
        double sum = bvec[ll - 1];
        bvec[ll - 1] = bvec[i - 1];
        if (ii != 0) {
            for (int j = ii; j <= i - 1; ++j) sum = sum - at(i, j) * bvec[j - 1];
        } else if (sum != 0.0) {
            ii = i;
        }
        bvec[i - 1] = sum;
    }

    for (int i = nord; i >= 1; --i) {
        double sum = bvec[i - 1];
        for (int j = i + 1; j <= nord; ++j) sum = sum - at(i, j) * bvec[j - 1];
        bvec[i - 1] = sum / at(i, i);
    }
}
