// Times a few units in the last place apart are different times, far from
// zero as near it: spans that short are integrated (or refused with a text,
// never answered with the start state), states are evaluated at the times
// asked for, crossings are located and fired at their own times, and a
// sample's time and state belong together. A step that cannot shrink ends
// the run at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "step_control.h"
#include "test_models.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The double k units in the last place above t (t > 0).
double ulpsAbove(double t, int k) {
    for (int i = 0; i < k; ++i) t = std::nextafter(t, kInf);
    return t;
}

// One unit in the last place above t.
double ulp(double t) { return std::nextafter(t, kInf) - t; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// y' = k y, k through the user pointer.
void linear(double, const double* x, int n, double* dx, void* user) {
    const double k = *static_cast<const double*>(user);
    for (int i = 0; i < n; ++i) dx[i] = k * x[i];
}

void neverFires(double, const double*, int, double* g, int ng, void*) {
    for (int i = 0; i < ng; ++i) g[i] = 1.0;
}

int noReinit(double, double*, int, const int*, int, void*) { return 1; }

// y' = rate y from 1 over spans of a few units in the last place of a time
// far from zero: every method integrates the span or fails with a text; it
// never hands back the start state as the state at the end.
TEST(UlpTimes, ShortSpansFarFromZeroAreIntegrated) {
    struct Span {
        double t0;
        double t1;
        double rate;
    };
    const double t0 = 1.7e9;
    const Span spans[] = {
        {t0, ulpsAbove(t0, 1), -1e5},   // exact 0.976
        {t0, ulpsAbove(t0, 4), -1e5},   // 0.909
        {t0, ulpsAbove(t0, 17), -1e5},  // 0.667
        {t0, t0 + 4e-6, -1e6},          // 0.017
        {1e6, ulpsAbove(1e6, 3), -1e9},  // 0.71
    };
    struct Method {
        const char* name;
        bool integrates;  // false: may instead fail with the step-size text
    };
    // At the tolerance asked for, a single unit in the last place is too
    // long a step for the lower-order methods on these rates; the doubles
    // hold no shorter step.
    const Method methods[] = {{"ode45", false}, {"ode23s", false}, {"ode45s", false}, {"rk4", true},
                              {"lsodar", true},  {"ida", true},     {"ddaskr", true}};
    constexpr double kTolerance = 1e-8;
    for (const Span& s : spans) {
        const double exact = std::exp(s.rate * (s.t1 - s.t0));
        for (const Method& m : methods) {
            for (const bool events : {false, true}) {
                SCOPED_TRACE(testing::Message() << m.name << (events ? " events" : " plain") << " over "
                                                << (s.t1 - s.t0) << " at " << s.t0);
                KalmoModelSolverOptions o = kalmo_test::methodOptions(m.name, kTolerance);
                o.minStep = 1e-300;
                double rate = s.rate;
                const double y0[1] = {1.0};
                double y[1] = {-1.0};
                // "rk4" in steps of one unit in the last place, the shortest there are.
                const double h = std::string(m.name) == "rk4" ? ulp(s.t0) : 0.0;
                const int ok = events ? kalmo_model_solver_integrate_events(&o, &linear, &rate, &neverFires,
                                                                            &noReinit, nullptr, 1, y0, 1, s.t0, h,
                                                                            s.t1, y)
                                      : kalmo_model_solver_integrate(&o, &linear, &rate, y0, 1, s.t0, h, s.t1, y);
                const std::string error = kalmo_model_solver_last_error();
                if (!ok) {
                    EXPECT_FALSE(m.integrates) << error;
                    EXPECT_TRUE(contains(error, "status=StepSizeTooSmall message=step size became too small"))
                        << error;
                    continue;
                }
                // A step of "rk4" errs by about (k h)^5 / 120, up to 1e-5 here.
                const double bound = std::string(m.name) == "rk4" ? 1e-4 : 10.0 * kTolerance;
                EXPECT_NEAR(y[0], exact, bound);
                EXPECT_LT(y[0], 1.0 - 1e-3);
            }
        }
    }
    // The methods that must integrate do so through both entries; those
    // allowed to fail succeed at least where the span holds steps short
    // enough for them.
    for (const char* method : {"ode45", "ode45s"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTolerance);
        o.minStep = 1e-300;
        double rate = -1e5;
        const double y0[1] = {1.0};
        double y[1] = {-1.0};
        const double t1 = ulpsAbove(t0, 17);
        ASSERT_EQ(kalmo_model_solver_integrate(&o, &linear, &rate, y0, 1, t0, 0.0, t1, y), 1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[0], std::exp(rate * (t1 - t0)), 10.0 * kTolerance);
    }
}

// u' = -u, tau' = 1 from (1, 0): the indicator 5e-4 - tau falls at
// t0 + 5e-4. Each evaluation inside the bracket integrates to its own time,
// however close to the bracket's start, so the crossing is located within a
// unit or two in the last place and fires once.
void clockAndDecay(double, const double* x, int, double* dx, void*) {
    dx[0] = -x[0];
    dx[1] = 1.0;
}

struct Fired {
    std::vector<double> times;
    std::vector<std::vector<int>> sets;
};

int record(double t, double*, int, const int* fired, int count, void* user) {
    auto* r = static_cast<Fired*>(user);
    r->times.push_back(t);
    r->sets.emplace_back(fired, fired + count);
    return 1;
}

void clockReaches(double, const double* x, int, double* g, int, void*) { g[0] = 5e-4 - x[1]; }

TEST(UlpTimes, ACrossingFarFromZeroIsLocatedAtItsOwnTime) {
    for (const double t0 : {1e6, 1.7e9}) {
        for (const char* method : {"ode45", "ode23s", "ode45s", "rk4", "lsodar", "ida", "ddaskr"}) {
            SCOPED_TRACE(testing::Message() << method << " at " << t0);
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
            o.eventTolerance = 1e-9;
            const double h = std::string(method) == "rk4" ? 1e-5 : 0.0;
            const double x0[2] = {1.0, 0.0};
            double x[2] = {};
            Fired fired;
            ASSERT_EQ(kalmo_model_solver_integrate_events(&o, &clockAndDecay, nullptr, &clockReaches, &record, &fired,
                                                          1, x0, 2, t0, h, t0 + 1e-3, x),
                      1)
                << kalmo_model_solver_last_error();
            ASSERT_EQ(fired.times.size(), 1u);
            // Located to eventTolerance, or to the doubles where they lie further apart.
            EXPECT_NEAR(fired.times[0], t0 + 5e-4, o.eventTolerance + 2.0 * ulp(t0));
        }
    }
}

// x' = 1 from 0 at 1e9: the indicators 0.5 - x and 0.5 + 1e-12 - x fall
// 1e-12 apart, within one unit in the last place (1.2e-7). Each fires once,
// at its own time up to that unit, alone or merged with the other.
void rampUp(double, const double*, int, double* dx, void*) { dx[0] = 1.0; }

void twoLevels(double, const double* x, int, double* g, int, void*) {
    g[0] = 0.5 - x[0];
    g[1] = 0.5 + 1e-12 - x[0];
}

TEST(UlpTimes, CrossingsLessThanAUnitApartFireOnceEachAtTheirTimes) {
    const double t0 = 1e9;
    const double crossings[2] = {t0 + 0.5, t0 + 0.5 + 1e-12};
    for (const char* method : {"ode45", "ode23s", "ode45s", "rk4", "lsodar", "ida", "ddaskr"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-6);
        o.eventTolerance = 1e-9;
        const double h = std::string(method) == "rk4" ? 1e-3 : 0.0;
        const double x0[1] = {0.0};
        double x[1] = {};
        Fired fired;
        ASSERT_EQ(kalmo_model_solver_integrate_events(&o, &rampUp, nullptr, &twoLevels, &record, &fired, 2, x0, 1, t0,
                                                      h, t0 + 1.0, x),
                  1)
            << kalmo_model_solver_last_error();
        int count[2] = {0, 0};
        for (std::size_t e = 0; e < fired.sets.size(); ++e) {
            for (const int j : fired.sets[e]) {
                ASSERT_TRUE(j == 0 || j == 1) << j;
                ++count[j];
                EXPECT_NEAR(fired.times[e], crossings[j], 2.0 * ulp(t0)) << "index " << j;
            }
        }
        EXPECT_EQ(count[0], 1);
        EXPECT_EQ(count[1], 1);
    }
}

// Far from zero "ode45" and "ode45s" split each accepted step at a time the
// doubles hold: the sample between the halves carries the state at its own
// time. A step of an odd number of units in the last place has no exact
// middle; the state of a half step advanced by exactly half of it would lie
// half a unit (6e-8 of y' = -y) from its sample's time.
TEST(UlpTimes, HalfStepSamplesCarryTheStateAtTheirTime) {
    const double t0 = 1e9;
    const double step = 1001.0 * ulp(t0);
    for (const char* method : {"ode45", "ode45s"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-10);
        o.minStep = 1e-300;
        o.maxStep = step;
        double rate = -1.0;
        const double y0[1] = {1.0};
        double y[1] = {};
        std::vector<kalmo_test::Sample> samples;
        ASSERT_EQ(kalmo_model_solver_integrate_trace(&o, &linear, &rate, y0, 1, t0, step, t0 + 3.0 * step, y,
                                                     &kalmo_test::collect, &samples),
                  1)
            << kalmo_model_solver_last_error();
        ASSERT_GE(samples.size(), 5u);
        for (const kalmo_test::Sample& s : samples) EXPECT_NEAR(s.x[0], std::exp(-(s.t - t0)), 1e-9) << s.t - t0;
    }
}

TEST(UlpTimes, SplitStepEndsTheFirstPartOnATimeTheDoublesHold) {
    const double t = 1e9;
    const double u = ulp(t);
    struct Case {
        double h;
        double first;
        bool timed;
    };
    const Case cases[] = {
        {4.0 * u, 2.0 * u, true},    // an even number of units: halves
        {5.0 * u, 2.0 * u, true},    // odd: the middle rounded to even, the rest the longer part
        {1.0 * u, 0.5 * u, false},   // a single unit has no time inside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h / u);
        const kalmo::SplitStep s = kalmo::splitStep(t, c.h);
        EXPECT_EQ(s.first, c.first);
        EXPECT_EQ(s.first + s.second, c.h);
        EXPECT_EQ(s.timed, c.timed);
        if (s.timed) {
            EXPECT_EQ((t + s.first) - t, s.first);
        }
    }
    // Near zero the middle is a time of its own up to its rounding.
    const kalmo::SplitStep s = kalmo::splitStep(0.25, 0.1);
    EXPECT_EQ(0.25 + s.first, 0.25 + 0.05);
    EXPECT_EQ((0.25 + s.first) - 0.25, s.first);
    EXPECT_TRUE(s.timed);
}

// A rejected step that cannot shrink ends the run at once with the
// step-size failure: a whole span below minStep, and far from zero a step of
// a single unit in the last place, the shortest that moves the time.
TEST(UlpTimes, ARejectedStepThatCannotShrinkEndsTheRunAtOnce) {
    struct Case {
        const char* name;
        double t0, t1;
        double minStep;
        double rate;
    };
    const Case cases[] = {
        {"span below minStep", 0.0, 1.0, 10.0, -50.0},
        {"one unit in the last place at 1.7e9", 1.7e9, ulpsAbove(1.7e9, 1), 1e-300, -1e7},
    };
    for (const Case& c : cases) {
        for (const char* method : {"ode45", "ode23s", "ode45s"}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << method);
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-6);
            o.minStep = c.minStep;
            double rate = c.rate;
            struct Counted {
                double rate;
                int calls = 0;
            } counted{rate};
            const auto f = [](double, const double* x, int, double* dx, void* user) {
                auto* cc = static_cast<Counted*>(user);
                ++cc->calls;
                dx[0] = cc->rate * x[0];
            };
            const double y0[1] = {1.0};
            double y[1] = {};
            ASSERT_EQ(kalmo_model_solver_integrate(&o, f, &counted, y0, 1, c.t0, 0.0, c.t1, y), 0);
            const std::string error = kalmo_model_solver_last_error();
            EXPECT_TRUE(contains(error, "status=StepSizeTooSmall message=step size became too small")) << error;
            EXPECT_TRUE(contains(error, " steps=0 rejected=1")) << error;
            // The start step estimate and one attempt, not thousands.
            EXPECT_LT(counted.calls, 100);
        }
    }
}

}  // namespace
