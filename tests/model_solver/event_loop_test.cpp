// Integration with state events: location, merging, look-ahead, chattering,
// the event cap, traces and the failure texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

using kalmo_test::CallCount;
using kalmo_test::Sample;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEventTolerance = 1e-9;  // the default

const std::string kAdvice =
    ". Add deadband/hysteresis or a stop condition to the model's when/reinit logic, or adjust discrete event "
    "settings.";

// y' = -1.
void fall(double, const double*, int, double* dx, void*) { dx[0] = -1.0; }

struct Event {
    double t;
    std::vector<int> fired;
};

// Event side of a test model: indicators computed by a plain function, each
// reinit recorded and then setting y to resetTo (NaN: leave it). With
// disarmFired an indicator that fired stays at -1 afterwards, as a model's
// switching state would keep it.
struct EventModel {
    double (*indicator)(int i, double t, double y) = nullptr;
    double resetTo = 1.0;
    int reinitResult = 1;
    bool disarmFired = false;
    std::vector<int> disarmed;
    std::vector<Event> events;
    int indicatorCalls = 0;
};

void indicators(double t, const double* x, int, double* g, int ng, void* user) {
    auto* model = static_cast<EventModel*>(user);
    ++model->indicatorCalls;
    for (int i = 0; i < ng; ++i) {
        EXPECT_EQ(g[i], 1.0);  // preset by the runtime
        const bool off = std::find(model->disarmed.begin(), model->disarmed.end(), i) != model->disarmed.end();
        g[i] = off ? -1.0 : model->indicator(i, t, x[0]);
    }
}

int reinit(double t, double* x, int, const int* fired, int count, void* user) {
    auto* model = static_cast<EventModel*>(user);
    model->events.push_back(Event{t, std::vector<int>(fired, fired + count)});
    if (model->disarmFired) model->disarmed.insert(model->disarmed.end(), fired, fired + count);
    if (!std::isnan(model->resetTo)) x[0] = model->resetTo;
    return model->reinitResult;
}

double sawtoothIndicator(int, double, double y) { return y; }

KalmoModelSolverOptions options(const char* solver) {
    KalmoModelSolverOptions o{};
    o.solver = solver;
    o.detectChattering = 1;
    return o;
}

// Integrates y' = -1 from y(0) = 1 over [0, tEnd] with the model's events.
int runFall(const KalmoModelSolverOptions* o, EventModel& model, int ng, double h, double tEnd, double& y,
            std::vector<Sample>* trace = nullptr) {
    const double y0[1] = {1.0};
    double out[1] = {kNaN};
    const int result =
        trace == nullptr
            ? kalmo_model_solver_integrate_events(o, fall, nullptr, indicators, reinit, &model, ng, y0, 1, 0.0, h,
                                                  tEnd, out)
            : kalmo_model_solver_integrate_events_trace(o, fall, nullptr, indicators, reinit, &model, ng, y0, 1, 0.0,
                                                        h, tEnd, out, kalmo_test::collect, trace);
    y = out[0];
    return result;
}

TEST(EventLoop, SawtoothFiresAtEachTooth) {
    for (const auto& [method, h] : {std::pair{"ode45", 0.1}, std::pair{"rk4", 0.1}}) {
        const KalmoModelSolverOptions o = options(method);
        EventModel model;
        model.indicator = sawtoothIndicator;
        double y = 0.0;
        ASSERT_EQ(runFall(&o, model, 1, h, 3.5, y), 1) << kalmo_model_solver_last_error();
        EXPECT_STREQ(kalmo_model_solver_last_error(), "");
        ASSERT_EQ(model.events.size(), 3u) << method;
        double previous = 0.0;
        for (const Event& e : model.events) {
            // Each tooth lasts one time unit from the previous reset; the
            // located time never lies before the crossing.
            EXPECT_GE(e.t, previous + 1.0) << method;
            EXPECT_LE(e.t, previous + 1.0 + kEventTolerance) << method;
            EXPECT_EQ(e.fired, std::vector<int>{0});
            previous = e.t;
        }
        EXPECT_NEAR(y, 1.0 - (3.5 - previous), 1e-12) << method;
        EXPECT_NEAR(y, 0.5, 4 * kEventTolerance) << method;
    }
}

