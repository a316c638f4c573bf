// ddaskr: the entry point of the DASKR integrator. Solves an implicit
// differential-algebraic system F(T, Y, YPRIME) = 0 of NEQ equations with the
// variable-order (1..MAXORD <= 5), variable-step, fixed-leading-coefficient
// BDF method, optionally computing consistent initial values first, and
// locates the roots of NRT functions R(T, Y, YPRIME). One call advances the
// solution from T toward TOUT; the caller continues the problem with further
// calls (INFO(1) = 1).
//
// Arguments, every one by address, in order: RESIDUAL, NEQ, T (in/out), Y,
// YPRIME (NEQ each, in/out), TOUT, INFO (20 options; INFO(1) also out), RTOL,
// ATOL (1 or NEQ each; scaled up after IDID = -2), IDID (out), RWORK, LRW,
// IWORK, LIW (work arrays at the fixed positions of ddaskr_work_layout.h and
// their declared lengths), RUSER, IUSER (handed to every callback unchanged),
// JACOBIAN (direct: iteration matrix, Krylov: preconditioner set-up), PSOL
// (Krylov preconditioner solve), ROOTFUNC (called only when NRT > 0), NRT,
// ROOTFLAGS (NRT; after IDID = 5 the direction of each root at T, else 0).
//
// IDID on return: 1 a step was taken (INFO(3) = 1); 2 the stop time RWORK(1)
// was reached where it is TOUT itself (INFO(4) = 1; one beyond TOUT is
// returned at TOUT with 3); 3 TOUT was reached; 4 consistent initial values
// were computed (INFO(14) = 1); 5 a root was found (T the root's time).
// Failures: -1 500 steps in this call; -2 too much accuracy asked for (RTOL
// and ATOL were scaled up); -3 an error weight became <= 0; -5 preconditioner
// set-up failed; -6 error test; -7 nonlinear solver; -8 singular iteration
// matrix; -9 nonlinear and error test; -10 RESIDUAL kept returning IRES = -1;
// -11 RESIDUAL returned IRES = -2; -12 initial values could not be computed;
// -13 PSOL failed; -14 the Krylov solver did not converge; -33 illegal input
// (NaN or infinite T, TOUT or H0 among it, and a continuation call whose
// arrays hold no problem that a first call set up: after -33 or -12 on a
// first call, or after IDID = 4, the next call must be a first call).
// Every failure prints its diagnostic through xerrwd and leaves INFO(1) = -1;
// a call made in that state prints three lines and returns.
//
// Everything a problem carries between calls lives in its own RWORK and
// IWORK, so problems may interleave call by call and run on several threads
// at once, each with its own arrays.
#pragma once

#include "ddaskr_callbacks.h"

namespace daskr {

void ddaskr(DdaskrResidual residual, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
            double* rtol, double* atol, int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* ruser,
            int* iuser, DdaskrJacobian jacobian, DdaskrPsol psol, DdaskrRootfunc rootfunc, int* nrt,
            int* rootflags);

}  // namespace daskr
