// The DAE residual front: implicit systems F(t, y, y') = 0 given as a
// residual callback, integrated by IDA or DDASKR, optionally with events.
#pragma once

#include "kalmo_model_solver.h"

struct KalmoResidualEvents;

namespace kalmo {

// Validates a request, runs "ida", "ddaskr" or, for "auto", IDA and then
// DDASKR until one succeeds, writes the final state to yOut (and the final
// derivatives to ypOut when given) and delivers the trace. events may be null
// (no events); once a method has applied an event no other method is tried.
// Returns 1, or 0 with the method failures joined by "; " as the thread's
// last error. An exception of a trace callback called directly (no events)
// passes through to the caller.
int integrateResidualModel(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
                           const double* y0, const double* yp0, const int* id, int n, double t0, double dt,
                           double t1, double* yOut, double* ypOut, KalmoModelSolverTrace trace, void* traceUser,
                           KalmoResidualEvents* events);

}  // namespace kalmo
