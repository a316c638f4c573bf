// Replay throughput of every model library: a fixed scenario of 2000 samples
// replayed through the library's export, as a host does. Reports the time per
// sample and the derivative evaluations per sample, counted by an in-process
// replay of the same model through the same driver.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "deliverable_catalog.h"
#include "hybrid_replay.h"
#include "model_library.h"
#include "replay_scenario.h"

namespace {

using kalmo::models::Deliverable;
using kalmo::models::EquationsFunction;
using kalmo::models::HybridModel;

// Length of the replay scenario; each output buffer holds four values per sample, so 2000 samples
// need 8000 doubles.
constexpr int kSamples = 2000;

// A plain function pointer carries no state, so the wrapped equations and the running count live
// at file scope, serving one counting replay at a time.
EquationsFunction countedEquations = nullptr;
long long derivativeEvaluations = 0;

// Counts only calls made in derivatives mode, then forwards every call with its arguments
// unchanged to the saved equations.
void countingEquations(double t, const double* u, double* x, double* dx, int mode, double* g, const bool* flags) {
    if (mode == kalmo::models::kDerivativesMode) ++derivativeEvaluations;
    countedEquations(t, u, x, dx, mode, g, flags);
}

// Replays a copy of the model in process with counting equations and returns evaluations per
// sample, for example 5000 evaluations over 2000 samples gives 2.5; a failed replay gives -1.
double derivativesPerSample(const HybridModel& model, const kalmo::host::ReplayScenario& scenario) {
    HybridModel counting = model;
    // The original function is saved before the copy's pointer is replaced, so the wrapper
    // forwards to the real equations.
    countedEquations = model.equations;
    counting.equations = countingEquations;
    derivativeEvaluations = 0;
    std::vector<kalmo::models::HybridEvent> events;
    std::vector<double> outputs(4 * static_cast<std::size_t>(kSamples));
    std::string reason;
    if (!kalmo::models::hybridReplay(counting, kalmo::models::kReplayOptions, events, scenario.times.data(),
                                     scenario.inputs.data(), kSamples, outputs.data(), reason)) {
        return -1.0;
    }
    return static_cast<double>(derivativeEvaluations) / kSamples;
}

// Only the calls to the library's replay export are timed; the library file is the deliverable's
// name with ".so" under KALMO_MODEL_LIBRARY_DIR.
void replayLibrary(benchmark::State& state, const Deliverable* d) {
    const kalmo::host::ReplayScenario scenario = kalmo::host::defaultScenario(kSamples);
    const kalmo::host::ModelLibrary library(std::string(KALMO_MODEL_LIBRARY_DIR) + "/" + std::string(d->name) +
                                            ".so");
    std::vector<double> outputs(4 * static_cast<std::size_t>(kSamples));
    for (auto _ : state) {
        const int done = library.replay()(scenario.times.data(), scenario.inputs.data(), kSamples, outputs.data());
        // Any result other than 1 marks the benchmark as failed and leaves the timing loop.
        if (done != 1) {
            state.SkipWithError("replay failed");
            break;
        }
        benchmark::DoNotOptimize(outputs.data());
    }
    // The event count and the counting replay run after the loop, so their cost is not timed.
    state.counters["events"] = library.eventCount()();
    state.counters["derivatives_per_sample"] = derivativesPerSample(d->model, scenario);
    // Inverting the rate over iterations times samples turns total time into seconds per sample: 3
    // iterations are counted as 6000 samples.
    state.counters["time_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs during static initialisation and registers one benchmark per catalogue entry, passing a
// pointer into the catalogue.
const bool registered = [] {
    for (const Deliverable& d : kalmo::models::kDeliverables) {
        benchmark::RegisterBenchmark(("replay/" + std::string(d.name)).c_str(), replayLibrary, &d)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
