// The Krylov method's initial-value attempt (ddasik), its damped Newton
// iteration (dnsik), line search (dlinsk) and preconditioned residual norm
// (dfnrmk).

#include <algorithm>
#include <cmath>

#include "ddaskr_krylov.h"
#include "ddaskr_line_search.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranVector;

namespace {

// The largest relative change of a component with constraint code +-2 in
// one Newton step.
constexpr double kRelaxfac = 0.4;

// The iwork entries hold one-based offsets, so one is subtracted to turn them into C pointers into
// wmat and iwork.
double* precworkOf(double* wmat, FortranVector<int>& iw) { return wmat + (iw(kIwPrecwork) - 1); }
int* preciworkOf(int* iwork, FortranVector<int>& iw) { return iwork + (iw(kIwPivots) - 1); }

}  // namespace

// One Krylov attempt at consistent initial values: nlserr ends as 0 on convergence, 1 when
// convergence is slow and the setup budget is spent, 2 for a failure that a smaller H may cure,
// and -1 when the residual returns -2 or lower or the solve reports a negative code.
void ddasik(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* timescale,
            double* wt, int* skipmat, double* ruser, int* iuser, double* savres, double* resval,
            double* trialstep, double* ytrial, double* yptrial, double* pwork, double* wmat, int* iwork,
            double* matcoef, double* /*roundoff*/, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol,
            double* ratemx, double* steptol, int* jacflag, int* constrflag, int* constrcode, int* nlserr) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    double* precwork = precworkOf(wmat, iw);
    int* preciwork = preciworkOf(iwork, iw);

    // 1, 2. The residual at the given values.
    *nlserr = 0;
    int setups = 0;
    // The linear solves run to epli times the nonlinear tolerance.
    double lintol = *epli * *ictol;
    int ires = 0;
    iw(kIwNre) += 1;
    residual(tcur, y, yprime, matcoef, resval, &ires, ruser, iuser);
    // A residual code of -1 is treated as recoverable (nlserr 2); anything lower ends the
    // calculation (nlserr -1).
    if (ires < 0) {
        *nlserr = ires == -1 ? 2 : -1;
        return;
    }

    for (;;) {
        // 3. A preconditioner for this point, unless the last pass left one.
        int ier = 0;
        int result = 0;
        ires = 0;
        // The setup is skipped when the caller passes skipmat 1; skipmat is cleared afterwards, so
        // every later pass sets up again.
        if (*jacflag == 1 && *skipmat == 0) {
            iw(kIwNje) += 1;
            asPrecondSetup(jacobian)(residual, &ires, neq, tcur, y, yprime, wt, resval, trialstep, h, matcoef,
                                     precwork, preciwork, &ier, ruser, iuser);
            if (ires < 0) {
                *nlserr = ires == -1 ? 2 : -1;
                return;
            }
            if (ier != 0) {
                *nlserr = 2;
                return;
            }
            // Only successful setups count towards the iwork(kIwIcmaxmat) budget.
            ++setups;
        }
        *skipmat = 0;

        // 4, 5. The iteration; set up again while it converges slowly.
        dnsik(tcur, y, yprime, neq, icoption, varkind, residual, psol, wt, ruser, iuser, savres, resval, trialstep,
              ytrial, yptrial, pwork, wmat, iwork, matcoef, timescale, sqrtneq, rsqrtneq, &lintol, ictol, ratemx,
              &iw(kIwIcmaxiter), steptol, constrflag, constrcode, &result);
        // Slow convergence (result 1) earns another setup while the budget allows; savres holds
        // the residual at the latest iterate and is copied into resval, which the Newton step
        // solve overwrote.
        if (result == 1 && setups < iw(kIwIcmaxmat) && *jacflag == 1) {
            std::copy(savres, savres + *neq, resval);
            continue;
        }
        // result 3 becomes nlserr 2, -1 stays -1, and result 1 past the budget stays 1.
        if (result != 0) *nlserr = std::min(result, 2);
        return;
    }
}