TEST(EventLoop, StopsAfterMaxEventsWhenTimeIsLeft) {
    KalmoModelSolverOptions o = options("ode45");
    o.maxEvents = 2;
    EventModel model;
    model.indicator = sawtoothIndicator;
    double y = 0.0;
    ASSERT_EQ(runFall(&o, model, 1, 0.1, 3.5, y), 0);
    EXPECT_EQ(kalmo_model_solver_last_error(),
              "solver ode45 failed in [2, 3.5]: event chattering detected: maximum event count exceeded; "
              "handledEvents=2, maxEvents=2, when=#0" + kAdvice);
    EXPECT_EQ(model.events.size(), 2u);
    EXPECT_TRUE(std::isnan(y));  // xOut untouched

    // The last allowed event may still end the run when it lies at the end
    // time: "rk4" steps to just before t = 1, then over the crossing to the
    // end, and that bracket is already shorter than the event tolerance.
    KalmoModelSolverOptions rk4 = options("rk4");
    rk4.maxEvents = 1;
    model.events.clear();
    const double tEnd = 1.0 + 0.5 * kEventTolerance;
    ASSERT_EQ(runFall(&rk4, model, 1, 0.1, tEnd, y), 1) << kalmo_model_solver_last_error();
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].t, tEnd);
    EXPECT_EQ(y, 1.0);
}

TEST(EventLoop, DetectsChatteringAtTheTwentyFirstRepeat) {
    KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.indicator = sawtoothIndicator;
    model.resetTo = 1e-12;  // the reinit puts y just above zero, so it falls again at once
    double y = 0.0;
    ASSERT_EQ(runFall(&o, model, 1, 0.1, 3.5, y), 0);
    EXPECT_EQ(kalmo_model_solver_last_error(),
              "solver ode45 failed in [1, 3.5]: event chattering detected: same when condition repeatedly triggered "
              "with near-zero time interval; handledEvents=20, maxEvents=1000, when=#0" + kAdvice);
    EXPECT_EQ(model.events.size(), 20u);

    // Without the check only the cap stops it.
    o.detectChattering = 0;
    o.maxEvents = 50;
    model.events.clear();
    ASSERT_EQ(runFall(&o, model, 1, 0.1, 3.5, y), 0);
    EXPECT_EQ(kalmo_model_solver_last_error(),
              "solver ode45 failed in [1, 3.5]: event chattering detected: maximum event count exceeded; "
              "handledEvents=50, maxEvents=50, when=#0" + kAdvice);
    EXPECT_EQ(model.events.size(), 50u);
}

TEST(EventLoop, MergesCrossingsWithinTheEventTolerance) {
    // y falls through 0.5 at t = 0.5: indicator 1 there, indicator 0 half an
    // event tolerance later, indicator 2 (y = 0.4) a tenth later.
    const KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.resetTo = kNaN;
    model.disarmFired = true;
    model.indicator = [](int i, double, double y) {
        return i == 0 ? y - 0.5 + 0.5e-9 : i == 1 ? y - 0.5 : y - 0.4;
    };
    double y = 0.0;
    ASSERT_EQ(runFall(&o, model, 3, 0.1, 1.0, y), 1) << kalmo_model_solver_last_error();
    ASSERT_EQ(model.events.size(), 2u);
    EXPECT_EQ(model.events[0].fired, (std::vector<int>{0, 1}));
    EXPECT_NEAR(model.events[0].t, 0.5, 2 * kEventTolerance);
    EXPECT_EQ(model.events[1].fired, std::vector<int>{2});
    EXPECT_NEAR(model.events[1].t, 0.6, 2 * kEventTolerance);
    EXPECT_NEAR(y, 0.0, 1e-12);
}

TEST(EventLoop, LookAheadAddsAnIndexThatFallsJustAfterTheEvent) {
    // Indicator 1 dips below zero only within 5e-9 of t = 0.5, so no sample
    // sees it; it joins because it is down at tE + eventTolerance.
    const KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.resetTo = kNaN;
    model.disarmFired = true;
    model.indicator = [](int i, double t, double y) { return i == 0 ? y - 0.5 : std::abs(t - 0.5) - 5e-9; };
    double y = 0.0;
    ASSERT_EQ(runFall(&o, model, 2, 0.1, 1.0, y), 1) << kalmo_model_solver_last_error();
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].fired, (std::vector<int>{0, 1}));
}

