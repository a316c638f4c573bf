// DASKR's root checks at their edges, through the driver: a function zero at
// the start with another root right after it, far from zero and a unit in
// the last place away; a root located on an exact zero, whose move past it
// changes nothing at first; and a second root within the resolution after
// one at TOUT. Every returned root lies after the start, inside the stretch
// its call may return, flags only the functions that changed sign, and is
// reported once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ddaskr_fixture.h"

namespace {

using daskr_test::Integration;
using daskr_test::Problem;

constexpr double kEps = std::numeric_limits<double>::epsilon();

double resolution(double t, double h) { return 100.0 * kEps * (std::abs(t) + std::abs(h)); }

double ulp(double t) { return std::nextafter(t, std::numeric_limits<double>::infinity()) - t; }

// One equation Y' = v; the root functions are set by the test.
Problem constantRate(double v) {
    Problem p;
    p.neq = 1;
    p.residual = [v](double, const double*, const double* yp, double* r) {
        r[0] = yp[0] - v;
        return 0;
    };
    return p;
}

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
