// Consistent initial values computed by the driver (INFO(11)), their line
// search print levels, constraints and failure, and a Krylov integration.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Starts at t = 0 with INFO(11) = 1 and marks the first component differential (IWORK(41) = 1) and
// the second algebraic (IWORK(42) = -1). Tests that need constraints set IWORK themselves, because
// the kinds then move further along IWORK.
Integration withKinds(Problem& p, std::vector<double> y0, std::vector<double> yp0) {
    Integration r(p, 0.0, std::move(y0), std::move(yp0));
    r.inf(11) = 1;
    r.iw(41) = 1;
    r.iw(42) = -1;
    return r;
}

TEST(DdaskrInitialValues, AlgebraicComponentAndDerivativeAreRecovered) {
    Problem p = indexOne();
    Integration r = withKinds(p, {2.0, 0.0}, {0.0, 0.0});
    r.inf(14) = 1;
    // With INFO(14) set, the call is expected to stop once the initial values are found, returning
    // IDID 4 with T still 0. The differential Y(1) = 2 must come back bit for bit.
    ASSERT_EQ(r.call(1.0), 4);
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.y[0], 2.0);
    EXPECT_NEAR(r.y[1], 1.0, 1.0e-10);
    EXPECT_NEAR(r.yp[0], -1.0, 1.0e-8);
    EXPECT_EQ(r.inf(1), 0);
    // RWORK(7) is expected to equal the step size in RWORK(3) after a call that took no
    // integration step.
    EXPECT_EQ(r.rw(7), r.rw(3));
    EXPECT_GT(r.rw(3), 0.0);
}

TEST(DdaskrInitialValues, IntegrationGoesOnFromTheComputedValues) {
    Problem p = indexOne();
    // Both Y(2) = 3 and YPRIME(1) = 5 are inconsistent, and INFO(14) is unset, so the driver goes
    // on to TOUT = 2 and returns 3. The expected values are those of Y(1) = 1 kept and Y(2) =
    // Y(1)/2: at t = 2, Y(1) = e^-1 and Y(2) is half of it.
    Integration r = withKinds(p, {1.0, 3.0}, {5.0, 0.0});
    ASSERT_EQ(r.call(2.0), 3);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1.0e-5);
    EXPECT_NEAR(r.y[1], 0.5 * std::exp(-1.0), 1.0e-5);
}

TEST(DdaskrInitialValues, YFromAGivenDerivative) {
    // y' + y = 0 with y' = -2 given: y = 2.
    Problem p;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        return 0;
    };
    Integration r(p, 0.0, {0.0}, {-2.0});
    r.atol = {1.0e-8};
    // INFO(11) = 2 computes every Y from the given YPRIME. YPRIME must therefore come back exactly
    // -2, and the equation forces Y = 2.
    r.inf(11) = 2;
    r.inf(14) = 1;
    ASSERT_EQ(r.call(1.0), 4);
    EXPECT_NEAR(r.y[0], 2.0, 1.0e-10);
    EXPECT_EQ(r.yp[0], -2.0);
}

TEST(DdaskrInitialValues, ConsistentInputIsKeptAfterOneMatrix) {
    Problem p = indexOne();
    // The input already satisfies both equations. Neither pass should move it, so exact equality
    // is expected.
    Integration r = withKinds(p, {2.0, 1.0}, {-1.0, 0.0});
    r.inf(14) = 1;
    ASSERT_EQ(r.call(1.0), 4);
    EXPECT_EQ(r.y[0], 2.0);
    EXPECT_EQ(r.y[1], 1.0);
    EXPECT_EQ(r.yp[0], -1.0);
    EXPECT_EQ(r.iw(19), 0);  // no Newton step was needed in either pass
}

TEST(DdaskrInitialValues, PrintLevelOneShowsOnlyTheAcceptedSteps) {
    Problem p = indexOne();
    Integration r = withKinds(p, {2.0, 0.0}, {0.0, 0.0});
    r.inf(14) = 1;
    r.inf(18) = 1;
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), 4);
    const std::string out = GetCapturedStdout();
    const std::string leaving = line("------ LEAVING ROUTINE DLINSD, FNRM = (R1)");
    // rfind with start 0 only matches at the front, so the output must begin with the leaving
    // line.
    ASSERT_EQ(out.rfind(leaving, 0), 0u) << out;
    std::size_t count = 0;
    // Every occurrence of the dashed prefix must be a leaving line. Their count must equal the
    // Newton iterations in IWORK(19), one accepted step per line.
    for (std::size_t at = out.find(" ------"); at != std::string::npos; at = out.find(" ------", at + 1)) {
        EXPECT_EQ(out.compare(at, leaving.size(), leaving), 0);
        ++count;
    }
    EXPECT_EQ(static_cast<int>(count), r.iw(19));
}

TEST(DdaskrInitialValues, PrintLevelTwoShowsTheSearch) {
    Problem p = indexOne();
    Integration r = withKinds(p, {2.0, 0.0}, {0.0, 0.0});
    r.inf(14) = 1;
    r.inf(18) = 2;
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), 4);
    const std::string out = GetCapturedStdout();
    // Level 2 must print each search message at least once, not just the leaving lines.
    for (const char* text : {"------ IN ROUTINE DLINSD-- PNRM = (R1)", "------ MIN. LAMBDA = (R1)",
                             "------ LAMBDA = (R1)", "------ NORM(F1) = (R1),  NORM(F1NEW) = (R2)"}) {
        EXPECT_NE(out.find(line(text)), std::string::npos) << text;
    }
}

