// Work and time of the adaptive methods and "lsodar" on two stiff problems,
// side by side: Robertson's chemical kinetics to t = 40 and Van der Pol's
// oscillator with mu = 100 to t = 100 (past its first fast transition).
// Counters per integration: derivative evaluations and accepted steps.
#include <benchmark/benchmark.h>

#include <string>

#include "kalmo_model_solver.h"

namespace {

struct Problem {
    KalmoModelSolverDerivative f;
    int n;
    double x0[3];
    double h0;
    double tEnd;
};

void robertson(double, const double* y, int, double* dy, void* user) {
    ++*static_cast<long*>(user);
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[2] = 3e7 * y[1] * y[1];
    dy[1] = -dy[0] - dy[2];
}

void vanDerPol100(double, const double* x, int, double* dx, void* user) {
    ++*static_cast<long*>(user);
    dx[0] = x[1];
    dx[1] = 100.0 * (1.0 - x[0] * x[0]) * x[1] - x[0];
}

const Problem kRobertson{robertson, 3, {1.0, 0.0, 0.0}, 1e-4, 40.0};
const Problem kVanDerPol{vanDerPol100, 2, {2.0, 0.0, 0.0}, 1e-3, 100.0};

void countSample(double, const double*, int, void* user) { ++*static_cast<long*>(user); }

void integrate(benchmark::State& state, const char* method, const Problem& problem) {
    KalmoModelSolverOptions options{};
    options.solver = method;
    options.tolerance = 1e-6;
    double x[3];

    // One run outside the timing for the work counters; a failing method is
    // reported with its text.
    long evaluations = 0;
    long samples = 0;
    if (kalmo_model_solver_integrate_trace(&options, problem.f, &evaluations, problem.x0, problem.n, 0.0, problem.h0,
                                           problem.tEnd, x, countSample, &samples) == 0) {
        state.SkipWithError(std::string(kalmo_model_solver_last_error()).substr(0, 300).c_str());
        return;
    }
    // The start sample, then one sample per step ("ode23s", "lsodar") or two
    // ("ode45", "ode45s": the half step and the full step).
    const std::string name = method;
    const long samplesPerStep = name == "ode45" || name == "ode45s" ? 2 : 1;
    state.counters["evaluations"] = double(evaluations);
    state.counters["steps"] = double((samples - 1) / samplesPerStep);

    long ignored = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kalmo_model_solver_integrate(&options, problem.f, &ignored, problem.x0, problem.n,
                                                              0.0, problem.h0, problem.tEnd, x));
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(integrate, robertson_ode45, "ode45", kRobertson)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, robertson_ode23s, "ode23s", kRobertson)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, robertson_ode45s, "ode45s", kRobertson)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, robertson_lsodar, "lsodar", kRobertson)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, vanderpol100_ode45, "ode45", kVanDerPol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, vanderpol100_ode23s, "ode23s", kVanDerPol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, vanderpol100_ode45s, "ode45s", kVanDerPol)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(integrate, vanderpol100_lsodar, "lsodar", kVanDerPol)->Unit(benchmark::kMillisecond);
