// A stop time beyond TOUT bounds the steps and never moves the answer past
// TOUT: the call that reaches TOUT returns there with IDID 3, whether or not
// its last step was cut to end at the stop time, and the calls that follow
// go on from there up to the stop time. Only a stop time that is TOUT itself
// is returned with IDID 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "ddaskr_fixture.h"

namespace {

using daskr_test::Integration;
using daskr_test::Problem;
using daskr_test::constantRate;

constexpr double kInf = std::numeric_limits<double>::infinity();


struct Motion {
    double t0;
    double y0;
    double v;
    double at(double t) const { return y0 + v * (t - t0); }
};

// Calls with TOUT until one returns other than IDID 1 (INFO(3) = 1 steps).
int callUntilOut(Integration& r, double tout) {
    int idid = r.call(tout);
    for (int calls = 0; idid == 1 && calls < 10000; ++calls) {
        EXPECT_LT(r.t, tout);
        idid = r.call(tout);
    }
    return idid;
}

// The accuracy asked for, with the spacing of the doubles at t (the exact
// solution is evaluated at a time that is itself rounded).
double allowed(const Integration& r, const Motion& m, double t) {
    return 10.0 * (r.rtol[0] * std::abs(m.at(t)) + r.atol[0]) + 4.0 * std::abs(m.v) * std::abs(t) * 2.3e-16;
}

// The sample: Y' = -5.8959523439946731 from Y(1000) = 0.11118142229785999.
constexpr double kSampleY0 = 0.11118142229785999;
constexpr double kSampleV = -5.8959523439946731;

Integration sampleIntegration(Problem& p, double t0, int oneStep, double tstop) {
    Integration r(p, t0, {kSampleY0}, {kSampleV});
    r.rtol = {6.8377230748031239e-6};
    r.atol = {1.7701563084439566e-6};
    r.inf(3) = oneStep;
    r.inf(4) = 1;
    r.rw(1) = tstop;
    return r;
}

// The call that reaches TOUT returns there; the calls that follow go on
// from there, halfway to the stop time and then to the stop time itself,
// which is returned as a stop time at TOUT is.
TEST(DdaskrStopTime, AStopTimeBeyondToutReturnsAtTout) {
    struct Case {
        const char* name;
        double t0;
        double tout;
        double tstop;
        double h0;        // INFO(8) = 1 with this first step; 0: chosen by the driver
        int idid;         // at TOUT
        bool overshoots;  // the step cut at the stop time ends beyond it by the
                          // round-off of TCUR + H, where the next call finds TCUR
    };
    const Case cases[] = {
        {"the sample", 1000.0, 1010.0, 1010.5696098502528, 0.0, 3, false},
        {"a unit in the last place beyond", 1000.0, 1010.0, std::nextafter(1010.0, kInf), 0.0, 3, false},
        {"1e-9 beyond", 1000.0, 1010.0, 1010.0 + 1e-9, 0.0, 3, false},
        {"1e-3 beyond", 1000.0, 1010.0, 1010.0 + 1e-3, 0.0, 3, false},
        {"3 beyond", 1000.0, 1010.0, 1010.0 + 3.0, 0.0, 3, false},
        {"a first step cut at the stop time", 1000.0, 1010.0, 1010.0 + 1e-3, 20.0, 3, false},
        {"far from zero, a unit in the last place beyond", 1.0e6, 1.0e6 + 10.0, std::nextafter(1.0e6 + 10.0, kInf),
         0.0, 3, false},
        {"across zero", -10.0, 0.2, 0.201, 0.0, 3, true},
        {"across zero from far", -1.0e6, 0.1, 0.101, 0.0, 3, true},
        {"the stop time at TOUT", 1000.0, 1010.0, 1010.0, 0.0, 2, false},
        {"the stop time at TOUT, first step beyond it", 1000.0, 1010.0, 1010.0, 20.0, 2, false},
    };
    for (const Case& c : cases) {
        for (const int oneStep : {0, 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", INFO(3) = " << oneStep);
            const Motion m = {c.t0, kSampleY0, kSampleV};
            Problem p = constantRate(m.v);
            Integration r = sampleIntegration(p, c.t0, oneStep, c.tstop);
            if (c.h0 != 0.0) {
                r.inf(8) = 1;
                r.rw(3) = c.h0;
            }
            EXPECT_EQ(callUntilOut(r, c.tout), c.idid);
            EXPECT_EQ(r.t, c.tout);
            EXPECT_NEAR(r.y[0], m.at(c.tout), allowed(r, m, c.tout));
            EXPECT_EQ(r.rw(4) > c.tstop, c.overshoots) << std::setprecision(17) << r.rw(4);
            if (c.tstop == c.tout) continue;

            const double between = c.tout + 0.5 * (c.tstop - c.tout);
            if (between != c.tout && between != c.tstop) {
                EXPECT_EQ(callUntilOut(r, between), 3);
                EXPECT_EQ(r.t, between);
                EXPECT_NEAR(r.y[0], m.at(between), allowed(r, m, between));
            }
            EXPECT_EQ(callUntilOut(r, c.tstop), 2);
            EXPECT_EQ(r.t, c.tstop);
            EXPECT_NEAR(r.y[0], m.at(c.tstop), allowed(r, m, c.tstop));
        }
    }
}

// A continuation call that finds TCUR within the round-off of a stop time
// moved close to it, with TOUT between the two, returns at TOUT.
TEST(DdaskrStopTime, AStopTimeReachedBeforeTheCallReturnsAtTout) {
    for (const double t0 : {0.0, 1.0e6}) {
        for (const int oneStep : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "T0 = " << t0 << ", INFO(3) = " << oneStep);
            const Motion m = {t0, 0.25, 1.5};
            Problem p = constantRate(m.v);
            Integration r(p, t0, {m.y0}, {m.v});
            r.inf(4) = 1;
            r.rw(1) = t0 + 100.0;
            ASSERT_EQ(r.call(t0 + 1.0), 3);
            const double tcur = r.rw(4);
            ASSERT_GT(tcur, r.t);
            // Within 100 units of round-off of TCUR: TSTOP 8 units in the
            // last place beyond it, TOUT 3.
            double tstop = tcur;
            double tout = tcur;
            for (int k = 0; k < 8; ++k) tstop = std::nextafter(tstop, kInf);
            for (int k = 0; k < 3; ++k) tout = std::nextafter(tout, kInf);
            r.rw(1) = tstop;
            r.inf(3) = oneStep;
            EXPECT_EQ(callUntilOut(r, tout), 3);
            EXPECT_EQ(r.t, tout);
            EXPECT_NEAR(r.y[0], m.at(tout), allowed(r, m, tout));
            EXPECT_EQ(callUntilOut(r, tstop), 2);
            EXPECT_EQ(r.t, tstop);
        }
    }
}

