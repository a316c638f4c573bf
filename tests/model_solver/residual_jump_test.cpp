// Inputs that step without an event inside an algebraic equation: the
// residual jumps in time at a fixed state, the integrator gives up just
// before the jump, and the run goes on past it from values consistent with
// the new input. Where nothing jumps the failure stays, and comes early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algebraic_derivatives.h"
#include "kalmo_model_solver.h"
#include "residual_jump.h"
#include "test_models.h"

namespace {

// q' + q = u, z = 2 q + u (linear) or z^3 + z = 2 q + u (cubic), with u = 0
// up to t0 + e and `size` after it: the jump belongs to the later side. From
// (0, 0): q = size (1 - exp(-(t - t0 - e))) after the jump. The residual
// refuses every point beyond a budget of evaluations, so that a run that
// creeps toward the jump ends soon.
struct StepInput {
    StepInput(bool isCubic, double start, double after, double step)
        : cubic(isCubic), t0(start), e(after), size(step) {}

    bool cubic;
    double t0, e, size;
    long evaluations = 0;
    // The earliest and the latest time the residual was evaluated at.
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    std::vector<double> eventTimes;
    std::vector<std::vector<double>> eventStates;

    static constexpr long kBudget = 20000;

    double jump() const { return t0 + e; }
    double u(double t) const { return t > jump() ? size : 0.0; }
    double q(double t) const { return t > jump() ? size * (1.0 - std::exp(-(t - jump()))) : 0.0; }
    // The algebraic component consistent with q and the input at t.
    double z(double t, double q) const {
        const double v = 2.0 * q + u(t);
        if (!cubic) return v;
        double z = std::cbrt(v);
        for (int k = 0; k < 60; ++k) z -= (z * z * z + z - v) / (3.0 * z * z + 1.0);
        return z;
    }
};

int stepInput(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<StepInput*>(user);
    if (++p->evaluations > StepInput::kBudget) return 0;
    p->earliest = std::min(p->earliest, t);
    p->latest = std::max(p->latest, t);
    const double u = p->u(t);
    r[0] = yp[0] + y[0] - u;
    r[1] = p->cubic ? y[1] * y[1] * y[1] + y[1] - (2.0 * y[0] + u) : y[1] - (2.0 * y[0] + u);
    return 1;
}

// 0.5 - z falls through zero in the jump of z from 0 to 1 and above; 2.5 - z
// falls later, where z = 2 q + 1 passes 2.5; z - 0.2 rises in the jump.
void stepIndicators(double, const double* y, int, double* g, int, void*) {
    g[0] = 0.5 - y[1];
    g[1] = 2.5 - y[1];
    g[2] = y[1] - 0.2;
}

int recordEvent(double t, double* y, int n, const int*, int, void* user) {
    auto* p = static_cast<StepInput*>(user);
    p->eventTimes.push_back(t);
    p->eventStates.emplace_back(y, y + n);
    return 1;
}

constexpr double kTol = 1e-6;
constexpr double kSpan = 3.0;

TEST(StepInput, TheRunGoesOnPastTheJumpOnTheSolution) {
    // A healthy run takes a few hundred evaluations, the announced jump (an
    // event) about 150.
    constexpr long kHealthy = 3000;
    for (const bool cubic : {false, true}) {
        for (const double t0 : {0.0, 1e6}) {
            // At the start (the input steps at once), just after it (within
            // the difference the start's algebraic derivatives are formed
            // over, or closer), in mid-span and just before the end.
            for (const double e : {0.0, 1e-12, 5e-10, 0.5 * kSpan, kSpan - 1e-9}) {
                for (const char* method : {"ida", "ddaskr", "auto"}) {
                    for (const bool trace : {false, true}) {
                        SCOPED_TRACE(testing::Message() << (cubic ? "cubic" : "linear") << " t0 " << t0 << " e " << e
                                                        << " " << method << (trace ? " with a trace" : ""));
                        StepInput p(cubic, t0, e, 1.0);
                        const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
                        const double y0[2] = {0.0, 0.0};
                        const int id[2] = {1, 0};
                        double y[2] = {}, yp[2] = {};
                        std::vector<kalmo_test::Sample> samples;
                        const double t1 = t0 + kSpan;
                        const int ok = trace ? kalmo_model_solver_integrate_residual_trace(
                                                   &o, &stepInput, &p, y0, nullptr, id, 2, t0, 0.0, t1, y, yp,
                                                   &kalmo_test::collect, &samples)
                                             : kalmo_model_solver_integrate_residual(&o, &stepInput, &p, y0, nullptr,
                                                                                     id, 2, t0, 0.0, t1, y, yp);
                        ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                        EXPECT_LT(p.evaluations, kHealthy);
                        EXPECT_NEAR(y[0], p.q(t1), 50 * kTol);
                        EXPECT_NEAR(y[1], p.z(t1, y[0]), 50 * kTol);
                        for (const kalmo_test::Sample& s : samples) {
                            EXPECT_NEAR(s.x[0], p.q(s.t), 50 * kTol) << "sample at " << s.t;
                            EXPECT_NEAR(s.x[1], p.z(s.t, s.x[0]), 50 * kTol) << "sample at " << s.t;
                        }
                    }
                }
            }
        }
    }
}

TEST(StepInput, AnIndicatorTheJumpTakesBelowZeroFiresAtTheJump) {
    for (const double t0 : {0.0, 1e6}) {
        for (const char* method : {"ida", "ddaskr", "auto"}) {
            SCOPED_TRACE(testing::Message() << method << " t0 " << t0);
            StepInput p(false, t0, 0.5, 1.0);
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            const double y0[2] = {0.0, 0.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &stepInput, &p, &stepIndicators, &recordEvent,
                                                                   &p, 3, y0, nullptr, id, 2, t0, 0.0, t0 + kSpan, y,
                                                                   yp),
                      1)
                << kalmo_model_solver_last_error();
            // The fall in the jump, then the fall of 2.5 - z on the way
            // after it; the rise in the jump fires nothing.
            ASSERT_EQ(p.eventTimes.size(), 2u);
            // The first time past the jump that the run can place: a few
            // units in the last place of the time after it.
            const double ulp = std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(p.jump()));
            EXPECT_GT(p.eventTimes[0], p.jump());
            EXPECT_LE(p.eventTimes[0] - p.jump(), 8 * ulp);
            // Handed to reinit on the solution after the jump.
            EXPECT_NEAR(p.eventStates[0][1], 1.0, 50 * kTol);
            const double crossing = p.jump() + std::log(4.0);  // q = 0.75
            EXPECT_NEAR(p.eventTimes[1], crossing, 50 * kTol);
            EXPECT_NEAR(y[0], p.q(t0 + kSpan), 50 * kTol);
        }
    }
}

