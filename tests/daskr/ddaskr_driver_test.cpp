// End-to-end runs of the DASKR driver against analytic solutions and a
// reference solution, root returns, the stop modes, and the failure codes
// with their printed diagnostics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// y' = -y as a residual: y = exp(-t).
Problem decay() {
    Problem p;
    p.neq = 1;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        return 0;
    };
    return p;
}

TEST(Ddaskr, DecayMatchesExponentialAtEveryOutput) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.rtol = {1.0e-8};
    r.atol = {1.0e-10};
    for (double tout : {0.5, 1.0, 2.0, 4.0}) {
        ASSERT_EQ(r.call(tout), 3);
        EXPECT_EQ(r.t, tout);
        EXPECT_NEAR(r.y[0], std::exp(-tout), 1.0e-6 * std::exp(-tout));
        EXPECT_NEAR(r.yp[0], -std::exp(-tout), 1.0e-4 * std::exp(-tout));
        EXPECT_EQ(r.inf(1), 1);
        r.inf(1) = 1;
    }
    // Integrating backwards from the last output is a new problem.
    Integration back(p, 1.0, {std::exp(-1.0)}, {-std::exp(-1.0)});
    ASSERT_EQ(back.call(0.0), 3);
    EXPECT_NEAR(back.y[0], 1.0, 1.0e-5);
}

// Robertson's kinetics with the conservation law as the third equation.
Problem robertson() {
    Problem p;
    p.neq = 3;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2] - yp[0];
        r[1] = 0.04 * y[0] - 1.0e4 * y[1] * y[2] - 3.0e7 * y[1] * y[1] - yp[1];
        r[2] = y[0] + y[1] + y[2] - 1.0;
        return 0;
    };
    return p;
}

TEST(Ddaskr, RobertsonAgreesWithTheReferenceAtForty) {
    Problem p = robertson();
    Integration r(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0});
    r.inf(2) = 1;
    r.rtol = {1.0e-6, 1.0e-6, 1.0e-6};
    r.atol = {1.0e-8, 1.0e-12, 1.0e-8};
    ASSERT_EQ(r.call(40.0), 3);
    const double reference[3] = {0.71582707, 9.1855348e-6, 0.28416375};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.y[i], reference[i], 1.0e-4 * reference[i]) << i;
    EXPECT_NEAR(r.y[0] + r.y[1] + r.y[2], 1.0, 1.0e-12);
    EXPECT_GT(r.iw(11), 10);
    EXPECT_LT(r.iw(11), 500);
}

TEST(Ddaskr, IndexOneDaeWithAlgebraicComponentOutOfTheErrorTest) {
    Problem p = indexOne();
    Integration r(p, 0.0, {1.0, 0.5}, {-0.5, 0.0});
    r.inf(16) = 1;
    r.iw(41) = 1;
    r.iw(42) = -1;
    for (double tout : {1.0, 3.0}) {
        ASSERT_EQ(r.call(tout), 3);
        EXPECT_NEAR(r.y[0], std::exp(-0.5 * tout), 1.0e-5);
        EXPECT_NEAR(r.y[1], 0.5 * std::exp(-0.5 * tout), 1.0e-5);
    }
}

// Roots of y - 0.5 (falling, at ln 2) and of t - 0.9 (rising).
TEST(Ddaskr, RootReturnsCarryTheirTimesAndDirections) {
    Problem p = decay();
    p.roots = [](double t, const double* y, const double*, double* g) {
        g[0] = y[0] - 0.5;
        g[1] = t - 0.9;
    };
    Integration r(p, 0.0, {1.0}, {-1.0}, 2);
    r.rtol = {1.0e-8};
    r.atol = {1.0e-10};
    ASSERT_EQ(r.call(2.0), 5);
    EXPECT_NEAR(r.t, std::log(2.0), 1.0e-7);
    EXPECT_NEAR(r.y[0], 0.5, 1.0e-7);
    EXPECT_EQ(r.rootflags[0], -1);
    EXPECT_EQ(r.rootflags[1], 0);
    EXPECT_EQ(r.rw(51), r.t);
    EXPECT_EQ(r.iw(37), 1);

    ASSERT_EQ(r.call(2.0), 5);
    EXPECT_NEAR(r.t, 0.9, 1.0e-9);
    EXPECT_NEAR(r.y[0], std::exp(-0.9), 1.0e-7);
    EXPECT_EQ(r.rootflags[0], 0);
    EXPECT_EQ(r.rootflags[1], 1);

    ASSERT_EQ(r.call(2.0), 3);
    EXPECT_EQ(r.t, 2.0);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1.0e-7);
    EXPECT_GT(r.iw(36), 0);
}

