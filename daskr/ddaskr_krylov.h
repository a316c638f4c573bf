// The Krylov linear method of the DASKR integrator (INFO(12) = 1). The BDF
// corrector is still a modified Newton iteration, but each linear system with
// the iteration matrix dF/dY + MATCOEF*dF/dYPRIME is solved approximately by
// scaled preconditioned incomplete GMRES with restarts. The matrix is never
// formed: its product with a vector is a difference of two residuals. The
// caller's JACOBIAN in its Krylov form prepares a left preconditioner P and
// PSOL applies P^-1; their storage PRECWORK (IWORK(27) doubles, the tail of
// WMAT from position IWORK(29)) and PRECIWORK (IWORK(28) ints from IWORK
// position IWORK(30)) is only handed on.
//
// Settings: MAXL IWORK(24), KMP IWORK(25), NRMAX IWORK(26), EPLI RWORK(10).
// Counters: IWORK(12) residual calls, IWORK(13) preconditioner set-ups,
// IWORK(16) linear convergence failures, IWORK(19) Newton iterations,
// IWORK(20) linear iterations, IWORK(21) PSOL calls.
//
// WMAT during a linear solve (1-based positions):
//   BASIS       1                      NEQ*MAXL (column MAXL+1 overlaps KRHS)
//   KRHS        NEQ*MAXL + 1           NEQ + 1
//   HESS        NEQ*MAXL + NEQ + 2     (MAXL+1) x MAXL, column by column
//   GIVENS      HESS + MAXL*(MAXL+1)   2*MAXL: c_i at 2i-1, s_i at 2i
//   WK          GIVENS + 2*MAXL        NEQ when KMP < MAXL, else none (it is
//                                      then RESTARTVEC)
//   RESTARTVEC  WK + its length        NEQ
//   ZINC        RESTARTVEC + NEQ       NEQ
// Inside a solve the weights are WT/sqrt(NEQ) (WGHT), so that the Euclidean
// norm of a weighted vector is its weighted root-mean-square norm.
#pragma once

#include "ddaskr_callbacks.h"

namespace daskr {

// dnedk: the NLSOLVE of the Krylov method (argument list in
// ddaskr_callbacks.h; ROUNDOFF is not read). Predicts from HIST and GCOEF,
// sets up the preconditioner when needed (JACFLAG 1) and iterates with dnsk.
//   NLSERR / IDID on failure: -1 / -15 called for the direct method;
//   1 / -10 RESIDUAL returned -1; -1 / -11 RESIDUAL returned <= -2;
//   1 / -5 the set-up failed; -1 / -13 PSOL returned IER < 0; 1 / -14 the
//   linear solver failed; 1 / unchanged no convergence, or nonnegativity
//   violated. MATSTATE is 1 after every return.
void dnedk(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, int* startflag, int* idid, double* ruser, int* iuser,
           double* hist, double* gcoef, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* matcoef, double* matcoefold, double* matcoeflast, double* convfac, double* roundoff,
           double* epli, double* sqrtneq, double* rsqrtneq, double* convtol, int* matstate, int* jacflag,
           int* kordp1, int* nonneg, int* solvtype, int* nlserr);

// dnsk: the modified Newton iteration of one step attempt, from the
// prediction in Y, YPRIME with its residual in RESVAL; CORR receives the
// accumulated correction.
//   corrfac  multiplies the residual before each solve when *muldel is 1.
//   tolnew   a first correction with norm <= tolnew converges at once.
//   ires, iersl out: the status of the last residual call and linear solve.
//   result   out: 0 converged, 1 recoverable failure, -1 unrecoverable
//            (IRES <= -2 or IERSL < 0).
void dnsk(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrPsol psol, double* wt,
          double* ruser, int* iuser, double* savres, double* resval, double* corr, double* wmat, int* iwork,
          double* matcoef, double* sqrtneq, double* rsqrtneq, double* lintol, double* convtol, double* convfac,
          double* corrfac, double* tolnew, int* muldel, int* maxit, int* ires, int* iersl, int* result);

// dslvk: one linear solve with restarts. x in: the right-hand side; out: the
// solution. SAVRES holds the residual at (Y, YPRIME).
//   ires   out: a negative residual status ends the solve.
//   iersl  out: 0 solved, 1 recoverable failure, -1 PSOL failed for good.
//   rhok   out: the final residual-norm estimate.
void dslvk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* x, double* wt, double* wmat,
           int* iwork, DdaskrResidual residual, int* ires, DdaskrPsol psol, int* iersl, double* matcoef,
           double* lintol, double* sqrtneq, double* rsqrtneq, double* rhok, double* ruser, int* iuser);

// dspigm: one cycle of scaled preconditioned GMRES, orthogonalising each new
// vector against the last KMP basis vectors, from the right-hand side KRHS.
//   nrsts  the restart number, 0 for the first cycle (KRHS is then
//          preconditioned and scaled here; later it already is).
//   iflag  out: 0 converged; 1 not converged in MAXL iterations but the
//          residual decreased (the increment is returned and, with irst > 0,
//          RESTARTVEC holds the residual for a restart); 2 no decrease or a
//          singular Hessenberg factor (zero increment); 3 PSOL returned
//          IER > 0; -1 IER < 0.
//   lgmr, nres, npsl out: iterations, residual calls, PSOL calls of the cycle.
void dspigm(int* neq, double* tcur, double* y, double* yprime, double* savres, double* krhs, double* wght,
            int* maxl, int* maxlp1, int* kmp, double* lintol, double* matcoef, DdaskrResidual residual, int* ires,
            int* nres, DdaskrPsol psol, int* npsl, double* zinc, double* basis, double* hess, double* givens,
            int* lgmr, double* precwork, int* preciwork, double* wk, double* restartvec, double* rhok, int* iflag,
            int* irst, int* nrsts, double* ruser, int* iuser);

