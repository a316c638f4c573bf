// Residual runs with algebraic components whose dynamics need short steps:
// fast oscillations far from zero, forced responses and transients late in
// long spans succeed on every method; every evaluation of the model lies in
// the span; the jumps of the residual in time count against the caller's
// event cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kMethods[] = {"ida", "ddaskr", "auto"};

// A residual with its parameters, counting evaluations and recording the
// earliest and latest time it was evaluated at.
struct Model {
    double w = 0.0, zeta = 0.0, ts = 0.0, width = 0.0;
    long evaluations = 0;
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    std::vector<double> eventTimes;
    void saw(double t) {
        ++evaluations;
        earliest = std::min(earliest, t);
        latest = std::max(latest, t);
    }
};

Model& of(void* user) { return *static_cast<Model*>(user); }

Model parameters(double w, double zeta = 0.0, double ts = 0.0, double width = 0.0) {
    Model m;
    m.w = w;
    m.zeta = zeta;
    m.ts = ts;
    m.width = width;
    return m;
}

// x' = w v, v' = -w x, z = x: from (1, 0) x = cos(w (t - t0)).
int oscillator(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] - m.w * y[1];
    r[1] = yp[1] + m.w * y[0];
    r[2] = y[2] - y[0];
    return 1;
}

// p' = v, v' = -w^2 (p - z) - 2 zeta w v, z a smooth step from 0 to 1 of
// the given width at ts: a lightly damped oscillation set off late, settling
// at p = 1.
int dampedStep(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] - y[1];
    r[1] = yp[1] + m.w * m.w * (y[0] - y[2]) + 2.0 * m.zeta * m.w * y[1];
    r[2] = y[2] - 0.5 * (1.0 + std::tanh((t - m.ts) / m.width));
    return 1;
}

// q' = -q + z, z = q / 2 + sin(w t): from q(t0) = 0,
// q = A sin(w t) + B cos(w t) + (q(t0) - A sin(w t0) - B cos(w t0)) e^(-(t - t0) / 2).
int forced(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] + y[0] - y[1];
    r[1] = y[1] - 0.5 * y[0] - std::sin(m.w * t);
    return 1;
}

double forcedResponse(double w, double t0, double t) {
    const double b = -1.0 / (w + 1.0 / (4.0 * w));
    const double a = -b / (2.0 * w);
    const auto particular = [&](double s) { return a * std::sin(w * s) + b * std::cos(w * s); };
    return particular(t) - particular(t0) * std::exp(-(t - t0) / 2.0);
}

// x' = -x / width, z = x: a fast decay, set off late by an event.
int fastDecay(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] + y[0] / m.width;
    r[1] = y[1] - y[0];
    return 1;
}

void dueAtTs(double t, const double*, int, double* g, int, void* user) { g[0] = of(user).ts - t; }

int kick(double t, double* y, int, const int*, int, void* user) {
    of(user).eventTimes.push_back(t);
    y[0] = 1.0;
    y[1] = 1.0;
    return 1;
}

// x' = z, z = tanh((t - ts) / width): x falls at unit speed, then rises.
int signFront(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] - y[1];
    r[1] = y[1] - std::tanh((t - m.ts) / m.width);
    return 1;
}

