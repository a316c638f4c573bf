// One Krylov linear solve (dslvk): cycles of scaled preconditioned GMRES
// (dspigm) with restarts, and the matrix-vector product by a residual
// difference (datv).

#include <algorithm>
#include <cmath>

#include "blas1.h"
#include "ddaskr_krylov.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {

// When positive, dspigm leaves the scaled residual of a cycle that did not converge in restartvec,
// and the next cycle copies it into krhs as its starting vector.
constexpr int kIrst = 1;  // restarts carry the residual of the last cycle

// The stride is passed by address because the BLAS routine takes every argument by reference.
double norm2(int n, const double* x) {
    const int one = 1;
    return dnrm2_(&n, x, &one);
}

void scale(int n, double factor, double* x) {
    for (int i = 0; i < n; ++i) x[i] *= factor;
}

// x = s*x + c*v, the running residual vector under one Givens rotation.
void rotate(int n, double s, double c, const double* v, double* x) {
    for (int i = 0; i < n; ++i) x[i] = s * x[i] + c * v[i];
}

}  // namespace

// Solves the linear system whose right-hand side arrives in x and leaves the solution in x. wt is
// multiplied by rsqrtneq for the solve and by sqrtneq afterwards, so it returns to the caller's
// values only when those two factors are reciprocal.
void dslvk(int* neq, double* y, double* tcur, double* yprime, double* savres, double* x, double* wt, double* wmat,
           int* iwork, DdaskrResidual residual, int* ires, DdaskrPsol psol, int* iersl, double* matcoef,
           double* lintol, double* sqrtneq, double* rsqrtneq, double* rhok, double* ruser, int* iuser) {
    FortranVector<int> iw(iwork, kIwNrtCalls);
    const int n = *neq;
    int maxl = iw(kIwMaxl);
    int kmp = iw(kIwKmp);
    const int nrmax = iw(kIwNrmax);
    int maxlp1 = maxl + 1;

    // 1. The segments of WMAT.
    const std::ptrdiff_t lbasis = 0;
    // WMAT is cut into basis (n*maxl), KRHS (n+1), Hessenberg (maxl*(maxl+1)), Givens (2*maxl),
    // work and restart segments. For example, n=10, maxl=5, kmp=3 gives lkrhs=50, lhess=61,
    // lgivens=91, lwk=101, lrestart=111 and lzinc=121.
    const std::ptrdiff_t lkrhs = lbasis + static_cast<std::ptrdiff_t>(n) * maxl;
    const std::ptrdiff_t lhess = lkrhs + n + 1;
    const std::ptrdiff_t lgivens = lhess + static_cast<std::ptrdiff_t>(maxl) * maxlp1;
    const std::ptrdiff_t lwk = lgivens + 2 * maxl;
    const std::ptrdiff_t lrestart = lwk + (kmp < maxl ? n : 0);
    const std::ptrdiff_t lzinc = lrestart + n;
    double* krhs = wmat + lkrhs;
    double* restartvec = wmat + lrestart;
    double* zinc = wmat + lzinc;
    // The stored positions are 1-based, hence the -1 when they become pointers.
    double* precwork = wmat + (iw(kIwPrecwork) - 1);
    int* preciwork = iwork + (iw(kIwPivots) - 1);
    *iersl = 0;
    *ires = 0;

    // 2, 3. Scaled weights; the right-hand side moves to KRHS.
    scale(n, *rsqrtneq, wt);
    std::copy(x, x + n, krhs);
    // x starts at zero because each cycle's increment zinc is added to it, so x ends as the sum of
    // all cycle corrections.
    std::fill(x, x + n, 0.0);

    // 4. Cycles, at most NRMAX restarts.
    int iflag = 0;
    int irst = kIrst;
    for (int nrsts = 0;; ++nrsts) {
        // A restart's right-hand side is the residual dspigm left in restartvec; dspigm uses it
        // directly as the first basis vector, without preconditioning again.
        if (nrsts > 0) std::copy(restartvec, restartvec + n, krhs);
        int nres = 0;
        int npsl = 0;
        int lgmr = 0;
        // dspigm resets lgmr, npsl and nres on each call, so they are added to the totals in iwork
        // after every cycle.
        dspigm(neq, tcur, y, yprime, savres, krhs, wt, &maxl, &maxlp1, &kmp, lintol, matcoef, residual, ires, &nres,
               psol, &npsl, zinc, wmat + lbasis, wmat + lhess, wmat + lgivens, &lgmr, precwork, preciwork,
               wmat + lwk, restartvec, rhok, &iflag, &irst, &nrsts, ruser, iuser);
        iw(kIwNli) += lgmr;
        iw(kIwNps) += npsl;
        iw(kIwNre) += nres;
        for (int i = 0; i < n; ++i) x[i] += zinc[i];
        // Only iflag 1 (not converged, but the residual decreased) continues. With nrmax = 0,
        // exactly one cycle runs, since nrsts 0 >= 0.
        if (iflag != 1 || nrsts >= nrmax || *ires != 0) break;
    }

    // 5. Failures of the solve.
    if (*ires < 0) {
        iw(kIwNcfl) += 1;
    } else if (iflag != 0) {
        iw(kIwNcfl) += 1;
        *iersl = iflag > 0 ? 1 : -1;
    }

    // 6.
    scale(n, *sqrtneq, wt);
}

