#include "algebraic_derivatives.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "step_control.h"

namespace kalmo {
namespace {

const double kSqrtEps = std::sqrt(std::numeric_limits<double>::epsilon());

// Times the step of the quotient in t may shrink by four before the
// derivatives count as not settled.
constexpr int kShrinks = 12;

bool isAlgebraic(const int* id, int j) { return id != nullptr && id[j] == 0; }

// The increment of a difference quotient in a value v: a small fraction of
// its size, on at least the unit scale that the runs' absolute tolerances
// measure values below 1 on.
double increment(double v) { return kSqrtEps * std::max(std::abs(v), 1.0); }

// The power of two nearest below 1/m (m > 0 and finite): multiplying by it is
// exact, so that the scaling adds no rounding of its own.
double inversePowerOfTwo(double m) { return std::ldexp(1.0, -std::ilogb(m)); }

}  // namespace

bool hasAlgebraicComponent(const int* id, int n) {
    return id != nullptr && std::any_of(id, id + n, [](int k) { return k == 0; });
}

bool ConsistencyMatrix::form(KalmoModelSolverResidual res, void* user, double t, const double* y, const double* yp,
                             const int* id, int n) {
    if (res == nullptr || n < 1) return false;
    const std::size_t size = std::size_t(n);
    std::vector<double> ys(y, y + n);
    std::vector<double> yps(yp, yp + n);
    std::vector<double> f(size);
    f0_.assign(size, 0.0);
    const auto evaluate = [&](std::vector<double>& out) {
        return res(t, ys.data(), yps.data(), n, out.data(), user) != 0 && isFiniteArray(out.data(), n);
    };
    if (!evaluate(f0_)) return false;

    Eigen::MatrixXd m(n, n);
    for (int j = 0; j < n; ++j) {
        std::vector<double>& v = isAlgebraic(id, j) ? ys : yps;
        const double saved = v[std::size_t(j)];
        const double d = (saved + increment(saved)) - saved;
        v[std::size_t(j)] = saved + d;
        const bool good = evaluate(f);
        v[std::size_t(j)] = saved;
        if (!good) return false;
        for (int i = 0; i < n; ++i) m(i, j) = (f[std::size_t(i)] - f0_[std::size_t(i)]) / d;
    }
    if (!isFiniteMatrix(m)) return false;

    // Rows first, then columns, each brought to a largest entry between 1
    // and 2. A row or column without any entry is singular however scaled.
    rowScale_.resize(n);
    columnScale_.resize(n);
    for (int i = 0; i < n; ++i) {
        const double largest = m.row(i).cwiseAbs().maxCoeff();
        if (!(largest > 0.0)) return false;
        rowScale_(i) = inversePowerOfTwo(largest);
    }
    m = rowScale_.asDiagonal() * m;
    for (int j = 0; j < n; ++j) {
        const double largest = m.col(j).cwiseAbs().maxCoeff();
        if (!(largest > 0.0)) return false;
        columnScale_(j) = inversePowerOfTwo(largest);
    }
    m = m * columnScale_.asDiagonal();
    lu_.compute(m);
    return lu_.rank() == n;
}

bool ConsistencyMatrix::solve(const Eigen::VectorXd& b, Eigen::VectorXd& u) const {
    if (b.size() != rowScale_.size() || !isFiniteVector(b)) return false;
    const Eigen::VectorXd scaled = rowScale_.cwiseProduct(b);
    if (!isFiniteVector(scaled)) return false;
    u = columnScale_.cwiseProduct(lu_.solve(scaled));
    return isFiniteVector(u);
}

namespace {

// One completion at (t, y, yp): the difference quotients in t and the
// choice among them. F may jump in t just after t (an input that steps
// without an event): across the jump the quotient is the jump over the step,
// a derivative of no solution. A quotient counts where one over a quarter of
// its step agrees with it; the step shrinks toward the least one until two
// do. Where none agree ahead of t, the derivatives on the way to t serve: the
// integrator meets the jump just after its first step. Where the span leaves
// no room ahead for a whole first step, the quotient is taken backward
// first; where it leaves room for none either way, over the longer room.
class Completer {
public:
    Completer(KalmoModelSolverResidual res, void* user, double t, double tFirst, double tLast, const double* y,
              const double* yp, const int* id, int n, double timeScale, const ConsistencyMatrix& matrix)
        : res_(res), user_(user), t_(t), tFirst_(tFirst), tLast_(tLast), y_(y), yp_(yp), id_(id), n_(n),
          matrix_(matrix), ys_(y, y + n), f_(std::size_t(n)), b_(n) {
        // The step in t is a small fraction of the time scale and of the
        // time in which any differential component moves by its own size,
        // and at least a few units in the last place of t, so that the model
        // sees it; its size is what t actually moved.
        double scale = timeScale > 0.0 && isFiniteValue(timeScale) ? timeScale : 1.0;
        for (int j = 0; j < n; ++j) {
            if (isAlgebraic(id, j) || yp[j] == 0.0) continue;
            scale = std::min(scale, std::max(std::abs(y[j]), 1.0) / std::abs(yp[j]));
        }
        least_ = 16.0 * std::numeric_limits<double>::epsilon() * std::abs(t);
        first_ = std::max(kSqrtEps * scale, least_);
    }

