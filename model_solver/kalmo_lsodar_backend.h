// The "lsodar" method: the LSODA object with automatic stiffness switching,
// advanced one internal step at a time so that every accepted step is counted
// and can be traced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"

struct KalmoLsodarTraceSample {
    double t = 0.0;
    std::vector<double> y;  // copy of the n state values
};

struct KalmoLsodarResult {
    bool ok = false;                            // the run succeeded
    std::int32_t status = 0;                    // bridge status; -3 for the backend's own checks
    std::int32_t steps = 0;                     // accepted steps
    double t = 0.0;                             // t1 after success, else the last sample's time
    std::vector<double> y;                      // final state
    std::vector<KalmoLsodarTraceSample> trace;  // samples in time order; empty without trace
    std::string message;                        // "success" or the failure text
};

// Integrates y' = f(t, y) from (t0, y0) to t1; collects the samples when trace is true.
KalmoLsodarResult kalmoLsodarIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                       double h0, double t1, double rtol, double hmin, double hmax, bool trace);
