// When the runtime takes two times for one: only when they are the same
// double; a computed time is judged within its round-off of a unit or two
// in the last place. A span far shorter than 1e-12 of its start time, or a
// span of 1e-11 near zero, is integrated to its very end by every method
// and through every entry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "step_control.h"
#include "test_models.h"

namespace {

using kalmo::endpointTolerance;
using kalmo::reachedTime;
using kalmo::reachedWithinRoundOff;
using kalmo::sameTime;

// The double that lies k units in the last place above t (t > 0).
double ulpsAbove(double t, int k) {
    for (int i = 0; i < k; ++i) t = std::nextafter(t, std::numeric_limits<double>::infinity());
    return t;
}

// The double that lies k units in the last place below t (t > 0).
double ulpsBelow(double t, int k) {
    for (int i = 0; i < k; ++i) t = std::nextafter(t, 0.0);
    return t;
}

TEST(SameTime, TwoDifferentDoublesAreTwoDifferentTimes) {
    for (const double t : {1e-300, 1e-11, 1.0, 3.5, 1.7e9, 1e300}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(sameTime(t, t));
        EXPECT_TRUE(sameTime(-t, -t));
        EXPECT_FALSE(sameTime(t, ulpsAbove(t, 1)));
        EXPECT_FALSE(sameTime(ulpsAbove(t, 1), t));
        EXPECT_FALSE(sameTime(t, -t));
        // A computed time may carry a unit or two of round-off, never more.
        EXPECT_TRUE(reachedWithinRoundOff(ulpsBelow(t, 1), t));
        EXPECT_FALSE(reachedWithinRoundOff(ulpsBelow(t, 3), t));
        EXPECT_GE(endpointTolerance(t, t), ulpsAbove(t, 1) - t);
        EXPECT_LT(endpointTolerance(t, t), 2.0 * (ulpsAbove(t, 1) - t));
    }
    EXPECT_TRUE(sameTime(0.0, 0.0));
    EXPECT_FALSE(sameTime(0.0, 1e-300));
    EXPECT_FALSE(reachedWithinRoundOff(0.0, 1e-300));
}

TEST(SameTime, ReachedMeansAtOrBeyond) {
    const double t1 = 1.7e9;
    EXPECT_TRUE(reachedTime(t1, t1));
    EXPECT_TRUE(reachedTime(t1 + 1.0, t1));
    EXPECT_FALSE(reachedTime(std::nextafter(t1, 0.0), t1));
    EXPECT_TRUE(reachedWithinRoundOff(std::nextafter(t1, 0.0), t1));
    EXPECT_TRUE(reachedWithinRoundOff(t1 + 1.0, t1));
    EXPECT_FALSE(reachedTime(t1 - 1e-4, t1));
    EXPECT_FALSE(reachedWithinRoundOff(t1 - 1e-4, t1));
    EXPECT_FALSE(reachedTime(0.0, 5e-13));
}

// y' = k y (k < 0 given through the user pointer).
void linear(double, const double* x, int n, double* dx, void* user) {
    const double k = *static_cast<const double*>(user);
    for (int i = 0; i < n; ++i) dx[i] = k * x[i];
}

int linearResidual(double, const double* y, const double* yp, int n, double* r, void* user) {
    const double k = *static_cast<const double*>(user);
    for (int i = 0; i < n; ++i) r[i] = yp[i] - k * y[i];
    return 1;
}

// An indicator that stays above zero: the event machinery runs, nothing fires.
void neverFires(double, const double*, int, double* g, int ng, void*) {
    for (int i = 0; i < ng; ++i) g[i] = 1.0;
}

int noReinit(double, double*, int, const int*, int, void*) { return 1; }

struct Problem {
    const char* name;
    double rate;  // y' = rate * y, y(t0) = 1
    double t0, t1;
    double givenStep;  // a whole number of units in the last place at t0
};

// [1.7e9, 1.7e9 + 1e-4] is far shorter than 1e-12 of its start time, and
// the first steps an integrator chooses on it lie below one unit in the last
// place of t (2.4e-7); [0, 1e-11] is only ten times 1e-12 long.
const Problem kProblems[] = {
    {"decay over 1e-4 at t 1.7e9", -1.0, 1.7e9, 1.7e9 + 1e-4, std::ldexp(1.0, -16)},
    {"fast decay over [0, 1e-11]", -1e12, 0.0, 1e-11, 1e-13},
};

enum class Entry { Plain, PlainTrace, Events, EventsTrace, Residual, ResidualTrace, ResidualEvents, ResidualEventsTrace };

const char* entryName(Entry e) {
    switch (e) {
        case Entry::Plain: return "plain";
        case Entry::PlainTrace: return "plain with trace";
        case Entry::Events: return "events";
        case Entry::EventsTrace: return "events with trace";
        case Entry::Residual: return "residual";
        case Entry::ResidualTrace: return "residual with trace";
        case Entry::ResidualEvents: return "residual events";
        case Entry::ResidualEventsTrace: return "residual events with trace";
    }
    return "";
}

bool hasTrace(Entry e) {
    return e == Entry::PlainTrace || e == Entry::EventsTrace || e == Entry::ResidualTrace ||
           e == Entry::ResidualEventsTrace;
}

int runEntry(Entry e, const KalmoModelSolverOptions& o, const Problem& p, double h, double* y,
             std::vector<kalmo_test::Sample>& samples) {
    double rate = p.rate;
    const double y0[1] = {1.0};
    double yp[1] = {};
    void* u = &rate;
    switch (e) {
        case Entry::Plain:
            return kalmo_model_solver_integrate(&o, &linear, u, y0, 1, p.t0, h, p.t1, y);
        case Entry::PlainTrace:
            return kalmo_model_solver_integrate_trace(&o, &linear, u, y0, 1, p.t0, h, p.t1, y, &kalmo_test::collect,
                                                      &samples);
        case Entry::Events:
            return kalmo_model_solver_integrate_events(&o, &linear, u, &neverFires, &noReinit, nullptr, 1, y0, 1,
                                                       p.t0, h, p.t1, y);
        case Entry::EventsTrace:
            return kalmo_model_solver_integrate_events_trace(&o, &linear, u, &neverFires, &noReinit, nullptr, 1, y0,
                                                             1, p.t0, h, p.t1, y, &kalmo_test::collect, &samples);
        case Entry::Residual:
            return kalmo_model_solver_integrate_residual(&o, &linearResidual, u, y0, nullptr, nullptr, 1, p.t0, h,
                                                         p.t1, y, yp);
        case Entry::ResidualTrace:
            return kalmo_model_solver_integrate_residual_trace(&o, &linearResidual, u, y0, nullptr, nullptr, 1, p.t0,
                                                               h, p.t1, y, yp, &kalmo_test::collect, &samples);
        case Entry::ResidualEvents:
            return kalmo_model_solver_integrate_residual_events(&o, &linearResidual, u, &neverFires, &noReinit,
                                                                nullptr, 1, y0, nullptr, nullptr, 1, p.t0, h, p.t1,
                                                                y, yp);
        case Entry::ResidualEventsTrace:
            return kalmo_model_solver_integrate_residual_events_trace(
                &o, &linearResidual, u, &neverFires, &noReinit, nullptr, 1, y0, nullptr, nullptr, 1, p.t0, h, p.t1,
                y, yp, &kalmo_test::collect, &samples);
    }
    return 0;
}

constexpr double kTolerance = 1e-8;

// One method through one entry with the step h (0: the method chooses): the
// value at t1 within the method's tolerance and, with a trace, samples from
// t0 to t1 in increasing time that end with the returned state.
void checkSpanEnd(const Problem& p, const std::string& method, Entry e, double h) {
    SCOPED_TRACE(testing::Message() << p.name << ", " << method << ", " << entryName(e) << ", h " << h);
    // The span as the doubles hold it, and the exact solution at t1.
    const double exact = std::exp(p.rate * (p.t1 - p.t0));
    KalmoModelSolverOptions o = kalmo_test::methodOptions(method.c_str(), kTolerance);
    o.minStep = 1e-300;
    double y[1] = {0.0};
    std::vector<kalmo_test::Sample> samples;
    ASSERT_EQ(runEntry(e, o, p, h, y, samples), 1) << kalmo_model_solver_last_error();
    // The states stay within [0, 1]; a state left at the start (first
    // problem) or 1e-12 before the end (second) lies 5e-5 or more away, a
    // clock that drifts from the steps 1e-7 or more.
    EXPECT_NEAR(y[0], exact, 10.0 * kTolerance);
    if (!hasTrace(e)) return;
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples.front().t, p.t0);
    EXPECT_EQ(samples.back().t, p.t1);
    EXPECT_EQ(samples.back().x[0], y[0]);
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].t, samples[i - 1].t) << i;
}