TEST(Ddaskr, RootsAfterAZeroAtTheStartLieWithinTheIntegratedSteps) {
    // y' = -y, y(0) = 1, with a first step of 2 that the error test cuts
    // down to about 1.2e-4. R1 = y - 1 is zero at the start, so the start
    // check steps past it by a tenth of the first step meant to be tried,
    // far beyond the first step taken. R2 = y - exp(-t*) falls through zero
    // at t* inside that first step, just beyond it, or far beyond it: each is
    // found at its time, within the steps taken, with the solution there.
    for (const double root : {5e-5, 2e-4, 0.1}) {
        SCOPED_TRACE(root);
        Problem p = decay();
        const double level = std::exp(-root);
        p.roots = [level](double, const double* y, const double*, double* g) {
            g[0] = y[0] - 1.0;
            g[1] = y[0] - level;
        };
        Integration r(p, 0.0, {1.0}, {-1.0}, 2);
        r.rtol = {1.0e-8};
        r.atol = {1.0e-10};
        r.inf(8) = 1;
        r.rw(3) = 2.0;
        ASSERT_EQ(r.call(1.0), 5);
        EXPECT_EQ(r.rootflags, (std::vector<int>{0, -1}));
        EXPECT_NEAR(r.t, root, 1e-7);
        EXPECT_LE(r.t, r.rw(4));  // TCUR
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);
        EXPECT_NEAR(r.yp[0], -std::exp(-r.t), 1e-3);  // the first steps are of order one
    }
}

TEST(Ddaskr, EachOfTwoCloseRootsIsReportedOnceWithItsDirection) {
    // y' = 1 from y(0) = 0 with R1 = y - a and R2 = s (y - a - d), s = +1 or
    // -1: roots at a and a + d. With a = 0, R1 is zero at the start and the
    // start check steps past it by a tenth of the first step, beyond a + d
    // for every d here; with a = 0.5 the two roots lie within one step.
    for (const double a : {0.0, 0.5}) {
        for (const double d : {2e-15, 1e-13, 1e-10, 1e-7}) {
            for (const double s : {1.0, -1.0}) {
                SCOPED_TRACE(::testing::Message() << "a=" << a << " d=" << d << " s=" << s);
                // Roots closer than the resolution of the search (about 1e-14
                // here) are reported together, at the end of the bracket.
                const double near = std::max(0.25 * d, 5e-14);
                Problem p;
                p.residual = [](double, const double*, const double* yp, double* r) {
                    r[0] = yp[0] - 1.0;
                    return 0;
                };
                p.roots = [a, d, s](double, const double* y, const double*, double* g) {
                    g[0] = y[0] - a;
                    g[1] = s * (y[0] - a - d);
                };
                Integration r(p, 0.0, {0.0}, {1.0}, 2);
                r.rtol = {1.0e-10};
                r.atol = {1.0e-10};
                std::vector<double> times[2];
                std::vector<int> directions[2];
                for (int call = 0; call < 4 && r.call(1.0) == 5; ++call) {
                    for (int i = 0; i < 2; ++i) {
                        if (r.rootflags[std::size_t(i)] == 0) continue;
                        times[i].push_back(r.t);
                        directions[i].push_back(r.rootflags[std::size_t(i)]);
                    }
                }
                ASSERT_EQ(r.idid, 3);
                EXPECT_EQ(r.t, 1.0);
                if (a == 0.0) {
                    EXPECT_TRUE(times[0].empty());
                } else {
                    ASSERT_EQ(times[0].size(), 1u);
                    EXPECT_NEAR(times[0][0], a, near);
                    EXPECT_EQ(directions[0][0], 1);
                }
                ASSERT_EQ(times[1].size(), 1u);
                EXPECT_NEAR(times[1][0], a + d, near);
                EXPECT_EQ(directions[1][0], s > 0.0 ? 1 : -1);
            }
        }
    }
}

TEST(Ddaskr, OneStepModeReturnsEveryStepThenTout) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.inf(3) = 1;
    int steps = 0;
    double last = 0.0;
    for (;;) {
        const int idid = r.call(1.0);
        if (idid != 1) {
            ASSERT_EQ(idid, 3);
            break;
        }
        ++steps;
        EXPECT_GT(r.t, last);
        EXPECT_LT(r.t, 1.0);
        EXPECT_EQ(r.t, r.rw(4));
        EXPECT_EQ(r.iw(11), steps);
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1.0e-5);
        last = r.t;
    }
    EXPECT_EQ(r.t, 1.0);
    EXPECT_EQ(r.iw(11), steps + 1);
}

TEST(Ddaskr, StopTimeIsReachedExactlyAndNeverPassed) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.inf(4) = 1;
    r.rw(1) = 1.5;
    ASSERT_EQ(r.call(1.5), 2);
    EXPECT_EQ(r.t, 1.5);
    EXPECT_LE(r.rw(4), 1.5);
    EXPECT_NEAR(r.y[0], std::exp(-1.5), 1.0e-5);
}

