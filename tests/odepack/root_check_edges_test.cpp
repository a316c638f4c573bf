// LSODAR's root checks at their edges: a function zero at the start with
// another root right after it, far from zero and a unit in the last place
// away; a root located on an exact zero, whose move past it changes nothing
// at first, also where the function reads a slow component while another
// one moves fast; a function of a slow component zero at the start; and a
// second root within the resolution after one at TOUT. Every returned root
// lies after the start, inside the stretch its call may return, flags only
// the functions that changed sign, and is reported once; only a function
// zero over all of the stretch looked at is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "droots.h"
#include "start_check.h"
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

// y = (p1, v1, p2), y' = (v1, -k p1, v2): p1 fast (on a spring of stiffness
// k, or free at the constant speed v1) and p2 slow at the constant speed v2.
Problem twoParticles(double k, double v2) {
    Problem p;
    p.n = 3;
    p.rhs = [k, v2](double, const double* y, double* ydot) {
        ydot[0] = y[1];
        ydot[1] = -k * y[0];
        ydot[2] = v2;
    };
    return p;
}

constexpr double kP1 = 0.83402335498776203;
constexpr double kP2 = -0.33760420342684139;
constexpr double kV2 = 0.1678729642353145;

// The outcome of calls to TOUT (ITASK 1) that go on after each root.
struct Calls {
    std::vector<std::vector<int>> roots;  // JROOT at each ISTATE 3 return
    std::vector<double> rootTimes;
    int last = 0;  // the ISTATE that ended the calls
    double t = 0.0;
};

Calls runToTout(Integration& r, double tout) {
    Calls run;
    for (int calls = 0; calls < 200; ++calls) {
        const int istate = r.call(tout, 1);
        if (istate != 3) {
            run.last = istate;
            break;
        }
        r.istate = 2;
        run.roots.emplace_back(r.jroot.begin(), r.jroot.begin() + r.ng);
        run.rootTimes.push_back(r.t);
    }
    run.t = r.t;
    return run;
}

TEST(DlsodarRootEdges, RootOnAnExactZeroOfAFunctionOfASlowComponentIsReportedOnce) {
    // g = p2 - w rises (or w - p2 falls) through zero at d, where the search
    // lands on an exact zero; p1 changes by a unit in the last place long
    // before p2 does, so a move past the root that stops as soon as y
    // changes still finds g zero. The root is reported once at its time and
    // the calls go on to TOUT.
    for (const double v1 : {-4.2924077102267386, -40.0}) {
        for (const double t0 : {0.0, 1e3, 1e6}) {
            for (const double sign : {1.0, -1.0}) {
                for (double d = 1e-10; d <= 1.5e-3; d *= 10.0) {
                    SCOPED_TRACE(::testing::Message() << "v1=" << v1 << " T0=" << t0 << " sign=" << sign
                                                      << " d=" << d);
                    Problem p = twoParticles(0.0, kV2);
                    p.ng = 1;
                    const double w = kP2 + kV2 * d;
                    p.roots = [w, sign](double, const double* y, double* g) { g[0] = sign * (y[2] - w); };
                    Integration r(p, t0, {kP1, v1, kP2});
                    r.rtol = {1e-6};
                    const double tout = t0 + 1.5e-3;
                    const Calls run = runToTout(r, tout);
                    ASSERT_EQ(run.roots, (std::vector<std::vector<int>>{{1}})) << r.state.message;
                    // Within the resolution, the clock, and the time p2 takes
                    // to move by the few units in the last place by which w
                    // and p2 are rounded.
                    EXPECT_NEAR(run.rootTimes[0] - t0, d,
                                2.0 * resolution(t0, 1.5e-3) + 2.0 * ulp(t0) + 4.0 * ulp(-kP2) / kV2);
                    EXPECT_EQ(run.last, 2);
                    EXPECT_EQ(run.t, tout);
                }
            }
        }
    }
}

TEST(DlsodarRootEdges, FunctionOfASlowComponentZeroAtTheStartIsNoIllDefinedFunction) {
    // g = +-(p2 - p2(T0)) with p2 so slow that it does not change within the
    // first steps, nor at all on the steps taken, while p1 oscillates fast:
    // g is exactly zero there, but p2 would move before TOUT. No refusal and
    // no root: the zero at the start is left the way p2 goes. With a second
    // function, on p1, rising through zero 2e-5 before TOUT, g is still zero
    // at that root, having sat at zero since the start: only that root is
    // reported, and the calls end at TOUT.
    // Far from zero the move past the start is at least the resolution in t,
    // on the first step's tangent, where p2 may have moved while on the steps
    // taken it has not: g keeps there only the side it leaves towards, and
    // is no root where the steps reach that point with g still at zero.
    const double w = 1000.0;
    const double e = 1.5e-3 - 2e-5;
    for (const double v2 : {1e-13, -3e-11, 1e-12, -1e-12}) {
        for (const double t0 : {0.0, 1e3, 1e6, 1.7e9}) {
            for (const double sign : {1.0, -1.0}) {
                for (const bool fastRoot : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "v2=" << v2 << " T0=" << t0 << " sign=" << sign
                                                      << " fast root=" << fastRoot);
                    const double tout = t0 + 1.5e-3;
                    Problem p = twoParticles(w * w, v2);
                    p.ng = fastRoot ? 2 : 1;
                    p.roots = [sign, fastRoot, level = std::sin(w * e)](double, const double* y, double* g) {
                        g[0] = sign * (y[2] - kP2);
                        if (fastRoot) g[1] = y[0] - level;
                    };
                    Integration r(p, t0, {0.0, w, kP2});
                    r.rtol = {1e-6};
                    const Calls run = runToTout(r, tout);
                    EXPECT_EQ(run.last, 2) << r.state.message;
                    EXPECT_EQ(run.t, tout);
                    if (!fastRoot) {
                        EXPECT_TRUE(run.roots.empty());
                        continue;
                    }
                    ASSERT_EQ(run.roots, (std::vector<std::vector<int>>{{0, 1}}));
                    EXPECT_NEAR(run.rootTimes[0] - t0, e, 1e-6 + 2.0 * resolution(t0, 1.5e-3));
                }
            }
        }
    }
}