TEST(SpanEnd, EveryMethodAndEntryIntegratesToTheVeryEnd) {
    const Entry odeEntries[] = {Entry::Plain, Entry::PlainTrace, Entry::Events, Entry::EventsTrace};
    const Entry daeEntries[] = {Entry::Residual, Entry::ResidualTrace, Entry::ResidualEvents,
                                Entry::ResidualEventsTrace};
    for (const Problem& p : kProblems) {
        for (const std::string method : {"lsodar", "ode45", "ode23s", "ode45s", "ida", "ddaskr", "rk4"}) {
            // Steps the method chooses itself, and a given one ("rk4" needs one).
            for (const double h : {0.0, p.givenStep}) {
                if (method == "rk4" && h == 0.0) continue;
                for (const Entry e : odeEntries) checkSpanEnd(p, method, e, h);
                if (method != "ida" && method != "ddaskr") continue;
                for (const Entry e : daeEntries) checkSpanEnd(p, method, e, h);
            }
        }
    }
}

// Far from zero a step lands on the nearest time the doubles hold, and a
// last step may land a few units in the last place short of the end, which
// there are microseconds. Every step advances the state by exactly the time
// that passes, and the last one goes all the way to the end, so y' = -y
// from 1 ends at exp(-(t1 - t0)) to within the method's own error.
TEST(SpanEnd, FarFromZeroTheStateAdvancesByTheTimeThatPassesUpToTheEnd) {
    struct Run {
        const char* method;
        double stepsPerSpan;  // the given step is span / stepsPerSpan; 0: the method chooses
        double bound;         // of |y(t1) - exact|
    };
    constexpr double kTight = 1e-10;
    const Run runs[] = {
        {"rk4", 64.0, 1e-12},  // whole steps that the doubles cannot place exactly far from zero
        {"rk4", 9.3, 1e-10},   // no whole fraction of the span: a shorter last step
        {"ode45", 0.0, 10.0 * kTight},
        {"ode23s", 0.0, 10.0 * kTight},
        {"ode45s", 0.0, 10.0 * kTight},
        {"ode45s", 64.0, 10.0 * kTight},
    };
    for (const double t0 : {-1.7e9, 1.7e9, 1e12}) {
        for (const double span : {1e-3, 1e-2}) {
            const Problem p{"decay far from zero", -1.0, t0, t0 + span, 0.0};
            // The span as the doubles hold it.
            const double exact = std::exp(-(p.t1 - p.t0));
            for (const Run& r : runs) {
                for (const Entry e : {Entry::Plain, Entry::PlainTrace, Entry::EventsTrace}) {
                    const double h = r.stepsPerSpan > 0.0 ? span / r.stepsPerSpan : 0.0;
                    SCOPED_TRACE(testing::Message() << "t0 " << t0 << ", span " << span << ", " << r.method << ", "
                                                    << entryName(e) << ", h " << h);
                    KalmoModelSolverOptions o = kalmo_test::methodOptions(r.method, kTight);
                    o.minStep = 1e-300;
                    double y[1] = {0.0};
                    std::vector<kalmo_test::Sample> samples;
                    const int ok = runEntry(e, o, p, h, y, samples);
                    if (std::string(r.method) == "rk4" && t0 + h == t0) {
                        // 1e-3 at 1e12 is eight units in the last place: a
                        // fixed step of a sixty-fourth of it cannot move the
                        // time, and "rk4" fails rather than skip the span.
                        EXPECT_EQ(ok, 0);
                        EXPECT_NE(std::string(kalmo_model_solver_last_error()).find("fixed RK4 step became non-positive"),
                                  std::string::npos)
                            << kalmo_model_solver_last_error();
                        continue;
                    }
                    ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                    EXPECT_NEAR(y[0], exact, r.bound);
                    if (!hasTrace(e)) continue;
                    ASSERT_GE(samples.size(), 2u);
                    EXPECT_EQ(samples.back().t, p.t1);
                    EXPECT_EQ(samples.back().x[0], y[0]);
                }
            }
        }
    }
}

