// Status codes and the result record of the runtime's built-in integrators.
#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalmo {

enum class SolverStatus : int {
    Success = 0,
    InvalidInput = 1,
    StepSizeTooSmall = 2,
    MaxStepsExceeded = 3,
    MaxRejectedStepsExceeded = 4,
    NonlinearNotConverged = 5,
    SingularMatrix = 6,
    NonFiniteValue = 7,
    FileWriteFailed = 8,
};

// The status's name ("Success", "InvalidInput", ...); "Unknown" for any other value.
std::string_view solverStatusToString(SolverStatus status);

// One trace sample: a time and a copy of the state there.
struct StepData {
    double t = 0.0;
    Eigen::VectorXd x;
};

// Result of one built-in integration; owns its vectors and text.
struct SolverResult {
    double t = 0.0;                          // time reached
    Eigen::VectorXd x;                       // state at t
    SolverStatus status = SolverStatus::Success;
    double lastError = 0.0;                  // norm of the last error estimate (0 without one)
    std::int32_t steps = 0;                  // accepted steps
    std::int32_t rejected = 0;               // rejected steps
    std::string message = "success";         // "success" unless the method failed
    std::vector<StepData> trace;             // start sample, then accepted-step samples in time order
};

// Builds a result; the trace is copied when the pointer is not null.
SolverResult makeSolverResult(SolverStatus status, double t, const Eigen::VectorXd& x, double lastError,
                              std::int32_t steps, std::int32_t rejected, std::string message,
                              const std::vector<StepData>* trace);

}  // namespace kalmo
