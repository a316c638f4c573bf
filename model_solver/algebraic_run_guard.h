// What both residual backends decide alike in a DAE run with algebraic
// components: the smallest step of an integrator's clock and where DASKR's
// calls aim, when the steps of an integration have stalled, which failures
// may hide a jump of the residual in time, whether the residual jumped unseen
// before the end of the span, how many jumps the run may cross, and the
// stretch of the residual in which the algebraic derivatives are completed.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "algebraic_derivatives.h"
#include "residual_jump.h"
#include "run_clock.h"

namespace kalmo {

// How an integrator's steps failed, in the terms both integrators share.
enum class StepFailure {
    ErrorTest,    // the local error test, repeatedly or at the smallest step
    Convergence,  // the corrector iteration (with or without the error test)
    Other,        // anything else: a singular iteration matrix, the residual refused, bad input
};

// The failures of IDA's (flag) and DASKR's (IDID) steps, in those terms.
StepFailure idaStepFailure(int flag);
StepFailure daskrStepFailure(int idid);

// What the check of the end of the span found.
enum class EndCheck {
    Consistent,  // the residual at the end holds at the state reached there
    Jumped,      // it jumped unseen before the end: the run restarts at the end, past the jump
    OverCap,     // it jumped, and the run has crossed as many jumps as the caller allows
};

// The stall watch's judgement of a window of steps.
enum class Stall {
    None,
    Resolution,  // the steps no longer resolve the time
    ErrorTest,   // the error test fails on a large share of steps that no longer grow
};

class AlgebraicRunGuard {
public:
    // A run on clock whose jumps past which it restarts number at most
    // maxJumps (the caller's event cap).
    AlgebraicRunGuard(const RunClock& clock, int maxJumps) : clock_(clock), maxJumps_(maxJumps) {}

    // Where a DASKR call aims, on DASKR's clock, which starts at zero at
    // every fresh start: never past `end`, the end of the integration on
    // that clock, and otherwise kAimReach times as far as the time since
    // the start, at least kAimFloor. DASKR keeps a smallest step of a few
    // units in the last place of the larger of its time and the time its
    // call aims at; aimed so, that step stays within a few units in the
    // last place of the time since the fresh start, however far from zero
    // the run lies, so that the short steps of a fast transient right after
    // a start, an event or a jump are open to it as to an integrator that
    // keeps no smallest step.
    static constexpr double kAimFloor = 1e-3;
    static constexpr double kAimReach = 2.0;
    static double aim(double sinceStart, double end);

    // Watches the steps of one integration for a stall, in windows of
    // kStallSteps accepted steps, on the integrator's own clock. A residual
    // evaluated close to a pole holds the integrator at ever shorter steps
    // for ever:
    // - steps that average at most kResolutionSteps of the smallest step of
    //   that clock (a few units in the last place of its time) no longer
    //   resolve the time: however they pass or fail the error test, the
    //   integrator can shrink them no further;
    // - where round-off passes the error test only at the shortest steps, it
    //   fails on a large share of them: kHeldWindows windows in a row with at
    //   least kStallFailures error-test failures per step whose steps grow
    //   no more than kHeldGrowth times are a stall.
    // Steps that the dynamics need, however short and however far from zero
    // the run lies, fail the error test rarely (a few per hundred steps on
    // stiff problems) and lie far above the clock's resolution; steps held
    // short by the caller's largest step hmax (0 for none) are never a stall.
    // A model that reads its time where that rounds by about its tolerance
    // holds the steps the same way for a while and lets them go again: the
    // windows in a row give it room, while a pole still ends within some
    // 60,000 evaluations of the residual.
    static constexpr long kStallSteps = 500;
    static constexpr double kResolutionSteps = 16.0;
    static constexpr double kStallFailures = 0.25;
    static constexpr int kHeldWindows = 24;
    static constexpr double kHeldGrowth = 2.0;
    // A fresh start of the integration at `time` on its clock: no steps yet.
    void restart(double time);
    // The integration stands at `time` on its clock after `steps` accepted
    // steps and `failures` failed error tests since its start. Judged once
    // a window is full.
    Stall stalled(double time, long steps, long failures, double hmax);
    // The failure text of a stall of `integrator` at the model's time t.
    static std::string stallText(Stall stall, std::string_view integrator, double t);

    // After the integrator gave up at `at` with `why`: the jump of the
    // residual past which the run may restart, or none (past NaN) where the
    // failure stands: a failure that cannot hide a jump, no jump there, none
    // past the last restart, or the run has crossed maxJumps already
    // (jumpLimitReached then says so).
    JumpFound findJump(StepFailure why, const ResidualModel& model, const GaveUp& at);
    // At the end of the span, with the state (y, yp) the integrator reached
    // there, tauLast the end of its last step and lastStep that step's size:
    // whether the residual jumped in time between the end of that step and
    // the end of the span, unseen by the integrator, and whether the run may
    // cross it. Both integrators end a run at their stop time once a step
    // ends within a hundred units in the last place of it, and report the
    // stop time for the end of such a step: the last step counts as ending
    // no later than that.
    // Where it jumped (Jumped, OverCap), jump holds the end of the last step
    // and the end of the span.
    EndCheck checkTheEnd(const ResidualModel& model, const double* y, const double* yp, double tauLast,
                         double lastStep, JumpFound& jump);
    // The run restarts past a jump: one more of its jumps.
    void crossed(const JumpFound& jump);
    bool jumpLimitReached() const { return jumpLimit_; }
    // The text that follows the integrator's failure once the limit ended
    // the run.
    void appendJumpLimit(std::string& text) const;
    // The failure text of `integrator` at the end of the span t1, where the
    // residual jumped beyond the cap (appendJumpLimit follows).
    static std::string endJumpText(std::string_view integrator, double t1);
    // Replaces the derivatives of the algebraic components in yp at the
    // consistent state (y, yp) at tau by those along the solution, with
    // differences in time within the stretch of the residual where the run
    // stands: from the start of the span or the first time past the last
    // jump crossed, to the end of the span. Right past a jump, where the
    // stretch past it is too short to difference (a jump just before the
    // end of the span), they are those of the solution just before the
    // jump. timeScale as for completeAlgebraicDerivatives.
    Completion completeDerivatives(const ResidualModel& model, double tau, const double* y, double* yp,
                                   double timeScale) const;

    // The shortest step that moves the run's clock at tau: just over half a
    // unit in the last place there. The smallest step of an integrator that
    // keeps none of its own.
    static double smallestStep(double tau);

private:
    // Whether a jump to `past` may be crossed; at the cap it ends the run's
    // jumps.
    bool mayCross(double past);

    RunClock clock_;
    int maxJumps_;
    // The stall window.
    double windowTime_ = 0.0;   // where it began, on the integrator's clock
    long windowSteps_ = 0;      // the steps taken when it began
    long windowFailures_ = 0;   // the error-test failures when it began
    int held_ = 0;              // windows in a row that failed the error test often and did not grow
    double heldAverage_ = 0.0;  // the average step of the first of them
    // The jumps.
    int jumps_ = 0;
    bool jumpLimit_ = false;
    JumpFound lastJump_;          // the last jump crossed
    double stretchStart_ = 0.0;   // where the stretch of the residual the run stands on begins
    double earlierStart_ = 0.0;   // where the stretch before the last jump began
};

}  // namespace kalmo