TEST(Ddaskr, ContinuationInsideTheLastStepTakesNoStep) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    ASSERT_EQ(r.call(0.3), 3);
    const double tcur = r.rw(4);
    ASSERT_GT(tcur, 0.3);
    const int steps = r.iw(11);
    ASSERT_EQ(r.call(0.5 * (0.3 + tcur)), 3);
    EXPECT_EQ(r.iw(11), steps);
    EXPECT_EQ(r.t, 0.5 * (0.3 + tcur));
}

TEST(Ddaskr, FirstStepFollowsTheDistanceToTout) {
    // With y' = 0 the first step is a thousandth of the distance, signed.
    Problem p;
    p.residual = [](double, const double*, const double* yp, double* r) {
        r[0] = yp[0];
        return 0;
    };
    Integration r(p, 0.0, {1.0}, {0.0});
    r.inf(3) = 1;
    ASSERT_EQ(r.call(-2.0), 1);
    EXPECT_EQ(r.rw(7), -0.002);
}

// Lengths the layout asks for.
TEST(Ddaskr, WorkLengthsFollowTheMethod) {
    Problem p = decay();
    {
        // Dense, MAXORD 2: still four history columns.
        Integration r(p, 0.0, {1.0}, {-1.0});
        r.inf(9) = 1;
        r.iw(3) = 2;
        ASSERT_EQ(r.call(1.0), 3);
        EXPECT_EQ(r.iw(18), 60 + 1 * (1 + 4 + 3));
        EXPECT_EQ(r.iw(17), 40 + 1);
    }
    {
        // Two equations with the algebraic components out of the error test.
        Problem q = indexOne();
        Integration r(q, 0.0, {1.0, 0.5}, {-0.5, 0.0});
        r.inf(16) = 1;
        r.iw(41) = 1;
        r.iw(42) = -1;
        ASSERT_EQ(r.call(1.0), 3);
        EXPECT_EQ(r.iw(18), 84);
        EXPECT_EQ(r.iw(17), 44);
    }
}

// Illegal input: the message, IDID -33, INFO(1) -1, T and Y untouched.
struct Refusal {
    const char* name;
    std::function<void(Integration&)> set;
    double tout;
    std::string output;
};

