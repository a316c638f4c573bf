// The "ida" method and the IDA run of the DAE residual front: SUNDIALS IDA
// (variable-order BDF for F(t, y, y') = 0) with a dense direct linear solver.
//
// Each call creates its own SUNDIALS context and objects and releases them
// before it returns, so calls on different threads share nothing. Neither run
// throws for a numerical failure: the failure is the text in `message`.
#pragma once

#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "solver_front.h"

struct KalmoResidualEvents;

struct KalmoIdaSample {
    double t = 0.0;
    std::vector<double> y;  // copy of the n state values
};

struct KalmoIdaResult {
    bool ok = false;                      // the run reached the end time
    double t = 0.0;                       // time reached
    std::vector<double> y;                // initial values, replaced by the solver's state when the run ends
    std::vector<KalmoIdaSample> samples;  // collected only with trace
    std::string message;                  // empty on success, else the failure text
    long steps = 0;                       // internal steps taken
};

// Integrates y' = f(t, y) from (t0, y0) to t1, posed as y' - f(t, y) = 0 with
// every component differential. The caller has checked f, y0, n >= 1, a
// finite t0 <= t1 and a finite y0. hmin and hmax of 0 mean no limit. With
// trace, IDA takes one step per call and every step is a sample. An exception
// of f leaves the call, after IDA has given up and its objects are released;
// h0 <= 0 lets IDA choose its first step.
KalmoIdaResult kalmoIdaIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                 double h0, double t1, double rtol, double hmin, double hmax, bool trace);

// Integrates the implicit system res(t, y, y') = 0 from t0 to t1 after
// computing consistent initial values (with one retry from a longer first
// step). id marks differential (nonzero) and algebraic (zero) components,
// null means all differential; yp0 null means zeros. ypOut, when given,
// receives the final derivatives. With events, falling indicators are found
// by IDA's root finding (and at t1 by comparing the values before the last
// step with those at t1), applied through the record, and IDA restarts from
// consistent values after each event. A run with algebraic components takes
// one step per IDASolve call, the smallest step being the shortest that
// moves IDA's time, restarts the same way past a jump of the residual in time
// where IDA gives up just before it (at most maxJumps times, the caller's
// event cap) or that the end of the span hides, and ends where its steps
// stall; IDA's texts of such a run reach standard error only when it fails.
// An exception of res leaves the call once IDA has given up. The caller has validated the pointers, n >= 1, a
// finite t0 < t1, finite y0 and yp0 and rtol > 0; h0 <= 0 lets IDA choose its
// first step. An empty span ends at its start.
KalmoIdaResult kalmoIdaIntegrateResidual(KalmoModelSolverResidual res, void* user, const double* y0,
                                         const double* yp0, const int* id, int n, double t0, double h0, double t1,
                                         double rtol, double hmin, double hmax, bool trace,
                                         std::vector<double>* ypOut, KalmoResidualEvents* events,
                                         int maxJumps = kalmo::kDefaultMaxEvents);
