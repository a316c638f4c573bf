// The GMRES pieces of the Krylov method: the least-squares residual the
// Givens factors leave, the second orthogonalisation pass, and whole linear
// solves with restarts on a small linear system, against Eigen.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "ddaskr_krylov.h"
#include "krylov_problem.h"

namespace daskr {
namespace {

using test::KrylovWork;
using test::LinearSystem;

// ---- dheqr and dhels ----

// An upper Hessenberg matrix of n+1 rows and n columns with no zero
// subdiagonal element.
Eigen::MatrixXd hessenberg(int n) {
    Eigen::MatrixXd h = Eigen::MatrixXd::Zero(n + 1, n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j + 1; ++i) h(i, j) = std::sin(1.0 + 3.0 * i + 7.0 * j) + (i == j ? 2.0 : 0.0);
    }
    return h;
}

TEST(KrylovLeastSquares, GivensFactorsSolveTheLeastSquaresProblem) {
    for (int n : {1, 2, 5}) {
        SCOPED_TRACE(n);
        const Eigen::MatrixXd h = hessenberg(n);
        Eigen::VectorXd b(n + 1);
        for (int i = 0; i <= n; ++i) b(i) = 1.0 + 0.5 * i * i;
        const Eigen::VectorXd expected = h.colPivHouseholderQr().solve(b);

        Eigen::MatrixXd a = h;
        std::vector<double> givens(2 * n);
        int lda = n + 1, cols = n, info = -1, ijob = 1;
        dheqr(a.data(), &lda, &cols, givens.data(), &info, &ijob);
        EXPECT_EQ(info, 0);
        Eigen::VectorXd x = b;
        dhels(a.data(), &lda, &cols, givens.data(), x.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x(i), expected(i), 1e-12 * (1.0 + std::abs(expected(i)))) << i;
        // The last rotated entry is the residual of the least-squares problem.
        EXPECT_NEAR(std::abs(x(n)), (h * expected - b).norm(), 1e-12);
    }
}

// ---- dorth ----

// Orthonormal columns from Eigen's QR.
Eigen::MatrixXd orthonormal(int n, int k) {
    Eigen::MatrixXd a(n, k);
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < n; ++i) a(i, j) = std::cos(0.3 + 1.7 * i * (j + 1)) + (i == j ? 1.0 : 0.0);
    }
    return Eigen::HouseholderQR<Eigen::MatrixXd>(a).householderQ() * Eigen::MatrixXd::Identity(n, k);
}

TEST(KrylovOrthogonalisation, NearlyDependentVectorIsOrthogonalisedTwice) {
    // What is left after one pass is so small against the vector that the
    // rounding errors of the pass dominate it. The rounding of the large
    // second subtraction leaves a component along the first vector that
    // matters against its tiny coefficient; the second pass removes it (and
    // leaves the second coefficient alone: 3 + 1e-19 is 3).
    const int n = 6, ll = 2;
    const Eigen::MatrixXd v = orthonormal(n, ll);
    Eigen::VectorXd tiny(n);
    for (int i = 0; i < n; ++i) tiny(i) = 1e-14 * std::sin(2.0 + i);
    Eigen::VectorXd w = 1e-12 * v.col(0) + 3.0 * v.col(1) + tiny;
    const double along1 = v.col(0).dot(w);
    Eigen::MatrixXd basis = v, hess = Eigen::MatrixXd::Zero(ll + 1, ll);
    int neq = n, l = ll, ldh = ll + 1, kmp = ll;
    double snormw = 0.0;
    dorth(w.data(), basis.data(), hess.data(), &neq, &l, &ldh, &kmp, &snormw);
    EXPECT_NEAR(hess(0, 1), along1, 1e-15);
    EXPECT_NEAR(hess(1, 1), 3.0, 1e-14);
    EXPECT_LT(std::abs(v.col(0).dot(w)), 1e-10 * snormw);
    EXPECT_NEAR(snormw, w.norm(), 1e-6 * w.norm());
}

// ---- dslvk on K y + M y' - g ----

// A nonsymmetric, diagonally dominant system of n equations.
LinearSystem system(int n) {
    LinearSystem s;
    s.K = Eigen::MatrixXd(n, n);
    s.M = Eigen::MatrixXd::Identity(n, n);
    s.g = Eigen::VectorXd(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) s.K(i, j) = i == j ? 3.0 + i : 0.8 * std::sin(1.0 + 2.0 * i + 5.0 * j);
        s.M(i, (i + 1) % n) = 0.3;
        s.g(i) = std::cos(i);
    }
    return s;
}

struct Solve {
    LinearSystem sys;
    KrylovWork work;
    std::vector<double> y, yp, savres, wt;
    double t = 0.5, c = 2.0, lintol = 1e-11, rhok = -1.0;
    double sqrtneq, rsqrtneq;
    int ires = -9, iersl = -9;

