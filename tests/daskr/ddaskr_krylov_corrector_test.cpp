// The corrector of the Krylov method: one step attempt of dnedk on a linear
// system against the BDF equation solved by Eigen, the preconditioner's
// renewal, the failure flags, and whole integrations by the BDF step with
// dnedk against the analytic solution.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "ddaskr_krylov.h"
#include "ddaskr_step.h"
#include "krylov_problem.h"

namespace daskr {
namespace {

using test::KrylovWork;
using test::decaySolution;
using test::decaySystem;
using test::LinearSystem;

// One call of dnedk as the BDF step makes it on the first step of an
// integration: order 1, prediction y0 + h y0', MATCOEF = 1/h.
struct Attempt {
    LinearSystem sys = decaySystem();
    // The arguments follow Integration's work(3, maxl, kmp, 5), so here MAXL = KMP = 3.
    KrylovWork work{3, 3, 3, 5};
    int n = 3;
    Eigen::Vector3d y0{1.0, -2.0, 0.5};
    // Large weights (1e4) make the convergence tests strict.
    std::vector<double> y = std::vector<double>(3), yp = std::vector<double>(3), wt = std::vector<double>(3, 1e4);
    // HIST holds two columns of N: y0 and h*y0'. Their sum is the order-1 prediction.
    std::vector<double> hist = std::vector<double>(6), savres = std::vector<double>(3),
                        resval = std::vector<double>(3), corr = std::vector<double>(3);
    double gcoef[kCoefCount] = {};
    // MATCOEF = 1/h = 100, equal to its last value, as on a first step.
    double t = 0.01, h = 0.01, matcoef = 100.0, matcoefold = 0.0, matcoeflast = 100.0, convfac = 0.0;
    double roundoff = 0x1p-52, epli = 0.05, sqrtneq = std::sqrt(3.0), rsqrtneq = 1.0 / std::sqrt(3.0), convtol = 0.33;
    // NLSERR starts at -9, a value dnedk is not expected to leave, so every test sees it being
    // set.
    int startflag = 0, idid = 1, matstate = 0, jacflag = 1, kordp1 = 2, nonneg = 0, solvtype = 1, nlserr = -9;

    Attempt() {
        // The test callbacks read g_system, so it must point at sys before any call.
        test::g_system = &sys;
        const Eigen::Vector3d yp0 = -sys.K * y0;
        for (int i = 0; i < n; ++i) {
            hist[i] = y0(i);
            hist[n + i] = h * yp0(i);
        }
        // GCOEF[1] = 1/h is the factor that turns the correction into the derivative at order 1.
        gcoef[1] = 1.0 / h;
    }
    // Cleared so that no later callback reads a destroyed system.
    ~Attempt() { test::g_system = nullptr; }

