// Integration with state events: the road every model library takes once per
// sample interval.
#pragma once

#include "kalmo_model_solver.h"

namespace kalmo {

// Integrates from (t0, x0) to tEnd with the method the options name, looking
// for events on the method's own accepted steps: an event fires when one of
// the ng indicators falls from above zero to zero or below. Each crossing is
// located by integrating again from the start of its bracket; the events
// within eventTolerance of the earliest are applied together by one reinit
// call with ascending indices, and the run continues from there. Guards
// against chattering and caps the events per call. With a trace callback the
// run goes in short segments and delivers every accepted sample once, in time
// order, and each event as the state after its reinit.
//
// Returns 1 with the final state in xOut, or 0 with the reason as the
// thread's last error. Without an indicator or reinit callback, or with
// ng < 1, this is the plain integration. Exceptions of the indicator, reinit
// and trace callbacks pass through to the caller.
int integrateModelWithEvents(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                             KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser,
                             int ng, const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                             KalmoModelSolverTrace trace, void* traceUser);

}  // namespace kalmo
