// The classic fourth-order Runge-Kutta method with a fixed step ("rk4").
#pragma once

#include "kalmo_model_solver.h"
#include "solver_result.h"
#include "step_control.h"

namespace kalmo {

// Integrates from (t0, x0) to tEnd in steps of h (the last one shortened to
// end on tEnd), calling f(t, x, n, dx, user) directly. Every result, failures
// included, carries the trace gathered so far.
SolverResult integrateFixedRk4(KalmoModelSolverDerivative f, void* user, const double* x0, int n, double t0,
                               double h, double tEnd, const SolverOptions& options);

}  // namespace kalmo
