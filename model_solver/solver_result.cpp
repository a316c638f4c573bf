/*
 * Names the status codes for failure texts and builds a result record from its parts.
 */
#include "solver_result.h"

#include <utility>

namespace kalmo {

std::string_view solverStatusToString(SolverStatus status) {
    switch (status) {
        case SolverStatus::Success: return "Success";
        case SolverStatus::InvalidInput: return "InvalidInput";
        case SolverStatus::StepSizeTooSmall: return "StepSizeTooSmall";
        case SolverStatus::MaxStepsExceeded: return "MaxStepsExceeded";
        case SolverStatus::MaxRejectedStepsExceeded: return "MaxRejectedStepsExceeded";
        case SolverStatus::NonlinearNotConverged: return "NonlinearNotConverged";
        case SolverStatus::SingularMatrix: return "SingularMatrix";
        case SolverStatus::NonFiniteValue: return "NonFiniteValue";
        case SolverStatus::FileWriteFailed: return "FileWriteFailed";
    }
    // Reached only by a value outside the listed enumerators, such as SolverStatus(9), since the
    // switch has no default.
    return "Unknown";
}

SolverResult makeSolverResult(SolverStatus status, double t, const Eigen::VectorXd& x, double lastError,
                              std::int32_t steps, std::int32_t rejected, std::string message,
                              const std::vector<StepData>* trace) {
    SolverResult result;
    result.t = t;
    result.x = x;
    result.status = status;
    result.lastError = lastError;
    result.steps = steps;
    result.rejected = rejected;
    // The message is moved in, as the parameter is taken by value.
    result.message = std::move(message);
    // With a null pointer the trace stays empty; otherwise the samples are copied, so the caller's
    // vector stays its own.
    if (trace != nullptr) result.trace = *trace;
    return result;
}

}  // namespace kalmo