// A given step too short to move a time of 1e12 (a unit in the last place
// there is 1.2e-4): the adaptive methods start from the shortest step that
// does and reach the end; "rk4", whose step is fixed, would only advance the
// state, and fails instead.
TEST(SpanEnd, AStepTooShortToMoveTheTime) {
    const Problem p{"decay over 1e-2 at t 1e12", -1.0, 1e12, 1e12 + 1e-2, 1e-9};
    const double exact = std::exp(-(p.t1 - p.t0));
    for (const char* method : {"ode45", "ode23s", "ode45s", "rk4"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
        o.minStep = 1e-300;
        double y[1] = {0.0};
        std::vector<kalmo_test::Sample> samples;
        const int ok = runEntry(Entry::Plain, o, p, p.givenStep, y, samples);
        if (std::string(method) == "rk4") {
            EXPECT_EQ(ok, 0);
            EXPECT_NE(std::string(kalmo_model_solver_last_error()).find("fixed RK4 step became non-positive"),
                      std::string::npos)
                << kalmo_model_solver_last_error();
            continue;
        }
        ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[0], exact, 1e-7);
    }
}

// y' = -y from 1; the event fires when y falls to the level and sets y back
// to 1, recording its time.
struct Restart {
    double level;
    int count = 0;
    double time = 0.0;
};

