// lu_test.cpp - trifactor and trisolve: pivot choice, zero rows, reuse of one factorisation, accuracy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "abend_capture.h"
#include "textio.h"
#include "trifactor.h"
#include "trisolve.h"

namespace {

// Matrix stored by columns with leading dimension ndim, built from rows.
std::vector<double> by_columns(const std::vector<std::vector<double>>& rows, int ndim) {
    const int n = static_cast<int>(rows.size());
    // Every cell starts as -999.0, so the rows from n to ndim-1 of each column keep that value
    // unless a routine writes into them. With n = 100 and ndim = 103 that leaves three marked
    // cells per column.
    std::vector<double> a(static_cast<std::size_t>(ndim * n), -999.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a[i + j * ndim] = rows[i][j];
    return a;
}

struct Factored {
    std::vector<double> a;
    std::vector<int> iperm;
    double parity = 0.0;
    std::string out;
};

// iperm is preset to -1, a value outside the row numbers 1..n the tests expect, so an entry that
// trifactor leaves unset shows up in a comparison. The ndim given here must be passed to solve()
// too, because the factors keep this column layout.
Factored factor(const std::vector<std::vector<double>>& rows, int ndim) {
    Factored f;
    const int n = static_cast<int>(rows.size());
    f.a = by_columns(rows, ndim);
    f.iperm.assign(n, -1);
    textio::testing::OutputCapture out(1);
    trifactor(f.a.data(), n, ndim, f.iperm.data(), f.parity);
    f.out = out.text();
    return f;
}

// trisolve overwrites the right-hand side with the solution. b is taken by value, so the caller's
// vector survives and can be used again.
std::vector<double> solve(const Factored& f, std::vector<double> b, int ndim) {
    trisolve(f.a.data(), static_cast<int>(b.size()), ndim, f.iperm.data(), b.data());
    return b;
}

// Small systems whose row exchanges are known.
TEST(Trifactor, ChoosesPivotsByScaledMagnitudeWithTiesToTheLaterRow) {
    // iperm[k] is the 1-based row exchanged with row k+1 at that step, not the final row order. In
    // "cycle", step 1 swaps rows 1 and 2, step 2 swaps rows 2 and 3, and the last entry names its
    // own row, which gives {2, 3, 3}.
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows;
        std::vector<int> iperm;
        double parity;
        std::vector<double> rhs, solution;
    } cases[] = {
        {"exchange", {{0, 1}, {1, 0}}, {2, 2}, -1.0, {3, 4}, {4, 3}},
        {"no exchange", {{4, 1}, {1, 3}}, {1, 2}, 1.0, {5, 4}, {1, 1}},
        // Equal merits 1/2 and 1/2: the later row wins.
        {"tie", {{1, 2}, {1, -2}}, {2, 2}, -1.0, {3, -1}, {1, 1}},
        // Unscaled pivoting would keep row 1 (2 > 1); scaled by the row maxima, row 2 wins.
        {"scaled", {{2, 1000}, {1, 1}}, {2, 2}, -1.0, {1002, 2}, {1, 1}},
        // Two exchanges: even parity.
        {"cycle", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {2, 3, 3}, 1.0, {7, 8, 9}, {8, 9, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.rows.size());
        const Factored f = factor(c.rows, n);
        EXPECT_EQ(f.iperm, c.iperm);
        EXPECT_EQ(f.parity, c.parity);
        EXPECT_EQ(f.out, "");
        const std::vector<double> x = solve(f, c.rhs, n);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], c.solution[i], 1e-12) << i;
    }
}