// Damped Newton iteration on the preconditioned residual: result stays as passed in (0 from
// ddasik) on convergence, becomes 1 for slow but progressing convergence, 2 for too slow, 3 for a
// failure and -1 for an unrecoverable one.
void dnsik(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
           DdaskrResidual residual, DdaskrPsol psol, double* wt, double* ruser, int* iuser, double* savres,
           double* resval, double* trialstep, double* ytrial, double* yptrial, double* pwork, double* wmat,
           int* iwork, double* matcoef, double* timescale, double* sqrtneq, double* rsqrtneq, double* lintol,
           double* ictol, double* ratemx, int* maxiter, double* steptol, int* constrflag, int* constrcode,
           int* result) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    const int n = *neq;
    double* precwork = precworkOf(wmat, iw);
    int* preciwork = preciworkOf(iwork, iw);
    // Copies, because dlinsk takes them by pointer and may change them across iterations.
    int icnosearch = iw(kIwIcnosearch);
    double relaxfac = kRelaxfac;
    int ires = 0;
    int ier = 0;
    int iersl = 0;

    // 1, 2. The preconditioned residual norm at the given values.
    std::copy(resval, resval + n, savres);
    // irin 1 tells dfnrmk the residual is already in savres, so no residual evaluation is spent.
    int irin = 1;
    double fnrm = 0.0;
    dfnrmk(neq, y, tcur, yprime, savres, trialstep, matcoef, timescale, wt, sqrtneq, rsqrtneq, residual, &ires,
           psol, &irin, &ier, &fnrm, lintol, precwork, preciwork, pwork, ruser, iuser);
    // The solve is counted even when it fails.
    iw(kIwNps) += 1;
    if (ier != 0) {
        *result = 3;
        return;
    }
    // The given values already satisfy the tolerance, so result is left as passed in.
    if (fnrm <= *ictol) return;
    // Kept for the limit test below, which also accepts a tenfold cut of the starting norm.
    const double fnrm0 = fnrm;
    double rate = 1.0;

    int m = 0;
    for (;;) {
        // 3. The Newton step.
        iw(kIwNni) += 1;
        double rhok = 0.0;
        dslvk(neq, y, tcur, yprime, savres, resval, wt, wmat, iwork, residual, &ires, psol, &iersl, matcoef, lintol,
              sqrtneq, rsqrtneq, &rhok, ruser, iuser);
        // Any nonzero residual or linear-solver code goes to the failure classification after the
        // loop.
        if (ires != 0 || iersl != 0) break;

        // 4. A zero step: nothing left to correct.
        double delnrm = ddwnrm(neq, resval, wt, ruser, iuser);
        if (delnrm == 0.0) return;

        // 5, 6. The damped step.
        const double oldfnrm = fnrm;
        int iret = 0;
        dlinsk(neq, y, tcur, yprime, savres, matcoef, timescale, resval, &delnrm, wt, sqrtneq, rsqrtneq,
               &icnosearch, steptol, &iret, residual, &ires, psol, wmat, iwork, &rhok, &fnrm, icoption, varkind,
               precwork, preciwork, trialstep, lintol, ytrial, yptrial, pwork, constrflag, constrcode, &relaxfac,
               ruser, iuser);
        // The norm ratio of this step; a drop from 0.3 to 0.15 gives 0.5. It is computed before
        // the line-search result is checked, so a failed search still leaves the latest rate.
        rate = fnrm / oldfnrm;
        if (iret != 0) break;
        if (fnrm <= *ictol) return;

        // 7. The iteration limit.
        ++m;
        // At the limit, with ratemx 0.8 as ddasic passes it, a rate of 0.6 gives 1; so does a rate
        // of 0.9 when the norm fell from 1e-2 to 5e-4. Otherwise the result is 2.
        if (m >= *maxiter) {
            *result = rate <= *ratemx || fnrm <= 0.1 * fnrm0 ? 1 : 2;
            return;
        }
        // dfnrmk in the line search left the residual at the accepted point in savres; it goes
        // back to resval for the next step.
        std::copy(savres, savres + n, resval);
    }

    // 8. Failure.
    if (ires <= -2 || iersl < 0) {
        *result = -1;
    } else if (ires == 0 && iersl == 1 && m >= 2 && rate < 1.0) {
        *result = 1;
    } else {
        *result = 3;
    }
}

