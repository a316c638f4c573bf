#include "algebraic_run_guard.h"

#include <algorithm>
#include <cmath>

#include "number_format.h"

namespace kalmo {

double AlgebraicRunGuard::aim(double tau) const {
    const double reads = std::max(std::abs(tau), std::abs(clock_.at(tau)));
    return std::min(clock_.span(), std::max(kAimFloor, kAimReach * reads));
}

double AlgebraicRunGuard::smallestStep(double tau) const {
    return 4.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(tau), aim(tau));
}

void AlgebraicRunGuard::restart(double tau) {
    windowTau_ = tau;
    windowSteps_ = 0;
    creeping_ = 0;
}

std::string_view AlgebraicRunGuard::stalled(double tau, long steps, double hmax) {
    const long taken = steps - windowSteps_;
    if (taken < kStallSteps) return {};
    const double average = (tau - windowTau_) / double(taken);
    windowTau_ = tau;
    windowSteps_ = steps;
    if (hmax > 0.0 && average >= 0.5 * hmax) {
        creeping_ = 0;
        return {};
    }
    const double modelUnit = std::numeric_limits<double>::epsilon() * std::abs(clock_.at(tau));
    creeping_ = average < kCreepFraction * modelUnit ? creeping_ + 1 : 0;
    if (average <= kStallFactor * smallestStep(tau)) return "steps stalled at the smallest step";
    if (creeping_ >= kCreepWindows) return "steps stalled below the resolution of the model's time";
    return {};
}

double AlgebraicRunGuard::restartPastJump(StepFailure why, const ResidualModel& model, const GaveUp& at) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    // A jump of the residual in time at a fixed state fails the error test
    // of the components it moves, and the corrector that chases them; the
    // iteration matrix, formed at one time, does not see it.
    if (why == StepFailure::Other) return kNone;
    return admit(timePastJump(model, at, smallestStep(at.tau)));
}

double AlgebraicRunGuard::restartAtTheEnd(const ResidualModel& model, const double* y, const double* yp) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    return jumpsBeforeTheEnd(model, y, yp) ? admit(clock_.span()) : kNone;
}

double AlgebraicRunGuard::admit(double past) {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    // Each restart leaves the last one behind: the same jump found again
    // is a failure to get past it.
    if (!(past > lastJumpTau_)) return kNone;
    if (jumps_ >= maxJumps_) {
        jumpLimit_ = true;
        return kNone;
    }
    ++jumps_;
    lastJumpTau_ = past;
    return past;
}

void AlgebraicRunGuard::appendJumpLimit(std::string& text) const {
    if (!jumpLimit_) return;
    text += "; the residual jumped in time more than maxEvents=";
    appendInteger(text, maxJumps_);
    text += " times";
}

}  // namespace kalmo
