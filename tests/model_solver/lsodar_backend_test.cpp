// The "lsodar" backend and its bridge to the LSODA object: argument checks,
// option rules, samples, status texts and the failure paths.
#include "kalmo_lsodar_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kalmo_lsodar_c_api.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// y' = -y, any size.
void decay(double, const double* x, int n, double* dx, void*) {
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}

// Harmonic oscillator x'' = -x as a first-order pair.
void oscillator(double, const double* x, int, double* dx, void*) {
    dx[0] = x[1];
    dx[1] = -x[0];
}

// y' = -y until t passes the threshold held in user, NaN afterwards.
void nanAfter(double t, const double* x, int n, double* dx, void* user) {
    const double threshold = *static_cast<const double*>(user);
    for (int i = 0; i < n; ++i) dx[i] = (t > threshold) ? kNaN : -x[i];
}

void throwsAfter(double t, const double* x, int n, double* dx, void* user) {
    if (t > *static_cast<const double*>(user)) throw std::runtime_error("model blew up");
    decay(t, x, n, dx, user);
}

std::string with17Digits(double v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

TEST(LsodarBackend, RefusesBadArgumentsWithItsOwnTexts) {
    const double y0[2] = {1.0, 2.0};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        KalmoModelSolverDerivative f;
        const double* y0;
        int n;
        double t0, t1;
        const char* message;
    };
    const char* badState = "invalid LSODAR callback or initial state";
    const char* badTime = "invalid LSODAR time interval";
    const Case cases[] = {
        {"null f", nullptr, y0, 2, 0, 1, badState},
        {"null y0", &decay, nullptr, 2, 0, 1, badState},
        {"n 0", &decay, y0, 0, 0, 1, badState},
        {"t0 NaN", &decay, y0, 2, kNaN, 1, badTime},
        {"t1 infinite", &decay, y0, 2, 0, inf, badTime},
        {"backwards", &decay, y0, 2, 1, 0, badTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = kalmoLsodarIntegrate(c.f, nullptr, c.y0, c.n, c.t0, 0.0, c.t1, 1e-6, 0.0, 0.0, true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, -3);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.y.empty());
        EXPECT_TRUE(r.trace.empty());
        EXPECT_EQ(r.steps, 0);
    }
}

TEST(LsodarBackend, IllegalInputsReachingTheBridge) {
    const std::string text = "illegal LSODAR input or inconsistent step limits";
    const double withNaN[2] = {1.0, kNaN};
    auto r = kalmoLsodarIntegrate(&decay, nullptr, withNaN, 2, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.message, text);

    const double y0[1] = {1.0};
    r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.2, 0.1, false);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.message, text);
    EXPECT_EQ(r.t, 0.0);
}

TEST(LsodarBackend, AnEmptyIntervalReturnsTheStartState) {
    const double y0[2] = {1.0, -3.0};
    for (const double t : {0.0, 1.0, 1.7e9}) {
        SCOPED_TRACE(t);
        auto r = kalmoLsodarIntegrate(&decay, nullptr, y0, 2, t, 0.0, t, 1e-6, 0.0, 0.0, true);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.message, "success");
        EXPECT_EQ(r.t, t);
        EXPECT_EQ(r.y, (std::vector<double>{1.0, -3.0}));
        EXPECT_EQ(r.steps, 0);
        ASSERT_EQ(r.trace.size(), 1u);
        EXPECT_EQ(r.trace[0].t, t);
        EXPECT_EQ(r.trace[0].y, r.y);
    }
}

