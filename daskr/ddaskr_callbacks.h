// The caller's routines of the DASKR integrator and the solver routines that
// the driver hands down to the step and to the initial-value calculation.
//
// How the caller's routines reach the integrator: as plain function pointers
// with the legacy argument lists, every argument by address. They carry no
// context argument of their own; RUSER and IUSER are handed to every call
// unchanged, and a caller that needs more (the runtime's DDASKR backend)
// finds its running integration through its own per-thread pointer. Routines
// with C linkage may be passed as they are.
//
// Exceptions: the integrator allocates nothing and holds no resource, so an
// exception thrown by a caller's routine passes through it to the caller of
// ddaskr and leaves the work arrays in the state of the interrupted call.
#pragma once

namespace daskr {

// RESIDUAL(T, Y, YPRIME, MATCOEF, RESVAL, IRES, RUSER, IUSER): stores the NEQ
// values of F(T, Y, YPRIME) in RESVAL. IRES is 0 on entry (or an earlier
// non-negative value); the routine leaves it >= 0 when the values are good,
// sets -1 when Y or YPRIME is unacceptable at this point (retry with a smaller
// step), -2 or less to stop the integration.
using DdaskrResidual = void (*)(double* t, double* y, double* yprime, double* matcoef, double* resval,
                                int* ires, double* ruser, int* iuser);

// JACOBIAN of the direct method (matrix types 1 and 4):
// JACOBIAN(T, Y, YPRIME, PDMAT, MATCOEF, RUSER, IUSER) stores
// dF/dY + MATCOEF * dF/dYPRIME into the zeroed matrix PDMAT (dense column by
// column with leading dimension NEQ, or the band layout: row i - j + ML + MU + 1
// of column j).
using DdaskrJacobianDirect = void (*)(double* t, double* y, double* yprime, double* pdmat, double* matcoef,
                                      double* ruser, int* iuser);

// JACOBIAN of the Krylov method, the preconditioner set-up:
// JACOBIAN(RESIDUAL, IRES, NEQ, T, Y, YPRIME, WT, RESVAL, WK, H, MATCOEF,
// PRECWORK, PRECIWORK, IER, RUSER, IUSER).
using DdaskrPrecondSetup = void (*)(DdaskrResidual residual, int* ires, int* neq, double* t, double* y,
                                    double* yprime, double* wt, double* resval, double* wk, double* h,
                                    double* matcoef, double* precwork, int* preciwork, int* ier, double* ruser,
                                    int* iuser);

// The JACOBIAN argument itself: one routine whose argument list depends on
// the linear method chosen by INFO(12), as in the legacy interface. It is
// stored as a generic function pointer; jacobianRoutine wraps either kind and
// the solvers convert it back to the kind of their method before calling.
using DdaskrJacobian = void (*)();

inline DdaskrJacobian jacobianRoutine(DdaskrJacobianDirect f) { return reinterpret_cast<DdaskrJacobian>(f); }
inline DdaskrJacobian jacobianRoutine(DdaskrPrecondSetup f) { return reinterpret_cast<DdaskrJacobian>(f); }
inline DdaskrJacobianDirect asJacobianDirect(DdaskrJacobian f) { return reinterpret_cast<DdaskrJacobianDirect>(f); }
inline DdaskrPrecondSetup asPrecondSetup(DdaskrJacobian f) { return reinterpret_cast<DdaskrPrecondSetup>(f); }

// PSOL(NEQ, T, Y, YPRIME, SAVRES, WK, MATCOEF, WT, PRECWORK, PRECIWORK,
// RHSVEC, LINTOL, IER, RUSER, IUSER): solves P x = RHSVEC in place with the
// preconditioner (Krylov method only). IER 0 success, > 0 recoverable,
// < 0 unrecoverable.
using DdaskrPsol = void (*)(int* neq, double* t, double* y, double* yprime, double* savres, double* wk,
                            double* matcoef, double* wt, double* precwork, int* preciwork, double* rhsvec,
                            double* lintol, int* ier, double* ruser, int* iuser);

// ROOTFUNC(NEQ, T, Y, YPRIME, NRT, R, RUSER, IUSER): stores the NRT root
// function values at (T, Y, YPRIME); no status.
using DdaskrRootfunc = void (*)(int* neq, double* t, double* y, double* yprime, int* nrt, double* r,
                                double* ruser, int* iuser);

// NLSOLVE, the nonlinear solver of one step (dnedd for the direct method,
// dnedk for the Krylov method), called by ddstp with 35 arguments:
// TCUR, Y, YPRIME, NEQ, RESIDUAL, JACOBIAN, PSOL, H, WT, STARTFLAG, IDID,
// RUSER, IUSER, HIST, GCOEF, SAVRES, RESVAL, CORR, WMAT, IWORK, MATCOEF,
// MATCOEFOLD, MATCOEFLAST, CONVFAC, ROUNDOFF, EPLI, SQRTNEQ, RSQRTNEQ, CONVTOL,
// MATSTATE, JACFLAG, the order plus one, nonneg, SOLVTYPE, NLSERR.
// NLSERR: 0 converged, 1 recoverable failure (a smaller step may succeed),
// -1 unrecoverable. The solver may set IDID to a negative code.
using DdaskrNlsolve = void (*)(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual,
                               DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* wt, int* startflag,
                               int* idid, double* ruser, int* iuser, double* hist, double* gcoef, double* savres,
                               double* resval, double* corr, double* wmat, int* iwork, double* matcoef,
                               double* matcoefold, double* matcoeflast, double* convfac, double* roundoff,
                               double* epli, double* sqrtneq, double* rsqrtneq, double* convtol, int* matstate,
                               int* jacflag, int* kordp1, int* nonneg, int* solvtype, int* nlserr);

}  // namespace daskr
