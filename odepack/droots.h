// Root finding of the LSODAR driver.
//
// While the driver integrates, it watches NG functions g(t, y) and stops at the
// first sign change in the direction of integration. drchek decides where to
// look; droots locates the first sign change inside one interval by the
// Illinois-modified secant method and talks to drchek by reverse
// communication. Everything that must survive between calls (T0, ALPHA, X2,
// IMAX, LAST, the bookkeeping fields) lives in the state record.
#pragma once

#include "lsoda_callbacks.h"
#include "lsoda_common_data.h"

namespace odepack {

// drchek: root checks of the driver.
//   job   1: start of the problem, 2: continuation call after a return,
//         3: search over the step just taken (any other value acts as 1).
//   g     the root functions, called with state.NGC as count and state.ierr
//         as error flag; a negative ierr returns at once with irt 0.
//   neq   handed to g unchanged.
//   y     N values: work, and the solution at the root on irt 1.
//   yh, nyh  the Nordsieck history (nyh rows), read only.
//   g0, g1, gx  NGC values each (areas of the driver's RWORK); g0 holds
//         g(state.T0) between calls, a function zero at T0 with a zero
//         signed as the function is just after T0 where the search is to
//         start there; after a root found by the search over a step, g1
//         holds g at the left end of the final bracket.
//   jroot out: 1 for each function with a root at state.T0, else 0.
//   irt   out: 0 no root; 1 root at state.T0 with y the solution there;
//         -1 some g vanishes at the start and over all of the stretch the
//         check looks at after it (job 1, up to TOUT; or the search over the
//         first step when that step ended before the start check's second
//         point and the check is made again within it, over that step).
void drchek(int* job, const LsodaG& g, int* neq, double* y, double* yh, int* nyh, double* g0,
            double* g1, double* gx, int* jroot, int* irt, Lsoda_common_data& state);

// droots: first sign change of ng functions between x0 and x1.
//   jflag in : 0 starts a search, 1 means gx holds g(x) for the x last returned.
//         out: 1 wants g at x (fill gx, call again); 2 root at x (right end of
//         an interval of width <= hmin holding the change, gx = g(x));
//         3 no sign change but some g is zero at x = x1; 4 no root (x = x1).
//   x0, x1 the interval, narrowed in place; g0, g1, gx the values at x0, x1, x.
//   jroot out (jflag 2 and 3): 1 for each function with a root at x, else 0.
void droots(int* ng, double* hmin, int* jflag, double* x0, double* x1, double* g0, double* g1,
            double* gx, double* x, int* jroot, Lsoda_common_data& state);

}  // namespace odepack
