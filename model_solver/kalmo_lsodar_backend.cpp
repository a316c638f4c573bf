// Placeholder until the LSODA object is built: the method fails with a clear text.
#include "kalmo_lsodar_backend.h"

#include "solver_result.h"

KalmoLsodarResult kalmoLsodarIntegrate(KalmoModelSolverDerivative, void*, const double*, int, double t0, double,
                                       double, double, double, double, bool) {
    KalmoLsodarResult result;
    result.t = t0;
    result.message = kalmo::kMethodUnavailableText;
    return result;
}
