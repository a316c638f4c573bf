// The arrays and scalars that the DASKR driver keeps for the step routine,
// held by one test object, with a call of ddstp that hands them over in the
// order the step expects, and a small driver loop that steps to an output
// time with the direct Newton solver.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "ddaskr_newton.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"

namespace daskr::test {

struct StepState {
    int n = 1;
    std::vector<double> y, yp, wt, etwt, hist, savres, resval, corr, wmat;
    std::vector<int> iwork;
    double acoef[kCoefCount] = {}, bcoef[kCoefCount] = {}, gcoef[kCoefCount] = {};
    double hsum[kCoefCount] = {}, scoef[kCoefCount] = {};
    double tcur = 0.0, h = 0.0, matcoef = 0.0, matcoefold = 0.0, hprev = 0.0, convfac = 0.0;
    double hmin = 0.0, roundoff = 0x1p-52, epli = 0.05, sqrtneq = 1.0, rsqrtneq = 1.0, convtol = 0.33;
    int startflag = 0, idid = 0, phase = 0, matstate = 0, jacflag = 0, kord = 0, kordold = 0, nconst = 0;
    int nonneg = 0, solvtype = 0;
    double rtol = 1e-6, atol = 1e-6;

    // A problem of n equations with matrix type mtype (bandwidths ml, mu for
    // the band types), HIST of maxord + 1 columns, at t0 with y0, yp0 and
    // the first step h0.
    StepState(int neq, int maxord, int mtype, const std::vector<double>& y0, const std::vector<double>& yp0,
              double t0, double h0, int ml = 0, int mu = 0)
        : n(neq), y(y0), yp(yp0), wt(neq, 1.0), etwt(neq, 1.0),
          hist(static_cast<std::size_t>(neq) * (maxord + 1), 0.0), savres(neq), resval(neq), corr(neq),
          iwork(kIwFixedLength + neq, 0), tcur(t0), h(h0), sqrtneq(std::sqrt(neq)), rsqrtneq(1.0 / std::sqrt(neq)) {
        const bool band = mtype == 4 || mtype == 5;
        const int lenpd = band ? (2 * ml + mu + 1) * neq : neq * neq;
        const int saves = mtype == 5 ? 2 * (neq / (ml + mu + 1)) + 2 : 0;
        wmat.assign(static_cast<std::size_t>(lenpd + saves), 0.0);
        iwork[kIwMl - 1] = ml;
        iwork[kIwMu - 1] = mu;
        iwork[kIwMaxord - 1] = maxord;
        iwork[kIwMtype - 1] = mtype;
        iwork[kIwLenpd - 1] = lenpd;
        iwork[kIwPivots - 1] = kIwFixedLength + 1;
        for (int i = 0; i < neq; ++i) {
            column(1)[i] = y0[i];
            column(2)[i] = h0 * yp0[i];
        }
    }

    double* column(int j) { return hist.data() + static_cast<std::size_t>(j - 1) * n; }
    int& iw(int position) { return iwork[position - 1]; }

    void step(DdaskrResidual residual, DdaskrNlsolve nlsolve, DdaskrJacobian jacobian = nullptr) {
        ddstp(&tcur, y.data(), yp.data(), &n, residual, jacobian, nullptr, &h, wt.data(), etwt.data(), &startflag,
              &idid, nullptr, nullptr, hist.data(), savres.data(), resval.data(), corr.data(), wmat.data(),
              iwork.data(), acoef, bcoef, gcoef, hsum, scoef, &matcoef, &matcoefold, &hprev, &convfac, &hmin,
              &roundoff, &epli, &sqrtneq, &rsqrtneq, &convtol, &phase, &matstate, &jacflag, &kord, &kordold,
              &nconst, &nonneg, &solvtype, nlsolve);
    }

    // Weights from the solution at TCUR, as the driver forms them before
    // every step.
    void formWeights() {
        int scalar = 0, ier = 0;
        ddawts(&n, &scalar, &rtol, &atol, column(1), wt.data(), nullptr, nullptr);
        dinvwt(&n, wt.data(), &ier);
        etwt = wt;
    }

    // Steps with dnedd until TCUR reaches tout, then interpolates there.
    // Returns the last IDID (1 on success); at most maxSteps steps.
    int integrateTo(double tout, DdaskrResidual residual, int maxSteps = 2000,
                    DdaskrJacobian jacobian = nullptr) {
        int steps = 0;
        while ((tcur - tout) * h < 0.0) {
            if (++steps > maxSteps) return -1;
            formWeights();
            hmin = 4.0 * roundoff * std::max(std::abs(tcur), std::abs(tout));
            step(residual, dnedd, jacobian);
            if (idid < 0) return idid;
        }
        double t = tout;
        ddatrp(&tcur, &t, y.data(), yp.data(), &n, &kordold, hist.data(), hsum);
        return 1;
    }
};

}  // namespace daskr::test
