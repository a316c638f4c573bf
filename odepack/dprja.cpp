#include "dprja.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "fortran_vector.h"
#include "lapack_lu.h"
#include "lsoda_support.h"
#include "lsoda_work_layout.h"

namespace odepack {

namespace {

// Smallest increment scale of the difference quotients:
// 1000 * |H| * UROUND * N * ||f||, or 1 when that is exactly 0.
double difference_scale(double* savf, double* ewt, const Lsoda_common_data& state) {
    int n = state.N;
    const double fac = dmnorm(&n, savf, ewt);
    const double r0 = 1000.0 * std::fabs(state.H) * state.UROUND * static_cast<double>(n) * fac;
    return r0 == 0.0 ? 1.0 : r0;
}

// Increment of the difference quotient of component j: max(SRUR * |y_j|,
// R0 / EWT_j). With y and f both tiny (near the underflow threshold) that
// value can be so small that -HL0 / R overflows, or even 0, and the column
// would come out infinite or NaN. Only then is the increment raised to the
// smallest normal double, times |HL0| when that exceeds 1, which keeps
// |HL0 / R| at most 1 / DBL_MIN and changes y_j.
double difference_increment(double yj, double r0, double ewtj, double srur, double hl0) {
    const double r = std::max(srur * std::fabs(yj), r0 / ewtj);
    if (std::isfinite(hl0 / r) && yj + r != yj) return r;
    return std::max(r, DBL_MIN * std::max(1.0, std::fabs(hl0)));
}

// Full matrix: J from the user (MITER 1) or from N difference quotients of f
// (MITER 2), stored as -HL0 * J from wm(3) with leading dimension N. Returns
// false when a callback stopped the evaluation.
bool form_full(int* neq, FortranVector<double> y, FortranVector<double> ewt,
               FortranVector<double> ftem, FortranVector<double> savf, FortranVector<double> wm,
               const LsodaF& f, const LsodaJac& jac, double hl0, Lsoda_common_data& state) {
    const int n = state.N;
    const int lenp = n * n;
    if (state.MITER == 1) {
        std::fill(wm.at(kWmMatrix), wm.at(kWmMatrix + lenp), 0.0);
        int ml = 0, mu = 0, nrowpd = n;
        jac(neq, &state.TN, y.data(), &ml, &mu, wm.at(kWmMatrix), &nrowpd, &state.ierr);
        if (state.ierr < 0) return false;
        const double con = -hl0;
        for (int i = kWmMatrix; i < kWmMatrix + lenp; ++i) wm(i) *= con;
        return true;
    }

    // Column j: f(TN, y + r e_j) - f(TN, y), scaled by -HL0 / r.
    const double r0 = difference_scale(savf.data(), ewt.data(), state);
    const double srur = wm(kWmSrur);
    FortranMatrix<double> p(wm.at(kWmMatrix), n, n);
    for (int j = 1; j <= n; ++j) {
        const double yj = y(j);
        const double r = difference_increment(yj, r0, ewt(j), srur, hl0);
        y(j) = yj + r;
        f(neq, &state.TN, y.data(), ftem.data(), &state.ierr);
        if (state.ierr < 0) return false;  // y(j) keeps its increment
        const double fac = -hl0 / r;
        for (int i = 1; i <= n; ++i) p(i, j) = (ftem(i) - savf(i)) * fac;
        y(j) = yj;
    }
    state.NFE += n;
    return true;
}

// Band matrix with ML sub- and MU super-diagonals in the LAPACK band layout
// (MEBAND = 2*ML + MU + 1 rows per column, rows 1..ML left for the fill-in):
// J from the user (MITER 4) or from difference quotients (MITER 5), where the
// columns j, j + MBAND, j + 2*MBAND, ... touch disjoint rows and share one
// evaluation of f. Stored as -HL0 * J. Returns false when a callback stopped
// the evaluation.
bool form_band(int* neq, FortranVector<double> y, double* yh, FortranVector<double> ewt,
               FortranVector<double> ftem, FortranVector<double> savf, FortranVector<double> wm,
               int ml, int mu, const LsodaF& f, const LsodaJac& jac, double hl0,
               Lsoda_common_data& state) {
    const int n = state.N;
    const int mband = ml + mu + 1;
    const int meband = mband + ml;
    const int lenp = meband * n;
    if (state.MITER == 4) {
        std::fill(wm.at(kWmMatrix), wm.at(kWmMatrix + lenp), 0.0);
        int jml = ml, jmu = mu, nrowpd = meband;
        jac(neq, &state.TN, y.data(), &jml, &jmu, wm.at(ml + kWmMatrix), &nrowpd, &state.ierr);
        if (state.ierr < 0) return false;
        const double con = -hl0;
        for (int i = kWmMatrix; i < kWmMatrix + lenp; ++i) wm(i) *= con;
        return true;
    }

    // No clearing: the factorisation clears the fill-in rows itself and every
    // in-band element is written below.
    const int mba = std::min(mband, n);
    const double srur = wm(kWmSrur);
    FortranMatrix<double> p(wm.at(kWmMatrix), meband, n);  // (i, j) in row ML + MU + 1 + i - j
    const double r0 = difference_scale(savf.data(), ewt.data(), state);
    for (int j = 1; j <= mba; ++j) {
        for (int i = j; i <= n; i += mband) {
            const double yi = y(i);
            y(i) = yi + difference_increment(yi, r0, ewt(i), srur, hl0);
        }
        f(neq, &state.TN, y.data(), ftem.data(), &state.ierr);
        if (state.ierr < 0) return false;  // the perturbed components keep their increments
        for (int jj = j; jj <= n; jj += mband) {
            y(jj) = yh[jj - 1];  // YH(jj, 1), the unperturbed value
            const double r = difference_increment(y(jj), r0, ewt(jj), srur, hl0);
            const double fac = -hl0 / r;
            const int i1 = std::max(jj - mu, 1), i2 = std::min(jj + ml, n);
            for (int i = i1; i <= i2; ++i) p(mband + i - jj, jj) = (ftem(i) - savf(i)) * fac;
        }
    }
    state.NFE += mba;
    return true;
}

}  // namespace

void dprja(int* neq, double* y, double* yh, int* /*nyh*/, double* ewt, double* ftem, double* savf,
           double* wm, int* iwm, const LsodaF& f, const LsodaJac& jac, Lsoda_common_data& state) {
    state.NJE += 1;
    state.IERPJ = 0;
    state.JCUR = 1;
    const double hl0 = state.H * state.EL0;

    int n = state.N;
    FortranVector<double> yv(y, n), ewtv(ewt, n), ftemv(ftem, n), savfv(savf, n);
    FortranVector<int> iw(iwm, kIwmPivots - 1 + n);
    int info = 0;

    if (state.MITER == 1 || state.MITER == 2) {
        FortranVector<double> w(wm, n * n + kWmMatrix - 1);
        if (!form_full(neq, yv, ewtv, ftemv, savfv, w, f, jac, hl0, state)) return;
        // PDNORM is the weighted norm of J itself, hence the division by |HL0|.
        state.PDNORM = dfnorm(&n, w.at(kWmMatrix), ewt) / std::fabs(hl0);
        for (int i = kWmMatrix; i < kWmMatrix + n * n; i += n + 1) w(i) += 1.0;
        dgetrf_(&n, &n, w.at(kWmMatrix), &n, iw.at(kIwmPivots), &info);
    } else if (state.MITER == 4 || state.MITER == 5) {
        int ml = iw(kIwmMl), mu = iw(kIwmMu);
        int mband = ml + mu + 1;
        int meband = mband + ml;
        FortranVector<double> w(wm, meband * n + kWmMatrix - 1);
        if (!form_band(neq, yv, yh, ewtv, ftemv, savfv, w, ml, mu, f, jac, hl0, state)) return;
        state.PDNORM = dbnorm(&n, w.at(ml + kWmMatrix), &meband, &ml, &mu, ewt) / std::fabs(hl0);
        // The diagonal lies in row ML + MU + 1 of each column.
        for (int i = 1, ii = mband + kWmMatrix - 1; i <= n; ++i, ii += meband) w(ii) += 1.0;
        dgbtrf_(&n, &n, &ml, &mu, w.at(kWmMatrix), &meband, iw.at(kIwmPivots), &info);
    } else {
        return;  // functional iteration has no matrix; the drivers never get here
    }
    if (info != 0) state.IERPJ = 1;
}

}  // namespace odepack
