#include "residual_jump.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algebraic_derivatives.h"
#include "step_control.h"

namespace kalmo {
namespace {

// Distances past the failure looked at: the first one, then doubled up to
// 2^kProbes times it.
constexpr int kProbes = 10;

// How far a change fb - fa of the residual moves the algebraic components,
// in units of their tolerance; NaN when the solve fails.
double algebraicChange(const ConsistencyMatrix& matrix, const std::vector<double>& fa, const std::vector<double>& fb,
                       const double* y, const int* id, int n, double rtol, const double* atol) {
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) b(i) = fb[std::size_t(i)] - fa[std::size_t(i)];
    Eigen::VectorXd u;
    if (!matrix.solve(b, u)) return std::numeric_limits<double>::quiet_NaN();
    double largest = 0.0;
    for (int j = 0; j < n; ++j) {
        if (id[j] != 0) continue;
        largest = std::max(largest, std::abs(u(j)) / (rtol * std::abs(y[j]) + atol[j]));
    }
    return largest;
}

}  // namespace

double timePastJump(const ResidualModel& model, const GaveUp& at, double hmin) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const RunClock& clock = model.clock;
    const int n = model.n;
    const double tau = at.tau;
    const double tEnd = clock.span();
    if (!hasAlgebraicComponent(model.id, n) || !(tau < tEnd)) return kNone;
    ConsistencyMatrix matrix;
    if (!matrix.form(model.res, model.user, clock.at(tau), at.y, at.yp, model.id, n)) return kNone;
    std::vector<double> f(static_cast<std::size_t>(n));
    // How far the residual at `when` moves the algebraic components from
    // where they stood at a time whose residual is fFrom, leaving the
    // residual at `when` in f; NaN when it cannot be told.
    const auto change = [&](const std::vector<double>& fFrom, double when) {
        if (model.res(clock.at(when), at.y, at.yp, n, f.data(), model.user) == 0 || !isFiniteArray(f.data(), n)) {
            return kNone;
        }
        return algebraicChange(matrix, fFrom, f, at.y, model.id, n, model.rtol, model.atol);
    };
    const std::vector<double>& f0 = matrix.residualAtPoint();

    // The model must see every distance looked at: at least a few units in
    // the last place of its own time.
    const double first = std::max(hmin, 4.0 * std::numeric_limits<double>::epsilon() * std::abs(clock.at(tau)));
    // Whether the residual rests over a stretch past `past` as long as the
    // one the jump was found in (at least the first distance), fPast its
    // value at past; within the span, and at its end without a stretch.
    const auto restsAfter = [&](double past, const std::vector<double>& fPast, double stretch) {
        const double until = std::min(past + std::max(stretch, first), tEnd);
        return !(until > past) || change(fPast, until) <= 1.0;
    };

    // Across the last step, behind tau: the state at tau lies beyond the jump.
    const double behind = at.steps > 0 ? std::abs(at.lastStep) : 0.0;
    if (behind > 0.0 && change(f0, tau - behind) > 1.0) return restsAfter(tau, f0, behind) ? tau : kNone;
    const double farthest = std::max(at.reach, std::ldexp(first, kProbes));
    double before = tau;  // the residual has not jumped up to here
    double past = tau;
    for (double d = first;; d *= 2.0) {
        past = std::min(tau + d, tEnd);
        const double moved = change(f0, past);
        if (moved != moved) return kNone;
        if (moved > 1.0) break;
        if (past >= tEnd || d >= farthest) return kNone;
        before = past;
    }
    // The jump lies after `before` and no later than `past`: narrowed down to
    // the first time past it that the model tells apart, or to a quarter of
    // the smallest step, a unit in the last place of the integrator's own
    // times, below which it cannot place the restart anyway.
    while (past - before > 0.25 * hmin) {
        const double middle = before + 0.5 * (past - before);
        if (clock.at(middle) == clock.at(before) || clock.at(middle) == clock.at(past)) break;
        const double moved = change(f0, middle);
        if (moved != moved) return kNone;
        (moved > 1.0 ? past : before) = middle;
    }
    // Past the jump the residual rests.
    const double atPast = change(f0, past);  // leaves the residual at past in f
    if (atPast != atPast) return kNone;
    const std::vector<double> fPast = f;
    return restsAfter(past, fPast, past - tau) ? past : kNone;
}

bool jumpsBeforeTheEnd(const ResidualModel& model, const double* y, const double* yp) {
    if (!hasAlgebraicComponent(model.id, model.n)) return false;
    ConsistencyMatrix matrix;
    if (!matrix.form(model.res, model.user, model.clock.at(model.clock.span()), y, yp, model.id, model.n)) {
        return false;
    }
    const std::vector<double> zero(std::size_t(model.n), 0.0);
    return algebraicChange(matrix, zero, matrix.residualAtPoint(), y, model.id, model.n, model.rtol, model.atol) > 1.0;
}

void carryPastJump(double* y, double* yp, const int* id, int n, double dt) {
    for (int j = 0; j < n; ++j) {
        if (id == nullptr || id[j] != 0) {
            y[j] += dt * yp[j];
        } else {
            yp[j] = 0.0;
        }
    }
}

}  // namespace kalmo
