// The "ddaskr" method: the DASKR integrator on the ODE posed as y' - f(t, y) = 0,
// and on implicit DAE systems given as residuals, with events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"

struct KalmoResidualEvents;

struct KalmoDdaskrSample {
    double t = 0.0;
    std::vector<double> y;  // copy of the n state values
};

struct KalmoDdaskrResult {
    bool ok = false;                         // the run ended successfully
    double t = 0.0;                          // time reached
    std::vector<double> y;                   // state at t
    std::vector<KalmoDdaskrSample> samples;  // collected only with trace
    std::string message;                     // "success" or the failure text
    std::int32_t steps = 0;                  // steps taken
    std::int32_t status = 0;                 // IDID of the last driver call, or the backend's own code
};

// Integrates y' = f(t, y) from (t0, y0) to t1; collects the samples when trace is true.
KalmoDdaskrResult kalmoDdaskrIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                       double h0, double t1, double rtol, double hmin, double hmax, bool trace);

// Integrates the implicit system res(t, y, y') = 0 from (t0, y0, yp0) to t1
// after computing consistent initial values; id marks differential (nonzero)
// and algebraic (zero) components, null means all differential; yp0 null
// means zeros. ypOut, when given, receives the final derivatives; events,
// when given, are located by root finding and applied through the record.
KalmoDdaskrResult kalmoDdaskrIntegrateResidual(KalmoModelSolverResidual res, void* user, const double* y0,
                                               const double* yp0, const int* id, int n, double t0, double h0,
                                               double t1, double rtol, double hmin, double hmax, bool trace,
                                               std::vector<double>* ypOut, KalmoResidualEvents* events);
