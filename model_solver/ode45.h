// The explicit Dormand-Prince 5(4) method "ode45": every step is checked by
// its embedded error and accepted only when two half steps agree with it.
#pragma once

#include <Eigen/Dense>

#include "solver_result.h"
#include "step_control.h"

namespace kalmo {

// One Dormand-Prince step of size h from (t, x): y5 the fifth-order and y4 the
// embedded fourth-order solution. Seven evaluations of F; false at the first
// stage time, stage state, derivative or solution that is not finite, and F
// is never evaluated at a non-finite stage.
bool dormandPrinceStep(const DerivativeFunction& F, const Eigen::VectorXd& x, double t, double h,
                       Eigen::VectorXd& y5, Eigen::VectorXd& y4);

// Order of the local error that the step control of "ode45" judges (the
// embedded fourth-order solution); a start step is estimated with it.
inline constexpr int kOde45ErrorOrder = 4;

// Integrates from (t0, x0) to tEnd with tolerance T. h is the start step and
// receives the step as the run left it.
SolverResult ODE45(const DerivativeFunction& F, const Eigen::VectorXd& x0, double t0, double& h, double tEnd,
                   double T, const SolverOptions& options);

}  // namespace kalmo