    // How far each side of t to look first: ahead, unless the span leaves
    // more room behind for a whole first step.
    bool aheadFirst() const {
        return tLast_ - t_ >= first_ || (t_ - tFirst_ < first_ && tLast_ - t_ >= t_ - tFirst_);
    }

    enum class Found { None, Varies, Unchecked, Settled };
    struct Quotient {
        Found found = Found::None;
        Eigen::VectorXd u;
        double dt = 0.0;
        bool usable() const { return found == Found::Unchecked || found == Found::Settled; }
    };

    // The quotient along direction (+1 ahead, -1 behind), shrunk until two
    // in a row agree.
    Quotient along(double direction) {
        Quotient q;
        const double room = direction > 0.0 ? tLast_ - t_ : t_ - tFirst_;
        if (!(room > 0.0)) return q;
        double step = direction * std::min(first_, room);
        if (!quotient(step, q.u, q.dt)) return q;
        // A step too short to shrink leaves nothing to compare it with.
        if (std::abs(step) * 0.25 < least_) {
            q.found = Found::Unchecked;
            return q;
        }
        q.found = Found::Varies;
        double dtShorter = 0.0;
        for (int k = 0; k < kShrinks && std::abs(step) * 0.25 >= least_; ++k, step *= 0.25) {
            if (!quotient(0.25 * step, shorter_, dtShorter)) break;
            if (agree(q.u, shorter_, dtShorter)) {
                q.found = Found::Settled;
                break;
            }
            q.u = shorter_;
            q.dt = dtShorter;
        }
        return q;
    }

    // Two quotients agree where each algebraic derivative differs by at most
    // a quarter of its size, or by what the round-off of F over the shorter
    // step makes of it.
    bool agree(const Eigen::VectorXd& a, const Eigen::VectorXd& c, double shorter) const {
        for (int j = 0; j < n_; ++j) {
            if (!isAlgebraic(id_, j)) continue;
            const double noise = 64.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(y_[j]), 1.0) /
                                 std::abs(shorter);
            if (std::abs(a(j) - c(j)) > 0.25 * std::max(std::abs(a(j)), std::abs(c(j))) + noise) return false;
        }
        return true;
    }

private:
    // The derivatives from the quotient over a step of about `step`
    // (negative: backward), in u: F moved along t and the differential
    // components, the algebraic components and every derivative held. The
    // step actually taken, never out of the span, in dt.
    bool quotient(double step, Eigen::VectorXd& u, double& dt) {
        dt = std::clamp(t_ + step, tFirst_, tLast_) - t_;
        if (dt == 0.0 || !isFiniteValue(t_ + dt)) return false;
        for (int j = 0; j < n_; ++j) {
            if (!isAlgebraic(id_, j)) ys_[std::size_t(j)] = y_[j] + dt * yp_[j];
        }
        if (res_(t_ + dt, ys_.data(), yp_, n_, f_.data(), user_) == 0 || !isFiniteArray(f_.data(), n_)) return false;
        const std::vector<double>& f0 = matrix_.residualAtPoint();
        for (int i = 0; i < n_; ++i) b_(i) = -(f_[std::size_t(i)] - f0[std::size_t(i)]) / dt;
        return matrix_.solve(b_, u);
    }

    KalmoModelSolverResidual res_;
    void* user_;
    double t_, tFirst_, tLast_;
    const double* y_;
    const double* yp_;
    const int* id_;
    int n_;
    const ConsistencyMatrix& matrix_;
    double least_ = 0.0;  // the shortest step the model sees
    double first_ = 0.0;  // the step tried first
    std::vector<double> ys_, f_;
    Eigen::VectorXd b_, shorter_;
};

}  // namespace

Completion completeAlgebraicDerivatives(KalmoModelSolverResidual res, void* user, double t, double tFirst,
                                        double tLast, const double* y, double* yp, const int* id, int n,
                                        double timeScale) {
    if (res == nullptr || n < 1 || !hasAlgebraicComponent(id, n)) return Completion::Impossible;
    ConsistencyMatrix matrix;
    if (!matrix.form(res, user, t, y, yp, id, n)) return Completion::Impossible;

    Completer completer(res, user, t, tFirst, tLast, y, yp, id, n, timeScale, matrix);
    using Found = Completer::Found;
    const auto take = [&](const Completer::Quotient& q) {
        for (int j = 0; j < n; ++j) {
            if (isAlgebraic(id, j)) yp[j] = q.u(j);
        }
        return Completion::Completed;
    };
    const bool ahead = completer.aheadFirst();
    const Completer::Quotient preferred = completer.along(ahead ? 1.0 : -1.0);
    if (preferred.found == Found::Settled) return take(preferred);
    const Completer::Quotient other = completer.along(ahead ? -1.0 : 1.0);
    // An unchecked quotient stands where nothing contradicts it: no quotient
    // the other way, or one that varies there itself, or agrees. Where two
    // unchecked ones disagree, a jump lies close by on one side, and which
    // one cannot be told.
    if (preferred.found == Found::Unchecked) {
        if (!other.usable() ||
            completer.agree(preferred.u, other.u, std::min(std::abs(preferred.dt), std::abs(other.dt)))) {
            return take(preferred);
        }
        return other.found == Found::Settled ? take(other) : Completion::JumpNearby;
    }
    if (other.usable()) return take(other);
    return preferred.found == Found::Varies || other.found == Found::Varies ? Completion::JumpNearby
                                                                             : Completion::Impossible;
}

}  // namespace kalmo
