// Dense and banded LU routines: solutions against Eigen's LU on the full
// matrix, the factors checked by rebuilding the matrix from them (also when a
// pivot is zero), the pivot choice and the INFO codes.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dlinpk.h"

namespace daskr {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::MatrixXd randomMatrix(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd a(n, n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) a(i, j) = u(gen);
    }
    return a;
}

// A random band matrix with ml sub- and mu super-diagonals.
Eigen::MatrixXd randomBand(int n, int ml, int mu, unsigned seed) {
    Eigen::MatrixXd a = randomMatrix(n, seed);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (i - j > ml || j - i > mu) a(i, j) = 0.0;
        }
    }
    return a;
}

// Band storage of a: row m + i - j of column j (1-based), leading dimension
// 2*ml + mu + 1; the fill-in rows 1..ml hold NaN, which the factorisation
// must clear before it uses them.
std::vector<double> toBand(const Eigen::MatrixXd& a, int ml, int mu) {
    const int n = static_cast<int>(a.rows());
    const int lda = 2 * ml + mu + 1;
    const int m = ml + mu + 1;
    std::vector<double> abd(static_cast<std::size_t>(lda) * n, kNaN);
    for (int j = 1; j <= n; ++j) {
        for (int r = ml + 1; r <= lda; ++r) abd[(r - 1) + (j - 1) * lda] = 0.0;
        for (int i = std::max(1, j - mu); i <= std::min(n, j + ml); ++i) {
            abd[(m + i - j - 1) + (j - 1) * lda] = a(i - 1, j - 1);
        }
    }
    return abd;
}

// Rebuilds the matrix from the stored factors. Stage k applied the
// interchange with row ipvt(k), then added t(i) times row k to row i > k,
// t being the stored (negated) multipliers; undoing the stages from the last
// to the first turns U back into the matrix.
Eigen::MatrixXd rebuild(const Eigen::MatrixXd& multipliers, Eigen::MatrixXd u, const std::vector<int>& ipvt) {
    const int n = static_cast<int>(u.rows());
    for (int k = n - 1; k >= 1; --k) {
        for (int i = k + 1; i <= n; ++i) u.row(i - 1) -= multipliers(i - 1, k - 1) * u.row(k - 1);
        u.row(k - 1).swap(u.row(ipvt[k - 1] - 1));
    }
    return u;
}

Eigen::MatrixXd rebuildDense(const std::vector<double>& lu, int n, const std::vector<int>& ipvt) {
    const Eigen::Map<const Eigen::MatrixXd> f(lu.data(), n, n);
    Eigen::MatrixXd lower = f.triangularView<Eigen::StrictlyLower>();
    Eigen::MatrixXd upper = f.triangularView<Eigen::Upper>();
    return rebuild(lower, upper, ipvt);
}

Eigen::MatrixXd rebuildBand(const std::vector<double>& abd, int n, int ml, int mu, const std::vector<int>& ipvt) {
    const int lda = 2 * ml + mu + 1;
    const int m = ml + mu + 1;
    Eigen::MatrixXd lower = Eigen::MatrixXd::Zero(n, n);
    Eigen::MatrixXd upper = Eigen::MatrixXd::Zero(n, n);
    for (int j = 1; j <= n; ++j) {
        for (int i = std::max(1, j - m + 1); i <= j; ++i) upper(i - 1, j - 1) = abd[(m + i - j - 1) + (j - 1) * lda];
        for (int i = j + 1; i <= std::min(n, j + ml); ++i) lower(i - 1, j - 1) = abd[(m + i - j - 1) + (j - 1) * lda];
    }
    return rebuild(lower, upper, ipvt);
}

double relativeError(const Eigen::VectorXd& x, const Eigen::VectorXd& ref) {
    return (x - ref).norm() / ref.norm();
}

Eigen::VectorXd eigenSolve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b, int job) {
    if (job == 0) return a.fullPivLu().solve(b);
    return a.transpose().fullPivLu().solve(b);
}

