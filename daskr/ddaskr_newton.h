// The direct Newton solver of DASKR's corrector equations: a modified Newton
// iteration on G(y) = F(t, y, y') with y' = prediction + MATCOEF*(y - prediction),
// with the iteration matrix dF/dy + MATCOEF dF/dy' formed only when needed
// (from JACOBIAN or by difference quotients, dense or band), factored once by
// the LU routines of dlinpk and reused over many steps.
//
// State in the caller's arrays: IWORK(1), IWORK(2) ML, MU; IWORK(4) the matrix
// type (1 dense from JACOBIAN, 2 dense by differences, 3 none, 4 band from
// JACOBIAN, 5 band by differences; any other acts as 1); IWORK(22) the matrix
// length in WMAT; IWORK(30) where the NEQ pivots start in IWORK; counters
// IWORK(12) residual calls, IWORK(13) matrices formed, IWORK(19) Newton
// iterations. For type 5, WMAT is followed by two save areas of
// NEQ/(ML+MU+1)+1 doubles each.
#pragma once

#include "ddaskr_callbacks.h"

namespace daskr {

// dnedd: the NLSOLVE of the direct method (argument list in
// ddaskr_callbacks.h). Predicts from HIST and GCOEF, forms a new matrix when
// needed, iterates with dnsd. PSOL, SAVRES, EPLI, SQRTNEQ, RSQRTNEQ and JACFLAG
// are not used.
//   NLSERR / IDID: -1 / -15 called for the Krylov method (SOLVTYPE nonzero);
//   1 / -10 RESIDUAL returned -1; -1 / -11 RESIDUAL returned <= -2;
//   1 / -8 singular matrix; 1 / unchanged no convergence, or nonnegativity
//   correction too large. MATSTATE is 1 after every return.
void dnedd(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, int* startflag, int* idid, double* ruser, int* iuser,
           double* hist, double* gcoef, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* matcoef, double* matcoefold, double* matcoeflast, double* convfac, double* roundoff,
           double* epli, double* sqrtneq, double* rsqrtneq, double* convtol, int* matstate, int* jacflag,
           int* kordp1, int* nonneg, int* solvtype, int* nlserr);

// dnsd: the modified Newton iteration from the prediction in Y, YPRIME with
// the residual there in RESVAL. CORR receives the accumulated correction.
//   corrfac  multiplies the residual before each solve when *muldel is 1.
//   tolnew   a first correction with norm <= tolnew converges at once.
//   maxit    largest number of corrections.
//   idum     not read.
//   iernew   out (the caller sets it to 0): 0 converged, 1 recoverable
//            failure, -1 unrecoverable (IRES < -1).
void dnsd(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrPsol psol, double* wt,
          double* ruser, int* iuser, double* savres, double* resval, double* corr, double* wmat, int* iwork,
          double* matcoef, double* sqrtneq, double* rsqrtneq, double* epli, double* convtol, double* convfac,
          double* corrfac, double* tolnew, int* muldel, int* maxit, int* ires, int* idum, int* iernew);

// dmatd: forms the iteration matrix at (Y, YPRIME), RESVAL the residual there,
// into WMAT and factors it. *ier out: the INFO of the factorisation (0 when
// no pivot is zero). *ires out: the residual status; a negative value returns
// at once, with Y and YPRIME as they were passed in.
// scratch is NEQ doubles of work space.
void dmatd(int* neq, double* tcur, double* y, double* yprime, double* resval, double* matcoef, double* h, int* ier,
           double* wt, double* scratch, double* wmat, int* iwork, DdaskrResidual residual, int* ires,
           double* roundoff, DdaskrJacobian jacobian, double* ruser, int* iuser);

// dslvd: overwrites rhs with the solution of WMAT x = rhs (JOB 0) with the
// pivots from IWORK(IWORK(30)); type 3 does nothing.
void dslvd(int* neq, double* rhs, double* wmat, int* iwork);

}  // namespace daskr
