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
    long evaluations = 0;
};

int pole(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > StepInput::kBudget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] * (p->T - t) - 1.0;
    return 1;
}

// z = tanh((t - T) / 1e-13): smooth, but steeper than any step resolves.
int steepFront(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > StepInput::kBudget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] - std::tanh((t - p->T) / 1e-13);
    return 1;
}

// z^2 = T - t: the solution ends at T, where z' grows without bound.
int turningPoint(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<Pole*>(user);
    if (++p->evaluations > StepInput::kBudget) return 0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] * y[1] - (p->T - t);
    return 1;
}

TEST(StepInput, WhereNothingJumpsTheFailureStaysAndComesEarly) {
    // Columns: the residual, T (from t0), t0, the span, the tolerance. Near
    // the poles of the last three rows the integrators passed their error
    // test at the smallest step (of their own clock or of the model's) and
    // failed it a few times above, a million steps long.
    struct Row {
        const char* name;
        KalmoModelSolverResidual res;
        double T, t0, span, tol;
    };
    const Row rows[] = {
        {"a pole", &pole, 1.5, 0.0, kSpan, kTol},
        {"a steep front", &steepFront, 1.0, 0.0, kSpan, kTol},
        {"a pole at tight tolerance", &pole, 1.4652153428789334, 0.0, 2.7606747471204285, 1e-8},
        {"another pole at tight tolerance", &pole, 2.5935317746528446, 0.0, 3.2582549918730597, 1e-8},
        {"a pole far from zero", &pole, 6.0783370851, 1e6, 8.2848423666, 1e-8},
        {"a turning point", &turningPoint, 1.0, 0.0, kSpan, kTol},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ida", "ddaskr"}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            Pole p{row.t0 + row.T};
            const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, row.tol);
            // z0 on the solution.
            const double z0 = row.res == &pole           ? 1.0 / row.T
                              : row.res == &turningPoint ? std::sqrt(row.T)
                                                         : std::tanh(-row.T / 1e-13);
            const double y0[2] = {1.0, z0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, row.res, &p, y0, nullptr, id, 2, row.t0, 0.0,
                                                            row.t0 + row.span, y, yp),
                      0);
            // Failed by the integrator, not by the budget, and not after
            // restarting past a jump that is none.
            EXPECT_LT(p.evaluations, StepInput::kBudget);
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
    double behind, reach;
    bool found;
};

TEST(TimePastJump, FindsTheFirstTimePastAJumpAndNothingElse) {
    constexpr double kHmin = 4.0 * std::numeric_limits<double>::epsilon() * 3.0;
    const JumpCase cases[] = {
        {"just past the failure", 0.0, 0.5, 0.5 + 1e-15, 1.0, true, false, kHmin, 4 * kHmin, true},
        {"at the failure's own time", 0.0, 0.0, 0.0, 1.0, true, false, 0.0, 4 * kHmin, true},
        {"far from zero", 1e6, 0.5, 0.5 + 3e-10, 1.0, true, false, kHmin, 4 * kHmin, true},
        {"crossed by the last step", 0.0, 0.5, 0.5 - 1e-15, 1.0, true, true, 2 * kHmin, 4 * kHmin, true},
        {"crossed by the last step far from zero", 1e6, 0.5, 0.5 - 1e-10, 1.0, true, true, 3e-10, 4 * kHmin, true},
        {"a jump within the tolerance", 0.0, 0.5, 0.5 + 1e-15, 1e-9, true, false, kHmin, 4 * kHmin, false},
        {"beyond the last attempt's reach", 0.0, 0.5, 0.6, 1.0, true, false, kHmin, 4 * kHmin, false},
        {"before the last step", 0.0, 0.5, 0.4, 1.0, true, true, kHmin, 4 * kHmin, false},
        {"no algebraic component", 0.0, 0.5, 0.5 + 1e-15, 1.0, false, false, kHmin, 4 * kHmin, false},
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
        const double past = kalmo::timePastJump(model, kalmo::GaveUp{c.tau, y, yp, c.behind, c.reach}, kHmin);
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
        // Past the jump, on the model's clock, and within a quarter of the
        // smallest step or the first time the model tells apart after it.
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

}  // namespace