TEST(Dlinpk, DenseSolvesMatchEigenForBothJobs) {
    for (int n : {1, 2, 3, 7, 20}) {
        SCOPED_TRACE(n);
        const Eigen::MatrixXd a = randomMatrix(n, 100 + n);
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n, 1.0, 2.0);
        std::vector<double> lu(a.data(), a.data() + a.size());
        std::vector<int> ipvt(n, -7);
        int lda = n, nn = n, info = -1;
        dgefa(lu.data(), &lda, &nn, ipvt.data(), &info);
        ASSERT_EQ(info, 0);
        EXPECT_EQ(ipvt[n - 1], n);
        EXPECT_LT((rebuildDense(lu, n, ipvt) - a).norm(), 1e-14 * a.norm() * n);

        for (int job : {0, 1, -3}) {
            Eigen::VectorXd x = b;
            dgesl(lu.data(), &lda, &nn, ipvt.data(), x.data(), &job);
            EXPECT_LT(relativeError(x, eigenSolve(a, b, job)), 1e-12) << "job " << job;
        }
    }
}

TEST(Dlinpk, DenseWithLeadingDimensionLargerThanN) {
    const int n = 4;
    const Eigen::MatrixXd a = randomMatrix(n, 7);
    int lda = 6, nn = n, info = -1, job = 0;
    std::vector<double> store(static_cast<std::size_t>(lda) * n, kNaN);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) store[i + j * lda] = a(i, j);
    }
    std::vector<int> ipvt(n);
    dgefa(store.data(), &lda, &nn, ipvt.data(), &info);
    ASSERT_EQ(info, 0);
    Eigen::VectorXd x = Eigen::VectorXd::Ones(n);
    dgesl(store.data(), &lda, &nn, ipvt.data(), x.data(), &job);
    EXPECT_LT(relativeError(x, eigenSolve(a, Eigen::VectorXd::Ones(n), 0)), 1e-12);
}

TEST(Dlinpk, OneByOne) {
    int lda = 1, n = 1, info = -1, job = 0;
    std::vector<int> ipvt(1, 0);
    double a = 4.0;
    dgefa(&a, &lda, &n, ipvt.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipvt[0], 1);
    double b = 3.0;
    dgesl(&a, &lda, &n, ipvt.data(), &b, &job);
    EXPECT_EQ(b, 0.75);

    a = 0.0;
    dgefa(&a, &lda, &n, ipvt.data(), &info);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(ipvt[0], 1);
}

TEST(Dlinpk, EqualMagnitudesPivotOnTheUpperRow) {
    // Column 1 holds -2 in rows 2 and 3 and 2 in row 4: row 2 is the pivot.
    Eigen::MatrixXd a(4, 4);
    a << 1, 0, 0, 1,
        -2, 1, 0, 0,
        -2, 0, 1, 0,
         2, 0, 0, 1;
    std::vector<double> lu(a.data(), a.data() + a.size());
    std::vector<int> ipvt(4);
    int lda = 4, n = 4, info = -1;
    dgefa(lu.data(), &lda, &n, ipvt.data(), &info);
    EXPECT_EQ(ipvt[0], 2);

    // The same in band storage (ML = MU = 3 covers the whole matrix).
    int ml = 3, mu = 3, ldb = 2 * ml + mu + 1;
    std::vector<double> abd = toBand(a, ml, mu);
    dgbfa(abd.data(), &ldb, &n, &ml, &mu, ipvt.data(), &info);
    EXPECT_EQ(ipvt[0], 2);
}

// Columns 2 and 4 depend on the columns before them, with powers of two so
// that the elimination cancels them exactly: stages 2 and 4 meet a zero
// pivot. Column 5 decides whether U(5,5) is zero too.
Eigen::MatrixXd singularAtStages2And4(bool lastPivotZero) {
    Eigen::MatrixXd a(5, 5);
    a.col(0) << 4, 2, 1, -2, 1;
    a.col(1) = 2.0 * a.col(0);
    a.col(2) << 0, 1, 2, 1, -1;
    a.col(3) = a.col(0) - 4.0 * a.col(2);
    a.col(4) << 1, 0, 0, 0, 1;
    if (lastPivotZero) a.col(4) = 0.5 * a.col(0) + a.col(2);
    return a;
}

