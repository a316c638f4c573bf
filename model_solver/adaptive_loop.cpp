#include "adaptive_loop.h"

#include <cmath>
#include <utility>

namespace kalmo {
namespace {

constexpr double kControllerTolerance = 1.0;
constexpr double kControllerSafety = 0.8;

// The result at the last accepted point, with the counts and without trace.
SolverResult runResult(AdaptiveRun& run, SolverStatus status, std::string message) {
    SolverResult result;
    result.t = run.t;
    result.x = std::move(run.x);
    result.status = status;
    result.lastError = run.lastError;
    result.steps = run.accepted;
    result.rejected = run.rejected;
    result.message = std::move(message);
    return result;
}

}  // namespace

SolverResult runAdaptiveLoop(const Eigen::VectorXd& x0, double t0, double& h, double tEnd, double T,
                             const SolverOptions& options, double exponent, const StepAttempt& attempt,
                             const char* setupFailure) {
    AdaptiveRun run;
    run.t = t0;
    run.x = x0;

    std::string inputError;
    if (!validateSolverInput(x0, t0, h, tEnd, T, options, inputError)) {
        return runResult(run, SolverStatus::InvalidInput, std::move(inputError));
    }
    if (setupFailure != nullptr) return runResult(run, SolverStatus::InvalidInput, setupFailure);

    if (!isFiniteValue(h)) {
        h = 0.0;
    } else if (options.maxStep > 0.0 && h > options.maxStep) {
        h = options.maxStep;
    }
    run.trace.push_back(StepData{t0, x0});
    // Only an empty span is done at its start; any other, however short, is
    // integrated, and only a step aimed at tEnd closes the run: a step the
    // error test cut short may end a unit in the last place before tEnd, and
    // the rest is then still integrated.
    finishIfAtEndpoint(run.t, tEnd, run.x, run.trace);

    // A step is stretched over a remainder of its own round-off, except
    // right after a failed attempt: that may have been the stretched step,
    // and stretching the shorter one again would repeat it.
    bool mayStretch = true;
    while (run.t < tEnd) {
        const double remaining = tEnd - run.t;
        // A last sliver shorter than the smallest step is still taken, in one step.
        if (remaining > 0.0 && remaining <= options.minStep) h = remaining;
        if (run.accepted + run.rejected >= options.maxSteps) {
            return runResult(run, SolverStatus::MaxStepsExceeded, "maximum step count exceeded");
        }
        if (run.rejected >= options.maxRejectedSteps) {
            return runResult(run, SolverStatus::MaxRejectedStepsExceeded, "maximum rejected step count exceeded");
        }
        if (!isFiniteValue(h) || (h < options.minStep && options.minStep < remaining)) {
            return runResult(run, SolverStatus::StepSizeTooSmall, "step size became too small");
        }
        if (run.t + h > tEnd) h = tEnd - run.t;
        if (mayStretch) h = stretchedToEnd(run.t, h, tEnd);
        const bool toEnd = h == remaining;
        // The state advances by exactly the time that passes; a step too
        // short to move the time is taken as the shortest that does, and
        // the error test judges it like any other.
        const double shortest = std::nextafter(run.t, tEnd) - run.t;
        h = timeAdvance(run.t, h);
        if (h == 0.0) h = shortest;

        // A step that failed can be tried shorter only down to minStep, and
        // not at all when it was already the shortest that moves the time.
        const double tried = h;
        const auto canShrinkTo = [&](double shorter) { return shorter >= options.minStep && tried > shortest; };

        StepAttemptResult result = attempt(run, h);
        switch (result.outcome) {
            case StepOutcome::Accepted:
                ++run.accepted;
                // t + (tEnd - t) may miss tEnd by its round-off, to either side.
                if (toEnd || run.t >= tEnd) {
                    run.t = tEnd;
                    run.trace.back().t = tEnd;
                }
                mayStretch = true;
                h = boundedStep(h, kControllerTolerance, result.err, exponent, kControllerSafety, options);
                if (run.t + h > tEnd) h = tEnd - run.t;
                break;
            case StepOutcome::Rejected:
                mayStretch = false;
                ++run.rejected;
                h = boundedStep(h, kControllerTolerance, result.err, exponent, kControllerSafety, options);
                // Trying the same step again (a last sliver at or below
                // minStep is taken whole) would only be rejected again.
                if (!canShrinkTo(h)) {
                    return runResult(run, SolverStatus::StepSizeTooSmall, "step size became too small");
                }
                break;
            case StepOutcome::Retry:
                mayStretch = false;
                ++run.rejected;
                h = result.retryStep;
                break;
            case StepOutcome::NonFinite: {
                mayStretch = false;
                const double shorter = h * options.minFactor;
                if (!canShrinkTo(shorter)) return runResult(run, result.status, std::move(result.message));
                ++run.rejected;
                h = shorter;
                break;
            }
            case StepOutcome::Failed:
                return runResult(run, result.status, std::move(result.message));
        }
    }

    SolverResult result = runResult(run, SolverStatus::Success, "success");
    result.trace = std::move(run.trace);
    return result;
}

}  // namespace kalmo
