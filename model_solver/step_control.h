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

// Two different doubles are two different times: a span t1 > t0 is
// integrated however short it is (t1 - t0 is exact), and a state is never
// taken for one a few units in the last place away.
inline bool sameTime(double a, double b) { return a == b; }

// True when t has reached tEnd: at or beyond it.
inline bool reachedTime(double t, double tEnd) { return t >= tEnd; }

// The round-off a computed time may carry: a unit or two in the last place
// of the larger magnitude (eps times it), 0 at zero. Only a time that comes
// out of arithmetic (t + h, a root an integrator located) is judged with it.
inline double endpointTolerance(double a, double b) {
    return std::numeric_limits<double>::epsilon() * std::max(std::abs(a), std::abs(b));
}

// True when a computed time t has reached tEnd up to its round-off.
inline bool reachedWithinRoundOff(double t, double tEnd) {
    return t >= tEnd || tEnd - t <= endpointTolerance(t, tEnd);
}

// A step of size h > 0 from t toward tEnd (t + h not beyond tEnd) whose end
// falls within its round-off short of tEnd, stretched to tEnd, so that no
// sliver of a unit or two is left for one more step; otherwise h.
double stretchedToEnd(double t, double h, double tEnd);

// The time a step of size h from t actually advances, (t + h) - t: far from
// zero t + h is rounded, and a state advanced by h would drift against the
// time. Exact whenever h is at most |t|, and for larger steps within the
// round-off of h itself. 0 when h is too short to move t at all.
inline double timeAdvance(double t, double h) { return (t + h) - t; }

// The two parts of a step of size h from t that ends on a time the doubles
// hold: the first as close to h/2 as the doubles near t allow, so that the
// sample between them carries the time its state was advanced to, and the
// rest. Both h/2 when the doubles near t cannot split h (h a single unit in
// the last place); the point between them then has no time of its own.
struct SplitStep {
    double first;
    double second;
    bool timed;  // t + first is the time the first part ends on
};
SplitStep splitStep(double t, double h);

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

// When t is tEnd: makes sure the trace ends with a sample at tEnd (appends
// (tEnd, x) unless its last sample is there) and returns true. Otherwise, t
// before tEnd however closely, changes nothing: that span is still to be
// integrated.
bool finishIfAtEndpoint(double& t, double tEnd, const Eigen::VectorXd& x, std::vector<StepData>& trace);

}  // namespace kalmo
