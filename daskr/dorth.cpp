// The small dense kernels of GMRES: orthogonalisation of a new Krylov vector
// (dorth), Givens QR of the Hessenberg matrix (dheqr) and the least-squares
// solve with its factors (dhels).

#include <algorithm>
#include <cmath>

#include "blas1.h"
#include "ddaskr_krylov.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {

constexpr int kOne = 1;

// The rotation that zeroes t2 below t1: c*t1 - s*t2 is the new diagonal.
void givensRotation(double t1, double t2, double& c, double& s) {
    if (t2 == 0.0) {
        c = 1.0;
        s = 0.0;
    } else if (std::abs(t2) >= std::abs(t1)) {
        const double t = t1 / t2;
        s = -1.0 / std::sqrt(1.0 + t * t);
        c = -s * t;
    } else {
        const double t = t2 / t1;
        c = 1.0 / std::sqrt(1.0 + t * t);
        s = -c * t;
    }
}

// Applies the earlier rotations 1..k-1 to column k, then forms rotation k;
// returns false when the new diagonal element is zero.
bool factorColumn(FortranMatrix<double>& a, FortranVector<double>& q, int k) {
    for (int j = 1; j <= k - 1; ++j) {
        const double c = q(2 * j - 1);
        const double s = q(2 * j);
        const double t1 = a(j, k);
        const double t2 = a(j + 1, k);
        a(j, k) = c * t1 - s * t2;
        a(j + 1, k) = s * t1 + c * t2;
    }
    const double t1 = a(k, k);
    const double t2 = a(k + 1, k);
    double c = 0.0;
    double s = 0.0;
    givensRotation(t1, t2, c, s);
    q(2 * k - 1) = c;
    q(2 * k) = s;
    a(k, k) = c * t1 - s * t2;
    return a(k, k) != 0.0;
}

}  // namespace

void dorth(double* vnew, double* basis, double* hess, int* neq, int* ll, int* ldhess, int* kmp, double* snormw) {
    const int n = *neq;
    const int l = *ll;
    FortranMatrix<double> hes(hess, *ldhess, l);
    FortranMatrix<double> v(basis, n, l);

    // 1, 2. Modified Gram-Schmidt against the last KMP vectors.
    const double vnrm = dnrm2_(neq, vnew, &kOne);
    const int i0 = std::max(1, l - *kmp + 1);
    for (int i = i0; i <= l; ++i) {
        hes(i, l) = ddot_(neq, v.column(i), &kOne, vnew, &kOne);
        const double minus = -hes(i, l);
        daxpy_(neq, &minus, v.column(i), &kOne, vnew, &kOne);
    }

    // 3. Done unless the norm shrank so much that cancellation is likely.
    *snormw = dnrm2_(neq, vnew, &kOne);
    if (vnrm + 0.001 * *snormw != vnrm) return;

    // 4, 5. Once more, correcting the coefficients.
    double sumdsq = 0.0;
    for (int i = i0; i <= l; ++i) {
        const double tem = -ddot_(neq, v.column(i), &kOne, vnew, &kOne);
        if (hes(i, l) + 0.001 * tem == hes(i, l)) continue;
        hes(i, l) -= tem;
        daxpy_(neq, &tem, v.column(i), &kOne, vnew, &kOne);
        sumdsq += tem * tem;
    }
    if (sumdsq == 0.0) return;
    *snormw = std::sqrt(std::max(0.0, *snormw * *snormw - sumdsq));
}

void dheqr(double* hess, int* lda, int* n, double* givens, int* qrinfo, int* ijob) {
    const int cols = *n;
    FortranMatrix<double> a(hess, *lda, cols);
    FortranVector<double> q(givens, 2 * cols);
    *qrinfo = 0;
    if (*ijob <= 1) {
        for (int k = 1; k <= cols; ++k) {
            if (!factorColumn(a, q, k)) *qrinfo = k;
        }
        return;
    }
    if (!factorColumn(a, q, cols)) *qrinfo = cols;
}

void dhels(double* hess, int* lda, int* n, double* givens, double* b) {
    const int cols = *n;
    FortranMatrix<double> a(hess, *lda, cols);
    FortranVector<double> q(givens, 2 * cols);
    FortranVector<double> rhs(b, cols + 1);
    for (int k = 1; k <= cols; ++k) {
        const double c = q(2 * k - 1);
        const double s = q(2 * k);
        const double t1 = rhs(k);
        const double t2 = rhs(k + 1);
        rhs(k) = c * t1 - s * t2;
        rhs(k + 1) = s * t1 + c * t2;
    }
    for (int k = cols; k >= 1; --k) {
        rhs(k) /= a(k, k);
        const double t = -rhs(k);
        const int above = k - 1;
        daxpy_(&above, &t, a.column(k), &kOne, b, &kOne);
    }
}

}  // namespace daskr