TEST(Ddaskr, IllegalInputIsRefusedWithItsMessage) {
    const std::vector<Refusal> cases = {
        {"info1", [](Integration& r) { r.inf(1) = 7; }, 1.0,
         line("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + ints(1)},
        {"info5", [](Integration& r) { r.inf(5) = -1; }, 1.0,
         line("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + ints(5)},
        {"info18", [](Integration& r) { r.inf(18) = 3; }, 1.0,
         line("DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID") + ints(18)},
        {"maxord", [](Integration& r) { r.inf(9) = 1; r.iw(3) = 6; }, 1.0,
         line("DASKR--  MAXORD (=I1) NOT IN RANGE") + ints(6)},
        {"lrw", [](Integration& r) { r.lrw = 62; }, 1.0,
         line("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") + ints(60 + 1 * (1 + 6 + 3), 62)},
        {"liw", [](Integration& r) { r.liw = 40; }, 1.0,
         line("DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)") + ints(41, 40)},
        {"rtol", [](Integration& r) { r.rtol[0] = -1.0; r.atol[0] = -1.0; }, 1.0,
         line("DASKR--  SOME ELEMENT OF RTOL IS .LT. 0")},
        {"atol", [](Integration& r) { r.atol[0] = -1.0; }, 1.0, line("DASKR--  SOME ELEMENT OF ATOL IS .LT. 0")},
        {"zero tolerances", [](Integration& r) { r.rtol[0] = 0.0; r.atol[0] = 0.0; }, 1.0,
         line("DASKR--  ALL ELEMENTS OF RTOL AND ATOL ARE ZERO")},
        {"tstop behind tout", [](Integration& r) { r.inf(4) = 1; r.rw(1) = 0.5; }, 1.0,
         line("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)") + reals(0.5, 1.0)},
        {"tstop at t", [](Integration& r) { r.inf(4) = 1; r.rw(1) = 0.0; }, 1.0,
         line("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)") + reals(0.0, 1.0)},
        {"tstop at t backwards", [](Integration& r) { r.inf(4) = 1; r.rw(1) = 0.0; }, -1.0,
         line("DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)") + reals(0.0, -1.0)},
        {"hmax", [](Integration& r) { r.inf(7) = 1; r.rw(2) = 0.0; }, 1.0,
         line("DASKR--  HMAX (=R1) .LT. 0.0") + reals(0.0)},
        {"h0 behind", [](Integration& r) { r.inf(8) = 1; r.rw(3) = -0.5; }, 1.0,
         line("DASKR--  TOUT (=R1) BEHIND T (=R2)") + reals(1.0, 0.0)},
        {"h0 zero", [](Integration& r) { r.inf(8) = 1; r.rw(3) = 0.0; }, 1.0, line("DASKR--  INFO(8)=1 AND H0=0.0")},
        {"weight", [](Integration& r) { r.y[0] = 0.0; r.atol[0] = 0.0; }, 1.0,
         line("DASKR--  SOME ELEMENT OF WT IS .LE. 0.0")},
        {"tout too close", [](Integration& r) { r.t = 1.0; }, 1.0 + kEps,
         line("DASKR-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION") + reals(1.0 + kEps, 1.0)},
        {"tstop behind t", [](Integration& r) { r.inf(4) = 1; r.rw(1) = -1.0; }, 1.0,
         line("DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)") + reals(-1.0, 0.0)},
        // NaN or infinite times and steps: nothing can be integrated to or with them.
        {"tout NaN", [](Integration&) {}, kNaN,
         line("DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE") + reals(kNaN, 0.0)},
        {"tout infinite", [](Integration&) {}, kInf,
         line("DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE") + reals(kInf, 0.0)},
        {"t NaN", [](Integration& r) { r.t = kNaN; }, 1.0,
         line("DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE") + reals(1.0, kNaN)},
        {"t infinite", [](Integration& r) { r.t = -kInf; }, 1.0,
         line("DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE") + reals(1.0, -kInf)},
        {"h0 NaN", [](Integration& r) { r.inf(8) = 1; r.rw(3) = kNaN; }, 1.0,
         line("DASKR--  INFO(8)=1 AND H0 (=R1) IS NAN OR INFINITE") + reals(kNaN)},
        {"h0 infinite", [](Integration& r) { r.inf(8) = 1; r.rw(3) = kInf; }, 1.0,
         line("DASKR--  INFO(8)=1 AND H0 (=R1) IS NAN OR INFINITE") + reals(kInf)},
        {"hmax NaN", [](Integration& r) { r.inf(7) = 1; r.rw(2) = kNaN; }, 1.0,
         line("DASKR--  HMAX (=R1) .LT. 0.0") + reals(kNaN)},
        {"tout equal", [](Integration& r) { r.nrt = -1; r.inf(7) = 1; }, 0.0,
         line("DASKR--  TOUT (=R1) IS EQUAL TO T (=R2)") + reals(0.0, 0.0)},
        {"nrt", [](Integration& r) { r.nrt = -1; }, 1.0, line("DASKR--  NRT (=I1) .LT. 0") + ints(-1)},
        {"varkind", [](Integration& r) { r.inf(11) = 1; r.iw(41) = 0; }, 1.0,
         line("DASKR--  ILLEGAL IWORK VALUE FOR INFO(11) .NE. 0")},
        {"ic controls", [](Integration& r) { r.inf(11) = 1; r.iw(41) = 1; r.inf(17) = 1; r.iw(32) = 1; r.iw(33) = 1; }, 1.0,
         line("DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL")},
        {"steptol", [](Integration& r) {
             r.inf(11) = 1; r.iw(41) = 1; r.inf(17) = 1;
             r.iw(32) = 1; r.iw(33) = 1; r.iw(34) = 1; r.rw(15) = 0.01; }, 1.0,
         line("DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL")},
        {"constraint code", [](Integration& r) { r.inf(10) = 1; r.iw(41) = 3; }, 1.0,
         line("DASKR--  ILLEGAL IWORK VALUE FOR INFO(10) .NE. 0")},
        {"constraint violated", [](Integration& r) { r.inf(10) = 3; r.iw(41) = -2; }, 1.0,
         line("DASKR--  Y(I) AND IWORK(40+I) (I=I1) INCONSISTENT") + ints(1)},
        {"ml", [](Integration& r) { r.inf(6) = 1; r.iw(1) = 1; }, 1.0,
         line("DASKR--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + ints(1)},
        {"mu", [](Integration& r) { r.inf(6) = 1; r.iw(2) = -1; }, 1.0,
         line("DASKR--  MU (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + ints(-1)},
        {"maxl", [](Integration& r) { r.inf(12) = 1; r.inf(13) = 1; r.iw(24) = 2; }, 1.0,
         line("DASKR--  MAXL (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. NEQ") + ints(2)},
        {"kmp", [](Integration& r) { r.inf(12) = 1; r.inf(13) = 1; r.iw(24) = 1; r.iw(25) = 0; }, 1.0,
         line("DASKR--  KMP (=I1) ILLEGAL. EITHER .LT. 1 OR .GT. MAXL") + ints(0)},
        {"nrmax", [](Integration& r) { r.inf(12) = 1; r.inf(13) = 1; r.iw(24) = 1; r.iw(25) = 1; r.iw(26) = -1; }, 1.0,
         line("DASKR--  NRMAX (=I1) ILLEGAL. .LT. 0") + ints(-1)},
        {"epli", [](Integration& r) {
             r.inf(12) = 1; r.inf(13) = 1; r.iw(24) = 1; r.iw(25) = 1; r.rw(10) = 1.0; }, 1.0,
         line("DASKR--  EPLI (=R1) ILLEGAL. EITHER .LE. 0.D0 OR .GE. 1.D0") + reals(1.0)},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = decay();
        Integration r(p, 0.0, {1.0}, {-1.0});
        c.set(r);
        const double t0 = r.t;
        const double y0 = r.y[0];
        CaptureStdout();
        EXPECT_EQ(r.call(c.tout), -33);
        EXPECT_EQ(GetCapturedStdout(), c.output);
        EXPECT_EQ(r.inf(1), -1);
        EXPECT_TRUE(r.t == t0 || (std::isnan(r.t) && std::isnan(t0)));
        EXPECT_EQ(r.y[0], y0);
        EXPECT_EQ(p.residualCalls, 0);
    }
}

// A step bound switched on by a continuation call is held to the first
// call's rule; the refused call leaves T and Y, and the next call with a
// usable bound goes on to TOUT.
TEST(Ddaskr, ContinuationWithABoundThatIsNotPositiveIsRefused) {
    for (int oneStep = 0; oneStep <= 1; ++oneStep) {
        for (double hmax : {0.0, -0.1, kNaN}) {
            SCOPED_TRACE(std::to_string(hmax) + (oneStep ? " one step" : ""));
            Problem p = decay();
            Integration r(p, 0.0, {1.0}, {-1.0});
            r.inf(3) = oneStep;
            ASSERT_GT(r.call(0.3), 0);
            const double t = r.t;
            const double y = r.y[0];
            r.inf(7) = 1;
            r.rw(2) = hmax;
            CaptureStdout();
            EXPECT_EQ(r.call(1.0), -33);
            EXPECT_EQ(GetCapturedStdout(), line("DASKR--  HMAX (=R1) .LT. 0.0") + reals(hmax));
            EXPECT_EQ(r.t, t);
            EXPECT_EQ(r.y[0], y);
            r.inf(1) = 1;
            r.rw(2) = 0.05;
            int idid = 0;
            for (int n = 0; n < 1000 && (idid = r.call(1.0)) == 1; ++n) {
            }
            EXPECT_EQ(idid, 3);
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
        }
    }
}

// A positive bound so small that |H| / HMAX overflows still bounds the step
// by HMAX, never to zero: a step of zero would pass for one that has reached
// TOUT and return values extrapolated there as IDID = 3.
TEST(Ddaskr, TheSmallestPositiveBoundNeverCutsTheStepToZero) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    ASSERT_EQ(r.call(0.3), 3);
    r.inf(7) = 1;
    r.rw(2) = std::numeric_limits<double>::denorm_min();
    CaptureStdout();
    const int idid = r.call(1.0);
    GetCapturedStdout();
    EXPECT_LT(idid, 0);
    EXPECT_LT(r.t, 1.0);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-5);
}

// The same problems on the unit time scale and on the scales 1e-200 and
// 1.7e308: y' = -y / s from y(0) = 1e10 (so that y' stays a normal number),
// and an index-one DAE whose algebraic part is made consistent first, to
// TOUT = s/2 and then s (the unit run alike), with a root where y falls in
// between. Where TCUR lies against T, TOUT, TSTOP and the root finder's
// times must not be read from a product of two tiny differences that
// underflowed to 0 ("TOUT reached" after the first step), and the step
// core's coefficients must not overflow with steps near the largest double:
// every mode ends as on the unit scale.
struct ScaledMode {
    const char* name;
    bool oneStep;
    bool stopTime;
    bool initialValues;
};

struct ScaledRun {
    int idid = 0;
    double t = 0.0;  // in units of the scale
    double y = 0.0;  // in units of y(0)
    int steps = 0;
    int rootflag = 0;
};

// y' = -y / s as a residual.
Problem decayOnScale(double s) {
    Problem p = decay();
    p.residual = [s](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0] / s;
        return 0;
    };
    return p;
}

ScaledRun runOnScale(double s, const ScaledMode& mode, bool roots) {
    Problem p = decayOnScale(s);
    if (mode.initialValues) {
        p.neq = 2;
        p.residual = [s](double, const double* y, const double* yp, double* r) {
            r[0] = yp[0] + (y[0] - y[1]) / s;
            r[1] = y[1] - 0.5 * y[0];
            return 0;
        };
    }
    constexpr double y0 = 1e10;
    const double level = std::exp(-0.75 * (mode.initialValues ? 0.5 : 1.0)) * y0;  // crossed at 3/4 s
    if (roots) p.roots = [level](double, const double* y, const double*, double* g) { g[0] = y[0] - level; };
    Integration r(p, 0.0, {y0}, {-y0 / s}, roots ? 1 : 0);
    if (mode.initialValues) {
        r = Integration(p, 0.0, {y0, 0.4 * y0}, {0.0, 0.0}, roots ? 1 : 0);
        r.inf(11) = 1;
        r.iw(41) = 1;
        r.iw(42) = -1;
    }
    r.inf(3) = mode.oneStep ? 1 : 0;
    if (mode.stopTime) {
        r.inf(4) = 1;
        r.rw(1) = s;
    }
    double tout = 0.5 * s;
    for (int calls = 0; calls < 1000; ++calls) {
        const int idid = r.call(tout);
        const bool atTout = idid == 2 || idid == 3;
        if (idid < 0 || idid == 5 || (atTout && tout == s)) break;
        if (atTout) tout = s;
    }
    return {r.idid, r.t / s, r.y[0] / y0, r.iw(11), r.rootflags[0]};
}

TEST(Ddaskr, TinyAndHugeTimeScalesBehaveAsTheUnitScale) {
    const ScaledMode modes[] = {
        {"to TOUT", false, false, false},
        {"one step", true, false, false},
        {"stop time", false, true, false},
        {"one step to a stop time", true, true, false},
        {"initial values", false, false, true},
    };
    for (const ScaledMode& mode : modes) {
        for (const bool roots : {false, true}) {
            const ScaledRun unit = runOnScale(1.0, mode, roots);
            ASSERT_GT(unit.idid, 0);
            EXPECT_GT(unit.steps, 20);
            EXPECT_EQ(unit.idid == 5, roots);
            for (const double s : {1e-200, 1.7e308}) {
                SCOPED_TRACE(testing::Message() << mode.name << (roots ? " with a root" : "") << " on the scale " << s);
                const ScaledRun scaled = runOnScale(s, mode, roots);
                EXPECT_EQ(scaled.idid, unit.idid);
                EXPECT_EQ(scaled.steps, unit.steps);
                EXPECT_EQ(scaled.rootflag, unit.rootflag);
                EXPECT_NEAR(scaled.t, unit.t, 1e-12);
                EXPECT_NEAR(scaled.y, unit.y, 1e-9);
            }
        }
    }
}

// Times, TOUT and TSTOP in the wrong order are refused on every scale.
TEST(Ddaskr, TinyTimeScalesRefuseWhatTheUnitScaleRefuses) {
    struct Case {
        const char* name;
        std::function<void(Integration&, double s)> set;  // a first call, if any, included
        double tout;                                      // in units of the scale
    };
    const std::vector<Case> cases = {
        {"h0 behind", [](Integration& r, double s) { r.inf(8) = 1; r.rw(3) = -0.5 * s; }, 1.0},
        {"tstop behind tout", [](Integration& r, double s) { r.inf(4) = 1; r.rw(1) = 0.5 * s; }, 1.0},
        {"tstop behind t", [](Integration& r, double s) { r.inf(4) = 1; r.rw(1) = -s; }, 1.0},
        {"tout behind t", [](Integration& r, double s) { ASSERT_EQ(r.call(2.0 * s), 3); }, 1.0},
        {"tstop behind tout later",
         [](Integration& r, double s) {
             r.inf(4) = 1;
             r.rw(1) = 3.0 * s;
             ASSERT_EQ(r.call(s), 3);
             r.rw(1) = 1.5 * s;
         },
         2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string firstLine[2];
        int idid[2] = {0, 0};
        bool moved[2] = {false, false};
        const double scales[2] = {1.0, 1e-200};
        for (int k = 0; k < 2; ++k) {
            const double s = scales[k];
            Problem p = decayOnScale(s);
            Integration r(p, 0.0, {1.0}, {-1.0 / s});
            c.set(r, s);
            const double before = r.t;
            CaptureStdout();
            idid[k] = r.call(c.tout * s);
            const std::string out = GetCapturedStdout();
            firstLine[k] = out.substr(0, out.find('\n'));
            moved[k] = r.t != before;
        }
        EXPECT_EQ(idid[0], -33);
        EXPECT_EQ(idid[1], -33);
        EXPECT_EQ(firstLine[1], firstLine[0]);
        EXPECT_FALSE(moved[0]);
        EXPECT_FALSE(moved[1]);
    }
}

TEST(Ddaskr, UnhandledFailurePrintsThreeLinesAndDoesNothing) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.inf(1) = 7;
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -33);
    GetCapturedStdout();
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -33);
    EXPECT_EQ(GetCapturedStdout(), line("DASKR--  THE LAST STEP TERMINATED WITH A NEGATIVE") +
                                       line("DASKR--  VALUE (=I1) OF IDID AND NO APPROPRIATE") + ints(-33) +
                                       line("DASKR--  ACTION WAS TAKEN. RUN TERMINATED"));
    EXPECT_EQ(r.inf(1), -1);
}

TEST(Ddaskr, AcceptsWhatItDoesNotRead) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.inf(19) = 99;
    r.inf(20) = -5;
    EXPECT_EQ(r.call(1.0), 3);
}

TEST(Ddaskr, BandWidthBelowNeqIsAccepted) {
    Problem p = robertson();
    Integration r(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0});
    r.inf(6) = 1;
    r.iw(1) = 3;
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -33);
    EXPECT_EQ(GetCapturedStdout(), line("DASKR--  ML (=I1) ILLEGAL. EITHER .LT. 0 OR .GT. NEQ") + ints(3));
    Integration band(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0});
    band.inf(6) = 1;
    band.iw(1) = 2;
    band.iw(2) = 2;
    band.atol = {1.0e-8, 1.0e-12, 1.0e-8};
    band.inf(2) = 1;
    ASSERT_EQ(band.call(1.0), 3);
    Integration dense(p, 0.0, {1.0, 0.0, 0.0}, {-0.04, 0.04, 0.0});
    dense.atol = band.atol;
    dense.inf(2) = 1;
    ASSERT_EQ(dense.call(1.0), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(band.y[i], dense.y[i], 1.0e-12 + 1.0e-9 * std::abs(dense.y[i]));
}

