// Consistent initial values of the DASKR integrator: before the first step,
// Y and YPRIME are made to satisfy F(t0, Y, YPRIME) = 0 by a damped Newton
// iteration on the residual with an Armijo line search, optional inequality
// constraints on Y, a limited number of iteration matrices per attempt and
// retries with a smaller artificial step size H.
//
// ICOPTION 1: the differential components of Y are given (VARKIND(i) = +1);
// the algebraic components of Y (VARKIND(i) = -1) and the differential
// components of YPRIME are computed, YPRIME over the artificial step H
// (MATCOEF = 1/H). ICOPTION 2: YPRIME is given, all of Y is computed
// (MATCOEF = 0, the matrix is dF/dY).
//
// Settings read from IWORK: ICPRINT (31), ICMAXITER (32), ICMAXMAT (33),
// ICMAXH (34), ICNOSEARCH (35); counters IWORK(12) residual calls, IWORK(13)
// matrices, IWORK(15) failed attempts, IWORK(19) Newton iterations.
// Constraint codes, one per component of Y: 0 none, 1 Y >= 0, 2 Y > 0,
// -1 Y <= 0, -2 Y < 0.
//
// ddasic serves both linear methods; its ICSOLVE is ddasid for the direct
// method (here) or ddasik for the Krylov method (ddaskr_krylov.h).
#pragma once

#include "ddaskr_callbacks.h"

