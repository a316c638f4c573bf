// The six-stage singly diagonally implicit Runge-Kutta method "ode45s" for stiff systems.
#pragma once

#include <Eigen/Dense>

#include "solver_result.h"
#include "step_control.h"

namespace kalmo {

// Order of the local error that the step control of "ode45s" judges (its
// embedded solution); a start step is estimated with it.
inline constexpr int kOde45sErrorOrder = 4;

// Integrates from (t0, x0) to tEnd with tolerance T and iter Newton iterations
// per stage. h is the start step and receives the step as the run left it.
SolverResult ODE45s(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                    int iter, double T, const SolverOptions& options);

}  // namespace kalmo
