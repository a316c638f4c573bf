// Residual runs with algebraic components whose dynamics need short steps:
// fast oscillations far from zero, forced responses and transients late in
// long spans succeed on every method; every evaluation of the model lies in
// the span; the jumps of the residual in time count against the caller's
// event cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// x' = w u, u' = -w x - 2 zeta w u, Q' = 2 zeta w u^2, c = x + u: a damped
// oscillation that never reads t; Q, the energy it loses, ends at 1/2 from
// (x, u) = (1, 0).
int dampedEnergy(double t, const double* y, const double* yp, int, double* r, void* user) {
    Model& m = of(user);
    m.saw(t);
    r[0] = yp[0] - m.w * y[1];
    r[1] = yp[1] + m.w * y[0] + 2.0 * m.zeta * m.w * y[1];
    r[2] = yp[2] - 2.0 * m.zeta * m.w * y[1] * y[1];
    r[3] = y[3] - y[0] - y[1];
    return 1;
}

// Sets the oscillator at rest going: x = 1.
int kickX(double t, double* y, int, const int*, int, void* user) {
    of(user).eventTimes.push_back(t);
    y[0] = 1.0;
    return 1;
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
        KalmoModelSolverReinit event;  // applied at model.ts, or none
        double expected;  // y[component] at t1
        double within;
        int component = 0;
    };
    const double w1k = 2 * kPi * 1e3;
    const Row rows[] = {
        // A thousand periods a second, a billion seconds from zero: steps of
        // a few hundred units in the last place of the time.
        {"fast oscillation far from zero", &oscillator, parameters(w1k), 3, {1, 0, 1}, {0, -w1k, 0}, {1, 1, 0}, 1e9,
         1e9 + 0.1, 1e-6, nullptr, 1.0, 1e-3},
        // A model that never reads t, a million periods a second, a billion
        // seconds from zero: steps far below a unit in the last place of the
        // model's time, which the run's clock resolves.
        {"a model that never reads t, faster than the model's clock", &oscillator, parameters(2 * kPi / 1e-6), 3,
         {1, 0, 1}, {0, -2 * kPi / 1e-6, 0}, {1, 1, 0}, 1e9, 1e9 + 1e-3, 1e-6, nullptr, 1.0, 0.1},
        // Its first step is near sqrt(2 tol) / w, below eight units in the
        // last place of the model's time, and the span is long.
        {"a damped oscillation far from zero over a long span", &dampedEnergy, parameters(2 * kPi / 1e-3, 0.05), 4,
         {1, 0, 0, 1}, {}, {1, 1, 1, 0}, 1e9, 3e9, 1e-6, nullptr, 0.5, 1e-4, 2},
        // The same at rest until an event a billion seconds into the span.
        {"a damped oscillation set off by a late event", &dampedEnergy, parameters(2 * kPi / 1e-3, 0.05, 1e9), 4,
         {0, 0, 0, 0}, {}, {1, 1, 1, 0}, 0.0, 2e9, 1e-6, &kickX, 0.5, 1e-4, 2},
        // A layer of 1e-6 at tolerance 1e-8 right after an event at 3e5.
        {"a layer at a tight tolerance after a late event", &fastDecay, parameters(0, 0, 3e5, 1e-6), 2, {0, 0}, {},
         {1, 0}, 0.0, 1e10, 1e-8, &kick, 0.0, 1e-8},
        // Set off a million seconds into a span of 1e10, and a hundred
        // seconds into one of 1e8 with a period of 1e-4.
        {"damped oscillation set off late", &dampedStep, parameters(2 * kPi / 1e-2, 0.005, 1e6, 1e-3), 3, {0, 0, 0}, {},
         {1, 1, 0}, 0.0, 1e10, 1e-6, nullptr, 1.0, 1e-5},
        {"faster damped oscillation set off late", &dampedStep, parameters(2 * kPi / 1e-4, 0.005, 100.0, 1e-4), 3,
         {0, 0, 0}, {}, {1, 1, 0}, 0.0, 1e8, 1e-6, nullptr, 1.0, 1e-5},
        // A forcing read on the model's clock, whose time rounds by about
        // the tolerance.
        {"forced response far from zero", &forced, parameters(1e6), 2, {0, 0}, {}, {1, 0}, 1e6, 1e6 + 1e-3, 1e-4,
         nullptr, forcedResponse(1e6, 1e6, 1e6 + 1e-3), 1e-5},
        // A layer of 1e-5 after an event at 1e6 in a span of 1e10.
        {"fast decay set off late by an event", &fastDecay, parameters(0, 0, 1e6, 1e-5), 2, {0, 0}, {}, {1, 0}, 0.0, 1e10,
         1e-6, &kick, 0.0, 1e-6},
        // A front of 1e-6 at 1e4 in a span of 1e8.
        {"steep front late", &signFront, parameters(0, 0, 1e4, 1e-6), 2, {0, -1}, {-1, 0}, {1, 0}, 0.0, 1e8, 1e-6,
         nullptr, 1e8 - 2e4, 1e-6 * 1e8},
    };
    for (const Row& row : rows) {
        for (const char* method : kMethods) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            Model m = row.model;
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
            std::vector<double> y(std::size_t(row.n)), yp(std::size_t(row.n));
            const double* yp0 = row.yp0.empty() ? nullptr : row.yp0.data();
            const int ok = row.event != nullptr
                               ? kalmo_model_solver_integrate_residual_events(&o, row.res, &m, &dueAtTs, row.event, &m,
                                                                              1, row.y0.data(), yp0, row.id.data(),
                                                                              row.n, row.t0, 0.0, row.t1, y.data(),
                                                                              yp.data())
                               : kalmo_model_solver_integrate_residual(&o, row.res, &m, row.y0.data(), yp0,
                                                                       row.id.data(), row.n, row.t0, 0.0, row.t1,
                                                                       y.data(), yp.data());
            EXPECT_EQ(ok, 1) << kalmo_model_solver_last_error();
            if (ok != 1) continue;
            EXPECT_NEAR(y[std::size_t(row.component)], row.expected, row.within);
            if (row.event != nullptr) {
                EXPECT_EQ(m.eventTimes, std::vector<double>{row.model.ts});
            }
        }
    }
}