// Runs one GMRES cycle of at most maxl Arnoldi steps and leaves the weighted-back increment in
// zinc. iflag is 0 on convergence, 1 when the residual only decreased, 2 on no decrease or a zero
// pivot, 3 for a positive and -1 for a negative ier.
void dspigm(int* neq, double* tcur, double* y, double* yprime, double* savres, double* krhs, double* wght,
            int* maxl, int* maxlp1, int* kmp, double* lintol, double* matcoef, DdaskrResidual residual, int* ires,
            int* nres, DdaskrPsol psol, int* npsl, double* zinc, double* basis, double* hess, double* givens,
            int* lgmr, double* precwork, int* preciwork, double* wk, double* restartvec, double* rhok, int* iflag,
            int* irst, int* nrsts, double* ruser, int* iuser) {
    const int n = *neq;
    const int ml = *maxl;
    FortranMatrix<double> v(basis, n, ml + 1);
    FortranMatrix<double> hes(hess, *maxlp1, ml);
    FortranVector<double> q(givens, 2 * ml);
    int ier = 0;

    // 1.
    *iflag = 0;
    *lgmr = 0;
    *npsl = 0;
    *nres = 0;
    // Every early return therefore leaves a zero increment for dslvk to add.
    std::fill(zinc, zinc + n, 0.0);

    // 2. The first basis vector: the preconditioned, scaled right-hand side.
    if (*nrsts == 0) {
        // psol overwrites krhs in place with the preconditioned vector, which is then weighted
        // into the first basis column.
        psol(neq, tcur, y, yprime, savres, wk, matcoef, wght, precwork, preciwork, krhs, lintol, &ier, ruser,
             iuser);
        *npsl = 1;
        if (ier != 0) {
            *iflag = ier < 0 ? -1 : 3;
            return;
        }
        for (int i = 0; i < n; ++i) v(i + 1, 1) = krhs[i] * wght[i];
    } else {
        std::copy(krhs, krhs + n, v.column(1));
    }

    // 3. Nothing to do when it is small enough already.
    const double rnrm = norm2(n, v.column(1));
    // Here nothing is iterated: lgmr stays 0, zinc stays zero, iflag stays 0, and rhok receives
    // the initial norm.
    if (rnrm <= *lintol) {
        *rhok = rnrm;
        return;
    }
    scale(n, 1.0 / rnrm, v.column(1));

    // 4, 5. Arnoldi iterations with the QR factors updated as they go.
    std::fill(hess, hess + static_cast<std::ptrdiff_t>(*maxlp1) * ml, 0.0);
    // rho is |rnrm * product of the rotation entries q(2i)|. For example, rnrm=2, q(2)=0.5,
    // q(4)=-0.4 give prod=-0.2 and rho=0.4.
    double prod = 1.0;
    double rho = 0.0;
    double snormw = 0.0;
    bool converged = false;
    for (int ll = 1; ll <= ml; ++ll) {
        *lgmr = ll;
        // zinc is passed as datv's scratch for the perturbed derivative, so it is cleared on
        // failure and again before the increment is formed.
        datv(neq, y, tcur, yprime, savres, v.column(ll), wght, zinc, residual, ires, psol, v.column(ll + 1), wk,
             precwork, preciwork, matcoef, lintol, &ier, nres, npsl, ruser, iuser);
        if (*ires < 0 || ier != 0) {
            std::fill(zinc, zinc + n, 0.0);
            // A negative ires leaves iflag 0; the caller reads ires instead.
            if (*ires >= 0) *iflag = ier < 0 ? -1 : 3;
            return;
        }
        // dorth orthogonalises the new vector against earlier basis vectors, filling column ll of
        // the Hessenberg matrix, and returns its remaining norm as the subdiagonal entry.
        dorth(v.column(ll + 1), basis, hess, neq, &ll, maxlp1, kmp, &snormw);
        hes(ll + 1, ll) = snormw;
        int qrinfo = 0;
        // dheqr extends the QR factors by the new column; qrinfo equal to ll signals a zero pivot.
        dheqr(hess, maxlp1, &ll, givens, &qrinfo, &ll);
        if (qrinfo == ll) {
            *iflag = 2;
            std::fill(zinc, zinc + n, 0.0);
            return;
        }
        prod *= q(2 * ll);
        rho = std::abs(prod * rnrm);
        // Under incomplete orthogonalisation the product of sines is not the true residual, so rho
        // is corrected by the norm of the running residual vector.
        if (ll > *kmp && *kmp < ml) {
            // Incomplete orthogonalisation: the residual estimate needs the
            // running residual vector.
            if (ll == *kmp + 1) {
                // Columns are contiguous with leading dimension n, so this range is exactly column
                // 1. The vector is built once, from the first kmp rotations, and then updated one
                // rotation per step.
                std::copy(v.column(1), v.column(2), restartvec);
                for (int i = 1; i <= *kmp; ++i) rotate(n, q(2 * i), q(2 * i - 1), v.column(i + 1), restartvec);
            }
            // A zero new vector (an exact breakdown: the space is invariant)
            // adds nothing; its rotation has s = 0, so the residual is zero.
            const double weight = snormw != 0.0 ? q(2 * ll - 1) / snormw : 0.0;
            rotate(n, q(2 * ll), weight, v.column(ll + 1), restartvec);
            rho *= norm2(n, restartvec);
        }
        if (rho <= *lintol) {
            converged = true;
            break;
        }
        if (ll == ml) break;
        scale(n, 1.0 / snormw, v.column(ll + 1));
    }

    // 6. Not converged in MAXL iterations.
    if (!converged) {
        if (rho >= rnrm) {
            *iflag = 2;
            std::fill(zinc, zinc + n, 0.0);
            return;
        }
        *iflag = 1;
        // With full orthogonalisation the running residual was never formed in the loop, so it is
        // built here. Either way, scaling by rnrm*prod turns it into the residual for the next
        // cycle.
        if (*irst > 0) {
            if (*kmp == ml) {
                std::copy(v.column(1), v.column(2), restartvec);
                for (int i = 1; i <= ml - 1; ++i) rotate(n, q(2 * i), q(2 * i - 1), v.column(i + 1), restartvec);
                rotate(n, q(2 * ml), q(2 * ml - 1) / snormw, v.column(ml + 1), restartvec);
            }
            scale(n, rnrm * prod, restartvec);
        }
    }

    // 8. The increment from the least-squares solution.
    const int lg = *lgmr;
    // krhs is reused as the least-squares right-hand side rnrm*e1 of length lg+1; dhels solves in
    // place and leaves the lg coefficients in its front.
    std::fill(krhs, krhs + lg + 1, 0.0);
    krhs[0] = rnrm;
    dhels(hess, maxlp1, lgmr, givens, krhs);
    std::fill(zinc, zinc + n, 0.0);
    for (int i = 1; i <= lg; ++i) {
        const double coefficient = krhs[i - 1];
        const double* column = v.column(i);
        for (int k = 0; k < n; ++k) zinc[k] += coefficient * column[k];
    }
    // Dividing by the weights undoes the scaling of the basis vectors.
    for (int k = 0; k < n; ++k) zinc[k] /= wght[k];
    *rhok = rho;
}

