// One attempt of the Krylov method's initial-value calculation (ddasik) on
// y1' = -y1 + y2, 0 = y2 - y1/2 with y1 = 2 given: the consistent values
// y2 = 1, y1' = -1, the preconditioner set-ups it makes, and its result
// flags when the caller's routines fail.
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

// Sets up one ddasik attempt on the residual K y + M y' - g with K = [[-1, 1], [-0.5, 1]], M =
// [[-1, 0], [0, 0]] and g = 0. With y1 = 2 held, the zero residual forces y2 = 1 and y1' = -1.
struct IcAttempt {
    LinearSystem sys;
    KrylovWork work{2, 2, 2, 5};
    int n = 2, icoption = 1, skipmat = 0, jacflag = 1, constrflag = 0, nlserr = -9;
    // Component 1 is marked 1 and component 2 is marked -1; the tests expect y[0] and yp[1] to
    // come back unchanged, so those are the two values the calculation must not touch.
    int varkind[2] = {1, -1}, constrcode[2] = {0, 0};
    std::vector<double> y{2.0, 0.0}, yp{0.0, 0.0}, wt{1e6, 1e6};
    std::vector<double> savres = std::vector<double>(2), resval = std::vector<double>(2),
                        trialstep = std::vector<double>(2), ytrial = std::vector<double>(2),
                        yptrial = std::vector<double>(2), pwork = std::vector<double>(2);
    // matcoef is 1/h (100 = 1/0.01); roundoff is 2^-52, the unit roundoff of a double, and steptol
    // below is that value raised to 0.6667.
    double t = 0.0, h = 0.01, timescale = 0.0, matcoef = 100.0, roundoff = 0x1p-52, epli = 0.05;
    double sqrtneq = std::sqrt(2.0), rsqrtneq = 1.0 / std::sqrt(2.0), ictol = 0.0033, ratemx = 0.8;
    double steptol = std::pow(0x1p-52, 0.6667);

    IcAttempt() {
        sys.K = Eigen::Matrix2d{{-1.0, 1.0}, {-0.5, 1.0}};
        sys.M = Eigen::Matrix2d{{-1.0, 0.0}, {0.0, 0.0}};
        sys.g = Eigen::Vector2d::Zero();
        work.iw(31) = 0;   // ICPRINT
        work.iw(32) = 15;  // ICMAXITER
        work.iw(33) = 2;   // ICMAXMAT
        work.iw(34) = 5;   // ICMAXH
        work.iw(35) = 0;   // ICNOSEARCH
    }
    // The global system pointer is cleared so that no later test reaches this system after it has
    // gone out of scope.
    ~IcAttempt() { test::g_system = nullptr; }

    void run() {
        // The pointer is set just before ddasik runs because test::linearResidual, used on the
        // next line, reads the system through it.
        test::g_system = &sys;
        ddasik(&t, y.data(), yp.data(), &n, &icoption, varkind, test::linearResidual,
               jacobianRoutine(test::diagonalSetup), test::diagonalPsol, &h, &timescale, wt.data(), &skipmat, nullptr,
               nullptr, savres.data(), resval.data(), trialstep.data(), ytrial.data(), yptrial.data(), pwork.data(),
               work.wmat.data(), work.iwork.data(), &matcoef, &roundoff, &epli, &sqrtneq, &rsqrtneq, &ictol, &ratemx,
               &steptol, &jacflag, &constrflag, constrcode, &nlserr);
    }
};

TEST(KrylovInitialValues, ConsistentValuesWithTheSetUpsItNeeds) {
    struct Case {
        const char* name;
        int skipmat, maxiter, maxmat;
        int nlserr, setups;
    };
    // With skipmat = 1 the preconditioner already in PRECWORK is reused, so no set-up is expected.
    // A setups value of -1 means the count is not fixed in advance.
    const Case cases[] = {
        {"set up once", 0, 15, 2, 0, 1},
        {"preconditioner of the first pass kept", 1, 15, 2, 0, 0},
        // One iteration per set-up: slow convergence asks for another set-up
        // until the budget is spent.
        {"set-up budget spent", 0, 1, 2, 1, 2},
        {"set-ups until converged", 0, 1, 20, 0, -1},  // one per Newton iteration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcAttempt a;
        a.skipmat = c.skipmat;
        a.work.iw(32) = c.maxiter;
        a.work.iw(33) = c.maxmat;
        // What a first pass would have left in PRECWORK.
        a.work.precwork()[0] = -1.0 - a.matcoef;
        a.work.precwork()[1] = 1.0;
        a.run();
        EXPECT_EQ(a.nlserr, c.nlserr);
        if (c.setups >= 0) {
            EXPECT_EQ(a.sys.setupCalls, c.setups);
        } else {
            // With no fixed count, the set-up calls must equal the work slot iw(19), and there
            // must be at least two of them.
            EXPECT_EQ(a.sys.setupCalls, a.work.iw(19));
            EXPECT_GE(a.sys.setupCalls, 2);
        }
        // The work array's counters, here and below, must agree with the calls the test system
        // counted itself.
        EXPECT_EQ(a.work.iw(13), a.sys.setupCalls);
        // skipmat comes back as 0 even when the case passed in 1.
        EXPECT_EQ(a.skipmat, 0);
        EXPECT_EQ(a.y[0], 2.0);   // the differential component stays
        EXPECT_EQ(a.yp[1], 0.0);  // and so does the algebraic derivative
        if (c.nlserr == 0) {
            EXPECT_NEAR(a.y[1], 1.0, 1e-8);
            EXPECT_NEAR(a.yp[0], -1.0, 1e-6);
        }
        EXPECT_EQ(a.work.iw(12), a.sys.residualCalls);
        EXPECT_EQ(a.work.iw(21), a.sys.psolCalls);
    }
}

TEST(KrylovInitialValues, FailuresOfTheCallersRoutines) {
    struct Case {
        const char* name;
        test::Faults faults;
        int nlserr, setups;
    };
    // Recoverable faults are expected to end with nlserr 2 and stops with -1. The set-up count
    // shows whether the fault arrived before or after the single set-up.
    const Case cases[] = {
        {"residual unusable at the start", {1, -1, 0, 0, 0, 0}, 2, 0},
        {"residual stops at the start", {1, -2, 0, 0, 0, 0}, -1, 0},
        {"set-up fails", {0, 0, 0, 0, 1, 0}, 2, 1},
        {"set-up meets an unusable residual", {0, 0, 0, 0, 0, -1}, 2, 1},
        {"set-up meets a stop", {0, 0, 0, 0, 0, -2}, -1, 1},
        {"PSOL fails on the first residual", {0, 0, 1, 1, 0, 0}, 2, 1},
        {"PSOL fails for good on the first residual", {0, 0, 1, -1, 0, 0}, 2, 1},
        {"PSOL fails for good inside GMRES", {0, 0, 2, -1, 0, 0}, -1, 1},
        {"residual stops inside GMRES", {2, -2, 0, 0, 0, 0}, -1, 1},
        {"residual stops in the line search", {5, -2, 0, 0, 0, 0}, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcAttempt a;
        a.sys.inject(c.faults);
        a.run();
        EXPECT_EQ(a.nlserr, c.nlserr);
        EXPECT_EQ(a.sys.setupCalls, c.setups);
    }
}

}  // namespace
}  // namespace daskr
