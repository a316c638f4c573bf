// The Krylov method's corrector: dnedk, one step attempt, and dnsk, its
// modified Newton iteration.

#include <algorithm>
#include <cmath>

#include "ddaskr_krylov.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranVector;

namespace {

constexpr int kMaxit = 4;          // corrections per attempt
constexpr int kMuldel = 0;         // the corrections are not scaled
constexpr double kMaxRate = 0.9;   // a slower iteration fails
constexpr double kConvfacReset = 100.0;
constexpr double kLowerRatio = 0.6;
constexpr double kUpperRatio = 1.6666666666666667;

// The prediction of the step: Y from the history, YPRIME from its
// derivative coefficients.
void predict(int n, int kordp1, double* hist, double* gcoef, double* y, double* yprime) {
    std::fill(y, y + n, 0.0);
    std::fill(yprime, yprime + n, 0.0);
    for (int j = 1; j <= kordp1; ++j) {
        const double* column = hist + static_cast<std::ptrdiff_t>(j - 1) * n;
        for (int i = 0; i < n; ++i) y[i] += column[i];
        if (j >= 2) {
            for (int i = 0; i < n; ++i) yprime[i] += gcoef[j - 1] * column[i];
        }
    }
}

}  // namespace

void dnedk(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, int* startflag, int* idid, double* ruser, int* iuser,
           double* hist, double* gcoef, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* matcoef, double* matcoefold, double* matcoeflast, double* convfac, double* /*roundoff*/,
           double* epli, double* sqrtneq, double* rsqrtneq, double* convtol, int* matstate, int* jacflag,
           int* kordp1, int* nonneg, int* solvtype, int* nlserr) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    const int n = *neq;
    double* precwork = wmat + (iw(kIwPrecwork) - 1);
    int* preciwork = iwork + (iw(kIwPivots) - 1);

    // 1. This solver serves the Krylov method only.
    if (*solvtype != 1) {
        *nlserr = -1;
        *idid = -15;
        *matstate = 1;
        return;
    }
    // 2, 3. Whether the preconditioner is to be set up again.
    if (*startflag == 0) {
        *matcoefold = *matcoef;
        *matstate = -1;
        *convfac = kConvfacReset;
    }
    *nlserr = 0;
    if (*jacflag == 1) {
        const double ratio = *matcoef / *matcoefold;
        if (ratio < kLowerRatio || ratio > kUpperRatio) *matstate = -1;
        if (*matcoef != *matcoeflast) *convfac = kConvfacReset;
    } else {
        *matstate = 0;
    }

    int ier = 0;
    int ires = 0;
    int iersl = 0;
    int result = 0;
    bool setupCut = false;  // the residual failed within the set-up
    for (;;) {
        // 4. One pass per preconditioner.
        ier = 0;
        ires = 0;
        iersl = 0;
        result = 0;
        predict(n, *kordp1, hist, gcoef, y, yprime);
        double lintol = *epli * *convtol;
        double tolnew = lintol;
        iw(kIwNre) += 1;
        residual(tcur, y, yprime, matcoef, resval, &ires, ruser, iuser);
        if (ires < 0) break;

        if (*matstate == -1) {
            *matstate = 0;
            iw(kIwNje) += 1;
            asPrecondSetup(jacobian)(residual, &ires, neq, tcur, y, yprime, wt, resval, corr, h, matcoef, precwork,
                                     preciwork, &ier, ruser, iuser);
            *matcoefold = *matcoef;
            *convfac = kConvfacReset;
            if (ires < 0) {
                setupCut = true;
                break;
            }
            if (ier != 0) {
                *nlserr = 1;
                *idid = -5;
                *matstate = 1;
                return;
            }
        }

        double corrfac = 1.0;
        int muldel = kMuldel;
        int maxit = kMaxit;
        dnsk(tcur, y, yprime, neq, residual, psol, wt, ruser, iuser, savres, resval, corr, wmat, iwork, matcoef,
             sqrtneq, rsqrtneq, &lintol, convtol, convfac, &corrfac, &tolnew, &muldel, &maxit, &ires, &iersl,
             &result);
        if (result == 1 && *matstate != 0) {
            // The preconditioner of an earlier step failed: set it up anew.
            *matstate = -1;
            continue;
        }
        if (result != 0) {
            // 6. The iteration failed.
            if (ires < -1) {
                *nlserr = -1;
                *idid = iersl < 0 ? -13 : -11;
            } else if (iersl < 0) {
                *nlserr = -1;
                *idid = -13;
            } else {
                *nlserr = 1;
                if (ires == -1) {
                    *idid = -10;
                } else if (iersl != 0) {
                    *idid = -14;
                }
            }
            *matstate = 1;
            return;
        }

        // 5. Converged; with nonnegativity the clipped solution enters the
        // history, when the clip is small.
        if (*nonneg == 1) {
            for (int i = 0; i < n; ++i) resval[i] = std::min(y[i], 0.0);
            if (ddwnrm(neq, resval, wt, ruser, iuser) > *convtol) {
                *nlserr = 1;
                *matstate = 1;
                return;
            }
            for (int i = 0; i < n; ++i) corr[i] -= resval[i];
        }
        *matstate = 1;
        return;
    }

    // 7. The residual or the set-up failed before the iteration.
    if (ires != -1) {
        *nlserr = -1;
        *idid = -11;
    } else {
        *nlserr = 1;
        *idid = ier != 0 ? -5 : -10;
    }
    // No preconditioner is ready when its set-up was cut short, nor when the
    // problem's first step failed before one was set up.
    const bool none = setupCut || (*startflag == 0 && *matstate == -1);
    *matstate = none ? -1 : 1;
}

