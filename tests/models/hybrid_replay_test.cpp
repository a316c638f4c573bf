// The replay driver on its own: sample handling, input events, failures and
// the callbacks, with the fast command relay and small fixture models.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "hybrid_replay.h"
#include "model_families.h"

namespace kalmo::models {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks output slots the replay never wrote; the expectations compare whole rows against it.
constexpr double kUnwritten = -777.0;

using Inputs = std::array<double, kInputCount>;
using Outputs = std::array<double, kOutputCount>;

// The relay starts from outputs {0.8, 0, 0, 0}, and the tests expect the first written row to
// equal kRelayStart below.
constexpr HybridModel kRelay = describeModel<FamilyA<kFastPlantSet>>({0.8, 0, 0, 0});
constexpr HybridModel kThreePosition = describeModel<FamilyG<kFastPlantSet>>({0, 0, 0, 0});
constexpr Outputs kRelayStart{0.8, 0, 0, 0};

// The relay, counting its derivative evaluations.
int derivativeCalls = 0;
void countingRelayEquations(double t, const double* u, double* x, double* dx, int mode, double* g,
                            const bool* flags) {
    // Only derivative evaluations are counted, so a test that resets the counter and still finds
    // zero shows that no integration took place.
    if (mode == kDerivativesMode) ++derivativeCalls;
    kRelay.equations(t, u, x, dx, mode, g, flags);
}

// One indicator, -1 while u[0] > 0.5 and x[3] < 0.5; its reset toggles x[3]
// whatever the condition, so an input change never settles.
void togglingEquations(double t, const double* u, double* x, double* dx, int mode, double* g,
                       const bool* flags) {
    // Derivatives are evaluated in every mode, passing no indicator array or flags, before the
    // indicator and the reset are overridden for their modes.
    kRelay.equations(t, u, x, dx, kDerivativesMode, nullptr, nullptr);
    if (mode == kIndicatorsMode) g[0] = u[0] > 0.5 && x[3] < 0.5 ? -1.0 : 1.0;
    if (mode == kResetsMode && flags[0]) x[3] = 1.0 - x[3];
}

// The relay whose resets also destroy the balance.
void poisoningEquations(double t, const double* u, double* x, double* dx, int mode, double* g,
                        const bool* flags) {
    kRelay.equations(t, u, x, dx, mode, g, flags);
    // The relay's own reset runs first, then the balance is overwritten with NaN whatever the
    // flags.
    if (mode == kResetsMode) x[0] = kNaN;
}

// Takes the model by value, so the constant models are never altered; only the equations and the
// indicator count change.
HybridModel withEquations(HybridModel model, EquationsFunction equations, int ng) {
    model.equations = equations;
    model.ng = ng;
    return model;
}

struct Replay {
    bool done = false;
    std::string reason;
    std::vector<Outputs> rows;
    std::vector<HybridEvent> events;
};

Replay replay(const HybridModel& model, const std::vector<double>& times, const std::vector<Inputs>& inputs,
              int count = -2) {
    // -2 stands for the number of times, which lets tests pass 0 or -1 explicitly.
    if (count == -2) count = static_cast<int>(times.size());
    Replay r;
    r.rows.assign(times.size(), Outputs{kUnwritten, kUnwritten, kUnwritten, kUnwritten});
    // An empty list afterwards shows that the replay cleared this placeholder, even when the count
    // is below one.
    r.events.push_back(HybridEvent{});  // a replay starts by emptying the list
    std::vector<double> flat;
    // Inputs are laid out sample after sample, kInputCount values each, in the order of the times.
    for (const Inputs& u : inputs) flat.insert(flat.end(), u.begin(), u.end());
    r.done = hybridReplay(model, kReplayOptions, r.events, times.data(), flat.data(), count, r.rows.data()->data(),
                          r.reason);
    return r;
}

void expectUnwrittenFrom(const Replay& r, std::size_t first) {
    for (std::size_t k = first; k < r.rows.size(); ++k) {
        EXPECT_EQ(r.rows[k], (Outputs{kUnwritten, kUnwritten, kUnwritten, kUnwritten})) << "row " << k;
    }
}

TEST(HybridReplayTest, CountBelowOneDoesNothing) {
    for (int count : {0, -1}) {
        // Neither count writes a row or an event, and both report success.
        const Replay r = replay(kRelay, {0.0}, {{0.9, 1, 0}}, count);
        EXPECT_TRUE(r.done);
        EXPECT_TRUE(r.events.empty());
        expectUnwrittenFrom(r, 0);
    }
}

TEST(HybridReplayTest, SingleSampleWritesTheInitialOutputsWhateverTheInputs) {
    derivativeCalls = 0;
    const HybridModel model = withEquations(kRelay, countingRelayEquations, 2);
    // Inputs that would switch the relay are ignored for a lone sample: its row holds the initial
    // outputs, no event is recorded and no derivative is evaluated.
    const Replay r = replay(model, {3.0}, {{0.9, 5, 1}});
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.rows[0], kRelayStart);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(derivativeCalls, 0);
}

