// Placeholder until the SDIRK method is built: the method fails with a clear text.
#include "ode45s.h"

namespace kalmo {

SolverResult ODE45s(const DerivativeFunction&, const Eigen::VectorXd& x0, double t0, double&, double, int, double,
                    const SolverOptions&) {
    return makeSolverResult(SolverStatus::InvalidInput, t0, x0, 0.0, 0, 0, kMethodUnavailableText, nullptr);
}

}  // namespace kalmo
