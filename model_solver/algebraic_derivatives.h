// The derivatives of the algebraic components at a consistent point of an
// index-1 system F(t, y, y') = 0.
//
// Both residual backends keep every component in their integrator's error
// test: an algebraic component left out of it has nothing that bounds its
// error, neither at the step ends nor on the interpolant between them, where
// the indicators are searched. An integrator that tests a component predicts
// it on its first step from its derivative, and the consistent-value
// calculations of IDA and DASKR compute the algebraic components of y and
// the derivatives of the differential ones only: the derivatives of the
// algebraic components keep what they were given (zero, or the caller's
// guess), and a wrong one costs a string of error-test failures or a failed
// run. The backends complete them here before each fresh start.
#pragma once

#include "kalmo_model_solver.h"

namespace kalmo {

// True when id marks some component algebraic (id[j] = 0); a null id marks
// every component differential.
bool hasAlgebraicComponent(const int* id, int n);

// At (t, y, yp), with the algebraic components (id[j] = 0) of y and the
// derivatives of the differential ones consistent, replaces yp[j] of every
// algebraic j by the derivative along the solution. Differentiating
// F(t, y(t), y'(t)) = 0 once gives
//     dF/dy_a y_a' + dF/dy'_d y_d'' = -(dF/dt + dF/dy_d y_d'),
// whose matrix is that of the consistent-value calculation; its columns and
// the right-hand side are formed by differences of F. timeScale (> 0) is a
// time over which the run's first step may move the solution; the difference
// in t is a small fraction of it. False, with yp unchanged, when id marks no
// component algebraic, F cannot be evaluated (res returns 0 or a non-finite
// value), the matrix is singular or the derivatives come out non-finite: the
// integrator then starts from the derivatives it was given. An exception of
// res passes to the caller.
bool completeAlgebraicDerivatives(KalmoModelSolverResidual res, void* user, double t, const double* y, double* yp,
                                  const int* id, int n, double timeScale);

}  // namespace kalmo
