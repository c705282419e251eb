// arflat.cpp - prewhitening filter: least-squares AR fit by QR and the prediction-error pass.
#include "arflat.h"

#include <cmath>
#include <cstddef>

#include "textio.h"

// Fortran LAPACK, double precision.  gfortran passes the length of each character argument as a
// trailing hidden size_t.
extern "C" {
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k,
             const double* a, const int* lda, const double* tau, double* c, const int* ldc,
             double* work, const int* lwork, int* info, std::size_t side_len,
             std::size_t trans_len);
}

namespace {

// Working tables of the fit; they live for the whole run.  The fit is in double precision: on
// broadband records q has condition numbers near 1e10, far beyond what single precision solves,
// and cor lies so close to 1 that (1 - cor) would lose every digit in single precision.
struct ArWork {
    double q[kMaxArOrder * kMaxArOrder];  // normal-equation matrix q(j,i), then its QR factors
    double w[kMaxArOrder];                // right-hand side: correlation of x(t) with x(t-j)
    double a[kMaxArOrder];                // prediction coefficients
    double qraux[kMaxArOrder];            // scalar factors of the Householder reflections
    double rsd[kMaxArOrder];              // Q^T w
    double u[kMaxArOrder + 1];            // history: the last tau+1 demeaned samples, newest first
    // LAPACK workspace.  Its size keeps both routines on their unblocked (column by column)
    // paths, so the rounding does not depend on the library's block-size tuning.
    double work[kMaxArOrder];
    double hh;  // energy of the predicted span
    double aw;  // energy of the prediction
};
ArWork g;

inline double& q_at(int j, int i) { return g.q[(j - 1) + (i - 1) * kMaxArOrder]; }

// Solves q a = w for the order p: QR factors, Q^T w, then back-substitution from the last row up
// that stops at the first exactly zero diagonal element of R it meets.  Returns 0, or the row of
// that element; the components above it keep the values they had when the sweep stopped.
int solve_normal_equations(int p) {
    const int lda = kMaxArOrder;
    const int lwork = kMaxArOrder;
    const int one = 1;
    int lapack_info = 0;
    dgeqrf_(&p, &p, g.q, &lda, g.qraux, g.work, &lwork, &lapack_info);
    for (int j = 0; j < p; ++j) g.rsd[j] = g.w[j];
    dormqr_("L", "T", &p, &one, &p, g.q, &lda, g.qraux, g.rsd, &lda, g.work, &lwork,
            &lapack_info, 1, 1);

    // Column-oriented sweep, as the classic LINPACK solver does it: divide by the diagonal, then
    // take that column's share out of the rows above.
    for (int j = 0; j < p; ++j) g.a[j] = g.rsd[j];
    for (int j = p; j >= 1; --j) {
        const double rjj = q_at(j, j);
        if (rjj == 0.0) return j;
        g.a[j - 1] = g.a[j - 1] / rjj;
        const double t = -g.a[j - 1];
        for (int i = 1; i <= j - 1; ++i) g.a[i - 1] = g.a[i - 1] + t * q_at(i, j);
    }
    return 0;
}

}  // namespace

void arflat(int n, float* x, double* b, int& tau, float& cor, float& rms, float& dmean) {
    if (tau > kMaxArOrder) tau = kMaxArOrder;
    const int p = tau < 0 ? 0 : tau;
    const int f = p + 1;  // first sample with p predecessors

    // Mean, summed in order.  The demeaned samples are rounded to reals once, as they are stored.
    double sum = 0.0;
    for (int t = 1; t <= n; ++t) sum = sum + static_cast<double>(x[t - 1]);
    const double mean = sum / static_cast<double>(n);
    for (int t = 1; t <= n; ++t) x[t - 1] = static_cast<float>(static_cast<double>(x[t - 1]) - mean);
    const auto xd = [x](int t) { return static_cast<double>(x[t - 1]); };

    // Normal equations of the covariance method over t = f..n.
    for (int j = 1; j <= p; ++j) {
        double s = 0.0;
        for (int t = f; t <= n; ++t) s = s + xd(t) * xd(t - j);
        g.w[j - 1] = s;
        for (int i = 1; i <= p; ++i) {
            double c = 0.0;
            for (int t = f; t <= n; ++t) c = c + xd(t - i) * xd(t - j);
            q_at(j, i) = c;
        }
    }

    if (p > 0) {
        const int info = solve_normal_equations(p);
        if (info != 0) {
            textio::fwrite(0, "(a,a,i5)",
                        {"Warning from QR decomposition in WHITEN,", " INFO is not 0! info=", info});
        }
    }

    // History, newest first; a piece shorter than f has no sample to predict and no history.
    for (int j = 1; j <= p + 1; ++j) {
        const int t = f - j + 1;
        g.u[j - 1] = (t <= n) ? xd(t) : 0.0;
    }

    // Prediction from the demeaned samples only, never from earlier prediction errors; each
    // prediction error is rounded to a real once, as it is stored.
    g.hh = 0.0;
    for (int t = f; t <= n; ++t) {
        g.hh = g.hh + xd(t) * xd(t);
        double predict = 0.0;
        for (int j = 1; j <= p; ++j) predict = predict + g.a[j - 1] * g.u[j];
        const double next = (t < n) ? xd(t + 1) : 0.0;  // demeaned x(t+1), before it is replaced
        x[t - 1] = static_cast<float>(xd(t) - predict);
        for (int j = p + 1; j >= 2; --j) g.u[j - 1] = g.u[j - 2];
        if (t < n) g.u[0] = next;
    }

    g.aw = 0.0;
    for (int j = 1; j <= p; ++j) g.aw = g.aw + g.a[j - 1] * g.w[j - 1];
    const double correlation = g.aw / g.hh;
    cor = static_cast<float>(correlation);
    rms = static_cast<float>(std::sqrt((1.0 - correlation) * g.hh / static_cast<double>(n - p)));
    dmean = static_cast<float>(mean);

    for (int j = 1; j <= p; ++j) b[j - 1] = -g.a[j - 1];
}