void dnsk(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrPsol psol, double* wt,
          double* ruser, int* iuser, double* savres, double* resval, double* corr, double* wmat, int* iwork,
          double* matcoef, double* sqrtneq, double* rsqrtneq, double* lintol, double* convtol, double* convfac,
          double* corrfac, double* tolnew, int* muldel, int* maxit, int* ires, int* iersl, int* result) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    const int n = *neq;
    std::fill(corr, corr + n, 0.0);
    double oldnrm = 0.0;
    for (int m = 0;;) {
        // 1, 2. Solve for the correction.
        iw(kIwNni) += 1;
        if (*muldel == 1) {
            for (int i = 0; i < n; ++i) resval[i] *= *corrfac;
        }
        std::copy(resval, resval + n, savres);
        double rhok = 0.0;
        dslvk(neq, y, tcur, yprime, savres, resval, wt, wmat, iwork, residual, ires, psol, iersl, matcoef, lintol,
              sqrtneq, rsqrtneq, &rhok, ruser, iuser);
        if (*ires != 0 || *iersl != 0) break;

        // 3. Apply it.
        for (int i = 0; i < n; ++i) {
            y[i] -= resval[i];
            corr[i] -= resval[i];
            yprime[i] -= *matcoef * resval[i];
        }

        // 4, 5. The convergence test.
        const double delnrm = ddwnrm(neq, resval, wt, ruser, iuser);
        if (std::isnan(delnrm)) break;  // a non-finite correction
        if (m == 0) {
            if (delnrm <= *tolnew) {
                *result = 0;
                return;
            }
            oldnrm = delnrm;
        } else {
            const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
            if (rate > kMaxRate) break;
            *convfac = rate / (1.0 - rate);
        }
        if (*convfac * delnrm <= *convtol) {
            *result = 0;
            return;
        }

        // 6, 7. Another correction.
        ++m;
        if (m >= *maxit) break;
        iw(kIwNre) += 1;
        residual(tcur, y, yprime, matcoef, resval, ires, ruser, iuser);
        if (*ires < 0) break;
    }
    *result = *ires <= -2 || *iersl < 0 ? -1 : 1;
}

}  // namespace daskr
