// The time since the start of a run, for integrators that step on it. Far
// from zero one unit in the last place of t can exceed the first steps of a
// short span (2.4e-7 at t = 1.7e9): an integrator stepping on t itself then
// keeps a clock that no longer matches the steps it integrates over. Stepping
// on tau = t - t0 keeps every step exact; the model and the caller still see
// absolute times. With t0 = 0 both clocks are the same.
#pragma once

#include <algorithm>

namespace kalmo {

struct RunClock {
    double t0;
    double t1;

    // The end of the run on the integrator's clock.
    double span() const { return t1 - t0; }
    // The time at which the model is evaluated for tau.
    double at(double tau) const { return t0 + tau; }
    // The time reported for tau: t0 + tau, never beyond t1, and t1 itself at
    // the end of the span.
    double absolute(double tau) const { return tau >= span() ? t1 : std::min(t1, at(tau)); }
};

}  // namespace kalmo
