// The stiff built-in methods: the Rosenbrock method "ode23s" and the singly
// diagonally implicit method "ode45s", called directly and through the entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "kalmo_model_solver.h"
#include "method_test_support.h"
#include "ode23s.h"
#include "ode45s.h"
#include "ode45s_tableau.h"
#include "test_models.h"

namespace kalmo {
namespace {

using kalmo_test::CallCount;
using kalmo_test::one;
using kalmo_test::wrap;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kGamma = sdirk45::kGamma;  // the diagonal coefficient of every "ode45s" stage

KalmoModelSolverOptions withSolver(const char* name, double tolerance) {
    KalmoModelSolverOptions options{};
    options.solver = name;
    options.tolerance = tolerance;
    return options;
}

// Runs either method with its defaults (iter 6 for "ode45s").
using Method = std::function<SolverResult(const DerivativeFunction&, const Eigen::VectorXd&, double, double&, double,
                                          double, const SolverOptions&)>;
const Method kOde23s = ODE23s;
const Method kOde45s = [](const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                          double T, const SolverOptions& options) { return ODE45s(F, x0, t0, h, tEnd, 6, T, options); };

// A derivative that makes the first attempt of size h from (0, x0) fail.
struct FailureCase {
    const char* name;
    DerivativeFunction F;
    Eigen::VectorXd x0;
    double h;
    SolverStatus status;
    const char* message;
    double lastError;  // negative: not checked
};

// A run that failed in its first attempt ends where it started with the
// case's status and text, no step counted, no trace and the start step kept.
void expectFailedAtTheStart(const SolverResult& r, const FailureCase& c, double h) {
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.t, 0.0) << c.name;
    EXPECT_EQ(r.x, c.x0) << c.name;
    EXPECT_EQ(r.steps, 0) << c.name;
    EXPECT_EQ(r.rejected, 0) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
    EXPECT_TRUE(r.trace.empty()) << c.name;
    if (c.lastError >= 0.0) {
        EXPECT_DOUBLE_EQ(r.lastError, c.lastError) << c.name;
    }
}

TEST(StiffMethods, GrowTheStepFivefoldOnAConstantState) {
    const struct {
        const char* name;
        Method method;
        int callsPerStep;  // "ode23s": 2n + 5; "ode45s": three SDIRK steps of six stages,
                           // each a predictor and one residual that is exactly zero
        std::size_t samplesPerStep;
    } cases[] = {{"ode23s", kOde23s, 7, 1}, {"ode45s", kOde45s, 36, 2}};
    for (const auto& c : cases) {
        CallCount count;
        double h = 1e-3;
        const SolverResult r = c.method(wrap(kalmo_test::still, &count, 1), one(3.0), 0.0, h, 1.0, 1e-6, SolverOptions{});
        EXPECT_EQ(r.status, SolverStatus::Success) << c.name;
        EXPECT_EQ(r.message, "success");
        EXPECT_EQ(r.steps, 6) << c.name;  // 1e-3, 5e-3, 0.025, 0.125, 0.625, then the rest 0.219
        EXPECT_EQ(r.rejected, 0) << c.name;
        EXPECT_EQ(h, 0.0) << c.name;      // the last step landed on tEnd exactly
        EXPECT_EQ(count.calls, 6 * c.callsPerStep) << c.name;
        EXPECT_EQ(r.t, 1.0);
        EXPECT_EQ(r.x[0], 3.0);
        EXPECT_EQ(r.lastError, 0.0);
        ASSERT_EQ(r.trace.size(), 1 + 6 * c.samplesPerStep) << c.name;
        EXPECT_EQ(r.trace.back().t, 1.0);
        const double ends[] = {1e-3, 6e-3, 0.031, 0.156, 0.781};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(r.trace[(i + 1) * c.samplesPerStep].t, ends[i], 1e-15) << c.name;
    }
}

TEST(StiffMethods, MatchAnalyticSolutions) {
    // "ode23s" is of second order, so its global error is well above the
    // tolerance per step; "ode45s", of fifth order, stays near the tolerance.
    const struct {
        const char* method;
        double decayAccuracy, oscillatorAccuracy;
    } cases[] = {{"ode23s", 2e-6, 2e-5}, {"ode45s", 1e-8, 1e-8}};
    for (const auto& c : cases) {
        const KalmoModelSolverOptions options = withSolver(c.method, 1e-8);
        const double decay0[1] = {2.0};
        double decay1[1];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::decay, nullptr, decay0, 1, 0.0, 0.1, 3.0, decay1), 1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(decay1[0], 2.0 * std::exp(-3.0), c.decayAccuracy) << c.method;

        const double tEnd = 2.0 * std::numbers::pi + 1.0;
        const double osc0[2] = {1.0, 0.0};
        double osc1[2];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::oscillator, nullptr, osc0, 2, 0.0, 0.1, tEnd, osc1),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(osc1[0], std::cos(tEnd), c.oscillatorAccuracy) << c.method;
        EXPECT_NEAR(osc1[1], -std::sin(tEnd), c.oscillatorAccuracy) << c.method;
    }
}

