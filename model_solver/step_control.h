// Step-control toolkit of the built-in integrators: limits, finiteness, the
// input check, the error norm, the step-size controller and the closer of the
// last sliver before the end time.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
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

// Two times count as one when they lie no further apart than a few units in
// the last place of the larger magnitude. There is no absolute floor: a span
// of 1e-11 near zero, or of 1e-4 at 1.7e9, is a span like any other.
inline double endpointTolerance(double a, double b) {
    return 16.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(a), std::abs(b));
}

// True when a and b count as the same time (false when either is NaN).
inline bool sameTime(double a, double b) { return std::abs(a - b) <= endpointTolerance(a, b); }

// True when t has reached tEnd: at or beyond it, or the same time.
inline bool reachedTime(double t, double tEnd) { return t >= tEnd || sameTime(t, tEnd); }

// A step of size h > 0 from t toward tEnd (t + h not beyond tEnd) that would
// leave before tEnd a remainder counting as no time, stretched to tEnd, so
// that no sliver is left for a closer to drop; otherwise h.
double stretchedToEnd(double t, double h, double tEnd);

// The time a step of size h from t actually advances, (t + h) - t: far from
// zero t + h is rounded, and a state advanced by h would drift against the
// time. Exact whenever h is at most |t|, and for larger steps within the
// round-off of h itself. 0 when h is too short to move t at all.
inline double timeAdvance(double t, double h) { return (t + h) - t; }

// h limited to maxStep and to a positive finite remaining interval; 0 for a
// non-finite h.
double clampStepToOptions(double h, double remaining, const SolverOptions& options);

// A first step for an adaptive method whose local error grows as h^(order+1),
// for a run from (t0, x0) to tEnd > t0 at tolerance T when no step is given:
// from the sizes of x0, of F(t0, x0) and of its change over a small explicit
// Euler step, measured in the method's error norm. The result lies within
// [minStep, maxStep] (maxStep 0: no limit) and never beyond the span. A
// non-finite derivative met on the way gives the small trial step instead.
double estimateStartStep(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double tEnd, double T,
                         int order, const SolverOptions& options);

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

// When t is not after tEnd and the same time as tEnd: sets t = tEnd (the state
// is not advanced over the gap), retimes a last trace sample that already sits
// at tEnd or appends (tEnd, x), and returns true. Otherwise changes nothing.
bool finishIfAtEndpoint(double& t, double tEnd, const Eigen::VectorXd& x, std::vector<StepData>& trace);

}  // namespace kalmo