// Failures of the integration: the code, the diagnostic, T = TCUR.
TEST(Ddaskr, FiveHundredStepsEndTheCallAndTheNextCallGoesOn) {
    // A fast oscillation: y1' = y2, y2' = -1e4 y1.
    Problem p;
    p.neq = 2;
    p.residual = [](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] - y[1];
        r[1] = yp[1] + 1.0e4 * y[0];
        return 0;
    };
    Integration r(p, 0.0, {1.0, 0.0}, {0.0, -1.0e4});
    CaptureStdout();
    EXPECT_EQ(r.call(100.0), -1);
    EXPECT_EQ(GetCapturedStdout(), line("DASKR--  AT CURRENT T (=R1)  500 STEPS") + reals(r.t) +
                                       line("DASKR--  TAKEN ON THIS CALL BEFORE REACHING TOUT"));
    EXPECT_EQ(r.iw(11), 500);
    EXPECT_EQ(r.t, r.rw(4));
    EXPECT_EQ(r.inf(1), -1);
    r.inf(1) = 1;
    CaptureStdout();
    EXPECT_EQ(r.call(100.0), -1);
    GetCapturedStdout();
    EXPECT_EQ(r.iw(11), 1000);
}

TEST(Ddaskr, ResidualStopEndsWithMinusEleven) {
    Problem p = decay();
    p.residual = [](double t, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        return t > 0.5 ? -2 : 0;
    };
    Integration r(p, 0.0, {1.0}, {-1.0});
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -11);
    EXPECT_EQ(GetCapturedStdout(), line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2)") + reals(r.rw(4), r.rw(3)) +
                                       line("DASKR--  IRES WAS EQUAL TO MINUS TWO"));
    EXPECT_LE(r.t, 0.5);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1.0e-5);
}

