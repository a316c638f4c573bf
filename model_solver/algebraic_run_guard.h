// What both residual backends decide alike in a DAE run with algebraic
// components: where each integrator call aims, the smallest step the run may
// take at the time reached, when its steps have stalled there, which
// failures may hide a jump of the residual in time, and how many jumps the
// run may cross.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include "residual_jump.h"
#include "run_clock.h"

namespace kalmo {

// How an integrator's steps failed, in the terms both integrators share.
enum class StepFailure {
    ErrorTest,    // the local error test, repeatedly or at the smallest step
    Convergence,  // the corrector iteration (with or without the error test)
    Other,        // anything else: a singular iteration matrix, the residual refused, bad input
};

class AlgebraicRunGuard {
public:
    // A run on clock whose jumps past which it restarts number at most
    // maxJumps (the caller's event cap).
    AlgebraicRunGuard(const RunClock& clock, int maxJumps) : clock_(clock), maxJumps_(maxJumps) {}

    // Where a call made at tau aims (TOUT, on the run's clock), and the run's
    // smallest step there. DASKR keeps a smallest step of its own, a few
    // units in the last place of the larger of the time reached and the time
    // its call aims at; IDA keeps none (it would shrink its steps toward a
    // jump for ever) and is given the same. Aimed at the end of a long span,
    // that step would forbid the short steps a late transient needs, so each
    // call aims only kAimReach times as far as the larger of the run's and
    // the model's clock reads at tau, at least kAimFloor from the start of
    // the run and never past the end: all along the span the smallest step
    // stays within 4 kAimReach units in the last place of the time reached
    // (less on a span shorter than that).
    static constexpr double kAimFloor = 1e3;
    static constexpr double kAimReach = 2.0;
    double aim(double tau) const;
    double smallestStep(double tau) const;

    // Watches the steps of one integration for a stall. An error test that
    // round-off passes only at the shortest steps (a residual evaluated close
    // to a pole) keeps the integrator there for ever, a million steps long.
    // Counted in windows of kStallSteps steps, the integration has stalled:
    // - where a window's steps average at most kStallFactor smallest steps:
    //   steps that short carry a round-off of their own times of a sizable
    //   part of themselves, and the integrator shrinks them no further;
    // - or where kCreepWindows windows in a row average less than
    //   kCreepFraction of a unit in the last place of the model's time: on a
    //   clock far from zero the run's own clock resolves steps the model
    //   cannot tell apart, and an integrator held there by the round-off of
    //   the model's time creeps on without end. A run whose model's time
    //   rounds by about its tolerance may pass such a stretch and speed up
    //   again, so a few windows of it are allowed.
    // Steps that the dynamics need lie above both (the integrator shrinks them
    // toward the smallest only when its error test demands it); so do steps
    // held short by the caller's largest step hmax (0 for none).
    static constexpr long kStallSteps = 500;
    static constexpr double kStallFactor = 8.0;
    static constexpr double kCreepFraction = 0.125;
    static constexpr int kCreepWindows = 64;
    // A fresh start of the integration at tau: no steps yet.
    void restart(double tau);
    // The integration stands at tau after `steps` steps since its start.
    // Judged once a window is full: empty while the steps make progress,
    // else what stalled them, for the failure text.
    std::string_view stalled(double tau, long steps, double hmax);

    // After the integrator gave up at `at` with `why`: the time past a jump
    // of the residual at which the run restarts, counted as one of its
    // jumps, or NaN where the failure stands: a failure that cannot hide a
    // jump, no jump there, none past the last restart, or the run has
    // crossed maxJumps already (jumpLimitReached then says so).
    double restartPastJump(StepFailure why, const ResidualModel& model, const GaveUp& at);
    // At the end of the span, with the state (y, yp) the integrator reached
    // there: the end itself as the time past a jump, counted as one, where
    // the residual jumped before the end unseen by the integrator; NaN
    // otherwise, or beyond maxJumps.
    double restartAtTheEnd(const ResidualModel& model, const double* y, const double* yp);
    bool jumpLimitReached() const { return jumpLimit_; }
    // The text that follows the integrator's failure once the limit ended
    // the run.
    void appendJumpLimit(std::string& text) const;

private:
    // Counts a jump crossed to `past`, or ends the run's jumps at the cap;
    // past or NaN.
    double admit(double past);

    RunClock clock_;
    int maxJumps_;
    // The stall window.
    double windowTau_ = 0.0;  // where it began
    long windowSteps_ = 0;    // the steps taken when it began
    int creeping_ = 0;        // windows in a row below the model's resolution
    // The jumps.
    int jumps_ = 0;
    bool jumpLimit_ = false;
    double lastJumpTau_ = -std::numeric_limits<double>::infinity();
};

}  // namespace kalmo
