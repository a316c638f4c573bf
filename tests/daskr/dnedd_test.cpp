// The direct Newton solver: one corrector solve on linear systems
// F = M y' + K y - f against Eigen's solution, the reuse of the iteration
// matrix, the failure codes, the nonnegativity clip, and the forming of the
// matrix by differences (increments, band column groups) and from the
// caller's JACOBIAN.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "step_state.h"

namespace daskr {
namespace {

using test::StepState;

// F = M y' + K y - f, with scripted residual failures and call records.
struct Linear {
    Eigen::MatrixXd M, K;
    Eigen::VectorXd f;
    double jacobianScale = 1.0;   // the caller's JACOBIAN returns scale * (K + c M)
    int failCall = 0;             // 1-based residual call that sets failIres (0: none)
    int failIres = 0;
    int calls = 0;
    int jacobianCalls = 0;
    bool pdArrivedZero = true;
    int ml = -1, mu = -1;         // band layout of the JACOBIAN (-1: dense)
    std::vector<double> base;     // y that dmatd perturbs
    std::vector<std::set<int>> perturbed;  // perturbed components at each call
    std::vector<double> increments;        // y - base of the perturbed ones, in call order
};
Linear g_lin;

void linearResidual(double*, double* y, double* yp, double*, double* r, int* ires, double*, int*) {
    const int n = static_cast<int>(g_lin.f.size());
    ++g_lin.calls;
    if (!g_lin.base.empty()) {
        std::set<int> moved;
        for (int i = 0; i < n; ++i) {
            if (y[i] != g_lin.base[i]) {
                moved.insert(i + 1);
                g_lin.increments.push_back(y[i] - g_lin.base[i]);
            }
        }
        g_lin.perturbed.push_back(moved);
    }
    const Eigen::Map<const Eigen::VectorXd> yv(y, n), ypv(yp, n);
    Eigen::Map<Eigen::VectorXd>(r, n) = g_lin.M * ypv + g_lin.K * yv - g_lin.f;
    if (g_lin.calls == g_lin.failCall) *ires = g_lin.failIres;
}

void linearJacobian(double*, double*, double*, double* pd, double* c, double*, int*) {
    ++g_lin.jacobianCalls;
    const int n = static_cast<int>(g_lin.f.size());
    const Eigen::MatrixXd j = g_lin.jacobianScale * (g_lin.K + *c * g_lin.M);
    const bool band = g_lin.ml >= 0;
    const int lenpd = band ? (2 * g_lin.ml + g_lin.mu + 1) * n : n * n;
    for (int k = 0; k < lenpd; ++k) {
        if (pd[k] != 0.0) g_lin.pdArrivedZero = false;
    }
    for (int jc = 0; jc < n; ++jc) {
        for (int i = 0; i < n; ++i) {
            if (!band) {
                pd[i + jc * n] = j(i, jc);
            } else if (i - jc <= g_lin.ml && jc - i <= g_lin.mu) {
                pd[(i - jc + g_lin.ml + g_lin.mu) + jc * (2 * g_lin.ml + g_lin.mu + 1)] = j(i, jc);
            }
        }
    }
}

// A tridiagonal K, M = I but for an algebraic last component, f = 1.
Linear tridiagonalProblem(int n) {
    Linear p;
    p.K = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        p.K(i, i) = 3.0 + i;
        if (i > 0) p.K(i, i - 1) = -1.0;
        if (i + 1 < n) p.K(i, i + 1) = 0.5;
    }
    p.M = Eigen::MatrixXd::Identity(n, n);
    p.M(n - 1, n - 1) = 0.0;
    p.f = Eigen::VectorXd::Ones(n);
    return p;
}

// A corrector at order 1 from y_n = 0.5, h y'_n = 0.1 h, step h = 0.1:
// prediction y = y_n + h y'_n, y' = y'_n; MATCOEF = 1/h.
struct Corrector {
    StepState s;
    int kp1 = 2;
    double matcoeflast = 10.0;
    int nlserr = -99;
    Eigen::VectorXd ypred, yppred;

