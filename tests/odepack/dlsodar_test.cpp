// The root-finding branch of the LSODAR driver: roots reported in time order
// with their flags, the solution owed after a root to single-step callers,
// changes of NG after a root, and the refusals and callback stops of the
// root functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lsoda_driver_fixture.h"

namespace {

using lsoda_test::Integration;
using lsoda_test::Problem;
using namespace odepack;

// y' = -y, y(0) = 1, with g1 = y - 0.5 (root at ln 2) and g2 = t - 1.5.
Problem decay_with_roots() {
    Problem p;
    p.n = 1;
    p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
    p.ng = 2;
    p.roots = [](double t, const double* y, double* g) {
        g[0] = y[0] - 0.5;
        g[1] = t - 1.5;
    };
    return p;
}

std::vector<int> flags(const Integration& r) { return {r.jroot[0], r.jroot[1]}; }

TEST(Dlsodar, ReportsRootsInTimeOrderThenReachesTout) {
    Problem p = decay_with_roots();
    Integration r(p, 0.0, {1.0});
    ASSERT_EQ(r.call(3.0, 1), 3) << r.state.message;
    EXPECT_NEAR(r.t, std::log(2.0), 1e-7);
    EXPECT_NEAR(r.y[0], 0.5, 1e-7);
    EXPECT_EQ(flags(r), (std::vector<int>{1, 0}));
    EXPECT_GT(r.rw(kRwTcur), r.t);  // the root lies inside the last step

    r.istate = 2;
    ASSERT_EQ(r.call(3.0, 1), 3);
    EXPECT_NEAR(r.t, 1.5, 1e-12);
    EXPECT_NEAR(r.y[0], std::exp(-1.5), 1e-7);
    EXPECT_EQ(flags(r), (std::vector<int>{0, 1}));

    r.istate = 2;
    ASSERT_EQ(r.call(3.0, 1), 2);
    EXPECT_EQ(r.t, 3.0);
    EXPECT_NEAR(r.y[0], std::exp(-3.0), 1e-7);
    EXPECT_EQ(r.iw(kIwNge), p.g_calls);
    EXPECT_EQ(r.nfe(), p.f_calls);
}

// y' = -y, y(0) = 1, with a first step of 2 that the error test cuts down
// to about 1.7e-4. g1 = y - 1 is zero at the start, so the start check steps
// past it by a tenth of the first step meant to be tried, far beyond the
// first step taken. g2 = y - exp(-t*) falls through zero at t* inside that
// first step, just beyond it, or far beyond it: each is found at its time,
// within the steps taken, with the solution there.
TEST(Dlsodar, RootsAfterAZeroAtTheStartLieWithinTheIntegratedSteps) {
    for (const double root : {5e-5, 2e-4, 0.1}) {
        SCOPED_TRACE(root);
        Problem p;
        p.n = 1;
        p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
        p.ng = 2;
        const double level = std::exp(-root);
        p.roots = [level](double, const double* y, double* g) {
            g[0] = y[0] - 1.0;
            g[1] = y[0] - level;
        };
        Integration r(p, 0.0, {1.0});
        r.iopt = 1;
        r.rw(kRwH0) = 2.0;
        ASSERT_EQ(r.call(1.0, 1), 3) << r.state.message;
        EXPECT_EQ(flags(r), (std::vector<int>{0, 1}));
        EXPECT_NEAR(r.t, root, 1e-7);
        EXPECT_LE(r.t, r.rw(kRwTcur));
        EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);
    }
}

// y' = 1, y(0) = 0, with g1 = y zero at the start and g2 crossing zero at
// y = d, rising (y - d) or falling (d - y). The start check steps past the
// zero of g1 by a tenth of the first step, beyond d for every d here: the
// root of g2 in that stretch is reported at d with its flag, and the call
// after it reaches TOUT without another root.
TEST(Dlsodar, RootSteppedOverByTheStartCheckIsReported) {
    for (const double d : {1e-13, 1e-10, 1e-7}) {
        for (const double direction : {1.0, -1.0}) {
            SCOPED_TRACE(::testing::Message() << "d=" << d << " direction=" << direction);
            Problem p;
            p.n = 1;
            p.rhs = [](double, const double*, double* ydot) { ydot[0] = 1.0; };
            p.ng = 2;
            p.roots = [d, direction](double, const double* y, double* g) {
                g[0] = y[0];
                g[1] = direction * (y[0] - d);
            };
            Integration r(p, 0.0, {0.0});
            r.rtol = {1e-10};
            r.atol = {1e-10};
            ASSERT_EQ(r.call(1.0, 1), 3) << r.state.message;
            EXPECT_EQ(flags(r), (std::vector<int>{0, 1}));
            EXPECT_NEAR(r.t, d, 1e-6 * d);
            EXPECT_NEAR(r.y[0], d, 1e-6 * d);

            r.istate = 2;
            ASSERT_EQ(r.call(1.0, 1), 2) << r.state.message;
            EXPECT_EQ(r.t, 1.0);
            EXPECT_NEAR(r.y[0], 1.0, 1e-9);
        }
    }
}

