#include "algebraic_run_guard.h"

#include <ida/ida.h>

#include <algorithm>
#include <cmath>

#include "number_format.h"

namespace kalmo {
namespace {

// The resolution at which a jump found at tau is located: a few units in the
// last place of the run's clock there, or of the integrator's last attempt
// `reach` where that is larger (at zero).
double resolution(double tau, double reach) {
    return 4.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(tau), std::abs(reach));
}

}  // namespace

double AlgebraicRunGuard::aim(double sinceStart, double end) {
    return std::min(end, std::max(kAimFloor, kAimReach * std::abs(sinceStart)));
}


double AlgebraicRunGuard::smallestStep(double tau) {
    // Just over half the gap to the next time: a step of exactly half of it
    // may round back to tau.
    const double a = std::abs(tau);
    return (0.5 + 0x1p-20) * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
}

void AlgebraicRunGuard::restart(double time) {
    windowTime_ = time;
    windowSteps_ = 0;
    windowFailures_ = 0;
    held_ = 0;
}

Stall AlgebraicRunGuard::stalled(double time, long steps, long failures, double hmax) {
    const long taken = steps - windowSteps_;
    if (taken < kStallSteps) return Stall::None;
    const double average = (time - windowTime_) / double(taken);
    const double failed = double(failures - windowFailures_) / double(taken);
    windowTime_ = time;
    windowSteps_ = steps;
    windowFailures_ = failures;
    if (hmax > 0.0 && average >= 0.5 * hmax) {
        held_ = 0;
        return Stall::None;
    }
    if (average <= kResolutionSteps * smallestStep(time)) return Stall::Resolution;
    // Held: a window that fails often, its steps no longer than a few times
    // those of the first of such windows in a row.
    if (failed >= kStallFailures && (held_ == 0 || average <= kHeldGrowth * heldAverage_)) {
        if (held_ == 0) heldAverage_ = average;
        ++held_;
    } else {
        held_ = 0;
    }
    return held_ >= kHeldWindows ? Stall::ErrorTest : Stall::None;
}

std::string AlgebraicRunGuard::stallText(Stall stall, std::string_view integrator, double t) {
    std::string text(integrator);
    text += " steps stalled at t=";
    appendNumber(text, t);
    text += stall == Stall::Resolution ? ": they no longer resolve the time"
                                       : ": the error test fails on many steps, which no longer grow";
    return text;
}

JumpFound AlgebraicRunGuard::findJump(StepFailure why, const ResidualModel& model, const GaveUp& at) {
    // A jump of the residual in time at a fixed state fails the error test
    // of the components it moves, and the corrector that chases them; the
    // iteration matrix, formed at one time, does not see it.
    if (why == StepFailure::Other) return {};
    const JumpFound jump = locateJump(model, at, resolution(at.tau, at.reach));
    return jump.found() && mayCross(jump.past) ? jump : JumpFound{};
}

EndCheck AlgebraicRunGuard::checkTheEnd(const ResidualModel& model, const double* y, const double* yp,
                                        double tauLast, double lastStep, JumpFound& jump) {
    const double span = clock_.span();
    const double reach = 100.0 * std::numeric_limits<double>::epsilon() * (span + std::abs(lastStep));
    const double stepEnd = std::max(0.0, std::min(tauLast, span - reach));
    if (!jumpsBeforeTheEnd(model, y, yp, stepEnd)) return EndCheck::Consistent;
    // Not past the last restart: the run restarted at the end already.
    const EndCheck found = mayCross(span) ? EndCheck::Jumped : jumpLimit_ ? EndCheck::OverCap : EndCheck::Consistent;
    if (found != EndCheck::Consistent) jump = JumpFound{stepEnd, span};
    return found;
}

bool AlgebraicRunGuard::mayCross(double past) {
    // Each restart leaves the last one behind: the same jump found again
    // is a failure to get past it.
    if (jumps_ > 0 && !(past > lastJump_.past)) return false;
    if (jumps_ >= maxJumps_) {
        jumpLimit_ = true;
        return false;
    }
    return true;
}

void AlgebraicRunGuard::crossed(const JumpFound& jump) {
    ++jumps_;
    earlierStart_ = stretchStart_;
    stretchStart_ = jump.past;
    lastJump_ = jump;
}

Completion AlgebraicRunGuard::completeDerivatives(const ResidualModel& model, double tau, const double* y,
                                                  double* yp, double timeScale) const {
    const RunClock& c = model.clock;
    const Completion completion =
        completeAlgebraicDerivatives(model.res, model.user, c.at(tau), c.at(std::min(tau, stretchStart_)), c.t1, y,
                                     yp, model.id, model.n, timeScale);
    const double before = lastJump_.before;
    if (completion == Completion::Completed || !(tau == lastJump_.past && before < tau)) return completion;
    // The derivatives on the way to the jump: differences behind it, within
    // the stretch before it.
    const Completion earlier =
        completeAlgebraicDerivatives(model.res, model.user, c.at(before), c.at(std::min(before, earlierStart_)),
                                     c.at(before), y, yp, model.id, model.n, timeScale);
    return earlier == Completion::Completed ? earlier : completion;
}

std::string AlgebraicRunGuard::endJumpText(std::string_view integrator, double t1) {
    std::string text(integrator);
    text += " reached t=";
    appendNumber(text, t1);
    text += " past a jump of the residual in time it did not see";
    return text;
}

StepFailure idaStepFailure(int flag) {
    switch (flag) {
        case IDA_ERR_FAIL: return StepFailure::ErrorTest;
        case IDA_CONV_FAIL: return StepFailure::Convergence;
        default: return StepFailure::Other;
    }
}

// DASKR's IDID: the error test (-6), the nonlinear iteration (-7, or -9
// with the error test too) at the smallest step or repeatedly.
StepFailure daskrStepFailure(int idid) {
    switch (idid) {
        case -6: return StepFailure::ErrorTest;
        case -7:
        case -9: return StepFailure::Convergence;
        default: return StepFailure::Other;
    }
}

void AlgebraicRunGuard::appendJumpLimit(std::string& text) const {
    if (!jumpLimit_) return;
    text += "; the residual jumped in time more than maxEvents=";
    appendInteger(text, maxJumps_);
    text += " times";
}

}  // namespace kalmo
