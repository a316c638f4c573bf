// Whether the residual of a DAE run jumps in time where the integrator gave
// up.
//
// An input that steps without an event moves the algebraic components that
// read it by the size of the step within no time. The integrator's error
// estimate of such a component is the size of that jump at every step size:
// it shrinks its steps toward the jump until it reaches its smallest step
// (the shortest its clock resolves) and gives up there. When the residual itself jumps just past that point, the
// run goes on beyond the jump from values consistent with the new input, by
// the road an event takes; otherwise the integrator's failure stands.
#pragma once

#include <limits>

#include "kalmo_model_solver.h"
#include "run_clock.h"

namespace kalmo {

// The residual of a run as the jump finder looks at it: the model on the
// run's clock, its component kinds (id[j] = 0 for an algebraic component)
// and the tolerances of its error test, rtol |y_j| + atol[j].
struct ResidualModel {
    KalmoModelSolverResidual res;
    void* user;
    const int* id;
    int n;
    RunClock clock;
    double rtol;
    const double* atol;
};

// Where the integrator gave up: at tau (on the run's clock) with its last
// state (y, yp), after `steps` steps since its last fresh start, the last of
// them `lastStep` long (an integrator may report the last step before the
// fresh start, which ended elsewhere), and its last attempt reaching at most
// `reach` past tau.
struct GaveUp {
    double tau;
    const double* y;
    const double* yp;
    long steps;
    double lastStep;
    double reach;
};

// A jump of the residual in time found ahead of where the integrator gave
// up: the residual has not jumped up to `before` and has jumped at `past`,
// both on the run's clock; before = past = tau where the state at tau lies
// beyond the jump already. past is NaN where no jump was found.
struct JumpFound {
    double before = std::numeric_limits<double>::quiet_NaN();
    double past = std::numeric_limits<double>::quiet_NaN();
    bool found() const { return past == past; }
};

// The jump of the residual in time at which the integrator gave up, located
// to within `resolution`; none where the residual does not jump there.
//
// Changes of the residual at the state where the integrator gave up are
// turned into the change of the algebraic components that compensates them
// (the consistency matrix); the residual jumps where that change exceeds
// their tolerance and then stays within it over as long a stretch again: a
// residual that keeps moving that fast is steep, not broken, and a failure
// there is the integrator's. The integrator may have stepped across the jump
// with its last step since its fresh start and given up only after it: the
// state at tau then lies beyond the jump already. Otherwise the residual is
// looked at a growing distance past tau, from the resolution (and a few
// units in the last place of the model's time) up to the last attempt's
// reach, and the jump is narrowed down on the run's clock to the resolution:
// times that the model cannot tell apart from a side of the jump belong to
// that side. No time looked at lies past the end of the span, where the
// model may not be defined; a jump so close to the end that no stretch is
// left after it rests there. None also without an algebraic component or
// where the matrix cannot be made. An exception of res passes to the caller.
JumpFound locateJump(const ResidualModel& model, const GaveUp& at, double resolution);

// Whether the residual jumped in time between tauLast, the last time the
// integrator evaluated it, and the end of the span: whether at the state
// (y, yp) the integrator reached there the change of the residual from
// tauLast to the end moves the algebraic components by more than their
// tolerance (an input that steps a few units in the last place before t1,
// which a last step cut short of t1 and stretched to it never sees). False
// also where the consistency matrix cannot be made there. An exception of
// res passes to the caller.
bool jumpsBeforeTheEnd(const ResidualModel& model, const double* y, const double* yp, double tauLast);

// Carries the state (y, yp) reached just before a jump a time dt later, past
// it: the differential components (id[j] != 0, or every one for a null id)
// along their derivatives yp, over a stretch too short to matter; the
// algebraic ones keep their values, a first guess for the consistent-value
// calculation there. Where the state was reached by a step across the jump
// (beyond), the derivatives of the algebraic components are of the size of
// the jump over that step and are dropped (zero until they are completed
// past it); otherwise they are those of the solution just before the jump.
void carryPastJump(double* y, double* yp, const int* id, int n, double dt, bool beyond);

}  // namespace kalmo
