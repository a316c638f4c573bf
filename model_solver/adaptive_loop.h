// The adaptive loop shared by the runtime's adaptive methods.
//
// The loop owns the run: input check, start-step clamp, step and rejection
// limits, the shortest-step test, the closing sliver before the end time and
// the step-size controller. A method supplies only its step attempt, which
// reports one of four outcomes:
//
//   Accepted  the attempt advanced run.t and run.x and appended its samples;
//             the controller proposes the next step from err.
//   Rejected  the error err was too large; the controller proposes a smaller
//             step. When that would lie below minStep, or the step was
//             already the shortest that moves the time, the run ends with
//             the step-size failure.
//   Retry     the attempt could not be completed (for instance a stage
//             iteration did not converge); it counts as rejected and the next
//             attempt starts from the same point with retryStep, the
//             controller unused.
//   NonFinite the trial met a stage time, stage state, derivative or solution
//             that is not finite, which a shorter step may avoid: it counts as
//             rejected and the step shrinks by minFactor, as after a failed
//             error test; only when it cannot shrink (as for Rejected) does
//             the run end with status and message.
//   Failed    the run ends with status and message.
//
// Each attempt sets run.lastError to the norm of its error estimate (or to
// whatever its method reports on failure); the loop never changes it.
#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "solver_result.h"
#include "step_control.h"

namespace kalmo {

enum class StepOutcome { Accepted, Rejected, Retry, NonFinite, Failed };

struct StepAttemptResult {
    StepOutcome outcome = StepOutcome::Accepted;
    double err = 0.0;                             // Accepted, Rejected: error norm for the controller
    double retryStep = 0.0;                       // Retry: step of the next attempt
    SolverStatus status = SolverStatus::Success;  // NonFinite, Failed
    std::string message;                          // NonFinite, Failed

    static StepAttemptResult accepted(double err) { return {StepOutcome::Accepted, err, 0.0, SolverStatus::Success, {}}; }
    static StepAttemptResult rejected(double err) { return {StepOutcome::Rejected, err, 0.0, SolverStatus::Success, {}}; }
    static StepAttemptResult retry(double step) { return {StepOutcome::Retry, 0.0, step, SolverStatus::Success, {}}; }
    static StepAttemptResult nonFinite(SolverStatus status, std::string message) {
        return {StepOutcome::NonFinite, 0.0, 0.0, status, std::move(message)};
    }
    static StepAttemptResult failed(SolverStatus status, std::string message) {
        return {StepOutcome::Failed, 0.0, 0.0, status, std::move(message)};
    }
};

// The run as a step attempt sees it.
struct AdaptiveRun {
    double t = 0.0;               // time of the last accepted step
    Eigen::VectorXd x;            // state at t
    std::vector<StepData> trace;  // start sample, then the accepted steps' samples
    double lastError = 0.0;       // norm of the latest error estimate; written by the attempts
    std::int32_t accepted = 0;
    std::int32_t rejected = 0;
};

// One attempt of a step of size h from (run.t, run.x).
using StepAttempt = std::function<StepAttemptResult(AdaptiveRun& run, double h)>;

// Runs an adaptive method from (t0, x0) to tEnd with tolerance T. h is the
// start step; every change is written back, so on return it holds the step as
// the run left it. exponent is the controller's exponent. A non-null
// setupFailure is a method-specific input error, reported as InvalidInput
// right after the common input check passed.
SolverResult runAdaptiveLoop(const Eigen::VectorXd& x0, double t0, double& h, double tEnd, double T,
                             const SolverOptions& options, double exponent, const StepAttempt& attempt,
                             const char* setupFailure = nullptr);

}  // namespace kalmo
