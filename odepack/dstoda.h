// One step of the LSODA method.
#pragma once

#include "dprja.h"
#include "dsolsy.h"
#include "lsoda_callbacks.h"
#include "lsoda_common_data.h"

namespace odepack {

// dstoda: takes one step of the variable-order, variable-step Nordsieck
// integrator that switches between the Adams-Moulton methods (orders 1-12,
// functional iteration) and BDF (orders 1-5, chord Newton iteration).
//   neq        handed to f unchanged.
//   y          N values: the corrector iterate; f is evaluated at (TN, y).
//   yh, yh1    the Nordsieck history array (nyh rows, MAXORD + 1 columns),
//              the same storage seen as a matrix and as one vector.
//   ewt        N inverted error weights.
//   savf, acor N values each; on success acor holds the local error estimate.
//   wm, iwm    the iteration-matrix work areas, handed to pjac and slvs.
//   pjac, slvs forming and factoring P, solving with it (dprja, dsolsy).
// Reads state.JSTART (0 or below -2 first step, -1 changed parameters,
// -2 changed H only, > 0 continuation). Sets state.KFLAG: 0 success, -1 error
// test failed repeatedly or at HMIN, -2 corrector failed repeatedly or at HMIN,
// -3 fatal matrix or solve error; then HOLD = H and JSTART = 1. A negative
// state.ierr after a callback returns at once, leaving the step half done.
void dstoda(int* neq, double* y, double* yh, int* nyh, double* yh1, double* ewt, double* savf,
            double* acor, double* wm, int* iwm, const LsodaF& f, const LsodaJac& jac,
            LsodaPjac pjac, LsodaSlvs slvs, Lsoda_common_data& state);

}  // namespace odepack