TEST(HybridReplayTest, EqualTimesResolveInputEventsWithoutIntegrating) {
    derivativeCalls = 0;
    const HybridModel model = withEquations(kRelay, countingRelayEquations, 2);
    for (double second : {0.5, 0.5 + 1e-12}) {
        // A second sample at the same time, or 1e-12 later, is the same instant: the input 0.9
        // flips x[3] from 0 to 1 with no integration.
        const Replay r = replay(model, {0.5, second}, {{0, 1, 0}, {0.9, 1, 0}});
        ASSERT_TRUE(r.done) << r.reason;
        EXPECT_EQ(r.rows[0], kRelayStart);
        EXPECT_EQ(r.rows[1], (Outputs{0.8, 0, 0, 1}));
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].time, second);  // the sample's own time
        EXPECT_EQ(r.events[0].before, kRelayStart);
        EXPECT_EQ(r.events[0].after, (Outputs{0.8, 0, 0, 1}));
    }
    EXPECT_EQ(derivativeCalls, 0);
}

TEST(HybridReplayTest, BackwardTimesAreMeasuredFromTheCurrentTime) {
    derivativeCalls = 0;
    const HybridModel model = withEquations(kRelay, countingRelayEquations, 2);
    // 1e-12 back is the same instant; the current time stays at 1, so the
    // next step back, 1e-12 from the previous sample, is 2e-12 from it.
    const Replay r = replay(model, {1.0, 1.0 - 1e-12, 1.0 - 2e-12, 2.0}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}});
    // The failure stops at the third sample, so the sample at 2.0 is never reached and no
    // derivative is evaluated.
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.reason, "hybrid time moved backwards");
    EXPECT_EQ(r.rows[0], kRelayStart);
    EXPECT_EQ(r.rows[1], kRelayStart);
    expectUnwrittenFrom(r, 2);
    EXPECT_EQ(derivativeCalls, 0);
}

TEST(HybridReplayTest, NonFiniteTimesAreRefused) {
    for (double bad : {kNaN, kInf, -kInf}) {
        // A bad first time fails before any row is written.
        const Replay first = replay(kRelay, {bad, 1.0}, {{0, 1, 0}, {0, 1, 0}});
        EXPECT_FALSE(first.done);
        EXPECT_EQ(first.reason, "invalid hybrid time");
        expectUnwrittenFrom(first, 0);

        // A bad third time keeps the rows and the event produced by the first two samples.
        const Replay later = replay(kRelay, {0.0, 0.0, bad}, {{0, 1, 0}, {0.9, 1, 0}, {0, 1, 0}});
        EXPECT_FALSE(later.done);
        EXPECT_EQ(later.reason, "invalid hybrid time");
        EXPECT_EQ(later.rows[1], (Outputs{0.8, 0, 0, 1}));
        expectUnwrittenFrom(later, 2);
        EXPECT_EQ(later.events.size(), 1u);  // recorded before the failure, kept
    }
}

TEST(HybridReplayTest, ThreePositionsFollowTheInputAtOneInstant) {
    // At one instant the input 0.4 gives +1, -0.4 gives -1, 0.15 returns to 0 and 0.3 keeps 0, so
    // three changes are recorded and the second goes from 1 to -1.
    const Replay r = replay(kThreePosition, {0, 0, 0, 0, 0},
                            {{0, 1, 0}, {0.4, 1, 0}, {-0.4, 1, 0}, {0.15, 1, 0}, {0.3, 1, 0}});
    ASSERT_TRUE(r.done) << r.reason;
    const double positions[] = {0, 1, -1, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(r.rows[k][3], positions[k]) << k;
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1].before[3], 1.0);
    EXPECT_EQ(r.events[1].after[3], -1.0);
}

TEST(HybridReplayTest, InputEventsThatNeverSettleStopAfterFortyResets) {
    const HybridModel model = withEquations(kRelay, togglingEquations, 1);
    // Row 0 is written; the endless resets at the second sample leave row 1 unwritten after forty
    // events.
    const Replay r = replay(model, {0, 0}, {{0, 1, 0}, {1, 1, 0}});
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.reason, "hybrid input event iteration limit exceeded");
    EXPECT_EQ(r.events.size(), 40u);
    EXPECT_EQ(r.rows[0], kRelayStart);
    expectUnwrittenFrom(r, 1);
}

