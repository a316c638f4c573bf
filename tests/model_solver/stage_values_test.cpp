// The built-in methods test every stage's time and state before the model's
// derivative sees them: a stage or a difference state that leaves the finite
// range rejects the trial step, and where the step can no longer be shortened
// it is the method's failure, with the text its non-finite derivative gives.
// The IDA and DDASKR backends test the points their integrators ask for before
// the model's derivative or residual sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kalmo_model_solver.h"

namespace {

// A derivative of one state that notes every call with a non-finite time or
// state; slope is its value at every finite point (NaN: -x, a decay).
struct Spy {
    double slope = 0.0;
    int nonFiniteCalls = 0;
};

void spied(double t, const double* x, int, double* dx, void* user) {
    auto* spy = static_cast<Spy*>(user);
    if (!std::isfinite(t) || !std::isfinite(x[0])) ++spy->nonFiniteCalls;
    dx[0] = std::isnan(spy->slope) ? -x[0] : spy->slope;
}

TEST(StageValues, NeverReachTheDerivativeWhenNotFinite) {
    constexpr double kDecay = std::numeric_limits<double>::quiet_NaN();
    constexpr double kLargest = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        const char* method;
        double slope;
        double x0, h, tEnd;
        const char* failure;  // the method's own text after " message="
    };
    const Case cases[] = {
        // The second stage state 0 + 100 (1e308 / 5) overflows.
        {"ode45 stage state", "ode45", 1e308, 0.0, 100.0, 100.0, "function returned NaN or Inf"},
        // The third stage time 3 h / 10 overflows in 3 h.
        {"ode45 stage time", "ode45", 0.0, 0.0, 1e308, 1.7e308, "function returned NaN or Inf"},
        {"rk4 stage state", "rk4", 1e308, 0.0, 100.0, 100.0, "non-finite derivative in fixed RK4 stage"},
        // x + 1e-6 |x| overflows in the Jacobian's difference.
        {"ode23s jacobian difference", "ode23s", 0.0, kLargest, 0.1, 1.0, "computed NaN or Inf matrix"},
        // W = I: x + (h / 2) k1 = 50 * 1e308 overflows.
        {"ode23s middle stage", "ode23s", 1e308, 0.0, 100.0, 100.0, "function returned NaN or Inf"},
        // x + (h / 2) k1 = 1e308 is finite, x + h k2 = 2e308 is not.
        {"ode23s new state", "ode23s", 1e308, 0.0, 2.0, 2.0, "computed NaN or Inf state"},
        // The first stage state h gamma 1e308 overflows.
        {"ode45s stage state", "ode45s", 1e308, 0.0, 100.0, 100.0, "non-finite nonlinear residual at stage 0"},
        // The first stage (h gamma 1e308) is finite and solved at once; the
        // second predictor state h 0.42467388 1e308 is not.
        {"ode45s predictor state", "ode45s", 1e308, 0.0, 5.0, 5.0, "non-finite predictor at stage 1"},
        // The scale |x| / h of the stage Jacobian's difference overflows.
        {"ode45s jacobian difference", "ode45s", kDecay, 1e300, 1e-10, 1.0, "non-finite nonlinear jacobian at stage 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A smallest step above a tenth of h: the first trial cannot be shortened.
        KalmoModelSolverOptions options{};
        options.solver = c.method;
        options.minStep = 0.5 * c.h;
        Spy spy;
        spy.slope = c.slope;
        const double x0[1] = {c.x0};
        double out[1] = {-1.0};
        EXPECT_EQ(kalmo_model_solver_integrate(&options, spied, &spy, x0, 1, 0.0, c.h, c.tEnd, out), 0);
        const std::string text = kalmo_model_solver_last_error();
        EXPECT_NE(text.find(std::string("status=NonFiniteValue message=") + c.failure + " t=0 "), std::string::npos)
            << text;
        EXPECT_EQ(spy.nonFiniteCalls, 0);
        EXPECT_EQ(out[0], -1.0);

        // With the default smallest step the trials are shortened instead;
        // whether the run then ends or fails, the model never sees such a point.
        options.minStep = 0.0;
        Spy shortened;
        shortened.slope = c.slope;
        kalmo_model_solver_integrate(&options, spied, &shortened, x0, 1, 0.0, c.h, c.tEnd, out);
        EXPECT_EQ(shortened.nonFiniteCalls, 0);
    }
}

// A residual y' = slope that notes every call with a non-finite time, state or
// derivative.
int spiedResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* spy = static_cast<Spy*>(user);
    if (!std::isfinite(t) || !std::isfinite(y[0]) || !std::isfinite(yp[0])) ++spy->nonFiniteCalls;
    r[0] = yp[0] - spy->slope;
    return 1;
}

TEST(StageValues, TheIntegratorBackendsNeverHandTheModelANonFinitePoint) {
    // y' = 1e308 from 0 over [0, 10]: the state leaves the finite range within
    // the first time unit, and the integrators' predictions and Newton
    // iterates go beyond it first. Each run fails; the model never sees one
    // of those points.
    struct Case {
        const char* method;
        bool residual;
    };
    const Case cases[] = {{"ida", false}, {"ddaskr", false}, {"ida", true}, {"ddaskr", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << (c.residual ? " residual" : " derivative"));
        KalmoModelSolverOptions options{};
        options.solver = c.method;
        Spy spy;
        spy.slope = 1e308;
        const double x0[1] = {0.0};
        const double xp0[1] = {spy.slope};
        double out[1] = {-1.0};
        const int ok = c.residual ? kalmo_model_solver_integrate_residual(&options, spiedResidual, &spy, x0, xp0,
                                                                          nullptr, 1, 0.0, 0.0, 10.0, out, nullptr)
                                  : kalmo_model_solver_integrate(&options, spied, &spy, x0, 1, 0.0, 0.0, 10.0, out);
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(spy.nonFiniteCalls, 0);
        EXPECT_EQ(out[0], -1.0);
    }
}

}  // namespace