// datv: z = WGHT * P^-1 (F(TCUR, Y + v/WGHT, YPRIME + MATCOEF*v/WGHT) - SAVRES),
// the preconditioned iteration matrix times v in the scaled norm. yptem and
// vtem are work vectors; nre and npsl are incremented per call made.
void datv(int* neq, double* y, double* tcur, double* yprime, double* savres, double* v, double* wght,
          double* yptem, DdaskrResidual residual, int* ires, DdaskrPsol psol, double* z, double* vtem,
          double* precwork, int* preciwork, double* matcoef, double* lintol, int* ier, int* nre, int* npsl,
          double* ruser, int* iuser);

// dorth: orthogonalises vnew against basis vectors max(1, LL-KMP+1) .. LL by
// modified Gram-Schmidt (once more when the norm dropped sharply), storing
// the coefficients in HESS(i, LL); snormw out: the norm of the result.
void dorth(double* vnew, double* basis, double* hess, int* neq, int* ll, int* ldhess, int* kmp, double* snormw);

// dheqr: Givens QR factorisation of the upper Hessenberg matrix of N+1 rows
// and N columns in place. ijob <= 1 factors it whole; >= 2 updates the
// factors by the new last column. qrinfo out: 0, or the index of a zero
// diagonal element of the factor.
void dheqr(double* hess, int* lda, int* n, double* givens, int* qrinfo, int* ijob);

// dhels: the least-squares solution of HESS x = b with the factors of dheqr;
// b has N+1 entries and receives the solution in its first N.
void dhels(double* hess, int* lda, int* n, double* givens, double* b);

// ddasik: the ICSOLVE of the Krylov method, one attempt of the initial-value
// calculation (35 arguments, in the order of ddasid). Sets up the
// preconditioner (JACFLAG 1, unless SKIPMAT) and iterates with dnsik; sets
// it up again while the iteration converges slowly, up to ICMAXMAT set-ups.
// ROUNDOFF is not read.
//   nlserr out: 0 consistent values found; 1 the set-up budget is spent
//   while the iteration converged slowly; 2 a failure after which the saved
//   values are restored; -1 unrecoverable.
void ddasik(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* timescale,
            double* wt, int* skipmat, double* ruser, int* iuser, double* savres, double* resval,
            double* trialstep, double* ytrial, double* yptrial, double* pwork, double* wmat, int* iwork,
            double* matcoef, double* roundoff, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol,
            double* ratemx, double* steptol, int* jacflag, int* constrflag, int* constrcode, int* nlserr);

// dnsik: the damped Newton iteration of the initial values with Krylov
// solves, from RESVAL = F(Y, YPRIME).
//   result out (the caller sets 0): 0 converged; 1 the iteration limit was
//   reached at a rate <= ratemx (or after a tenfold reduction); 2 reached at
//   a higher rate; 3 PSOL or the line search failed; -1 unrecoverable.
void dnsik(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
           DdaskrResidual residual, DdaskrPsol psol, double* wt, double* ruser, int* iuser, double* savres,
           double* resval, double* trialstep, double* ytrial, double* yptrial, double* pwork, double* wmat,
           int* iwork, double* matcoef, double* timescale, double* sqrtneq, double* rsqrtneq, double* lintol,
           double* ictol, double* ratemx, int* maxiter, double* steptol, int* constrflag, int* constrcode,
           int* result);

// dlinsk: the line search of dnsik along the Newton step P (norm PNRM, cut in
// place by constraints) from Y, YPRIME whose preconditioned residual norm is
// FNRM; on acceptance Y, YPRIME and FNRM take the trial values.
//   iret out: 0 accepted, 1 no acceptable step, 2 the residual or PSOL failed.
void dlinsk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* matcoef, double* timescale,
            double* p, double* pnrm, double* wt, double* sqrtneq, double* rsqrtneq, int* icnosearch,
            double* steptol, int* iret, DdaskrResidual residual, int* ires, DdaskrPsol psol, double* wmat,
            int* iwork, double* rhok, double* fnrm, int* icoption, int* varkind, double* precwork, int* preciwork,
            double* trialstep, double* lintol, double* ytrial, double* yptrial, double* pwork, int* constrflag,
            int* constrcode, double* relaxfac, double* ruser, int* iuser);

// dfnrmk: r = P^-1 F(TCUR, Y, YPRIME) and its weighted norm *fnorm (times
// TIMESCALE*|MATCOEF| when TIMESCALE > 0).
//   irin  0 evaluates the residual into SAVRES first (a negative IRES
//         returns at once); 1 takes it from SAVRES.
//   ier   out: the status of PSOL (nonzero returns without a norm).
void dfnrmk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* r, double* matcoef,
            double* timescale, double* wt, double* sqrtneq, double* rsqrtneq, DdaskrResidual residual, int* ires,
            DdaskrPsol psol, int* irin, int* ier, double* fnorm, double* lintol, double* precwork, int* preciwork,
            double* pwork, double* ruser, int* iuser);

}  // namespace daskr
