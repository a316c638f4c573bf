/*
 * Implements the stall test of StallWatch, judging each full window of steps against the window
 * before.
 */
#include "smallest_step.h"

#include <algorithm>

namespace kalmo {

void StallWatch::restart(double tau) {
    tau_ = tau;
    steps_ = 0;
    previous_ = std::numeric_limits<double>::infinity();
}

bool StallWatch::stalled(double tau, double t, long steps, double hmin, double hmax) {
    const long taken = steps - steps_;
    if (taken < kStallSteps) return false;
    const double advanced = tau - tau_;
    const double average = advanced / double(taken);
    // The first full window after restart() never counts, because previous_ is still infinity, and
    // the smallest step is taken at the model's time t, not at tau.
    const bool stall = advanced <= 2.0 * previous_ && previous_ < std::numeric_limits<double>::infinity() &&
                       average <= kStallFactor * std::max(hmin, smallestStep(t, 0.0)) &&
                       !(hmax > 0.0 && average >= 0.5 * hmax);
    previous_ = advanced;
    tau_ = tau;
    steps_ = steps;
    return stall;
}

}  // namespace kalmo
