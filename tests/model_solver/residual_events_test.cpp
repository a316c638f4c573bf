// The event record of DAE residual runs: its settings, the guarded callback
// calls, the event cap, the chattering rule and the once-only publishing.
#include "kalmo_residual_events.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Model {
    int reinitCalls = 0;
    int reinitResult = 1;
    bool reinitThrows = false;
    bool reinitMakesNaN = false;
    bool indicatorThrows = false;
    double indicatorValue = 0.5;
    std::vector<std::vector<int>> firedSeen;
};

// Writes the model's value into the first indicator only; the others keep
// what the caller passed in.
void firstIndicator(double, const double*, int, double* g, int, void* user) {
    auto* m = static_cast<Model*>(user);
    if (m->indicatorThrows) throw std::runtime_error("indicator broke");
    g[0] = m->indicatorValue;
}

int countingReinit(double, double* y, int n, const int* fired, int count, void* user) {
    auto* m = static_cast<Model*>(user);
    ++m->reinitCalls;
    m->firedSeen.emplace_back(fired, fired + count);
    if (m->reinitThrows) throw 7;
    if (m->reinitMakesNaN) y[n - 1] = kNaN;
    else y[0] += 1.0;
    return m->reinitResult;
}

struct Published {
    std::vector<double> times;
    std::vector<double> firsts;  // the first state value of each sample
    bool throws = false;
};

void recordTrace(double t, const double* y, int, void* user) {
    auto* p = static_cast<Published*>(user);
    if (p->throws) throw std::runtime_error("trace broke");
    p->times.push_back(t);
    p->firsts.push_back(y[0]);
}

KalmoModelSolverOptions options(int maxEvents, int detectChattering, double eventTolerance = 0.0) {
    KalmoModelSolverOptions o{};
    o.solver = "ida";
    o.maxEvents = maxEvents;
    o.detectChattering = detectChattering;
    o.eventTolerance = eventTolerance;
    return o;
}

TEST(ResidualEvents, BuildsItsSettingsFromTheOptionsAndTheSpan) {
    struct Case {
        const char* name;
        bool nullOptions;
        KalmoModelSolverOptions o;
        double t0, t1;
        int maxEvents;
        bool chatterCheck;
        double window;
    };
    const Case cases[] = {
        {"null options", true, {}, 0.0, 1.0, 1000, true, 1e-8},
        {"zero fields mean defaults", false, options(0, 0, 0.0), 0.0, 1.0, 1000, false, 1e-8},
        {"own cap and tolerance", false, options(2, 1, 1e-6), 0.0, 1.0, 2, true, 1e-5},
        {"non-finite tolerance", false, options(-3, 1, kNaN), 0.0, 1.0, 1000, true, 1e-8},
        {"large times widen the window to the round-off of a time", false, options(5, 1, 1e-30), -2e6, 1e5, 5,
         true, std::numeric_limits<double>::epsilon() * 2e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        const KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 3, c.nullOptions ? nullptr : &c.o, c.t0,
                                    c.t1, nullptr, nullptr);
        EXPECT_EQ(e.nIndicators, 3);
        EXPECT_EQ(e.maxEvents, c.maxEvents);
        EXPECT_EQ(e.chatterCheck, c.chatterCheck);
        EXPECT_DOUBLE_EQ(e.chatterWindow, c.window);
        EXPECT_TRUE(std::isnan(e.lastEventT));
        EXPECT_EQ(e.lastPublishedT, -std::numeric_limits<double>::infinity());
        EXPECT_EQ(e.eventCount, 0);
        EXPECT_FALSE(e.applied);
        EXPECT_TRUE(e.message.empty());
    }
}

TEST(ResidualEvents, EvaluateLeavesTheBufferUnfilledAndGuardsTheCallback) {
    Model m;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 2, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double y[1] = {0.0};
    double g[2] = {0.0, -4.0};
    EXPECT_TRUE(e.evaluate(0.0, y, 1, g));
    EXPECT_EQ(g[0], 0.5);
    EXPECT_EQ(g[1], -4.0);  // never pre-filled with 1.0 on this path

    g[1] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(e.evaluate(0.0, y, 1, g));
    EXPECT_EQ(e.message, "DAE event indicator contains NaN or Inf");

    m.indicatorThrows = true;
    g[1] = 0.0;
    EXPECT_FALSE(e.evaluate(0.0, y, 1, g));
    EXPECT_EQ(e.message, "DAE event indicator callback failed");
}

