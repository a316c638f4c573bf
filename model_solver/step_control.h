// Step-control toolkit of the built-in integrators: limits, finiteness, the
// input check, the error norm, the step-size controller and the closer of the
// last sliver before the end time.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "solver_result.h"

namespace kalmo {

// Limits of one integration; built by the dispatcher, read-only for the methods.
struct SolverOptions {
    double minStep = 1e-12;               // smallest step the adaptive loop may take
    double maxStep = 0.0;                 // largest step; 0 means no limit
    std::int32_t maxSteps = 100000;       // adaptive: accepted plus rejected steps; "rk4": steps
    std::int32_t maxRejectedSteps = 10000;
    double minFactor = 0.1;               // smallest factor of one step change
    double maxFactor = 5.0;               // largest factor of one step change
};

// The model's right-hand side as the adaptive methods see it: a fresh vector
// of dx/dt at (t, x).
using DerivativeFunction = std::function<Eigen::VectorXd(double t, const Eigen::VectorXd& x)>;

// True when v is neither infinite nor NaN.
inline bool isFiniteValue(double v) { return std::isfinite(v); }
bool isFiniteVector(const Eigen::VectorXd& v);
bool isFiniteMatrix(const Eigen::MatrixXd& m);
// True when the n values at x are finite.
bool isFiniteArray(const double* x, std::int64_t n);
// True when a stage's time and state are finite. The methods test a stage
// before they evaluate the derivative there, so the model never sees a
// non-finite time or state; a stage that fails is the method's failure.
inline bool isFiniteStage(double t, const Eigen::VectorXd& x) { return isFiniteValue(t) && isFiniteVector(x); }

// Two times closer than this count as equal at the end of an interval.
inline double endpointTolerance(double a, double b) {
    const double scale = 1e-12 * std::max(std::abs(a), std::abs(b));
    return std::max(1e-12, scale);
}

// h limited to maxStep and to a positive finite remaining interval; 0 for a
// non-finite h.
double clampStepToOptions(double h, double remaining, const SolverOptions& options);

// Checks the inputs of an adaptive method; on failure returns false with the
// first failing check's text in message.
bool validateSolverInput(const Eigen::VectorXd& x0, double t0, double h, double tEnd, double T,
                         const SolverOptions& options, std::string& message);

// Largest |e_i| / ((max(|y0_i|, |y1_i|) + 1) T); <= 1 means within tolerance.
// +infinity for mismatched sizes or a non-finite entry, 0 for empty vectors.
double normalizedLocalError(const Eigen::VectorXd& e, const Eigen::VectorXd& y0, const Eigen::VectorXd& y1,
                            double T);

// The next step after an error err: h times safety * (tol / err)^exponent,
// the factor kept within [minFactor, maxFactor], the step within maxStep;
// 0 when nothing finite results.
double boundedStep(double h, double tol, double err, double exponent, double safety, const SolverOptions& options);

// When t lies within the endpoint tolerance below tEnd: sets t = tEnd (the state
// is not advanced over the gap), retimes a last trace sample that already sits
// at tEnd or appends (tEnd, x), and returns true. Otherwise changes nothing.
bool finishIfAtEndpoint(double& t, double tEnd, const Eigen::VectorXd& x, std::vector<StepData>& trace);

}  // namespace kalmo
