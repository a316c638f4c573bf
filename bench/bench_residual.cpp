// Work and time of "ida" and "ddaskr" on a small index-1 DAE run with an
// event indicator that reads an algebraic component, and a trace. y = (q, z, w):
// q relaxes towards c, z solves z^3 + z = cc q + d, w = sin(q); the indicator
// z + e falls through zero once q has moved far enough. The span starts at
// t = 1000, so the time reached is large next to the steps taken.
// Counters per integration: residual evaluations, trace samples, events.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "kalmo_model_solver.h"

namespace {

constexpr double kLam = 1.1503151275009513;
constexpr double kC = -0.82287705551950685;
constexpr double kCc = 1.9271610533008485;
constexpr double kD = 0.13919373832601223;
constexpr double kE = 0.53953579108120675;
constexpr double kQ0 = 0.65788880428019025;
constexpr double kT0 = 1000.0;
constexpr double kT1 = 1004.5932812577996;

struct Counts {
    long residuals = 0;
    long samples = 0;
    long events = 0;
};

int residual(double, const double* y, const double* yp, int, double* r, void* user) {
    ++static_cast<Counts*>(user)->residuals;
    r[0] = yp[0] + kLam * (y[0] - kC);
    r[1] = y[1] * y[1] * y[1] + y[1] - (kCc * y[0] + kD);
    r[2] = y[2] - std::sin(y[0]);
    return 1;
}

void indicator(double, const double* y, int, double* g, int, void*) { g[0] = y[1] + kE; }

// The event only counts; the state goes on unchanged.
int reinit(double, double*, int, const int*, int, void* user) {
    ++static_cast<Counts*>(user)->events;
    return 1;
}

void countSample(double, const double*, int, void* user) { ++static_cast<Counts*>(user)->samples; }

// z^3 + z is strictly increasing, so its one real root is reached by Newton
// from the right-hand side itself in a few steps (six reach the last bit here).
double consistentZ(double q) {
    const double b = kCc * q + kD;
    double z = b;
    for (int i = 0; i < 8; ++i) z -= (z * z * z + z - b) / (3.0 * z * z + 1.0);
    return z;
}

constexpr auto kMs = benchmark::kMillisecond;

void residualEventsTrace(benchmark::State& state, const char* method) {
    KalmoModelSolverOptions options{};
    options.solver = method;
    options.tolerance = std::pow(10.0, -double(state.range(0)));
    const double y0[3] = {kQ0, consistentZ(kQ0), std::sin(kQ0)};
    const int id[3] = {1, 0, 0};
    double y[3];
    double yp[3];

    // One run outside the timing for the work counters; a failing method is
    // reported with its text.
    Counts counts;
    if (kalmo_model_solver_integrate_residual_events_trace(&options, residual, &counts, indicator, reinit, &counts, 1,
                                                           y0, nullptr, id, 3, kT0, 0.0, kT1, y, yp, countSample,
                                                           &counts) == 0) {
        state.SkipWithError(std::string(kalmo_model_solver_last_error()).substr(0, 300).c_str());
        return;
    }
    state.counters["residuals"] = double(counts.residuals);
    state.counters["samples"] = double(counts.samples);
    state.counters["events"] = double(counts.events);

    Counts ignored;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kalmo_model_solver_integrate_residual_events_trace(
            &options, residual, &ignored, indicator, reinit, &ignored, 1, y0, nullptr, id, 3, kT0, 0.0, kT1, y, yp,
            countSample, &ignored));
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The argument is the number of digits of the tolerance: 6 is 1e-6, 8 is 1e-8.
BENCHMARK_CAPTURE(residualEventsTrace, ida, "ida")->ArgName("tol_digits")->Arg(6)->Arg(8)->Unit(kMs);
BENCHMARK_CAPTURE(residualEventsTrace, ddaskr, "ddaskr")->ArgName("tol_digits")->Arg(6)->Arg(8)->Unit(kMs);
