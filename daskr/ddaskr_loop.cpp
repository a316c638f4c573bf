// The step loop of the DASKR driver: weights and the accuracy test before
// each step, the step itself, the root search over it, and the stop tests;
// with the Krylov method also the performance warnings.

#include <algorithm>
#include <cmath>

#include "ddaskr_driver.h"
#include "ddaskr_krylov.h"
#include "ddaskr_message.h"
#include "ddaskr_newton.h"
#include "ddaskr_roots.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "time_direction.h"

namespace daskr {

using odepack::signOfProduct;

namespace {

constexpr int kMaxStepsPerCall = 500;
constexpr int kMaxPerformanceWarnings = 10;

void warnPoorPerformance(std::string_view secondLine, int nerr, double tcur, double value) {
    ddaskrMessage("DASKR-- Warning. Poor iterative algorithm performance", nerr, 0);
    ddaskrMessage(secondLine, nerr, 0, 0, 0, 0, 2, tcur, value);
}

// The Krylov method watched from outside: too many linear iterations per
// nonlinear iteration, or too many convergence failures, in this call.
// Only prints.
void testPerformance(DdaskrCall& c) {
    const int nstd = c.iwork(kIwNst) - c.iwork(kIwNstAtCall);
    const int nnid = c.iwork(kIwNni) - c.nniAtCall;
    if (nstd < 10 || nnid == 0) return;
    // The quotients in single precision, as the warnings have always shown them.
    const double avlin = static_cast<float>(c.iwork(kIwNli) - c.nliAtCall) / static_cast<float>(nnid);
    const double rcfn = static_cast<float>(c.iwork(kIwNcfn) - c.ncfnAtCall) / static_cast<float>(nstd);
    const double rcfl = static_cast<float>(c.iwork(kIwNcfl) - c.ncflAtCall) / static_cast<float>(nnid);
    const bool linearIterations = avlin > c.iwork(kIwMaxl);
    const bool nonlinearFailures = rcfn > 0.9;
    const bool linearFailures = rcfl > 0.9;
    if (!linearIterations && !nonlinearFailures && !linearFailures) return;
    c.performanceWarnings += 1;
    if (c.performanceWarnings > kMaxPerformanceWarnings) return;
    if (linearIterations) {
        warnPoorPerformance("      at T = R1. Average no. of linear iterations = R2", 501, c.tcur, avlin);
    }
    if (nonlinearFailures) {
        warnPoorPerformance("      at T = R1. Nonlinear convergence failure rate = R2", 502, c.tcur, rcfn);
    }
    if (linearFailures) {
        warnPoorPerformance("      at T = R1. Linear convergence failure rate = R2", 503, c.tcur, rcfl);
    }
}

// Tolerances that the machine precision cannot meet are scaled up by the
// returned factor (> 1), or 0 when they can be met.
double checkAccuracy(DdaskrCall& c) {
    const double r = ddwnrm(c.neq, c.hist(1), c.wt(), c.ruser, c.iuser) * 100.0 * c.rwork(kRwRoundoff);
    if (r <= 1.0) return 0.0;
    const int count = c.info(2) == 1 ? *c.neq : 1;
    for (int i = 0; i < count; ++i) {
        c.rtol[i] *= r;
        c.atol[i] *= r;
    }
    return r;
}

void takeStep(DdaskrCall& c) {
    // A call that resumes after a failure before the first step (INFO(1) set
    // to 1 again by the caller) still has to start the integration.
    if (c.iwork(kIwKord) == 0) c.info(1) = 0;
    int nonneg = c.nonneg;
    DdaskrNlsolve nlsolve = c.krylov() ? dnedk : dnedd;
    ddstp(&c.tcur, c.y, c.yprime, c.neq, c.residual, c.jacobian, c.psol, &c.h, c.wt(), c.etwt(), &c.info(1),
          c.idid, c.ruser, c.iuser, c.hist(1), c.savres(), c.resval(), c.corr(), c.wmat(), c.iwork.data(),
          c.rw(kRwAcoef), c.rw(kRwBcoef), c.rw(kRwGcoef), c.rw(kRwHsum), c.rw(kRwScoef), c.rw(kRwMatcoef),
          c.rw(kRwMatcoefold), c.rw(kRwHprev), c.rw(kRwConvfac), &c.hmin, c.rw(kRwRoundoff), c.rw(kRwEpli),
          c.rw(kRwSqrtneq), c.rw(kRwRsqrtneq), c.rw(kRwConvtol), &c.iwork(kIwPhase), &c.iwork(kIwMatstate),
          &c.info(15), &c.iwork(kIwKord), &c.iwork(kIwKordold), &c.iwork(kIwNconst), &nonneg, &c.info(12),
          nlsolve);
}

// The root search over the step just taken; true at a root.
bool foundRoot(DdaskrCall& c) {
    int job = 3;
    int irt = 0;
    dkrchek(&job, c.rootfunc, &c.nrt, c.neq, &c.tcur, &c.tout, c.y, c.yprime, c.hist(1), c.rw(kRwHsum),
            &c.iwork(kIwKordold), c.rw(c.lrootv0), c.rw(c.lrootv1), c.rw(c.lrootvx), c.rootflags, &irt,
            c.rw(kRwRoundoff), &c.info(3), c.rwork.data(), c.iwork.data(), c.ruser, c.iuser);
    if (irt < 0) {
        // The step stands: the call ends at its end, with the values there.
        c.callerValuesKept = false;
        interpolateAt(c, c.tcur);
        c.rwork(kRwTcur) = c.tcur;
        c.rwork(kRwH) = c.h;
        refuseIllDefinedRoots(c, irt);
        return true;
    }
    if (irt != 1) return false;
    returnAtRoot(c);
    return true;
}

// The stop tests after a step; true when the call returns.
bool stopAfterStep(DdaskrCall& c) {
    if (c.info(4) == 1) {
        const double tstop = c.rwork(kRwTstop);
        if (reachedTstop(c, tstop)) {
            returnAtReachedTstop(c, tstop);
            return true;
        }
    }
    if (signOfProduct(c.tcur - c.tout, c.h) >= 0.0) {
        interpolateAt(c, c.tout);
        returnAt(c, 3);
        return true;
    }
    if (c.info(3) == 1) {
        *c.t = c.tcur;
        returnAt(c, 1);
        return true;
    }
    // No step ends beyond TSTOP.
    if (c.info(4) == 1) {
        const double tstop = c.rwork(kRwTstop);
        if (signOfProduct(c.tcur + c.h - tstop, c.h) > 0.0) c.h = tstop - c.tcur;
    }
    return false;
}

// The failures the driver finds before a step. When this call has taken no
// step yet, Y and YPRIME are still those of the last returned T, which an
// interpolated return leaves behind TCUR; they follow T to TCUR.
void failBeforeStep(DdaskrCall& c, int idid) {
    if (c.iwork(kIwNst) == c.iwork(kIwNstAtCall) && *c.t != c.tcur) interpolateAt(c, c.tcur);
    fail(c, idid);
}

}  // namespace

void stepLoop(DdaskrCall& c) {
    for (;;) {
        // 1. The step budget of one call.
        if (c.iwork(kIwNst) - c.iwork(kIwNstAtCall) >= kMaxStepsPerCall) {
            failBeforeStep(c, -1);
            return;
        }
        // 2.
        if (c.krylov()) testPerformance(c);

        // 3. Weights from the current solution.
        if (formWeights(c, c.hist(1)) != 0) {
            failBeforeStep(c, -3);
            return;
        }
        // 4. Accuracy within the machine precision.
        c.accuracyFactor = checkAccuracy(c);
        if (c.accuracyFactor > 0.0) {
            failBeforeStep(c, -2);
            return;
        }
        // 5. The smallest step and the largest.
        c.hmin = 4.0 * c.rwork(kRwRoundoff) * std::max(std::abs(c.tcur), std::abs(c.tout));
        boundByHmax(c, c.h);

        // 6. One step.
        takeStep(c);
        if (*c.idid < 0) {
            fail(c, *c.idid);
            return;
        }
        // 7 to 9.
        if (c.nrt > 0 && foundRoot(c)) return;
        if (stopAfterStep(c)) return;
    }
}

}  // namespace daskr
