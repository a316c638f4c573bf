// A trial step of an adaptive method that meets a non-finite stage time,
// stage state or derivative is rejected and shortened; the run fails with the
// trial's text only where the step can no longer be shortened.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "method_test_support.h"
#include "ode23s.h"
#include "ode45.h"
#include "ode45s.h"
#include "ode45s_tableau.h"

namespace kalmo {
namespace {

using kalmo_test::one;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Method = std::function<SolverResult(const DerivativeFunction&, const Eigen::VectorXd&, double, double&, double,
                                          double, const SolverOptions&)>;
const Method kOde45 = ODE45;
const Method kOde23s = ODE23s;
const Method kOde45s = [](const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                          double T, const SolverOptions& options) { return ODE45s(F, x0, t0, h, tEnd, 6, T, options); };

TEST(TrialRejection, ShortensATrialStepWithANonFiniteValue) {
    // Each derivative is x' = -rate x but NaN at one time of the first trial
    // from 0 with h = 1 (a stage, or the end of the trial), or wherever the
    // state would leave [0, 2]; a tenth of the step avoids it, and the run goes
    // on to the exact end state. Where the step can no longer be shortened the
    // run fails with the trial's own text at its last accepted point.
    const auto nanAt = [](double when, double rate = 1.0) {
        return [when, rate](double t, const Eigen::VectorXd& x) { return one(t == when ? kNaN : -rate * x[0]); };
    };
    const DerivativeFunction nanBeyondTwo = [](double, const Eigen::VectorXd& x) {
        return one(x[0] < 0.0 || x[0] > 2.0 ? kNaN : -x[0]);
    };
    const struct {
        const char* name;
        Method method;
        DerivativeFunction F;
        double x0;
        double rate;
        const char* text;
    } cases[] = {
        {"ode45 second stage", kOde45, nanAt(0.2), 1.0, 1.0, "function returned NaN or Inf"},
        // A constant state passes the full step's error test; the second stage
        // of the first half step lies at 0.1.
        {"ode45 half step", kOde45, nanAt(0.1, 0.0), 1.0, 0.0, "non-finite half-step state"},
        {"ode23s second stage", kOde23s, nanAt(0.5), 1.0, 1.0, "function returned NaN or Inf"},
        {"ode23s new state", kOde23s, nanAt(1.0), 1.0, 1.0, "computed NaN or Inf state"},
        {"ode45s predictor", kOde45s, nanAt(0.70272772), 1.0, 1.0, "non-finite predictor at stage 1"},
        {"ode45s stage", kOde45s, nanAt(sdirk45::c[1]), 1.0, 1.0, "non-finite nonlinear residual at stage 1"},
        // The third predictor state, about x0 + 1.2 h x0, leaves [0, 2].
        {"ode45s predictor state", kOde45s, nanBeyondTwo, 1.9, 1.0, "non-finite predictor at stage 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double h = 1.0;
        SolverResult r = c.method(c.F, one(c.x0), 0.0, h, 2.0, 1e-8, SolverOptions{});
        ASSERT_EQ(r.status, SolverStatus::Success) << r.message;
        EXPECT_GE(r.rejected, 1);
        EXPECT_EQ(r.t, 2.0);
        EXPECT_NEAR(r.x[0], c.x0 * std::exp(-2.0 * c.rate), 1e-6);

        SolverOptions options;
        options.minStep = 0.5;
        h = 1.0;
        r = c.method(c.F, one(c.x0), 0.0, h, 2.0, 1e-8, options);
        EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
        EXPECT_EQ(r.message, c.text);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.steps, 0);
        EXPECT_EQ(r.rejected, 0);
    }
}

TEST(TrialRejection, ADerivativeNotFiniteAtTheAcceptedPointEndsTheRunAtOnce) {
    // No shorter step avoids the start point itself: "ode45" and "ode23s"
    // evaluate there and fail with their first trial.
    const DerivativeFunction nanAtStart = [](double t, const Eigen::VectorXd& x) {
        return one(t == 0.0 && x[0] == 1.0 ? kNaN : -x[0]);
    };
    const struct {
        const char* name;
        Method method;
        const char* text;
    } cases[] = {
        {"ode45", kOde45, "function returned NaN or Inf"},
        {"ode23s", kOde23s, "function returned NaN or Inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double h = 1.0;
        const SolverResult r = c.method(nanAtStart, one(1.0), 0.0, h, 2.0, 1e-8, SolverOptions{});
        EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
        EXPECT_EQ(r.message, c.text);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.rejected, 0);
        EXPECT_EQ(h, 1.0);
    }
}

}  // namespace
}  // namespace kalmo
