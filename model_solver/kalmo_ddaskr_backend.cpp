// Placeholder until the DASKR integrator is built: the method fails with a clear text.
#include "kalmo_ddaskr_backend.h"

#include "solver_result.h"

namespace {

KalmoDdaskrResult unavailable(double t0) {
    KalmoDdaskrResult result;
    result.t = t0;
    result.message = kalmo::kMethodUnavailableText;
    return result;
}

}  // namespace

KalmoDdaskrResult kalmoDdaskrIntegrate(KalmoModelSolverDerivative, void*, const double*, int, double t0, double,
                                       double, double, double, double, bool) {
    return unavailable(t0);
}

KalmoDdaskrResult kalmoDdaskrIntegrateResidual(KalmoModelSolverResidual, void*, const double*, const double*,
                                               const int*, int, double t0, double, double, double, double, double,
                                               bool, std::vector<double>*, KalmoResidualEvents*) {
    return unavailable(t0);
}