TEST(StiffMethods, SolveRobertsonsProblem) {
    const double reference[3] = {0.71582707, 9.1855348e-6, 0.28416375};
    // The error norm is absolute below 1, so the small second concentration is
    // held to about 1e-6 / 9e-6 of itself per step; it is checked more loosely.
    const double relative[3] = {1e-4, 3e-4, 1e-4};
    for (const char* method : {"ode23s", "ode45s"}) {
        const KalmoModelSolverOptions options = withSolver(method, 1e-6);
        const double y0[3] = {1.0, 0.0, 0.0};
        double y[3];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::robertson, nullptr, y0, 3, 0.0, 1e-4, 40.0, y), 1)
            << kalmo_model_solver_last_error();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(y[i] / reference[i], 1.0, relative[i]) << method << " y" << i;
        EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-12) << method;  // the total is conserved
    }
}

TEST(StiffMethods, AgreeWithTightOde45OnVanDerPol) {
    const double x0[2] = {2.0, 0.0};
    const double tEnd = 100.0;  // past the first fast transition, near t = 81
    const KalmoModelSolverOptions tight = withSolver("ode45", 1e-12);
    double reference[2];
    ASSERT_EQ(kalmo_model_solver_integrate(&tight, kalmo_test::vanDerPol100, nullptr, x0, 2, 0.0, 1e-3, tEnd, reference),
              1);
    ASSERT_LT(reference[0], -1.0);  // on the lower slow branch
    for (const char* method : {"ode23s", "ode45s"}) {
        const KalmoModelSolverOptions options = withSolver(method, 1e-6);
        double x[2];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::vanDerPol100, nullptr, x0, 2, 0.0, 1e-3, tEnd, x), 1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(x[0], reference[0], 1e-4) << method;
        EXPECT_NEAR(x[1], reference[1], 1e-6) << method;
    }
}

// ---- "ode23s" -------------------------------------------------------------

TEST(ODE23s, PerturbsEachStateEntryByItsOwnIncrement) {
    // Entries above 1 in magnitude by 1e-6 of themselves, the others by 1e-6;
    // the time derivative at t -+ 1e-6, before t0 too.
    std::vector<std::pair<double, Eigen::VectorXd>> calls;
    const DerivativeFunction F = [&calls](double t, const Eigen::VectorXd& x) {
        calls.emplace_back(t, x);
        return Eigen::VectorXd::Zero(x.size()).eval();
    };
    Eigen::VectorXd x0(3);
    x0 << 1000.0, 0.5, 0.0;
    double h = 1.0;
    const SolverResult r = ODE23s(F, x0, 0.0, h, 1.0, 1e-6, SolverOptions{});
    ASSERT_EQ(r.status, SolverStatus::Success);
    ASSERT_EQ(calls.size(), 2u * 3 + 5);  // one attempt, accepted
    const double increments[3] = {1e-3, 1e-6, 1e-6};
    for (int j = 0; j < 3; ++j) {
        for (int side = 0; side < 2; ++side) {
            const auto& [t, x] = calls[2 * j + side];
            EXPECT_EQ(t, 0.0);
            const Eigen::VectorXd d = x - x0;
            for (int i = 0; i < 3; ++i) {
                if (i == j) {
                    EXPECT_NEAR(d[i], side == 0 ? increments[j] : -increments[j], 1e-12 * increments[j] + 1e-13)
                        << j;
                } else {
                    EXPECT_EQ(d[i], 0.0);
                }
            }
        }
    }
    EXPECT_EQ(calls[6].first, 1e-6);
    EXPECT_EQ(calls[7].first, -1e-6);
    EXPECT_EQ(calls[6].second, x0);
}

