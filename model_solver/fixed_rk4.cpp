/*
 * Integrates with the classic four-stage Runge–Kutta method at a fixed step h, clamped to
 * options.maxStep, from t0 towards tEnd, recording the start and every completed step in the
 * trace. Every ending, whether success, an invalid step, the step limit, a step too short to move
 * the time, or a non-finite value, goes through rk4Result. It returns the time and state reached,
 * the steps counted so far and the trace. The last step is shortened to the time that remains.
 */
#include "fixed_rk4.h"

#include <utility>

namespace kalmo {
namespace {

SolverResult rk4Result(SolverStatus status, const char* message, double t, Eigen::VectorXd&& x, std::int32_t steps,
                       std::vector<StepData>&& trace) {
    SolverResult result;
    result.t = t;
    result.x = std::move(x);
    result.status = status;
    result.steps = steps;
    result.message = message;
    result.trace = std::move(trace);
    return result;
}

}  // namespace

SolverResult integrateFixedRk4(KalmoModelSolverDerivative f, void* user, const double* x0, int n, double t0,
                               double h, double tEnd, const SolverOptions& options) {
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(x0, n);
    // The trace starts with the start state, so even an invalid step returns one sample.
    std::vector<StepData> trace{StepData{t0, x}};
    // Stage buffers, zero-filled once: the callback writes into them directly.
    Eigen::VectorXd k1 = Eigen::VectorXd::Zero(n), k2 = k1, k3 = k1, k4 = k1, stage = k1;

    if (!isFiniteValue(h) || h <= 0.0) {
        return rk4Result(SolverStatus::InvalidInput, "fixed RK4 step size must be positive", t0, std::move(x), 0,
                         std::move(trace));
    }
    // Example: h = 0.5 with maxStep 0.2 runs steps of 0.2.
    if (options.maxStep > 0.0 && h > options.maxStep) h = options.maxStep;

    std::int32_t steps = 0;
    double t = t0;
    while (!reachedTime(t, tEnd)) {
        // Tested before each step, so steps never exceeds maxSteps.
        if (steps >= options.maxSteps) {
            return rk4Result(SolverStatus::MaxStepsExceeded, "maximum fixed RK4 step count exceeded", t, std::move(x),
                             steps, std::move(trace));
        }
        double hs = h;
        const double remaining = tEnd - t;
        // Example: t = 0.9, tEnd = 1.0, h = 0.2 gives hs = 0.1.
        if (remaining < h) hs = remaining;
        // The step as taken; one too short to move the time would advance
        // only the state, and ends the run.
        if (isFiniteValue(hs) && hs > 0.0) hs = timeAdvance(t, stretchedToEnd(t, hs, tEnd));
        if (!isFiniteValue(hs) || hs <= 0.0) {
            return rk4Result(SolverStatus::StepSizeTooSmall, "fixed RK4 step became non-positive", t, std::move(x),
                             steps, std::move(trace));
        }

        // Each stage is tested before the callback sees it, and each
        // derivative right after: a non-finite one ends the run.
        const auto evaluate = [&](double ts, const Eigen::VectorXd& xs, Eigen::VectorXd& k) {
            if (!isFiniteStage(ts, xs)) return false;
            f(ts, xs.data(), n, k.data(), user);
            return isFiniteVector(k);
        };
        bool finite = evaluate(t, x, k1);
        if (finite) {
            stage = x + (hs / 2.0) * k1;
            finite = evaluate(t + hs / 2.0, stage, k2);
        }
        if (finite) {
            stage = x + (hs / 2.0) * k2;
            finite = evaluate(t + hs / 2.0, stage, k3);
        }
        if (finite) {
            stage = x + hs * k3;
            finite = evaluate(t + hs, stage, k4);
        }
        if (!finite) {
            // x has not been updated yet, so the state returned is the one at t, before this step.
            return rk4Result(SolverStatus::NonFiniteValue, "non-finite derivative in fixed RK4 stage", t,
                             std::move(x), steps, std::move(trace));
        }
        // The stage slopes are weighted 1, 2, 2, 1 over 6.
        x += (hs / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
        if (!isFiniteVector(x)) {
            return rk4Result(SolverStatus::NonFiniteValue, "non-finite state after fixed RK4 step", t, std::move(x),
                             steps, std::move(trace));
        }

        ++steps;
        const double tNext = t + hs;
        // Once reachedTime judges tNext to be at tEnd, the time becomes tEnd exactly, so the loop
        // ends and the last trace sample carries tEnd itself.
        t = reachedTime(tNext, tEnd) ? tEnd : tNext;
        trace.push_back(StepData{t, x});
    }
    return rk4Result(SolverStatus::Success, "success", t, std::move(x), steps, std::move(trace));
}

}  // namespace kalmo
