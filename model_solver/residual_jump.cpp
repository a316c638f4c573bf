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

JumpFound locateJump(const ResidualModel& model, const GaveUp& at, double resolution) {
    const JumpFound none;
    const RunClock& clock = model.clock;
    const int n = model.n;
    const double tau = at.tau;
    const double tEnd = clock.span();
    if (!hasAlgebraicComponent(model.id, n) || !(tau < tEnd) || !(resolution > 0.0)) return none;
    ConsistencyMatrix matrix;
    if (!matrix.form(model.res, model.user, clock.at(tau), at.y, at.yp, model.id, n)) return none;
    std::vector<double> f(static_cast<std::size_t>(n));
    // How far the residual at `when` moves the algebraic components from
    // where they stood at a time whose residual is fFrom, leaving the
    // residual at `when` in f; NaN when it cannot be told.
    const auto change = [&](const std::vector<double>& fFrom, double when) {
        if (model.res(clock.at(when), at.y, at.yp, n, f.data(), model.user) == 0 || !isFiniteArray(f.data(), n)) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return algebraicChange(matrix, fFrom, f, at.y, model.id, n, model.rtol, model.atol);
    };
    const std::vector<double>& f0 = matrix.residualAtPoint();

    // The model must see every distance looked at: at least a few units in
    // the last place of its own time. A jump that failed the last attempt
    // lies within its reach, and one closer than the first distance is
    // narrowed down from there.
    const double first = std::max({resolution, std::ldexp(at.reach, -kProbes),
                                   4.0 * std::numeric_limits<double>::epsilon() * std::abs(clock.at(tau))});
    // Whether the residual rests over a stretch past `past` as long as the
    // one the jump was found in (at least the first distance), fPast its
    // value at past; within the span, and at its end without a stretch.
    const auto restsAfter = [&](double past, const std::vector<double>& fPast, double stretch) {
        const double until = std::min(past + std::max(stretch, first), tEnd);
        return !(until > past) || change(fPast, until) <= 1.0;
    };

    // Across the last step, behind tau: the state at tau lies beyond the jump.
    // An integrator whose own clock is finer than the run's (one that starts
    // at zero at every fresh start) may take steps that the run's clock
    // cannot place: the last step then reaches back at least to the time
    // before tau.
    if (at.steps > 0 && at.lastStep != 0.0 && tau > 0.0) {
        const double earlier = std::nextafter(tau, -std::numeric_limits<double>::infinity());
        const double from = std::max(0.0, std::min(tau - std::abs(at.lastStep), earlier));
        if (change(f0, from) > 1.0) return restsAfter(tau, f0, tau - from) ? JumpFound{tau, tau} : none;
    }
    const double farthest = std::max(at.reach, std::ldexp(first, kProbes));
    double before = tau;  // the residual has not jumped up to here
    double past = tau;
    for (double d = first;; d *= 2.0) {
        past = std::min(tau + d, tEnd);
        const double moved = change(f0, past);
        if (moved != moved) return none;
        if (moved > 1.0) break;
        if (past >= tEnd || d >= farthest) return none;
        before = past;
    }
    // The jump lies after `before` and no later than `past`: narrowed down on
    // the run's clock. A time that the model cannot tell apart from one side
    // lies on that side without a look; far from zero the model's clock is
    // coarser than the run's, and the jump lies where its time moves on.
    while (past - before > resolution) {
        const double middle = before + 0.5 * (past - before);
        if (!(middle > before && middle < past)) break;
        if (clock.at(middle) == clock.at(before)) {
            before = middle;
            continue;
        }
        if (clock.at(middle) == clock.at(past)) {
            past = middle;
            continue;
        }
        const double moved = change(f0, middle);
        if (moved != moved) return none;
        (moved > 1.0 ? past : before) = middle;
    }
    // Past the jump the residual rests.
    const double atPast = change(f0, past);  // leaves the residual at past in f
    if (atPast != atPast) return none;
    const std::vector<double> fPast = f;
    return restsAfter(past, fPast, past - tau) ? JumpFound{before, past} : none;
}

bool jumpsBeforeTheEnd(const ResidualModel& model, const double* y, const double* yp, double tauLast) {
    const double tEnd = model.clock.span();
    if (!hasAlgebraicComponent(model.id, model.n) || !(tauLast < tEnd)) return false;
    const double tLast = model.clock.at(tauLast);
    const double t1 = model.clock.at(tEnd);
    if (tLast == t1) return false;
    ConsistencyMatrix matrix;
    if (!matrix.form(model.res, model.user, t1, y, yp, model.id, model.n)) return false;
    std::vector<double> fLast(std::size_t(model.n), 0.0);
    if (model.res(tLast, y, yp, model.n, fLast.data(), model.user) == 0 || !isFiniteArray(fLast.data(), model.n)) {
        return false;
    }
    return algebraicChange(matrix, fLast, matrix.residualAtPoint(), y, model.id, model.n, model.rtol, model.atol) >
           1.0;
}

void carryPastJump(double* y, double* yp, const int* id, int n, double dt, bool beyond) {
    for (int j = 0; j < n; ++j) {
        if (id == nullptr || id[j] != 0) {
            y[j] += dt * yp[j];
        } else if (beyond) {
            yp[j] = 0.0;
        }
    }
}

}  // namespace kalmo
