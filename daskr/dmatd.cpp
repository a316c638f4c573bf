// dmatd and dslvd: forming and factoring the direct method's iteration
// matrix dF/dy + MATCOEF dF/dy', dense or band, and solving with it.
#include <algorithm>
#include <cmath>

#include "ddaskr_newton.h"
#include "ddaskr_work_layout.h"
#include "dlinpk.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {

enum MatrixType : int {
    kDenseUser = 1,
    kDenseDifferences = 2,
    kNoMatrix = 3,
    kBandUser = 4,
    kBandDifferences = 5,
};

// The difference increment of component i: relative to the larger of |y|
// and |h y'|, at least the local tolerance 1/wt (wt holds reciprocal
// weights), signed like h y', rounded so that y + del is representable.
double increment(double yi, double ypi, double wti, double h, double squr) {
    double del = std::max(squr * std::max(std::abs(yi), std::abs(h * ypi)), 1.0 / wti);
    del = std::copysign(del, h * ypi);
    return (yi + del) - yi;
}

void zero(double* a, int length) { std::fill(a, a + std::max(length, 0), 0.0); }

}  // namespace

void dmatd(int* neq, double* tcur, double* y, double* yprime, double* resval, double* matcoef, double* h, int* ier,
           double* wt, double* scratch, double* wmat, int* iwork, DdaskrResidual residual, int* ires,
           double* roundoff, DdaskrJacobian jacobian, double* ruser, int* iuser) {
    const int n = *neq;
    const FortranVector<int> iw(iwork, kIwFixedLength);
    int* pivots = iwork + (iw(kIwPivots) - 1);
    const int lenpd = iw(kIwLenpd);
    const FortranVector<double> yv(y, n);
    const FortranVector<double> ypv(yprime, n);
    const FortranVector<double> delta(resval, n);
    const FortranVector<double> e(scratch, n);
    const FortranVector<double> w(wt, n);
    const double squr = std::sqrt(*roundoff);
    int ml = iw(kIwMl);
    int mu = iw(kIwMu);

    *ires = 0;
    *ier = 0;
    int nn = n;
    switch (iw(kIwMtype)) {
        case kDenseDifferences: {
            const FortranMatrix<double> pd(wmat, n, n);
            for (int i = 1; i <= n; ++i) {
                const double ysave = yv(i);
                const double ypsave = ypv(i);
                const double del = increment(ysave, ypsave, w(i), *h, squr);
                yv(i) += del;
                ypv(i) += *matcoef * del;
                iw(kIwNre) += 1;
                residual(tcur, y, yprime, matcoef, scratch, ires, ruser, iuser);
                yv(i) = ysave;
                ypv(i) = ypsave;
                if (*ires < 0) return;
                for (int l = 1; l <= n; ++l) pd(l, i) = (e(l) - delta(l)) / del;
            }
            dgefa(wmat, &nn, &nn, pivots, ier);
            return;
        }
        case kNoMatrix:
            return;
        case kBandUser: {
            zero(wmat, lenpd);
            asJacobianDirect(jacobian)(tcur, y, yprime, wmat, matcoef, ruser, iuser);
            int meband = 2 * ml + mu + 1;
            dgbfa(wmat, &meband, &nn, &ml, &mu, pivots, ier);
            return;
        }
        case kBandDifferences: {
            // Columns W apart share no row of the band, W = ML + MU + 1: one
            // residual call serves each group of them. The unperturbed Y and
            // YPRIME of a group wait in two save areas behind the matrix.
            const int mband = ml + mu + 1;
            int meband = mband + ml;
            const int msave = n / mband + 1;
            const FortranMatrix<double> pd(wmat, meband, n);
            const FortranVector<double> ysave(wmat + lenpd, msave);
            const FortranVector<double> ypsave(wmat + lenpd + msave, msave);
            for (int j = 1; j <= std::min(mband, n); ++j) {
                for (int c = j; c <= n; c += mband) {
                    const int k = (c - j) / mband + 1;
                    ysave(k) = yv(c);
                    ypsave(k) = ypv(c);
                    const double del = increment(yv(c), ypv(c), w(c), *h, squr);
                    yv(c) += del;
                    ypv(c) += *matcoef * del;
                }
                iw(kIwNre) += 1;
                residual(tcur, y, yprime, matcoef, scratch, ires, ruser, iuser);
                for (int c = j; c <= n; c += mband) {
                    const int k = (c - j) / mband + 1;
                    yv(c) = ysave(k);
                    ypv(c) = ypsave(k);
                }
                if (*ires < 0) return;
                for (int c = j; c <= n; c += mband) {
                    const double del = increment(yv(c), ypv(c), w(c), *h, squr);
                    for (int i = std::max(1, c - mu); i <= std::min(n, c + ml); ++i) {
                        pd(i - c + mband, c) = (e(i) - delta(i)) / del;
                    }
                }
            }
            dgbfa(wmat, &meband, &nn, &ml, &mu, pivots, ier);
            return;
        }
        default:  // kDenseUser, and any type not listed
            zero(wmat, lenpd);
            asJacobianDirect(jacobian)(tcur, y, yprime, wmat, matcoef, ruser, iuser);
            dgefa(wmat, &nn, &nn, pivots, ier);
            return;
    }
}

void dslvd(int* neq, double* rhs, double* wmat, int* iwork) {
    const FortranVector<int> iw(iwork, kIwFixedLength);
    int* pivots = iwork + (iw(kIwPivots) - 1);
    int job = 0;
    switch (iw(kIwMtype)) {
        case kNoMatrix:
            return;
        case kBandUser:
        case kBandDifferences: {
            int ml = iw(kIwMl);
            int mu = iw(kIwMu);
            int meband = 2 * ml + mu + 1;
            dgbsl(wmat, &meband, neq, &ml, &mu, pivots, rhs, &job);
            return;
        }
        default:
            dgesl(wmat, neq, neq, pivots, rhs, &job);
            return;
    }
}

}  // namespace daskr
