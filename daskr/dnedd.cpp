// dnedd and dnsd: the direct method's solution of the corrector equations of
// one BDF step by a modified Newton iteration.
#include <algorithm>
#include <cmath>

#include "ddaskr_newton.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {

constexpr int kMaxit = 4;        // Newton iterations per attempt
constexpr int kMuldel = 1;       // scale the residual by the correction factor
constexpr double kRateFail = 0.9;
constexpr double kMatcoefRatioLow = 0.6;  // keep the matrix while MATCOEF/MATCOEFOLD
constexpr double kMatcoefRatioHigh = 1.6666666666666667;  // stays in this range
constexpr double kConvfacReset = 100.0;

double norm(int n, double* v, double* wt) { return ddwnrm(&n, v, wt, nullptr, nullptr); }

}  // namespace

void dnedd(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, int* startflag, int* idid, double* ruser, int* iuser,
           double* hist, double* gcoef, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* matcoef, double* matcoefold, double* matcoeflast, double* convfac, double* roundoff,
           double* epli, double* sqrtneq, double* rsqrtneq, double* convtol, int* matstate, int* /*jacflag*/,
           int* kordp1, int* nonneg, int* solvtype, int* nlserr) {
    if (*solvtype != 0) {
        // This solver serves the direct method only.
        *nlserr = -1;
        *idid = -15;
        *matstate = 1;
        return;
    }
    const int n = *neq;
    const int kp1 = *kordp1;
    const FortranVector<int> iw(iwork, kIwFixedLength);
    const FortranMatrix<double> phi(hist, n, kp1);
    const FortranVector<double> gamma(gcoef, kCoefCount);
    const FortranVector<double> yv(y, n);
    const FortranVector<double> ypv(yprime, n);
    const FortranVector<double> delta(resval, n);
    const FortranVector<double> e(corr, n);

    if (*startflag == 0) {
        *matcoefold = *matcoef;
        *matstate = -1;
    }
    *nlserr = 0;

    // A matrix formed for a too different coefficient is not worth reusing.
    const double ratio = *matcoef / *matcoefold;
    if (ratio < kMatcoefRatioLow || ratio > kMatcoefRatioHigh) *matstate = -1;
    if (*matcoef != *matcoeflast) *convfac = kConvfacReset;

    int ires = 0;
    bool formingCut = false;  // the residual failed while the matrix was formed
    for (;;) {
        ires = 0;
        int ier = 0;
        int iernew = 0;

        // Predict Y and YPRIME from the history.
        for (int i = 1; i <= n; ++i) {
            yv(i) = phi(i, 1);
            ypv(i) = 0.0;
        }
        for (int j = 2; j <= kp1; ++j) {
            for (int i = 1; i <= n; ++i) {
                yv(i) += phi(i, j);
                ypv(i) += gamma(j) * phi(i, j);
            }
        }
        double tolnew = 100.0 * *roundoff * norm(n, y, wt);

        iw(kIwNre) += 1;
        residual(tcur, y, yprime, matcoef, resval, &ires, ruser, iuser);
        if (ires < 0) break;

        if (*matstate == -1) {
            iw(kIwNje) += 1;
            *matstate = 0;
            dmatd(neq, tcur, y, yprime, resval, matcoef, h, &ier, wt, corr, wmat, iwork, residual, &ires, roundoff,
                  jacobian, ruser, iuser);
            *matcoefold = *matcoef;
            *convfac = kConvfacReset;
            if (ires < 0) {
                formingCut = true;
                break;
            }
            if (ier != 0) {
                *nlserr = 1;
                *idid = -8;
                *matstate = 1;
                return;
            }
        }

        // Compensates a matrix formed for another MATCOEF.
        double corrfac = 2.0 / (1.0 + *matcoef / *matcoefold);
        int muldel = kMuldel;
        int maxit = kMaxit;
        int idum = 0;
        dnsd(tcur, y, yprime, neq, residual, psol, wt, ruser, iuser, savres, resval, corr, wmat, iwork, matcoef,
             sqrtneq, rsqrtneq, epli, convtol, convfac, &corrfac, &tolnew, &muldel, &maxit, &ires, &idum, &iernew);

        if (iernew == 1 && *matstate != 0) {
            // Failed with an old matrix: try once more with a fresh one.
            *matstate = -1;
            continue;
        }
        if (iernew != 0) break;

        // Converged. With nonnegativity enforced, a small negative part is
        // clipped from the correction; a large one fails the attempt.
        if (*nonneg != 0) {
            for (int i = 1; i <= n; ++i) delta(i) = std::min(yv(i), 0.0);
            if (norm(n, resval, wt) > *convtol) break;
            for (int i = 1; i <= n; ++i) e(i) -= delta(i);
        }
        *matstate = 1;
        *nlserr = 0;
        return;
    }

    // Failure of the attempt.
    if (ires < -1) {
        *nlserr = -1;
        *idid = -11;
    } else {
        *nlserr = 1;
        if (ires == -1) *idid = -10;
    }
    // WMAT holds no usable matrix when its forming was cut short (columns of
    // the new one over the old factors), nor when the problem's first step
    // failed before one was formed: the next attempt, or a call resuming
    // after this failure, forms one first.
    const bool noMatrix = formingCut || (*startflag == 0 && *matstate == -1);
    *matstate = noMatrix ? -1 : 1;
}

void dnsd(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrPsol /*psol*/,
          double* wt, double* ruser, int* iuser, double* /*savres*/, double* resval, double* corr, double* wmat,
          int* iwork, double* matcoef, double* /*sqrtneq*/, double* /*rsqrtneq*/, double* /*epli*/,
          double* convtol, double* convfac, double* corrfac, double* tolnew, int* muldel, int* maxit, int* ires,
          int* /*idum*/, int* iernew) {
    const int n = *neq;
    const FortranVector<int> iw(iwork, kIwFixedLength);
    const FortranVector<double> yv(y, n);
    const FortranVector<double> ypv(yprime, n);
    const FortranVector<double> delta(resval, n);
    const FortranVector<double> e(corr, n);

    for (int i = 1; i <= n; ++i) e(i) = 0.0;
    double oldnrm = 0.0;
    for (int m = 0;; ++m) {
        iw(kIwNni) += 1;
        if (*muldel == 1) {
            for (int i = 1; i <= n; ++i) delta(i) *= *corrfac;
        }
        // The correction d, applied to Y, YPRIME and the accumulated CORR.
        dslvd(neq, resval, wmat, iwork);
        for (int i = 1; i <= n; ++i) {
            yv(i) -= delta(i);
            e(i) -= delta(i);
            ypv(i) -= *matcoef * delta(i);
        }
        const double delnrm = norm(n, resval, wt);
        if (std::isnan(delnrm)) break;  // a non-finite correction
        if (m == 0) {
            oldnrm = delnrm;
            if (delnrm <= *tolnew) return;
        } else {
            const double rate = std::pow(delnrm / oldnrm, 1.0 / m);
            if (rate > kRateFail) break;
            *convfac = rate / (1.0 - rate);
        }
        if (*convfac * delnrm <= *convtol) return;

        if (m + 1 >= *maxit) break;
        iw(kIwNre) += 1;
        residual(tcur, y, yprime, matcoef, resval, ires, ruser, iuser);
        if (*ires < 0) break;
    }
    *iernew = *ires < -1 ? -1 : 1;
}

}  // namespace daskr
