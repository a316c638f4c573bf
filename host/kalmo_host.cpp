// Command-line host: integrates a small example through the runtime's C entry
// points and prints the result, or the runtime's error text on failure.
#include <cstdio>

#include "kalmo_model_solver.h"

namespace {
void decay(double, const double* x, int n, double* dx, void*) {
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}
}  // namespace

int main() {
    KalmoModelSolverOptions options{};
    options.solver = "rk4";
    const double x0[1] = {1.0};
    double x1[1] = {0.0};
    if (!kalmo_model_solver_integrate(&options, decay, nullptr, x0, 1, 0.0, 0.01, 1.0, x1)) {
        std::fprintf(stderr, "integration failed: %s\n", kalmo_model_solver_last_error());
        return 1;
    }
    std::printf("x'(t) = -x, x(0) = 1 by rk4: x(1) = %.10f\n", x1[0]);
    return 0;
}
