#include "ode23s.h"

#include <cmath>

#include "adaptive_loop.h"
#include "solve_linear_system.h"

namespace kalmo {
namespace {

constexpr double kExponent = 0.25;
constexpr double d = 0.2928932188134524;    // 1/(2 + sqrt 2) = 1 - sqrt(2)/2
constexpr double e32 = 7.414213562373095;   // 6 + sqrt 2
constexpr double kJacobianIncrement = 1e-6;
constexpr double kTimeIncrement = 1e-6;

// Working storage of one run, sized once and reused by every attempt.
struct Ode23sWork {
    explicit Ode23sWork(Eigen::Index n) : J(n, n), W(n, n), perturbed(n) {}
    Eigen::MatrixXd J;
    Eigen::MatrixXd W;
    Eigen::VectorXd perturbed;
    GuardedLu lu;
};

StepAttemptResult failed(SolverStatus status, const char* message) { return StepAttemptResult::failed(status, message); }
// A value of the trial that is not finite: a shorter step may avoid it.
StepAttemptResult nonFinite(SolverStatus status, const char* message) {
    return StepAttemptResult::nonFinite(status, message);
}

}  // namespace

SolverResult ODE23s(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                    double T, const SolverOptions& options) {
    Ode23sWork work(x0.size());

    // One linearly implicit step: the Jacobian and the time derivative are formed
    // afresh by central differences on every attempt, W = I - h d J is factored
    // once for the three stage systems, and the third stage gives the error.
    // What is formed at the accepted point alone (the Jacobian, the time
    // derivative, F0) ends the run when it is not finite, and so does a
    // singular W; a non-finite value that depends on the step shortens it.
    const StepAttempt attempt = [&F, &work, T](AdaptiveRun& run, double step) {
        const Eigen::VectorXd& x = run.x;
        const double t = run.t;
        const Eigen::Index n = x.size();

        Eigen::VectorXd& xj = work.perturbed;
        xj = x;
        for (Eigen::Index j = 0; j < n; ++j) {
            const double dj = std::abs(x[j]) > 1.0 ? kJacobianIncrement * std::abs(x[j]) : kJacobianIncrement;
            // Near the largest double a perturbed entry overflows; the
            // derivative is never evaluated there.
            if (!isFiniteValue(x[j] + dj) || !isFiniteValue(x[j] - dj)) {
                return failed(SolverStatus::NonFiniteValue, "computed NaN or Inf matrix");
            }
            xj[j] = x[j] + dj;
            const Eigen::VectorXd up = F(t, xj);
            xj[j] = x[j] - dj;
            const Eigen::VectorXd down = F(t, xj);
            xj[j] = x[j];
            work.J.col(j) = (up - down) / (2.0 * dj);
        }
        const Eigen::VectorXd later = F(t + kTimeIncrement, x);
        const Eigen::VectorXd dfdt = (later - F(t - kTimeIncrement, x)) / (2.0 * kTimeIncrement);
        const double hd = step * d;
        work.W = -hd * work.J;
        work.W.diagonal().array() += 1.0;
        if (!isFiniteMatrix(work.J) || !isFiniteVector(dfdt)) {
            return failed(SolverStatus::NonFiniteValue, "computed NaN or Inf matrix");
        }
        if (!isFiniteMatrix(work.W)) return nonFinite(SolverStatus::NonFiniteValue, "computed NaN or Inf matrix");

        const Eigen::VectorXd F0 = F(t, x);
        if (!isFiniteVector(F0)) return failed(SolverStatus::NonFiniteValue, "function returned NaN or Inf");
        // A singular W fails its factorisation; the solves fail only on a
        // non-finite right-hand side or solution.
        if (!work.lu.factor(work.W)) return failed(SolverStatus::SingularMatrix, "failed to solve W*K1");
        Eigen::VectorXd k1;
        if (!work.lu.solve(F0 + hd * dfdt, k1)) return nonFinite(SolverStatus::SingularMatrix, "failed to solve W*K1");

        const double tMid = t + step / 2.0;
        const Eigen::VectorXd xMid = x + (step / 2.0) * k1;
        if (!isFiniteStage(tMid, xMid)) return nonFinite(SolverStatus::NonFiniteValue, "function returned NaN or Inf");
        const Eigen::VectorXd F1 = F(tMid, xMid);
        if (!isFiniteVector(F1)) return nonFinite(SolverStatus::NonFiniteValue, "function returned NaN or Inf");
        Eigen::VectorXd k2;
        if (!work.lu.solve(F1 - k1, k2)) return nonFinite(SolverStatus::SingularMatrix, "failed to solve W*K2");
        k2 += k1;

        Eigen::VectorXd xn = x + step * k2;
        if (!isFiniteStage(t + step, xn)) return nonFinite(SolverStatus::NonFiniteValue, "computed NaN or Inf state");
        const Eigen::VectorXd F2 = F(t + step, xn);
        if (!isFiniteVector(F2)) return nonFinite(SolverStatus::NonFiniteValue, "computed NaN or Inf state");
        Eigen::VectorXd k3;
        if (!work.lu.solve(F2 - e32 * (k2 - F1) - 2.0 * (k1 - F0) + hd * dfdt, k3)) {
            return nonFinite(SolverStatus::SingularMatrix, "failed to solve W*K3");
        }

        const Eigen::VectorXd e = (step / 6.0) * (k1 - 2.0 * k2 + k3);
        run.lastError = e.norm();
        if (!isFiniteValue(run.lastError)) return failed(SolverStatus::NonFiniteValue, "computed NaN or Inf error");

        const double err = normalizedLocalError(e, x, xn, T);
        if (!(err <= 1.0)) return StepAttemptResult::rejected(err);
        run.t = t + step;
        run.trace.push_back(StepData{run.t, xn});
        run.x = std::move(xn);
        return StepAttemptResult::accepted(err);
    };
    return runAdaptiveLoop(x0, t0, h, tEnd, T, options, kExponent, attempt);
}

}  // namespace kalmo