TEST(LsodarBackend, SuccessfulRunWithTrace) {
    const double y0[2] = {1.0, 0.0};
    const double t1 = 10.0;
    auto r = kalmoLsodarIntegrate(&oscillator, nullptr, y0, 2, 0.0, 0.0, t1, 1e-8, 0.0, 0.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.message, "success");
    EXPECT_EQ(r.t, t1);
    EXPECT_NEAR(r.y[0], std::cos(t1), 1e-6);
    EXPECT_NEAR(r.y[1], -std::sin(t1), 1e-6);
    // The start sample, then one per accepted step, the last at t1 (within eps).
    ASSERT_EQ(r.trace.size(), static_cast<std::size_t>(r.steps) + 1);
    EXPECT_EQ(r.trace.front().t, 0.0);
    EXPECT_EQ(r.trace.front().y, (std::vector<double>{1.0, 0.0}));
    EXPECT_NEAR(r.trace.back().t, t1, 1e-11);
    EXPECT_EQ(r.trace.back().y, r.y);
    for (std::size_t i = 1; i < r.trace.size(); ++i) {
        EXPECT_GT(r.trace[i].t, r.trace[i - 1].t);
        const double t = r.trace[i].t;
        EXPECT_NEAR(r.trace[i].y[0], std::cos(t), 1e-6);
    }
}

TEST(LsodarBackend, UnusableOptionsTakeTheirDefaults) {
    const double y0[1] = {1.0};
    auto run = [&](double h0, double rtol, double hmin, double hmax) {
        return kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, h0, 2.0, rtol, hmin, hmax, true);
    };
    const auto reference = run(0.0, 1e-6, 0.0, 0.0);
    ASSERT_TRUE(reference.ok);
    EXPECT_NEAR(reference.y[0], std::exp(-2.0), 1e-5);
    // rtol 0, NaN or negative means 1e-6; h0 0, negative or NaN lets the
    // object choose; hmin below 0 means none; hmax 0 or NaN means none.
    const double cases[][4] = {
        {0.0, 0.0, 0.0, 0.0}, {0.0, kNaN, 0.0, 0.0},  {0.0, -1.0, 0.0, 0.0}, {-1.0, 1e-6, 0.0, 0.0},
        {kNaN, 1e-6, 0.0, 0.0}, {0.0, 1e-6, -1.0, 0.0}, {0.0, 1e-6, kNaN, kNaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        const auto r = run(c[0], c[1], c[2], c[3]);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.y, reference.y);
        EXPECT_EQ(r.steps, reference.steps);
    }
}

TEST(LsodarBackend, StepLimitsAreHonoured) {
    const double y0[1] = {1.0};
    // hmin -1 with hmax 0.1: no minimum, every step at most 0.1.
    auto r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, -1.0, 0.1, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_GE(r.steps, 10);
    for (std::size_t i = 1; i < r.trace.size(); ++i) {
        EXPECT_LE(r.trace[i].t - r.trace[i - 1].t, 0.1 * (1 + 1e-12));
    }
    // h0 beyond the interval is cut to it: the first step cannot pass t1.
    r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, 10.0, 0.01, 1e-6, 0.0, 0.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_GE(r.trace.size(), 2u);
    EXPECT_LE(r.trace[1].t, 0.01);
    EXPECT_NEAR(r.y[0], std::exp(-0.01), 1e-5);
}

TEST(LsodarBackend, NonFiniteDerivativeStopsWithTheLastAcceptedTime) {
    const double y0[1] = {1.0};
    double threshold = 0.5;
    auto r = kalmoLsodarIntegrate(&nanAfter, &threshold, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -8);
    ASSERT_GE(r.trace.size(), 2u);
    EXPECT_EQ(r.steps, static_cast<int>(r.trace.size()) - 1);
    EXPECT_EQ(r.t, r.trace.back().t);
    EXPECT_LE(r.t, threshold);
    EXPECT_EQ(r.message, "model derivative callback returned NaN/Inf or requested termination; last accepted t=" +
                             with17Digits(r.t) + ", accepted steps=" + std::to_string(r.steps));

    // Without trace no samples, so no suffix, and t stays t0.
    r = kalmoLsodarIntegrate(&nanAfter, &threshold, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    EXPECT_EQ(r.status, -8);
    EXPECT_EQ(r.message, "model derivative callback returned NaN/Inf or requested termination");
    EXPECT_EQ(r.t, 0.0);
    EXPECT_GT(r.steps, 0);
}

// y' = y from 1 overflows near t = 709.78: the run fails there, and the
// model never sees the overflowed prediction of the last step.
void growthSeeingOnlyFiniteStates(double, const double* x, int, double* dx, void* user) {
    if (!std::isfinite(x[0])) ++*static_cast<int*>(user);
    dx[0] = x[0];
}

TEST(LsodarBackend, OverflowingSolutionIsNotHandedToTheModel) {
    const double y0[1] = {1.0};
    int nonFiniteStates = 0;
    auto r = kalmoLsodarIntegrate(&growthSeeingOnlyFiniteStates, &nonFiniteStates, y0, 1, 0.0, 0.0, 1000.0, 1e-6,
                                  0.0, 0.0, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -8);
    EXPECT_EQ(nonFiniteStates, 0);
}

TEST(LsodarBackend, ExceptionOfTheDerivativeReachesTheCaller) {
    const double y0[1] = {1.0};
    double threshold = 0.25;
    for (const bool trace : {false, true}) {
        try {
            kalmoLsodarIntegrate(&throwsAfter, &threshold, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, trace);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "model blew up");
        }
    }
}