// Indicators whose crossings lie a distance of the order of d apart, below
// the event tolerance: the first event applies them, and none comes back at
// its own crossing unless its indicator has been above zero again since. The
// state (x, v) moves as x' = v, v' = 0 at unit speed, falling from 1 or
// rising from 0, and reaches 0.5 at t0 + 0.5. Far from zero a unit in the
// last place of t is larger than the distance of the crossings, and states
// integrated from different bracket starts drift against t by more.
struct Crossing {
    double t;
    std::vector<int> fired;
    std::vector<int> optional = {};  // indices that may fire there as well, once
};

struct CloseCrossingCase {
    const char* name;
    bool rising;  // v = 1 from x = 0, else v = -1 from x = 1
    int ng;
    double (*indicator)(int i, double d, double x);
    // What the reinit does beyond recording, given the number of events
    // before it; null: nothing.
    void (*act)(double* x, std::size_t before);
    std::vector<double> starts;
    double span;
    // Expected crossings, at times after the start: the indices applied
    // there, each once.
    std::vector<Crossing> crossings;
    // Each crossing's indices in one event; else possibly in events a few
    // event tolerances apart.
    bool together;
};

struct CloseCrossingModel {
    const CloseCrossingCase* c;
    double d;
    std::vector<Event> events;
};

// The indices applied by the events within near of t, ascending.
std::vector<int> firedNear(const std::vector<Event>& events, double t, double near) {
    std::vector<int> fired;
    for (const Event& e : events) {
        if (std::abs(e.t - t) <= near) fired.insert(fired.end(), e.fired.begin(), e.fired.end());
    }
    std::sort(fired.begin(), fired.end());
    return fired;
}