// An event announced by the indicator te - t, whose reinit raises q by 0.5,
// due where the input also steps without one.
struct AnnouncedAtTheJump {
    double te;
    std::vector<double> eventTimes;
};

void dueAt(double t, const double*, int, double* g, int, void* user) {
    g[0] = static_cast<AnnouncedAtTheJump*>(user)->te - t;
}

int raiseQ(double t, double* y, int, const int*, int, void* user) {
    static_cast<AnnouncedAtTheJump*>(user)->eventTimes.push_back(t);
    y[0] += 0.5;
    return 1;
}

TEST(StepInput, AnEventDueAtTheJumpFiresOnce) {
    for (const double t0 : {0.0, 1e6}) {
        // The input steps at the event's time, or just after it.
        for (const double d : {0.0, 1e-15, 1e-12}) {
            for (const char* method : {"ida", "ddaskr", "auto"}) {
                SCOPED_TRACE(testing::Message() << method << " t0 " << t0 << ", the input steps " << d
                                                << " after the event");
                StepInput p(false, t0, 1.0 + d, 1.0);
                AnnouncedAtTheJump a{t0 + 1.0, {}};
                const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
                const double y0[2] = {0.0, 0.0};
                const int id[2] = {1, 0};
                double y[2] = {}, yp[2] = {};
                ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &stepInput, &p, &dueAt, &raiseQ, &a, 1, y0,
                                                                       nullptr, id, 2, t0, 0.0, t0 + kSpan, y, yp),
                          1)
                    << kalmo_model_solver_last_error();
                ASSERT_EQ(a.eventTimes.size(), 1u);
                EXPECT_NEAR(a.eventTimes[0], a.te, 1e-9 * std::max(1.0, t0));
                // q = 0.5 after the event, then relaxes toward 1.
                EXPECT_NEAR(y[0], 1.0 - 0.5 * std::exp(-(kSpan - 1.0)), 50 * kTol);
            }
        }
    }
}