TEST(ShortSteps, DaskrStepsOnAClockThatStartsAtEachFreshStart) {
    // Set off at 1e9, the oscillation needs steps of a few units in the last
    // place of the run's clock there (1.2e-7), which no integrator stepping
    // on that clock resolves; DASKR's clock starts at zero at the event and
    // places them.
    Model m = parameters(2 * kPi / 1e-5, 0.05, 1e9);
    const KalmoModelSolverOptions o = kalmo_test::methodOptions("ddaskr", 1e-6);
    const double y0[4] = {0.0, 0.0, 0.0, 0.0};
    const int id[4] = {1, 1, 1, 0};
    double y[4] = {}, yp[4] = {};
    ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &dampedEnergy, &m, &dueAtTs, &kickX, &m, 1, y0, nullptr,
                                                           id, 4, 0.0, 0.0, 2e9, y, yp),
              1)
        << kalmo_model_solver_last_error();
    EXPECT_EQ(m.eventTimes, std::vector<double>{1e9});
    EXPECT_NEAR(y[2], 0.5, 1e-4);
}

// q' = -q, z = q^2: from (1, 1), q = e^-t.
int decayAndSquare(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = y[1] - y[0] * y[0];
    return 1;
}

TEST(ShortSteps, AModelWhoseTimeRoundsByMoreThanItsToleranceEndsEarly) {
    // The forcing sin(w t) read on a clock of 3.3e7 rounds by 1.6 tolerances:
    // the residual's own round-off exceeds what the run is asked to hold,
    // and IDA's steps fail the error test on every other step, far below a
    // unit in the last place of the model's time, for tens of thousands of
    // steps, as they do near a pole. The run ends there and says where.
    Model m = parameters(11031.542465732369);
    const double t0 = 32962499.102000006;
    const double tol = 2.5173555435890056e-05;
    const KalmoModelSolverOptions o = kalmo_test::methodOptions("ida", tol);
    const double y0[2] = {0.0, 0.0};
    const int id[2] = {1, 0};
    double y[2] = {}, yp[2] = {};
    ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &forced, &m, y0, nullptr, id, 2, t0, 0.0, t0 + 1e-3, y, yp), 0);
    EXPECT_NE(std::string(kalmo_model_solver_last_error()).find("IDA steps stalled at t=3.29625e+07"), std::string::npos)
        << kalmo_model_solver_last_error();
    EXPECT_LT(m.evaluations, 100000);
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