TEST(EventLoop, ACrossingMergedIntoAnEarlierEventDoesNotFireAgain) {
    const std::vector<double> atZero{0.0};
    const std::vector<double> nearAndFar{0.0, 1e6, 1e9};
    const auto reverseTwice = [](double* x, std::size_t before) {
        if (before < 2) x[1] = -x[1];
    };
    const CloseCrossingCase cases[] = {
        {"rising state, first index first", true, 2,
         [](int i, double d, double x) { return i == 0 ? 0.5 - x : 0.5 + d - x; }, nullptr, atZero, 1.0,
         {{0.5, {0, 1}}}, true},
        {"falling state, second index first", false, 2,
         [](int i, double d, double x) { return i == 0 ? x - 0.5 + d : x - 0.5; }, nullptr, atZero, 1.0,
         {{0.5, {0, 1}}}, true},
        // The third indicator rises through zero at the same time: never an event.
        {"with a rising indicator", true, 3,
         [](int i, double d, double x) { return i == 0 ? 0.5 - x : i == 1 ? 0.5 + d - x : x - 0.5; }, nullptr,
         atZero, 1.0, {{0.5, {0, 1}}}, true},
        // Each reinit sends both indicators above zero again: every tooth
        // fires once, with both indices.
        {"sawtooth", false, 2, [](int i, double d, double x) { return i == 0 ? x - 0.5 : x - 0.5 + d; },
         [](double* x, std::size_t) { x[0] = 1.0; }, atZero, 1.75, {{0.5, {0, 1}}, {1.0, {0, 1}}, {1.5, {0, 1}}}, true},
        // Three crossings 3d and 4d apart, far from zero too.
        {"three indicators, rising state", true, 3,
         [](int i, double d, double x) { return 0.5 + (i == 0 ? 0.0 : i == 1 ? 3.0 : 7.0) * d - x; }, nullptr,
         nearAndFar, 1.0, {{0.5, {0, 1, 2}}}, false},
        {"three indicators, falling state", false, 3,
         [](int i, double d, double x) { return x - 0.5 + (i == 0 ? 0.0 : i == 1 ? 3.0 : 7.0) * d; }, nullptr,
         nearAndFar, 1.0, {{0.5, {0, 1, 2}}}, false},
        // The first two events reverse the motion. Back from 0.5, indicator 1
        // turns away before its own crossing, which an event that merged it
        // applied ahead of time; the third indicator turns the state forward
        // again at 0.25 from 0.5, and both crossings at 0.5 are new ones.
        {"motion reversed before the second crossing, rising state", true, 3,
         [](int i, double d, double x) { return i == 0 ? 0.5 - x : i == 1 ? 0.5 + d - x : x - 0.25; }, reverseTwice,
         nearAndFar, 1.1, {{0.5, {0}, {1}}, {0.75, {2}}, {1.0, {0, 1}}}, false},
        {"motion reversed before the second crossing, falling state", false, 3,
         [](int i, double d, double x) { return i == 0 ? x - 0.5 : i == 1 ? x - 0.5 + d : 0.75 - x; }, reverseTwice,
         nearAndFar, 1.1, {{0.5, {0}, {1}}, {0.75, {2}}, {1.0, {0, 1}}}, false},
    };
    const auto derivative = [](double, const double* x, int, double* dx, void*) {
        dx[0] = x[1];
        dx[1] = 0.0;
    };
    const auto indicator = [](double, const double* x, int, double* g, int ng, void* user) {
        const auto* model = static_cast<CloseCrossingModel*>(user);
        for (int i = 0; i < ng; ++i) g[i] = model->c->indicator(i, model->d, x[0]);
    };
    const auto record = [](double t, double* x, int, const int* fired, int count, void* user) {
        auto* model = static_cast<CloseCrossingModel*>(user);
        model->events.push_back(Event{t, std::vector<int>(fired, fired + count)});
        if (model->c->act != nullptr) model->c->act(x, model->events.size() - 1);
        return 1;
    };
    for (const CloseCrossingCase& c : cases) {
        for (const double t0 : c.starts) {
            // Event times are compared within some tens of units in the last place of t0.
            const double near = 1e-7 + 1e-14 * t0;
            for (const double d : {1e-12, 1e-10}) {
                for (const char* method : {"rk4", "ode45", "ode23s", "ode45s", "lsodar", "ida", "ddaskr", "auto"}) {
                    std::ostringstream label;
                    label << c.name << " " << method << " t0=" << t0 << " d=" << d;
                    const KalmoModelSolverOptions o = options(method);
                    CloseCrossingModel model{&c, d, {}};
                    const double x0[2] = {c.rising ? 0.0 : 1.0, c.rising ? 1.0 : -1.0};
                    double out[2] = {kNaN, kNaN};
                    const double h = std::string_view(method) == "rk4" ? 0.01 : 0.0;
                    ASSERT_EQ(kalmo_model_solver_integrate_events(&o, derivative, &model, indicator, record, &model,
                                                                  c.ng, x0, 2, t0, h, t0 + c.span, out),
                              1)
                        << label.str() << ": " << kalmo_model_solver_last_error();
                    for (const Crossing& crossing : c.crossings) {
                        std::vector<int> fired = firedNear(model.events, t0 + crossing.t, near);
                        for (const int i : crossing.optional) {
                            if (std::count(fired.begin(), fired.end(), i) == 1) std::erase(fired, i);
                        }
                        EXPECT_EQ(fired, crossing.fired) << label.str() << " at " << crossing.t;
                    }
                    // None elsewhere.
                    for (const Event& e : model.events) {
                        EXPECT_TRUE(std::any_of(c.crossings.begin(), c.crossings.end(), [&](const Crossing& crossing) {
                            return std::abs(e.t - (t0 + crossing.t)) <= near;
                        })) << label.str() << " at " << e.t - t0;
                    }
                    if (c.together) {
                        EXPECT_EQ(model.events.size(), c.crossings.size()) << label.str();
                    }
                }
            }
        }
    }
}

