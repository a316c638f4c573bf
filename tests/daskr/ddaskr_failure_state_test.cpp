// What a failed call leaves behind: Y and YPRIME that belong to the returned
// T, and work arrays from which a continuation call can go on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A residual routine that fails while the iteration matrix is formed by
// differences leaves Y and YPRIME as the initial-value calculation was given
// them (they are consistent already, so no attempt moves them).
TEST(DdaskrFailureState, InitialValuesFailingWhileTheMatrixIsFormedKeepTheGivenValues) {
    struct Case {
        const char* name;
        bool band;
        int failingCall;  // the residual call that fails, 0 for every perturbed point
        int ires;
    };
    const Case cases[] = {
        {"dense, IRES = -2 at the first difference", false, 2, -2},
        {"band, IRES = -2 at the first difference", true, 2, -2},
        {"dense, IRES = -1 at every difference", false, 0, -1},
    };
    const std::vector<double> y0 = {1.0, 0.5};
    const std::vector<double> yp0 = {-0.5, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = indexOne();
        const auto consistent = p.residual;
        p.residual = [&p, &c, &y0, consistent](double t, const double* y, const double* yp, double* r) {
            const bool perturbed = y[0] != y0[0] || y[1] != y0[1];
            if (c.failingCall == 0 ? perturbed : p.residualCalls == c.failingCall) return c.ires;
            return consistent(t, y, yp, r);
        };
        Integration r(p, 0.0, y0, yp0);
        r.inf(11) = 1;
        r.iw(41) = 1;
        r.iw(42) = -1;
        if (c.band) {
            r.inf(6) = 1;
            r.iw(1) = 1;
            r.iw(2) = 1;
        }
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), -12);
        GetCapturedStdout();
        EXPECT_EQ(r.y, y0);
        EXPECT_EQ(r.yp, yp0);
    }
}

// y1' = -y1, y2' = -2 y2: y = (exp(-t), exp(-2t)).
Problem twoDecays() {
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        r[1] = yp[1] + 2.0 * y[1];
        return 0;
    };
    return p;
}

// After an interpolated return the integrator stands beyond T. A next call
// that fails before its first step returns T = TCUR, and Y and YPRIME of
// that time.
TEST(DdaskrFailureState, AFailureBeforeTheFirstStepOfACallReturnsTheValuesAtItsTime) {
    struct Case {
        const char* name;
        std::function<void(Integration&)> spoil;
        int idid;
    };
    const Case cases[] = {
        {"tolerances beyond the machine precision",
         [](Integration& r) {
             r.rtol = {1e-30, 1e-30};
             r.atol = {1e-30, 1e-30};
         },
         -2},
        {"a zero error weight",
         [](Integration& r) {
             r.rtol[0] = 0.0;
             r.atol[0] = 0.0;
         },
         -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = twoDecays();
        Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -2.0});
        r.inf(2) = 1;
        ASSERT_EQ(r.call(0.3), 3);
        ASSERT_GT(r.rw(4), 0.3 + 1e-3);  // TCUR beyond the returned T
        c.spoil(r);
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), c.idid);
        GetCapturedStdout();
        EXPECT_EQ(r.t, r.rw(4));
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
        EXPECT_NEAR(r.y[1], std::exp(-2.0 * r.t), 1e-5);
        EXPECT_NEAR(r.yp[0], -std::exp(-r.t), 1e-3);
        EXPECT_NEAR(r.yp[1], -2.0 * std::exp(-2.0 * r.t), 1e-3);
    }
}

// Tolerances beyond the machine precision are enlarged before the first
// step; a call that then resumes with INFO(1) = 1 starts the integration
// from T0 and reaches TOUT.
TEST(DdaskrFailureState, ResumingAfterEnlargedTolerancesBeforeTheFirstStepReachesTout) {
    Problem p = twoDecays();
    Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -2.0});
    r.rtol = {1e-17};
    r.atol = {1e-20};
    CaptureStdout();
    ASSERT_EQ(r.call(0.1), -2);
    GetCapturedStdout();
    EXPECT_EQ(r.t, 0.0);
    EXPECT_GT(r.rtol[0], 1e-17);
    r.inf(1) = 1;
    ASSERT_EQ(r.call(0.1), 3);
    EXPECT_EQ(r.t, 0.1);
    EXPECT_NEAR(r.y[0], std::exp(-0.1), 1e-10);
    EXPECT_NEAR(r.y[1], std::exp(-0.2), 1e-10);
}