TEST(Ddaskr, PersistentResidualRetryEndsWithMinusTen) {
    Problem p = decay();
    p.residual = [](double t, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        return t > 0.5 ? -1 : 0;
    };
    Integration r(p, 0.0, {1.0}, {-1.0});
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -10);
    EXPECT_EQ(GetCapturedStdout(),
              line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE") + reals(r.rw(4), r.rw(3)) +
                  line("DASKR--  NONLINEAR SYSTEM SOLVER COULD NOT CONVERGE") +
                  line("DASKR--  BECAUSE IRES WAS EQUAL TO MINUS ONE"));
    EXPECT_LE(r.t, 0.5);
}

TEST(Ddaskr, SingularIterationMatrixEndsWithMinusEight) {
    Problem p;
    p.residual = [](double, const double*, const double*, double* r) {
        r[0] = 1.0;
        return 0;
    };
    Integration r(p, 0.0, {1.0}, {0.0});
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -8);
    EXPECT_EQ(GetCapturedStdout(), line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE") + reals(0.0, r.rw(3)) +
                                       line("DASKR--  ITERATION MATRIX IS SINGULAR."));
    EXPECT_EQ(r.t, 0.0);
}

TEST(Ddaskr, WeightReachingZeroEndsWithMinusThree) {
    // y2 = max(0, 1 - t), left out of the error test, with a purely
    // relative tolerance: its weight vanishes once y2 is exactly 0.
    Problem p;
    p.neq = 2;
    p.residual = [](double t, const double* y, const double* yp, double* r) {
        r[0] = yp[0] + y[0];
        r[1] = y[1] - std::max(0.0, 1.0 - t);
        return 0;
    };
    Integration r(p, 0.0, {1.0, 1.0}, {-1.0, -1.0});
    r.atol = {0.0};
    r.inf(16) = 1;
    r.iw(41) = 1;
    r.iw(42) = -1;
    CaptureStdout();
    const int idid = r.call(3.0);
    const std::string out = GetCapturedStdout();
    ASSERT_EQ(idid, -3);
    EXPECT_EQ(out, line("DASKR--  AT T (=R1) SOME ELEMENT OF WT") + reals(r.t) +
                       line("DASKR--  HAS BECOME .LE. 0.0"));
    EXPECT_GE(r.t, 1.0);
    EXPECT_EQ(r.t, r.rw(4));
    EXPECT_EQ(r.inf(1), -1);
}

