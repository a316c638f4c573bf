// Linear solve with the iteration matrix factorised by dprja.
#pragma once

#include "lsoda_common_data.h"

namespace odepack {

// dsolsy: overwrites x (N values) with the solution of P x = x, using the LU
// factors and pivots that dprja left in wm and iwm (band widths in iwm(1),
// iwm(2) for state.MITER 4 and 5). tem is not used. Sets state.IERSL = 0.
void dsolsy(double* wm, int* iwm, double* x, double* tem, Lsoda_common_data& state);

// The step core receives the solve routine as an argument of this type.
using LsodaSlvs = void (*)(double* wm, int* iwm, double* x, double* tem,
                           Lsoda_common_data& state);

}  // namespace odepack