    void run(DdaskrPsol psol = test::diagonalPsol) {
        dnedk(&t, y.data(), yp.data(), &n, test::linearResidual, jacobianRoutine(test::diagonalSetup), psol, &h,
              wt.data(), &startflag, &idid, nullptr, nullptr, hist.data(), gcoef, savres.data(), resval.data(),
              corr.data(), work.wmat.data(), work.iwork.data(), &matcoef, &matcoefold, &matcoeflast, &convfac,
              &roundoff, &epli, &sqrtneq, &rsqrtneq, &convtol, &matstate, &jacflag, &kordp1, &nonneg, &solvtype,
              &nlserr);
    }
    // The solution of the BDF equation (y - y0)/h + A y = 0.
    Eigen::Vector3d bdfSolution() const {
        // Solves (I + h K) y = y0, the backward Euler equation.
        return (Eigen::Matrix3d::Identity() + h * sys.K).partialPivLu().solve(y0);
    }
};

TEST(KrylovCorrector, FirstStepSolvesTheBdfEquation) {
    struct Case {
        const char* name;
        int jacflag;
        DdaskrPsol psol;
        int setups;
    };
    // With JACFLAG 0 and the identity PSOL, no set-up routine may run. With the diagonal one,
    // exactly one set-up is expected.
    for (const Case c : {Case{"no set-up", 0, test::identityPsol, 0}, Case{"diagonal", 1, test::diagonalPsol, 1}}) {
        SCOPED_TRACE(c.name);
        Attempt a;
        a.jacflag = c.jacflag;
        a.run(c.psol);
        EXPECT_EQ(a.nlserr, 0);
        EXPECT_EQ(a.idid, 1);
        EXPECT_EQ(a.matstate, 1);
        EXPECT_EQ(a.sys.setupCalls, c.setups);
        EXPECT_EQ(a.work.iw(kIwNje), c.setups);
        const Eigen::Vector3d exact = a.bdfSolution();
        // The prediction is y0 + h y0' = y0 - h K y0, so CORR is the distance from it to the
        // converged Y.
        const Eigen::Vector3d pred = a.y0 - a.h * a.sys.K * a.y0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(a.y[i], exact(i), 1e-6) << i;
            EXPECT_NEAR(a.yp[i], (a.y[i] - a.y0(i)) / a.h, 1e-9) << i;
            EXPECT_NEAR(a.corr[i], a.y[i] - pred(i), 1e-12) << i;
        }
        EXPECT_EQ(a.work.iw(kIwNre), a.sys.residualCalls);
        EXPECT_EQ(a.work.iw(kIwNps), a.sys.psolCalls);
        EXPECT_GE(a.work.iw(kIwNni), 1);
        EXPECT_LE(a.work.iw(kIwNni), 4);
    }
}

TEST(KrylovCorrector, PreconditionerIsRenewedWhenMatcoefMovesTooFar) {
    struct Case {
        double ratio;
        int jacflag, setups;
    };
    // The ratio is MATCOEF over the value the preconditioner was built for. 1.6 and 0.6 reuse it;
    // 1.7 and 0.59 set it up again. JACFLAG 0 never sets up.
    for (const Case c : {Case{1.6, 1, 0}, Case{1.7, 1, 1}, Case{0.6, 1, 0}, Case{0.59, 1, 1}, Case{0.5, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " jacflag " << c.jacflag);
        Attempt a;
        a.startflag = 1;
        a.matstate = 1;
        a.jacflag = c.jacflag;
        a.matcoefold = a.matcoef / c.ratio;
        // The preconditioner of the earlier step, for its own MATCOEF.
        const Eigen::MatrixXd old = a.sys.iterationMatrix(a.matcoefold);
        // Loads PRECWORK with the old diagonal, so a reused preconditioner really belongs to
        // MATCOEFOLD.
        for (int i = 0; i < 3; ++i) a.work.precwork()[i] = old(i, i);
        a.run(c.jacflag == 1 ? test::diagonalPsol : test::identityPsol);
        EXPECT_EQ(a.nlserr, 0);
        EXPECT_EQ(a.sys.setupCalls, c.setups);
        // MATCOEFOLD changes to MATCOEF only when a new set-up was made.
        EXPECT_EQ(a.matcoefold, c.setups == 1 ? a.matcoef : a.matcoef / c.ratio);
    }
}

TEST(KrylovCorrector, FailedPsolWithAnOldPreconditionerSetsItUpAgain) {
    Attempt a;
    a.startflag = 1;
    a.matstate = 1;
    a.matcoefold = a.matcoef;
    // The first PSOL call fails recoverably. Because STARTFLAG and MATSTATE mark an older
    // preconditioner, dnedk sets up again and retries. One failure is counted, and the step still
    // converges.
    a.sys.failPsolAt = 1;
    a.sys.psolStatus = 1;
    a.run();
    EXPECT_EQ(a.nlserr, 0);
    EXPECT_EQ(a.idid, 1);
    EXPECT_EQ(a.sys.setupCalls, 1);
    EXPECT_EQ(a.work.iw(kIwNcfl), 1);
    const Eigen::Vector3d exact = a.bdfSolution();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.y[i], exact(i), 1e-6) << i;
}

TEST(KrylovCorrector, FailuresSetTheirFlags) {
    struct Case {
        const char* name;
        test::Faults faults;
        int nlserr, idid, setups;
        int matstate;  // -1 when no preconditioner was left set up
    };
    // In the first step a failure before the set-up, or a residual failure
    // within it, leaves none behind. (A set-up that fails is followed by a
    // smaller step, and so by a new set-up.)
    const Case cases[] = {
        {"prediction residual unusable", {1, -1, 0, 0, 0, 0}, 1, -10, 0, -1},
        {"prediction residual stops", {1, -2, 0, 0, 0, 0}, -1, -11, 0, -1},
        {"set-up fails", {0, 0, 0, 0, 1, 0}, 1, -5, 1, 1},
        {"set-up fails with an unusable residual", {0, 0, 0, 0, 1, -1}, 1, -5, 1, -1},
        {"set-up meets an unusable residual", {0, 0, 0, 0, 0, -1}, 1, -10, 1, -1},
        {"set-up meets a stop", {0, 0, 0, 0, 0, -3}, -1, -11, 1, -1},
        {"PSOL fatal", {0, 0, 1, -1, 0, 0}, -1, -13, 1, 1},
        {"PSOL recoverable with a fresh preconditioner", {0, 0, 2, 1, 0, 0}, 1, -14, 1, 1},
        {"residual unusable inside GMRES", {2, -1, 0, 0, 0, 0}, 1, -10, 1, 1},
        {"residual stops inside GMRES", {2, -2, 0, 0, 0, 0}, -1, -11, 1, 1},
    };
    // Each case is named by the failure it injects. MATSTATE -1 marks that no preconditioner was
    // left set up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attempt a;
        a.sys.inject(c.faults);
        a.run();
        EXPECT_EQ(a.nlserr, c.nlserr);
        EXPECT_EQ(a.idid, c.idid);
        EXPECT_EQ(a.sys.setupCalls, c.setups);
        EXPECT_EQ(a.matstate, c.matstate);
    }