void decay(double, const double* x, int n, double* dx, void*) {
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}

int decayResidual(double, const double* y, const double* yp, int n, double* r, void*) {
    for (int i = 0; i < n; ++i) r[i] = yp[i] + y[i];
    return 1;
}

void belowLevel(double, const double* x, int, double* g, int, void* user) {
    g[0] = x[0] - static_cast<const Restart*>(user)->level;
}

int restartAtOne(double t, double* x, int, const int*, int, void* user) {
    auto* r = static_cast<Restart*>(user);
    ++r->count;
    r->time = t;
    x[0] = 1.0;
    return 1;
}

// An event halfway through [1.7e9, 1.7e9 + 1e-4]: it fires once, at its own
// time to within the round-off of t, and the run goes on from there to the
// very end.
TEST(SpanEnd, AnEventInAShortSpanFarFromZeroFiresAtItsOwnTime) {
    const double t0 = 1.7e9;
    const double t1 = t0 + 1e-4;
    const double crossing = t0 + 5e-5;
    // A few units in the last place of t (2.4e-7 each).
    const double timeRoundOff = 4.0 * (std::nextafter(t0, t1) - t0);
    for (const std::string method : {"lsodar", "ida", "ddaskr"}) {
        for (const bool residual : {false, true}) {
            if (residual && method == "lsodar") continue;
            SCOPED_TRACE(testing::Message() << method << (residual ? ", residual events" : ", events"));
            Restart restart{std::exp(-(crossing - t0))};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method.c_str(), kTolerance);
            const double y0[1] = {1.0};
            double y[1] = {0.0};
            double yp[1] = {0.0};
            const int ok = residual ? kalmo_model_solver_integrate_residual_events(
                                          &o, &decayResidual, &restart, &belowLevel, &restartAtOne, &restart, 1, y0,
                                          nullptr, nullptr, 1, t0, 0.0, t1, y, yp)
                                    : kalmo_model_solver_integrate_events(&o, &decay, &restart, &belowLevel,
                                                                          &restartAtOne, &restart, 1, y0, 1, t0, 0.0,
                                                                          t1, y);
            ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
            ASSERT_EQ(restart.count, 1);
            EXPECT_NEAR(restart.time, crossing, timeRoundOff);
            EXPECT_NEAR(y[0], std::exp(-(t1 - restart.time)), 10.0 * kTolerance + timeRoundOff);
        }
    }
}

}  // namespace
