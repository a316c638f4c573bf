// ddstp: one step of the fixed-leading-coefficient BDF method of DASKR.
//
//  1. Remember the start time; on the first step of an integration start at
//     order 1.
//  2. Coefficients of the variable-step method for order k (recomputed unless
//     step size and order have been constant long enough).
//  3. Scale the history to the new step; call the nonlinear solver.
//  4. Estimate the local error at orders k-2 .. k, test it.
//  5. Accepted: choose order and step size for the next step, update the
//     history. Failed: undo the scaling, shrink the step (and maybe the
//     order), retry; give up with a fatal code when the step gets too small
//     or the failures repeat.
#include <algorithm>
#include <cmath>

#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

namespace {

constexpr int kMaxNonlinearFailures = 10;  // per call

// Everything an attempt needs besides the caller's arguments.
struct StepView {
    int n;
    FortranMatrix<double> phi;  // HIST
    FortranVector<double> alpha, beta, gamma, psi, sigma;  // ACOEF, BCOEF, GCOEF, HSUM, SCOEF
    FortranVector<double> corr, resval, etwt;
};

// Step 2 of the method: the coefficients for order k and step h, given
// NCONST. Shifts the step-size sums HSUM by h.
void computeCoefficients(const StepView& v, int k, double h, int nconst) {
    if (k + 1 < nconst) return;  // unchanged since the last steps
    v.alpha(1) = 1.0;
    v.beta(1) = 1.0;
    v.sigma(1) = 1.0;
    v.gamma(1) = 0.0;
    double sum = h;
    for (int i = 2; i <= k + 1; ++i) {
        const double oldSum = v.psi(i - 1);
        v.psi(i - 1) = sum;
        // With step sums near the largest double the product overflows where
        // the ratio of the two sums does not; wherever the product is finite
        // it comes first, which keeps the rounding of every other run.
        const double scaled = v.beta(i - 1) * v.psi(i - 1);
        v.beta(i) = std::isfinite(scaled) ? scaled / oldSum : v.beta(i - 1) * (v.psi(i - 1) / oldSum);
        sum = oldSum + h;
        v.alpha(i) = h / sum;
        v.sigma(i) = (i - 1) * v.sigma(i - 1) * v.alpha(i);
        v.gamma(i) = v.gamma(i - 1) + v.alpha(i - 1) / h;
    }
    v.psi(k + 1) = sum;
}

double weightedNorm(const StepView& v, double* x) {
    int n = v.n;
    return ddwnrm(&n, x, v.etwt.data(), nullptr, nullptr);
}

// The error estimates of an attempt at order k.
struct ErrorEstimates {
    double erk = 0.0, terk = 0.0;      // E(k), T(k)
    double erkm1 = 0.0, terkm1 = 0.0;  // E(k-1), T(k-1)
    int knew = 0;                      // proposed order, k or k-1
    double est = 0.0;                  // the estimate belonging to knew
};

ErrorEstimates estimateErrors(const StepView& v, int k, double enorm) {
    ErrorEstimates e;
    e.erk = v.sigma(k + 1) * enorm;
    e.terk = (k + 1) * e.erk;
    e.knew = k;
    e.est = e.erk;
    if (k == 1) return e;
    for (int i = 1; i <= v.n; ++i) v.resval(i) = v.phi(i, k + 1) + v.corr(i);
    e.erkm1 = v.sigma(k) * weightedNorm(v, v.resval.data());
    e.terkm1 = k * e.erkm1;
    bool lower = false;
    if (k == 2) {
        lower = e.terkm1 <= 0.5 * e.terk;
    } else {
        for (int i = 1; i <= v.n; ++i) v.resval(i) = v.phi(i, k) + v.resval(i);
        const double erkm2 = v.sigma(k - 1) * weightedNorm(v, v.resval.data());
        const double terkm2 = (k - 1) * erkm2;
        lower = std::max(e.terkm1, terkm2) <= e.terk;
    }
    if (lower) {
        e.knew = k - 1;
        e.est = e.erkm1;
    }
    return e;
}

}  // namespace

