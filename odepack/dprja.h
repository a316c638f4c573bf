// Iteration matrix of the BDF corrector.
#pragma once

#include "lsoda_callbacks.h"
#include "lsoda_common_data.h"

namespace odepack {

// dprja: forms P = I - H*EL0*J in wm(3...) and factorises it (LU with partial
// pivoting, pivots in iwm(21...)). J comes from jac (state.MITER 1 full,
// 4 band) or from difference quotients of f (2 full, 5 band).
//   neq        handed to f and jac unchanged.
//   y          N values: the predicted state at which P is formed.
//   yh, nyh    the Nordsieck history array (nyh rows); column 1 restores y
//              after the band differences.
//   ewt        N inverted error weights.
//   ftem       N values of scratch.
//   savf       N values: f(state.TN, y).
//   wm         wm(1) = sqrt(UROUND); the matrix from wm(3): N*N values (full)
//              or (2*ML + MU + 1)*N values in the LAPACK band layout.
//   iwm        iwm(1) = ML, iwm(2) = MU (band types); pivots from iwm(21).
// Sets state.NJE (+1), NFE (+N full differences, +min(ML+MU+1, N) band
// differences), IERPJ (0, or 1 for a singular P), JCUR = 1 and PDNORM (the
// weighted norm of J). A negative state.ierr after a callback returns at once,
// without factorising and without counting that evaluation in NFE.
void dprja(int* neq, double* y, double* yh, int* nyh, double* ewt, double* ftem, double* savf,
           double* wm, int* iwm, const LsodaF& f, const LsodaJac& jac, Lsoda_common_data& state);

// The step core receives the matrix routine as an argument of this type.
using LsodaPjac = void (*)(int* neq, double* y, double* yh, int* nyh, double* ewt, double* ftem,
                           double* savf, double* wm, int* iwm, const LsodaF& f,
                           const LsodaJac& jac, Lsoda_common_data& state);

}  // namespace odepack