TEST(ODE23s, ReportsEachFailureOfItsAttempt) {
    // Derivatives keyed on the times of a first attempt with h = 1 from t = 0:
    // Jacobian and F0 at 0, time derivative at -+1e-6, F1 at 0.5, F2 at 1.
    const auto at = [](double when, double value) {
        return [when, value](double t, const Eigen::VectorXd& x) {
            return Eigen::VectorXd::Constant(x.size(), t == when ? value : 0.0).eval();
        };
    };
    const DerivativeFunction nanOffX0 = [](double, const Eigen::VectorXd& x) {
        return one(x[0] == 1.0 ? 0.0 : kNaN);
    };
    const DerivativeFunction nanAtStart = [](double t, const Eigen::VectorXd& x) {
        return one(t == 0.0 && x[0] == 1.0 ? kNaN : 0.0);
    };
    // W = I - h d J with J = diag(-1e10, 1/(h d)): its second pivot is rounding
    // noise far below the rank threshold set by the first.
    const DerivativeFunction singularW = [](double, const Eigen::VectorXd& x) {
        Eigen::VectorXd dx(2);
        dx << -1e10 * x[0], x[1] / 0.2928932188134524;
        return dx;
    };
    // Stage right-hand sides that overflow although every value is finite.
    const DerivativeFunction k2Overflow = [](double t, const Eigen::VectorXd&) {
        return one(t == 0.0 ? -1.5e308 : t == 0.5 ? 1.5e308 : 0.0);
    };
    const DerivativeFunction k3Overflow = [](double t, const Eigen::VectorXd&) {
        return one(t == 1e-6 ? -1e302 : t == 1.0 ? 1.7e308 : 0.0);
    };
    // Only the error failure carries a norm of its own (non-finite); the
    // others the previous attempt's, 0 before the first.
    const FailureCase cases[] = {
        {"NaN at a perturbed state", nanOffX0, one(1.0), 1.0, SolverStatus::NonFiniteValue,
         "computed NaN or Inf matrix", 0.0},
        {"NaN in F0", nanAtStart, one(1.0), 1.0, SolverStatus::NonFiniteValue, "function returned NaN or Inf", 0.0},
        {"NaN in F1", at(0.5, kNaN), one(1.0), 1.0, SolverStatus::NonFiniteValue, "function returned NaN or Inf", 0.0},
        {"NaN in F2", at(1.0, kNaN), one(1.0), 1.0, SolverStatus::NonFiniteValue, "computed NaN or Inf state", 0.0},
        {"singular W", singularW, Eigen::Vector2d(0.0, 1.0), 1.0, SolverStatus::SingularMatrix, "failed to solve W*K1",
         0.0},
        {"second stage overflows", k2Overflow, one(1.0), 1.0, SolverStatus::SingularMatrix, "failed to solve W*K2",
         0.0},
        {"third stage overflows", k3Overflow, one(1.0), 1.0, SolverStatus::SingularMatrix, "failed to solve W*K3",
         0.0},
        {"error overflows", at(100.0, 1.7e308), one(1.0), 100.0, SolverStatus::NonFiniteValue,
         "computed NaN or Inf error", kInf},
    };
    for (const FailureCase& c : cases) {
        // minStep above h/10: a trial with a non-finite value cannot be
        // shortened either, so every failure ends the run at once.
        SolverOptions options;
        options.minStep = 0.5 * c.h;
        double h = c.h;
        const SolverResult r = ODE23s(c.F, c.x0, 0.0, h, c.h, 1e-6, options);
        expectFailedAtTheStart(r, c, h);  // no retry with a smaller step
    }
}

// ---- "ode45s" -------------------------------------------------------------

TEST(ODE45s, ConvergesWithTwoIterationsPerStage) {
    // On x' = -x one correction solves a stage up to rounding; the second
    // iteration then passes the convergence test at its start.
    double h = 0.1;
    const SolverResult r = ODE45s(wrap(kalmo_test::decay, nullptr, 1), one(1.0), 0.0, h, 2.0, 2, 1e-8, SolverOptions{});
    ASSERT_EQ(r.status, SolverStatus::Success) << r.message;
    EXPECT_EQ(r.rejected, 0);
    EXPECT_NEAR(r.x[0], std::exp(-2.0), 1e-7);
    for (const StepData& s : r.trace) EXPECT_NEAR(s.x[0], std::exp(-s.t), 1e-7) << s.t;
}

