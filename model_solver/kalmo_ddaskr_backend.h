// The "ddaskr" method: the DASKR integrator on the ODE posed as y' - f(t, y) = 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"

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