// Packs the arguments for the shared line search and supplies the callback that measures each
// trial point; iret is the search's own result code.
void dlinsk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* matcoef, double* timescale,
            double* p, double* pnrm, double* wt, double* sqrtneq, double* rsqrtneq, int* icnosearch,
            double* steptol, int* iret, DdaskrResidual residual, int* ires, DdaskrPsol psol, double* /*wmat*/,
            int* iwork, double* /*rhok*/, double* fnrm, int* icoption, int* varkind, double* precwork,
            int* preciwork, double* trialstep, double* lintol, double* ytrial, double* yptrial, double* pwork,
            int* constrflag, int* constrcode, double* relaxfac, double* ruser, int* iuser) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    const LineSearchArgs args{neq,       y,        yprime,   matcoef,     p,         pnrm,
                              *icnosearch, *steptol, iw(kIwIcprint), fnrm, icoption, varkind,
                              ytrial,    yptrial,  *constrflag, constrcode, relaxfac};
    *iret = searchLine(kDlinskTexts, args, [&](double& norm) {
        // irin 0 makes dfnrmk evaluate the residual at the trial point into savres, so savres ends
        // with the residual of the last trial.
        int irin = 0;
        int ier = 0;
        dfnrmk(neq, ytrial, tcur, yptrial, savres, trialstep, matcoef, timescale, wt, sqrtneq, rsqrtneq, residual,
               ires, psol, &irin, &ier, &norm, lintol, precwork, preciwork, pwork, ruser, iuser);
        // Every trial costs one residual evaluation; a solve happens only when the residual did
        // not fail, so NPS is counted only then.
        iw(kIwNre) += 1;
        if (*ires >= 0) iw(kIwNps) += 1;
        return *ires == 0 && ier == 0;
    });
}

// Weighted norm of the preconditioned residual: the residual goes into r and psol solves in place
// on r.
void dfnrmk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* r, double* matcoef,
            double* timescale, double* wt, double* sqrtneq, double* rsqrtneq, DdaskrResidual residual, int* ires,
            DdaskrPsol psol, int* irin, int* ier, double* fnorm, double* lintol, double* precwork, int* preciwork,
            double* pwork, double* ruser, int* iuser) {
    const int n = *neq;
    if (*irin == 0) {
        *ires = 0;
        residual(tcur, y, yprime, matcoef, savres, ires, ruser, iuser);
        if (*ires < 0) return;
    }
    std::copy(savres, savres + n, r);
    // The weights are multiplied by rsqrtneq only for the psol call and then by sqrtneq, which
    // returns them to their scale when the two are reciprocals.
    for (int i = 0; i < n; ++i) wt[i] *= *rsqrtneq;
    *ier = 0;
    psol(neq, tcur, y, yprime, savres, pwork, matcoef, wt, precwork, preciwork, r, lintol, ier, ruser, iuser);
    for (int i = 0; i < n; ++i) wt[i] *= *sqrtneq;
    // On a solve failure fnorm is left unchanged; the weights are already rescaled by then.
    if (*ier != 0) return;
    *fnorm = ddwnrm(neq, r, wt, ruser, iuser);
    // With a positive timescale the norm is scaled by timescale times |matcoef|: norm 0.01,
    // timescale 2 and matcoef 10 give 0.2.
    if (*timescale > 0.0) *fnorm *= *timescale * std::abs(*matcoef);
}

}  // namespace daskr