// q' = -q and z (T - t) = 1: z = 1 / (T - t) grows without bound toward T,
// where the round-off of the time alone soon moves z by more than the
// tolerance. Refuses every point beyond the budget.
struct Pole {
    double T;
    long budget = StepInput::kBudget;
    long evaluations = 0;
};

int pole(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > p->budget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] * (p->T - t) - 1.0;
    return 1;
}

// z = tanh((t - T) / 1e-13): smooth, but steeper than any step resolves.
int steepFront(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > p->budget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] - std::tanh((t - p->T) / 1e-13);
    return 1;
}

// x' = z, z (T - t) = 1: x grows as -log(T - t).
int poleIntegral(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > p->budget) return 0;
    r[0] = yp[0] - y[1];
    r[1] = y[1] * (p->T - t) - 1.0;
    return 1;
}

// x' = x^2, z = x: from x = 1 / T at t0 the solution blows up at t0 + T.
int blowUp(double, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > p->budget) return 0;
    r[0] = yp[0] - y[0] * y[0];
    r[1] = y[1] - y[0];
    return 1;
}

// z^2 = T - t: the solution ends at T, where z' grows without bound.
int turningPoint(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > p->budget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] * y[1] - (p->T - t);
    return 1;
}

TEST(StepInput, WhereNothingJumpsTheFailureStaysAndComesEarly) {
    // Columns: the residual, T (from t0), t0, the span, the tolerance and the
    // budget of residual evaluations. Near the poles the integrators pass
    // their error test only at their shortest steps, for millions of steps:
    // at the resolution of the run's clock (the rows at tight tolerance, the
    // one a few smallest steps up), or on a clock far from zero below a unit
    // in the last place of the model's time, failing the error test on every
    // other step (the rows far from zero).
    struct Row {
        const char* name;
        KalmoModelSolverResidual res;
        double T, t0, span, tol;
        long budget;
    };
    const Row rows[] = {
        {"a pole", &pole, 1.5, 0.0, kSpan, kTol, StepInput::kBudget},
        {"a steep front", &steepFront, 1.0, 0.0, kSpan, kTol, StepInput::kBudget},
        {"a pole at tight tolerance", &pole, 1.4652153428789334, 0.0, 2.7606747471204285, 1e-8, StepInput::kBudget},
        {"another pole at tight tolerance", &pole, 2.5935317746528446, 0.0, 3.2582549918730597, 1e-8,
         StepInput::kBudget},
        {"a pole whose steps sit a few smallest steps up", &pole, 2.9300434830368554, 1.0, 3.9518838825808205,
         2.5196226565185132e-08, StepInput::kBudget},
        {"a pole far from zero", &pole, 6.0783370851, 1e6, 8.2848423666, 1e-8, StepInput::kBudget},
        {"a turning point", &turningPoint, 1.0, 0.0, kSpan, kTol, StepInput::kBudget},
        // Close to it a jump seems to lie ahead; the integrator fails again
        // on its way there, and that failure stands.
        {"a turning point away from zero", &turningPoint, 1.2536467600563801, 1000.0, 2.6189770329284316,
         2.8091491144046729e-06, 100000},
        {"a pole far from zero, steps creeping below the model's resolution", &pole, 0.56818398089568511, 1e6,
         1.5910451909490333, 2.8186853282978798e-07, 100000},
        {"the integral of a pole at tolerance 1e-10", &poleIntegral, 2.0, 0.0, 4.0, 1e-10, 100000},
        {"the integral of a pole at tolerance 1e-8", &poleIntegral, 1.5, 0.0, 3.0, 1e-8, 100000},
        {"the integral of a pole far from zero", &poleIntegral, 0.90899015501835279, 1.0, 1.5177118878569946,
         1.2816168861867695e-09, 100000},
        {"a blow-up far from zero", &blowUp, 1.3, 1e9, 2.0, 1e-8, 100000},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            Pole p{row.t0 + row.T, row.budget};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
            // z0 on the solution.
            const double z0 = row.res == &pole || row.res == &poleIntegral || row.res == &blowUp ? 1.0 / row.T
                              : row.res == &turningPoint                                     ? std::sqrt(row.T)
                                                                         : std::tanh(-row.T / 1e-13);
            const double x0 = row.res == &blowUp ? z0 : row.res == &poleIntegral ? 0.0 : 1.0;
            const double y0[2] = {x0, z0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, row.res, &p, y0, nullptr, id, 2, row.t0, 0.0,
                                                            row.t0 + row.span, y, yp),
                      0);
            // Failed by the integrator, not by the budget, and not after
            // restarting past a jump that is none.
            EXPECT_LT(p.evaluations, row.budget);
            EXPECT_EQ(std::string(kalmo_model_solver_last_error()).find("past a jump"), std::string::npos)
                << kalmo_model_solver_last_error();
        }
    }
}