TEST(Ddaskr, TooMuchAccuracyScalesTheTolerances) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0}, {-1.0});
    r.rtol = {0.0};
    r.atol = {1.0e-30};
    CaptureStdout();
    EXPECT_EQ(r.call(1.0), -2);
    const double factor = (1.0 / 1.0e-30) * 100.0 * kEps;
    const std::string out = GetCapturedStdout();
    EXPECT_NEAR(r.atol[0] / 1.0e-30, factor, 1.0e-12 * factor);
    EXPECT_EQ(r.rtol[0], 0.0);
    EXPECT_EQ(out, line("DASKR--  AT T (=R1) TOO MUCH ACCURACY REQUESTED") + reals(0.0) +
                       line("DASKR--  FOR PRECISION OF MACHINE. RTOL AND ATOL") +
                       line("DASKR--  WERE INCREASED BY A FACTOR R (=R1)") + reals(r.atol[0] / 1.0e-30));
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.iw(11), 0);
}

// A root function zero at the start and still zero over the whole first
// step is refused with message 31 and IDID -33. Zero everywhere, the start
// check refuses it before any step, with T and Y untouched.
// R = max(0, t - 0.01) is not zero a tenth of the first step meant to be
// tried (2) further on, but the first step taken ends near 5e-4, and R is
// still zero over all of that step: the start check made again with the
// step taken refuses it; the step stands and the call ends at its end.
TEST(Ddaskr, IllDefinedRootFunctionIsRefused) {
    struct Case {
        const char* name;
        double zeroUntil;  // R = max(0, t - zeroUntil)
        double h0;         // first step to try, 0 for DASKR's own
    };
    const Case cases[] = {
        {"zero everywhere", std::numeric_limits<double>::infinity(), 0.0},
        {"zero beyond the first step taken", 0.01, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = decay();
        const double zeroUntil = c.zeroUntil;
        p.roots = [zeroUntil](double t, const double*, const double*, double* g) {
            g[0] = std::max(0.0, t - zeroUntil);
        };
        Integration r(p, 0.0, {1.0}, {-1.0}, 1);
        if (c.h0 > 0.0) {
            r.inf(8) = 1;
            r.rw(3) = c.h0;
        }
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), -33);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out, line("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO") +
                           line("         VERY CLOSE T VALUES, AT T = R1") + reals(r.rw(51)));
        EXPECT_GT(r.rw(51), 0.0);
        if (c.h0 == 0.0) {
            EXPECT_EQ(r.t, 0.0);
            EXPECT_EQ(r.y[0], 1.0);
            EXPECT_EQ(r.yp[0], -1.0);
        } else {
            EXPECT_LE(r.rw(51), r.t);  // within the step taken
            EXPECT_EQ(r.t, r.rw(4));
            EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-6);
        }
    }
}