    Attempt direct;
    // SOLVTYPE 0 selects the direct method. dnedk is expected to refuse it with IDID -15 before
    // any residual call.
    direct.solvtype = 0;
    direct.run();
    EXPECT_EQ(direct.nlserr, -1);
    EXPECT_EQ(direct.idid, -15);
    EXPECT_EQ(direct.sys.residualCalls, 0);
}

TEST(KrylovCorrector, NonnegativityClipsSmallNegativePartsAndRefusesLargeOnes) {
    // An algebraic system y = -v: the converged Y is -v whatever the step.
    for (const double v : {0.1, 1.0}) {
        SCOPED_TRACE(v);
        Attempt a;
        a.sys.K = Eigen::Matrix3d::Identity();
        a.sys.M = Eigen::Matrix3d::Zero();
        a.sys.g = Eigen::Vector3d(-v, 1.0, 1.0);
        a.wt.assign(3, 1.0);
        a.nonneg = 1;
        a.run();
        // HIST[0] + HIST[3] is y0 + h y0', the prediction.
        const double pred = a.hist[0] + a.hist[3];  // what dnedk predicted
        // Y itself stays at -v in both cases. Only the correction in CORR carries the clipped
        // value.
        EXPECT_NEAR(a.y[0], -v, 1e-9);
        // Weighted norm of the negative part: v / sqrt(3) against 0.33.
        if (v / std::sqrt(3.0) <= 0.33) {
            EXPECT_EQ(a.nlserr, 0);
            EXPECT_DOUBLE_EQ(a.corr[0], -pred);  // the history gets the clipped value 0
        } else {
            EXPECT_EQ(a.nlserr, 1);
            EXPECT_EQ(a.idid, 1);
        }
    }
}

// ---- Whole integrations: the BDF step with the Krylov corrector ----

// Steps from t = 0 to tout and interpolates there; returns the last IDID.
struct Integration {
    LinearSystem sys = decaySystem();
    KrylovWork work;
    int n = 3;
    Eigen::Vector3d y0{1.0, -2.0, 0.5};
    // HIST has six columns of three, enough for orders up to MAXORD 5 plus one.
    std::vector<double> y, yp, wt = std::vector<double>(3), hist = std::vector<double>(18),
                           savres = std::vector<double>(3), resval = std::vector<double>(3),
                           corr = std::vector<double>(3);
    double acoef[kCoefCount] = {}, bcoef[kCoefCount] = {}, gcoef[kCoefCount] = {}, hsum[kCoefCount] = {},
           scoef[kCoefCount] = {};
    // H = 1e-4 is the first step, and HIST's second column is scaled by it.
    double tcur = 0.0, h = 1e-4, matcoef = 0.0, matcoefold = 0.0, hprev = 0.0, convfac = 0.0, hmin = 0.0;
    double roundoff = 0x1p-52, epli = 0.05, sqrtneq = std::sqrt(3.0), rsqrtneq = 1.0 / std::sqrt(3.0), convtol = 0.33;
    int startflag = 0, idid = 0, phase = 0, matstate = 0, kord = 0, kordold = 0, nconst = 0, nonneg = 0,
        solvtype = 1;
    int jacflag;
    double tol = 1e-8;