TEST(StepInput, TheAlgebraicDerivativesAtAStartAreThoseBeforeTheJump) {
    // At (q, z) = (0.25, 0.5) with u = 0: z' = 2 q' = -0.5, whether the input
    // steps at once or within the difference the derivatives are formed
    // over; across the jump the difference would be the jump over the step.
    // The difference looks behind the start only within the span: at its
    // first time, with no forward difference that the model sees short of
    // the jump, the derivatives are left as they were.
    struct Row {
        double t0;
        double at;  // the start, after t0
        double e;   // the jump, after the start
        bool completed;
    };
    const Row rows[] = {
        {0.0, 1.0, 0.0, true},    {0.0, 1.0, 1e-12, true},  {0.0, 1.0, 5e-10, true},  {0.0, 1.0, 1e-8, true},
        {1e6, 1.0, 0.0, true},    {1e6, 1.0, 1e-12, true},  {1e6, 1.0, 5e-10, true},  {1e6, 1.0, 1e-8, true},
        {0.0, 0.0, 1e-12, true},  {0.0, 0.0, 5e-10, true},  {0.0, 0.0, 1e-8, true},   {1e6, 0.0, 1e-7, true},
        {0.0, 0.0, 0.0, false},   {1e6, 0.0, 0.0, false},   {1e6, 0.0, 1e-8, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "t0 " << row.t0 << ", start " << row.at << " after it, jump " << row.e
                                        << " after the start");
        const double start = row.t0 + row.at;
        StepInput p(false, start, row.e, 1.0);
        const double y[2] = {0.25, 0.5};
        double yp[2] = {-0.25, 7.0};
        const int id[2] = {1, 0};
        EXPECT_EQ(kalmo::completeAlgebraicDerivatives(&stepInput, &p, start, row.t0, row.t0 + kSpan, y, yp, id, 2, 1.0),
                  row.completed ? kalmo::Completion::Completed : kalmo::Completion::JumpNearby);
        EXPECT_NEAR(yp[1], row.completed ? -0.5 : 7.0, 1e-6);
        EXPECT_GE(p.earliest, row.t0);
    }
}

// The jump finder on its own: the state (q, z) = (0.25, 0.5) lies on z = 2 q
// + u before a jump of u at tj, (0.25, 0.5 + size) after it.
struct JumpCase {
    const char* name;
    double t0, tau, tj, size;
    bool algebraic;
    bool beyond;  // the state at tau lies beyond the jump, the last step crossed it
    long steps;   // steps since the last fresh start
    double behind, reach;
    bool found;
};

