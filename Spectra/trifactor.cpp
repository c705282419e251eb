// trifactor.cpp - in-place LU factorisation, Crout's method with scaled (implicit) partial pivoting.
#include "trifactor.h"

#include <cmath>
#include <limits>
#include <string>

#include "textio.h"

namespace {

constexpr int kMaxOrder = 100;      // size of the row-scale table
constexpr double kTinyPivot = 1.0e-20;  // stands in for an exactly zero pivot

// Row scales: reciprocal of each row's largest magnitude.  Lives for the whole run.
double vv[kMaxOrder];

}  // namespace

void trifactor(double* amat, int nord, int ndim, int* iperm, double& parity) {
    if (nord > kMaxOrder) {
        textio::abend(1, "trifactor: order nord = " + std::to_string(nord) +
                          " is above the largest order 100\n");
    }
    parity = 1.0;
    if (nord < 1) return;

    auto at = [amat, ndim](int i, int j) -> double& { return amat[(i - 1) + (j - 1) * ndim]; };

    for (int i = 1; i <= nord; ++i) {
        double big = 0.0;
        for (int j = 1; j <= nord; ++j) {
            const double temp = std::fabs(at(i, j));
            if (temp > big) big = temp;
        }
        if (big == 0.0) {
            textio::fwrite(6, "(a)", {" Singular matrix detected in TRIFACTOR."});
            vv[i - 1] = std::numeric_limits<double>::infinity();
        } else {
            vv[i - 1] = 1.0 / big;
        }
    }

    for (int j = 1; j <= nord; ++j) {
        for (int i = 1; i <= j - 1; ++i) {
            double sum = at(i, j);
            for (int k = 1; k <= i - 1; ++k) sum = sum - at(i, k) * at(k, j);
            at(i, j) = sum;
        }
        // A column whose candidates all have an undefined merit (an infinite scale times a zero)
        // keeps its own row.
        int imax = j;
        double big = 0.0;
        for (int i = j; i <= nord; ++i) {
            double sum = at(i, j);
            for (int k = 1; k <= j - 1; ++k) sum = sum - at(i, k) * at(k, j);
            at(i, j) = sum;
            const double merit = vv[i - 1] * std::fabs(sum);
            if (merit >= big) {
                big = merit;
                imax = i;
            }
        }
        if (imax != j) {
            for (int k = 1; k <= nord; ++k) {
                const double dum = at(imax, k);
                at(imax, k) = at(j, k);
                at(j, k) = dum;
            }
            parity = -parity;
            vv[imax - 1] = vv[j - 1];
        }
        iperm[j - 1] = imax;
        if (j != nord) {
            if (at(j, j) == 0.0) at(j, j) = kTinyPivot;
            const double dum = 1.0 / at(j, j);
            for (int i = j + 1; i <= nord; ++i) at(i, j) = at(i, j) * dum;
        }
    }
    if (at(nord, nord) == 0.0) at(nord, nord) = kTinyPivot;
}
