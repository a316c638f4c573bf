/*
 * Numeric helpers the built-in integrators share for checking inputs and choosing steps.
 * Non-finite values come out as false, a zero step or an infinite error rather than passing
 * through. The start-step estimate measures the state and its derivative with
 * normalizedLocalError, so that scale sets both the error test and the first step.
 */
#include "step_control.h"

#include <cmath>

namespace kalmo {

bool isFiniteVector(const Eigen::VectorXd& v) { return isFiniteArray(v.data(), v.size()); }

bool isFiniteMatrix(const Eigen::MatrixXd& m) { return isFiniteArray(m.data(), m.size()); }

bool isFiniteArray(const double* x, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (!isFiniteValue(x[i])) return false;
    }
    return true;
}

// When t + h reaches tEnd within round-off, the step becomes exactly tEnd - t, so it ends on tEnd
// itself.
double stretchedToEnd(double t, double h, double tEnd) { return reachedWithinRoundOff(t + h, tEnd) ? tEnd - t : h; }

SplitStep splitStep(double t, double h) {
    // The first part is the advance timeAdvance gives for h/2 at t, kept only when it is positive
    // and below h, with the rest of h as the second part; otherwise both parts are plain halves
    // and the flag is false.
    const double first = timeAdvance(t, h / 2.0);
    if (first > 0.0 && first < h) return SplitStep{first, h - first, true};
    return SplitStep{h / 2.0, h / 2.0, false};
}

double clampStepToOptions(double h, double remaining, const SolverOptions& options) {
    // With maxStep 0.2 and remaining 0.1, h = 0.5 becomes 0.2 and then 0.1; a remaining that is
    // non-finite or not positive is ignored.
    if (!isFiniteValue(h)) return 0.0;
    if (options.maxStep > 0.0 && options.maxStep < h) h = options.maxStep;
    if (isFiniteValue(remaining) && remaining > 0.0 && remaining < h) h = remaining;
    return h;
}

double estimateStartStep(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double tEnd, double T,
                         int order, const SolverOptions& options) {
    const double span = tEnd - t0;
    const auto bounded = [&](double h) {
        h = std::max(h, options.minStep);
        if (options.maxStep > 0.0) h = std::min(h, options.maxStep);
        // The span is applied last, so it wins over minStep when the span is shorter.
        return std::min(h, span);
    };
    // Sizes below this count as none, and the small trial step is then the
    // floor the estimate falls back on.
    constexpr double kNegligible = 1e-5;
    constexpr double kFloor = 1e-6;

    const Eigen::VectorXd f0 = F(t0, x0);
    if (!isFiniteVector(f0)) return bounded(kFloor);
    // Sizes of the state and its derivative in tolerance units: x0 = 1, f0 = 2 and T = 1e-6 give
    // 5e5 and 1e6, so h0 = 0.01 * 5e5 / 1e6 = 0.005.
    const double d0 = normalizedLocalError(x0, x0, x0, T);
    const double d1 = normalizedLocalError(f0, x0, x0, T);
    // A step over which the state changes by a hundredth of its size.
    const double h0 = bounded(d0 < kNegligible || d1 < kNegligible ? kFloor : 0.01 * d0 / d1);

    // How fast the derivative changes, from one explicit Euler step of h0.
    const double t1 = t0 + h0;
    const Eigen::VectorXd x1 = x0 + h0 * f0;
    if (!isFiniteStage(t1, x1)) return h0;
    const Eigen::VectorXd f1 = F(t1, x1);
    if (!isFiniteVector(f1)) return h0;
    const double d2 = normalizedLocalError(f1 - f0, x0, x0, T) / h0;
    if (!isFiniteValue(d2)) return h0;

    // The step whose local error would be a hundredth of the tolerance.
    const double dMax = std::max(d1, d2);
    // h1 solves dMax * h^(order+1) = 0.01. A derivative that barely changes falls back on a
    // thousandth of h0, at least kFloor, and 100 * h0 caps the result.
    const double h1 = dMax <= 1e-15 ? std::max(kFloor, 1e-3 * h0) : std::pow(0.01 / dMax, 1.0 / (order + 1));
    return bounded(std::min(100.0 * h0, h1));
}