namespace daskr {

// ICSOLVE, one attempt of the calculation with the current H (35 arguments):
// TCUR, Y, YPRIME, NEQ, ICOPTION, VARKIND, RESIDUAL, JACOBIAN, PSOL, H,
// TIMESCALE, WT, SKIPMAT, RUSER, IUSER, SAVRES, RESVAL, TRIALSTEP, YTRIAL,
// YPTRIAL, PWORK, WMAT, IWORK, MATCOEF, ROUNDOFF, EPLI, SQRTNEQ, RSQRTNEQ,
// ICTOL, ratemx, STEPTOL, JACFLAG, CONSTRFLAG, CONSTRCODE, NLSERR.
// NLSERR: 0 consistent values found; 1 the matrix budget is spent while the
// iteration still converged slowly (keep Y and YPRIME, try a smaller H); 2 a
// failure after which the saved values are to be restored; -1 unrecoverable.
using DdaskrIcsolve = void (*)(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
                               DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h,
                               double* timescale, double* wt, int* skipmat, double* ruser, int* iuser,
                               double* savres, double* resval, double* trialstep, double* ytrial,
                               double* yptrial, double* pwork, double* wmat, int* iwork, double* matcoef,
                               double* roundoff, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol,
                               double* ratemx, double* steptol, int* jacflag, int* constrflag, int* constrcode,
                               int* nlserr);

// ddasic: runs up to ICMAXH attempts of ICSOLVE, each with a tenth of the
// previous H. HIST columns 1 and 2 keep the values of Y and YPRIME at entry
// (restored before an attempt after a failure with NLSERR 2); CORR serves
// ICSOLVE as TRIALSTEP. ICPASS 2 (the second pass) lets ICSOLVE skip its first
// matrix set-up where it can.
//   idid out: 1 success; -12 failure (NLSERR -1, any failure with ICOPTION 2,
//   or ICMAXH failed attempts). H holds the last step size tried.
void ddasic(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* timescale,
            double* wt, int* icpass, int* idid, double* ruser, int* iuser, double* hist, double* savres,
            double* resval, double* corr, double* ytrial, double* yptrial, double* pwork, double* wmat, int* iwork,
            double* roundoff, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol, double* steptol,
            int* jacflag, int* constrflag, int* constrcode, DdaskrIcsolve icsolve);

// ddasid: the ICSOLVE of the direct method. Forms and factors the iteration
// matrix with dmatd (TRIALSTEP as scratch), iterates with dnsid, and forms a
// new matrix while the iteration converges slowly, up to ICMAXMAT matrices.
// Does not read PSOL, SKIPMAT, SAVRES, PWORK, EPLI, SQRTNEQ, RSQRTNEQ, JACFLAG.
void ddasid(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* timescale,
            double* wt, int* skipmat, double* ruser, int* iuser, double* savres, double* resval,
            double* trialstep, double* ytrial, double* yptrial, double* pwork, double* wmat, int* iwork,
            double* matcoef, double* roundoff, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol,
            double* ratemx, double* steptol, int* jacflag, int* constrflag, int* constrcode, int* nlserr);

// dnsid: the damped Newton iteration with the factored matrix in WMAT,
// starting from RESVAL = F(Y, YPRIME). Norms are weighted with WT and
// multiplied by TIMESCALE*|MATCOEF| when TIMESCALE > 0.
//   result out (the caller sets 0): 0 converged (norm <= ICTOL); 1 the limit
//   of iterations reached at a rate <= ratemx; 2 reached at a higher rate;
//   3 the line search failed; -1 the residual routine asked to stop.
void dnsid(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
           DdaskrResidual residual, double* wt, double* ruser, int* iuser, double* resval, double* trialstep,
           double* ytrial, double* yptrial, double* wmat, int* iwork, double* matcoef, double* timescale,
           double* ictol, double* ratemx, int* maxiter, double* steptol, int* constrflag, int* constrcode,
           int* result);

// dlinsd: the line search along the Newton step P (norm PNRM) from Y, YPRIME
// whose residual norm is FNRM. With constraints the step is first cut until
// the trial point respects them. Then lambda = 1, 1/2, 1/4, ... until the
// sufficient decrease F1' <= F1 + 1e-4*slope*lambda (or at once with
// ICNOSEARCH = 1). On acceptance Y, YPRIME and FNRM take the trial values
// and TRIALSTEP holds the solved residual there.
//   result out: 0 accepted; 1 no acceptable step; 2 the residual routine
//   returned a nonzero IRES (in *ires).
void dlinsd(int* neq, double* y, double* tcur, double* yprime, double* matcoef, double* timescale, double* p,
            double* pnrm, double* wt, int* icnosearch, double* steptol, int* result, DdaskrResidual residual,
            int* ires, double* wmat, int* iwork, double* fnrm, int* icoption, int* varkind, double* trialstep,
            double* ytrial, double* yptrial, int* constrflag, int* constrcode, double* relaxfac, double* ruser,
            int* iuser);

// dfnrmd: the residual at (Y, YPRIME) into r, solved with the factored
// matrix in place; *fnorm its weighted norm (times TIMESCALE*|MATCOEF| when
// TIMESCALE > 0). A negative IRES returns at once, r holding the residual.
void dfnrmd(int* neq, double* y, double* tcur, double* yprime, double* r, double* matcoef, double* timescale,
            double* wt, DdaskrResidual residual, int* ires, double* fnorm, double* wmat, int* iwork, double* ruser,
            int* iuser);

// dyypnw: the trial point for step length lambda along P. ICOPTION 1:
// algebraic components move Y, the others YPRIME (by MATCOEF*lambda*P);
// ICOPTION 2: all of Y moves.
void dyypnw(int* neq, double* y, double* yprime, double* matcoef, double* lambda, double* p, int* icoption,
            int* varkind, double* ytrial, double* yptrial);

// dcnstr: checks the trial point against the constraint codes.
//   allowed  in/out: the allowed step norm, reduced by 0.6 at the first
//            violated sign constraint, or to 0.9*allowed*relaxfac/change
//            when some code +-2 component changes by a relative amount
//            >= relaxfac.
//   result out: 0 acceptable, 1 the step must shrink; index out: the
//   component concerned.
void dcnstr(int* neq, double* y, double* ytrial, int* constrcode, double* allowed, double* relaxfac, int* result,
            int* index);

// dcnst0: *result = the first index whose Y violates its constraint code,
// or 0.
void dcnst0(int* neq, double* y, int* constrcode, int* result);

}  // namespace daskr
