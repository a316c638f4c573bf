// DASKR's root checks at their edges, through the driver: a function zero at
// the start with another root right after it, far from zero and a unit in
// the last place away; a root located on an exact zero, whose move past it
// changes nothing at first, also where the function reads a slow component
// while another one moves fast; a function of a slow component zero at the
// start; and a second root within the resolution after one at TOUT. Every
// returned root lies after the start, inside the stretch its call may
// return, flags only the functions that changed sign, and is reported once;
// only a function zero over all of the stretch looked at is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ddaskr_fixture.h"

namespace {

using daskr_test::Integration;
using daskr_test::Problem;
using daskr_test::constantRate;
using daskr_test::line;

constexpr double kEps = std::numeric_limits<double>::epsilon();

double resolution(double t, double h) { return 100.0 * kEps * (std::abs(t) + std::abs(h)); }

double ulp(double t) { return std::nextafter(t, std::numeric_limits<double>::infinity()) - t; }


// Y' = 1 from Y(T0) = 0 with R0 = Y (zero at T0) and R1 = Y - d.
Problem ramp(double d) {
    Problem p = constantRate(1.0);
    p.roots = [d](double, const double* y, const double*, double* g) {
        g[0] = y[0];
        g[1] = y[0] - d;
    };
    return p;
}

TEST(DdaskrRootEdges, RootRightAfterAZeroAtTheStartIsReportedAfterTheStartOnce) {
    for (const double t0 : {0.0, 1e6, 1.7e9}) {
        for (const double d : {4.7e-10, 1.2e-10, 9.5e-7, 1e-6, 1e-5, ulp(t0), 2.0 * ulp(t0)}) {
            SCOPED_TRACE(::testing::Message() << "T0=" << t0 << " d=" << d);
            testing::internal::CaptureStdout();
            Problem p = ramp(d);
            Integration r(p, t0, {0.0}, {1.0}, 2);
            const double tout = t0 + 1.0;
            ASSERT_EQ(r.call(tout), 5) << testing::internal::GetCapturedStdout();
            EXPECT_EQ(r.rootflags, (std::vector<int>{0, 1}));
            EXPECT_GT(r.t, t0);
            // Y = t - T0 on the step's own polynomial: the root where Y = d,
            // within the resolution at T0 (DASKR's first steps are short,
            // below 1e-4 here) or the unit of the clock there.
            EXPECT_NEAR(r.y[0], d, 2.0 * resolution(t0, 1e-4) + 2.0 * ulp(t0));
            r.inf(1) = 1;
            EXPECT_EQ(r.call(tout), 3);
            EXPECT_EQ(r.t, tout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        }
    }
}

TEST(DdaskrRootEdges, RootOnAnExactZeroIsReportedOnceAndIsNoIllDefinedFunction) {
    // Y' = v from Y0; R = Y - (Y0 + v d) is exactly zero where the search
    // lands on its root, and a move by the resolution there leaves Y as it
    // is: that zero is no evidence of a function zero on an interval.
    const double v = 1.4266458981636168;
    const double y0 = 0.19034942293233925;
    for (double d = 1e-12; d <= 1e-4; d *= 1.7) {
        SCOPED_TRACE(d);
        testing::internal::CaptureStdout();
        Problem p = constantRate(v);
        p.roots = [v, y0, d](double, const double* y, const double*, double* g) { g[0] = y[0] - (y0 + v * d); };
        Integration r(p, 0.0, {y0}, {v}, 1);
        ASSERT_EQ(r.call(0.085), 5);
        EXPECT_NEAR(r.t, d, 2.0 * resolution(d, 0.085));
        EXPECT_EQ(r.rootflags[0], 1);
        r.inf(1) = 1;
        EXPECT_EQ(r.call(0.085), 3);
        EXPECT_EQ(r.t, 0.085);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// Two particles: Y = (p1, p2, v1, v2), Y' = (v1, v2, -k p1, 0), p1 fast
// (on a spring of stiffness k, or free) and p2 slow at constant speed. The
// root functions are set by the test.
Problem twoParticles(double k = 0.0) {
    Problem p;
    p.neq = 4;
    p.residual = [k](double, const double* y, const double* yp, double* r) {
        r[0] = yp[0] - y[2];
        r[1] = yp[1] - y[3];
        r[2] = yp[2] + k * y[0];
        r[3] = yp[3];
        return 0;
    };
    return p;
}

constexpr double kP1 = 0.83402335498776203;
constexpr double kP2 = -0.33760420342684139;
constexpr double kV2 = 0.1678729642353145;

// The outcome of calls to TOUT that go on after each root.
struct Calls {
    std::vector<int> rootFlags;  // IDID 5 returns: flags of the first function
    std::vector<int> lastFlags;  // all flags at the last IDID 5 return
    std::vector<double> rootTimes;
    int last = 0;  // the IDID that ended the calls
    double t = 0.0;
    std::string printed;
};

Calls runToTout(Integration& r, double tout) {
    Calls run;
    testing::internal::CaptureStdout();
    for (int calls = 0; calls < 200; ++calls) {
        const int idid = r.call(tout);
        r.inf(1) = 1;
        if (idid != 5) {
            run.last = idid;
            break;
        }
        run.rootFlags.push_back(r.rootflags[0]);
        run.lastFlags = r.rootflags;
        run.rootTimes.push_back(r.t);
    }
    run.t = r.t;
    run.printed = testing::internal::GetCapturedStdout();
    return run;
}

TEST(DdaskrRootEdges, RootOnAnExactZeroOfAFunctionOfASlowComponentIsReportedOnce) {
    // R = p2 - w rises (or w - p2 falls) through zero at d, where the search
    // lands on an exact zero; p1 changes by a unit in the last place long
    // before p2 does, so a move past the root that stops as soon as Y
    // changes still finds R zero. The root is reported once at its time and
    // the calls go on to TOUT.
    for (const double v1 : {-4.2924077102267386, -40.0}) {
        for (const double t0 : {0.0, 1e3, 1e6}) {
            for (const double sign : {1.0, -1.0}) {
                for (double d = 1e-10; d <= 1.5e-3; d *= 10.0) {
                    SCOPED_TRACE(::testing::Message() << "v1=" << v1 << " T0=" << t0 << " sign=" << sign
                                                      << " d=" << d);
                    Problem p = twoParticles();
                    const double w = kP2 + kV2 * d;
                    p.roots = [w, sign](double, const double* y, const double*, double* g) {
                        g[0] = sign * (y[1] - w);
                    };
                    Integration r(p, t0, {kP1, kP2, v1, kV2}, {v1, kV2, 0.0, 0.0}, 1);
                    const double tout = t0 + 1.5e-3;
                    const Calls run = runToTout(r, tout);
                    EXPECT_EQ(run.printed, "");
                    EXPECT_EQ(run.rootFlags, (std::vector<int>{sign > 0.0 ? 1 : -1}));
                    ASSERT_EQ(run.rootTimes.size(), 1u);
                    // Within the resolution, the clock, and the time p2 takes
                    // to move by the few units in the last place by which w
                    // and p2 are rounded.
                    EXPECT_NEAR(run.rootTimes[0] - t0, d,
                                2.0 * resolution(t0, 1.5e-3) + 2.0 * ulp(t0) + 4.0 * ulp(-kP2) / kV2);
                    EXPECT_EQ(run.last, 3);
                    EXPECT_EQ(run.t, tout);
                }
            }
        }
    }
}

TEST(DdaskrRootEdges, FunctionOfASlowComponentZeroAtTheStartIsNoIllDefinedFunction) {
    // R = +-(p2 - p2(T0)) with p2 so slow that it does not change within the
    // first steps, nor at all on DASKR's steps, while p1 oscillates fast: R
    // is exactly zero there, but p2 would move before TOUT. No refusal and
    // no root: the zero at the start is left the way p2 goes. With a second
    // function, on p1, rising through zero 2e-5 before TOUT, R is still zero
    // at that root, having sat at zero since the start: the root is
    // reported, R is not waited for, and the calls end at TOUT.
    // Far from zero the move past the start is at least the resolution in t,
    // on the first step's tangent, where p2 may have moved while on the steps
    // taken it has not: R keeps there only the side it leaves towards, and
    // is no root where the steps reach that point with R still at zero.
    const double w = 1000.0;
    const double e = 1.5e-3 - 2e-5;
    for (const double v2 : {1e-13, -3e-11, 1e-12, -1e-12}) {
        for (const double t0 : {0.0, 1e3, 1e6, 1.7e9}) {
            for (const double sign : {1.0, -1.0}) {
                for (const bool fastRoot : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "v2=" << v2 << " T0=" << t0 << " sign=" << sign
                                                      << " fast root=" << fastRoot);
                    const double tout = t0 + 1.5e-3;
                    Problem p = twoParticles(w * w);
                    p.roots = [sign, level = std::sin(w * e)](double, const double* y, const double*, double* g) {
                        g[0] = sign * (y[1] - kP2);
                        g[1] = y[0] - level;
                    };
                    Integration r(p, t0, {0.0, kP2, w, v2}, {w, v2, 0.0, 0.0}, fastRoot ? 2 : 1);
                    const Calls run = runToTout(r, tout);
                    EXPECT_EQ(run.printed, "");
                    EXPECT_EQ(run.rootFlags, (std::vector<int>(fastRoot ? 1 : 0, 0)));
                    if (fastRoot && run.rootTimes.size() == 1) {
                        EXPECT_EQ(run.lastFlags, (std::vector<int>{0, 1}));
                        EXPECT_NEAR(run.rootTimes[0] - t0, e, 1e-6 + 2.0 * resolution(t0, 1.5e-3));
                    }
                    EXPECT_EQ(run.last, 3);
                    EXPECT_EQ(run.t, tout);
                }
            }
        }
    }
}

TEST(DdaskrRootEdges, FunctionThatSatAtZeroAtAnotherRootKeepsTheSideItLeavesTowards) {
    // R0 = +-(p2 - p2(T0)) is zero at the start, p2 slow; the first call
    // looks far enough to see p2 move and signs that zero. R1, on the fast
    // p1, has its root 1e-6 after the start, where p2 has not moved yet; the
    // next call asks for TOUT 1e-6 later, too close for p2 to move by then,
    // even over the next step. The last call goes on to where p2 moves, the
    // way its signed zero says: no root of R0 anywhere.
    const double w = 1000.0;
    const double e = 1e-6;
    const double p20 = 1e-3;
    for (const double v2 : {3e-15, -3e-15}) {
        for (const double sign : {1.0, -1.0}) {
            for (const double t0 : {0.0, 1e3}) {
                SCOPED_TRACE(::testing::Message() << "v2=" << v2 << " sign=" << sign << " T0=" << t0);
                Problem p = twoParticles(w * w);
                p.roots = [sign, p20, level = std::sin(w * e)](double, const double* y, const double*, double* g) {
                    g[0] = sign * (y[1] - p20);
                    g[1] = y[0] - level;
                };
                Integration r(p, t0, {0.0, p20, w, v2}, {w, v2, 0.0, 0.0}, 2);
                testing::internal::CaptureStdout();
                const int first = r.call(t0 + 1.5e-3);
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
                const std::vector<int> flags = r.rootflags;
                const double rootTime = r.t;
                r.inf(1) = 1;
                std::vector<Calls> runs;
                for (const double tout : {t0 + 2.0 * e, t0 + 0.1}) runs.push_back(runToTout(r, tout));
                ASSERT_EQ(first, 5);
                EXPECT_EQ(flags, (std::vector<int>{0, 1}));
                EXPECT_NEAR(rootTime - t0, e, 1e-9);
                // R1 has its later roots twice a period; R0 none.
                for (const Calls& run : runs) {
                    for (const int flag : run.rootFlags) EXPECT_EQ(flag, 0);
                    EXPECT_EQ(run.last, 3);
                    EXPECT_EQ(run.printed, "");
                }
                EXPECT_EQ(r.t, t0 + 0.1);
                EXPECT_NE(r.y[1], p20);  // p2 has moved
            }
        }
    }
}

TEST(DdaskrRootEdges, StartCheckMadeAgainWithinTheFirstStepLooksOverAllOfIt) {
    // R = max(0, t - a) is zero at the start but not a tenth of the first
    // step meant to be tried (2) further on; the first step taken ends near
    // 5e-4, and the check is made again on it. Zero a tenth of that step
    // further on but not by its end, R has moved within it: no refusal, and
    // no root, since R leaves its zero upwards. Zero over all of the step
    // taken, R is refused, and the call ends at the step's end.
    for (const double a : {2e-4, 0.01}) {
        SCOPED_TRACE(a);
        Problem p;  // Y' = -Y
        p.residual = [](double, const double* y, const double* yp, double* r) {
            r[0] = yp[0] + y[0];
            return 0;
        };
        p.roots = [a](double t, const double*, const double*, double* g) { g[0] = std::max(0.0, t - a); };
        Integration r(p, 0.0, {1.0}, {-1.0}, 1);
        r.inf(8) = 1;
        r.rw(3) = 2.0;
        const Calls run = runToTout(r, 1.0);
        EXPECT_TRUE(run.rootFlags.empty());
        if (a > 1e-3) {
            EXPECT_EQ(run.last, -33);
            EXPECT_LT(r.t, a);
            continue;
        }
        EXPECT_EQ(run.printed, "");
        EXPECT_EQ(run.last, 3);
        EXPECT_EQ(run.t, 1.0);
    }
}

TEST(DdaskrRootEdges, FunctionZeroOverAllOfTheStretchLookedAtIsRefused) {
    // p2 does not move: R = p2 - p2(T0) is zero at the start and all the way
    // to TOUT. R = min(0, p2 - w) reaches zero at its root and stays there:
    // the root is reported, and the next call refuses R.
    for (const double t0 : {0.0, 1e6}) {
        SCOPED_TRACE(t0);
        const double tout = t0 + 1.5e-3;
        {
            Problem p = twoParticles();
            p.roots = [](double, const double* y, const double*, double* g) { g[0] = y[1] - kP2; };
            Integration r(p, t0, {kP1, kP2, -40.0, 0.0}, {-40.0, 0.0, 0.0, 0.0}, 1);
            const Calls run = runToTout(r, tout);
            EXPECT_TRUE(run.rootFlags.empty());
            EXPECT_EQ(run.last, -33);
            EXPECT_EQ(run.printed.rfind(line("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO"), 0), 0u)
                << run.printed;
        }
        {
            Problem p = twoParticles();
            const double w = kP2 + kV2 * 1e-4;
            p.roots = [w](double, const double* y, const double*, double* g) { g[0] = std::min(0.0, y[1] - w); };
            Integration r(p, t0, {kP1, kP2, -40.0, kV2}, {-40.0, kV2, 0.0, 0.0}, 1);
            const Calls run = runToTout(r, tout);
            EXPECT_EQ(run.rootFlags, (std::vector<int>{1}));
            EXPECT_EQ(run.last, -33);
            EXPECT_EQ(run.printed.rfind(line("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO"), 0), 0u)
                << run.printed;
        }
    }
}

TEST(DdaskrRootEdges, RootWithinTheResolutionAfterARootAtToutNeverPassesIt) {
    // Y' = v from Y(1000); R0 = t - 1010 is zero exactly at TOUT, and
    // R1 = t - (1010 + e) crosses e later, within the resolution of the
    // search. With and without one-step mode and a stop time at 1010.
    const double v = -0.32131941235210298;
    const double e = 1010.0000000000093 - 1010.0;
    for (const int info3 : {0, 1}) {
        for (const int info4 : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "INFO(3)=" << info3 << " INFO(4)=" << info4);
            testing::internal::CaptureStdout();
            Problem p = constantRate(v);
            p.roots = [e](double t, const double*, const double*, double* g) {
                g[0] = t - 1010.0;
                g[1] = t - (1010.0 + e);
            };
            Integration r(p, 1000.0, {0.6829517725027765}, {v}, 2);
            r.inf(3) = info3;
            r.inf(4) = info4;
            r.rw(1) = 1010.0;
            std::vector<int> reported(2, 0);
            double last = 1000.0;
            // Calls that go on toward TOUT = 1010 end there once the roots at
            // or before it are reported; a later TOUT finds R1's root.
            for (const double tout : {1010.0, 1010.0, 1010.0, 1011.0}) {
                if (tout > 1010.0) r.rw(1) = tout;
                for (int calls = 0;; ++calls) {
                    ASSERT_LT(calls, 2000);
                    const int idid = r.call(tout);
                    ASSERT_GE(idid, 1) << testing::internal::GetCapturedStdout();
                    EXPECT_LE(r.t, tout);
                    EXPECT_GE(r.t, last);
                    last = r.t;
                    r.inf(1) = 1;
                    if (idid == 5) {
                        for (int i = 0; i < 2; ++i) reported[i] += r.rootflags[i] != 0;
                        EXPECT_NEAR(r.t, 1010.0, 2.0 * resolution(1010.0, 10.0));
                        continue;
                    }
                    if (idid == 2 || idid == 3) break;
                }
                EXPECT_EQ(r.t, tout);
            }
            EXPECT_EQ(reported, (std::vector<int>{1, 1}));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        }
    }
}

}  // namespace
