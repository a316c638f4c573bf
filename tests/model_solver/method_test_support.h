// Helpers for tests that call the built-in methods directly.
#pragma once

#include <Eigen/Dense>
#include <initializer_list>

#include "kalmo_model_solver.h"
#include "step_control.h"

namespace kalmo_test {

// The derivative function the dispatcher builds around a C callback.
inline kalmo::DerivativeFunction wrap(KalmoModelSolverDerivative f, void* user, int n) {
    return [f, user, n](double t, const Eigen::VectorXd& x) {
        Eigen::VectorXd dx = Eigen::VectorXd::Zero(n);
        f(t, x.data(), n, dx.data(), user);
        return dx;
    };
}

// A state of one entry.
inline Eigen::VectorXd one(double v) { return Eigen::VectorXd::Constant(1, v); }

// A vector of the given entries.
inline Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(Eigen::Index(values.size()));
    Eigen::Index i = 0;
    for (double x : values) v[i++] = x;
    return v;
}

}  // namespace kalmo_test