// A failure in the problem's first step, before an iteration matrix was
// formed or while it was formed, leaves no matrix behind: a call resuming
// with INFO(1) = 1 (the residual usable again) forms one before it solves
// with it. Its first step then takes the iterations of the first step of a
// run that never failed, from the same point with the same step size; a
// solve with the matrix that was never formed would add one.
TEST(DdaskrFailureState, ResumingAfterAFailureBeforeTheFirstMatrixFormsOne) {
    struct Case {
        const char* name;
        bool band;
        int failingCall;  // the residual call that returns IRES = -2
    };
    const Case cases[] = {
        {"dense, prediction", false, 1},
        {"dense, difference matrix", false, 2},
        {"band, prediction", true, 1},
        {"band, difference matrix", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto oneStepAtATime = [&c](Integration& r) {
            r.inf(3) = 1;
            if (c.band) r.inf(6) = 1;  // ML = MU = 0
        };
        Problem clean = twoDecays();
        Integration reference(clean, 0.0, {1.0, 1.0}, {-1.0, -2.0});
        oneStepAtATime(reference);
        ASSERT_EQ(reference.call(1.0), 1);

        Problem p = twoDecays();
        const auto usable = p.residual;
        bool failing = true;
        p.residual = [&](double t, const double* y, const double* yp, double* r) {
            if (failing && p.residualCalls == c.failingCall) return -2;
            return usable(t, y, yp, r);
        };
        Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -2.0});
        oneStepAtATime(r);
        CaptureStdout();
        ASSERT_EQ(r.call(1.0), -11);
        GetCapturedStdout();
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.iw(11), 0);  // no step taken
        failing = false;
        r.inf(1) = 1;
        ASSERT_EQ(r.call(1.0), 1);
        EXPECT_EQ(r.t, reference.t);
        EXPECT_EQ(r.iw(19), reference.iw(19));  // nonlinear iterations
        EXPECT_EQ(r.y, reference.y);
    }
}

// The Krylov twin: a preconditioner whose set-up was cut short or never ran
// is set up before PSOL is called with it. The set-up marks
// PRECIWORK(1) when it succeeds; PSOL refuses (IER < 0) to solve with a
// preconditioner that carries no mark.
struct MarkedPreconditioner : Problem {
    bool failing = true;
    int failingCall = 0;    // the residual call that returns IRES = -2
    bool setupStops = false;  // the set-up returns IRES = -2
};

MarkedPreconditioner& markedOf(double* ruser) {
    return static_cast<MarkedPreconditioner&>(*reinterpret_cast<Problem*>(ruser));
}

void markingSetup(daskr::DdaskrResidual, int* ires, int*, double*, double*, double*, double*, double*, double*,
                  double*, double*, double*, int* preciwork, int*, double* ruser, int*) {
    MarkedPreconditioner& m = markedOf(ruser);
    preciwork[0] = 0;
    if (m.failing && m.setupStops) {
        *ires = -2;
        return;
    }
    preciwork[0] = 1;
}

void markCheckingPsol(int*, double*, double*, double*, double*, double*, double*, double*, double*, int* preciwork,
                      double*, double*, int* ier, double*, int*) {
    *ier = preciwork[0] == 1 ? 0 : -1;
}

