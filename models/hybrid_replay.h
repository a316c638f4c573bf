// The replay driver: runs a hybrid model through a sampled co-simulation,
// integrating from sample to sample with the runtime's event loop and
// resolving the events that input changes trigger. Written once for every
// model; the model comes in as its description.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "hybrid_model.h"
#include "kalmo_model_solver.h"

namespace kalmo::models {

// One recorded event: when its action ran and the outputs around it.
struct HybridEvent {
    double time = 0.0;
    std::array<double, kOutputCount> before{};
    std::array<double, kOutputCount> after{};
};

// The user data of all three callbacks.
struct HybridContext {
    const double* currentInputs = nullptr;      // the three inputs the callbacks evaluate with
    std::vector<HybridEvent>* events = nullptr;  // where hybrid_apply records; null: record nothing
    const HybridModel* model = nullptr;          // the model the callbacks evaluate
};

// The options of every integration of a replay: "lsodar" at tolerance 1e-6,
// steps between 1e-10 and 0.05, events located to 1e-9.
extern const KalmoModelSolverOptions kReplayOptions;

// Runtime callbacks; user is a HybridContext. They ignore n (and ng) and use
// the model's own counts.
void hybrid_derivative(double t, const double* x, int n, double* dx, void* user);
void hybrid_indicators(double t, const double* x, int n, double* g, int ng, void* user);
// Applies the resets of the fired events at time t to x and records the event
// when it changed the outputs; returns 0 when a state became non-finite.
int hybrid_apply(double t, double* x, int n, const int* fired, int firedCount, void* user);

// The four outputs of a state: its first four values.
void outputs_at(const double* x, double* out);

// Replays `count` samples: `times` (not decreasing), `inputs` (3 per sample),
// `outputs` (receives 4 per sample). `events` is emptied first and receives
// the events that changed the outputs. Returns false on the first failure,
// with its text in `reason`; rows and events before the failure stay written.
// Exceptions of the callbacks or of allocations propagate.
bool hybridReplay(const HybridModel& model, const KalmoModelSolverOptions& options,
                  std::vector<HybridEvent>& events, const double* times, const double* inputs, int count,
                  double* outputs, std::string& reason);

}  // namespace kalmo::models
