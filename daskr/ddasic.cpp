// The attempts of the consistent-initial-value calculation (ddasic) and the
// direct method's attempt (ddasid).

#include <algorithm>

#include "ddaskr_initial.h"
#include "ddaskr_newton.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranVector;

namespace {

// The largest final convergence rate for which forming another iteration
// matrix is still worth it.
constexpr double kRatemx = 0.8;
// Each failed attempt retries with this fraction of the previous H.
constexpr double kStepReduction = 0.1;

}  // namespace

void ddasic(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol psol, double* h, double* timescale,
            double* wt, int* icpass, int* idid, double* ruser, int* iuser, double* hist, double* savres,
            double* resval, double* corr, double* ytrial, double* yptrial, double* pwork, double* wmat, int* iwork,
            double* roundoff, double* epli, double* sqrtneq, double* rsqrtneq, double* ictol, double* steptol,
            int* jacflag, int* constrflag, int* constrcode, DdaskrIcsolve icsolve) {
    FortranVector<int> iw(iwork, kIwIcnosearch);
    const int n = *neq;
    double* ysave = hist;
    double* ypsave = hist + n;

    // 1. Keep the given values for the restores after failures.
    *idid = 1;
    std::copy(y, y + n, ysave);
    std::copy(yprime, yprime + n, ypsave);
    double matcoef = *icoption == 2 ? 0.0 : 1.0 / *h;
    int skipmat = *icpass == 2 ? 1 : 0;
    double ratemx = kRatemx;
    int nlserr = 0;

    for (int attempt = 1;; ++attempt) {
        // 2. One attempt with the current H.
        icsolve(tcur, y, yprime, neq, icoption, varkind, residual, jacobian, psol, h, timescale, wt, &skipmat,
                ruser, iuser, savres, resval, corr, ytrial, yptrial, pwork, wmat, iwork, &matcoef, roundoff, epli,
                sqrtneq, rsqrtneq, ictol, &ratemx, steptol, jacflag, constrflag, constrcode, &nlserr);
        if (nlserr == 0) return;

        // 3. A failed attempt.
        iw(kIwNcfn) += 1;
        skipmat = 0;
        if (nlserr == -1 || *icoption == 2 || attempt >= iw(kIwIcmaxh)) {
            *idid = -12;
            return;
        }

        // 4. Retry with a tenth of H; after NLSERR 2 from the given values.
        *h *= kStepReduction;
        matcoef = 1.0 / *h;
        if (nlserr != 1) {
            std::copy(ysave, ysave + n, y);
            std::copy(ypsave, ypsave + n, yprime);
        }
    }
}

void ddasid(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
            DdaskrResidual residual, DdaskrJacobian jacobian, DdaskrPsol /*psol*/, double* h, double* timescale,
            double* wt, int* /*skipmat*/, double* ruser, int* iuser, double* /*savres*/, double* resval,
            double* trialstep, double* ytrial, double* yptrial, double* /*pwork*/, double* wmat, int* iwork,
            double* matcoef, double* roundoff, double* /*epli*/, double* /*sqrtneq*/, double* /*rsqrtneq*/,
            double* ictol, double* ratemx, double* steptol, int* /*jacflag*/, int* constrflag, int* constrcode,
            int* nlserr) {
    FortranVector<int> iw(iwork, kIwIcnosearch);
    int ires = 0;

    // 1. The residual at the given values.
    *nlserr = 0;
    int matrices = 0;
    iw(kIwNre) += 1;
    residual(tcur, y, yprime, matcoef, resval, &ires, ruser, iuser);

    while (ires >= 0) {
        // 2. A new iteration matrix.
        int factorFlag = 0;
        int result = 0;
        ires = 0;
        iw(kIwNje) += 1;
        ++matrices;
        dmatd(neq, tcur, y, yprime, resval, matcoef, h, &factorFlag, wt, trialstep, wmat, iwork, residual, &ires,
              roundoff, jacobian, ruser, iuser);
        if (ires < 0) break;
        if (factorFlag != 0) {
            *nlserr = 2;
            return;
        }

        // 3. The Newton iteration.
        dnsid(tcur, y, yprime, neq, icoption, varkind, residual, wt, ruser, iuser, resval, trialstep, ytrial,
              yptrial, wmat, iwork, matcoef, timescale, ictol, ratemx, &iw(kIwIcmaxiter), steptol, constrflag,
              constrcode, &result);
        if (result == 0) return;

        // 4. Slow convergence: another matrix while the budget allows.
        if (result != 1 || matrices >= iw(kIwIcmaxmat)) {
            *nlserr = std::min(result, 2);
            return;
        }
        iw(kIwNre) += 1;
        residual(tcur, y, yprime, matcoef, resval, &ires, ruser, iuser);
    }

    // 5. The residual routine failed.
    *nlserr = ires == -1 ? 2 : -1;
}

}  // namespace daskr
