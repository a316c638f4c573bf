#include "algebraic_derivatives.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "solve_linear_system.h"
#include "step_control.h"

namespace kalmo {
namespace {

const double kSqrtEps = std::sqrt(std::numeric_limits<double>::epsilon());

bool isAlgebraic(const int* id, int j) { return id != nullptr && id[j] == 0; }

// The increment of a difference quotient in a value v: a small fraction of
// its size, on at least the unit scale that the runs' absolute tolerances
// measure values below 1 on.
double increment(double v) { return kSqrtEps * std::max(std::abs(v), 1.0); }

}  // namespace

bool hasAlgebraicComponent(const int* id, int n) {
    return id != nullptr && std::any_of(id, id + n, [](int k) { return k == 0; });
}

bool completeAlgebraicDerivatives(KalmoModelSolverResidual res, void* user, double t, const double* y, double* yp,
                                  const int* id, int n, double timeScale) {
    if (res == nullptr || n < 1 || !hasAlgebraicComponent(id, n)) return false;
    const std::size_t size = std::size_t(n);
    std::vector<double> ys(y, y + n);
    std::vector<double> yps(yp, yp + n);
    std::vector<double> f0(size), f(size);
    const auto evaluate = [&](double at, std::vector<double>& out) {
        return res(at, ys.data(), yps.data(), n, out.data(), user) != 0 && isFiniteArray(out.data(), n);
    };
    if (!evaluate(t, f0)) return false;

    // The columns of the unknowns: dF/dy_j for an algebraic j (its y_j'),
    // dF/dy'_j for a differential j (its y_j'').
    Eigen::MatrixXd m(n, n);
    for (int j = 0; j < n; ++j) {
        std::vector<double>& v = isAlgebraic(id, j) ? ys : yps;
        const double saved = v[std::size_t(j)];
        const double d = (saved + increment(saved)) - saved;
        v[std::size_t(j)] = saved + d;
        const bool good = evaluate(t, f);
        v[std::size_t(j)] = saved;
        if (!good) return false;
        for (int i = 0; i < n; ++i) m(i, j) = (f[std::size_t(i)] - f0[std::size_t(i)]) / d;
    }

    // The right-hand side: F moved along t and the differential components,
    // the algebraic components and every derivative held. The step in t is a
    // small fraction of the time scale and of the time in which any
    // differential component moves by its own size, and at least a few units
    // in the last place of t, so that the model sees it; its size is what t
    // actually moved.
    double scale = timeScale > 0.0 && isFiniteValue(timeScale) ? timeScale : 1.0;
    for (int j = 0; j < n; ++j) {
        if (isAlgebraic(id, j) || yp[j] == 0.0) continue;
        scale = std::min(scale, std::max(std::abs(y[j]), 1.0) / std::abs(yp[j]));
    }
    const double least = 16.0 * std::numeric_limits<double>::epsilon() * std::abs(t);
    const double dt = (t + std::max(kSqrtEps * scale, least)) - t;
    if (!(dt > 0.0) || !isFiniteValue(t + dt)) return false;
    for (int j = 0; j < n; ++j) {
        if (!isAlgebraic(id, j)) ys[std::size_t(j)] = y[j] + dt * yp[j];
    }
    if (!evaluate(t + dt, f)) return false;
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) b(i) = -(f[std::size_t(i)] - f0[std::size_t(i)]) / dt;

    Eigen::VectorXd u;
    if (!solveLinearSystem(m, b, u)) return false;
    for (int j = 0; j < n; ++j) {
        if (isAlgebraic(id, j)) yp[j] = u(j);
    }
    return true;
}

}  // namespace kalmo
