#include "ode45.h"

#include <algorithm>

#include "adaptive_loop.h"

namespace kalmo {
namespace {

constexpr double kExponent = 0.2;

// Coupling coefficients of the Dormand-Prince pair; w are the weights of the
// fifth-order solution (the seventh stage's row), v those of the fourth-order one.
constexpr double a21 = 1.0 / 5.0;
constexpr double a31 = 3.0 / 40.0, a32 = 9.0 / 40.0;
constexpr double a41 = 44.0 / 45.0, a42 = -56.0 / 15.0, a43 = 32.0 / 9.0;
constexpr double a51 = 19372.0 / 6561.0, a52 = -25360.0 / 2187.0, a53 = 64448.0 / 6561.0, a54 = -212.0 / 729.0;
constexpr double a61 = 9017.0 / 3168.0, a62 = -355.0 / 33.0, a63 = 46732.0 / 5247.0, a64 = 49.0 / 176.0,
                 a65 = -5103.0 / 18656.0;
constexpr double w1 = 35.0 / 384.0, w3 = 500.0 / 1113.0, w4 = 125.0 / 192.0, w5 = -2187.0 / 6784.0,
                 w6 = 11.0 / 84.0;
constexpr double v1 = 5179.0 / 57600.0, v3 = 7571.0 / 16695.0, v4 = 393.0 / 640.0, v5 = -92097.0 / 339200.0,
                 v6 = 187.0 / 2100.0, v7 = 1.0 / 40.0;

// Where a Dormand-Prince step met its first non-finite value, if anywhere.
enum class StepValues { Finite, StartNotFinite, StageNotFinite };

// The step of dormandPrinceStep, telling a derivative that is not finite at
// the start point (t, x) itself, which no shorter step avoids, from a later
// stage that is not.
StepValues dormandPrinceStages(const DerivativeFunction& F, const Eigen::VectorXd& x, double t, double h,
                               Eigen::VectorXd& y5, Eigen::VectorXd& y4) {
    // Each stage is tested before the derivative is evaluated there, each
    // derivative right after: the first non-finite value ends the step.
    const auto stage = [&F](double ts, const Eigen::VectorXd& xs, Eigen::VectorXd& k) {
        if (!isFiniteStage(ts, xs)) return false;
        k = F(ts, xs);
        return isFiniteVector(k);
    };
    Eigen::VectorXd k1, k2, k3, k4, k5, k6, k7, xs;
    if (!stage(t, x, k1)) return StepValues::StartNotFinite;
    xs = x + h * (a21 * k1);
    if (!stage(t + h / 5.0, xs, k2)) return StepValues::StageNotFinite;
    xs = x + h * (a31 * k1 + a32 * k2);
    if (!stage(t + 3.0 * h / 10.0, xs, k3)) return StepValues::StageNotFinite;
    xs = x + h * (a41 * k1 + a42 * k2 + a43 * k3);
    if (!stage(t + 4.0 * h / 5.0, xs, k4)) return StepValues::StageNotFinite;
    xs = x + h * (a51 * k1 + a52 * k2 + a53 * k3 + a54 * k4);
    if (!stage(t + 8.0 * h / 9.0, xs, k5)) return StepValues::StageNotFinite;
    xs = x + h * (a61 * k1 + a62 * k2 + a63 * k3 + a64 * k4 + a65 * k5);
    if (!stage(t + h, xs, k6)) return StepValues::StageNotFinite;
    y5 = x + h * (w1 * k1 + w3 * k3 + w4 * k4 + w5 * k5 + w6 * k6);
    // The seventh stage only serves the embedded solution; the next step
    // evaluates its own first stage.
    if (!stage(t + h, y5, k7)) return StepValues::StageNotFinite;
    y4 = x + h * (v1 * k1 + v3 * k3 + v4 * k4 + v5 * k5 + v6 * k6 + v7 * k7);
    return isFiniteVector(y4) ? StepValues::Finite : StepValues::StageNotFinite;
}

}  // namespace

bool dormandPrinceStep(const DerivativeFunction& F, const Eigen::VectorXd& x, double t, double h,
                       Eigen::VectorXd& y5, Eigen::VectorXd& y4) {
    return dormandPrinceStages(F, x, t, h, y5, y4) == StepValues::Finite;
}

SolverResult ODE45(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                   double T, const SolverOptions& options) {
    // A step is accepted when its embedded error and the differences to two
    // half steps are all within the tolerance; the state moves on by the two
    // half steps. A non-finite value of a trial shortens the step; only a
    // derivative that is not finite at the accepted point ends the run at once.
    const StepAttempt attempt = [&F, T](AdaptiveRun& run, double step) {
        Eigen::VectorXd y5, y4;
        switch (dormandPrinceStages(F, run.x, run.t, step, y5, y4)) {
            case StepValues::Finite:
                break;
            case StepValues::StartNotFinite:
                return StepAttemptResult::failed(SolverStatus::NonFiniteValue, "function returned NaN or Inf");
            case StepValues::StageNotFinite:
                return StepAttemptResult::nonFinite(SolverStatus::NonFiniteValue, "function returned NaN or Inf");
        }
        const Eigen::VectorXd d = y5 - y4;
        run.lastError = d.norm();
        double err = normalizedLocalError(d, run.x, y5, T);
        if (err > 1.0) {
            if (!isFiniteValue(err)) {
                return StepAttemptResult::failed(SolverStatus::NonFiniteValue, "computed NaN or Inf error");
            }
            return StepAttemptResult::rejected(err);
        }

        const SplitStep half = splitStep(run.t, step);
        Eigen::VectorXd a5, a4, b5, b4;
        if (!dormandPrinceStep(F, run.x, run.t, half.first, a5, a4) ||
            !dormandPrinceStep(F, a5, run.t + half.first, half.second, b5, b4)) {
            return StepAttemptResult::nonFinite(SolverStatus::NonFiniteValue, "non-finite half-step state");
        }
        err = std::max({err, normalizedLocalError(b5 - y5, run.x, b5, T), normalizedLocalError(a5 - a4, run.x, a5, T),
                        normalizedLocalError(b5 - b4, a5, b5, T)});
        if (!isFiniteValue(err)) {
            return StepAttemptResult::failed(SolverStatus::NonFiniteValue, "computed NaN or Inf error");
        }
        if (err > 1.0) return StepAttemptResult::rejected(err);

        const double tNew = run.t + step;
        if (half.timed) run.trace.push_back(StepData{run.t + half.first, std::move(a5)});
        run.trace.push_back(StepData{tNew, b5});
        run.x = std::move(b5);
        run.t = tNew;
        return StepAttemptResult::accepted(err);
    };
    return runAdaptiveLoop(x0, t0, h, tEnd, T, options, kExponent, attempt);
}

}  // namespace kalmo
