// The BDF step of the DASKR integrator and the small routines the whole
// integrator shares: interpolation inside the last step, error weights, their
// reciprocals and the weighted root-mean-square norm.
//
// The step keeps its whole memory in the caller's work arrays (positions in
// ddaskr_work_layout.h): HIST holds the solution as modified divided
// differences (NEQ rows; column 1 the solution at TCUR, column 2 H times its
// derivative, column j difference j-1; columns 1..KORD+1 live, KORD+2 the last
// correction), ACOEF, BCOEF, GCOEF, HSUM and SCOEF the coefficients of the
// variable-step method (six each, used 1..KORD+1).
#pragma once

#include "ddaskr_callbacks.h"

namespace daskr {

// ddstp: one step of the variable-order (1..MAXORD), variable-step BDF method
// in fixed-leading-coefficient form for F(t, y, y') = 0, retried with smaller
// step sizes or lower orders after failures.
//   Reads MAXORD at IWORK(3); counts accepted steps in IWORK(11), error-test
//   failures in IWORK(14), nonlinear failures in IWORK(15). STARTFLAG 0 starts
//   a new integration; every return sets it to 1.
//   IDID out: 1 a step was accepted (H and KORD proposed for the next one);
//   -6 repeated error-test failures or |H| < HMIN after one; -7 repeated
//   nonlinear failures or |H| < HMIN after one; -9 as -7 after three or more
//   error-test failures; otherwise the negative code the solver set.
//   On a failure TCUR, Y, YPRIME, HIST and HSUM are those of the last accepted
//   step (YPRIME from the interpolant) and H holds the reduced step size.
void ddstp(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, double* etwt, int* startflag, int* idid, double* ruser,
           int* iuser, double* hist, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* acoef, double* bcoef, double* gcoef, double* hsum, double* scoef, double* matcoef,
           double* matcoefold, double* hprev, double* convfac, double* hmin, double* roundoff, double* epli,
           double* sqrtneq, double* rsqrtneq, double* convtol, int* phase, int* matstate, int* jacflag, int* kord,
           int* kordold, int* nconst, int* nonneg, int* solvtype, DdaskrNlsolve nlsolve);

// ddatrp: the interpolating polynomial of the last step (order *kold, from
// TCUR) and its derivative at TOUT into YOUT and YPOUT. Nothing is validated:
// NEQ <= 0 does nothing; an order <= 0 gives YOUT = HIST(:,1), YPOUT = 0.
void ddatrp(double* tcur, double* tout, double* yout, double* ypout, int* neq, int* kold, double* hist,
            double* hsum);

// ddawts: WT(i) = RTOL*|Y(i)| + ATOL, with RTOL(i), ATOL(i) when *iwt is
// nonzero and RTOL(1), ATOL(1) for every i when it is 0.
void ddawts(int* neq, int* iwt, double* rtol, double* atol, double* y, double* wt, double* ruser, int* iuser);

// dinvwt: when some WT(i) <= 0 or not finite, *ier = the first such index and
// WT is left unchanged; otherwise every WT(i) becomes 1/WT(i) and *ier = 0.
void dinvwt(int* neq, double* wt, int* ier);

// ddwnrm: root-mean-square of v(i)*w(i), scaled by the largest magnitude so
// that no square overflows; 0 when NEQ <= 0 or every product is 0; NaN when
// some product is not finite, so that every test of the norm fails. RUSER
// and IUSER are not read.
double ddwnrm(int* neq, double* v, double* w, double* ruser, int* iuser);

}  // namespace daskr