// y' = 1, y(0) = 1, with g1 = y - 1 zero at the start and g2 = y - 1 - 1e-20
// crossing where y still rounds to 1, so that g1 is zero up to the crossing:
// no start lies between the zero and the root. The root of g2 is reported
// after the start, where y first differs from 1, and g1, which has not
// changed sign, is not flagged.
TEST(Dlsodar, RootWithinRoundingOfAZeroAtTheStartIsReportedAfterIt) {
    Problem p;
    p.n = 1;
    p.rhs = [](double, const double*, double* ydot) { ydot[0] = 1.0; };
    p.ng = 2;
    p.roots = [](double, const double* y, double* g) {
        g[0] = y[0] - 1.0;
        g[1] = (y[0] - 1.0) - 1e-20;
    };
    Integration r(p, 0.0, {1.0});
    r.rtol = {1e-10};
    r.atol = {1e-10};
    ASSERT_EQ(r.call(1.0, 1), 3);
    EXPECT_EQ(r.jroot, (std::vector<int>{0, 1, 0, 0, 0, 0}));
    EXPECT_GT(r.t, 0.0);
    // y = 1 + t leaves 1 at half a unit in the last place of 1.
    EXPECT_LE(r.t, 2.0 * std::numeric_limits<double>::epsilon());
    EXPECT_GT(r.y[0], 1.0);
    r.istate = 2;
    EXPECT_EQ(r.call(1.0, 1), 2);
    EXPECT_EQ(r.t, 1.0);
}

// g = max(0, t - 0.01) is zero at the start but not a tenth of the first
// step meant to be tried (2) further on; the first step taken ends near
// 1.7e-4, and a tenth of it on g is still zero: the start check made with the
// step taken fails. The step stands and the call ends at its end.
TEST(Dlsodar, RootFunctionStillZeroWhereTheSearchStartsInTheFirstStepIsRefused) {
    Problem p;
    p.n = 1;
    p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
    p.ng = 1;
    p.roots = [](double t, const double*, double* g) { g[0] = std::max(0.0, t - 0.01); };
    Integration r(p, 0.0, {1.0});
    r.iopt = 1;
    r.rw(kRwH0) = 2.0;
    EXPECT_EQ(r.call(1.0, 1), -3);
    EXPECT_EQ(r.state.message, "One or more components of g has a root too near to the initial point.");
    EXPECT_GT(r.t, 0.0);
    EXPECT_EQ(r.t, r.rw(kRwTcur));
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);
}

// After a root inside a step, a caller that asks for single steps first gets
// the solution at the end of that step, without a new step.
TEST(Dlsodar, SolutionAtTnIsOwedAfterARoot) {
    for (int itask : {2, 5}) {
        Problem p = decay_with_roots();
        Integration r(p, 0.0, {1.0});
        r.rw(kRwTcrit) = 10.0;
        int istate = 0;
        do {
            istate = r.call(10.0, itask);
            r.istate = 2;
        } while (istate == 2);
        ASSERT_EQ(istate, 3) << r.state.message;
        ASSERT_NEAR(r.t, std::log(2.0), 1e-7);
        const double tn = r.rw(kRwTcur);
        const int nst = r.nst();
        ASSERT_GT(tn, r.t);

        ASSERT_EQ(r.call(10.0, itask), 2);
        EXPECT_EQ(r.t, tn);
        EXPECT_EQ(r.nst(), nst);
        EXPECT_NEAR(r.y[0], std::exp(-tn), 1e-7);

        // The next call steps again.
        ASSERT_EQ(r.call(10.0, itask), 2);
        EXPECT_EQ(r.nst(), nst + 1);
    }
}