TEST(EventLoop, MergedCloseCrossingsKeepBouncingAndChattering) {
    // A ball dropped from height 1 under gravity 2 bounces with half its
    // speed at t = 1, 2 and 2.5; indicators h and h + d. Each bounce sends
    // the ball up, so both indicators fall again at the next one.
    struct Ball {
        double d;
        std::vector<Event> events;
    };
    const auto motion = [](double, const double* x, int, double* dx, void*) {
        dx[0] = x[1];
        dx[1] = -2.0;
    };
    const auto heights = [](double, const double* x, int, double* g, int, void* user) {
        g[0] = x[0];
        g[1] = x[0] + static_cast<Ball*>(user)->d;
    };
    const auto bounce = [](double t, double* x, int, const int* fired, int count, void* user) {
        static_cast<Ball*>(user)->events.push_back(Event{t, std::vector<int>(fired, fired + count)});
        x[1] = -0.5 * x[1];
        return 1;
    };
    // The reinit puts the state just above both crossings again: the merged
    // pair chatters and the twenty-first repeat fails.
    const auto bump = [](double t, double* x, int, const int* fired, int count, void* user) {
        static_cast<Ball*>(user)->events.push_back(Event{t, std::vector<int>(fired, fired + count)});
        x[0] = 3e-10;
        return 1;
    };
    for (const double d : {1e-12, 1e-10}) {
        for (const char* method : {"rk4", "ode45", "ode23s", "ode45s", "lsodar", "ida", "ddaskr", "auto"}) {
            // Steps short enough that none jumps over a whole flight.
            KalmoModelSolverOptions o = options(method);
            o.maxStep = 0.1;
            const double h = std::string_view(method) == "rk4" ? 0.01 : 0.0;
            const double x0[2] = {1.0, 0.0};
            double out[2] = {kNaN, kNaN};
            Ball ball{d, {}};
            ASSERT_EQ(kalmo_model_solver_integrate_events(&o, motion, nullptr, heights, bounce, &ball, 2, x0, 2, 0.0, h,
                                                          2.6, out),
                      1)
                << method << ": " << kalmo_model_solver_last_error();
            const double bounces[] = {1.0, 2.0, 2.5};
            ASSERT_EQ(ball.events.size(), 3u) << method << " d=" << d;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(ball.events[k].t, bounces[k], 1e-4) << method << " d=" << d;
                EXPECT_EQ(ball.events[k].fired, (std::vector<int>{0, 1})) << method << " d=" << d;
            }

            Ball chattering{d, {}};
            ASSERT_EQ(kalmo_model_solver_integrate_events(&o, motion, nullptr, heights, bump, &chattering, 2, x0, 2,
                                                          0.0, h, 2.6, out),
                      0)
                << method;
            EXPECT_NE(std::string(kalmo_model_solver_last_error())
                          .find("same when condition repeatedly triggered with near-zero time interval; "
                                "handledEvents=20, maxEvents=1000, when=#0,#1."),
                      std::string::npos)
                << method << ": " << kalmo_model_solver_last_error();
        }
    }
}

TEST(EventLoop, FiresOnlyOnAFallFromAboveZero) {
    // Indicator 0 rises through zero; indicator 1 starts below zero, rises
    // above it at 0.5 and falls back at 1.5; indicator 2 starts at exactly
    // zero and falls back to it at 1.
    const KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.resetTo = kNaN;
    model.indicator = [](int i, double t, double y) {
        return i == 0 ? 0.5 - y : i == 1 ? 0.25 - (t - 1.0) * (t - 1.0) : t * (1.0 - t);
    };
    double y = 0.0;
    ASSERT_EQ(runFall(&o, model, 3, 0.1, 2.0, y), 1) << kalmo_model_solver_last_error();
    ASSERT_EQ(model.events.size(), 2u);
    EXPECT_EQ(model.events[0].fired, std::vector<int>{2});
    EXPECT_NEAR(model.events[0].t, 1.0, 2 * kEventTolerance);
    EXPECT_EQ(model.events[1].fired, std::vector<int>{1});
    EXPECT_NEAR(model.events[1].t, 1.5, 2 * kEventTolerance);
}

TEST(EventLoop, EmptyIntervalEvaluatesTheIndicatorsOnce) {
    // Only an end equal to the start; one a unit in the last place later is
    // a span to integrate.
    for (double tEnd : {2.0}) {
        const KalmoModelSolverOptions o = options("ode45");
        EventModel model;
        model.indicator = sawtoothIndicator;
        CallCount count;
        std::vector<Sample> trace;
        const double y0[1] = {0.25};
        double out[1] = {0.0};
        ASSERT_EQ(kalmo_model_solver_integrate_events_trace(&o, kalmo_test::decay, &count, indicators, reinit, &model,
                                                            1, y0, 1, 2.0, 0.1, tEnd, out, kalmo_test::collect,
                                                            &trace),
                  1);
        EXPECT_EQ(out[0], 0.25);
        EXPECT_EQ(count.calls, 0);
        EXPECT_EQ(model.indicatorCalls, 1);
        ASSERT_EQ(trace.size(), 1u);
        EXPECT_EQ(trace[0].t, 2.0);
    }
}

