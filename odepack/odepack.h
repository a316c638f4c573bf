// The LSODA and LSODAR drivers.
//
// Each call advances y' = f(t, y) from T toward TOUT, switching by itself
// between the nonstiff Adams methods (orders 1-12) and the stiff BDF methods
// (orders 1-5). dlsodar also watches NG root functions g(t, y) and stops at
// the first sign change; dlsoda is the same driver without root finding.
//
// Calling style: every argument by address, the state record last; RWORK and
// IWORK are the caller's 1-based work arrays of declared lengths LRW and LIW.
// Positions 1 to 20 of both are fixed input and output slots (below) that
// every caller provides, whatever LRW and LIW say.
//
// ISTATE in: 1 first call, 2 continuation, 3 continuation with changed inputs.
// ISTATE out: 1 nothing done (ISTATE 1 with TOUT = T), 2 success, 3 root found
// (dlsodar), -1 MXSTEP steps taken, -2 too much accuracy, -3 illegal input,
// -4 repeated error-test failures, -5 repeated corrector failures, -6 an error
// weight became zero, -7 work arrays too short for the method now needed,
// -8 a callback set ierr < 0. On every negative ISTATE but -8 the reason is in
// state.message. After -8 the problem must be started again (ISTATE 1): a
// continuation call is refused as not initialized.
#pragma once

#include "lsoda_callbacks.h"
#include "lsoda_common_data.h"

namespace odepack {

// RWORK positions.
inline constexpr int kRwTcrit = 1;   // in: TCRIT for ITASK 4 and 5
inline constexpr int kRwH0 = 5;      // in (IOPT 1, ISTATE 1): first step to try, 0 = computed
inline constexpr int kRwHmax = 6;    // in (IOPT 1): largest step magnitude, 0 = none
inline constexpr int kRwHmin = 7;    // in (IOPT 1): smallest step magnitude
inline constexpr int kRwHu = 11;     // out: step size of the last successful step
inline constexpr int kRwHcur = 12;   // out: step size to be tried next
inline constexpr int kRwTcur = 13;   // out: time the integrator has reached
inline constexpr int kRwTolsf = 14;  // out: tolerance scale factor (too-much-accuracy failures)
inline constexpr int kRwTsw = 15;    // out: time of the last method switch
inline constexpr int kRwWork = 21;   // root work areas (dlsodar), then the history array

// IWORK positions.
inline constexpr int kIwMl = 1;       // in (JT 4, 5): lower half-bandwidth
inline constexpr int kIwMu = 2;       // in (JT 4, 5): upper half-bandwidth
inline constexpr int kIwIxpr = 5;     // in (IOPT 1): 1 prints a notice at each method switch
inline constexpr int kIwMxstep = 6;   // in (IOPT 1): most steps per call, 0 = 500
inline constexpr int kIwMxhnil = 7;   // in (IOPT 1): T + H = T warnings, 0 = 10
inline constexpr int kIwMxordn = 8;   // in (IOPT 1, ISTATE 1): highest Adams order, 0 = 12
inline constexpr int kIwMxords = 9;   // in (IOPT 1, ISTATE 1): highest BDF order, 0 = 5
inline constexpr int kIwNge = 10;     // out (dlsodar): root-function evaluations
inline constexpr int kIwNst = 11;     // out: steps taken
inline constexpr int kIwNfe = 12;     // out: f evaluations
inline constexpr int kIwNje = 13;     // out: Jacobian evaluations
inline constexpr int kIwNqu = 14;     // out: order of the last successful step
inline constexpr int kIwNqcur = 15;   // out: order to be tried next
inline constexpr int kIwImxer = 16;   // out (ISTATE -4, -5): component with the largest error
inline constexpr int kIwLenrw = 17;   // out: RWORK length needed for both methods
inline constexpr int kIwLeniw = 18;   // out: IWORK length needed for both methods
inline constexpr int kIwMused = 19;   // out: method of the last successful step (1 Adams, 2 BDF)
inline constexpr int kIwMcur = 20;    // out: method to be tried next
inline constexpr int kIwPivots = 21;  // pivot indices of the iteration matrix

// dlsoda: the driver without root finding.
//   f       right-hand side f(neq, t, y, ydot, ierr).
//   neq     neq[0] = N, handed unchanged to every callback.
//   y, t    the state and time: in on ISTATE 1, out on every return but -3, -8.
//   tout    the next output time.
//   itol    1 rtol, atol scalars; 2 atol per component; 3 rtol per component;
//           4 both per component.
//   itask   1 interpolate at TOUT; 2 one step; 3 stop at the first step at or
//           past TOUT; 4 as 1 but never past TCRIT = RWORK(1); 5 one step,
//           never past TCRIT.
//   iopt    0 defaults; 1 optional inputs in RWORK(5..7), IWORK(5..9).
//   jac, jt Jacobian callback and type: 1 user full, 2 difference full,
//           4 user band, 5 difference band (band widths in IWORK(1), IWORK(2)).
void dlsoda(const LsodaF& f, int* neq, double* y, double* t, double* tout, int* itol,
            double* rtol, double* atol, int* itask, int* istate, int* iopt, double* rwork,
            int* lrw, int* iwork, int* liw, const LsodaJac& jac, int* jt,
            Lsoda_common_data& state);

// dlsodar: dlsoda with root finding.
//   g       root functions g(neq, t, y, ng, gout, ierr).
//   ng      number of root functions, 0 or more.
//   jroot   out on ISTATE 3: 1 for each function with a root at T, else 0.
void dlsodar(const LsodaF& f, int* neq, double* y, double* t, double* tout, int* itol,
             double* rtol, double* atol, int* itask, int* istate, int* iopt, double* rwork,
             int* lrw, int* iwork, int* liw, const LsodaJac& jac, int* jt, const LsodaG& g,
             int* ng, int* jroot, Lsoda_common_data& state);

}  // namespace odepack
