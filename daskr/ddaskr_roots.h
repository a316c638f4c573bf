// Root finding of the DASKR driver: the driver watches NRT functions
// R(t, y, y') and stops at the first sign change in the direction of
// integration. dkrchek decides where to look; dkroots locates the first sign
// change in an interval by the Illinois-modified secant method, by reverse
// communication. The search state lives in the driver's arrays
// (ROOTT0 = RWORK(51), TLAST = RWORK(52), the call count IWORK(36), the root
// flag IWORK(37)) and, within one search of dkroots, in the search state its
// caller holds (ddaskr_saved.h).
#pragma once

#include "ddaskr_callbacks.h"
#include "ddaskr_saved.h"

namespace daskr {

// irt of dkrchek when a root function gave a value that is NaN or infinite.
inline constexpr int kIrtNotFinite = -3;

// dkrchek: root checks of the driver.
//   job   1 start of the problem (at ROOTT0, set by the driver), 2 continuation
//         call, 3 search over the last step (any other value acts as 1).
//   tcur  the integrator's time; tout the caller's output time.
//   y, yprime  work, and the values at the root on irt 1.
//   hist, hsum, kordold  the history of the last step, read only; the step
//         size of all tests is HSUM(1).
//   rootv0, rootv1, rootvx  NRT values each: R at ROOTT0, at the end of the
//         interval, at a trial point; rootv0 holds R(ROOTT0) between calls,
//         a function zero at ROOTT0 with a zero signed as the function is
//         just after it where the search is to start there; after a search
//         rootv1 holds R at the left end of its final bracket.
//   rootflags out: 0 no root, +1 / -1 a root crossed upwards / downwards.
//   irt   out: 0 no root; 1 root at ROOTT0; -1 (job 1, or job 3 when the
//         first step taken ended before the start check's second point and
//         the check is made again within it) or -2 (job 2) some R is zero at
//         the start or at the root and still zero over all of the stretch the
//         check looks at after it (up to TOUT, or over the step taken);
//         kIrtNotFinite some value of R, or an end of the stretch to
//         search, is NaN or infinite (the check ends at that value).
//   info3 is not read.
void dkrchek(int* job, DdaskrRootfunc rootfunc, int* nrt, int* neq, double* tcur, double* tout, double* y,
             double* yprime, double* hist, double* hsum, int* kordold, double* rootv0, double* rootv1,
             double* rootvx, int* rootflags, int* irt, double* roundoff, int* info3, double* rwork, int* iwork,
             double* ruser, int* iuser);

// dkroots: first sign change of NRT functions between x0 and x1.
//   jflag in: 0 starts a search, 1 means rootvx holds R(x) for the x last
//         returned. out: 1 wants R at x; 2 root at x (right end of an interval
//         of width <= hmin holding the change, rootvx = R(x)); 3 no sign change
//         but some R is zero at x = x1; 4 no root (x = x1).
//   x0, x1 the interval, narrowed in place.
//   rootflags out (jflag 2 and 3): the direction of each root, else 0.
//   search the state of this search, set up by the jflag 0 call and read by
//         the jflag 1 calls that follow it.
void dkroots(int* nrt, double* hmin, int* jflag, double* x0, double* x1, double* rootv0, double* rootv1,
             double* rootvx, double* x, int* rootflags, DkrootsSavedVariables* search);

}  // namespace daskr
