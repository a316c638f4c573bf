// Replays through the built libraries ("lsodar" at tolerance 1e-6) against
// an independent solution of the same hybrid model: the same equations
// integrated by "ode45" at tolerance 1e-10, events located to 1e-12.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "deliverable_catalog.h"
#include "hybrid_replay.h"
#include "model_library.h"
#include "replay_scenario.h"

namespace kalmo::models {
namespace {

KalmoModelSolverOptions referenceOptions() {
    KalmoModelSolverOptions options = kReplayOptions;
    options.solver = "ode45";
    options.tolerance = 1e-10;
    options.minStep = 1e-14;
    options.eventTolerance = 1e-12;
    return options;
}

struct Deviations {
    double firstStateEventTime = 0.0;
    double stateEventTime = 0.0;  // over all state events
    double eventValue = 0.0;      // outputs before and after, over all events
    double output = 0.0;          // the continuous outputs of every sample
};

TEST(ReplayAccuracyTest, EventsAndOutputsMatchATightIndependentSolution) {
    const host::ReplayScenario scenario = host::defaultScenario();
    const int count = scenario.size();
    const KalmoModelSolverOptions tight = referenceOptions();
    std::printf("%-26s %6s %12s %12s %12s %12s\n", "deliverable", "events", "first dt", "max dt", "max event dy",
                "max dy");
    for (const Deliverable& d : kDeliverables) {
        SCOPED_TRACE(std::string(d.name));
        std::vector<HybridEvent> expected;
        std::vector<double> expectedOutputs(4 * static_cast<std::size_t>(count));
        std::string reason;
        ASSERT_TRUE(hybridReplay(d.model, tight, expected, scenario.times.data(), scenario.inputs.data(), count,
                                 expectedOutputs.data(), reason))
            << reason;

        const host::ModelLibrary library(std::string(KALMO_MODEL_LIBRARY_DIR) + "/" + std::string(d.name) + ".so");
        std::vector<double> outputs(expectedOutputs.size());
        ASSERT_EQ(library.replay()(scenario.times.data(), scenario.inputs.data(), count, outputs.data()), 1);
        ASSERT_EQ(library.eventCount()(), static_cast<int>(expected.size()));

        Deviations dev;
        bool firstStateEvent = true;
        for (std::size_t e = 0; e < expected.size(); ++e) {
            SCOPED_TRACE("event " + std::to_string(e));
            const double time = library.eventValue()(static_cast<int>(e), 0);
            const bool inputDriven =
                std::find(scenario.times.begin(), scenario.times.end(), expected[e].time) != scenario.times.end();
            if (inputDriven) {
                EXPECT_EQ(time, expected[e].time);
            } else {
                const double dt = std::abs(time - expected[e].time);
                if (firstStateEvent) {
                    EXPECT_LE(dt, 1e-4);
                    dev.firstStateEventTime = dt;
                    firstStateEvent = false;
                }
                dev.stateEventTime = std::max(dev.stateEventTime, dt);
            }
            for (int i = 0; i < 4; ++i) {
                const double before = library.eventValue()(static_cast<int>(e), 1 + i);
                const double after = library.eventValue()(static_cast<int>(e), 5 + i);
                if (i == 3) {
                    // The switching positions, in the same order.
                    EXPECT_EQ(before, expected[e].before[3]);
                    EXPECT_EQ(after, expected[e].after[3]);
                } else {
                    dev.eventValue = std::max({dev.eventValue, std::abs(before - expected[e].before[i]),
                                               std::abs(after - expected[e].after[i])});
                }
            }
        }
        // The switching state is compared at the events: a sample that falls
        // between the two solutions' times of one switch would differ by a
        // whole position.
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (i % 4 != 3) dev.output = std::max(dev.output, std::abs(outputs[i] - expectedOutputs[i]));
        }
        std::printf("%-26s %6zu %12.3g %12.3g %12.3g %12.3g\n", std::string(d.name).c_str(), expected.size(),
                    dev.firstStateEventTime, dev.stateEventTime, dev.eventValue, dev.output);
        // Drift over many switching cycles at tolerance 1e-6 (up to about
        // 1e-3 in event time over seconds of relay cycling): bounds of
        // sanity, not of precision; the figures printed above are the measure.
        EXPECT_LE(dev.stateEventTime, 1e-3);
        EXPECT_LE(dev.eventValue, 1e-2);
        EXPECT_LE(dev.output, 5e-2);
    }
}

}  // namespace
}  // namespace kalmo::models