TEST(TimePastJump, FindsTheFirstTimePastAJumpAndNothingElse) {
    constexpr double kHmin = 4.0 * std::numeric_limits<double>::epsilon() * 3.0;
    const JumpCase cases[] = {
        {"just past the failure", 0.0, 0.5, 0.5 + 1e-15, 1.0, true, false, 1, kHmin, 4 * kHmin, true},
        {"at the failure's own time", 0.0, 0.0, 0.0, 1.0, true, false, 0, 0.0, 4 * kHmin, true},
        {"far from zero", 1e6, 0.5, 0.5 + 3e-10, 1.0, true, false, 1, kHmin, 4 * kHmin, true},
        {"crossed by the last step", 0.0, 0.5, 0.5 - 1e-15, 1.0, true, true, 1, 2 * kHmin, 4 * kHmin, true},
        {"crossed by the last step far from zero", 1e6, 0.5, 0.5 - 1e-10, 1.0, true, true, 1, 3e-10, 4 * kHmin,
         true},
        // The step an integrator reports right after a fresh start is the
        // one before it, which ended elsewhere.
        {"crossed by the step before the fresh start", 0.0, 0.5, 0.5 - 1e-15, 1.0, true, true, 0, 2 * kHmin,
         4 * kHmin, false},
        // z's tolerance is 1e-6 |z| + 1e-6 = 1.5e-6 at z = 0.5.
        {"a jump of ten tolerances", 0.0, 0.5, 0.5 + 1e-15, 1.5e-5, true, false, 1, kHmin, 4 * kHmin, true},
        {"a change of a tenth of the tolerance", 0.0, 0.5, 0.5 + 1e-15, 1.5e-7, true, false, 1, kHmin, 4 * kHmin,
         false},
        {"beyond the last attempt's reach", 0.0, 0.5, 0.6, 1.0, true, false, 1, kHmin, 4 * kHmin, false},
        {"before the last step", 0.0, 0.5, 0.4, 1.0, true, true, 1, kHmin, 4 * kHmin, false},
        {"no algebraic component", 0.0, 0.5, 0.5 + 1e-15, 1.0, false, false, 1, kHmin, 4 * kHmin, false},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        StepInput p(false, c.t0, c.tj, c.size);
        const kalmo::RunClock clock{c.t0, c.t0 + kSpan};
        const double y[2] = {0.25, c.beyond ? 0.5 + c.size : 0.5};
        const double yp[2] = {-0.25, 0.0};
        const int id[2] = {1, c.algebraic ? 0 : 1};
        const double atol[2] = {kTol, kTol};
        const kalmo::ResidualModel model{&stepInput, &p, id, 2, clock, kTol, atol};
        const double past =
            kalmo::locateJump(model, kalmo::GaveUp{c.tau, y, yp, c.steps, c.behind, c.reach}, 0.25 * kHmin).past;
        if (!c.found) {
            EXPECT_TRUE(std::isnan(past)) << past;
            continue;
        }
        ASSERT_FALSE(std::isnan(past));
        if (c.beyond) {
            // The run restarts where it stands.
            EXPECT_EQ(past, c.tau);
            continue;
        }
        // Past the jump, on the model's clock, and within the resolution
        // asked for or the first time the model tells apart after it.
        EXPECT_GT(clock.at(past), p.jump());
        const double resolution = std::max(0.25 * kHmin, 2 * std::numeric_limits<double>::epsilon() * c.t0);
        EXPECT_LE(clock.at(past) - p.jump(), resolution);
    }
}