TEST(LsodarBackend, StepThatDoesNotMoveTimeIsNoProgress) {
    // Steps of 1e-17 at t = 1 leave t where it was.
    const double y0[1] = {1.0};
    auto r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 1.0, 0.0, 2.0, 1e-6, 0.0, 1e-17, true);
    EXPECT_EQ(r.status, -4);
    EXPECT_EQ(r.message,
              "repeated local error-test failures or no forward progress; last accepted t=1, accepted steps=0");
}

TEST(LsodarBackend, StepsShorterThanTheSpacingOfTAreIntegrated) {
    // Steps of at most 1e-17 at t = 1, where the doubles lie 2.2e-16 apart:
    // the run's own clock moves by each of them, and y' = 1e10 from 0 over
    // the 5.7e-14 of the span ends at 5.7e-4. Steps that end at the same
    // absolute time are traced once.
    const auto fast = [](double, const double*, int, double* dx, void*) { dx[0] = 1e10; };
    const double y0[1] = {0.0};
    const double t1 = 1.0 + std::ldexp(1.0, -44);
    auto r = kalmoLsodarIntegrate(fast, nullptr, y0, 1, 1.0, 0.0, t1, 1e-6, 0.0, 1e-17, true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.t, t1);
    EXPECT_GE(r.steps, 5000);
    EXPECT_NEAR(r.y[0], 1e10 * (t1 - 1.0), 1e-9 * 1e10 * (t1 - 1.0));
    ASSERT_GE(r.trace.size(), 2u);
    EXPECT_LT(r.trace.size(), 300u);
    EXPECT_EQ(r.trace.back().t, t1);
    for (std::size_t i = 1; i < r.trace.size(); ++i) EXPECT_GT(r.trace[i].t, r.trace[i - 1].t) << i;
}

// y' = -1e15 (y - 1): the first step the object chooses is about 1e-18.
void veryStiff(double, const double* x, int, double* dx, void*) { dx[0] = -1e15 * (x[0] - 1.0); }

TEST(LsodarBackend, StepsBelowTheSpacingOfTNearZeroOrAwayFromItAreProgress) {
    // Near t = 0 such steps move t by far less than 2.2e-16; at t = 1 and
    // beyond, the first of them leave t unchanged until the step size grows.
    for (const double t0 : {0.0, 1.0, 1e9}) {
        const double y0[1] = {0.0};
        auto r = kalmoLsodarIntegrate(&veryStiff, nullptr, y0, 1, t0, 0.0, t0 + 1.0, 1e-6, 0.0, 0.0, true);
        ASSERT_TRUE(r.ok) << t0 << ": " << r.message;
        EXPECT_EQ(r.t, t0 + 1.0);
        EXPECT_NEAR(r.y[0], 1.0, 1e-5) << t0;
        ASSERT_EQ(r.trace.size(), static_cast<std::size_t>(r.steps) + 1);
        for (std::size_t i = 1; i < r.trace.size(); ++i) EXPECT_GT(r.trace[i].t, r.trace[i - 1].t) << t0;
    }
}

