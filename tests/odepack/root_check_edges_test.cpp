// LSODAR's root checks at their edges: a function zero at the start with
// another root right after it, far from zero and a unit in the last place
// away; a root located on an exact zero, whose move past it changes nothing
// at first; and a second root within the resolution after one at TOUT.
// Every returned root lies after the start, inside the stretch its call may
// return, flags only the functions that changed sign, and is reported once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "droots.h"
#include "lsoda_driver_fixture.h"

namespace {

using lsoda_test::Integration;
using lsoda_test::Problem;
using namespace odepack;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The resolution in t of the root decisions near t, with a step up to h.
double resolution(double t, double h) { return 100.0 * kEps * (std::abs(t) + std::abs(h)); }

// One unit in the last place of t (upwards).
double ulp(double t) { return std::nextafter(t, std::numeric_limits<double>::infinity()) - t; }

// y' = 1 from y(T0) = 0 with g0 = y (zero at T0) and g1 = y - d; or the
// oscillator y1' = y2, y2' = -y1 from (0, 1) with g0 = y1 and
// g1 = t - (T0 + d). Either way g1 has its only root d after the start.
Problem zeroAtStart(bool oscillator, double t0, double d) {
    Problem p;
    p.ng = 2;
    if (oscillator) {
        p.n = 2;
        p.rhs = [](double, const double* y, double* ydot) {
            ydot[0] = y[1];
            ydot[1] = -y[0];
        };
        p.roots = [t0, d](double t, const double* y, double* g) {
            g[0] = y[0];
            g[1] = t - (t0 + d);
        };
    } else {
        p.n = 1;
        p.rhs = [](double, const double*, double* ydot) { ydot[0] = 1.0; };
        p.roots = [d](double, const double* y, double* g) {
            g[0] = y[0];
            g[1] = y[0] - d;
        };
    }
    return p;
}

TEST(DlsodarRootEdges, RootRightAfterAZeroAtTheStartIsReportedAfterTheStartOnce) {
    for (const bool oscillator : {false, true}) {
        for (const double t0 : {0.0, 1e6, 1.7e9}) {
            for (const double d : {9.5e-7, 1e-6, 1e-5, 2.4e-7, 1.2e-10, ulp(t0), 2.0 * ulp(t0)}) {
                // g1 = t - (T0 + d) with T0 + d rounding to T0 is zero at the
                // start itself: no root after it.
                if (oscillator && t0 + d == t0) continue;
                SCOPED_TRACE(::testing::Message() << (oscillator ? "oscillator" : "ramp") << " T0=" << t0
                                                  << " d=" << d);
                Problem p = zeroAtStart(oscillator, t0, d);
                Integration r(p, t0, oscillator ? std::vector<double>{0.0, 1.0} : std::vector<double>{0.0});
                r.rtol = {1e-10};
                r.atol = {1e-10};
                const double tout = t0 + 1.0;
                ASSERT_EQ(r.call(tout, 1), 3) << r.state.message;
                EXPECT_EQ(r.jroot[0], 0);
                EXPECT_EQ(r.jroot[1], 1);
                EXPECT_GT(r.t, t0);
                // Within the resolution of the root's own time, set by the
                // clock near T0 and the first steps (at most 1e-4 here).
                EXPECT_NEAR(r.t - t0, d, 2.0 * resolution(t0, 1e-4) + 2.0 * ulp(t0));
                r.istate = 2;
                EXPECT_EQ(r.call(tout, 1), 2);
                EXPECT_EQ(r.t, tout);
            }
        }
    }
}

TEST(DlsodarRootEdges, RootOnAnExactZeroIsReportedOnce) {
    // y' = v from y0; g = y - (y0 + v d) is exactly zero where the search
    // lands on its root, and a move by the resolution there leaves y as it
    // is. The root is reported once, the call then ends at TOUT.
    const double v = 1.4266458981636168;
    const double y0 = 0.19034942293233925;
    for (double d = 1e-12; d <= 1e-4; d *= 1.7) {
        SCOPED_TRACE(d);
        Problem p;
        p.n = 1;
        p.rhs = [v](double, const double*, double* ydot) { ydot[0] = v; };
        p.ng = 1;
        p.roots = [v, y0, d](double, const double* y, double* g) { g[0] = y[0] - (y0 + v * d); };
        Integration r(p, 0.0, {y0});
        r.rtol = {1e-6};
        r.atol = {1e-6};
        ASSERT_EQ(r.call(0.085, 1), 3);
        EXPECT_NEAR(r.t, d, 2.0 * resolution(d, 0.085));
        r.istate = 2;
        EXPECT_EQ(r.call(0.085, 1), 2);
        EXPECT_EQ(r.t, 0.085);
    }
}

// y' = v from y(1000); g0 = t - 1010 is zero exactly at TOUT, and
// g1 = t - (1010 + e) crosses e later, within the resolution of the search.
TEST(DlsodarRootEdges, RootWithinTheResolutionAfterARootAtToutNeverPassesIt) {
    const double v = -0.32131941235210298;
    const double e = 1010.0000000000093 - 1010.0;
    for (const int itask : {1, 4, 5}) {
        SCOPED_TRACE(itask);
        Problem p;
        p.n = 1;
        p.rhs = [v](double, const double*, double* ydot) { ydot[0] = v; };
        p.ng = 2;
        p.roots = [e](double t, const double*, double* g) {
            g[0] = t - 1010.0;
            g[1] = t - (1010.0 + e);
        };
        Integration r(p, 1000.0, {0.6829517725027765});
        r.rw(kRwTcrit) = 1010.0;
        std::vector<int> reported(2, 0);
        double last = 1000.0;
        // Calls that go on toward TOUT = 1010 end there, once the roots
        // at or before it are reported; a later TOUT finds g1's root.
        for (const double tout : {1010.0, 1010.0, 1010.0, 1010.0, 1011.0, 1011.0}) {
            if (tout > 1010.0) r.rw(kRwTcrit) = tout;
            for (int calls = 0;; ++calls) {
                ASSERT_LT(calls, 600);
                const int istate = r.call(tout, itask);
                ASSERT_GE(istate, 2) << r.state.message;
                EXPECT_LE(r.t, tout);
                EXPECT_GE(r.t, last);
                last = r.t;
                r.istate = 2;
                if (istate == 3) {
                    for (int i = 0; i < 2; ++i) reported[i] += r.jroot[i];
                    EXPECT_NEAR(r.t, 1010.0, 2.0 * resolution(1010.0, 10.0));
                    continue;
                }
                if (r.t == tout) break;
            }
            EXPECT_EQ(r.t, tout);
        }
        EXPECT_EQ(reported, (std::vector<int>{1, 1}));
    }
}

TEST(DlsodarRootEdges, EveryTrialPointLiesInsideItsBracket) {
    // g = (x - x0) / w - at over [x0, x0 + w], rising through zero at the
    // fraction `at` of the bracket (-1 to 1 over an empty one): a bracket no
    // wider than hmin (an empty one included) is reported at its right end
    // at once; a wider one is narrowed by trial points strictly inside.
    const double hmin = 1e-6;
    for (const double x0 : {0.0, 1e3}) {
        for (const double w : {0.0, 0.3 * hmin, hmin, 1.01 * hmin, 3.0 * hmin, 1e3 * hmin}) {
            for (const double at : {1e-3, 0.5, 0.999}) {
                SCOPED_TRACE(::testing::Message() << "x0=" << x0 << " w=" << w << " at=" << at);
                double a = x0;
                double b = x0 + w;
                const auto g = [&](double x) { return w == 0.0 ? (x == x0 ? -1.0 : 1.0) : (x - x0) / w - at; };
                int ng = 1, jflag = 0, jroot = 7;
                double hm = hmin, g0 = -at, g1 = w == 0.0 ? 1.0 : 1.0 - at, gx = 0.0, x = -1.0;
                Lsoda_common_data state;
                int trials = 0;
                for (;; ++trials) {
                    ASSERT_LT(trials, 200);
                    const double left = a, right = b;
                    droots(&ng, &hm, &jflag, &a, &b, &g0, &g1, &gx, &x, &jroot, state);
                    if (jflag >= 2) break;
                    EXPECT_GT(x, left);
                    EXPECT_LT(x, right);
                    gx = g(x);
                }
                EXPECT_EQ(jflag, 2);
                EXPECT_EQ(jroot, 1);
                EXPECT_EQ(x, b);
                // The root lies in the final bracket, within hmin of x.
                EXPECT_LE(x - hmin, x0 + at * w);
                EXPECT_GE(x, x0 + at * w - 1e-12);
                if (!(w > hmin)) {
                    EXPECT_EQ(trials, 0);
                }
            }
        }
    }
}

}  // namespace