TEST(ODE45s, RetriesFailedStageIterationsWithAQuarterStep) {
    // With one iteration a stage converges only when its predictor passes the
    // test, which on x' = -x at tolerance 1e-12 it does for no step down to
    // 4^-10: every attempt fails in its first stage after six evaluations
    // (predictor, residual, two for the Jacobian, one line-search trial, final residual).
    const struct {
        const char* name;
        double minStep;
        int maxRejectedSteps;
        SolverStatus status;
        const char* message;
        int rejected;
        double hAfter;
    } cases[] = {
        {"ten retries, the eleventh failure ends the run", 1e-12, 10000, SolverStatus::NonlinearNotConverged,
         "nonlinear iteration did not converge at stage 0", 10, std::pow(0.25, 10)},
        {"h/4 below minStep: no retry", 0.3, 10000, SolverStatus::NonlinearNotConverged,
         "nonlinear iteration did not converge at stage 0", 0, 1.0},
        {"retries count as rejected steps", 1e-12, 5, SolverStatus::MaxRejectedStepsExceeded,
         "maximum rejected step count exceeded", 5, std::pow(0.25, 5)},
    };
    for (const auto& c : cases) {
        SolverOptions options;
        options.minStep = c.minStep;
        options.maxRejectedSteps = c.maxRejectedSteps;
        CallCount count;
        double h = 1.0;
        const SolverResult r = ODE45s(wrap(kalmo_test::decay, &count, 1), one(1.0), 0.0, h, 1.0, 1, 1e-12, options);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.rejected, c.rejected) << c.name;
        EXPECT_EQ(r.steps, 0) << c.name;
        EXPECT_EQ(r.t, 0.0) << c.name;
        EXPECT_EQ(r.x[0], 1.0) << c.name;
        EXPECT_EQ(h, c.hAfter) << c.name;
        EXPECT_EQ(count.calls, 6 * (c.status == SolverStatus::MaxRejectedStepsExceeded ? c.rejected : c.rejected + 1))
            << c.name;
        EXPECT_TRUE(r.trace.empty()) << c.name;
        if (c.status == SolverStatus::NonlinearNotConverged) {
            // The residual norm after the last, unjudged correction is rounding
            // noise against the predictor's, gamma h^2 / (2 * 0.03 * 1e-12).
            EXPECT_LT(r.lastError, 1e-6 * kGamma * h * h / (2.0 * 0.03 * 1e-12)) << c.name;
        }
    }
}

TEST(ODE45s, ReportsEachStageFailure) {
    const double T = 1e-6;
    // From x0 = 0 with h = 1 the first predictor is F(0) = 1 and the first stage
    // state gamma * K; near it F = -1 + (x - gamma), elsewhere NaN, so every
    // damped trial state lies where the residual is NaN.
    const DerivativeFunction noDescent = [](double, const Eigen::VectorXd& x) {
        if (x[0] == 0.0) return one(1.0);
        return one(std::abs(x[0] - kGamma) < 1e-4 ? -1.0 + (x[0] - kGamma) : kNaN);
    };
    // The same stage, but F jumps by -+1e308 at the states of the Jacobian's differences.
    const DerivativeFunction cliff = [](double, const Eigen::VectorXd& x) {
        if (x[0] == 0.0) return one(1.0);
        if (std::abs(x[0] - kGamma) < 1e-7) return one(-1.0);
        return one(x[0] > kGamma ? 1e308 : -1e308);
    };
    // Residual Jacobian diag(1 + 1e10 gamma, ~0): rank deficient.
    const DerivativeFunction singular = [](double, const Eigen::VectorXd& x) {
        Eigen::VectorXd dx(2);
        dx << -1e10 * x[0], x[1] / kGamma;
        return dx;
    };
    const DerivativeFunction nanOffX0 = [](double, const Eigen::VectorXd& x) { return one(x[0] == 1.0 ? -1.0 : kNaN); };
    // Stage times with h = 1: 0.278, 0.949, -0.7, 0.257, 0.828, 0.722; the
    // predictors of the second and sixth stage at 0.703 and 0.278.
    const DerivativeFunction nanInSixthStage = [](double t, const Eigen::VectorXd& x) {
        return one(t > 0.72 && t < 0.725 ? kNaN : -x[0]);
    };
    const DerivativeFunction undefinedBeforeStart = [](double t, const Eigen::VectorXd& x) {
        return one(t < 0.0 ? kNaN : -x[0]);
    };
    const DerivativeFunction huge = [](double, const Eigen::VectorXd&) { return one(1e307); };
    const FailureCase cases[] = {
        {"line search", noDescent, one(0.0), 1.0, SolverStatus::NonlinearNotConverged,
         "nonlinear line search failed at stage 0", 2.0 / (2.0 * (0.03 * T))},
        {"jacobian", cliff, one(0.0), 1.0, SolverStatus::NonFiniteValue, "non-finite nonlinear jacobian at stage 0",
         2.0 / (2.0 * (0.03 * T))},
        {"singular correction", singular, Eigen::Vector2d(0.0, 1.0), 1.0, SolverStatus::SingularMatrix,
         "singular nonlinear correction matrix at stage 0", -1.0},
        {"residual of the first stage", nanOffX0, one(1.0), 1.0, SolverStatus::NonFiniteValue,
         "non-finite nonlinear residual at stage 0", 0.0},
        {"residual of the sixth stage", nanInSixthStage, one(1.0), 1.0, SolverStatus::NonFiniteValue,
         "non-finite nonlinear residual at stage 5", -1.0},
        {"predictor before the step", undefinedBeforeStart, one(1.0), 1.0, SolverStatus::NonFiniteValue,
         "non-finite predictor at stage 2", -1.0},
        // Every stage and predictor state is finite (at most 0.98 h 1e307) and
        // every residual exactly 0, measured against the infinite x + h K; the
        // solutions, about h 1e307, overflow.
        {"solution overflows", huge, one(0.0), 18.2, SolverStatus::NonFiniteValue, "computed NaN or Inf state", kInf},
    };
    for (const FailureCase& c : cases) {
        // minStep above h/4: a retriable failure ends the run at once too.
        SolverOptions options;
        options.minStep = 0.3 * c.h;
        double h = c.h;
        const SolverResult r = ODE45s(c.F, c.x0, 0.0, h, c.h, 6, T, options);
        expectFailedAtTheStart(r, c, h);
    }
}