TEST(LsodarBackend, ObjectFailuresKeepTheirStatusAndText) {
    // Tolerance 1e-300 cannot be met: the object refuses at the first step.
    const double y0[1] = {1.0};
    auto r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-300, 0.0, 0.0, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -3);
    EXPECT_EQ(r.message, "illegal LSODAR input or inconsistent step limits");
}

TEST(LsodarBridge, StopsAtTheStepLimitOfAMillion) {
    // Steps of at most 1e-7 cannot cover [0, 1] in a million steps.
    const double y0[1] = {1.0};
    auto r = kalmoLsodarIntegrate(&decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 1e-7, false);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.steps, 1000000);
    EXPECT_EQ(r.message, "excessive work: maximum internal step count was exceeded");
}

TEST(LsodarBridge, LetsNoExceptionOut) {
    // Called directly, without the backend's guard: a failed allocation is a
    // failed run, any other exception a stop like a NaN derivative.
    auto noMemory = [](double, const double*, int, double*, void*) { throw std::bad_alloc(); };
    auto other = [](double, const double*, int, double*, void*) { throw 42; };
    const struct {
        KalmoModelSolverDerivative f;
        int status;
    } cases[] = {{noMemory, kKalmoLsodarNoMemory}, {other, kKalmoLsodarNonFinite}};
    for (const auto& c : cases) {
        const double y0[2] = {1.0, 2.0};
        double yout[2] = {-1.0, -1.0};
        int steps = -1;
        EXPECT_EQ(kalmo_lsodar_integrate_c(c.f, nullptr, y0, 2, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, yout, nullptr, nullptr,
                                           &steps),
                  c.status);
        EXPECT_EQ(steps, 0);
        EXPECT_EQ(yout[0], -1.0);
    }
}

TEST(LsodarBridge, RightHandSideOnlyForItsOwnObjectType) {
    int calls = 0;
    auto counting = [](double, const double*, int, double* dx, void* user) {
        ++*static_cast<int*>(user);
        dx[0] = 1.0;
    };
    double t = 0.0, y = 1.0, dydt = 0.0;
    int neq = 1, ierr = 7;

    odepack::Lsoda_class plain;
    rhs_bridge(&plain, &neq, &t, &y, &dydt, &ierr);
    EXPECT_EQ(ierr, -1);

    Kalmo_lsodar_class object;
    rhs_bridge(&object, &neq, &t, &y, &dydt, &ierr);  // no rhs yet
    EXPECT_EQ(ierr, -1);

    object.rhs = counting;
    object.user = &calls;
    rhs_bridge(&object, &neq, &t, &y, &dydt, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dydt, 1.0);

    // A state that is not finite never reaches the model.
    double overflowed = HUGE_VAL;
    rhs_bridge(&object, &neq, &t, &overflowed, &dydt, &ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(calls, 1);

    double g[3] = {0, -1, 5};
    int ng = 3;
    ierr = -5;
    dummy_root(&object, &neq, &t, &y, &ng, g, &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ((std::vector<double>(g, g + 3)), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(LsodarBridge, RunsOnThreadsIndependently) {
    const double y0[2] = {1.0, 0.0};
    auto run = [&] { return kalmoLsodarIntegrate(&oscillator, nullptr, y0, 2, 0.0, 0.0, 20.0, 1e-9, 0.0, 0.0, true); };
    const auto sequential = run();
    KalmoLsodarResult a, b;
    std::thread ta([&] { a = run(); });
    std::thread tb([&] { b = run(); });
    ta.join();
    tb.join();
    for (const auto* r : {&a, &b}) {
        EXPECT_EQ(r->y, sequential.y);
        EXPECT_EQ(r->steps, sequential.steps);
        ASSERT_EQ(r->trace.size(), sequential.trace.size());
        EXPECT_EQ(r->trace.back().y, sequential.trace.back().y);
    }
}

}  // namespace