// NG may change only right after a root; the history moves with the root
// work areas (to the right when NG grows, to the left when it shrinks).
TEST(Dlsodar, NgChangesOnlyAfterARoot) {
    int active = 1;
    Problem p;
    p.n = 1;
    p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
    p.ng = 2;  // room for two root functions in the work arrays
    p.roots = [&active](double t, const double* y, double* g) {
        g[0] = y[0] - 0.5;
        if (active == 2) g[1] = t - 2.5;
    };
    Integration r(p, 0.0, {1.0});
    r.ng = 1;
    ASSERT_EQ(r.call(0.5, 1), 2);  // before the first root

    r.istate = 3;
    r.ng = 2;
    EXPECT_EQ(r.call(3.0, 1), -3);
    EXPECT_EQ(r.state.message,
              "NG changed illegally (i.e. not immediately after a root was found)");

    r.istate = 2;
    r.ng = 1;
    ASSERT_EQ(r.call(3.0, 1), 3);
    EXPECT_NEAR(r.t, std::log(2.0), 1e-7);

    r.istate = 3;
    r.ng = 2;
    active = 2;
    ASSERT_EQ(r.call(3.0, 1), 3) << r.state.message;
    EXPECT_NEAR(r.t, 2.5, 1e-12);
    EXPECT_NEAR(r.y[0], std::exp(-2.5), 1e-7);
    EXPECT_EQ(flags(r), (std::vector<int>{0, 1}));

    r.istate = 3;
    r.ng = 0;
    ASSERT_EQ(r.call(3.0, 1), 2) << r.state.message;
    EXPECT_EQ(r.t, 3.0);
    EXPECT_NEAR(r.y[0], std::exp(-3.0), 1e-7);
}

// A refusal after a root return leaves Y as that return left it.
TEST(Dlsodar, RefusalAfterARootKeepsY) {
    Problem p = decay_with_roots();
    Integration r(p, 0.0, {1.0});
    ASSERT_EQ(r.call(3.0, 1), 3);
    const std::vector<double> y_root = r.y;
    const double t_root = r.t;
    r.istate = 2;
    EXPECT_EQ(r.call(-1.0, 3), -3);
    EXPECT_EQ(r.state.message, "TOUT switches the direction of integration.");
    EXPECT_EQ(r.y, y_root);
    EXPECT_EQ(r.t, t_root);
}

TEST(Dlsodar, RootFunctionStopEndsWithMinus8) {
    // At the start of the problem.
    {
        Problem p = decay_with_roots();
        p.g_fail_at = 1;
        Integration r(p, 0.0, {1.0});
        EXPECT_EQ(r.call(3.0, 1), -8);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.state.message, "");
    }
    // During the search over a step: the continuation is refused.
    Problem p = decay_with_roots();
    p.g_fail_at = 6;
    Integration r(p, 0.0, {1.0});
    EXPECT_EQ(r.call(3.0, 1), -8);
    r.istate = 2;
    EXPECT_EQ(r.call(3.0, 1), -3);
    EXPECT_EQ(r.state.message, "ISTATE > 1 but LSODA not initialized.");
}

// A root function that is NaN or infinite somewhere stops the call as a
// failed root function does, wherever the driver meets the value: at the
// initial point, at the end of a step, or at a trial point of the search.
TEST(Dlsodar, NonFiniteRootFunctionValueEndsWithMinus8) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double from, to;  // g = bad on [from, to), 1 before, -1 after
        double bad;
    };
    const Case cases[] = {
        {"NaN inside a step", 0.6, 0.7, nan},
        {"+Inf inside a step", 0.6, 0.7, inf},
        {"-Inf inside a step", 0.6, 0.7, -inf},
        {"NaN at the initial point", 0.0, 0.1, nan},
        {"NaN over the end of the first step", 0.4, 0.7, nan},
    };
    // More evaluations than any bounded search needs: a search that cannot
    // end is stopped here and shows in the count.
    constexpr int kCap = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p;
        p.n = 1;
        p.rhs = [](double, const double*, double* ydot) { ydot[0] = 1.0; };
        p.ng = 1;
        p.roots = [&c](double t, const double*, double* g) {
            g[0] = t < c.from ? 1.0 : (t < c.to ? c.bad : -1.0);
        };
        p.g_fail_at = kCap;
        Integration r(p, 0.0, {0.0});
        r.iopt = 1;
        r.rw(kRwH0) = 0.5;
        r.rw(kRwHmax) = 0.5;
        EXPECT_EQ(r.call(2.0, 1), -8);
        EXPECT_LT(p.g_calls, kCap);
        EXPECT_EQ(r.state.message, "");
        r.istate = 2;
        EXPECT_EQ(r.call(2.0, 1), -3);
    }
}

}  // namespace