bool validateSolverInput(const Eigen::VectorXd& x0, double t0, double h, double tEnd, double T,
                         const SolverOptions& options, std::string& message) {
    // Checks run in a fixed order and only the first failure's text is kept; maxStep 0 stands for
    // no cap.
    if (x0.size() == 0) {
        message = "x0 is empty";
    } else if (!isFiniteVector(x0) || !isFiniteValue(t0) || !isFiniteValue(h) || !isFiniteValue(tEnd) ||
               !isFiniteValue(T)) {
        message = "input contains NaN or Inf";
    } else if (h <= 0.0) {
        message = "step size h must be positive";
    } else if (T <= 0.0) {
        message = "tolerance T must be positive";
    } else if (t0 > tEnd) {
        message = "backward integration is not supported";
    } else if (!(options.minStep > 0.0) || !isFiniteValue(options.minStep)) {
        message = "minStep must be positive";
    } else if (!(options.maxStep >= 0.0) || !isFiniteValue(options.maxStep)) {
        message = "maxStep must be non-negative";
    } else if (options.maxStep > 0.0 && options.minStep > options.maxStep) {
        message = "maxStep must be greater than or equal to minStep";
    } else if (options.maxSteps <= 0 || options.maxRejectedSteps <= 0) {
        message = "maxSteps and maxRejectedSteps must be positive";
    } else {
        return true;
    }
    return false;
}

double normalizedLocalError(const Eigen::VectorXd& e, const Eigen::VectorXd& y0, const Eigen::VectorXd& y1,
                            double T) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (e.size() != y0.size() || e.size() != y1.size()) return infinity;
    double norm = 0.0;
    for (Eigen::Index i = 0; i < e.size(); ++i) {
        if (!isFiniteValue(e[i]) || !isFiniteValue(y0[i]) || !isFiniteValue(y1[i])) return infinity;
        // Each component is scaled by its larger size plus one, times T, so the test is relative
        // for large values and absolute near zero: e = 1e-7, y = 9 and T = 1e-6 give 1e-7 / 1e-5 =
        // 0.01.
        const double scale = (std::max(std::abs(y0[i]), std::abs(y1[i])) + 1.0) * T;
        norm = std::max(norm, std::abs(e[i]) / scale);
    }
    return norm;
}

double boundedStep(double h, double tol, double err, double exponent, double safety, const SolverOptions& options) {
    if (!isFiniteValue(h) || !isFiniteValue(tol) || !isFiniteValue(err)) return 0.0;
    // err is floored at 1e-300, so a zero error ends at maxFactor. For example, safety 0.9, tol 1,
    // err 0.5 and exponent 0.2 give about 0.9 * 1.149 = 1.03.
    double factor = safety * std::pow(tol / std::max(err, 1e-300), exponent);
    if (isFiniteValue(factor)) {
        factor = std::max(factor, options.minFactor);
        factor = std::min(factor, options.maxFactor);
    } else {
        factor = options.maxFactor;
    }
    const double newH = h * factor;
    if (!isFiniteValue(newH)) return 0.0;
    if (options.maxStep > 0.0 && newH > options.maxStep) return options.maxStep;
    return newH;
}

bool finishIfAtEndpoint(double& t, double tEnd, const Eigen::VectorXd& x, std::vector<StepData>& trace) {
    if (!sameTime(t, tEnd)) return false;
    // The endpoint sample is stored at tEnd itself and skipped when the last sample already sits
    // there, so no second endpoint sample is added.
    if (trace.empty() || !sameTime(trace.back().t, tEnd)) trace.push_back(StepData{tEnd, x});
    return true;
}

}  // namespace kalmo
