// The step-control toolkit: input check order, error norm, controller, and
// the closer of the last sliver before the end time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "method_test_support.h"
#include "step_control.h"

namespace kalmo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using kalmo_test::vec;

// Each faulty case is reported by the check it reaches first. An empty x0 wins over a NaN h. A
// zero h wins over a zero T. A backward span wins over a zero minStep. The option checks come
// last, in the order of the table.
TEST(ValidateSolverInput, ReportsTheFirstFailingCheck) {
    const SolverOptions ok;
    SolverOptions minZero = ok, minNaN = ok, maxNegative = ok, maxInf = ok, minAboveMax = ok, noSteps = ok,
                  noRejects = ok, maxZero = ok;
    minZero.minStep = 0.0;
    minNaN.minStep = kNaN;
    maxNegative.maxStep = -1.0;
    maxInf.maxStep = kInf;
    minAboveMax.maxStep = 1e-13;  // minStep 1e-12
    noSteps.maxSteps = 0;
    noRejects.maxRejectedSteps = -1;
    maxZero.maxStep = 0.0;
    const Eigen::VectorXd x = vec({1.0, 2.0});
    const struct {
        Eigen::VectorXd x0;
        double t0, h, tEnd, T;
        SolverOptions options;
        // The span t0 == tEnd = 1 is accepted, and so is maxStep 0. These are the only two cases
        // with a null message.
        const char* message;  // null: accepted
    } cases[] = {
        {Eigen::VectorXd(), 0, kNaN, 1, 1e-6, ok, "x0 is empty"},
        {vec({1.0, kNaN}), 0, 0.1, 1, 1e-6, ok, "input contains NaN or Inf"},
        {x, kInf, 0.1, 1, 1e-6, ok, "input contains NaN or Inf"},
        {x, 0, kNaN, 1, 1e-6, ok, "input contains NaN or Inf"},
        {x, 0, 0.1, kNaN, 1e-6, ok, "input contains NaN or Inf"},
        {x, 0, 0.1, 1, kInf, ok, "input contains NaN or Inf"},
        {x, 0, 0.0, 1, 0.0, ok, "step size h must be positive"},
        {x, 0, -1.0, 1, 1e-6, ok, "step size h must be positive"},
        {x, 0, 0.1, 1, 0.0, ok, "tolerance T must be positive"},
        {x, 2, 0.1, 1, 1e-6, minZero, "backward integration is not supported"},
        {x, 0, 0.1, 1, 1e-6, minZero, "minStep must be positive"},
        {x, 0, 0.1, 1, 1e-6, minNaN, "minStep must be positive"},
        {x, 0, 0.1, 1, 1e-6, maxNegative, "maxStep must be non-negative"},
        {x, 0, 0.1, 1, 1e-6, maxInf, "maxStep must be non-negative"},
        {x, 0, 0.1, 1, 1e-6, minAboveMax, "maxStep must be greater than or equal to minStep"},
        {x, 0, 0.1, 1, 1e-6, noSteps, "maxSteps and maxRejectedSteps must be positive"},
        {x, 0, 0.1, 1, 1e-6, noRejects, "maxSteps and maxRejectedSteps must be positive"},
        {x, 0, 0.1, 1, 1e-6, maxZero, nullptr},
        {x, 1, 0.1, 1, 1e-6, ok, nullptr},
    };
    for (const auto& c : cases) {
        // Starting from "untouched" means an accepted case that fails prints whatever text the
        // validator wrote, if any.
        std::string message = "untouched";
        const bool accepted = validateSolverInput(c.x0, c.t0, c.h, c.tEnd, c.T, c.options, message);
        if (c.message == nullptr) {
            EXPECT_TRUE(accepted) << message;
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(NormalizedLocalError, ScalesByTheLargerStateAndTolerance) {
    // |e| / ((max(|y0|, |y1|) + 1) T), largest entry wins.
    EXPECT_DOUBLE_EQ(normalizedLocalError(vec({1e-6, -4e-6}), vec({1.0, -3.0}), vec({0.5, 1.0}), 1e-6), 1.0);
    EXPECT_DOUBLE_EQ(normalizedLocalError(vec({3e-6}), vec({0.0}), vec({-2.0}), 1e-6), 1.0);
    EXPECT_DOUBLE_EQ(normalizedLocalError(vec({1e-3}), vec({0.0}), vec({0.0}), 1e-3), 1.0);
    // Empty vectors give 0. Mismatched sizes, a NaN state or an infinite error all give infinity
    // rather than a small norm.
    EXPECT_EQ(normalizedLocalError(Eigen::VectorXd(), Eigen::VectorXd(), Eigen::VectorXd(), 1e-6), 0.0);
    EXPECT_EQ(normalizedLocalError(vec({1.0}), vec({1.0, 2.0}), vec({1.0}), 1e-6), kInf);
    EXPECT_EQ(normalizedLocalError(vec({1.0}), vec({1.0}), vec({kNaN}), 1e-6), kInf);
    EXPECT_EQ(normalizedLocalError(vec({kInf}), vec({1.0}), vec({1.0}), 1e-6), kInf);
}

TEST(BoundedStep, ClampsTheFactorAndTheStep) {
    SolverOptions options;
    // With error 0 the factor is the largest growth, 5. With error 1e12 it is 0.8 · 1e12^-0.2 ≈
    // 0.0032, which is raised to the floor of a tenth. With error 1 only the safety factor is
    // left: 2 · 0.8 = 1.6.
    EXPECT_DOUBLE_EQ(boundedStep(1.0, 1.0, 0.0, 0.2, 0.8, options), 5.0);          // error 0: largest growth
    EXPECT_DOUBLE_EQ(boundedStep(1.0, 1.0, 1e12, 0.2, 0.8, options), 0.1);         // at most a tenth
    EXPECT_DOUBLE_EQ(boundedStep(2.0, 1.0, 1.0, 0.25, 0.8, options), 1.6);         // safety alone
    EXPECT_NEAR(boundedStep(1.0, 1.0, std::pow(0.4, 5.0), 0.2, 0.8, options), 2.0, 1e-14);  // 0.8 (1/0.4^5)^0.2
    // A non-finite step, second argument or error yields 0, as does a step of 1e308 that would
    // overflow when grown fivefold.
    EXPECT_EQ(boundedStep(1.0, 1.0, kInf, 0.2, 0.8, options), 0.0);
    EXPECT_EQ(boundedStep(kNaN, 1.0, 0.5, 0.2, 0.8, options), 0.0);
    EXPECT_EQ(boundedStep(1.0, kNaN, 0.5, 0.2, 0.8, options), 0.0);
    EXPECT_EQ(boundedStep(1e308, 1.0, 0.0, 0.2, 0.8, options), 0.0);               // overflowing step
    // maxStep caps the grown step, so 5 becomes 0.3. 0.1 · 0.8 = 0.08 is already below the cap and
    // stays as it is.
    options.maxStep = 0.3;
    EXPECT_DOUBLE_EQ(boundedStep(1.0, 1.0, 0.0, 0.2, 0.8, options), 0.3);
    EXPECT_DOUBLE_EQ(boundedStep(0.1, 1.0, 1.0, 0.2, 0.8, options), 0.08);
}

// A NaN step becomes 0. A remaining span that is positive and finite lowers the step, while an
// infinite or negative remaining span is ignored. maxStep lowers the step as well, and the smaller
// bound wins.
TEST(ClampStepToOptions, LowersToMaxStepAndRemaining) {
    SolverOptions options;
    EXPECT_EQ(clampStepToOptions(kNaN, 1.0, options), 0.0);
    EXPECT_EQ(clampStepToOptions(0.5, 1.0, options), 0.5);
    EXPECT_EQ(clampStepToOptions(0.5, 0.25, options), 0.25);
    EXPECT_EQ(clampStepToOptions(0.5, kInf, options), 0.5);
    EXPECT_EQ(clampStepToOptions(0.5, -1.0, options), 0.5);
    options.maxStep = 0.3;
    EXPECT_EQ(clampStepToOptions(0.5, 1.0, options), 0.3);
    EXPECT_EQ(clampStepToOptions(0.5, 0.2, options), 0.2);
}

// The result is epsilon times the larger magnitude: -1e4 and 2 give eps · 1e4. Both ends at 0 give
// 0.
TEST(EndpointTolerance, IsTheRoundOffOfAComputedTime) {
    // eps times the larger magnitude: one or two units in the last place.
    constexpr double eps = std::numeric_limits<double>::epsilon();
    EXPECT_EQ(endpointTolerance(0.0, 1.0), eps);
    EXPECT_EQ(endpointTolerance(-1e4, 2.0), eps * 1e4);
    EXPECT_EQ(endpointTolerance(0.0, 0.0), 0.0);
}

// The trace is closed only when t equals tEnd exactly. An existing sample at tEnd is kept with its
// own state, and otherwise (tEnd, x) is appended. t itself is left unchanged.
TEST(FinishIfAtEndpoint, ClosesOnlyAtTheEndItself) {
    const Eigen::VectorXd x = vec({7.0});
    {   // the last sample sits at the end already: kept as it is
        double t = 1.0;
        std::vector<StepData> trace{{0.0, vec({1.0})}, {1.0, vec({2.0})}};
        EXPECT_TRUE(finishIfAtEndpoint(t, 1.0, x, trace));
        EXPECT_EQ(t, 1.0);
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace.back().t, 1.0);
        EXPECT_EQ(trace.back().x[0], 2.0);
    }
    {   // the last sample lies earlier: (tEnd, x) is appended
        double t = 1.0;
        std::vector<StepData> trace{{0.5, vec({1.0})}};
        EXPECT_TRUE(finishIfAtEndpoint(t, 1.0, x, trace));
        ASSERT_EQ(trace.size(), 2u);
        EXPECT_EQ(trace.back().t, 1.0);
        EXPECT_EQ(trace.back().x[0], 7.0);
    }
    {   // before the end, however closely, or past it: nothing changes
        // The neighbouring doubles just below and just above 1 are rejected too, although each
        // lies within endpointTolerance of 1.
        for (double start : {1.0 - 1e-12, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 1.0 + 1e-13}) {
            double t = start;
            std::vector<StepData> trace{{0.5, vec({1.0})}};
            EXPECT_FALSE(finishIfAtEndpoint(t, 1.0, x, trace));
            EXPECT_EQ(t, start);
            EXPECT_EQ(trace.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace kalmo
