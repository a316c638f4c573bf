// The "lsodar" road of a replay: one sample interval of a four-state switching
// model, through the plain entry point and through the event loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "kalmo_model_solver.h"

namespace {

// Balance h fed by the second input and drained by the flow q; q lags a
// square-root law opened by the actuator position a; a lags the switching
// state s, which an event flips with hysteresis on h (on at 2.6, off at 1.4).
struct Inputs {
    double u[3] = {0.5, 1.2, 0.3};
};

void derivative(double, const double* x, int, double* dx, void* user) {
    const auto* in = static_cast<const Inputs*>(user);
    const double h = x[0], q = x[1], a = x[2], s = x[3];
    dx[0] = (in->u[1] - q - 0.05 * (h - in->u[2])) / 2.0;
    dx[1] = (0.8 * a * std::sqrt(std::max(h, 0.0)) - q) / 0.5;
    dx[2] = (s - a) / 0.2;
    dx[3] = 0.0;
}

void indicator(double, const double* x, int, double* g, int, void*) {
    g[0] = (x[3] > 0.5) ? x[0] - 1.4 : 2.6 - x[0];
}

int reinit(double, double* x, int, const int*, int, void*) {
    x[3] = 1.0 - x[3];
    return 1;
}

KalmoModelSolverOptions lsodarOptions() {
    KalmoModelSolverOptions o{};
    o.solver = "lsodar";
    o.detectChattering = 1;
    return o;
}

constexpr double kInterval = 0.01;

void BM_LsodarInterval(benchmark::State& state) {
    const KalmoModelSolverOptions options = lsodarOptions();
    Inputs inputs;
    const double x0[4] = {2.0, 0.9, 1.0, 1.0};
    double out[4];
    for (auto _ : state) {
        const int ok = kalmo_model_solver_integrate(&options, derivative, &inputs, x0, 4, 0.0, 0.0, kInterval, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LsodarInterval);

// x0 sets where the interval starts: away from the switching band, or just
// below its upper edge so that one event is located inside the interval.
void runEventInterval(benchmark::State& state, const double (&x0)[4]) {
    const KalmoModelSolverOptions options = lsodarOptions();
    Inputs inputs;
    double out[4];
    for (auto _ : state) {
        const int ok = kalmo_model_solver_integrate_events(&options, derivative, &inputs, indicator, reinit, nullptr,
                                                           1, x0, 4, 0.0, 0.0, kInterval, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
}

void BM_LsodarEventLoopInterval(benchmark::State& state) {
    const double x0[4] = {2.0, 0.9, 1.0, 1.0};
    runEventInterval(state, x0);
}
BENCHMARK(BM_LsodarEventLoopInterval);

void BM_LsodarEventLoopIntervalWithEvent(benchmark::State& state) {
    // h rises at about 0.3 per unit time from just below 2.6 with the switch off.
    const double x0[4] = {2.6 - 1e-3, 0.5, 0.0, 0.0};
    runEventInterval(state, x0);
}
BENCHMARK(BM_LsodarEventLoopIntervalWithEvent);

}  // namespace