TEST(DdaskrFailureState, ResumingAfterAFailureWithoutAPreconditionerSetsOneUp) {
    struct Case {
        const char* name;
        int failingCall;
        bool setupStops;
        int idid;
    };
    const Case cases[] = {
        {"prediction stops", 1, false, -11},
        {"set-up stops", 0, true, -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkedPreconditioner p;
        static_cast<Problem&>(p) = twoDecays();
        p.failingCall = c.failingCall;
        p.setupStops = c.setupStops;
        const auto usable = p.residual;
        p.residual = [&p, usable](double t, const double* y, const double* yp, double* r) {
            if (p.failing && p.residualCalls == p.failingCall) return -2;
            return usable(t, y, yp, r);
        };
        Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -2.0});
        r.inf(12) = 1;  // Krylov
        r.inf(15) = 1;  // with the set-up
        r.iw(28) = 1;   // PRECIWORK of one cell
        r.jacobian = daskr::jacobianRoutine(markingSetup);
        r.psol = markCheckingPsol;
        CaptureStdout();
        ASSERT_EQ(r.call(1.0), c.idid);
        GetCapturedStdout();
        EXPECT_EQ(r.iw(11), 0);  // no step taken
        p.failing = false;
        r.inf(1) = 1;
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), 3);
        GetCapturedStdout();
        EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-4);
        EXPECT_NEAR(r.y[1], std::exp(-2.0), 1e-4);
    }
}

// A first call refused or failed before the integration was set up leaves
// nothing to continue, whatever the arrays held before: a call with
// INFO(1) = 1 is refused, leaves T, Y and YPRIME as they are and touches no
// cell beyond the arrays. So is a call with INFO(1) = 1 after the IDID = 4
// return of consistent initial values, after which the next call is a first
// call. A first call that set the integration up can be resumed (above).
TEST(DdaskrFailureState, NothingToContinueAfterAFirstCallThatStartedNoIntegration) {
    struct Case {
        const char* name;
        bool earlierProblem;  // the arrays held a problem that reached TOUT
        std::function<void(Integration&)> set;
        int idid;  // of the first call
    };
    const Case cases[] = {
        // The step given as H0 would let the continuation step with
        // positions the refused call never laid out.
        {"refused HMAX with H0 given", false, [](Integration& r) { r.inf(7) = 1; r.inf(8) = 1; r.rw(3) = 0.01; }, -33},
        {"refused HMAX after another problem", true, [](Integration& r) { r.inf(7) = 1; }, -33},
        {"refused NEQ", false, [](Integration& r) { r.problem->neq = 0; r.inf(8) = 1; r.rw(3) = 0.01; }, -33},
        {"failed initial values", false, [](Integration& r) {
             r.inf(11) = 1;
             r.iw(41) = 1;
             r.iw(42) = -1;
             r.problem->residual = [](double, const double*, const double*, double*) { return -2; };
         }, -12},
        {"initial values returned", false, [](Integration& r) {
             r.inf(11) = 1;
             r.inf(14) = 1;
             r.iw(41) = 1;
             r.iw(42) = -1;
         }, 4},
    };
    constexpr int kGuard = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = twoDecays();
        Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -2.0});
        r.rwork.resize(r.lrw + kGuard, -7.25e77);
        r.iwork.resize(r.liw + kGuard, -424242);
        if (c.earlierProblem) {
            ASSERT_EQ(r.call(0.5), 3);
            r.t = 0.0;
            r.y = {1.0, 1.0};
            r.yp = {-1.0, -2.0};
            r.info.fill(0);
        }
        c.set(r);
        CaptureStdout();
        ASSERT_EQ(r.call(1.0), c.idid);
        GetCapturedStdout();
        r.inf(1) = 1;
        p.neq = 2;
        const double t = r.t;
        const std::vector<double> y = r.y;
        const std::vector<double> yp = r.yp;
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), -33);
        EXPECT_EQ(GetCapturedStdout(), line("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + ints(1));
        EXPECT_EQ(r.inf(1), -1);
        EXPECT_EQ(r.t, t);
        EXPECT_EQ(r.y, y);
        EXPECT_EQ(r.yp, yp);
        for (int i = 0; i < kGuard; ++i) {
            EXPECT_EQ(r.rwork[std::size_t(r.lrw + i)], -7.25e77);
            EXPECT_EQ(r.iwork[std::size_t(r.liw + i)], -424242);
        }
    }
}

}  // namespace
}  // namespace daskr_test
