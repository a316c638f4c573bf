// Placeholder until the Rosenbrock method is built: the method fails with a clear text.
#include "ode23s.h"

namespace kalmo {

SolverResult ODE23s(const DerivativeFunction&, const Eigen::VectorXd& x0, double t0, double&, double, double,
                    const SolverOptions&) {
    return makeSolverResult(SolverStatus::InvalidInput, t0, x0, 0.0, 0, 0, kMethodUnavailableText, nullptr);
}

}  // namespace kalmo
