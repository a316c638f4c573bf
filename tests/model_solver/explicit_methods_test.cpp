// The explicit built-in methods called directly: Dormand-Prince with step
// doubling ("ode45") and the fixed-step classic Runge-Kutta method ("rk4").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixed_rk4.h"
#include "method_test_support.h"
#include "ode45.h"
#include "test_models.h"

namespace kalmo {
namespace {

using kalmo_test::CallCount;
using kalmo_test::one;
using kalmo_test::wrap;

TEST(DormandPrinceStep, IsFifthOrderOnAPolynomial) {
    // x' = 5 t^4 is integrated exactly by a fifth-order step: x(t+h) - x(t) = (t+h)^5 - t^5.
    const DerivativeFunction F = [](double t, const Eigen::VectorXd&) { return one(5.0 * std::pow(t, 4.0)); };
    Eigen::VectorXd y5, y4;
    ASSERT_TRUE(dormandPrinceStep(F, one(0.0), 1.0, 0.5, y5, y4));
    EXPECT_NEAR(y5[0], std::pow(1.5, 5.0) - 1.0, 1e-13);
    EXPECT_GT(std::abs(y4[0] - y5[0]), 1e-6);  // the embedded solution is one order lower
}

TEST(ODE45, GrowsTheStepFivefoldOnAConstantState) {
    CallCount count;
    const DerivativeFunction F = wrap(kalmo_test::still, &count, 1);
    double h = 1e-3;
    const SolverResult r = ODE45(F, one(3.0), 0.0, h, 1.0, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.message, "success");
    EXPECT_EQ(r.steps, 6);  // 1e-3, 5e-3, 0.025, 0.125, 0.625, then the rest 0.219
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(count.calls, 6 * 21);
    EXPECT_EQ(h, 0.0);  // the last step landed on tEnd exactly
    EXPECT_EQ(r.t, 1.0);
    EXPECT_EQ(r.x[0], 3.0);
    EXPECT_EQ(r.lastError, 0.0);
    ASSERT_EQ(r.trace.size(), 13u);
    const double expectedTimes[] = {0.0, 5e-4, 1e-3, 3.5e-3, 6e-3, 0.0185, 0.031, 0.0935, 0.156, 0.4685, 0.781};
    for (int i = 0; i < 11; ++i) EXPECT_NEAR(r.trace[i].t, expectedTimes[i], 1e-15) << i;
    EXPECT_EQ(r.trace.back().t, 1.0);
    for (int i = 1; i < 13; ++i) EXPECT_GT(r.trace[i].t, r.trace[i - 1].t);
}

TEST(ODE45, MatchesExponentialDecayWithinTolerance) {
    double h = 0.1;
    const SolverResult r = ODE45(wrap(kalmo_test::decay, nullptr, 1), one(1.0), 0.0, h, 2.0, 1e-8, SolverOptions{});
    ASSERT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.t, 2.0);
    EXPECT_NEAR(r.x[0], std::exp(-2.0), 1e-8);
    for (const StepData& s : r.trace) EXPECT_NEAR(s.x[0], std::exp(-s.t), 1e-8) << s.t;
}

TEST(ODE45, KeepsMaxStepAndStopsAtTheStepLimit) {
    SolverOptions options;
    options.maxStep = 0.01;
    options.maxSteps = 30;
    double h = 0.5;
    const SolverResult r = ODE45(wrap(kalmo_test::still, nullptr, 1), one(1.0), 0.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::MaxStepsExceeded);
    EXPECT_EQ(r.message, "maximum step count exceeded");
    EXPECT_EQ(r.steps, 30);
    EXPECT_NEAR(r.t, 0.3, 1e-12);
    EXPECT_EQ(h, 0.01);
    EXPECT_TRUE(r.trace.empty());
}

TEST(ODE45, EmptyIntervalSucceedsAtOnce) {
    SolverOptions options;
    options.maxStep = 0.05;
    double h = 0.1;
    const SolverResult r = ODE45(wrap(kalmo_test::decay, nullptr, 1), one(2.0), 1.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.steps, 0);
    ASSERT_EQ(r.trace.size(), 1u);
    EXPECT_EQ(r.trace[0].t, 1.0);
    EXPECT_EQ(h, 0.05);
}

TEST(ODE45, TakesASliverShorterThanMinStepInOneStep) {
    SolverOptions options;
    options.minStep = 1e-6;
    double h = 1.0 - 5e-7;  // leaves 5e-7 before tEnd
    const SolverResult r = ODE45(wrap(kalmo_test::still, nullptr, 1), one(1.0), 0.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.steps, 2);
    EXPECT_EQ(r.t, 1.0);
}

TEST(ODE45, ReportsNonFiniteValues) {
    double h = 0.1;
    SolverResult r = ODE45(wrap(kalmo_test::notANumber, nullptr, 1), one(1.0), 0.0, h, 1.0, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
    EXPECT_EQ(r.message, "function returned NaN or Inf");
    EXPECT_EQ(r.t, 0.0);
    EXPECT_TRUE(r.trace.empty());

    // NaN only at t + h/2 of the second step, a stage time of its half steps
    // alone. With a smallest step above a tenth of the step the trial cannot
    // be shortened, and the run ends there.
    const DerivativeFunction halfOnly = [](double t, const Eigen::VectorXd&) {
        return one(std::abs(t - 0.75) < 1e-12 ? std::numeric_limits<double>::quiet_NaN() : 0.0);
    };
    h = 0.5;
    SolverOptions options;
    options.maxStep = 0.5;
    options.minStep = 0.3;
    r = ODE45(halfOnly, one(1.0), 0.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
    EXPECT_EQ(r.message, "non-finite half-step state");
    EXPECT_EQ(r.t, 0.5);  // the last accepted step
    EXPECT_EQ(r.steps, 1);
    EXPECT_EQ(r.rejected, 0);

    // With the default smallest step the trial is rejected and a shorter one
    // avoids the point: the run reaches the end with the state unchanged.
    h = 0.5;
    options.minStep = SolverOptions{}.minStep;
    r = ODE45(halfOnly, one(1.0), 0.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::Success) << r.message;
    EXPECT_EQ(r.t, 1.0);
    EXPECT_EQ(r.x[0], 1.0);
    EXPECT_GE(r.rejected, 1);
}

TEST(ODE45, ReportsTheInputCheck) {
    double h = 0.0;
    const SolverResult r = ODE45(wrap(kalmo_test::still, nullptr, 1), one(1.0), 0.0, h, 1.0, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::InvalidInput);
    EXPECT_EQ(r.message, "step size h must be positive");
    EXPECT_TRUE(r.trace.empty());
}

TEST(ODE45, FailsWhenTheStepCollapses) {
    // A derivative that is finite but wildly different on the half steps keeps rejecting.
    const DerivativeFunction jumpy = [](double t, const Eigen::VectorXd&) {
        return one(std::fmod(t * 1e9, 2.0) < 1.0 ? 1e30 : -1e30);
    };
    SolverOptions options;
    options.minStep = 1e-3;
    double h = 0.1;
    const SolverResult r = ODE45(jumpy, one(0.0), 0.0, h, 1.0, 1e-6, options);
    EXPECT_EQ(r.status, SolverStatus::StepSizeTooSmall);
    EXPECT_EQ(r.message, "step size became too small");
    EXPECT_GT(r.rejected, 0);
}

TEST(IntegrateFixedRk4, ShortensTheLastStep) {
    const double x0[1] = {1.0};
    const SolverResult r = integrateFixedRk4(kalmo_test::decay, nullptr, x0, 1, 0.0, 0.375, 1.0, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.steps, 3);
    ASSERT_EQ(r.trace.size(), 4u);
    EXPECT_EQ(r.trace[1].t, 0.375);
    EXPECT_EQ(r.trace[2].t, 0.75);
    EXPECT_EQ(r.trace[3].t, 1.0);
    EXPECT_EQ(r.t, 1.0);
    // One classic step of x' = -x multiplies by 1 - h + h^2/2 - h^3/6 + h^4/24.
    const auto factor = [](double h) { return 1 - h + h * h / 2 - h * h * h / 6 + h * h * h * h / 24; };
    EXPECT_NEAR(r.x[0], factor(0.375) * factor(0.375) * factor(0.25), 1e-15);
}

TEST(IntegrateFixedRk4, StopsAtTheStepLimitWithItsSamples) {
    SolverOptions options;
    options.maxSteps = 5;
    const double x0[1] = {1.0};
    const SolverResult r = integrateFixedRk4(kalmo_test::still, nullptr, x0, 1, 0.0, 0.1, 1.0, options);
    EXPECT_EQ(r.status, SolverStatus::MaxStepsExceeded);
    EXPECT_EQ(r.message, "maximum fixed RK4 step count exceeded");
    EXPECT_EQ(r.steps, 5);
    EXPECT_EQ(r.trace.size(), 6u);
}

TEST(IntegrateFixedRk4, ReportsBadStepsAndNonFiniteValues) {
    const double x0[1] = {1.0};
    SolverResult r = integrateFixedRk4(kalmo_test::still, nullptr, x0, 1, 0.0, 0.0, 1.0, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::InvalidInput);
    EXPECT_EQ(r.message, "fixed RK4 step size must be positive");
    EXPECT_EQ(r.trace.size(), 1u);

    r = integrateFixedRk4(kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
    EXPECT_EQ(r.message, "non-finite derivative in fixed RK4 stage");
    EXPECT_EQ(r.t, 0.0);

    const double huge[1] = {5e307};  // stages stay finite, their weighted sum does not
    const auto grow = [](double, const double* x, int, double* dx, void*) { dx[0] = x[0]; };
    r = integrateFixedRk4(grow, nullptr, huge, 1, 0.0, 1.0, 5.0, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
    EXPECT_EQ(r.message, "non-finite state after fixed RK4 step");
    EXPECT_EQ(r.t, 0.0);
}

TEST(IntegrateFixedRk4, EmptyIntervalTakesNoStep) {
    const double x0[1] = {4.0};
    const SolverResult r = integrateFixedRk4(kalmo_test::decay, nullptr, x0, 1, 2.0, 0.1, 2.0, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.t, 2.0);
    EXPECT_EQ(r.trace.size(), 1u);
}

TEST(IntegrateFixedRk4, ASpanOfOneUnitInTheLastPlaceIsOneStep) {
    const double x0[1] = {4.0};
    const double tEnd = std::nextafter(2.0, 3.0);
    const SolverResult r = integrateFixedRk4(kalmo_test::decay, nullptr, x0, 1, 2.0, 0.1, tEnd, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::Success);
    EXPECT_EQ(r.steps, 1);
    EXPECT_EQ(r.t, tEnd);
    ASSERT_EQ(r.trace.size(), 2u);
    EXPECT_EQ(r.trace.back().t, tEnd);
    // One step of h = 4.4e-16 on x' = -x: x0 (1 - h) up to rounding.
    EXPECT_NEAR(r.x[0], 4.0 * (1.0 - (tEnd - 2.0)), 1e-15);
    EXPECT_LT(r.x[0], 4.0);
}

}  // namespace
}  // namespace kalmo
