// The Rosenbrock 2(3) method "ode23s" for stiff systems.
#pragma once

#include <Eigen/Dense>

#include "solver_result.h"
#include "step_control.h"

namespace kalmo {

// Order of the propagated solution of "ode23s", whose local error its step
// control judges; a start step is estimated with it.
inline constexpr int kOde23sErrorOrder = 2;

// Integrates from (t0, x0) to tEnd with tolerance T. h is the start step and
// receives the step as the run left it.
SolverResult ODE23s(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                    double T, const SolverOptions& options);

}  // namespace kalmo