void ddstp(double* tcur, double* y, double* yprime, int* neq, DdaskrResidual residual, DdaskrJacobian jacobian,
           DdaskrPsol psol, double* h, double* wt, double* etwt, int* startflag, int* idid, double* ruser,
           int* iuser, double* hist, double* savres, double* resval, double* corr, double* wmat, int* iwork,
           double* acoef, double* bcoef, double* gcoef, double* hsum, double* scoef, double* matcoef,
           double* matcoefold, double* hprev, double* convfac, double* hmin, double* roundoff, double* epli,
           double* sqrtneq, double* rsqrtneq, double* convtol, int* phase, int* matstate, int* jacflag, int* kord,
           int* kordold, int* nconst, int* nonneg, int* solvtype, DdaskrNlsolve nlsolve) {
    const int n = *neq;
    const FortranVector<int> iw(iwork, kIwFixedLength);
    const int maxord = iw(kIwMaxord);
    const StepView v{n,
                     FortranMatrix<double>(hist, n, maxord + 1),
                     FortranVector<double>(acoef, kCoefCount),
                     FortranVector<double>(bcoef, kCoefCount),
                     FortranVector<double>(gcoef, kCoefCount),
                     FortranVector<double>(hsum, kCoefCount),
                     FortranVector<double>(scoef, kCoefCount),
                     FortranVector<double>(corr, n),
                     FortranVector<double>(resval, n),
                     FortranVector<double>(etwt, n)};
    const FortranMatrix<double>& phi = v.phi;

    const double tstart = *tcur;
    int errorFailures = 0;
    int nonlinearFailures = 0;

    if (*startflag == 0) {
        *kord = 1;
        *kordold = 0;
        *hprev = 0.0;
        v.psi(1) = *h;
        *matcoef = 1.0 / *h;
        *phase = 0;
        *nconst = 0;
    }

    for (;;) {
        // Coefficients of this attempt.
        const int k = *kord;
        int kp1 = k + 1;
        if (*h != *hprev || k != *kordold) *nconst = 0;
        *nconst = std::min(*nconst + 1, *kordold + 2);
        computeCoefficients(v, k, *h, *nconst);

        double alphas = 0.0;  // -(1 + 1/2 + ... + 1/k)
        double alpha0 = 0.0;  // -(ACOEF(1) + ... + ACOEF(k))
        for (int i = 1; i <= k; ++i) {
            alphas -= 1.0 / i;
            alpha0 -= v.alpha(i);
        }
        double matcoeflast = *matcoef;
        *matcoef = -alphas / *h;
        const double ck = std::max(std::abs(v.alpha(kp1) + alphas - alpha0), v.alpha(kp1));

        // Scale the history to the new step.
        for (int j = *nconst + 1; j <= kp1; ++j) {
            for (int i = 1; i <= n; ++i) phi(i, j) *= v.beta(j);
        }

        *tcur = tstart + *h;
        *idid = 1;
        int nlserr = 0;
        nlsolve(tcur, y, yprime, neq, residual, jacobian, psol, h, wt, startflag, idid, ruser, iuser, hist, gcoef,
                savres, resval, corr, wmat, iwork, matcoef, matcoefold, &matcoeflast, convfac, roundoff, epli,
                sqrtneq, rsqrtneq, convtol, matstate, jacflag, &kp1, nonneg, solvtype, &nlserr);

        ErrorEstimates e;
        bool accepted = false;
        if (nlserr == 0) {
            const double enorm = weightedNorm(v, corr);
            e = estimateErrors(v, k, enorm);
            accepted = ck * enorm <= 1.0;
        }

        if (accepted) {
            *idid = 1;
            iw(kIwNst) += 1;
            const int kdiff = k - *kordold;
            *kordold = k;
            *hprev = *h;

            // Order and step size for the next step.
            bool chooseStep = true;
            double est = e.est;
            if (e.knew == k - 1) {
                *phase = 1;
                *kord = k - 1;
            } else if (k == maxord) {
                *phase = 1;
            } else if (*phase == 0) {
                // Initial phase: raise the order and double the step.
                *kord = k + 1;
                *h *= 2.0;
                chooseStep = false;
            } else if (kp1 >= *nconst || kdiff == 1) {
                // Keep the order.
            } else {
                for (int i = 1; i <= n; ++i) v.resval(i) = v.corr(i) - phi(i, k + 2);
                const double erkp1 = weightedNorm(v, resval) / (k + 2);
                const double terkp1 = (k + 2) * erkp1;
                if (k == 1) {
                    if (terkp1 < 0.5 * e.terk) {
                        *kord = 2;
                        est = erkp1;
                    }
                } else if (e.terkm1 <= std::min(e.terk, terkp1)) {
                    *kord = k - 1;
                    est = e.erkm1;
                } else if (terkp1 < e.terk) {
                    *kord = k + 1;
                    est = erkp1;
                }
            }
            if (chooseStep) {
                const double r = std::pow(2.0 * est + 0.0001, -1.0 / (*kord + 1));
                if (r >= 2.0) {
                    *h *= 2.0;
                } else if (r <= 1.0) {
                    *h *= std::max(0.5, std::min(0.9, r));
                }
            }

            // Update the differences with the correction of this step.
            if (k != maxord) {
                for (int i = 1; i <= n; ++i) phi(i, k + 2) = v.corr(i);
            }
            for (int i = 1; i <= n; ++i) phi(i, kp1) += v.corr(i);
            for (int j = k; j >= 1; --j) {
                for (int i = 1; i <= n; ++i) phi(i, j) += phi(i, j + 1);
            }
            *startflag = 1;
            return;
        }

        // The attempt failed: back to the state of the last accepted step.
        *phase = 1;
        *tcur = tstart;
        for (int j = *nconst + 1; j <= kp1; ++j) {
            for (int i = 1; i <= n; ++i) phi(i, j) /= v.beta(j);
        }
        for (int i = 2; i <= kp1; ++i) v.psi(i - 1) = v.psi(i) - *h;

        bool fatal = false;
        double r = 0.25;
        if (nlserr != 0) {
            iw(kIwNcfn) += 1;
            if (nlserr < 0) {
                fatal = true;
            } else {
                ++nonlinearFailures;
                *h *= r;
                if (nonlinearFailures >= kMaxNonlinearFailures || std::abs(*h) < *hmin) {
                    if (*idid == 1) *idid = -7;
                    if (errorFailures >= 3) *idid = -9;
                    fatal = true;
                }
            }
        } else {
            ++errorFailures;
            iw(kIwNetf) += 1;
            if (errorFailures == 1) {
                *kord = e.knew;
                r = 0.9 * std::pow(2.0 * e.est + 0.0001, -1.0 / (*kord + 1));
                r = std::max(0.25, std::min(0.9, r));
            } else {
                *kord = errorFailures == 2 ? e.knew : 1;
            }
            *h *= r;
            if (std::abs(*h) < *hmin) {
                *idid = -6;
                fatal = true;
            }
        }

        if (fatal) {
            // Y and YPRIME of the last accepted step (YPRIME from its interpolant).
            ddatrp(tcur, tcur, y, yprime, neq, kord, hist, hsum);
            // At TCUR the interpolant is the first history column itself:
            // taken from there, Y keeps its values also when a later column
            // is not finite (from a NaN YPRIME given at the start).
            std::copy(hist, hist + n, y);
            *startflag = 1;
            if (*idid >= 0) *idid = -7;
            return;
        }

        // Retry. Before the first accepted step the scaled derivative follows
        // the new step size.
        if (*kordold == 0) {
            v.psi(1) = *h;
            for (int i = 1; i <= n; ++i) phi(i, 2) *= r;
        }
    }
}

}  // namespace daskr
