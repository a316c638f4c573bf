#include "ode45s.h"

#include <algorithm>
#include <array>
#include <string>

#include "adaptive_loop.h"
#include "ode45s_tableau.h"
#include "solve_linear_system.h"

namespace kalmo {
namespace {

constexpr double kExponent = 0.2;
using sdirk45::a;
using sdirk45::c;
using sdirk45::kStages;
using sdirk45::w1;
using sdirk45::w2;

// Explicit predictors of the stages from the stages already solved: rows 1, 3,
// 4 and 5 are the tableau's without the diagonal, rows 2 and 6 their own.
constexpr double pc[kStages] = {c[0], 0.70272772, c[2], c[3], c[4], 0.27805384};
constexpr double p[kStages][kStages] = {
    {},
    {0.42467388},
    {a[2][0], a[2][1]},
    {a[3][0], a[3][1], a[3][2]},
    {a[4][0], a[4][1], a[4][2], a[4][3]},
    {-0.72064564, -0.63238912, 0.04238439, 0.55765932, 0.75299105},
};

constexpr double kNewtonToleranceFactor = 0.03;
constexpr double kDifferenceIncrement = 6.0554544523933395e-06;
constexpr int kLineSearchTrials = 11;
constexpr double kRetryFactor = 0.25;
constexpr int kMaxRetriesInARow = 10;

std::string stageText(const char* prefix, int s) { return prefix + std::to_string(s); }

// One run's stage array with the stage solver and the step built on it. The
// stage solver leaves its failure text in message() and the norm of its latest
// residual in residualNorm().
class SdirkRun {
public:
    SdirkRun(const DerivativeFunction& F, Eigen::Index n, int iter, double T)
        : F_(F), iter_(iter), tolN_(kNewtonToleranceFactor * T), JR_(n, n), M_(n, n) {
        for (Eigen::VectorXd& k : K_) k = Eigen::VectorXd::Zero(n);
        for (Eigen::VectorXd* v : {&sum_, &state_, &r_, &trialR_, &lowered_, &raised_, &Kold_, &dK_, &sigma_, &rhs_,
                                   &z_, &scaled_, &reference_}) {
            v->resize(n);
        }
    }

    const std::string& message() const { return message_; }
    double residualNorm() const { return resNorm_; }

    // One step of size h from (t, x): y1 the embedded and y2 the propagated solution.
    SolverStatus sdirkStep(const Eigen::VectorXd& x, double t, double h, Eigen::VectorXd& y1, Eigen::VectorXd& y2) {
        for (int i = 0; i < kStages; ++i) {
            const double tp = t + pc[i] * h;
            if (i == 0) {
                state_ = x;
            } else {
                combine(p[i], i, x, h);
            }
            // A predictor whose time or state is not finite fails like a
            // non-finite derivative there, without evaluating it.
            if (!isFiniteStage(tp, state_)) {
                message_ = stageText("non-finite predictor at stage ", i);
                return SolverStatus::NonFiniteValue;
            }
            K_[i] = F_(tp, state_);
            if (!isFiniteVector(K_[i])) {
                message_ = stageText("non-finite predictor at stage ", i);
                return SolverStatus::NonFiniteValue;
            }
            const SolverStatus status = solveImplicitStage(i, x, t, h);
            if (status != SolverStatus::Success) return status;
        }
        combine(w1, kStages, x, h);
        y1 = state_;
        combine(w2, kStages, x, h);
        y2 = state_;
        if (!isFiniteVector(y1) || !isFiniteVector(y2)) {
            message_ = "computed NaN or Inf state";
            return SolverStatus::NonFiniteValue;
        }
        return SolverStatus::Success;
    }

private:
    // state_ = x + h (w[0] K_1 + ... + w[count-1] K_count).
    void combine(const double* w, int count, const Eigen::VectorXd& x, double h) {
        sum_.setZero();
        for (int j = 0; j < count; ++j) sum_ += w[j] * K_[j];
        state_ = x + h * sum_;
    }