TEST(ShortSteps, WellPosedRunsThatNeedThemSucceedOnEveryMethod) {
    struct Row {
        const char* name;
        KalmoModelSolverResidual res;
        Model model;
        int n;
        std::vector<double> y0, yp0;
        std::vector<int> id;
        double t0, t1, tol;
        bool withEvent;
        double expected;  // y[0] at t1
        double within;
    };
    const double w1k = 2 * kPi * 1e3;
    const Row rows[] = {
        // A thousand periods a second, a billion seconds from zero: steps of
        // a few hundred units in the last place of the time.
        {"fast oscillation far from zero", &oscillator, parameters(w1k), 3, {1, 0, 1}, {0, -w1k, 0}, {1, 1, 0}, 1e9,
         1e9 + 0.1, 1e-6, false, 1.0, 1e-3},
        // Set off a million seconds into a span of 1e10, and a hundred
        // seconds into one of 1e8 with a period of 1e-4.
        {"damped oscillation set off late", &dampedStep, parameters(2 * kPi / 1e-2, 0.005, 1e6, 1e-3), 3, {0, 0, 0}, {},
         {1, 1, 0}, 0.0, 1e10, 1e-6, false, 1.0, 1e-5},
        {"faster damped oscillation set off late", &dampedStep, parameters(2 * kPi / 1e-4, 0.005, 100.0, 1e-4), 3,
         {0, 0, 0}, {}, {1, 1, 0}, 0.0, 1e8, 1e-6, false, 1.0, 1e-5},
        // A forcing read on the model's clock, whose time rounds by about
        // the tolerance.
        {"forced response far from zero", &forced, parameters(1e6), 2, {0, 0}, {}, {1, 0}, 1e6, 1e6 + 1e-3, 1e-4, false,
         forcedResponse(1e6, 1e6, 1e6 + 1e-3), 1e-5},
        // A layer of 1e-5 after an event at 1e6 in a span of 1e10.
        {"fast decay set off late by an event", &fastDecay, parameters(0, 0, 1e6, 1e-5), 2, {0, 0}, {}, {1, 0}, 0.0, 1e10,
         1e-6, true, 0.0, 1e-6},
        // A front of 1e-6 at 1e4 in a span of 1e8.
        {"steep front late", &signFront, parameters(0, 0, 1e4, 1e-6), 2, {0, -1}, {-1, 0}, {1, 0}, 0.0, 1e8, 1e-6, false,
         1e8 - 2e4, 1e-6 * 1e8},
    };
    for (const Row& row : rows) {
        for (const char* method : kMethods) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            Model m = row.model;
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
            std::vector<double> y(std::size_t(row.n)), yp(std::size_t(row.n));
            const double* yp0 = row.yp0.empty() ? nullptr : row.yp0.data();
            const int ok = row.withEvent
                               ? kalmo_model_solver_integrate_residual_events(&o, row.res, &m, &dueAtTs, &kick, &m, 1,
                                                                              row.y0.data(), yp0, row.id.data(), row.n,
                                                                              row.t0, 0.0, row.t1, y.data(), yp.data())
                               : kalmo_model_solver_integrate_residual(&o, row.res, &m, row.y0.data(), yp0,
                                                                       row.id.data(), row.n, row.t0, 0.0, row.t1,
                                                                       y.data(), yp.data());
            EXPECT_EQ(ok, 1) << kalmo_model_solver_last_error();
            if (ok != 1) continue;
            EXPECT_NEAR(y[0], row.expected, row.within);
            if (row.withEvent) {
                EXPECT_EQ(m.eventTimes, std::vector<double>{row.model.ts});
            }
        }
    }
}

// q' = -q, z = q^2: from (1, 1), q = e^-t.
int decayAndSquare(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = y[1] - y[0] * y[0];
    return 1;
}

TEST(ShortSteps, AModelWhoseTimeRoundsByAboutItsToleranceMayCreepAWhile) {
    // The forcing sin(w t) read on a clock of 3.3e7 rounds by 1.6 tolerances:
    // IDA's steps creep below an eighth of a unit in the last place of the
    // time for 41 windows before they speed up again. Found by a random
    // tester.
    Model m = parameters(11031.542465732369);
    const double t0 = 32962499.102000006;
    const double tol = 2.5173555435890056e-05;
    const KalmoModelSolverOptions o = kalmo_test::methodOptions("ida", tol);
    const double y0[2] = {0.0, 0.0};
    const int id[2] = {1, 0};
    double y[2] = {}, yp[2] = {};
    ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &forced, &m, y0, nullptr, id, 2, t0, 0.0, t0 + 1e-3, y, yp), 1)
        << kalmo_model_solver_last_error();
    EXPECT_NEAR(y[0], forcedResponse(m.w, t0, t0 + 1e-3), 50 * tol);
}