    Corrector(int n, int mtype, int ml = 0, int mu = 0)
        : s(n, 5, mtype, std::vector<double>(n, 0.5), std::vector<double>(n, 0.1), 0.1, 0.1, ml, mu) {
        s.gcoef[0] = 0.0;
        s.gcoef[1] = 10.0;
        s.matcoef = 10.0;
        s.startflag = 0;
        s.idid = 1;
        ypred = Eigen::VectorXd::Constant(n, 0.5 + 0.01);
        yppred = Eigen::VectorXd::Constant(n, 0.1);
        std::fill(s.wt.begin(), s.wt.end(), 1e8);  // tolerance 1e-8
    }

    void solve() {
        dnedd(&s.tcur, s.y.data(), s.yp.data(), &s.n, linearResidual, jacobianRoutine(linearJacobian), nullptr,
              &s.h, s.wt.data(), &s.startflag, &s.idid, nullptr, nullptr, s.hist.data(), s.gcoef, s.savres.data(),
              s.resval.data(), s.corr.data(), s.wmat.data(), s.iwork.data(), &s.matcoef, &s.matcoefold,
              &matcoeflast, &s.convfac, &s.roundoff, &s.epli, &s.sqrtneq, &s.rsqrtneq, &s.convtol, &s.matstate,
              &s.jacflag, &kp1, &s.nonneg, &s.solvtype, &nlserr);
    }

    // The corrector's solution: (K + c M) y = f - M (y'pred - c ypred).
    Eigen::VectorXd exact() const {
        const double c = s.matcoef;
        return (g_lin.K + c * g_lin.M).fullPivLu().solve(g_lin.f - g_lin.M * (yppred - c * ypred));
    }
};

TEST(Dnedd, LinearCorrectorConvergesToTheExactSolution) {
    struct Case {
        int mtype, ml, mu, matrixCalls;
    };
    const int n = 6;
    for (const Case c : {Case{1, 0, 0, 0}, Case{2, 0, 0, n}, Case{4, 1, 1, 0}, Case{5, 1, 1, 3}, Case{5, 2, 3, 6}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.mtype << " ml " << c.ml << " mu " << c.mu);
        g_lin = tridiagonalProblem(n);
        if (c.mtype == 4) g_lin.ml = c.ml, g_lin.mu = c.mu;
        Corrector k(n, c.mtype, c.ml, c.mu);
        k.solve();
        ASSERT_EQ(k.nlserr, 0);
        EXPECT_EQ(k.s.idid, 1);
        EXPECT_EQ(k.s.matstate, 1);
        EXPECT_EQ(k.s.matcoefold, 10.0);
        EXPECT_EQ(k.s.iw(kIwNje), 1);
        const Eigen::VectorXd y = k.exact();
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(k.s.y[i], y(i), 1e-9) << i;
            EXPECT_NEAR(k.s.corr[i], y(i) - k.ypred(i), 1e-9) << i;
            EXPECT_NEAR(k.s.yp[i], k.yppred(i) + 10.0 * (y(i) - k.ypred(i)), 1e-8) << i;
        }
        // One residual call for the prediction, the matrix's own, then one
        // per further Newton iteration.
        EXPECT_EQ(k.s.iw(kIwNre), 1 + c.matrixCalls + k.s.iw(kIwNni) - 1);
        EXPECT_EQ(g_lin.jacobianCalls, (c.mtype == 1 || c.mtype == 4) ? 1 : 0);
        EXPECT_TRUE(g_lin.pdArrivedZero);
    }
}