// Inputs that step many times, each without an event: a staircase of 570
// steps, u = ceil(300 t) / 300 over [0, 1.9]. Now and then an integrator
// steps across a jump at its smallest step and gives up only after it.
int staircase(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<StepInput*>(user);
    if (++p->evaluations > 50 * StepInput::kBudget) return 0;
    const double u = std::ceil(t * 300.0) / 300.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(StepInput, AStaircaseOfInputsReachesTheEndOnTheSolution) {
    // q' + q = u with u constant on each stair, q(0) = 0: on stair k q relaxes
    // toward k / 300 from where the stair before left it. Each of the 570
    // fresh starts adds its local errors: about 200 tolerances in all, as
    // when every stair is announced as an event.
    constexpr double kEnd = 1.9;
    double q = 0.0;
    double t = 0.0;
    for (int k = 1; k <= 570; ++k) {
        const double end = std::min(k / 300.0, kEnd);
        q = k / 300.0 + (q - k / 300.0) * std::exp(-(end - t));
        t = end;
    }
    for (const char* method : {"ida", "ddaskr"}) {
        SCOPED_TRACE(method);
        StepInput p(false, 0.0, 0.0, 0.0);
        const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
        const double y0[2] = {0.0, 0.0};
        const int id[2] = {1, 0};
        double y[2] = {}, yp[2] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &staircase, &p, y0, nullptr, id, 2, 0.0, 0.0, kEnd, y, yp),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[0], q, 300 * kTol);
        EXPECT_NEAR(y[1], 2.0 * y[0] + 1.9, 300 * kTol);
    }
}

// Two inputs that step a few units in the last place of the time apart, the
// first right at the start: q' + q = u, z = 2 q + u, u = 0 up to t0, -2 up to
// t0 + d and 3 after it. From (q, z) = (-0.5, -1), z - (-2.5) falls below zero
// in the first jump and -2.5 - z in the second: each is crossed, and each
// indicator fires. (Closer than a few units in the last place of the model's
// time two jumps are one steep front to the run, which fails there.)
struct TwoJumps {
    double t0, d;
    std::vector<double> eventTimes;
    std::vector<int> fired;
};

int twoJumps(double t, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const TwoJumps*>(user);
    const double u = t > p->t0 + p->d ? 3.0 : t > p->t0 ? -2.0 : 0.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

void aboutLevel(double, const double* y, int, double* g, int, void*) {
    g[0] = -2.5 - y[1];
    g[1] = y[1] + 2.5;
}

int recordFired(double t, double*, int, const int* fired, int count, void* user) {
    auto* p = static_cast<TwoJumps*>(user);
    p->eventTimes.push_back(t);
    p->fired.insert(p->fired.end(), fired, fired + count);
    return 1;
}

TEST(StepInput, InputsThatStepAFewUnitsInTheLastPlaceApartAreEachCrossed) {
    for (const double t0 : {0.0, 1.5e5}) {
        // Sixteen units in the last place of t0 (near zero, 1e-13).
        const double d = t0 > 0.0 ? std::ldexp(16.0, std::ilogb(t0) - 52) : 1e-13;
        for (const char* method : {"ida", "ddaskr", "auto"}) {
            SCOPED_TRACE(testing::Message() << method << " t0 " << t0);
            TwoJumps p{t0, d, {}, {}};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
            const double y0[2] = {-0.5, -1.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &twoJumps, &p, &aboutLevel, &recordFired, &p, 2,
                                                                   y0, nullptr, id, 2, t0, 0.0, t0 + kSpan, y, yp),
                      1)
                << kalmo_model_solver_last_error();
            EXPECT_EQ(p.fired, (std::vector<int>{1, 0}));
            ASSERT_EQ(p.eventTimes.size(), 2u);
            EXPECT_GT(p.eventTimes[0], t0);
            EXPECT_LE(p.eventTimes[0], t0 + d);
            EXPECT_GT(p.eventTimes[1], t0 + d);
            EXPECT_LE(p.eventTimes[1] - (t0 + d), 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, t0));
            EXPECT_NEAR(y[0], 3.0 - 3.5 * std::exp(-kSpan), 50 * 1e-8);
        }
    }
}

// q' + a q = u, z = 2 q + u, u = 0 up to t0 and `size` after it: the input
// steps right at the start. The attempts of the first step at the jump leave
// derivatives of the size of the jump over a step, which must not carry over
// to the restart past it. Constants found by a random tester.
struct StepAtTheStart {
    double t0, a, size;
};

