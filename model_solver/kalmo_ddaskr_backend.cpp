// Placeholder until the DASKR integrator is built: the method fails with a clear text.
#include "kalmo_ddaskr_backend.h"

#include "solver_result.h"

KalmoDdaskrResult kalmoDdaskrIntegrate(KalmoModelSolverDerivative, void*, const double*, int, double t0, double,
                                       double, double, double, double, bool) {
    KalmoDdaskrResult result;
    result.t = t0;
    result.message = kalmo::kMethodUnavailableText;
    return result;
}
