#include "hybrid_replay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalmo::models {

const KalmoModelSolverOptions kReplayOptions = {
    /*solver=*/"lsodar",
    /*tolerance=*/1e-6,
    /*iter=*/6,
    /*minStep=*/1e-10,
    /*maxStep=*/0.05,
    /*eventTolerance=*/1e-9,
    /*maxEventIterations=*/40,
    /*maxEvents=*/1000,
    /*detectChattering=*/1,
};

namespace {

// Two sample times closer than this are one instant.
constexpr double kTimeTolerance = 1e-12;
// Longest first step of an interval.
constexpr double kInitialStep = 0.05;
// Resets one input change may trigger before the replay gives up.
constexpr int kMaxInputEventResets = 40;

using StateBuffer = std::array<double, kMaxStates>;
using IndicatorBuffer = std::array<double, kMaxIndicators>;

const HybridContext& contextOf(void* user) { return *static_cast<const HybridContext*>(user); }

bool allFinite(const double* values, int count) {
    return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// Indices whose indicator changed sign from `before` to `after`, in either
// direction; a zero or NaN before, or a NaN after, fires nothing.
int signChanges(const IndicatorBuffer& before, const IndicatorBuffer& after, int ng,
                std::array<int, kMaxIndicators>& fired) {
    int count = 0;
    for (int i = 0; i < ng; ++i) {
        if ((before[i] > 0.0 && after[i] <= 0.0) || (before[i] < 0.0 && after[i] >= 0.0)) fired[count++] = i;
    }
    return count;
}

}  // namespace

void hybrid_derivative(double t, const double* x, int /*n*/, double* dx, void* user) {
    const HybridContext& context = contextOf(user);
    const HybridModel& model = *context.model;
    StateBuffer state;
    std::copy_n(x, model.n, state.begin());
    model.equations(t, context.currentInputs, state.data(), dx, kDerivativesMode, nullptr, nullptr);
}

void hybrid_indicators(double t, const double* x, int /*n*/, double* g, int /*ng*/, void* user) {
    const HybridContext& context = contextOf(user);
    const HybridModel& model = *context.model;
    StateBuffer state;
    StateBuffer scratch;
    std::copy_n(x, model.n, state.begin());
    std::fill_n(g, model.ng, 1.0);
    model.equations(t, context.currentInputs, state.data(), scratch.data(), kIndicatorsMode, g, nullptr);
}

int hybrid_apply(double t, double* x, int /*n*/, const int* fired, int firedCount, void* user) {
    const HybridContext& context = contextOf(user);
    const HybridModel& model = *context.model;
    std::array<bool, kMaxIndicators> flags{};
    for (int i = 0; i < firedCount; ++i) {
        if (fired[i] >= 0 && fired[i] < model.ng) flags[fired[i]] = true;
    }
    HybridEvent event;
    event.time = t;
    outputs_at(x, event.before.data());
    StateBuffer scratch;
    model.equations(t, context.currentInputs, x, scratch.data(), kResetsMode, nullptr, flags.data());
    if (!allFinite(x, model.n)) return 0;
    outputs_at(x, event.after.data());
    // Element-wise comparison, so a NaN counts as a change.
    if (context.events != nullptr && event.after != event.before) context.events->push_back(event);
    return 1;
}

void outputs_at(const double* x, double* out) { std::copy_n(x, kOutputCount, out); }

bool hybridReplay(const HybridModel& model, const KalmoModelSolverOptions& options,
                  std::vector<HybridEvent>& events, const double* times, const double* inputs, int count,
                  double* outputs, std::string& reason) {
    const auto fail = [&reason](const char* text) {
        reason = text;
        return false;
    };
    events.clear();
    if (count < 1) return true;

    StateBuffer x = model.initialState;
    StateBuffer xEnd;
    double current = std::numeric_limits<double>::quiet_NaN();  // NaN: no sample taken yet
    std::array<double, kInputCount> held{};
    std::array<double, kInputCount> next;
    HybridContext context{held.data(), &events, &model};
    IndicatorBuffer gOld;
    IndicatorBuffer gNew;
    std::array<int, kMaxIndicators> fired;

    for (int k = 0; k < count; ++k) {
        std::copy_n(inputs + kInputCount * k, kInputCount, next.begin());
        const double t = times[k];
        if (!std::isfinite(t)) return fail("invalid hybrid time");

        if (std::isnan(current)) {
            // The first sample starts the model from its initial state,
            // whatever its inputs: nothing to integrate, no input events.
            current = t;
        } else {
            if (t < current - kTimeTolerance) return fail("hybrid time moved backwards");
            if (t > current + kTimeTolerance) {
                context.currentInputs = held.data();
                const double h = std::min(kInitialStep, t - current);
                if (kalmo_model_solver_integrate_events(&options, hybrid_derivative, &context, hybrid_indicators,
                                                        hybrid_apply, &context, model.ng, x.data(), model.n,
                                                        current, h, t, xEnd.data()) == 0) {
                    return fail(kalmo_model_solver_last_error());
                }
                x = xEnd;
                current = t;
            }

            // Input events: the conditions that the new inputs change. A
            // switch takes two rounds: the reset, then its indicator rising
            // back, whose reset changes nothing; the third finds no change.
            context.currentInputs = held.data();
            hybrid_indicators(t, x.data(), model.n, gOld.data(), model.ng, &context);
            context.currentInputs = next.data();
            for (int round = 1;; ++round) {
                hybrid_indicators(t, x.data(), model.n, gNew.data(), model.ng, &context);
                const int firedCount = signChanges(gOld, gNew, model.ng, fired);
                if (firedCount == 0) break;
                if (round > kMaxInputEventResets) return fail("hybrid input event iteration limit exceeded");
                gOld = gNew;
                if (hybrid_apply(t, x.data(), model.n, fired.data(), firedCount, &context) == 0) {
                    return fail("hybrid reset failed");
                }
            }
        }
        held = next;

        if (!allFinite(x.data(), kOutputCount)) return fail("non-finite hybrid output");
        outputs_at(x.data(), outputs + kOutputCount * k);
    }
    return true;
}

}  // namespace kalmo::models