TEST(ODE45s, NonFiniteStagesShortenTheStepDownToMinStep) {
    // A NaN residual is not retried with a quarter step: the trial is rejected
    // and shortened tenfold, and as no step avoids it (NaN wherever the state
    // differs from x0) the run fails with its text once the step would fall
    // below minStep: 1 down to 1e-12 is thirteen trials, twelve rejected.
    double h = 1.0;
    const DerivativeFunction nanOffX0 = [](double, const Eigen::VectorXd& x) { return one(x[0] == 1.0 ? -1.0 : kNaN); };
    const SolverResult r = ODE45s(nanOffX0, one(1.0), 0.0, h, 1.0, 6, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::NonFiniteValue);
    EXPECT_EQ(r.message, "non-finite nonlinear residual at stage 0");
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.steps, 0);
    EXPECT_EQ(r.rejected, 12);
}

TEST(ODE45s, ChecksItsIterationCountAfterTheInput) {
    double h = 0.0;
    SolverResult r = ODE45s(wrap(kalmo_test::still, nullptr, 1), one(1.0), 0.0, h, 1.0, 0, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::InvalidInput);
    EXPECT_EQ(r.message, "step size h must be positive");
    h = 0.1;
    r = ODE45s(wrap(kalmo_test::still, nullptr, 1), one(1.0), 0.0, h, 1.0, 0, 1e-6, SolverOptions{});
    EXPECT_EQ(r.status, SolverStatus::InvalidInput);
    EXPECT_EQ(r.message, "iter must be positive");
    EXPECT_EQ(r.t, 0.0);
    EXPECT_EQ(r.steps, 0);
    EXPECT_TRUE(r.trace.empty());
}

TEST(StiffMethods, ReportFailuresThroughTheEntryPoint) {
    const KalmoModelSolverOptions ode45s = withSolver("ode45s", 0.0);
    const double x0[1] = {1.0};
    double out[1] = {-7.0};
    // No step avoids the NaN: the trials from 0.1 down to 1e-12 are rejected
    // but the last, which cannot be shortened below minStep.
    EXPECT_EQ(kalmo_model_solver_integrate(&ode45s, kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ode45s): solver ode45s failed in [0, 1] status=NonFiniteValue message=non-finite "
                 "predictor at stage 0 t=0 lastError=0 steps=0 rejected=11");
    // The default method.
    EXPECT_EQ(kalmo_model_solver_integrate(nullptr, kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ode23s): solver ode23s failed in [0, 1] status=NonFiniteValue message=computed NaN "
                 "or Inf matrix t=0 lastError=0 steps=0 rejected=0");
    EXPECT_EQ(out[0], -7.0);
}

}  // namespace
}  // namespace kalmo