    Solve(int n, int maxl, int kmp, int nrmax)
        : sys(system(n)), work(n, maxl, kmp, nrmax), y(n), yp(n), savres(n), wt(n, 1.0),
          sqrtneq(std::sqrt(n)), rsqrtneq(1.0 / std::sqrt(n)) {
        for (int i = 0; i < n; ++i) {
            y[i] = 1.0 - 0.1 * i;
            yp[i] = 0.2 * i;
        }
        test::g_system = &sys;
        int status = 0;
        test::linearResidual(&t, y.data(), yp.data(), &c, savres.data(), &status, nullptr, nullptr);
        sys.residualCalls = 0;
        // The diagonal preconditioner as its set-up leaves it.
        const Eigen::MatrixXd a = sys.iterationMatrix(c);
        for (int i = 0; i < n; ++i) work.precwork()[i] = a(i, i);
    }
    ~Solve() { test::g_system = nullptr; }

    // Solves with right-hand side b in place.
    void run(Eigen::VectorXd& b, DdaskrPsol psol) {
        int n = work.n;
        dslvk(&n, y.data(), &t, yp.data(), savres.data(), b.data(), wt.data(), work.wmat.data(), work.iwork.data(),
              test::linearResidual, &ires, psol, &iersl, &c, &lintol, &sqrtneq, &rsqrtneq, &rhok, nullptr, nullptr);
    }
};

Eigen::VectorXd rightHandSide(int n) {
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) b(i) = 1.0 + std::sin(3.0 * i);
    return b;
}

TEST(KrylovLinearSolve, MatchesADirectSolve) {
    const int n = 6;
    struct Case {
        const char* name;
        DdaskrPsol psol;
        int maxl, kmp, nrmax;
        int iterations;  // expected linear iterations; 0: not checked
    };
    const Case cases[] = {
        {"unpreconditioned", test::identityPsol, 6, 6, 0, 0},
        {"diagonal", test::diagonalPsol, 6, 6, 0, 0},
        {"exact", test::exactPsol, 6, 6, 0, 1},
        {"restarted", test::diagonalPsol, 2, 2, 40, 0},
        {"incomplete, restarted", test::identityPsol, 3, 1, 40, 0},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Solve s(n, cs.maxl, cs.kmp, cs.nrmax);
        const Eigen::VectorXd b = rightHandSide(n);
        Eigen::VectorXd x = b;
        s.run(x, cs.psol);
        EXPECT_EQ(s.ires, 0);
        EXPECT_EQ(s.iersl, 0);
        const Eigen::VectorXd expected = s.sys.iterationMatrix(s.c).partialPivLu().solve(b);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x(i), expected(i), 1e-9) << i;
        EXPECT_LE(s.rhok, s.lintol);
        const int nli = s.work.iw(kIwNli);
        if (cs.iterations > 0) {
            EXPECT_EQ(nli, cs.iterations);
        }
        EXPECT_GE(nli, 1);
        // One residual per iteration; one PSOL per iteration and per cycle start.
        EXPECT_EQ(s.work.iw(kIwNre), nli);
        EXPECT_EQ(s.sys.residualCalls, nli);
        EXPECT_GE(s.work.iw(kIwNps), nli + 1);
        EXPECT_EQ(s.work.iw(kIwNps), s.sys.psolCalls);
        EXPECT_EQ(s.work.iw(kIwNcfl), 0);
        // PSOL saw the weights scaled by 1/sqrt(NEQ); they are back afterwards.
        EXPECT_DOUBLE_EQ(s.sys.lastPsolWeight, 1.0 / std::sqrt(n));
        for (double w : s.wt) EXPECT_DOUBLE_EQ(w, 1.0);
    }
}

TEST(KrylovLinearSolve, ResidualOfAnUnfinishedCycleIsCarriedForTheRestart) {
    // NRMAX = 0: the single cycle ends unconverged; the increment comes back
    // and the residual it leaves is in RESTARTVEC, for the complete and the
    // incomplete orthogonalisation alike.
    const int n = 6;
    struct Case {
        int maxl, kmp;
    };
    for (const Case c : {Case{2, 2}, Case{3, 1}, Case{4, 2}}) {
        SCOPED_TRACE(testing::Message() << "maxl " << c.maxl << " kmp " << c.kmp);
        Solve s(n, c.maxl, c.kmp, 0);
        const Eigen::VectorXd b = rightHandSide(n);
        Eigen::VectorXd x = b;
        s.run(x, test::identityPsol);
        EXPECT_EQ(s.iersl, 1);
        EXPECT_EQ(s.work.iw(kIwNcfl), 1);
        EXPECT_EQ(s.work.iw(kIwNli), c.maxl);
        const Eigen::VectorXd r = (b - s.sys.iterationMatrix(s.c) * x) / std::sqrt(n);
        const Eigen::Map<Eigen::VectorXd> carried(s.work.restartVector(), n);
        EXPECT_LT((carried - r).norm(), 1e-10 * r.norm());
        EXPECT_NEAR(s.rhok, r.norm(), 1e-10 * r.norm());
        EXPECT_LT(r.norm(), b.norm() / std::sqrt(n));  // the cycle made progress
    }
}