int stepAtTheStart(double t, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const StepAtTheStart*>(user);
    const double u = t > p->t0 ? p->size : 0.0;
    r[0] = yp[0] + p->a * y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(StepInput, TheRestartPastAJumpLeavesTheFailedAttemptsBehind) {
    const StepAtTheStart p{1e6, 1.7710484855728306, 3.3333711039845642};
    constexpr double kTight = 1.57833e-08;
    constexpr double kQ0 = -0.60946725728148521;
    for (const char* method : {"ida", "ddaskr", "auto"}) {
        SCOPED_TRACE(method);
        StepAtTheStart user = p;
        const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTight);
        const double y0[2] = {kQ0, 2.0 * kQ0};
        const int id[2] = {1, 0};
        double y[2] = {}, yp[2] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &stepAtTheStart, &user, y0, nullptr, id, 2, p.t0, 0.0,
                                                        p.t0 + 2.0, y, yp),
                  1)
            << kalmo_model_solver_last_error();
        const double settled = p.size / p.a;
        EXPECT_NEAR(y[0], settled + (kQ0 - settled) * std::exp(-2.0 * p.a), 50 * kTight);
        EXPECT_NEAR(y[1], 2.0 * y[0] + p.size, 50 * kTight);
    }
}

// A staircase of n inputs that step without an event: u = ceil(300 t) / 300
// over [0, (n - 0.5) / 300], its first step right at the start.
struct Stairs {
    long evaluations = 0;
};

int stairs(double t, const double* y, const double* yp, int, double* r, void* user) {
    ++static_cast<Stairs*>(user)->evaluations;
    const double u = std::ceil(t * 300.0) / 300.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(StepInput, JumpsCountAgainstTheCallersEventCap) {
    // Columns: the caller's cap (0: the default of 1000), the steps and the
    // methods; a run with more steps than its cap fails, naming the cap.
    struct Row {
        int maxEvents, steps;
        std::vector<const char*> methods;
    };
    // A jump the integrator steps across by itself takes no restart and
    // does not count: the counts lie a little below the steps.
    const Row rows[] = {
        {20, 20, {"ida", "ddaskr"}},
        {20, 25, {"ida", "ddaskr"}},
        {0, 1050, {"ddaskr"}},
        {2000, 1050, {"ddaskr"}},
    };
    for (const Row& row : rows) {
        for (const char* method : row.methods) {
            SCOPED_TRACE(testing::Message() << method << ", " << row.steps << " steps, cap " << row.maxEvents);
            Stairs p;
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            o.maxEvents = row.maxEvents;
            const int cap = row.maxEvents > 0 ? row.maxEvents : 1000;
            const double y0[2] = {0.0, 0.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            const int ok = kalmo_model_solver_integrate_residual(&o, &stairs, &p, y0, nullptr, id, 2, 0.0, 0.0,
                                                                 (row.steps - 0.5) / 300.0, y, yp);
            if (row.steps <= cap) {
                EXPECT_EQ(ok, 1) << kalmo_model_solver_last_error();
                continue;
            }
            EXPECT_EQ(ok, 0);
            const std::string text = kalmo_model_solver_last_error();
            const std::string limit = "; the residual jumped in time more than maxEvents=" + std::to_string(cap) + " times";
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), limit.size())), limit) << text;
        }
    }
}

// q' + q = u, z = 2 q + u, u stepping by 1 at t = 1 and again at tj2, both
// without an event.
struct TwoSteps {
    double tj2;
};

int twoSteps(double t, const double* y, const double* yp, int, double* r, void* user) {
    const double u = (t > 1.0 ? 1.0 : 0.0) + (t > static_cast<const TwoSteps*>(user)->tj2 ? 1.0 : 0.0);
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(TheEndOfTheSpan, AJumpThereCountsAgainstTheCapAsInTheMiddle) {
    // Columns: where the second input step lies before t1 = 2, and the cap.
    struct Row {
        const char* name;
        double tj2;
        int maxEvents;
    };
    const double twoUnitsBefore = std::nextafter(std::nextafter(2.0, 0.0), 0.0);
    const Row rows[] = {
        {"in the middle, beyond the cap", 1.5, 1},
        {"two units in the last place before the end, beyond the cap", twoUnitsBefore, 1},
        {"two units in the last place before the end, within the cap", twoUnitsBefore, 2},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            TwoSteps p{row.tj2};
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            o.maxEvents = row.maxEvents;
            const double y0[2] = {0.0, 0.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            const int ok = kalmo_model_solver_integrate_residual(&o, &twoSteps, &p, y0, nullptr, id, 2, 0.0, 0.0, 2.0,
                                                                 y, yp);
            if (row.maxEvents >= 2) {
                ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                EXPECT_NEAR(y[0], 1.0 - std::exp(-1.0), 50 * kTol);
                EXPECT_NEAR(y[1], 2.0 * y[0] + 2.0, 50 * kTol);
                continue;
            }
            EXPECT_EQ(ok, 0) << "z = " << y[1];
            const std::string text = kalmo_model_solver_last_error();
            const std::string limit = "; the residual jumped in time more than maxEvents=1 times";
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), limit.size())), limit) << text;
        }
    }
}