TEST(DdaskrInitialValues, ConstraintCutsTheNewtonStep) {
    // 0 = y2^2 - 1 from y2 = 0.6 with y2 > 0 demanded: the first Newton step
    // would change y2 by 89%, so it is cut, and the root +1 is reached.
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        r[1] = y[1] * y[1] - 1.0;
        return 0;
    };
    Integration r(p, 0.0, {1.0, 0.6}, {0.0, 0.0});
    // With INFO(10) set, IWORK(41..42) hold constraint codes: 0 is free and 2 is positive, as the
    // Dcnstr cases show. The component kinds follow them, in IWORK(43..44).
    r.inf(10) = 1;
    r.iw(41) = 0;
    r.iw(42) = 2;
    r.inf(11) = 1;
    r.iw(43) = 1;
    r.iw(44) = -1;
    r.inf(14) = 1;
    r.inf(18) = 2;
    CaptureStdout();
    const int idid = r.call(1.0);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(idid, 4) << out;
    // The message is followed by the values line giving INDEX 2, the constrained component.
    EXPECT_NE(out.find(line("------ CONSTRAINT VIOL., PNRM = (R1), INDEX = (I1)") + ints(2)), std::string::npos);
    EXPECT_NEAR(r.y[1], 1.0, 1.0e-8);
    EXPECT_NEAR(r.yp[0], -1.0, 1.0e-6);
}

TEST(DdaskrInitialValues, FailureAfterFiveAttemptsReportsTheLastStep) {
    // 0 = y2^2 + 1 has no solution.
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        r[1] = y[1] * y[1] + 1.0;
        return 0;
    };
    Integration r = withKinds(p, {1.0, 0.5}, {0.0, 0.0});
    r.inf(8) = 1;
    // INFO(8) with RWORK(3) = 0.01 gives the first step size. Each failed attempt divides it by
    // 10.
    r.rw(3) = 0.01;
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -12);
    const std::string out = GetCapturedStdout();
    // Five attempts mean four cuts between them: 0.01 * 0.1^4 = 1e-6. This is the H printed and
    // left in RWORK(3).
    const double h = 0.01 * 0.1 * 0.1 * 0.1 * 0.1;
    EXPECT_EQ(r.rw(3), h);
    EXPECT_EQ(out, line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE") +
                       line("DASKR--  INITIAL (Y,YPRIME) COULD NOT BE COMPUTED") + reals(0.0, h));
    EXPECT_EQ(r.iw(15), 5);
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.inf(1), -1);
}

// The Krylov method on y1' = -y1, y2' = -2 y2 + y1, preconditioned by the
// diagonal of the iteration matrix: from y(0) = (1, 1), y1 = y2 = e^-t.
void diagonalSolve(int* neq, double*, double*, double*, double*, double*, double* matcoef, double*, double*, int*,
                   double* rhs, double*, int* ier, double*, int*) {
    // Divides by the diagonal of dF/dy + c dF/dy': 1 + c for the first equation and 2 + c for the
    // second. The -1 coupling of the second equation to y1 is left out.
    for (int i = 0; i < *neq; ++i) rhs[i] /= *matcoef + (i == 0 ? 1.0 : 2.0);
    *ier = 0;
}

TEST(DdaskrKrylov, LinearSystemMatchesItsSolution) {
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        r[1] = yp[1] + 2.0 * y[1] - y[0];
        return 0;
    };
    // YPRIME(2) = -2*1 + 1 = -1, so the starting values are already consistent.
    Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -1.0});
    r.rtol = {1.0e-8};
    r.atol = {1.0e-10};
    r.inf(12) = 1;
    r.psol = diagonalSolve;
    // The length is 60 fixed entries, plus NEQ*(5+5) = 20, plus the Krylov part for MAXL = KMP = 2
    // without PRECWORK. That part is (MAXL+3)*NEQ + (MAXL+3)*MAXL + 1 = 21, giving 101 in all.
    // LENRW in IWORK(18) must match it.
    r.lrw = 60 + 2 * (5 + 5) + (2 + 3) * 2 + 5 * 2 + 1;
    r.rwork.assign(r.lrw, 0.0);
    ASSERT_EQ(r.call(2.0), 3);
    EXPECT_EQ(r.iw(18), r.lrw);
    EXPECT_EQ(r.iw(23), 1);
    // IWORK(24) holds MAXL, which defaults to min(5, NEQ) = 2.
    EXPECT_EQ(r.iw(24), 2);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1.0e-6);
    EXPECT_NEAR(r.y[1], std::exp(-2.0), 1.0e-6);
    EXPECT_GT(r.iw(20), 0);  // linear iterations
    EXPECT_GT(r.iw(21), 0);  // PSOL calls
    EXPECT_EQ(r.iw(13), 0);  // no set-up routine (INFO(15) = 0)
}

TEST(DdaskrKrylov, InitialValuesThroughTheKrylovTwin) {
    Problem p = indexOne();
    Integration r = withKinds(p, {2.0, 0.0}, {0.0, 0.0});
    r.inf(12) = 1;
    r.inf(14) = 1;
    // Preconditioner: the diagonal of dF/dy + c dF/dy' (-1 - c, 1).
    r.psol = [](int*, double*, double*, double*, double*, double*, double* matcoef, double*, double*, int*,
                double* rhs, double*, int* ier, double*, int*) {
        // The second diagonal entry is 1, so RHS[1] is left as it is.
        rhs[0] /= -1.0 - *matcoef;
        *ier = 0;
    };
    ASSERT_EQ(r.call(1.0), 4);
    EXPECT_NEAR(r.y[1], 1.0, 1.0e-8);
    EXPECT_NEAR(r.yp[0], -1.0, 1.0e-6);
}

}  // namespace
}  // namespace daskr_test
