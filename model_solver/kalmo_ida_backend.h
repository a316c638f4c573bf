// The "ida" method: SUNDIALS IDA on the ODE posed as y' - f(t, y) = 0.
#pragma once

#include <string>
#include <vector>

#include "kalmo_model_solver.h"

struct KalmoIdaSample {
    double t = 0.0;
    std::vector<double> y;  // copy of the n state values
};

struct KalmoIdaResult {
    bool ok = false;                      // the run reached the end time
    double t = 0.0;                       // time reached
    std::vector<double> y;                // state at t
    std::vector<KalmoIdaSample> samples;  // collected only with trace
    std::string message;                  // empty on success, else the failure text
    long steps = 0;                       // internal steps taken
};

// Integrates y' = f(t, y) from (t0, y0) to t1; collects the samples when trace is true.
KalmoIdaResult kalmoIdaIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                 double h0, double t1, double rtol, double hmin, double hmax, bool trace);
