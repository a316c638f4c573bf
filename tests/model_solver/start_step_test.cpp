// Runs without a step from the caller: "rk4" refuses them, the adaptive
// methods estimate their first step from the problem, at the start and after
// every event, instead of trying the whole rest of the span.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "method_test_support.h"
#include "step_control.h"
#include "test_models.h"

namespace {

using kalmo_test::Sample;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- "rk4" without a step ---------------------------------------------------

// y' = -y crosses 0.5 at ln 2; the event changes nothing.
void halfIndicator(double, const double* x, int, double* g, int, void*) { g[0] = x[0] - 0.5; }
int keepState(double, double*, int, const int*, int, void*) { return 1; }

TEST(StartStep, Rk4WithoutAUsableStepFailsAndNamesTheStep) {
    KalmoModelSolverOptions options{};
    options.solver = "rk4";
    const std::string refusal =
        " status=InvalidInput message=fixed RK4 step size must be positive t=0 lastError=0 steps=0 rejected=0";
    for (const double h : {0.0, -1.0, kNaN, kInf}) {
        SCOPED_TRACE(testing::Message() << "h = " << h);
        const double x0[1] = {1.0};
        std::vector<Sample> samples;
        const auto expectRefused = [&](int ok, const char* range) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(std::string(kalmo_model_solver_last_error()),
                      std::string("solver failed (rk4): solver rk4 failed in ") + range + refusal);
        };
        double out[1] = {-7.0};
        expectRefused(kalmo_model_solver_integrate(&options, kalmo_test::decay, nullptr, x0, 1, 0.0, h, 10.0, out),
                      "[0, 10]");
        expectRefused(kalmo_model_solver_integrate_trace(&options, kalmo_test::decay, nullptr, x0, 1, 0.0, h, 10.0,
                                                         out, kalmo_test::collect, &samples),
                      "[0, 10]");
        EXPECT_TRUE(samples.empty());
        expectRefused(kalmo_model_solver_integrate_events(&options, kalmo_test::decay, nullptr, halfIndicator,
                                                          keepState, nullptr, 1, x0, 1, 0.0, h, 10.0, out),
                      "[0, 10]");
        // With a trace the event loop integrates in segments of a hundredth of the span.
        expectRefused(kalmo_model_solver_integrate_events_trace(&options, kalmo_test::decay, nullptr, halfIndicator,
                                                                keepState, nullptr, 1, x0, 1, 0.0, h, 10.0, out,
                                                                kalmo_test::collect, &samples),
                      "[0, 0.1]");
        EXPECT_EQ(out[0], -7.0);
    }
}

// ---- the adaptive methods' first step -----------------------------------------

constexpr double kGravity = 9.81;
constexpr double kRestitution = 0.8;

// A ball dropped from height 1 at rest: x' = v, v' = -g; at the floor (x
// falls to 0) v = -0.8 v. The bounce times are recorded.
void ballMotion(double, const double* x, int, double* dx, void*) {
    dx[0] = x[1];
    dx[1] = -kGravity;
}
void ballHeight(double, const double* x, int, double* g, int, void*) { g[0] = x[0]; }
int bounce(double t, double* x, int, const int*, int, void* user) {
    static_cast<std::vector<double>*>(user)->push_back(t);
    x[1] = -kRestitution * x[1];
    return 1;
}

TEST(StartStep, ABouncingBallBouncesAtEveryAnalyticTime) {
    // The first fall takes t1 = sqrt(2 / g); each bounce returns 0.8 of the
    // speed, so each flight lasts 0.8 times the one before, the first 2 t1 * 0.8.
    const double t1 = std::sqrt(2.0 / kGravity);
    std::vector<double> exact{t1};
    for (double flight = 2.0 * kRestitution * t1; exact.back() + flight < 3.5; flight *= kRestitution) {
        exact.push_back(exact.back() + flight);
    }
    ASSERT_EQ(exact.size(), 9u);
    // After the last bounce the ball rises with 0.8^9 of its first impact speed g t1.
    const double vLast = std::pow(kRestitution, 9) * kGravity * t1;
    const double rest = 3.5 - exact.back();
    const double xEnd = vLast * rest - 0.5 * kGravity * rest * rest;
    const double vEnd = vLast - kGravity * rest;

    // No method named: the default, "ode23s".
    for (const char* method : {"ode45", "ode23s", "ode45s", static_cast<const char*>(nullptr)}) {
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(testing::Message() << (method != nullptr ? method : "default") << (traced ? " with a trace" : ""));
            KalmoModelSolverOptions options{};
            options.solver = method;
            options.tolerance = 1e-6;
            const double x0[2] = {1.0, 0.0};
            double out[2] = {kNaN, kNaN};
            std::vector<double> bounces;
            std::vector<Sample> samples;
            const int ok = traced ? kalmo_model_solver_integrate_events_trace(
                                        &options, ballMotion, nullptr, ballHeight, bounce, &bounces, 1, x0, 2, 0.0,
                                        0.0, 3.5, out, kalmo_test::collect, &samples)
                                  : kalmo_model_solver_integrate_events(&options, ballMotion, nullptr, ballHeight,
                                                                        bounce, &bounces, 1, x0, 2, 0.0, 0.0, 3.5, out);
            ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
            ASSERT_EQ(bounces.size(), exact.size());
            for (std::size_t k = 0; k < exact.size(); ++k) EXPECT_NEAR(bounces[k], exact[k], 1e-5) << "bounce " << k + 1;
            EXPECT_NEAR(out[0], xEnd, 1e-4);
            EXPECT_NEAR(out[1], vEnd, 1e-4);
        }
    }
}

