// A crossing merged into an earlier event, ahead of its own time, fires no
// second time when it happens; when its indicator turns away from zero
// instead, its next fall is a new crossing and fires at its own time.
//
// State (tau, y, mode), tau' = 1 from 0.9; indicators g0 = 1 - tau, g1 = y.
// In mode 0, y' = -0.1 from L + 0.01, so g0 falls at 0.1 with y = L and g1
// would fall 5e-4 later, inside the look-ahead of the event at 0.1, which
// therefore applies both. What the reinit of index 0 does decides the rest;
// what y does after it is known in closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kalmo_model_solver.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kL = 5e-5;
constexpr double kFirst = 0.1;  // g0 falls here, tau = 1
constexpr double kEventTolerance = 1e-3;
constexpr double kSpan = 2.3;

enum class After {
    Keep,    // mode 0 goes on: the merged crossing of g1 happens 5e-4 after the event
    Dip,     // mode 1: y' = -L/2 - L exp(-10 s) cos(100 s), s = tau - 1; y dips, turns
             // round without rising above its value after the event, and falls through
             // zero near s = 2
    Clamp,   // as Dip, with g1 = max(y, 0): it comes back to exactly zero and stays there
};

struct Case {
    const char* name;
    After after;
};

const Case kCases[] = {
    {"merged crossing happens", After::Keep},
    {"indicator dips, turns away, falls later", After::Dip},
    {"indicator turns away, comes back to exactly zero", After::Clamp},
};

// One reinit call: its time, indices and the state it received.
struct Event {
    double t;
    std::vector<int> fired;
    double tau;
    double y;
};

struct Model {
    After after;
    std::vector<Event> events;
};

// The wiggle of y in mode 1 decays at this rate, so that y turns round once,
// early, and then falls steadily: its later fall through zero is a single,
// clean crossing wherever in its window the first event was located.
constexpr double kDecay = 10.0;
constexpr double kOmega = 100.0;

// The integral of exp(-kDecay u) cos(kOmega u) over [0, s].
double wiggle(double s) {
    return (std::exp(-kDecay * s) * (kOmega * std::sin(kOmega * s) - kDecay * std::cos(kOmega * s)) + kDecay) /
           (kDecay * kDecay + kOmega * kOmega);
}

// y in mode 1, at s = tau - 1, when it was yE at sE.
double dipY(double s, double sE, double yE) { return yE - kL * (s - sE) / 2.0 - kL * (wiggle(s) - wiggle(sE)); }

// dy/ds in mode 1.
double dipRate(double s) { return -kL / 2.0 - kL * std::exp(-kDecay * s) * std::cos(kOmega * s); }

// The s of the first fall through zero of y in mode 1 from yE > 0 at sE: scanned in steps far shorter than the wiggle's period of 0.063, then
// bisected; NaN when y stays above zero to the end of the span.
double dipCrossing(double sE, double yE) {
    double a = sE;
    double b = sE;
    while (dipY(b, sE, yE) > 0.0) {
        a = b;
        b += 1e-4;
        if (kFirst + b > kSpan) return kNaN;
    }
    for (int i = 0; i < 200 && b - a > 1e-15; ++i) {
        const double m = 0.5 * (a + b);
        (dipY(m, sE, yE) > 0.0 ? a : b) = m;
    }
    return b;
}

void derivative(double, const double* x, int, double* dx, void*) {
    dx[0] = 1.0;
    dx[1] = x[2] == 0.0 ? -0.1 : dipRate(x[0] - 1.0);
    dx[2] = 0.0;
}

void indicators(double, const double* x, int, double* g, int, void* user) {
    const auto* model = static_cast<const Model*>(user);
    g[0] = 1.0 - x[0];
    g[1] = model->after == After::Clamp ? std::max(x[1], 0.0) : x[1];
}

// Index 0 switches to mode 1 unless the case keeps mode 0; index 1 changes
// nothing.
int reinit(double t, double* x, int, const int* fired, int count, void* user) {
    auto* model = static_cast<Model*>(user);
    model->events.push_back(Event{t, std::vector<int>(fired, fired + count), x[0], x[1]});
    if (count > 0 && fired[0] == 0 && model->after != After::Keep) x[2] = 1.0;
    return 1;
}

int residual(double t, const double* y, const double* yp, int n, double* r, void* user) {
    double f[3];
    derivative(t, y, n, f, user);
    for (int i = 0; i < 3; ++i) r[i] = yp[i] - f[i];
    return 1;
}

KalmoModelSolverOptions options(const char* method) {
    KalmoModelSolverOptions o{};
    o.solver = method;
    o.tolerance = 1e-8;
    o.maxStep = 0.005;
    o.eventTolerance = kEventTolerance;
    o.detectChattering = 1;
    return o;
}

