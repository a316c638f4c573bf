// Placeholder until the IDA backend is built: the method fails with a clear text.
#include "kalmo_ida_backend.h"

#include "solver_result.h"

KalmoIdaResult kalmoIdaIntegrate(KalmoModelSolverDerivative, void*, const double*, int, double t0, double, double,
                                 double, double, double, bool) {
    KalmoIdaResult result;
    result.t = t0;
    result.message = kalmo::kMethodUnavailableText;
    return result;
}