// A root function value that is NaN or infinite has no sign to search on:
// the call ends with message 32 and IDID -33, wherever the value is met.
TEST(Ddaskr, NonFiniteRootFunctionValueIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double from, to;  // R = bad on (from, to), y - 0.5 elsewhere
        double bad;
    };
    const Case cases[] = {
        {"NaN around the root", 0.4, 0.6, nan},
        {"infinity around the root", 0.4, 0.6, inf},
        {"NaN at the start", -1.0, 0.1, nan},
    };
    // More calls than any bounded search needs; beyond them R turns finite
    // so that a search that cannot end shows in the count instead of hanging.
    constexpr int kCap = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p;
        p.residual = [](double, const double*, const double* yp, double* r) {
            r[0] = yp[0] - 1.0;
            return 0;
        };
        p.roots = [&p, &c](double t, const double* y, const double*, double* g) {
            const bool bad = t > c.from && t < c.to && p.rootCalls < kCap;
            g[0] = bad ? c.bad : y[0] - 0.5;
        };
        Integration r(p, 0.0, {0.0}, {1.0}, 1);
        CaptureStdout();
        EXPECT_EQ(r.call(2.0), -33);
        const std::string out = GetCapturedStdout();
        EXPECT_LT(p.rootCalls, kCap);
        EXPECT_EQ(r.inf(1), -1);
        // The values returned belong together: y = t.
        EXPECT_NEAR(r.y[0], r.t, 1e-12);
        EXPECT_EQ(r.yp[0], 1.0);
        EXPECT_EQ(out, line("DASKR--  R IS ILL-DEFINED.  A NAN OR INFINITE VALUE WAS") +
                           line("         FOUND NEAR T = R1") + reals(r.t));
    }
}

}  // namespace
}  // namespace daskr_test
