// Interpolation of the solution from the Nordsieck history array.
#pragma once

#include "lsoda_common_data.h"

namespace odepack {

// dintdy: dky (N values) = the k-th derivative of the interpolating polynomial
// at *t, for t inside the last step [TN - HU, TN] (widened by
// 100 * UROUND * (|TN| + |HU|) at its old end).
//   yh, nyh  the Nordsieck history array (nyh rows, state.L columns in use).
//   iflag    out: 0 success; -1 k outside 0..NQ; -2 t outside the last step
//            (a NaN t included). dky is not written on failure; with
//            state.iprint = 1 the failure is reported through xerrwd.
void dintdy(double* t, int* k, double* yh, int* nyh, double* dky, int* iflag,
            Lsoda_common_data& state);

}  // namespace odepack