void cubicDecay(double, const double* x, int, double* dx, void*) { dx[0] = -x[0] * x[0] * x[0]; }

TEST(StartStep, AFastStartIsNotTakenInOneStep) {
    // y' = -y^3 from 10: y = 10 / sqrt(1 + 200 t). The first derivative, -1000,
    // would carry a step of the whole span [0, 100] far out of range.
    const double exact = 10.0 / std::sqrt(1.0 + 200.0 * 100.0);
    for (const char* method : {"ode45", "ode23s", "ode45s", "auto"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions options{};
        options.solver = method;
        options.tolerance = 1e-8;
        const double x0[1] = {10.0};
        double out[1] = {kNaN};
        ASSERT_EQ(kalmo_model_solver_integrate(&options, cubicDecay, nullptr, x0, 1, 0.0, 0.0, 100.0, out), 1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(out[0], exact, 1e-5 * exact);
    }
}

TEST(EstimateStartStep, StaysWithinTheLimitsAndTheSpan) {
    using kalmo::DerivativeFunction;
    using kalmo::SolverOptions;
    using kalmo_test::one;
    const DerivativeFunction decay = [](double, const Eigen::VectorXd& x) { return Eigen::VectorXd(-x); };
    const DerivativeFunction still = [](double, const Eigen::VectorXd& x) { return Eigen::VectorXd::Zero(x.size()).eval(); };
    const DerivativeFunction stiff = [](double, const Eigen::VectorXd& x) { return Eigen::VectorXd(-1e6 * x); };
    const DerivativeFunction notANumber = [](double, const Eigen::VectorXd&) { return one(kNaN); };
    // Finite at the start only: the estimate's trial point is NaN.
    const DerivativeFunction onlyAtStart = [](double t, const Eigen::VectorXd&) { return one(t == 0.0 ? -1.0 : kNaN); };
    const auto limits = [](double minStep, double maxStep) {
        SolverOptions o;
        o.minStep = minStep;
        o.maxStep = maxStep;
        return o;
    };
    const struct {
        const char* name;
        DerivativeFunction F;
        double x0, tEnd;
        SolverOptions options;
        double atMost;  // besides the span and maxStep
    } cases[] = {
        {"a slow decay over a long span", decay, 1.0, 1e6, SolverOptions{}, 1.0},
        {"a constant state", still, 2.0, 1e6, SolverOptions{}, 1e6},
        {"a stiff decay, minStep above the estimate", stiff, 1.0, 10.0, limits(0.5, 0.0), 10.0},
        {"maxStep below the estimate", decay, 1.0, 1e6, limits(1e-12, 1e-3), 1.0},
        {"a span below the estimate", decay, 1.0, 1e-11, SolverOptions{}, 1.0},
        {"a span below minStep", decay, 1.0, 1e-13, SolverOptions{}, 1.0},
        {"a span beyond the largest double", decay, 1.0, kInf, SolverOptions{}, 1.0},
        {"NaN at the start", notANumber, 1.0, 10.0, SolverOptions{}, 10.0},
        {"NaN at the trial point", onlyAtStart, 1.0, 10.0, SolverOptions{}, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double h = kalmo::estimateStartStep(c.F, one(c.x0), 0.0, c.tEnd, 1e-6, 4, c.options);
        ASSERT_TRUE(std::isfinite(h));
        EXPECT_GT(h, 0.0);
        EXPECT_LE(h, c.tEnd);
        EXPECT_LE(h, c.atMost);
        if (c.options.maxStep > 0.0) {
            EXPECT_LE(h, c.options.maxStep);
        }
        if (c.tEnd >= c.options.minStep) {
            EXPECT_GE(h, c.options.minStep);
        }
    }
}

}  // namespace