TEST(EventLoop, WithoutEventCallbacksIsThePlainIntegration) {
    const KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.indicator = sawtoothIndicator;
    const double y0[1] = {1.0};
    const struct {
        KalmoModelSolverIndicator indicator;
        KalmoModelSolverReinit reinit;
        int ng;
    } cases[] = {{nullptr, reinit, 1}, {indicators, nullptr, 1}, {indicators, reinit, 0}};
    for (const auto& c : cases) {
        std::vector<Sample> withEvents, plain;
        double a[1], b[1];
        ASSERT_EQ(kalmo_model_solver_integrate_events_trace(&o, kalmo_test::still, nullptr, c.indicator, c.reinit,
                                                            &model, c.ng, y0, 1, 0.0, 1e-3, 1.0, a,
                                                            kalmo_test::collect, &withEvents),
                  1);
        ASSERT_EQ(kalmo_model_solver_integrate_trace(&o, kalmo_test::still, nullptr, y0, 1, 0.0, 1e-3, 1.0, b,
                                                     kalmo_test::collect, &plain),
                  1);
        EXPECT_EQ(withEvents.size(), 13u);
        EXPECT_EQ(withEvents.size(), plain.size());
        EXPECT_EQ(model.indicatorCalls, 0);
    }
}

// Runs x' = f from x(0) = 1 over [0, 1] with a trace and an indicator that
// never fires, so that only the segmenting shows.
int runQuietWithTrace(const KalmoModelSolverOptions& o, KalmoModelSolverDerivative f, void* user, double h,
                      double& out, std::vector<Sample>& trace) {
    EventModel model;
    model.indicator = [](int, double, double) { return 1.0; };
    const double y0[1] = {1.0};
    return kalmo_model_solver_integrate_events_trace(&o, f, user, indicators, reinit, &model, 1, y0, 1, 0.0, h, 1.0,
                                                     &out, kalmo_test::collect, &trace);
}

TEST(EventLoop, TraceRunsOde45InAHundredSegments) {
    CallCount count;
    std::vector<Sample> trace;
    double out = 0.0;
    // x' = 0 with a start step of 1: each segment of 0.01 is one accepted step.
    ASSERT_EQ(runQuietWithTrace(options("ode45"), kalmo_test::still, &count, 1.0, out, trace), 1);
    EXPECT_EQ(count.calls, 100 * 21);
    ASSERT_EQ(trace.size(), 201u);  // the start, then two samples per segment; no repeats
    for (std::size_t i = 1; i < trace.size(); ++i) EXPECT_NEAR(trace[i].t, 0.005 * double(i), 1e-12);
}

TEST(EventLoop, TraceDividesTheToleranceAmongTheSegments) {
    // x' = -50 x is stiff enough that the tolerance decides the steps: the run
    // must equal a chain of plain runs over the same segments with a
    // hundredth of the tolerance.
    const auto fast = [](double, const double* x, int, double* dx, void*) { dx[0] = -50.0 * x[0]; };
    KalmoModelSolverOptions o = options("ode45");
    o.tolerance = 1e-3;
    std::vector<Sample> trace;
    double withEvents = 0.0;
    ASSERT_EQ(runQuietWithTrace(o, fast, nullptr, 0.5, withEvents, trace), 1);

    const auto chain = [&](double tolerance) {
        KalmoModelSolverOptions plain = o;
        plain.tolerance = tolerance;
        double x[1] = {1.0};
        double t = 0.0;
        while (t < 1.0 - 1e-12) {
            double tSeg = std::min(t + 0.01, 1.0);
            if (1.0 - tSeg <= 1e-12) tSeg = 1.0;
            double next[1];
            EXPECT_EQ(kalmo_model_solver_integrate(&plain, fast, nullptr, x, 1, t, 0.5, tSeg, next), 1);
            x[0] = next[0];
            t = tSeg;
        }
        return x[0];
    };
    EXPECT_EQ(withEvents, chain(1e-5));
    EXPECT_NE(withEvents, chain(1e-3));
    EXPECT_NEAR(withEvents, std::exp(-50.0), 1e-12);
}

TEST(EventLoop, TraceRunsRk4InWholeSteps) {
    CallCount count;
    std::vector<Sample> trace;
    double out = 0.0;
    ASSERT_EQ(runQuietWithTrace(options("rk4"), kalmo_test::decay, &count, 0.003, out, trace), 1);
    // Segments of 4 steps (0.012): 83 whole ones, then 0.004 in steps of 0.003 and 0.001.
    EXPECT_EQ(count.calls, 4 * (83 * 4 + 2));
    ASSERT_EQ(trace.size(), 83u * 4 + 2 + 1);
    for (int k = 0; k <= 83; ++k) EXPECT_NEAR(trace[4 * k].t, 0.012 * k, 1e-12) << k;
    EXPECT_EQ(trace.back().t, 1.0);
    EXPECT_NEAR(out, std::exp(-1.0), 1e-10);
}

