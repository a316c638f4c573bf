// Where a DAE residual run with algebraic components aims its integrator
// calls, the smallest step the integrator may take there, and when its steps
// have stalled at that smallest step.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalmo {

// An integrator's smallest step is a few units in the last place of the
// larger of the time reached and the time its call aims at. Aimed at the end
// of a long span it forbids the short steps an early transient of an
// algebraic component may need, so runs with algebraic components aim each
// call at most kAimReach times as far as the time reached, and at least
// kAimFloor from the start of the run, never past the end tEnd; all times on
// the run's clock.
constexpr double kAimFloor = 1e3;
constexpr double kAimReach = 0x1p20;
inline double aimFrom(double tau, double tEnd) {
    return std::min(tEnd, std::max(kAimFloor, kAimReach * std::abs(tau)));
}
inline double smallestStep(double tau, double tout) {
    return 4.0 * std::numeric_limits<double>::epsilon() * std::max(std::abs(tau), std::abs(tout));
}

// Watches the steps of one integration for a stall at the smallest step. An
// error test that the round-off of the time (or of a residual evaluated close
// to a pole) passes at the smallest step and fails a few times above it keeps
// the integrator there for ever, a million steps long. Counted in windows of
// kStallSteps steps, the integration has stalled where a window's steps
// average at most kStallFactor smallest steps and advance no more than twice
// as far as those of the window before: steps that neither grow nor are held
// short by the caller's largest step (hmax, 0 for none).
constexpr long kStallSteps = 500;
constexpr double kStallFactor = 64.0;
class StallWatch {
public:
    // A fresh start of the integration at tau: no steps yet.
    void restart(double tau);
    // The integration stands at tau (the model's time t) after `steps` steps
    // since its start, its smallest step there hmin. A step shorter than a few
    // units in the last place of t is one the model cannot tell from a
    // shorter one, so those count as smallest too. Judged once a window is
    // full.
    bool stalled(double tau, double t, long steps, double hmin, double hmax);

private:
    double tau_ = 0.0;      // where the current window began
    long steps_ = 0;        // the steps taken when it began
    double previous_ = std::numeric_limits<double>::infinity();  // the advance of the window before
};

}  // namespace kalmo
