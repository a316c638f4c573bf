// The frame every model's equations share: the plant constants, the flow
// laws, and the one order of evaluation (indicators or resets first, then the
// derivatives, each divided by the same divisor last).
//
// A family is a type with the counts kStates and kIndicators and three static
// functions: condition(i, u, x) (event condition i holds), reset(i, x) (the
// action of event i) and derivatives(u, x, dx) (every derivative but the
// switching state's, before the division). `equations<Family>` turns it into
// the function a model description holds.
#pragma once

#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "hybrid_model.h"

namespace kalmo::models {

// Constants of one plant: the balance's capacity, the flow law's gain and the
// time constants of the flow and of the actuator.
struct PlantSet {
    double capacity;
    double gain;
    double tauF;
    double tauV;
};
// The slow set's gain is the double written 3.9600000000000004, one step
// above the nearest double to 3.96; the models were generated with it.
inline constexpr PlantSet kSlowPlantSet{0.252, 3.9600000000000004, 0.05, 0.065};
inline constexpr PlantSet kFastPlantSet{0.21, 3.6, 0.035, 0.045};

// The on and off set points of a switching band.
struct SetPoints {
    double on;
    double off;
};

// Every derivative is divided by this as its last operation.
inline constexpr double kDerivativeDivisor = 1.000000000001;

// Signed square root, smoothed near zero.
inline double smoothRoot(double d) { return d / std::sqrt(std::sqrt(d * d + 1e-4)); }

// d for d >= 0, else 0; a NaN passes through.
inline double positivePart(double d) { return d < 0.0 ? 0.0 : d; }

template <class Family>
void equations(double /*t*/, const double* u, double* x, double* dx, int mode, double* g, const bool* flags) {
    for (int i = 0; i < Family::kStates; ++i) dx[i] = 0.0;
    if (mode == kIndicatorsMode) {
        for (int i = 0; i < Family::kIndicators; ++i) g[i] = Family::condition(i, u, x) ? -1.0 : 1.0;
    } else if (mode == kResetsMode) {
        // In index order, each condition tested on the state the lower
        // resets left.
        for (int i = 0; i < Family::kIndicators; ++i) {
            if (flags[i] && Family::condition(i, u, x)) Family::reset(i, x);
        }
    }
    Family::derivatives(u, x, dx);
    for (int i = 0; i < Family::kStates; ++i) dx[i] /= kDerivativeDivisor;
}

// The model of a family started from `initial`, which must hold exactly
// kStates values (a wrong count does not compile).
template <class Family>
consteval HybridModel describeModel(std::initializer_list<double> initial) {
    static_assert(Family::kStates >= kOutputCount && Family::kStates <= kMaxStates);
    static_assert(Family::kIndicators >= 1 && Family::kIndicators <= kMaxIndicators);
    if (initial.size() != static_cast<std::size_t>(Family::kStates)) throw "initial state has the wrong length";
    HybridModel model;
    model.n = Family::kStates;
    model.ng = Family::kIndicators;
    int i = 0;
    for (double value : initial) model.initialState[i++] = value;
    model.equations = &equations<Family>;
    return model;
}

}  // namespace kalmo::models