TEST(Trifactor, ZeroRowIsReportedOnceAndTheFactorisationRunsToItsEnd) {
    const Factored f = factor({{2, 1, 0}, {0, 0, 0}, {1, 3, 4}}, 3);
    EXPECT_EQ(f.out, " Singular matrix detected in TRIFACTOR.\n");
    // The zero row ends up last with a zero pivot, replaced by the tiny value.
    EXPECT_EQ(f.a[2 + 2 * 3], 1.0e-20);
    // Row 1 wins step 1 with merit 2/2 against 1/4 for row 3. Elimination turns row 3 into (0,
    // 2.5, 4), which is exchanged with the zero row at step 2. One exchange makes the parity -1.
    EXPECT_EQ(f.iperm, (std::vector<int>{1, 3, 3}));
    EXPECT_EQ(f.parity, -1.0);

    const Factored two = factor({{0, 0}, {0, 0}}, 2);
    EXPECT_EQ(two.out, " Singular matrix detected in TRIFACTOR.\n"
                       " Singular matrix detected in TRIFACTOR.\n");
    EXPECT_EQ(two.a[0], 1.0e-20);
    EXPECT_EQ(two.a[3], 1.0e-20);
}

// The shift leaves 53 bits and the divisor is 2^53, so the elements lie in [-0.5, 0.5). The fixed
// seed gives the same matrix on each call, which the comparisons of repeated factorisations rely
// on.
std::vector<std::vector<double>> random_rows(int n, unsigned long long seed) {
    std::vector<std::vector<double>> rows(n, std::vector<double>(n));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            rows[i][j] = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        }
        // 7 shares no factor with the orders used, 6 and 100, so each column gets one large
        // element. For n = 100 it is at least 99.5, while the other 99 in its row add up to at
        // most 49.5 in magnitude, which keeps the system well conditioned.
        rows[i][(i * 7) % n] += n;  // dominant element off the diagonal: pivoting must work
    }
    return rows;
}

TEST(Trisolve, OneFactorisationServesSeveralRightHandSides) {
    const auto rows = random_rows(6, 5);
    const std::vector<double> b1 = {1, 0, 0, 0, 0, 0}, b2 = {0.5, -2, 3, 0, 1, 7};
    const Factored f = factor(rows, 8);
    const std::vector<double> x1 = solve(f, b1, 8);
    const std::vector<double> x2 = solve(f, b2, 8);
    // Exact equality is intended: the same operations on the same numbers give the same bits, so a
    // first solve that altered the factors would show in x2.
    EXPECT_EQ(x1, solve(factor(rows, 8), b1, 8));
    EXPECT_EQ(x2, solve(factor(rows, 8), b2, 8));
    EXPECT_EQ(f.a, factor(rows, 8).a) << "trisolve leaves the factors alone";
}

TEST(Trisolve, RandomWellConditionedSystemToNearMachinePrecision) {
    const int n = 100, ndim = 103;
    const auto rows = random_rows(n, 42);
    std::vector<double> xtrue(n), b(n, 0.0);
    for (int i = 0; i < n; ++i) xtrue[i] = std::sin(1.0 + i);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[i] += rows[i][j] * xtrue[j];
    const Factored f = factor(rows, ndim);
    const std::vector<double> x = solve(f, b, ndim);
    double err = 0.0;
    for (int i = 0; i < n; ++i) err = std::fmax(err, std::fabs(x[i] - xtrue[i]));
    EXPECT_LT(err, 1e-13);
    // Padding rows between ndim and nord are never touched.
    for (int j = 0; j < n; ++j)
        for (int i = n; i < ndim; ++i) EXPECT_EQ(f.a[i + j * ndim], -999.0);
}

TEST(Trifactor, OrderAbove100EndsTheRunTouchingNothing) {
    // 101 is the first order past the limit. The matrix, iperm and parity hold known values
    // beforehand, so finding them unchanged shows that the order is checked before anything is
    // written.
    std::vector<double> a(101 * 101, 1.0);
    std::vector<int> iperm(101, -1);
    double parity = 5.0;
    const textio::Abend ab =
        textio::testing::expect_abend([&] { trifactor(a.data(), 101, 101, iperm.data(), parity); });
    EXPECT_NE(ab.status, 0);
    EXPECT_NE(ab.report.find("nord"), std::string::npos) << ab.report;
    EXPECT_EQ(parity, 5.0);
    EXPECT_EQ(iperm, std::vector<int>(101, -1));
    EXPECT_EQ(a, std::vector<double>(101 * 101, 1.0));
}

}  // namespace