// The time window of a located event: at or after the crossing at t by at
// most the event tolerance, widened by slack for the round-off of times far
// from zero and for the integration's error in y, which moves where the
// computed y reaches zero by that error over the slope of y there.
void expectLocated(double located, double t, double slack, const std::string& label) {
    EXPECT_GE(located - t, -slack) << label;
    EXPECT_LE(located - t, kEventTolerance + slack) << label;
}

double slackAt(double t0, double s) {
    constexpr double kYError = 5e-8;
    return 1e-5 + 1e-15 * t0 + kYError / std::abs(dipRate(s));
}

// One run of the case from t0 with the method; averted is set when g1's
// merged crossing was still ahead at the first event and then averted.
void checkRun(const Case& c, double t0, const char* method, bool& averted) {
    std::ostringstream out;
    out << c.name << ", " << method << ", t0=" << t0;
    const std::string label = out.str();
    const KalmoModelSolverOptions o = options(method);
    const double h = std::string_view(method) == "rk4" ? 0.001 : 0.0;
    const double x0[3] = {0.9, kL + 0.01, 0.0};
    Model model{c.after, {}};
    double xOut[3] = {kNaN, kNaN, kNaN};
    ASSERT_EQ(kalmo_model_solver_integrate_events(&o, derivative, &model, indicators, reinit, &model, 2, x0, 3, t0,
                                                  h, t0 + kSpan, xOut),
              1)
        << label << ": " << kalmo_model_solver_last_error();
    // The fall of g0 applies g1's crossing 5e-4 later with it.
    ASSERT_FALSE(model.events.empty()) << label;
    const Event& first = model.events.front();
    EXPECT_EQ(first.fired, (std::vector<int>{0, 1})) << label;
    expectLocated(first.t, t0 + kFirst, 1e-12 + 1e-15 * t0, label + " first event");
    // The event may be located up to the event tolerance late: g1's crossing
    // was still ahead when y was above zero there. From the state the reinit
    // received, y follows its closed form; tau' = 1 turns tau into time.
    const double sE = first.tau - 1.0;
    const double later = c.after != After::Keep && first.y > 0.0 ? dipCrossing(sE, first.y) : kNaN;
    if (std::isnan(later)) {
        EXPECT_EQ(model.events.size(), 1u) << label;
        return;
    }
    averted = true;
    ASSERT_EQ(model.events.size(), 2u) << label;
    EXPECT_EQ(model.events[1].fired, std::vector<int>{1}) << label;
    expectLocated(model.events[1].t, first.t + (later - sE), slackAt(t0, later), label + " later event");
}

TEST(HeldCrossing, FiresOnceWhenItHappensAndAgainAfterItWasAverted) {
    int averted = 0;
    for (const Case& c : kCases) {
        for (const double t0 : {0.0, 1e6, 1e9, 1.7e9}) {
            for (const char* method : {"rk4", "ode45", "ode23s", "ode45s", "lsodar", "ida", "ddaskr", "auto"}) {
                bool runAverted = false;
                checkRun(c, t0, method, runAverted);
                averted += runAverted ? 1 : 0;
            }
        }
    }
    // At least half of the 64 runs of the two averting cases locate the first
    // event before g1's own crossing, so the averted hold is tested.
    EXPECT_GE(averted, 32);
}

// The residual event entries apply only the crossings the integrator's root
// finder reports, each at its own time; none is applied ahead of its time,
// and the fall after the indicator turned away fires as on the ODE path.
TEST(HeldCrossing, ResidualEntriesFireTheFallAfterTheIndicatorTurnedAway) {
    const double y0[3] = {0.9, kL + 0.01, 0.0};
    const double yp0[3] = {1.0, -0.1, 0.0};
    const int id[3] = {1, 1, 1};
    const double later = dipCrossing(0.0, kL);
    for (const double t0 : {0.0, 1e6, 1e9, 1.7e9}) {
        for (const char* method : {"ida", "ddaskr"}) {
            std::ostringstream out;
            out << "residual " << method << ", t0=" << t0;
            const std::string label = out.str();
            const KalmoModelSolverOptions o = options(method);
            Model model{After::Dip, {}};
            double yOut[3] = {kNaN, kNaN, kNaN};
            double ypOut[3] = {kNaN, kNaN, kNaN};
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, residual, &model, indicators, reinit, &model,
                                                                   2, y0, yp0, id, 3, t0, 0.0, t0 + kSpan, yOut,
                                                                   ypOut),
                      1)
                << label << ": " << kalmo_model_solver_last_error();
            ASSERT_EQ(model.events.size(), 2u) << label;
            EXPECT_EQ(model.events[0].fired, std::vector<int>{0}) << label;
            expectLocated(model.events[0].t, t0 + kFirst, 1e-5 + 1e-15 * t0, label + " first event");
            EXPECT_EQ(model.events[1].fired, std::vector<int>{1}) << label;
            expectLocated(model.events[1].t, t0 + kFirst + later, slackAt(t0, later), label + " later event");
        }
    }
}

}  // namespace