void dueAtTe(double t, const double*, int, double* g, int, void* user) {
    auto* p = static_cast<NearTheEnd*>(user);
    p->m.saw(t);
    g[0] = p->te - t;
}

int raiseQ(double, double* y, int, const int*, int, void*) {
    y[0] += 0.5;
    return 1;
}

// Every call of the model, residual and indicators, lies in [t0, t1].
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
        {"an event at the end", 2.0, -1.0, 0.0},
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

// What call writes on standard error.
std::string standardErrorOf(const std::function<void()>& call) {
    char path[] = "/tmp/kalmo_stderr_XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return "(no capture)";
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buffer[4096];
    lseek(file, 0, SEEK_SET);
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    close(file);
    unlink(path);
    return text;
}

// q' + q = u, z = 2 q + u, u stepping from 0 to 1 at t = 0.5 without an
// event; the residual refuses every time past `refuseAfter`.
struct Refusing {
    double refuseAfter;
};

int stepOrRefuse(double t, const double* y, const double* yp, int, double* r, void* user) {
    if (t > static_cast<const Refusing*>(user)->refuseAfter) return 0;
    const double u = t > 0.5 ? 1.0 : 0.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(QuietRuns, OnlyAFailedRunWritesOnStandardError) {
    const double w = 2 * kPi * 1e3;
    // Columns: the run, and whether it fails.
    struct Row {
        const char* name;
        std::function<int()> run;
        bool fails;
    };
    Model oscillation = parameters(w);
    Refusing crossing{std::numeric_limits<double>::infinity()};
    Refusing refusing{1.0};
    const KalmoModelSolverOptions o = kalmo_test::methodOptions("ida", 1e-6);
    const int id3[3] = {1, 1, 0};
    const int id2[2] = {1, 0};
    double y[3] = {}, yp[3] = {};
    const double oscillatorStart[3] = {1.0, 0.0, 1.0};
    const double oscillatorSlope[3] = {0.0, -w, 0.0};
    const double rest[2] = {0.0, 0.0};
    const Row rows[] = {
        // Thousands of steps, watched for a stall every few hundred.
        {"a fast oscillation",
         [&] {
             return kalmo_model_solver_integrate_residual(&o, &oscillator, &oscillation, oscillatorStart,
                                                          oscillatorSlope, id3, 3, 0.0, 0.0, 0.1, y, yp);
         },
         false},
        // IDA gives up at the jump; the run goes on past it.
        {"an input that steps without an event",
         [&] {
             return kalmo_model_solver_integrate_residual(&o, &stepOrRefuse, &crossing, rest, nullptr, id2, 2, 0.0, 0.0,
                                                          2.0, y, yp);
         },
         false},
        // IDA's own text says why it failed.
        {"a residual that refuses",
         [&] {
             return kalmo_model_solver_integrate_residual(&o, &stepOrRefuse, &refusing, rest, nullptr, id2, 2, 0.0, 0.0,
                                                          2.0, y, yp);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int ok = -1;
        const std::string text = standardErrorOf([&] { ok = row.run(); });
        EXPECT_EQ(ok, row.fails ? 0 : 1) << kalmo_model_solver_last_error();
        if (row.fails) {
            EXPECT_NE(text.find("[IDA ERROR]"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

}  // namespace