TEST(ResidualEvents, TheSearchSeesAZeroAsJustBelowIt) {
    Model m;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 4, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double y[1] = {0.0};
    for (const double zero : {0.0, -0.0}) {
        m.indicatorValue = zero;
        double g[4] = {0.0, 1e-300, -1e-300, -0.0};
        ASSERT_TRUE(e.evaluateForSearch(0.0, y, 1, g));
        EXPECT_EQ(g[0], KalmoResidualEvents::kBelowZero);
        EXPECT_EQ(g[1], 1e-300);
        EXPECT_EQ(g[2], -1e-300);
        EXPECT_EQ(g[3], KalmoResidualEvents::kBelowZero);
    }
    EXPECT_LT(KalmoResidualEvents::kBelowZero, 0.0);
    // A sign test by products still sees the change against small values.
    EXPECT_LT(KalmoResidualEvents::kBelowZero * 1e-100, 0.0);

    m.indicatorThrows = true;
    double g[4] = {};
    EXPECT_FALSE(e.evaluateForSearch(0.0, y, 1, g));
    EXPECT_EQ(e.message, "DAE event indicator callback failed");
}

// What fires at a root: a fall from above zero on the solution since the last
// restart to zero or below at the root.
TEST(ResidualEvents, AFallFiresFromAboveZeroSinceTheRestartOnly) {
    KalmoResidualEvents e(&firstIndicator, &countingReinit, nullptr, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double up[1] = {1e-16};
    const double zero[1] = {0.0};
    struct Case {
        const char* what;
        const double* atRestart;      // the restart state at tau 1
        double notedAt;               // where the solution was seen above zero after it (0: nowhere)
        double rootAt;
        double gRoot;
        bool fires;
    };
    const Case cases[] = {
        {"above at the restart, root later", up, 0.0, 2.0, 0.0, true},
        {"above at the restart, root at its own time", up, 0.0, 1.0, -1.0, true},
        {"above at the restart, not down at the root", up, 0.0, 2.0, 1e-300, false},
        {"zero at the restart, nothing since", zero, 0.0, 2.0, -1.0, false},
        {"zero at the restart, above before the root", zero, 1.5, 2.0, 0.0, true},
        {"zero at the restart, above only at the root's time", zero, 2.0, 2.0, 0.0, false},
        {"zero at the restart, above only after the root", zero, 3.0, 2.0, 0.0, false},
        {"zero at the restart, above at its time after a step", zero, 1.0, 2.0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e.restartAbove(1.0, c.atRestart);
        if (c.notedAt > 0.0) e.noteAbove(c.notedAt, up);
        EXPECT_EQ(e.fires(0, c.rootAt, c.gRoot), c.fires);
    }
    // A restart forgets what was seen before it.
    e.restartAbove(0.5, up);
    e.restartAbove(2.0, zero);
    EXPECT_FALSE(e.fires(0, 3.0, -1.0));
}

TEST(ResidualEvents, ResetAppliesUpToTheEventCap) {
    Model m;
    const KalmoModelSolverOptions o = options(2, 1);
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 2, &o, 0.0, 1.0, nullptr, nullptr);
    double y[2] = {0.0, 0.0};
    EXPECT_TRUE(e.reset(0.1, y, 2, {}));
    EXPECT_FALSE(e.applied);
    EXPECT_EQ(m.reinitCalls, 0);

    EXPECT_TRUE(e.reset(0.2, y, 2, {0, 1}));
    EXPECT_TRUE(e.applied);
    EXPECT_TRUE(e.reset(0.3, y, 2, {1}));
    EXPECT_EQ(e.eventCount, 2);
    EXPECT_EQ(e.lastEventT, 0.3);
    EXPECT_EQ(e.lastIndices, std::vector<std::int32_t>{1});
    EXPECT_EQ(m.firedSeen, (std::vector<std::vector<int>>{{0, 1}, {1}}));
    EXPECT_EQ(y[0], 2.0);

    EXPECT_FALSE(e.reset(0.4, y, 2, {0}));
    EXPECT_EQ(e.message, "DAE event chattering: maximum event count exceeded");
    EXPECT_EQ(m.reinitCalls, 2);
    EXPECT_EQ(e.eventCount, 2);
}

// Applies the same index set `count` times, each 1e-9 after the previous one.
int applyRepeats(KalmoResidualEvents& e, int count) {
    double y[1] = {0.0};
    for (int k = 0; k < count; ++k) {
        if (!e.reset(0.5 + 1e-9 * k, y, 1, {0})) return k;
    }
    return count;
}

TEST(ResidualEvents, TheTwentyFirstQuickRepeatOfOneSetIsChattering) {
    Model m;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    EXPECT_EQ(applyRepeats(e, 25), 20);  // events 1..20 pass, the 21st is refused
    EXPECT_EQ(e.message, "DAE event chattering: same when condition repeatedly triggered");
    EXPECT_EQ(e.eventCount, 20);
    EXPECT_EQ(m.reinitCalls, 20);

    // With the check off only the cap stops a chattering model.
    Model quiet;
    const KalmoModelSolverOptions off = options(0, 0);
    KalmoResidualEvents unchecked(&firstIndicator, &countingReinit, &quiet, 1, &off, 0.0, 1.0, nullptr, nullptr);
    EXPECT_EQ(applyRepeats(unchecked, 25), 25);
}

TEST(ResidualEvents, AnotherSetOrAWideGapRestartsTheRepeatCount) {
    Model m;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 2, nullptr, 0.0, 1.0, nullptr, nullptr);
    double y[1] = {0.0};
    ASSERT_EQ(applyRepeats(e, 15), 15);
    EXPECT_EQ(e.repeatCount, 14);
    ASSERT_TRUE(e.reset(0.5 + 15e-9, y, 1, {0, 1}));  // another set
    EXPECT_EQ(e.repeatCount, 0);
    ASSERT_TRUE(e.reset(0.5 + 16e-9, y, 1, {0}));
    ASSERT_TRUE(e.reset(0.6, y, 1, {0}));  // outside the window
    EXPECT_EQ(e.repeatCount, 0);
    ASSERT_TRUE(e.reset(0.6 + 1e-9, y, 1, {0}));
    EXPECT_EQ(e.repeatCount, 1);
}

