// The seven families of model equations.
//
// The four core states are the same in every family: x[0] the balance, x[1]
// the flow out of it, x[2] the actuator position lagging x[3], the switching
// state, which only resets change. Inputs: u[0] drives the switching, u[1]
// feeds the balance, u[2] is the level it leaks towards (in family G a drain).
// Each expression is written in the order the generated models evaluate it,
// so results agree to the last bit.
#pragma once

#include <cmath>

#include "model_equations.h"

namespace kalmo::models {

// Balance fed from u[1], drained by the flow and leaking towards u[2].
template <PlantSet P>
double leakingBalanceRate(const double* u, const double* x) {
    return ((u[1] - x[0]) * 0.8 - x[1] - (x[0] - u[2]) * 0.025) / P.capacity;
}

// Flow lagging `root` (a square-root law of the balance) through the valve
// opened by the actuator.
template <PlantSet P>
double valveFlowRate(double root, const double* x) {
    return (root * (P.gain * x[2]) - x[1]) / P.tauF;
}

// Actuator position lagging the switching state.
template <PlantSet P>
double actuatorRate(const double* x) {
    return (x[3] - x[2]) / P.tauV;
}

// Two-position switching: event 0 switches on, event 1 off.
inline void onOffReset(int i, double* x) { x[3] = i == 0 ? 1.0 : 0.0; }

// Switching band on the balance, shifted by 0.15 u[0].
template <SetPoints S>
bool bandCondition(int i, const double* u, const double* x) {
    if (i == 0) return x[0] >= 0.15 * u[0] + S.on && x[3] < 0.5;
    return x[0] <= 0.15 * u[0] + S.off && x[3] > 0.5;
}

// A: the switching state follows u[0] with hysteresis, on at 0.65, off at 0.35.
template <PlantSet P>
struct FamilyA {
    static constexpr int kStates = 4;
    static constexpr int kIndicators = 2;
    static bool condition(int i, const double* u, const double* x) {
        if (i == 0) return u[0] >= 0.65 && x[3] < 0.5;
        return u[0] <= 0.35 && x[3] > 0.5;
    }
    static void reset(int i, double* x) { onOffReset(i, x); }
    static void derivatives(const double* u, const double* x, double* dx) {
        dx[0] = leakingBalanceRate<P>(u, x);
        dx[1] = valveFlowRate<P>(smoothRoot(x[0] - u[2]), x);
        dx[2] = actuatorRate<P>(x);
    }
};

// B: the switching band of the balance; while on, the supply drops to a
// fifth, and the flow discharges against zero rather than against u[2].
template <PlantSet P, SetPoints S>
struct FamilyB {
    static constexpr int kStates = 4;
    static constexpr int kIndicators = 2;
    static bool condition(int i, const double* u, const double* x) { return bandCondition<S>(i, u, x); }
    static void reset(int i, double* x) { onOffReset(i, x); }
    static void derivatives(const double* u, const double* x, double* dx) {
        dx[0] = ((u[1] - x[0]) * ((1 - x[3] * 0.8) * 0.8) - x[1] - (x[0] - u[2]) * 0.025) / P.capacity;
        dx[1] = valveFlowRate<P>(smoothRoot(x[0]), x);
        dx[2] = actuatorRate<P>(x);
    }
};

// C: the plant of A switched by the band of B.
template <PlantSet P, SetPoints S>
struct FamilyC : FamilyA<P> {
    static bool condition(int i, const double* u, const double* x) { return bandCondition<S>(i, u, x); }
};

// D: switched on the difference of the balance to u[2] plus 1.5 u[0], on at
// 3.0, off at 1.8; the flow passes only for a non-negative difference,
// without smoothing.
template <PlantSet P>
struct FamilyD {
    static constexpr int kStates = 4;
    static constexpr int kIndicators = 2;
    static bool condition(int i, const double* u, const double* x) {
        const double s = (x[0] - u[2]) + 1.5 * u[0];
        if (i == 0) return s >= 3.0 && x[3] < 0.5;
        return s <= 1.8 && x[3] > 0.5;
    }
    static void reset(int i, double* x) { onOffReset(i, x); }
    static void derivatives(const double* u, const double* x, double* dx) {
        dx[0] = leakingBalanceRate<P>(u, x);
        dx[1] = valveFlowRate<P>(std::sqrt(positivePart(x[0] - u[2])), x);
        dx[2] = actuatorRate<P>(x);
    }
};

// E: A with three first-order filters of the inputs, which feed nothing.
template <PlantSet P>
struct FamilyE : FamilyA<P> {
    static constexpr int kStates = 7;
    static void derivatives(const double* u, const double* x, double* dx) {
        FamilyA<P>::derivatives(u, x, dx);
        dx[4] = (u[0] - x[4]) / 0.7;
        dx[5] = (u[1] - x[5]) / 0.8999999999999999;  // the double just below 0.9
        dx[6] = (u[2] - x[6]) / 1.1;
    }
};

// F: switched on a sensor x[4] lagging 5 u[0], on at 2.8, off at 1.8.
template <PlantSet P>
struct FamilyF : FamilyA<P> {
    static constexpr int kStates = 5;
    static bool condition(int i, const double* /*u*/, const double* x) {
        if (i == 0) return x[4] >= 2.8 && x[3] < 0.5;
        return x[4] <= 1.8 && x[3] > 0.5;
    }
    static void derivatives(const double* u, const double* x, double* dx) {
        FamilyA<P>::derivatives(u, x, dx);
        dx[4] = (5.0 * u[0] - x[4]) / 0.12;
    }
};

// G: three positions set by u[0]: +1 at 0.4 or more, -1 at -0.4 or less,
// back to 0 within 0.15 of zero. The actuator scales the supply, the balance
// drains by 0.025 u[2], and the flow has no valve.
template <PlantSet P>
struct FamilyG {
    static constexpr int kStates = 4;
    static constexpr int kIndicators = 3;
    static bool condition(int i, const double* u, const double* x) {
        if (i == 0) return u[0] >= 0.4 && x[3] < 0.5;
        if (i == 1) return u[0] <= -0.4 && x[3] > -0.5;
        return std::abs(u[0]) <= 0.15 && std::abs(x[3]) > 0.5;
    }
    static void reset(int i, double* x) {
        static constexpr double position[kIndicators] = {1.0, -1.0, 0.0};
        x[3] = position[i];
    }
    static void derivatives(const double* u, const double* x, double* dx) {
        dx[0] = ((u[1] * x[2] - x[0]) * 0.8 - x[1] - 0.025 * u[2]) / P.capacity;
        dx[1] = ((P.gain * x[0]) / std::sqrt(std::sqrt(x[0] * x[0] + 1e-4)) - x[1]) / P.tauF;
        dx[2] = actuatorRate<P>(x);
    }
};

}  // namespace kalmo::models
