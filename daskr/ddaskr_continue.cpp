// Continuation calls of the DASKR driver: the root check after the last
// return, the checks of TOUT and TSTOP, and the returns that need no step.

#include <cmath>

#include "ddaskr_driver.h"
#include "ddaskr_roots.h"
#include "ddaskr_work_layout.h"
#include "time_direction.h"

namespace daskr {

using odepack::signOfProduct;

namespace {

// With INFO(3) = 1, a step already taken beyond the last returned T is
// returned first: at TOUT when it passed TOUT, else at its own end.
bool returnTakenStep(DdaskrCall& c) {
    if (signOfProduct(c.tcur - *c.t, c.h) <= 0.0) return false;
    if (signOfProduct(c.tcur - c.tout, c.h) >= 0.0) {
        interpolateAt(c, c.tout);
        returnAt(c, 3);
    } else {
        interpolateAt(c, c.tcur);
        returnAt(c, 1);
    }
    return true;
}

bool returnAtTout(DdaskrCall& c) {
    if (signOfProduct(c.tcur - c.tout, c.h) < 0.0) return false;
    interpolateAt(c, c.tout);
    returnAt(c, 3);
    return true;
}

}  // namespace

Flow continueProblem(DdaskrCall& c) {
    // A NaN TOUT passes every test of TOUT below, and an infinite one makes
    // the smallest step infinite: refused before anything moves.
    if (!std::isfinite(c.tout)) {
        refuseNonFiniteTimes(c);
        return Flow::Return;
    }
    // A bound switched on or changed since the first call is held to the
    // first call's rule: a zero one would leave no step at all.
    if (c.info(7) == 1 && !(c.rwork(kRwHmax) > 0.0)) {
        refuse(c, "DASKR--  HMAX (=R1) .LT. 0.0", 10, 0, 0, 0, 0, 1, c.rwork(kRwHmax));
        return Flow::Return;
    }

    // 1.
    c.tcur = c.rwork(kRwTcur);
    c.h = c.rwork(kRwH);

    // 2. A root at or just after the last return.
    if (c.nrt > 0) {
        keepCallerValues(c);
        int job = 2;
        int irt = 0;
        dkrchek(&job, c.rootfunc, &c.nrt, c.neq, &c.tcur, &c.tout, c.y, c.yprime, c.hist(1), c.rw(kRwHsum),
                &c.iwork(kIwKordold), c.rw(c.lrootv0), c.rw(c.lrootv1), c.rw(c.lrootvx), c.rootflags, &irt,
                c.rw(kRwRoundoff), &c.info(3), c.rwork.data(), c.iwork.data(), c.ruser, c.iuser);
        if (irt < 0) {
            refuseIllDefinedRoots(c, irt);
            return Flow::Return;
        }
        if (irt == 1) {
            returnAtRoot(c);
            return Flow::Return;
        }
    }

    // 3, 4.
    boundByHmax(c, c.h);
    // A call that goes on after a root found at TOUT itself ends at TOUT.
    const bool afterRootAtTout = c.iwork(kIwRootFound) != 0 && c.rwork(kRwTroot) == *c.t;
    if (*c.t == c.tout && !afterRootAtTout) {
        refuse(c, "DASKR--  TOUT (=R1) IS EQUAL TO T (=R2)", 19, 0, 0, 0, 0, 2, c.tout, *c.t);
        return Flow::Return;
    }
    if (signOfProduct(*c.t - c.tout, c.h) > 0.0) {
        refuse(c, "DASKR--  TOUT (=R1) BEHIND T (=R2)", 11, 0, 0, 0, 0, 2, c.tout, *c.t);
        return Flow::Return;
    }

    // 6. No stop time.
    if (c.info(4) == 0) {
        const bool returned = c.info(3) == 1 ? returnTakenStep(c) : returnAtTout(c);
        return returned ? Flow::Return : Flow::Continue;
    }

    // 5. A stop time. A step cut to end at it may end beyond it by the
    // round-off of TCUR + H: that stop time is reached, not behind.
    const double tstop = c.rwork(kRwTstop);
    const bool reached = reachedTstop(c, tstop);
    if (signOfProduct(c.tcur - tstop, c.h) > 0.0 && !reached) {
        refuse(c, "DASKR--  INFO(4)=1 AND TSTOP (=R1) BEHIND T (=R2)", 15, 0, 0, 0, 0, 2, tstop, *c.t);
        return Flow::Return;
    }
    if (signOfProduct(tstop - c.tout, c.h) < 0.0) {
        refuse(c, "DASKR--  INFO(4) = 1 AND TSTOP (=R1) BEHIND TOUT (=R2)", 9, 0, 0, 0, 0, 2, tstop, c.tout);
        return Flow::Return;
    }
    // A stop time beyond an earlier TOUT leaves TCUR there when the call
    // returns at that TOUT; the call that then asks for the stop time
    // itself gets it as the step loop returns it, the stop-time test first.
    if (reached && tstop == c.tout) {
        returnAtReachedTstop(c, tstop);
        return Flow::Return;
    }
    if (c.info(3) == 0 ? returnAtTout(c) : returnTakenStep(c)) return Flow::Return;
    if (reached) {
        returnAtReachedTstop(c, tstop);
        return Flow::Return;
    }
    if (signOfProduct(c.tcur + c.h - tstop, c.h) > 0.0) {
        c.h = tstop - c.tcur;
        c.rwork(kRwH) = c.h;
    }
    return Flow::Continue;
}

}  // namespace daskr