TEST(EventLoop, TraceShowsEachSampleOnceAndEventsAfterTheirReinit) {
    for (const char* method : {"ode45", "rk4"}) {
        const KalmoModelSolverOptions o = options(method);
        EventModel model;
        model.indicator = sawtoothIndicator;
        std::vector<Sample> trace;
        double y = 0.0;
        ASSERT_EQ(runFall(&o, model, 1, 0.1, 3.5, y, &trace), 1) << kalmo_model_solver_last_error();
        ASSERT_EQ(model.events.size(), 3u);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.front().t, 0.0);
        EXPECT_EQ(trace.front().x[0], 1.0);
        std::size_t eventSamples = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(trace[i].t, trace[i - 1].t + 1e-12) << method << " " << i;
            }
            // Nothing beyond a located bracket: y never shows below zero.
            EXPECT_GT(trace[i].x[0], 0.0) << method << " at t=" << trace[i].t;
            for (const Event& e : model.events) {
                if (trace[i].t == e.t) {
                    EXPECT_EQ(trace[i].x[0], 1.0);  // the state after the reinit
                    ++eventSamples;
                }
            }
        }
        EXPECT_EQ(eventSamples, 3u) << method;
        EXPECT_EQ(trace.back().t, 3.5);
        EXPECT_EQ(trace.back().x[0], y);
    }
}

struct FailureCase {
    const char* name;
    const char* method;
    double (*indicator)(int, double, double);
    double resetTo;
    int reinitResult;
    const char* text;
};

TEST(EventLoop, ReportsEachFailureWithItsText) {
    const FailureCase cases[] = {
        {"NaN indicator at the start", "ode45", [](int, double t, double) { return t == 0.0 ? kNaN : 1.0; }, 1.0, 1,
         "solver ode45 failed in [0, 3.5]: event indicator contains NaN or Inf"},
        {"NaN indicator at a sample", "ode45", [](int, double t, double) { return t > 0.3 ? kNaN : 1.0; }, 1.0, 1,
         "solver ode45 failed in [0, 3.5]: event indicator contains NaN or Inf"},
        {"NaN indicator after the reinit", "ode45",
         [](int, double t, double y) { return t > 0.5 && y == 1.0 ? kNaN : y; }, 1.0, 1,
         "solver ode45 failed in [1, 3.5]: event indicator contains NaN or Inf"},
        {"NaN indicator inside the bracket", "rk4",
         [](int, double t, double y) { return t > 0.54 && t < 0.56 ? kNaN : y - 0.45; }, 1.0, 1,
         "solver rk4 failed in [0.5, 0.6]: event indicator contains NaN or Inf"},
        {"reinit returns 0", "ode45", sawtoothIndicator, 1.0, 0, "solver ode45 failed in [1, 3.5]: event reinit failed"},
        {"reinit produces NaN", "ode45", sawtoothIndicator, std::numeric_limits<double>::infinity(), 1,
         "solver ode45 failed in [1, 3.5]: event reinit produced NaN or Inf"},
    };
    for (const FailureCase& c : cases) {
        const KalmoModelSolverOptions o = options(c.method);
        EventModel model;
        model.indicator = c.indicator;
        model.resetTo = c.resetTo;
        model.reinitResult = c.reinitResult;
        double y = 0.0;
        EXPECT_EQ(runFall(&o, model, 1, 0.1, 3.5, y), 0) << c.name;
        EXPECT_STREQ(kalmo_model_solver_last_error(), c.text) << c.name;
        EXPECT_TRUE(std::isnan(y)) << c.name;
    }
}