TEST(KrylovLinearSolve, ExactBreakdownWithIncompleteOrthogonalisationConverges) {
    // A acts on span(v1, v2) as A v1 = v1 + v2, A v2 = 2 v2 and as the
    // identity elsewhere; every number is dyadic, so the Krylov vectors come
    // out exact. From b along v1, the second new vector orthogonalised
    // against v2 alone (KMP = 1) is exactly zero: the Krylov space is
    // invariant and the increment of the two iterations is the solution.
    const int n = 4;
    Eigen::Vector4d v1(-0.5, 0.5, 0.5, 0.5), v2(0.5, 0.5, 0.5, -0.5);
    Eigen::Matrix<double, 4, 2> v;
    v << v1, v2;
    Eigen::Matrix2d onSpan{{1.0, 0.0}, {1.0, 2.0}};
    const Eigen::Matrix4d a = v * onSpan * v.transpose() + (Eigen::Matrix4d::Identity() - v * v.transpose());
    for (int maxl : {2, 3}) {
        SCOPED_TRACE(maxl);
        Solve s(n, maxl, 1, 2);
        s.sys.K = a;
        s.sys.M.setZero();
        s.sys.g.setZero();
        std::fill(s.y.begin(), s.y.end(), 0.0);
        std::fill(s.yp.begin(), s.yp.end(), 0.0);
        std::fill(s.savres.begin(), s.savres.end(), 0.0);
        s.sys.checkFinite = true;
        const Eigen::VectorXd b = 2.0 * v1;
        Eigen::VectorXd x = b;
        s.run(x, test::identityPsol);
        EXPECT_EQ(s.iersl, 0);
        EXPECT_EQ(s.sys.nonFiniteCalls, 0);
        EXPECT_EQ(s.work.iw(kIwNli), 2);
        const Eigen::VectorXd expected = a.partialPivLu().solve(b);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x(i), expected(i), 1e-14) << i;
    }
}

TEST(KrylovLinearSolve, SmallRightHandSideNeedsNoIteration) {
    Solve s(4, 4, 4, 5);
    Eigen::VectorXd x = Eigen::VectorXd::Constant(4, 1e-12);
    s.run(x, test::identityPsol);
    EXPECT_EQ(s.iersl, 0);
    EXPECT_EQ(x, Eigen::VectorXd::Zero(4));
    EXPECT_EQ(s.sys.psolCalls, 1);
    EXPECT_EQ(s.sys.residualCalls, 0);
    EXPECT_EQ(s.work.iw(kIwNli), 0);
    EXPECT_EQ(s.work.iw(kIwNps), 1);
}

TEST(KrylovLinearSolve, FailuresAndTheirFlags) {
    struct Case {
        const char* name;
        int failPsolAt, psolStatus, failResidualAt, residualStatus;
        bool zeroMatrix;
        int ires, iersl, ncfl;
    };
    const Case cases[] = {
        {"PSOL recoverable at the start", 1, 2, 0, 0, false, 0, 1, 1},
        {"PSOL fatal at the start", 1, -1, 0, 0, false, 0, -1, 1},
        {"PSOL recoverable in an iteration", 3, 1, 0, 0, false, 0, 1, 1},
        {"PSOL fatal in an iteration", 2, -3, 0, 0, false, 0, -1, 1},
        {"residual unusable", 0, 0, 2, -1, false, -1, 0, 1},
        {"residual stops", 0, 0, 1, -2, false, -2, 0, 1},
        {"singular Hessenberg factor", 0, 0, 0, 0, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solve s(4, 4, 4, 3);
        s.sys.failPsolAt = c.failPsolAt;
        s.sys.psolStatus = c.psolStatus;
        s.sys.failResidualAt = c.failResidualAt;
        s.sys.residualStatus = c.residualStatus;
        if (c.zeroMatrix) {
            s.sys.K.setZero();
            s.sys.M.setZero();
        }
        Eigen::VectorXd x = rightHandSide(4);
        s.run(x, test::identityPsol);
        EXPECT_EQ(s.ires, c.ires);
        EXPECT_EQ(s.iersl, c.iersl);
        EXPECT_EQ(s.work.iw(kIwNcfl), c.ncfl);
        if (c.zeroMatrix || c.failPsolAt == 1) {
            EXPECT_EQ(x, Eigen::VectorXd::Zero(4));
        }
        for (double w : s.wt) EXPECT_DOUBLE_EQ(w, 1.0);
    }
}

}  // namespace
}  // namespace daskr