    // The residual of stage i: K_i - F(t + c_i h, x + h (a_i1 K_1 + ... + a_ii K_i)).
    // False, without evaluating F, when the stage time or state is not
    // finite; the callers treat that as a non-finite residual.
    bool stageResidual(int i, const Eigen::VectorXd& x, double t, double h, Eigen::VectorXd& r) {
        const double ts = t + c[i] * h;
        combine(a[i], i + 1, x, h);
        if (!isFiniteStage(ts, state_)) return false;
        r = K_[i] - F_(ts, state_);
        return isFiniteVector(r);
    }

    // The size of v while stage i is solved, relative to the current stage state.
    double stageNorm(const Eigen::VectorXd& v, int i, const Eigen::VectorXd& x, double h) {
        scaled_ = h * v;
        reference_ = x + h * K_[i];
        return normalizedLocalError(scaled_, x, reference_, tolN_);
    }

    // Solves stage i (index s = i) by damped Newton iterations from its predictor.
    SolverStatus solveImplicitStage(int s, const Eigen::VectorXd& x, double t, double h) {
        Eigen::VectorXd& Ks = K_[s];
        const Eigen::Index n = x.size();
        for (int iteration = 0; iteration < iter_; ++iteration) {
            if (!stageResidual(s, x, t, h, r_)) {
                message_ = stageText("non-finite nonlinear residual at stage ", s);
                return SolverStatus::NonFiniteValue;
            }
            resNorm_ = stageNorm(r_, s, x, h);
            if ((r_.array() == 0.0).all()) return SolverStatus::Success;

            // Jacobian of the residual with respect to this stage's value. A
            // perturbation that leaves the finite range fails it at once.
            bool finiteColumns = true;
            for (Eigen::Index j = 0; j < n && finiteColumns; ++j) {
                sigma_[j] = std::max({std::abs(x[j]) / h, std::abs(Ks[j]), 1.0});
                const double delta = sigma_[j] * kDifferenceIncrement;
                const double kept = Ks[j];
                Ks[j] = kept - delta;
                finiteColumns = stageResidual(s, x, t, h, lowered_);
                Ks[j] = kept + delta;
                finiteColumns = finiteColumns && stageResidual(s, x, t, h, raised_);
                Ks[j] = kept;
                JR_.col(j) = (raised_ - lowered_) / (2.0 * delta);
            }
            if (!finiteColumns || !isFiniteMatrix(JR_)) {
                message_ = stageText("non-finite nonlinear jacobian at stage ", s);
                return SolverStatus::NonFiniteValue;
            }

            // Correction JR dK = r, solved in the scaled unknowns z = D^-1 dK, D = diag(sigma).
            for (Eigen::Index j = 0; j < n; ++j) {
                for (Eigen::Index k = 0; k < n; ++k) M_(k, j) = JR_(k, j) * sigma_[j] / sigma_[k];
            }
            rhs_ = r_.cwiseQuotient(sigma_);
            if (!lu_.factor(M_) || !lu_.solve(rhs_, z_)) {
                message_ = stageText("singular nonlinear correction matrix at stage ", s);
                return SolverStatus::SingularMatrix;
            }
            dK_ = sigma_.cwiseProduct(z_);
            if (resNorm_ <= 1.0 && stageNorm(dK_, s, x, h) <= 1.0) return SolverStatus::Success;

            // Damped update: halve the correction until the residual shrinks.
            Kold_ = Ks;
            double alpha = 1.0;
            bool taken = false;
            for (int trial = 0; trial < kLineSearchTrials && !taken; ++trial, alpha *= 0.5) {
                Ks = Kold_ - alpha * dK_;
                if (!stageResidual(s, x, t, h, trialR_)) continue;
                const double trialNorm = stageNorm(trialR_, s, x, h);
                taken = isFiniteValue(trialNorm) && trialNorm < resNorm_;
            }
            if (!taken) {
                Ks = Kold_;
                message_ = stageText("nonlinear line search failed at stage ", s);
                return SolverStatus::NonlinearNotConverged;
            }
        }

        // The iterations are used up; the last correction is not judged.
        if (!stageResidual(s, x, t, h, r_)) {
            message_ = stageText("non-finite nonlinear residual at stage ", s);
            return SolverStatus::NonFiniteValue;
        }
        resNorm_ = stageNorm(r_, s, x, h);
        message_ = stageText("nonlinear iteration did not converge at stage ", s);
        return SolverStatus::NonlinearNotConverged;
    }

