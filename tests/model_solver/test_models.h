// Small models for the runtime's tests, as C callbacks.
#pragma once

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kalmo_model_solver.h"

namespace kalmo_test {

// Counts derivative calls through the user pointer (may be null).
struct CallCount {
    int calls = 0;
};

inline void countCall(void* user) {
    if (user != nullptr) ++static_cast<CallCount*>(user)->calls;
}

// x' = 0.
inline void still(double, const double*, int n, double* dx, void* user) {
    countCall(user);
    for (int i = 0; i < n; ++i) dx[i] = 0.0;
}

// x' = -x, so x(t) = x0 exp(-t).
inline void decay(double, const double* x, int n, double* dx, void* user) {
    countCall(user);
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}

// x0' = x1, x1' = -x0, so from (1, 0): x0 = cos t, x1 = -sin t.
inline void oscillator(double, const double* x, int, double* dx, void* user) {
    countCall(user);
    dx[0] = x[1];
    dx[1] = -x[0];
}

// Robertson's chemical kinetics, stiff: from (1, 0, 0) the three
// concentrations keep their sum 1.
inline void robertson(double, const double* y, int, double* dy, void* user) {
    countCall(user);
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[2] = 3e7 * y[1] * y[1];
    dy[1] = -dy[0] - dy[2];
}

// Van der Pol's oscillator with mu = 100, stiff on its slow branches.
inline void vanDerPol100(double, const double* x, int, double* dx, void* user) {
    countCall(user);
    dx[0] = x[1];
    dx[1] = 100.0 * (1.0 - x[0] * x[0]) * x[1] - x[0];
}

inline void notANumber(double, const double*, int n, double* dx, void*) {
    for (int i = 0; i < n; ++i) dx[i] = std::numeric_limits<double>::quiet_NaN();
}

inline void throwsStd(double, const double*, int, double*, void*) { throw std::runtime_error("model exploded"); }

inline void throwsOther(double, const double*, int, double*, void*) { throw 42; }

// Options that name a method and a tolerance, every other field at its default.
inline KalmoModelSolverOptions methodOptions(const char* solver, double tolerance) {
    KalmoModelSolverOptions o{};
    o.solver = solver;
    o.tolerance = tolerance;
    return o;
}

struct Sample {
    double t;
    std::vector<double> x;
};

// Trace callback collecting into a std::vector<Sample>.
inline void collect(double t, const double* x, int n, void* user) {
    static_cast<std::vector<Sample>*>(user)->push_back(Sample{t, std::vector<double>(x, x + n)});
}

}  // namespace kalmo_test
