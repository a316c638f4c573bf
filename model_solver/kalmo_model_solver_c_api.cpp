// The runtime's C entry points. They are linked into every model library but
// not exported. A failure to allocate the runtime's storage returns 0 with a
// text; exceptions of the caller's indicator, reinit and trace callbacks pass
// through them to the (C++) caller.
#include "entry_guard.h"
#include "event_loop.h"
#include "kalmo_model_solver.h"
#include "solver_error.h"
#include "solver_front.h"

namespace {

// Shared body of the two plain entries: the caller's trace and its user pointer are kept in a
// local record, and the run gets the record's forwarder with the record itself as user pointer, so
// the caller's trace is reached only through it.
int integrateGuarded(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                     const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                     KalmoModelSolverTrace trace, void* traceUser) {
    // Default-constructed, so the indicator, reinit and event user keep their initial values; this
    // path passes no events to the run.
    kalmo::CallerCallbacks callbacks;
    callbacks.trace = trace;
    callbacks.traceUser = traceUser;
    // guardEntry receives the method label and the interval along with the run; the lambda
    // captures callbacks by reference, so the run works on this frame's record.
    return kalmo::guardEntry(kalmo::solverLabel(options), t0, tEnd, [&] {
        return kalmo::integrateModel(options, f, user, x0, n, t0, h, tEnd, xOut, callbacks.forwardedTrace(),
                                     &callbacks);
    });
}

int integrateEventsGuarded(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                           KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser,
                           int ng, const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                           KalmoModelSolverTrace trace, void* traceUser) {
    // The braces fill the fields in declaration order, so they must follow CallerCallbacks:
    // indicator, reinit, event user, trace, trace user.
    kalmo::CallerCallbacks callbacks{indicator, reinit, eventUser, trace, traceUser};
    return kalmo::guardEntry(kalmo::solverLabel(options), t0, tEnd, [&] {
        // One record is the user pointer of the indicator, reinit and trace forwarders alike; the
        // caller's eventUser and traceUser travel inside it, and the run is never handed them
        // directly.
        return kalmo::integrateModelWithEvents(options, f, user, callbacks.forwardedIndicator(),
                                               callbacks.forwardedReinit(), &callbacks, ng, x0, n, t0, h, tEnd, xOut,
                                               callbacks.forwardedTrace(), &callbacks);
    });
}

}  // namespace

extern "C" {

int kalmo_model_solver_integrate(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                                 const double* x0, int n, double t0, double h, double tEnd, double* xOut) {
    // The untraced entry shares the traced path, with a null trace and trace user.
    return integrateGuarded(options, f, user, x0, n, t0, h, tEnd, xOut, nullptr, nullptr);
}

int kalmo_model_solver_integrate_trace(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f,
                                       void* user, const double* x0, int n, double t0, double h, double tEnd,
                                       double* xOut, KalmoModelSolverTrace trace, void* traceUser) {
    return integrateGuarded(options, f, user, x0, n, t0, h, tEnd, xOut, trace, traceUser);
}

int kalmo_model_solver_integrate_events(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f,
                                        void* user, KalmoModelSolverIndicator indicator,
                                        KalmoModelSolverReinit reinit, void* eventUser, int ng, const double* x0,
                                        int n, double t0, double h, double tEnd, double* xOut) {
    // Same path as the traced events entry, with a null trace and trace user.
    return integrateEventsGuarded(options, f, user, indicator, reinit, eventUser, ng, x0, n, t0, h, tEnd, xOut,
                                  nullptr, nullptr);
}

int kalmo_model_solver_integrate_events_trace(const KalmoModelSolverOptions* options,
                                              KalmoModelSolverDerivative f, void* user,
                                              KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit,
                                              void* eventUser, int ng, const double* x0, int n, double t0,
                                              double h, double tEnd, double* xOut, KalmoModelSolverTrace trace,
                                              void* traceUser) {
    return integrateEventsGuarded(options, f, user, indicator, reinit, eventUser, ng, x0, n, t0, h, tEnd, xOut,
                                  trace, traceUser);
}

// Any entry of this file that returned 0 left its reason in this per-thread text.
const char* kalmo_model_solver_last_error(void) { return kalmo::lastErrorText(); }

void kalmo_model_solver_clear_error(void) { kalmo::clearLastError(); }

}  // extern "C"