// Linear motions started near and far from zero, with stop times beyond
// TOUT by amounts from a unit in the last place to several spans, in both
// output modes: no return lies past its TOUT, none has IDID 2, and Y at
// every TOUT is the exact solution to the tolerance.
TEST(DdaskrStopTime, RandomStopTimesBeyondToutNeverMoveTheAnswerPastIt) {
    std::mt19937_64 random(25);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double starts[] = {0.0, 1.0, 1.0e3, 1.0e6};
    int returnsAtTout = 0;
    for (int run = 0; run < 200; ++run) {
        const Motion m = {starts[run % 4], 10.0 * (unit(random) - 0.5),
                          (unit(random) - 0.5) * std::pow(10.0, 4.0 * unit(random) - 2.0)};
        Problem p = constantRate(m.v);
        Integration r(p, m.t0, {m.y0}, {m.v});
        r.rtol = {std::pow(10.0, -4.0 - 4.0 * unit(random))};
        r.atol = {r.rtol[0] * 1e-2};
        r.inf(3) = run / 4 % 2;
        r.inf(4) = 1;
        double tout = m.t0;
        for (int call = 0; call < 3; ++call) {
            tout += std::pow(10.0, 3.0 * unit(random) - 2.0);
            const double beyond[] = {std::nextafter(tout, kInf), tout + 1e-9, tout + 1e-3,
                                     tout + 3.0 * unit(random)};
            // Never behind the end of the last step, which may lie beyond
            // the new TOUT.
            const double tstop = std::max({beyond[(run + call) % 4], std::nextafter(tout, kInf), r.rw(4)});
            r.rw(1) = tstop;
            SCOPED_TRACE(testing::Message() << "run " << run << " call " << call << ": T0 = " << m.t0
                                            << ", INFO(3) = " << r.inf(3) << std::setprecision(17)
                                            << ", TOUT = " << tout << ", TSTOP = " << tstop);
            const int idid = callUntilOut(r, tout);
            ASSERT_EQ(idid, 3);
            ASSERT_EQ(r.t, tout);
            ASSERT_NEAR(r.y[0], m.at(tout), allowed(r, m, tout));
            ++returnsAtTout;
        }
    }
    EXPECT_EQ(returnsAtTout, 600);
}

}  // namespace