// x' = -x, z = x + 0.5 sin t + 0.7 H(t - tj): z' = -x + 0.5 cos t on either
// side of the jump.
struct SineAndStep {
    double tj;
};

int sineAndStep(double t, const double* y, const double* yp, int, double* r, void* user) {
    r[0] = yp[0] + y[0];
    r[1] = y[1] - (y[0] + 0.5 * std::sin(t) + (t > static_cast<const SineAndStep*>(user)->tj ? 0.7 : 0.0));
    return 1;
}

TEST(TheEndOfTheSpan, TheDerivativesPastAJumpJustBeforeItAreTheSolutions) {
    constexpr double kT1 = 10.0;
    constexpr double kTight = 1e-8;
    double tj = kT1;
    for (int k = 0; k < 16; ++k) tj = std::nextafter(tj, 0.0);
    const double x = std::exp(-kT1);
    for (const char* method : {"ida", "ddaskr", "auto"}) {
        SCOPED_TRACE(method);
        SineAndStep p{tj};
        const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTight);
        const double y0[2] = {1.0, 1.0};
        const int id[2] = {1, 0};
        double y[2] = {}, yp[2] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &sineAndStep, &p, y0, nullptr, id, 2, 0.0, 0.0, kT1, y, yp),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[1], x + 0.5 * std::sin(kT1) + 0.7, 100 * kTight);
        EXPECT_NEAR(yp[0], -x, 100 * kTight);
        // Differences in time past the jump have 16 units in the last place
        // to work with; those just before it hold as well for a step.
        const double zp = -x + 0.5 * std::cos(kT1);
        EXPECT_NEAR(yp[1], zp, 2e-3 * std::abs(zp));
    }
}

// x' = -a x, p' = v, z = x + p + J H(t - t1): the residual jumps exactly at
// the end of a short span far from zero, which rounds the model's time by
// about a hundredth of x's time constant.
struct JumpAtTheEnd {
    double a, v, jump, t1;
};

int jumpAtTheEnd(double t, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const JumpAtTheEnd*>(user);
    r[0] = yp[0] + p->a * y[0];
    r[1] = yp[1] - p->v;
    r[2] = y[2] - (y[0] + y[1] + (t >= p->t1 ? p->jump : 0.0));
    return 1;
}

TEST(TheEndOfTheSpan, AJumpAtTheEndLeavesTheDifferentialComponentsOnTheSolution) {
    constexpr double kT0 = 1e6;
    constexpr double kTight = 2.3e-8;
    const JumpAtTheEnd p{1.8e8, 9e7, 2.7, kT0 + 5.7e-9};
    const double span = p.t1 - kT0;
    for (const char* method : {"ida", "ddaskr", "auto"}) {
        SCOPED_TRACE(method);
        JumpAtTheEnd user = p;
        const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTight);
        const double y0[3] = {1.0, 0.0, 1.0};
        const int id[3] = {1, 1, 0};
        double y[3] = {}, yp[3] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &jumpAtTheEnd, &user, y0, nullptr, id, 3, kT0, 0.0, p.t1,
                                                        y, yp),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(y[0], std::exp(-p.a * span), 10 * kTight);
        EXPECT_NEAR(y[1], p.v * span, 10 * kTight);
        EXPECT_NEAR(y[2], y[0] + y[1] + p.jump, 10 * kTight);
    }
}

}  // namespace