TEST(HybridReplayTest, ResetLeavingANonFiniteStateFails) {
    const HybridModel model = withEquations(kRelay, poisoningEquations, 2);
    // No event is recorded for a reset that left a non-finite balance, and its row stays
    // unwritten.
    const Replay r = replay(model, {0, 0}, {{0, 1, 0}, {0.9, 1, 0}});
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.reason, "hybrid reset failed");
    EXPECT_TRUE(r.events.empty());
    expectUnwrittenFrom(r, 1);
}

TEST(HybridReplayTest, NonFiniteOutputFails) {
    HybridModel model = kRelay;
    // An infinite initial state value is already caught at the first output, before row 0 is
    // written.
    model.initialState[1] = kInf;
    const Replay r = replay(model, {0}, {{0, 1, 0}});
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.reason, "non-finite hybrid output");
    expectUnwrittenFrom(r, 0);
}

TEST(HybridReplayTest, HybridApplyRecordsOnlyChangesAndIgnoresUnknownIndices) {
    std::vector<HybridEvent> events;
    const Inputs u{0.9, 1, 0};
    HybridContext context{u.data(), &events, &kRelay};
    std::array<double, 4> x{0.8, 0.1, 0.2, 0};

    // The relay has two indicators, so the indices -1, 2 and 7 lie outside them and change
    // nothing.
    const int unknown[] = {-1, 2, 7};
    EXPECT_EQ(hybrid_apply(1.0, x.data(), 4, unknown, 3, &context), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(x[3], 0.0);

    const int unchanged[] = {1};  // switching off: its condition does not hold
    EXPECT_EQ(hybrid_apply(1.0, x.data(), 4, unchanged, 1, &context), 1);
    EXPECT_TRUE(events.empty());

    // Both indices with u[0] = 0.9 turn the switch on; the single event holds the time 1.5 and the
    // outputs before and after.
    const int on[] = {0, 1};
    EXPECT_EQ(hybrid_apply(1.5, x.data(), 4, on, 2, &context), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 1.5);
    EXPECT_EQ(events[0].before, (Outputs{0.8, 0.1, 0.2, 0}));
    EXPECT_EQ(events[0].after, (Outputs{0.8, 0.1, 0.2, 1}));

    // Without an event list the reset still runs.
    context.events = nullptr;
    const Inputs off{0.1, 1, 0};
    context.currentInputs = off.data();
    // With u[0] = 0.1 the reset turns the switch back off, and the list still holds its one event.
    EXPECT_EQ(hybrid_apply(2.0, x.data(), 4, on, 2, &context), 1);
    EXPECT_EQ(x[3], 0.0);
    EXPECT_EQ(events.size(), 1u);
}

TEST(HybridReplayTest, IndicatorsCallbackWritesTheModelsCount) {
    const Inputs u{0.65, 1, 0};
    HybridContext context{u.data(), nullptr, &kRelay};
    const std::array<double, 4> x{0.8, 0, 0, 0};
    std::array<double, 3> g{kUnwritten, kUnwritten, kUnwritten};
    // Exactly the model's two indicators are written, and the third slot keeps its marker; at u[0]
    // = 0.65 the first is -1 and the second 1.
    hybrid_indicators(0.0, x.data(), 4, g.data(), 3, &context);
    EXPECT_EQ(g, (std::array<double, 3>{-1.0, 1.0, kUnwritten}));
}

TEST(HybridReplayTest, InputChangeAfterAnIntervalFlipsOnlyTheSwitch) {
    // Integrating from 0 to 0.2 moves the balance, and the input change at 0.2 then alters only
    // x[3].
    const Replay r = replay(kRelay, {0.0, 0.1, 0.2}, {{0, 1, 0}, {0, 1, 0}, {0.9, 1, 0}});
    ASSERT_TRUE(r.done) << r.reason;
    ASSERT_EQ(r.events.size(), 1u);
    const HybridEvent& e = r.events[0];
    EXPECT_EQ(e.time, 0.2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.after[i], e.before[i]) << i;
    EXPECT_EQ(e.before[3], 0.0);
    EXPECT_EQ(e.after[3], 1.0);
    EXPECT_EQ(r.rows[2], e.after);
    EXPECT_NE(r.rows[1], kRelayStart);  // the balance moved in between
}

TEST(HybridReplayTest, RuntimeFailureKeepsTheRuntimesText) {
    // The inputs are taken as they come: a NaN supply reaches the derivatives.
    const Replay r = replay(kRelay, {0.0, 1.0}, {{0, kNaN, 0}, {0, 1, 0}});
    EXPECT_FALSE(r.done);
    EXPECT_FALSE(r.reason.empty());
    // The replay's reason is the runtime's last error text, not a text of its own; row 0 is
    // written before the failure.
    EXPECT_EQ(r.reason, kalmo_model_solver_last_error());
    EXPECT_EQ(r.rows[0], kRelayStart);
    expectUnwrittenFrom(r, 1);
}

}  // namespace
}  // namespace kalmo::models