TEST(DlsodarRootEdges, FunctionThatSatAtZeroAtAnotherRootKeepsTheSideItLeavesTowards) {
    // g0 = +-(p2 - p2(T0)) is zero at the start, p2 slow; the first call
    // looks far enough to see p2 move and signs that zero. g1, on the fast
    // p1, has its root 1e-6 after the start, where p2 has not moved yet; the
    // next call asks for TOUT 1e-6 later, too close for p2 to move by then,
    // even over the next step. The last call goes on to where p2 moves, the
    // way its signed zero says: no root of g0 anywhere.
    const double w = 1000.0;
    const double e = 1e-6;
    const double p20 = 1e-3;
    for (const double v2 : {3e-15, -3e-15}) {
        for (const double sign : {1.0, -1.0}) {
            for (const double t0 : {0.0, 1e3}) {
                SCOPED_TRACE(::testing::Message() << "v2=" << v2 << " sign=" << sign << " T0=" << t0);
                Problem p = twoParticles(w * w, v2);
                p.ng = 2;
                p.roots = [sign, p20, level = std::sin(w * e)](double, const double* y, double* g) {
                    g[0] = sign * (y[2] - p20);
                    g[1] = y[0] - level;
                };
                Integration r(p, t0, {0.0, w, p20});
                r.rtol = {1e-6};
                ASSERT_EQ(r.call(t0 + 1.5e-3, 1), 3) << r.state.message;
                EXPECT_EQ(r.jroot[0], 0);
                EXPECT_EQ(r.jroot[1], 1);
                EXPECT_NEAR(r.t - t0, e, 1e-9);
                r.istate = 2;
                // g1 has its later roots twice a period; g0 none.
                for (const double tout : {t0 + 2.0 * e, t0 + 0.1}) {
                    const Calls run = runToTout(r, tout);
                    for (const std::vector<int>& flags : run.roots) EXPECT_EQ(flags[0], 0);
                    EXPECT_EQ(run.last, 2) << r.state.message;
                    EXPECT_EQ(run.t, tout);
                }
                EXPECT_NE(r.y[2], p20);  // p2 has moved
            }
        }
    }
}

TEST(DlsodarRootEdges, StartCheckMadeAgainWithinTheFirstStepLooksOverAllOfIt) {
    // g = max(0, t - a) is zero at the start but not a tenth of the first
    // step meant to be tried (2) further on; the first step taken ends near
    // 1.7e-4, and the check is made again on it. Zero a tenth of that step
    // further on but not by its end, g has moved within it: no refusal, and
    // no root, since g leaves its zero upwards. Zero over all of the step
    // taken, g is refused, and the call ends at the step's end.
    for (const double a : {1e-4, 0.01}) {
        SCOPED_TRACE(a);
        Problem p;
        p.n = 1;
        p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
        p.ng = 1;
        p.roots = [a](double t, const double*, double* g) { g[0] = std::max(0.0, t - a); };
        Integration r(p, 0.0, {1.0});
        r.iopt = 1;
        r.rw(kRwH0) = 2.0;
        const int istate = r.call(1.0, 1);
        if (a > 1e-3) {
            EXPECT_EQ(istate, -3);
            EXPECT_EQ(r.t, r.rw(kRwTcur));
            EXPECT_LT(r.t, a);
            continue;
        }
        EXPECT_EQ(istate, 2) << r.state.message;
        EXPECT_EQ(r.t, 1.0);
    }
}

TEST(DlsodarRootEdges, FunctionZeroOverAllOfTheStretchLookedAtIsRefused) {
    // p2 does not move: g = p2 - p2(T0) is zero at the start and all the way
    // to TOUT, while p1 moves.
    for (const double t0 : {0.0, 1e6}) {
        SCOPED_TRACE(t0);
        Problem p = twoParticles(0.0, 0.0);
        p.ng = 1;
        p.roots = [](double, const double* y, double* g) { g[0] = y[2] - kP2; };
        Integration r(p, t0, {kP1, -40.0, kP2});
        r.rtol = {1e-6};
        EXPECT_EQ(r.call(t0 + 1.5e-3, 1), -3);
        EXPECT_EQ(r.state.message, "One or more components of g has a root too near to the initial point.");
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

TEST(DlsodarRootEdges, MovePastZerosEndsForAMoveThatCannotGrow) {
    // A function zero everywhere, with a first move that doubling cannot
    // lengthen (zero) or a longest move that is not a number: the look ends
    // with the function still zero, after a bounded number of evaluations.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [first, limit] : {std::pair{0.0, 1.0}, std::pair{1e-3, nan}, std::pair{nan, 1.0}}) {
        SCOPED_TRACE(::testing::Message() << "first=" << first << " limit=" << limit);
        double gAt = 0.0, gMoved = 5.0, move = -1.0;
        int pending = 7, calls = 0;
        const PastZeros result = leaveZeros(1, first, limit, nullptr, &gAt, &gMoved, &pending, move,
                                            [&](double, double* g) {
                                                g[0] = 0.0;
                                                return ++calls < 5000;
                                            });
        EXPECT_EQ(result, PastZeros::StillZero);
        EXPECT_LT(calls, 3);
        EXPECT_EQ(pending, 0);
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
