// Dense and banded LU factorisation and solve: dgefa, dgesl, dgbfa, dgbsl.
// The inner loops are the BLAS level-1 calls, column by column with unit
// stride.
#include "dlinpk.h"

#include <algorithm>
#include <utility>

#include "blas1.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {
constexpr int kUnit = 1;  // BLAS increment
}  // namespace

void dgefa(double* a, int* lda, int* n, int* ipvt, int* info) {
    const int nn = *n;
    *info = 0;
    if (nn < 1) return;
    const FortranMatrix<double> A(a, *lda, nn);
    const FortranVector<int> pivot(ipvt, nn);

    for (int k = 1; k <= nn - 1; ++k) {
        // The pivot: the first element of largest magnitude on or below the diagonal.
        int len = nn - k + 1;
        const int l = idamax_(&len, &A(k, k), &kUnit) + k - 1;
        pivot(k) = l;
        if (A(l, k) == 0.0) {
            *info = k;  // this column is already triangular
            continue;
        }
        if (l != k) std::swap(A(l, k), A(k, k));
        int below = nn - k;
        double t = -1.0 / A(k, k);
        dscal_(&below, &t, &A(k + 1, k), &kUnit);
        // Row elimination with column indexing.
        for (int j = k + 1; j <= nn; ++j) {
            t = A(l, j);
            if (l != k) {
                A(l, j) = A(k, j);
                A(k, j) = t;
            }
            daxpy_(&below, &t, &A(k + 1, k), &kUnit, &A(k + 1, j), &kUnit);
        }
    }
    pivot(nn) = nn;
    if (A(nn, nn) == 0.0) *info = nn;
}

void dgesl(double* a, int* lda, int* n, int* ipvt, double* b, int* job) {
    const int nn = *n;
    if (nn < 1) return;
    const FortranMatrix<double> A(a, *lda, nn);
    const FortranVector<int> pivot(ipvt, nn);
    const FortranVector<double> B(b, nn);

    if (*job == 0) {
        // Solve L y = b, then U x = y.
        for (int k = 1; k <= nn - 1; ++k) {
            const int l = pivot(k);
            double t = B(l);
            if (l != k) {
                B(l) = B(k);
                B(k) = t;
            }
            int below = nn - k;
            daxpy_(&below, &t, &A(k + 1, k), &kUnit, &B(k + 1), &kUnit);
        }
        for (int k = nn; k >= 1; --k) {
            B(k) /= A(k, k);
            double t = -B(k);
            int above = k - 1;
            daxpy_(&above, &t, &A(1, k), &kUnit, &B(1), &kUnit);
        }
        return;
    }
    // Solve trans(U) y = b, then trans(L) x = y.
    for (int k = 1; k <= nn; ++k) {
        int above = k - 1;
        const double t = ddot_(&above, &A(1, k), &kUnit, &B(1), &kUnit);
        B(k) = (B(k) - t) / A(k, k);
    }
    for (int k = nn - 1; k >= 1; --k) {
        int below = nn - k;
        B(k) += ddot_(&below, &A(k + 1, k), &kUnit, &B(k + 1), &kUnit);
        const int l = pivot(k);
        if (l != k) std::swap(B(l), B(k));
    }
}

void dgbfa(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, int* info) {
    const int nn = *n;
    const int lower = *ml;
    const int upper = *mu;
    const int m = lower + upper + 1;  // row of the diagonal
    *info = 0;
    if (nn < 1) return;
    const FortranMatrix<double> ABD(abd, *lda, nn);
    const FortranVector<int> pivot(ipvt, nn);

    // Zero the fill-in rows of the first columns that pivoting can reach.
    const int j1 = std::min(nn, m) - 1;
    for (int jz = upper + 2; jz <= j1; ++jz) {
        for (int i = m + 1 - jz; i <= lower; ++i) ABD(i, jz) = 0.0;
    }
    int jz = j1;
    int ju = 0;  // right edge of the columns touched by the interchanges so far

    for (int k = 1; k <= nn - 1; ++k) {
        // Zero the next fill-in column.
        ++jz;
        if (jz <= nn && lower >= 1) {
            for (int i = 1; i <= lower; ++i) ABD(i, jz) = 0.0;
        }
        int lm = std::min(lower, nn - k);
        int len = lm + 1;
        int l = idamax_(&len, &ABD(m, k), &kUnit) + m - 1;
        pivot(k) = l + k - m;
        if (ABD(l, k) == 0.0) {
            *info = k;  // this column is already triangular
            continue;
        }
        if (l != m) std::swap(ABD(l, k), ABD(m, k));
        if (lm > 0) {
            double t = -1.0 / ABD(m, k);
            dscal_(&lm, &t, &ABD(m + 1, k), &kUnit);
        }
        // Row elimination with column indexing: in column j = k + i the pivot
        // row sits at l - i and the current row at m - i.
        ju = std::min(std::max(ju, upper + pivot(k)), nn);
        int mm = m;
        for (int j = k + 1; j <= ju; ++j) {
            --l;
            --mm;
            double t = ABD(l, j);
            if (l != mm) {
                ABD(l, j) = ABD(mm, j);
                ABD(mm, j) = t;
            }
            if (lm > 0) daxpy_(&lm, &t, &ABD(m + 1, k), &kUnit, &ABD(mm + 1, j), &kUnit);
        }
    }
    pivot(nn) = nn;
    if (ABD(m, nn) == 0.0) *info = nn;
}

void dgbsl(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, double* b, int* job) {
    const int nn = *n;
    const int lower = *ml;
    const int m = lower + *mu + 1;
    if (nn < 1) return;
    const FortranMatrix<double> ABD(abd, *lda, nn);
    const FortranVector<int> pivot(ipvt, nn);
    const FortranVector<double> B(b, nn);

    if (*job == 0) {
        // Solve L y = b (nothing to do without sub-diagonals), then U x = y.
        if (lower > 0) {
            for (int k = 1; k <= nn - 1; ++k) {
                int lm = std::min(lower, nn - k);
                const int l = pivot(k);
                double t = B(l);
                if (l != k) {
                    B(l) = B(k);
                    B(k) = t;
                }
                daxpy_(&lm, &t, &ABD(m + 1, k), &kUnit, &B(k + 1), &kUnit);
            }
        }
        for (int k = nn; k >= 1; --k) {
            B(k) /= ABD(m, k);
            int lm = std::min(k, m) - 1;
            double t = -B(k);
            daxpy_(&lm, &t, &ABD(m - lm, k), &kUnit, &B(k - lm), &kUnit);
        }
        return;
    }
    // Solve trans(U) y = b, then trans(L) x = y.
    for (int k = 1; k <= nn; ++k) {
        int lm = std::min(k, m) - 1;
        const double t = ddot_(&lm, &ABD(m - lm, k), &kUnit, &B(k - lm), &kUnit);
        B(k) = (B(k) - t) / ABD(m, k);
    }
    if (lower > 0) {
        for (int k = nn - 1; k >= 1; --k) {
            int lm = std::min(lower, nn - k);
            B(k) += ddot_(&lm, &ABD(m + 1, k), &kUnit, &B(k + 1), &kUnit);
            const int l = pivot(k);
            if (l != k) std::swap(B(l), B(k));
        }
    }
}

}  // namespace daskr