// Forms the weighted, preconditioned product by residual difference. It evaluates the residual at
// y+v/w and y'+matcoef*v/w, subtracts savres, applies psol and re-weights the result. z first
// holds the perturbed state and then the result.
void datv(int* neq, double* y, double* tcur, double* yprime, double* savres, double* v, double* wght,
          double* yptem, DdaskrResidual residual, int* ires, DdaskrPsol psol, double* z, double* vtem,
          double* precwork, int* preciwork, double* matcoef, double* lintol, int* ier, int* nre, int* npsl,
          double* ruser, int* iuser) {
    const int n = *neq;
    *ires = 0;
    *ier = 0;
    for (int i = 0; i < n; ++i) {
        vtem[i] = v[i] / wght[i];
        yptem[i] = yprime[i] + *matcoef * vtem[i];
        z[i] = y[i] + vtem[i];
    }
    residual(tcur, z, yptem, matcoef, vtem, ires, ruser, iuser);
    *nre += 1;
    // On a residual failure, z still holds the perturbed state and ier stays 0.
    if (*ires < 0) return;
    for (int i = 0; i < n; ++i) z[i] = vtem[i] - savres[i];
    psol(neq, tcur, y, yprime, savres, yptem, matcoef, wght, precwork, preciwork, z, lintol, ier, ruser, iuser);
    *npsl += 1;
    if (*ier != 0) return;
    for (int i = 0; i < n; ++i) z[i] *= wght[i];
}

}  // namespace daskr