TEST(Dlinpk, ZeroPivotsReportTheLastStageAndEliminationGoesOn) {
    struct Case {
        bool lastPivotZero;
        int info;
    };
    for (const Case c : {Case{false, 4}, Case{true, 5}}) {
        SCOPED_TRACE(c.info);
        const Eigen::MatrixXd a = singularAtStages2And4(c.lastPivotZero);
        std::vector<double> lu(a.data(), a.data() + a.size());
        std::vector<int> ipvt(5);
        int lda = 5, n = 5, info = -1;
        dgefa(lu.data(), &lda, &n, ipvt.data(), &info);
        EXPECT_EQ(info, c.info);
        // Stage 1 pivots on row 1 and stores the negated multipliers a(i,1)/4.
        EXPECT_EQ(ipvt[0], 1);
        for (int i = 1; i < 5; ++i) EXPECT_EQ(lu[i], -a(i, 0) / 4.0);
        // The factors (stages 1 and 3 eliminated, 2 and 4 skipped) still
        // multiply back to the matrix.
        EXPECT_LT((rebuildDense(lu, 5, ipvt) - a).norm(), 1e-14);

        int ml = 4, mu = 4, ldb = 2 * ml + mu + 1;
        std::vector<double> abd = toBand(a, ml, mu);
        dgbfa(abd.data(), &ldb, &n, &ml, &mu, ipvt.data(), &info);
        EXPECT_EQ(info, c.info);
        EXPECT_LT((rebuildBand(abd, 5, ml, mu, ipvt) - a).norm(), 1e-14);
    }
}

TEST(Dlinpk, BandSolvesMatchTheDenseRoutinesAndEigen) {
    struct Case {
        int n, ml, mu;
    };
    const Case cases[] = {{1, 0, 0}, {5, 1, 1}, {10, 2, 1}, {8, 0, 2}, {8, 3, 0}, {6, 5, 5}, {12, 1, 3}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " ml " << c.ml << " mu " << c.mu);
        const Eigen::MatrixXd a = randomBand(c.n, c.ml, c.mu, 17 * c.n + c.ml);
        const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(c.n, -1.0, 3.0);
        int n = c.n, ml = c.ml, mu = c.mu, lda = 2 * c.ml + c.mu + 1, info = -1;
        std::vector<double> abd = toBand(a, ml, mu);
        std::vector<int> ipvt(c.n, -7);
        dgbfa(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
        ASSERT_EQ(info, 0);
        EXPECT_LT((rebuildBand(abd, c.n, ml, mu, ipvt) - a).norm(), 1e-14 * a.norm() * c.n);

        // The dense routines pick the same pivots on the full matrix.
        std::vector<double> lu(a.data(), a.data() + a.size());
        std::vector<int> dense_ipvt(c.n);
        int ldd = c.n;
        dgefa(lu.data(), &ldd, &n, dense_ipvt.data(), &info);
        EXPECT_EQ(ipvt, dense_ipvt);
        if (c.ml == 0) {
            for (int k = 1; k <= c.n; ++k) EXPECT_EQ(ipvt[k - 1], k);
        }

        for (int job : {0, 1}) {
            Eigen::VectorXd x = b;
            dgbsl(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), x.data(), &job);
            Eigen::VectorXd xd = b;
            dgesl(lu.data(), &ldd, &n, dense_ipvt.data(), xd.data(), &job);
            const Eigen::VectorXd ref = eigenSolve(a, b, job);
            EXPECT_LT(relativeError(x, ref), 1e-12) << "job " << job;
            EXPECT_LT(relativeError(xd, ref), 1e-12) << "job " << job;
        }
    }
}

TEST(Dlinpk, BandWithoutSubdiagonalsIsABackSubstitution) {
    // Upper bidiagonal with a tiny first pivot: without sub-diagonals there
    // is nothing to interchange, and the solve only substitutes backwards.
    Eigen::MatrixXd a(3, 3);
    a << 1e-3, 5, 0,
         0, 2, 4,
         0, 0, 8;
    int n = 3, ml = 0, mu = 1, lda = 2, info = -1;
    std::vector<double> abd = toBand(a, ml, mu);
    std::vector<int> ipvt(3);
    dgbfa(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipvt, (std::vector<int>{1, 2, 3}));
    for (int job : {0, 1}) {
        Eigen::VectorXd x(3);
        x << 1, 2, 8;
        dgbsl(abd.data(), &lda, &n, &ml, &mu, ipvt.data(), x.data(), &job);
        if (job == 0) {
            // x3 = 1, x2 = (2 - 4)/2 = -1, x1 = (1 + 5)/1e-3.
            EXPECT_EQ(x(2), 1.0);
            EXPECT_EQ(x(1), -1.0);
            EXPECT_DOUBLE_EQ(x(0), 6000.0);
        } else {
            // Forward: x1 = 1/1e-3, x2 = (2 - 5 x1)/2, x3 = (8 - 4 x2)/8.
            EXPECT_DOUBLE_EQ(x(0), 1000.0);
            EXPECT_DOUBLE_EQ(x(1), -2499.0);
            EXPECT_DOUBLE_EQ(x(2), 1250.5);
        }
    }
}

}  // namespace
}  // namespace daskr