    const DerivativeFunction& F_;
    const int iter_;
    const double tolN_;  // tolerance of the stage norm

    std::array<Eigen::VectorXd, kStages> K_;  // stage values, overwritten by every step
    std::string message_;
    double resNorm_ = 0.0;

    // Working storage, sized once.
    Eigen::VectorXd sum_, state_, r_, trialR_, lowered_, raised_, Kold_, dK_, sigma_, rhs_, z_, scaled_, reference_;
    Eigen::MatrixXd JR_, M_;
    GuardedLu lu_;
};

}  // namespace

SolverResult ODE45s(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                    int iter, double T, const SolverOptions& options) {
    SdirkRun sdirk(F, x0.size(), iter, T);
    Eigen::VectorXd y1, y2, a1, a2, b1, b2, d;
    int retriesInARow = 0;

    // A step whose stage iterations fail is retried from the same point with a
    // quarter of the step, up to ten times in a row; a step that meets a
    // non-finite predictor, stage or solution is rejected and shortened; any
    // other failure ends the run.
    const StepAttempt attempt = [&](AdaptiveRun& run, double step) {
        const auto retryOrFail = [&](SolverStatus status) {
            const bool retriable = status == SolverStatus::NonlinearNotConverged || status == SolverStatus::SingularMatrix;
            if (retriable && retriesInARow < kMaxRetriesInARow && step * kRetryFactor >= options.minStep) {
                ++retriesInARow;
                return StepAttemptResult::retry(step * kRetryFactor);
            }
            run.lastError = sdirk.residualNorm();
            if (status == SolverStatus::NonFiniteValue) return StepAttemptResult::nonFinite(status, sdirk.message());
            return StepAttemptResult::failed(status, sdirk.message());
        };

        SolverStatus status = sdirk.sdirkStep(run.x, run.t, step, y1, y2);
        if (status != SolverStatus::Success) return retryOrFail(status);
        d = y2 - y1;
        double err = normalizedLocalError(d, run.x, y2, T);
        const SplitStep half = splitStep(run.t, step);
        if (err <= 1.0) {
            status = sdirk.sdirkStep(run.x, run.t, half.first, a1, a2);
            if (status == SolverStatus::Success) status = sdirk.sdirkStep(a2, run.t + half.first, half.second, b1, b2);
            if (status != SolverStatus::Success) return retryOrFail(status);
            err = std::max({err, normalizedLocalError(b2 - y2, run.x, b2, T), normalizedLocalError(a2 - a1, run.x, a2, T),
                            normalizedLocalError(b2 - b1, a2, b2, T)});
        }
        run.lastError = d.norm();
        if (!isFiniteValue(run.lastError)) {
            return StepAttemptResult::failed(SolverStatus::NonFiniteValue, "computed NaN or Inf error");
        }
        retriesInARow = 0;
        if (!(err <= 1.0)) return StepAttemptResult::rejected(err);

        const double tNew = run.t + step;
        if (half.timed) run.trace.push_back(StepData{run.t + half.first, a2});
        run.trace.push_back(StepData{tNew, b2});
        run.x = b2;
        run.t = tNew;
        return StepAttemptResult::accepted(err);
    };
    return runAdaptiveLoop(x0, t0, h, tEnd, T, options, kExponent, attempt, iter < 1 ? "iter must be positive" : nullptr);
}

}  // namespace kalmo