TEST(EventLoop, PassesOnTheIntegrationsFailureAndChecksArguments) {
    const KalmoModelSolverOptions o = options("ode45");
    EventModel model;
    model.indicator = sawtoothIndicator;
    const double y0[1] = {1.0}, bad[1] = {kNaN};
    double out[1];
    EXPECT_EQ(kalmo_model_solver_integrate_events(&o, kalmo_test::notANumber, nullptr, indicators, reinit, &model, 1,
                                                  y0, 1, 0.0, 0.1, 1.0, out),
              0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ode45): solver ode45 failed in [0, 1] status=NonFiniteValue message=function "
                 "returned NaN or Inf t=0 lastError=0 steps=0 rejected=0");
    const struct {
        KalmoModelSolverDerivative f;
        const double* x0;
        double* xOut;
        int n;
        double t0, tEnd;
        const char* text;
    } cases[] = {
        {nullptr, y0, out, 1, 0, 1, "solver derivative callback is null"},
        {fall, nullptr, out, 1, 0, 1, "solver initial state pointer is null"},
        {fall, y0, nullptr, 1, 0, 1, "solver result state pointer is null"},
        {fall, y0, out, 0, 0, 1, "solver state count must be positive"},
        {fall, y0, out, 1, kNaN, 1, "solver time range contains non-finite value"},
        {fall, y0, out, 1, 1, 0, "solver end time is earlier than start time"},
        {fall, bad, out, 1, 0, 1, "solver ode45 failed in [0, 1]: initial state contains NaN or Inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kalmo_model_solver_integrate_events(&o, c.f, nullptr, indicators, reinit, &model, 1, c.x0, c.n, c.t0,
                                                      0.1, c.tEnd, c.xOut),
                  0);
        EXPECT_STREQ(kalmo_model_solver_last_error(), c.text);
    }
    EXPECT_EQ(model.indicatorCalls, 1);  // only at the start of the first call
}

// y' = -y from y(0) = 1 with the indicator y - 0.5, which falls at ln 2; the
// indicator calls are bounded, so that a search that never ends fails instead.
struct HalfLife {
    int indicatorCalls = 0;
    std::vector<double> eventTimes;
    std::vector<double> eventStates;
};

TEST(EventLoop, LocationEndsWhenTheBracketCannotNarrow) {
    // A tolerance far below the spacing of doubles near ln 2, and no iteration
    // limit: the bracket shrinks to two neighbouring times, where the search ends.
    KalmoModelSolverOptions o = options("ode45");
    o.eventTolerance = 1e-20;
    o.maxEventIterations = std::numeric_limits<std::int32_t>::max();
    const auto halfLifeIndicator = [](double, const double* x, int, double* g, int, void* user) {
        if (++static_cast<HalfLife*>(user)->indicatorCalls > 2000) throw std::runtime_error("endless event search");
        g[0] = x[0] - 0.5;
    };
    const auto record = [](double t, double* x, int, const int*, int, void* user) {
        static_cast<HalfLife*>(user)->eventTimes.push_back(t);
        static_cast<HalfLife*>(user)->eventStates.push_back(x[0]);
        return 1;
    };
    HalfLife model;
    const double y0[1] = {1.0};
    double out[1] = {kNaN};
    ASSERT_EQ(kalmo_model_solver_integrate_events(&o, kalmo_test::decay, nullptr, halfLifeIndicator, record, &model,
                                                  1, y0, 1, 0.0, 0.1, 1.0, out),
              1)
        << kalmo_model_solver_last_error();
    ASSERT_EQ(model.eventTimes.size(), 1u);
    EXPECT_NEAR(model.eventTimes[0], std::log(2.0), 1e-5);
    EXPECT_LE(model.eventStates[0], 0.5);  // the located time is the bracket's end at or below zero
    EXPECT_NEAR(out[0], std::exp(-1.0), 1e-5);
}

TEST(EventLoop, LetsCallbackExceptionsLeave) {
    const KalmoModelSolverOptions o = options("ode45");
    const double y0[1] = {1.0};
    double out[1];
    const auto throwingIndicator = [](double, const double*, int, double*, int, void*) {
        throw std::runtime_error("indicator");
    };
    const auto throwingReinit = [](double, double*, int, const int*, int, void*) -> int {
        throw std::runtime_error("reinit");
    };
    const auto throwingTrace = [](double t, const double*, int, void*) {
        if (t > 0.5) throw std::runtime_error("trace");
    };
    EventModel model;
    model.indicator = sawtoothIndicator;
    EXPECT_THROW(kalmo_model_solver_integrate_events(&o, fall, nullptr, throwingIndicator, reinit, &model, 1, y0, 1,
                                                     0.0, 0.1, 3.5, out),
                 std::runtime_error);
    EXPECT_THROW(kalmo_model_solver_integrate_events(&o, fall, nullptr, indicators, throwingReinit, &model, 1, y0, 1,
                                                     0.0, 0.1, 3.5, out),
                 std::runtime_error);
    EXPECT_THROW(kalmo_model_solver_integrate_events_trace(&o, fall, nullptr, indicators, reinit, &model, 1, y0, 1,
                                                           0.0, 0.1, 3.5, out, throwingTrace, nullptr),
                 std::runtime_error);
}

}  // namespace