    Integration(int maxl, int kmp, int jacflagIn) : work(3, maxl, kmp, 5), jacflag(jacflagIn) {
        test::g_system = &sys;
        work.iw(kIwMaxord) = 5;
        const Eigen::Vector3d yp0 = -sys.K * y0;
        y.assign(y0.data(), y0.data() + 3);
        yp.assign(yp0.data(), yp0.data() + 3);
        for (int i = 0; i < n; ++i) {
            hist[i] = y0(i);
            hist[n + i] = h * yp0(i);
        }
    }
    ~Integration() { test::g_system = nullptr; }

    int run(double tout, DdaskrPsol psol) {
        while (tcur < tout) {
            // Weights are recomputed before each step from the first history column, with relative
            // and absolute tolerance both set to TOL.
            for (int i = 0; i < n; ++i) wt[i] = 1.0 / (tol * std::abs(hist[i]) + tol);
            // ddstp takes dnedk as its corrector. The same WT array is passed in both weight
            // positions.
            ddstp(&tcur, y.data(), yp.data(), &n, test::linearResidual, jacobianRoutine(test::diagonalSetup), psol,
                  &h, wt.data(), wt.data(), &startflag, &idid, nullptr, nullptr, hist.data(), savres.data(),
                  resval.data(), corr.data(), work.wmat.data(), work.iwork.data(), acoef, bcoef, gcoef, hsum,
                  scoef, &matcoef, &matcoefold, &hprev, &convfac, &hmin, &roundoff, &epli, &sqrtneq, &rsqrtneq,
                  &convtol, &phase, &matstate, &jacflag, &kord, &kordold, &nconst, &nonneg, &solvtype, dnedk);
            if (idid < 0) return idid;
            // A cap of 3000 steps ends a run that makes no progress, returning -1.
            if (work.iw(kIwNst) > 3000) return -1;
        }
        double t = tout;
        // The last step passes TOUT, so the solution is interpolated back to TOUT from the history
        // at order KORDOLD.
        ddatrp(&tcur, &t, y.data(), yp.data(), &n, &kordold, hist.data(), hsum);
        return 1;
    }
};

TEST(KrylovCorrector, BdfIntegrationMatchesTheAnalyticSolution) {
    struct Case {
        const char* name;
        int maxl, kmp, jacflag;
        DdaskrPsol psol;
    };
    const Case cases[] = {
        {"unpreconditioned", 3, 3, 0, test::identityPsol},
        {"diagonal preconditioner", 3, 3, 1, test::diagonalPsol},
        {"incomplete orthogonalisation", 3, 1, 1, test::diagonalPsol},
        {"one-dimensional Krylov space with restarts", 1, 1, 1, test::diagonalPsol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Integration run(c.maxl, c.kmp, c.jacflag);
        ASSERT_EQ(run.run(1.0, c.psol), 1);
        const Eigen::Vector3d exact = decaySolution(run.sys, run.y0, 1.0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(run.y[i], exact(i), 2e-6) << i;
        const Eigen::Vector3d exactp = -run.sys.K * exact;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(run.yp[i], exactp(i), 2e-5) << i;
        EXPECT_LT(run.work.iw(kIwNst), 1000);
        // A set-up preconditioner must be reused over steps, so it runs at least once but fewer
        // times than there are steps.
        if (c.jacflag == 1) {
            EXPECT_GE(run.work.iw(kIwNje), 1);
            EXPECT_LT(run.work.iw(kIwNje), run.work.iw(kIwNst));
        } else {
            EXPECT_EQ(run.work.iw(kIwNje), 0);
        }
    }
}

}  // namespace
}  // namespace daskr