TEST(ShortSteps, ACallersLargestStepBelowItsSmallestStepBoundsTheSmallestStep) {
    // IDA takes the caller's smallest step; DDASKR refuses the pair, so
    // "auto" ends with IDA's run.
    for (const char* method : {"ida", "auto"}) {
        SCOPED_TRACE(method);
        KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-6);
        o.minStep = 1e-3;
        o.maxStep = 1e-4;
        const double y0[2] = {1.0, 1.0};
        const int id[2] = {1, 0};
        double y[2] = {}, yp[2] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &decayAndSquare, nullptr, y0, nullptr, id, 2, 0.0, 0.0, 0.1,
                                                        y, yp),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[0], std::exp(-0.1), 1e-6);
        EXPECT_NEAR(y[1], y[0] * y[0], 1e-6);
    }
}

// q' + q = u, z = 2 q + u with u stepping from 0 to 1 at tj without an event
// (step), or q' + q = 0, z = 2 q + sin(t) / 10 (smooth); the events raise q by
// 0.5 at te.
struct NearTheEnd {
    double tj = std::numeric_limits<double>::infinity();
    double te = std::numeric_limits<double>::infinity();
    Model m;
};

int nearTheEnd(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<NearTheEnd*>(user);
    p->m.saw(t);
    const double u = t > p->tj ? 1.0 : 0.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u + 0.1 * std::sin(t));
    return 1;
}

void dueAtTe(double t, const double*, int, double* g, int, void* user) { g[0] = static_cast<NearTheEnd*>(user)->te - t; }

int raiseQ(double, double* y, int, const int*, int, void*) {
    y[0] += 0.5;
    return 1;
}

TEST(ResidualSpan, EveryEvaluationLiesInTheSpan) {
    // Columns: t0, the span, where the input steps and where the event falls
    // before t1 (a negative distance for none).
    struct Row {
        const char* name;
        double span, jump, event;
    };
    const Row rows[] = {
        {"an input that steps just before the end", 2.0, 1e-9, -1.0},
        {"an input that steps a few units in the last place before the end", 2.0, 0.0, -1.0},
        {"an event just before the end", 2.0, -1.0, 1e-9},
        {"an event where the input steps, just before the end", 2.0, 1e-9, 1e-9},
        {"a span a few units in the last place long", 0.0, -1.0, -1.0},
    };
    for (const double t0 : {0.0, 1e6}) {
        for (const Row& row : rows) {
            // Far from zero the short span is two units in the last place of
            // t0, near zero 1e-12.
            const double span = row.span > 0.0 ? row.span : (t0 > 0.0 ? std::ldexp(2.0, std::ilogb(t0) - 52) : 1e-12);
            const double t1 = t0 + span;
            for (const char* method : kMethods) {
                for (const bool trace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << row.name << ", t0 " << t0 << ", " << method
                                                    << (trace ? " with a trace" : ""));
                    NearTheEnd p;
                    // A jump at 0 lies two units in the last place before t1.
                    if (row.jump > 0.0) p.tj = t1 - row.jump;
                    if (row.jump == 0.0) p.tj = std::nextafter(std::nextafter(t1, 0.0), 0.0);
                    if (row.event >= 0.0) p.te = t1 - row.event;
                    const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-6);
                    const double y0[2] = {1.0, 2.0 + 0.1 * std::sin(t0)};
                    const int id[2] = {1, 0};
                    double y[2] = {}, yp[2] = {};
                    std::vector<kalmo_test::Sample> samples;
                    const KalmoModelSolverTrace collect = trace ? &kalmo_test::collect : nullptr;
                    const int ok = kalmo_model_solver_integrate_residual_events_trace(
                        &o, &nearTheEnd, &p, &dueAtTe, &raiseQ, &p, row.event >= 0.0 ? 1 : 0, y0, nullptr, id, 2, t0,
                        0.0, t1, y, yp, collect, &samples);
                    ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                    EXPECT_GE(p.m.earliest, t0);
                    EXPECT_LE(p.m.latest, t1);
                    // The state at t1: q relaxes from 1 toward u after the
                    // jump, and the event raises it by 0.5 shortly before.
                    const double q = std::exp(-span) + (row.event >= 0.0 ? 0.5 : 0.0);
                    EXPECT_NEAR(y[0], q, 1e-5);
                    EXPECT_NEAR(y[1], 2.0 * y[0] + (row.jump >= 0.0 ? 1.0 : 0.0) + 0.1 * std::sin(t1), 1e-5);
                }
            }
        }
    }
}

}  // namespace
