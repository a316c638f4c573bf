// The DDASKR backend: the DASKR integrator on implicit systems
// F(t, y, y') = 0, always with the dense direct method, a difference-quotient
// iteration matrix, consistent initial values computed by DASKR and, for
// events, DASKR's root finding.
//
// Two runs: the "ddaskr" method on an ODE posed as y' - f(t, y) = 0, and the
// residual run of the DAE front, optionally with events. DASKR keeps
// process-wide saved variables between its calls, so the backend admits one
// DASKR run at a time in the process: each run holds the library's DASKR lock
// from its first driver call to its result, callbacks included. The lock is
// not re-entrant: a run that a callback of a DDASKR run starts on the same
// thread is refused at once with a text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "solver_front.h"

struct KalmoResidualEvents;

struct KalmoDdaskrSample {
    double t = 0.0;
    std::vector<double> y;  // copy of the n state values
};

struct KalmoDdaskrResult {
    bool ok = false;                         // the run ended successfully
    double t = 0.0;                          // t0, then the T of each driver return
    std::vector<double> y;                   // state when the run ended; empty after an input check
    std::vector<KalmoDdaskrSample> samples;  // collected only with trace
    std::string message;                     // "success" or the failure text
    std::int32_t steps = 0;                  // steps of every fresh start of the run, summed
    std::int32_t status = 0;                 // IDID of the last driver call, or -33 / -11 of the backend's checks
};

// Integrates y' = f(t, y) from (t0, y0) to t1; collects the samples when trace
// is true. h0 <= 0 lets DASKR choose its first step. hmin only serves to
// refuse 0 < hmax < hmin; hmax 0 means no limit. An exception of f leaves the
// call after the lock is released.
KalmoDdaskrResult kalmoDdaskrIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                       double h0, double t1, double rtol, double hmin, double hmax, bool trace);

// Integrates the implicit system res(t, y, y') = 0 from (t0, y0, yp0) to t1
// after computing consistent initial values; id marks differential (nonzero)
// and algebraic (zero) components, null means all differential; yp0 null
// means zeros. ypOut, when given, receives the final derivatives; events,
// when given, are located by root finding and applied through the record.
// A run with algebraic components steps on a clock that starts at zero at
// every fresh start, so that DASKR's smallest step is that of the time since
// the start, restarts from consistent values past a jump of the residual in
// time where DASKR gives up just before it (at most maxJumps times, the
// caller's event cap) or that the end of the span hides, and ends where its
// steps stall.
// An empty span ends at its start. An exception of res leaves the call after
// the lock is released.
KalmoDdaskrResult kalmoDdaskrIntegrateResidual(KalmoModelSolverResidual res, void* user, const double* y0,
                                               const double* yp0, const int* id, int n, double t0, double h0,
                                               double t1, double rtol, double hmin, double hmax, bool trace,
                                               std::vector<double>* ypOut, KalmoResidualEvents* events,
                                               int maxJumps = kalmo::kDefaultMaxEvents);

extern "C" {

// The routines the backend hands to the DASKR driver. They find the run of
// their thread through a per-thread pointer that is set only while a run
// holds the lock; without one, the residual routine asks DASKR to stop
// (IRES -2) and the root routine leaves R alone.
void kalmo_ddaskr_residual(double* t, double* y, double* yprime, double* matcoef, double* resval, int* ires,
                           double* ruser, int* iuser);
void kalmo_ddaskr_roots(int* neq, double* t, double* y, double* yprime, int* nrt, double* r, double* ruser,
                        int* iuser);
// Handed as JACOBIAN and PSOL, which DASKR never calls with the options the
// backend sets (iteration matrix by differences, direct method).
void kalmo_ddaskr_unused_callback(void);

}  // extern "C"