TEST(Dnedd, KeepsTheMatrixWhileTheCoefficientRatioStaysInRange) {
    struct Case {
        double oldCoef, newCoef;
        bool newMatrix;
    };
    ASSERT_EQ(50.0 / 30.0, 1.6666666666666667);
    ASSERT_EQ(30.0 / 50.0, 0.6);
    const Case cases[] = {{50.0, 30.0, false}, {30.0, 50.0, false}, {50.0, 29.999, true}, {30.0, 50.01, true}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.newCoef / c.oldCoef);
        g_lin = tridiagonalProblem(3);
        Corrector k(3, 2);
        std::fill(k.s.wt.begin(), k.s.wt.end(), 1.0);  // the old matrix converges within four iterations
        k.s.matcoef = c.oldCoef;
        k.solve();
        ASSERT_EQ(k.nlserr, 0);
        k.s.startflag = 1;
        k.matcoeflast = c.oldCoef;
        k.s.matcoef = c.newCoef;
        k.solve();
        EXPECT_EQ(k.nlserr, 0);
        EXPECT_EQ(k.s.iw(kIwNje), c.newMatrix ? 2 : 1);
        EXPECT_EQ(k.s.matcoefold, c.newMatrix ? c.newCoef : c.oldCoef);
    }
}

TEST(Dnedd, FailureCodes) {
    struct Case {
        const char* name;
        int mtype;
        int failCall, failIres;
        int solvtype;
        int nlserr, idid;
        int matstate;  // -1 when no usable matrix was left in WMAT
    };
    const Case cases[] = {
        // The first step has formed no matrix yet when the prediction fails,
        // and one cut short inside dmatd is no matrix either.
        {"prediction unusable", 2, 1, -1, 0, 1, -10, -1},
        {"prediction stops", 2, 1, -2, 0, -1, -11, -1},
        {"unusable inside the matrix", 2, 3, -1, 0, 1, -10, -1},
        {"stop inside the iteration", 1, 2, -3, 0, -1, -11, 1},
        {"unusable inside the iteration", 1, 2, -1, 0, 1, -10, 1},
        {"Krylov solver type", 1, 0, 0, 1, -1, -15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_lin = tridiagonalProblem(3);
        g_lin.failCall = c.failCall;
        g_lin.failIres = c.failIres;
        Corrector k(3, c.mtype);
        k.s.solvtype = c.solvtype;
        k.solve();
        EXPECT_EQ(k.nlserr, c.nlserr);
        EXPECT_EQ(k.s.idid, c.idid);
        EXPECT_EQ(k.s.matstate, c.matstate);
        if (c.solvtype != 0) {
            EXPECT_EQ(g_lin.calls, 0);
        }
    }
}

TEST(Dnedd, SingularMatrixFailsWithMinusEight) {
    g_lin = tridiagonalProblem(2);
    g_lin.M.setZero();
    g_lin.K << 1.0, 1.0, 1.0, 1.0;
    Corrector k(2, 2);
    k.solve();
    EXPECT_EQ(k.nlserr, 1);
    EXPECT_EQ(k.s.idid, -8);
    EXPECT_EQ(k.s.matstate, 1);
    EXPECT_EQ(k.s.iw(kIwNje), 1);
}

TEST(Dnedd, SlowConvergenceStopsAfterFourIterations) {
    // A JACOBIAN twice too large halves the error per iteration: with a
    // tolerance of 1e-8 four iterations are not enough.
    g_lin = tridiagonalProblem(3);
    g_lin.jacobianScale = 2.0;
    Corrector k(3, 1);
    k.solve();
    EXPECT_EQ(k.nlserr, 1);
    EXPECT_EQ(k.s.idid, 1);
    EXPECT_EQ(k.s.iw(kIwNni), 4);
    EXPECT_EQ(k.s.iw(kIwNre), 4);
}

TEST(Dnedd, AFailureWithAnOldMatrixRetriesOnceWithANewOne) {
    g_lin = tridiagonalProblem(3);
    Corrector k(3, 2);
    k.solve();
    ASSERT_EQ(k.nlserr, 0);
    // The system changes sign: the old matrix drives the iteration away.
    g_lin.K = -g_lin.K;
    g_lin.M = -g_lin.M;
    g_lin.f = -g_lin.f;
    k.s.startflag = 1;
    k.matcoeflast = 9.0;  // MATCOEF moved: the convergence factor starts afresh
    k.solve();
    EXPECT_EQ(k.nlserr, 0);
    EXPECT_EQ(k.s.iw(kIwNje), 2);
    const Eigen::VectorXd y = k.exact();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(k.s.y[i], y(i), 1e-9);
}

TEST(Dnedd, FirstCorrectionBelowRoundoffConvergesWithoutTouchingConvfac) {
    // The prediction solves the system exactly.
    g_lin = tridiagonalProblem(1);
    g_lin.M.setZero();
    g_lin.K(0, 0) = 2.0;
    g_lin.f(0) = 2.0 * 0.51;
    Corrector k(1, 2);
    k.solve();  // forms the matrix
    ASSERT_EQ(k.nlserr, 0);
    const int calls = k.s.iw(kIwNre), iterations = k.s.iw(kIwNni);
    k.s.startflag = 1;
    k.s.convfac = 0.123;
    k.solve();
    EXPECT_EQ(k.nlserr, 0);
    EXPECT_EQ(k.s.convfac, 0.123);
    EXPECT_EQ(k.s.iw(kIwNre), calls + 1);
    EXPECT_EQ(k.s.iw(kIwNni), iterations + 1);
    EXPECT_EQ(k.s.y[0], 0.51);
}

TEST(Dnedd, NonnegativityClipsASmallNegativePartAndFailsALargeOne) {
    struct Case {
        double target;
        int nlserr;
    };
    for (const Case c : {Case{-0.001, 0}, Case{-1.0, 1}}) {
        SCOPED_TRACE(c.target);
        g_lin = tridiagonalProblem(1);
        g_lin.M.setZero();
        g_lin.K(0, 0) = 1.0;
        g_lin.f(0) = c.target;
        Corrector k(1, 2);
        std::fill(k.s.wt.begin(), k.s.wt.end(), 1.0);
        k.s.nonneg = 1;
        k.solve();
        EXPECT_EQ(k.nlserr, c.nlserr);
        EXPECT_EQ(k.s.idid, 1);
        if (c.nlserr == 0) {
            EXPECT_NEAR(k.s.y[0], c.target, 1e-12);  // Y itself is not clipped
            EXPECT_NEAR(k.s.corr[0], (c.target - 0.51) - c.target, 1e-12);
        }
    }
}

// ---- dmatd ----

struct MatrixCall {
    StepState s;
    int ier = -1, ires = -1;

    MatrixCall(const std::vector<double>& y, const std::vector<double>& yp, double h, int mtype, int ml = 0,
               int mu = 0)
        : s(static_cast<int>(y.size()), 5, mtype, y, yp, 0.0, h, ml, mu) {
        s.matcoef = 1.0 / h;
    }

    void form(DdaskrJacobian jacobian = nullptr) {
        linearResidual(&s.tcur, s.y.data(), s.yp.data(), &s.matcoef, s.resval.data(), &ires, nullptr, nullptr);
        g_lin.base = s.y;
        dmatd(&s.n, &s.tcur, s.y.data(), s.yp.data(), s.resval.data(), &s.matcoef, &s.h, &ier, s.wt.data(),
              s.corr.data(), s.wmat.data(), s.iwork.data(), linearResidual, &ires, &s.roundoff, jacobian, nullptr,
              nullptr);
    }
};

TEST(Dmatd, DifferenceIncrementsFollowTheSolutionItsDerivativeAndTheTolerance) {
    g_lin = tridiagonalProblem(3);
    const double h = 0.1;
    MatrixCall m({1e6, 2.0, 0.0}, {0.0, -1e8, 0.0}, h, 2);
    m.s.wt = {1000.0, 1000.0, 1000.0};
    m.form();
    ASSERT_EQ(m.ier, 0);
    ASSERT_EQ(g_lin.increments.size(), 3u);
    const double squr = std::sqrt(0x1p-52);
    // Relative to |y| (h y' = +0 counts as positive); relative to |h y'|
    // with its sign; at least the tolerance 1/wt.
    const double d1 = (1e6 + squr * 1e6) - 1e6;
    const double d2 = (2.0 - squr * 1e7) - 2.0;
    const double d3 = 0.001;
    EXPECT_EQ(g_lin.increments[0], d1);
    EXPECT_EQ(g_lin.increments[1], d2);
    EXPECT_EQ(g_lin.increments[2], d3);
    // The perturbations were undone.
    EXPECT_EQ(m.s.y, (std::vector<double>{1e6, 2.0, 0.0}));
    EXPECT_EQ(m.s.yp, (std::vector<double>{0.0, -1e8, 0.0}));
}

TEST(Dmatd, BandColumnGroupsShareOneResidualCall) {
    struct Case {
        int n, ml, mu;
        std::vector<std::set<int>> groups;
    };
    const Case cases[] = {
        {7, 1, 1, {{1, 4, 7}, {2, 5}, {3, 6}}},
        {10, 2, 1, {{1, 5, 9}, {2, 6, 10}, {3, 7}, {4, 8}}},
        {3, 2, 2, {{1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        g_lin = tridiagonalProblem(c.n);
        MatrixCall m(std::vector<double>(c.n, 1.0), std::vector<double>(c.n, 0.5), 0.1, 5, c.ml, c.mu);
        m.form();
        ASSERT_EQ(m.ier, 0);
        EXPECT_EQ(m.s.iw(kIwNre), static_cast<int>(c.groups.size()));
        EXPECT_EQ(g_lin.perturbed, c.groups);
        // The factored band matrix solves with K + MATCOEF M.
        std::vector<double> b(c.n, 1.0);
        dslvd(&m.s.n, b.data(), m.s.wmat.data(), m.s.iwork.data());
        const Eigen::VectorXd x = (g_lin.K + 10.0 * g_lin.M).fullPivLu().solve(Eigen::VectorXd::Ones(c.n));
        for (int i = 0; i < c.n; ++i) EXPECT_NEAR(b[i], x(i), 1e-7) << i;
    }
}

TEST(Dmatd, CallersJacobianGetsAZeroedMatrixDenseAndBand) {
    struct Case {
        int mtype, ml, mu;
    };
    for (const Case c : {Case{1, -1, -1}, Case{4, 1, 1}, Case{4, 2, 1}, Case{7, -1, -1}}) {
        SCOPED_TRACE(c.mtype);
        const int n = 5;
        g_lin = tridiagonalProblem(n);
        g_lin.ml = c.ml;
        g_lin.mu = c.mu;
        MatrixCall m(std::vector<double>(n, 1.0), std::vector<double>(n, 0.5), 0.25, c.mtype, std::max(c.ml, 0),
                     std::max(c.mu, 0));
        std::fill(m.s.wmat.begin(), m.s.wmat.end(), std::numeric_limits<double>::quiet_NaN());
        m.form(jacobianRoutine(linearJacobian));
        ASSERT_EQ(m.ier, 0);
        EXPECT_TRUE(g_lin.pdArrivedZero);
        EXPECT_EQ(g_lin.jacobianCalls, 1);
        EXPECT_EQ(m.s.iw(kIwNre), 0);
        std::vector<double> b(n, 1.0);
        dslvd(&m.s.n, b.data(), m.s.wmat.data(), m.s.iwork.data());
        const Eigen::VectorXd x = (g_lin.K + 4.0 * g_lin.M).fullPivLu().solve(Eigen::VectorXd::Ones(n));
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x(i), 1e-12) << i;
    }
}

TEST(Dmatd, TypeThreeFormsAndSolvesNothing) {
    g_lin = tridiagonalProblem(2);
    MatrixCall m({1.0, 2.0}, {0.0, 0.0}, 0.1, 3);
    m.form();
    EXPECT_EQ(m.ier, 0);
    EXPECT_EQ(m.ires, 0);
    EXPECT_EQ(m.s.iw(kIwNre), 0);
    std::vector<double> b{3.0, 4.0};
    dslvd(&m.s.n, b.data(), m.s.wmat.data(), m.s.iwork.data());
    EXPECT_EQ(b, (std::vector<double>{3.0, 4.0}));
}

}  // namespace
}  // namespace daskr