TEST(ResidualEvents, ReinitFailuresLeaveTheirTexts) {
    struct Case {
        const char* name;
        int result;
        bool throws;
        bool makesNaN;
        const char* message;
    };
    const Case cases[] = {
        {"returns 0", 0, false, false, "DAE event reinit failed"},
        {"throws", 1, true, false, "DAE event reinit callback failed"},
        {"makes NaN", 1, false, true, "DAE event reinit produced NaN or Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.reinitResult = c.result;
        m.reinitThrows = c.throws;
        m.reinitMakesNaN = c.makesNaN;
        KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
        double y[2] = {1.0, 2.0};
        EXPECT_FALSE(e.reset(0.5, y, 2, {0}));
        EXPECT_EQ(e.message, c.message);
        EXPECT_TRUE(e.applied);  // the run is final once a reinit was attempted
        EXPECT_EQ(e.eventCount, 0);
        EXPECT_TRUE(std::isnan(e.lastEventT));
    }
}

TEST(ResidualEvents, PublishDeliversEachTimeOnceAndGuardsTheCallback) {
    Model m;
    Published p;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, &recordTrace, &p);
    const double y[1] = {0.0};
    for (double t : {0.0, 0.25, 0.25, 0.1, 0.5}) EXPECT_TRUE(e.publish(t, y, 1));
    EXPECT_EQ(p.times, (std::vector<double>{0.0, 0.25, 0.5}));
    EXPECT_EQ(e.lastPublishedT, 0.5);

    p.throws = true;
    EXPECT_FALSE(e.publish(0.75, y, 1));
    EXPECT_EQ(e.message, "DAE event trace callback failed");
    EXPECT_EQ(e.lastPublishedT, 0.5);

    KalmoResidualEvents silent(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    EXPECT_TRUE(silent.publish(0.3, y, 1));
    EXPECT_EQ(silent.lastPublishedT, -std::numeric_limits<double>::infinity());
}

// g0 = y0 - 1 and g1 = y1: after an event of index 0 at y0 = 1 its round-off
// floor is what four units in the last place of y0 make of it; index 1 did
// not fire and keeps none. The floor holds from the restart after the event
// to the next restart.
void offsetIndicators(double, const double* y, int, double* g, int, void*) {
    g[0] = y[0] - 1.0;
    g[1] = y[1];
}

TEST(ResidualEvents, AnIndicatorThatFiredRisesOnlyBeyondItsRoundOff) {
    KalmoResidualEvents e(&offsetIndicators, &countingReinit, nullptr, 2, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double y[2] = {1.0, 0.0};
    ASSERT_TRUE(e.measureFloors(0.5, y, 2, {0}));
    const double unit = std::nextafter(1.0, 2.0) - 1.0;
    EXPECT_DOUBLE_EQ(e.floors[0], 4.0 * unit);
    EXPECT_EQ(e.floors[1], 0.0);

    const double noise[2] = {unit, unit};
    e.restartAbove(1.0, noise);
    EXPECT_FALSE(e.wasAbove(0, 2.0));
    EXPECT_TRUE(e.wasAbove(1, 2.0));
    e.noteAbove(1.5, noise);
    EXPECT_FALSE(e.fires(0, 2.0, 0.0));
    const double risen[2] = {8.0 * unit, 0.0};
    e.noteAbove(1.6, risen);
    EXPECT_TRUE(e.fires(0, 2.0, 0.0));

    // The next restart has no floor of its own.
    e.restartAbove(3.0, noise);
    EXPECT_TRUE(e.fires(0, 3.0, 0.0));
}

// The state after an event waits until a later time is published or the run
// is flushed: another event at the same time replaces it, and a sample at
// that time (the state before it) is not delivered.
TEST(ResidualEvents, TheStateAfterAnEventIsHeldUntilNoOtherEventCanFollowAtItsTime) {
    Model m;
    Published p;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, &recordTrace, &p);
    const double before[1] = {1.0};
    const double afterOne[1] = {2.0};
    const double afterTwo[1] = {3.0};
    EXPECT_TRUE(e.publish(0.25, before, 1));
    EXPECT_TRUE(e.publishAfterEvent(0.5, afterOne, 1));
    EXPECT_TRUE(e.publish(0.5, before, 1));
    EXPECT_TRUE(e.publishAfterEvent(0.5, afterTwo, 1));
    EXPECT_EQ(p.times, std::vector<double>{0.25});
    EXPECT_TRUE(e.publish(0.75, before, 1));
    EXPECT_EQ(p.times, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(p.firsts, (std::vector<double>{1.0, 3.0, 1.0}));

    // Flushing delivers a held state once; an event at an earlier time than
    // one delivered is not published.
    EXPECT_TRUE(e.publishAfterEvent(0.9, afterOne, 1));
    EXPECT_TRUE(e.flush());
    EXPECT_TRUE(e.flush());
    EXPECT_TRUE(e.publishAfterEvent(0.8, afterTwo, 1));
    EXPECT_TRUE(e.flush());
    EXPECT_EQ(p.times, (std::vector<double>{0.25, 0.5, 0.75, 0.9}));

    // A throwing trace fails where the held state is delivered.
    EXPECT_TRUE(e.publishAfterEvent(1.0, afterOne, 1));
    p.throws = true;
    EXPECT_FALSE(e.flush());
    EXPECT_EQ(e.message, "DAE event trace callback failed");

    KalmoResidualEvents silent(&firstIndicator, &countingReinit, &m, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    EXPECT_TRUE(silent.publishAfterEvent(0.3, afterOne, 1));
    EXPECT_TRUE(silent.flush());
}

}  // namespace

namespace {

TEST(ResidualEvents, ACrossingIsConfirmedOnlyWhereItsIndicatorIsDown) {
    Model m;
    KalmoResidualEvents e(&firstIndicator, &countingReinit, &m, 3, nullptr, 0.0, 1.0, nullptr, nullptr);
    // Down for some of the located indices: those are applied.
    std::vector<std::int32_t> fired{0, 1, 2};
    const double someDown[3] = {-1e-9, 2e-9, 0.0};
    EXPECT_TRUE(e.confirmCrossing(someDown, fired));
    EXPECT_EQ(fired, (std::vector<std::int32_t>{0, 2}));

    // Down for none: no event three times in a row, then the event as
    // located, so that the run cannot keep coming back to it.
    const double allUp[3] = {1e-9, 1e-9, 1e-9};
    for (int attempt = 0; attempt < 3; ++attempt) {
        fired = {1};
        EXPECT_FALSE(e.confirmCrossing(allUp, fired)) << attempt;
    }
    fired = {1};
    EXPECT_TRUE(e.confirmCrossing(allUp, fired));
    EXPECT_EQ(fired, std::vector<std::int32_t>{1});

    // Another set of indices, or a confirmed crossing, starts the count afresh.
    fired = {1};
    EXPECT_FALSE(e.confirmCrossing(allUp, fired));
    fired = {1};
    EXPECT_FALSE(e.confirmCrossing(allUp, fired));
    fired = {2};
    EXPECT_FALSE(e.confirmCrossing(allUp, fired));
    fired = {0, 1};
    EXPECT_TRUE(e.confirmCrossing(someDown, fired));
    EXPECT_EQ(fired, std::vector<std::int32_t>{0});
    for (int attempt = 0; attempt < 3; ++attempt) {
        fired = {2};
        EXPECT_FALSE(e.confirmCrossing(allUp, fired)) << attempt;
    }
    EXPECT_EQ(m.reinitCalls, 0);  // judging applies nothing itself
}

}  // namespace
