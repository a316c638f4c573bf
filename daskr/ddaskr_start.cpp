// First call of the DASKR driver: weights, constants, the first step size,
// consistent initial values and the root check at the start.

#include <algorithm>
#include <cmath>

#include "daux.h"
#include "ddaskr_driver.h"
#include "ddaskr_initial.h"
#include "ddaskr_krylov.h"
#include "ddaskr_roots.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "time_direction.h"

namespace daskr {

using odepack::signOfProduct;

namespace {

constexpr double kConvtol = 0.33;

void refuseWeight(DdaskrCall& c) { refuse(c, "DASKR--  SOME ELEMENT OF WT IS .LE. 0.0", 13); }

// The first step size from the options, before the bounds of HMAX and TSTOP.
double chooseFirstStep(DdaskrCall& c, double tdist) {
    if (c.info(8) == 1) return c.rwork(kRwH);
    double h0 = 0.001 * tdist;
    const double ypnorm = ddwnrm(c.neq, c.yprime, c.etwt(), c.ruser, c.iuser);
    if (ypnorm > 0.5 / h0) h0 = 0.5 / ypnorm;
    return std::copysign(h0, c.tout - *c.t);
}

// The first step must not pass TSTOP.
void cutAtTstop(DdaskrCall& c, double& h0) {
    const double tstop = c.rwork(kRwTstop);
    if (signOfProduct(*c.t + h0 - tstop, h0) > 0.0) h0 = tstop - *c.t;
}

// Consistent initial values in two passes; the second starts from the
// weights of the first pass's values. Leaves the final H0 in h0.
Flow computeInitialValues(DdaskrCall& c, double& h0, double tdist) {
    const int neq = *c.neq;
    int icoption = c.info(11);
    int* varkind = c.iwork.at(c.lid);
    int* constrcode = c.iwork.at(kIwConstrCode);
    int constrflag = c.info(10) == 1 || c.info(10) == 3 ? 1 : 0;
    double timescale = c.hasAlgebraic ? 0.0 : tdist;
    double ictol = c.rwork(kRwIctolfac) * kConvtol;
    // Trial points: spare history columns in the direct method, the start of
    // the matrix area in the Krylov method.
    double* ytrial = c.krylov() ? c.wmat() : c.hist(3);
    double* yptrial = c.krylov() ? c.wmat() + neq : c.hist(4);
    double* pwork = c.krylov() ? c.wmat() + 2 * neq : c.hist(4);
    DdaskrIcsolve icsolve = c.krylov() ? ddasik : ddasid;

    for (int icpass = 1; icpass <= 2; ++icpass) {
        c.h = h0;
        ddasic(&c.tcur, c.y, c.yprime, c.neq, &icoption, varkind, c.residual, c.jacobian, c.psol, &c.h, &timescale,
               c.wt(), &icpass, c.idid, c.ruser, c.iuser, c.hist(1), c.savres(), c.resval(), c.corr(), ytrial,
               yptrial, pwork, c.wmat(), c.iwork.data(), c.rw(kRwRoundoff), c.rw(kRwEpli), c.rw(kRwSqrtneq),
               c.rw(kRwRsqrtneq), &ictol, c.rw(kRwSteptol), &c.info(15), &constrflag, constrcode, icsolve);
        h0 = c.h;
        if (*c.idid < 0) {
            fail(c, -12);
            return Flow::Return;
        }
        if (icpass == 1 && formWeights(c, c.y) != 0) {
            refuseWeight(c);
            return Flow::Return;
        }
    }

    if (c.info(14) == 1) {
        if (c.info(11) == 1) c.rwork(kRwHprev) = h0;
        *c.t = c.tcur;
        returnAt(c, 4);
        return Flow::Return;
    }

    // Start from the consistent values: new weights and a new first step.
    if (formWeights(c, c.y) != 0) {
        refuseWeight(c);
        return Flow::Return;
    }
    h0 = chooseFirstStep(c, tdist);
    boundByHmax(c, h0);
    if (c.info(4) == 1) cutAtTstop(c, h0);
    return Flow::Continue;
}

}  // namespace

int formWeights(DdaskrCall& c, double* ysource) {
    int ier = 0;
    ddawts(c.neq, &c.info(2), c.rtol, c.atol, ysource, c.wt(), c.ruser, c.iuser);
    dinvwt(c.neq, c.wt(), &ier);
    if (ier != 0) return ier;
    if (c.info(16) == 1) {
        const int* varkind = c.iwork.at(c.lid);
        double* wt = c.wt();
        double* etwt = c.etwt();
        for (int i = 0; i < *c.neq; ++i) etwt[i] = std::max(varkind[i], 0) * wt[i];
    }
    return 0;
}

Flow startProblem(DdaskrCall& c) {
    const int neq = *c.neq;

    // 1, 2. The weights of the initial values.
    c.tcur = *c.t;
    *c.idid = 1;
    if (formWeights(c, c.y) != 0) {
        refuseWeight(c);
        return Flow::Return;
    }

    // 3 to 5. Constants of the problem.
    int four = 4;
    const double roundoff = odepack::d1mach(&four);
    c.rwork(kRwRoundoff) = roundoff;
    c.hmin = 4.0 * roundoff * std::max(std::abs(*c.t), std::abs(c.tout));
    if (c.info(11) > 0) {
        if (c.info(17) == 0) {
            c.rwork(kRwSteptol) = std::pow(roundoff, kDefaultSteptolPower);
        } else if (c.rwork(kRwSteptol) <= 0.0) {
            refuse(c, "DASKR--  ONE OF THE INPUTS FOR INFO(17) = 1 IS ILLEGAL", 25);
            return Flow::Return;
        }
    }
    c.rwork(kRwConvtol) = kConvtol;
    c.rwork(kRwSqrtneq) = std::sqrt(static_cast<double>(neq));
    c.rwork(kRwRsqrtneq) = 1.0 / c.rwork(kRwSqrtneq);

    // 6, 7. The distance to TOUT and the first step size.
    const double tdist = std::abs(c.tout - *c.t);
    if (tdist < c.hmin) {
        refuse(c, "DASKR-- TOUT (=R1) TOO CLOSE TO T (=R2) TO START INTEGRATION", 14, 0, 0, 0, 0, 2, c.tout,
               *c.t);
        return Flow::Return;
    }
    double h0 = chooseFirstStep(c, tdist);
    if (c.info(8) == 1) {
        if (signOfProduct(c.tout - *c.t, h0) < 0.0) {
            refuse(c, "DASKR--  TOUT (=R1) BEHIND T (=R2)", 11, 0, 0, 0, 0, 2, c.tout, *c.t);
            return Flow::Return;
        }
        if (h0 == 0.0) {
            refuse(c, "DASKR--  INFO(8)=1 AND H0=0.0", 12);
            return Flow::Return;
        }
        if (!std::isfinite(h0)) {
            refuse(c, "DASKR--  INFO(8)=1 AND H0 (=R1) IS NAN OR INFINITE", 34, 0, 0, 0, 0, 1, h0);
            return Flow::Return;
        }
    }

    // 8, 9. The bounds of HMAX and TSTOP.
    boundByHmax(c, h0);
    if (c.info(4) == 1) {
        const double tstop = c.rwork(kRwTstop);
        if (signOfProduct(tstop - *c.t, h0) < 0.0) {
            refuse(c, "DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)", 15, 0, 0, 0, 0, 2, tstop, *c.t);
            return Flow::Return;
        }
        // The cut leaves no step at all when TSTOP = T: the direction of
        // the integration is that of the step before it.
        const double direction = h0;
        cutAtTstop(c, h0);
        if (signOfProduct(tstop - c.tout, direction) < 0.0) {
            refuse(c, "DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)", 9, 0, 0, 0, 0, 2, tstop, c.tout);
            return Flow::Return;
        }
    }

    // 10. Consistent initial values.
    if (c.info(11) > 0 && computeInitialValues(c, h0, tdist) == Flow::Return) return Flow::Return;

    // 11. The history of the first step.
    c.h = h0;
    c.rwork(kRwH) = c.h;
    double* hist1 = c.hist(1);
    double* hist2 = c.hist(2);
    for (int i = 0; i < neq; ++i) {
        hist1[i] = c.y[i];
        hist2[i] = c.h * c.yprime[i];
    }
    c.iwork(kIwKordold) = 1;
    c.iwork(kIwKord) = 0;  // no step yet: the step core starts the integration
    recordProblem(c);      // from here on the problem can be continued
    c.iwork(kIwRootFound) = 0;
    c.rwork(kRwRoott0) = *c.t;
    c.rwork(kRwHsum) = c.h;
    c.rwork(kRwHsum + 1) = 2.0 * c.h;

    // 12. Roots at the start.
    if (c.nrt > 0) {
        keepCallerValues(c);
        int job = 1;
        int irt = 0;
        dkrchek(&job, c.rootfunc, &c.nrt, c.neq, &c.tcur, &c.tout, c.y, c.yprime, hist1, c.rw(kRwHsum),
                &c.iwork(kIwKordold), c.rw(c.lrootv0), c.rw(c.lrootv1), c.rw(c.lrootvx), c.rootflags, &irt,
                c.rw(kRwRoundoff), &c.info(3), c.rwork.data(), c.iwork.data(), c.ruser, c.iuser);
        if (irt < 0) {
            refuseIllDefinedRoots(c, irt);
            return Flow::Return;
        }
    }
    return Flow::Continue;
}

}  // namespace daskr
