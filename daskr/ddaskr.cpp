// The DASKR driver: entry, the order of the phases, and the exits that every
// phase ends with.

#include "ddaskr.h"

#include <algorithm>
#include <cmath>

#include "ddaskr_driver.h"
#include "ddaskr_message.h"
#include "ddaskr_roots.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"

namespace daskr {

namespace {

// Length of the one-based INFO view.
constexpr int kInfoLength = 20;

// A call made after a failure that nobody acted upon.
void reportUnhandledFailure(int idid) {
    ddaskrMessage("DASKR--  THE LAST STEP TERMINATED WITH A NEGATIVE", 201, 0);
    ddaskrMessage("DASKR--  VALUE (=I1) OF IDID AND NO APPROPRIATE", 202, 0, 1, idid);
    ddaskrMessage("DASKR--  ACTION WAS TAKEN. RUN TERMINATED", 203, 1);
}

}  // namespace

// Wraps the caller's arrays as one-based views; on a first call, a work array shorter than its
// fixed part is swapped for a zero-padded internal copy, so that fixed positions can be read
// before the length checks refuse the call.
DdaskrCall::DdaskrCall(DdaskrResidual residual_, int* neq_, double* t_, double* y_, double* yprime_,
                       double tout_, int* info_, double* rtol_, double* atol_, int* idid_, double* rwork_,
                       int lrw_, int* iwork_, int liw_, double* ruser_, int* iuser_, DdaskrJacobian jacobian_,
                       DdaskrPsol psol_, DdaskrRootfunc rootfunc_, int nrt_, int* rootflags_)
    : residual(residual_),
      neq(neq_),
      t(t_),
      y(y_),
      yprime(yprime_),
      tout(tout_),
      info(info_, kInfoLength),
      rtol(rtol_),
      atol(atol_),
      idid(idid_),
      // The fixed positions are read before the lengths are checked.
      rwork(rwork_, std::max(lrw_, kRwFixedLength)),
      lrw(lrw_),
      iwork(iwork_, std::max(liw_, kIwFixedLength)),
      liw(liw_),
      ruser(ruser_),
      iuser(iuser_),
      jacobian(jacobian_),
      psol(psol_),
      rootfunc(rootfunc_),
      nrt(nrt_),
      rootflags(rootflags_) {
    if (info(1) != 0) return;
    if (lrw < kRwFixedLength) {
        // A negative length keeps nothing: lrw 10 keeps ten entries and the rest of the copy is
        // zeros.
        const int kept = std::max(lrw, 0);
        std::copy(rwork_, rwork_ + kept, rworkFixed.begin());
        std::fill(rworkFixed.begin() + kept, rworkFixed.end(), 0.0);
        rwork = odepack::FortranVector<double>(rworkFixed.data(), kRwFixedLength);
    }
    if (liw < kIwFixedLength) {
        const int kept = std::max(liw, 0);
        std::copy(iwork_, iwork_ + kept, iworkFixed.begin());
        std::fill(iworkFixed.begin() + kept, iworkFixed.end(), 0);
        iwork = odepack::FortranVector<int>(iworkFixed.data(), kIwFixedLength);
    }
}

// Prints the message and, if keepCallerValues ran, puts the caller's y and yprime back from resval
// and corr. INFO(1) = -1 makes the next call stop with the unhandled-failure message.
void refuse(DdaskrCall& c, std::string_view text, int nerr, int level, int ni, int i1, int i2, int nr, double r1,
            double r2) {
    ddaskrMessage(text, nerr, level, ni, i1, i2, nr, r1, r2);
    if (c.callerValuesKept) {
        const double* ykept = c.resval();
        const double* ypkept = c.corr();
        std::copy(ykept, ykept + *c.neq, c.y);
        std::copy(ypkept, ypkept + *c.neq, c.yprime);
    }
    c.info(1) = -1;
    *c.idid = -33;
}

// Unlike refuse, this moves T and the work array to the point reached, so the caller sees where
// integration stopped.
void fail(DdaskrCall& c, int idid) {
    *c.idid = idid;
    printFailure(idid, c.tcur, c.h, c.accuracyFactor);
    c.info(1) = -1;
    *c.t = c.tcur;
    c.rwork(kRwTcur) = c.tcur;
    c.rwork(kRwH) = c.h;
}

// Records the output time as the last returned time along with the current step and time.
void returnAt(DdaskrCall& c, int idid) {
    *c.idid = idid;
    c.rwork(kRwTlast) = *c.t;
    c.rwork(kRwH) = c.h;
    c.rwork(kRwTcur) = c.tcur;
}

// The returned time is the located root, and IDID is 5.
void returnAtRoot(DdaskrCall& c) {
    c.iwork(kIwRootFound) = 1;
    *c.t = c.rwork(kRwRoott0);
    c.rwork(kRwTroot) = *c.t;
    returnAt(c, 5);
}

// Interpolates y and yprime to x from the history and sets T to x.
void interpolateAt(DdaskrCall& c, double x) {
    ddatrp(&c.tcur, &x, c.y, c.yprime, c.neq, &c.iwork(kIwKordold), c.hist(1), c.rw(kRwHsum));
    *c.t = x;
}

// resval and corr hold the caller's values until refuse needs them.
void keepCallerValues(DdaskrCall& c) {
    std::copy(c.y, c.y + *c.neq, c.resval());
    std::copy(c.yprime, c.yprime + *c.neq, c.corr());
    c.callerValuesKept = true;
}

void refuseIllDefinedRoots(DdaskrCall& c, int irt) {
    // kIrtNotFinite marks a NaN or infinite root function value; any other code reported here
    // means zeros at two very close times.
    if (irt == kIrtNotFinite) {
        ddaskrMessage("DASKR--  R IS ILL-DEFINED.  A NAN OR INFINITE VALUE WAS", 32, 1);
        refuse(c, "         FOUND NEAR T = R1", 32, 1, 0, 0, 0, 1, c.tcur);
        return;
    }
    ddaskrMessage("DASKR--  R IS ILL-DEFINED.  ZERO VALUES WERE FOUND AT TWO", 31, 1);
    refuse(c, "         VERY CLOSE T VALUES, AT T = R1", 31, 1, 0, 0, 0, 1, c.rwork(kRwRoott0));
}

void refuseNonFiniteTimes(DdaskrCall& c) {
    refuse(c, "DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE", 33, 0, 0, 0, 0, 2, c.tout, *c.t);
}

// Applies only when INFO(7) is 1; for example HMAX 0.5 and h -2 give a ratio of 4 and h -0.5.
void boundByHmax(const DdaskrCall& c, double& h) {
    if (c.info(7) != 1) return;
    const double hmax = c.rwork(kRwHmax);
    const double rh = std::abs(h) / hmax;
    if (rh <= 1.0) return;
    // A bound so small that the ratio overflows would cut the step to zero,
    // which every later test takes for a step that has reached TOUT.
    h = std::isfinite(rh) ? h / rh : std::copysign(hmax, h);
}

// Within 100 round-off units relative to |tcur| + |h|.
bool reachedTstop(const DdaskrCall& c, double tstop) {
    return std::abs(c.tcur - tstop) <= 100.0 * c.rwork(kRwRoundoff) * (std::abs(c.tcur) + std::abs(c.h));
}

void returnAtReachedTstop(DdaskrCall& c, double tstop) {
    // The stop time only bounds the steps. One beyond TOUT is reached by a
    // step that passes TOUT, or ends within the round-off of both, and the
    // caller asked for the solution at TOUT.
    if (tstop != c.tout) {
        interpolateAt(c, c.tout);
        returnAt(c, 3);
        return;
    }
    interpolateAt(c, tstop);
    returnAt(c, 2);
}

// Phases run in a fixed order and any phase returning Flow::Return ends the call: validate
// INFO(1), check a first call or recall a continued one, check tolerances, lay out vectors, start
// or continue, then step.
void ddaskr(DdaskrResidual residual, int* neq, double* t, double* y, double* yprime, double* tout, int* info,
            double* rtol, double* atol, int* idid, double* rwork, int* lrw, int* iwork, int* liw, double* ruser,
            int* iuser, DdaskrJacobian jacobian, DdaskrPsol psol, DdaskrRootfunc rootfunc, int* nrt,
            int* rootflags) {
    DdaskrCall c(residual, neq, t, y, yprime, *tout, info, rtol, atol, idid, rwork, *lrw, iwork, *liw, ruser,
                 iuser, jacobian, psol, rootfunc, *nrt, rootflags);

    const int start = c.info(1);
    // INFO(1) is -1 only after refuse or fail; the call stops without touching the arrays.
    if (start == -1) {
        reportUnhandledFailure(*idid);
        return;
    }
    if (start != 0 && start != 1) {
        refuse(c, "DASKR--  ELEMENT (=I1) OF INFO VECTOR IS NOT VALID", 1, 0, 1, 1);
        return;
    }
    if (start == 0) {
        if (checkFirstCall(c) == Flow::Return) return;
    } else if (recallProblem(c) == Flow::Return) {
        return;
    }
    if (checkTolerances(c) == Flow::Return) return;
    layOutVectors(c);
    if (start == 0) {
        if (startProblem(c) == Flow::Return) return;
    } else if (continueProblem(c) == Flow::Return) {
        return;
    }
    stepLoop(c);
}

}  // namespace daskr
