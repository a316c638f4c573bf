// The C entry points of the DAE residual front. Like the other entry points
// they are linked into every model library but not exported; a failure to
// allocate the runtime's storage returns 0 with a text, and an exception of a
// trace callback called directly passes through them to the (C++) caller.
#include "entry_guard.h"
#include "kalmo_model_solver.h"
#include "kalmo_residual_events.h"
#include "residual_front.h"
#include "solver_front.h"

namespace {

// Without events the trace is called directly, through a forwarder that lets
// its exceptions pass the guard.
int integrateGuarded(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
                     const double* y0, const double* yp0, const int* id, int n, double t0, double dt, double t1,
                     double* yOut, double* ypOut, KalmoModelSolverTrace trace, void* traceUser) {
    kalmo::CallerCallbacks callbacks;
    callbacks.trace = trace;
    callbacks.traceUser = traceUser;
    return kalmo::guardEntry(kalmo::solverLabel(options), t0, t1, [&] {
        return kalmo::integrateResidualModel(options, res, user, y0, yp0, id, n, t0, dt, t1, yOut, ypOut,
                                             callbacks.forwardedTrace(), &callbacks, nullptr);
    });
}

// The event entries run without events when an indicator or reinit callback
// is missing or there is no indicator; otherwise with one record for the call,
// which catches the exceptions of the callbacks itself.
int integrateWithEvents(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
                        KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser, int ng,
                        const double* y0, const double* yp0, const int* id, int n, double t0, double dt, double t1,
                        double* yOut, double* ypOut, KalmoModelSolverTrace trace, void* traceUser) {
    if (indicator == nullptr || reinit == nullptr || ng <= 0) {
        return integrateGuarded(options, res, user, y0, yp0, id, n, t0, dt, t1, yOut, ypOut, trace, traceUser);
    }
    return kalmo::guardEntry(kalmo::solverLabel(options), t0, t1, [&] {
        KalmoResidualEvents events(indicator, reinit, eventUser, ng, options, t0, t1, trace, traceUser);
        return kalmo::integrateResidualModel(options, res, user, y0, yp0, id, n, t0, dt, t1, yOut, ypOut, trace,
                                             traceUser, &events);
    });
}

}  // namespace

extern "C" {

int kalmo_model_solver_integrate_residual(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res,
                                          void* user, const double* y0, const double* yp0, const int* id, int n,
                                          double t0, double dt, double t1, double* yOut, double* ypOut) {
    return integrateGuarded(options, res, user, y0, yp0, id, n, t0, dt, t1, yOut, ypOut, nullptr, nullptr);
}

int kalmo_model_solver_integrate_residual_trace(const KalmoModelSolverOptions* options,
                                                KalmoModelSolverResidual res, void* user, const double* y0,
                                                const double* yp0, const int* id, int n, double t0, double dt,
                                                double t1, double* yOut, double* ypOut,
                                                KalmoModelSolverTrace trace, void* traceUser) {
    return integrateGuarded(options, res, user, y0, yp0, id, n, t0, dt, t1, yOut, ypOut, trace, traceUser);
}

int kalmo_model_solver_integrate_residual_events(const KalmoModelSolverOptions* options,
                                                 KalmoModelSolverResidual res, void* user,
                                                 KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit,
                                                 void* eventUser, int ng, const double* y0, const double* yp0,
                                                 const int* id, int n, double t0, double dt, double t1,
                                                 double* yOut, double* ypOut) {
    return integrateWithEvents(options, res, user, indicator, reinit, eventUser, ng, y0, yp0, id, n, t0, dt, t1,
                               yOut, ypOut, nullptr, nullptr);
}

int kalmo_model_solver_integrate_residual_events_trace(
    const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
    KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser, int ng,
    const double* y0, const double* yp0, const int* id, int n, double t0, double dt, double t1, double* yOut,
    double* ypOut, KalmoModelSolverTrace trace, void* traceUser) {
    return integrateWithEvents(options, res, user, indicator, reinit, eventUser, ng, y0, yp0, id, n, t0, dt, t1,
                               yOut, ypOut, trace, traceUser);
}

}  // extern "C"
