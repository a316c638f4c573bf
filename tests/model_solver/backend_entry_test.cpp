// The integrator backends ("lsodar", "ida", "ddaskr") through the ODE and the
// DAE residual entry points: first steps over long spans, spans within the
// endpoint tolerance, events at large times, systems without a differential
// component, exceptions of the model's callbacks and the step limit of runs
// that return after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

KalmoModelSolverOptions named(const char* solver, double tolerance = 1e-6) {
    return kalmo_test::methodOptions(solver, tolerance);
}

std::string lastError() { return kalmo_model_solver_last_error(); }

// y' = -y as a residual.
int decayResidual(double, const double* y, const double* yp, int n, double* r, void*) {
    for (int i = 0; i < n; ++i) r[i] = yp[i] + y[i];
    return 1;
}

// Robertson's kinetics with the third concentration algebraic: y1 + y2 + y3 = 1.
int robertsonResidual(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - (-0.04 * y[0] + 1e4 * y[1] * y[2]);
    r[1] = yp[1] - (0.04 * y[0] - 1e4 * y[1] * y[2] - 3e7 * y[1] * y[1]);
    r[2] = y[0] + y[1] + y[2] - 1.0;
    return 1;
}

// ---------------------------------------------------------------------------
// Without a usable first step the backends choose their own

void neverFalls(double, const double*, int, double* g, int, void*) { g[0] = 1.0; }

int changeNothing(double, double*, int, const int*, int, void*) { return 1; }

TEST(BackendFirstStep, WithoutAStepLongSpansDecayOnEveryBackend) {
    // y' = -y over [0, S]: y(S) is below any tolerance for these S.
    const double spans[] = {1e3, 1e4, 1e6, 1e9};
    for (const char* method : {"lsodar", "ida", "ddaskr"}) {
        const KalmoModelSolverOptions o = named(method);
        for (const double span : spans) {
            SCOPED_TRACE(testing::Message() << method << " over [0, " << span << "]");
            const double x0[1] = {1.0};
            double x[1] = {-1.0};
            ASSERT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::decay, nullptr, x0, 1, 0.0, 0.0, span, x), 1)
                << lastError();
            EXPECT_NEAR(x[0], 0.0, 1e-5);
            // The event entry hands the segment on the same way.
            x[0] = -1.0;
            ASSERT_EQ(kalmo_model_solver_integrate_events(&o, &kalmo_test::decay, nullptr, &neverFalls, &changeNothing,
                                                          nullptr, 1, x0, 1, 0.0, 0.0, span, x),
                      1)
                << lastError();
            EXPECT_NEAR(x[0], 0.0, 1e-5);
            if (std::string(method) == "lsodar") continue;
            // The residual entry, without y'(0): the backend computes it.
            double y[1] = {-1.0};
            ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &decayResidual, nullptr, x0, nullptr, nullptr, 1, 0.0,
                                                            0.0, span, y, nullptr),
                      1)
                << lastError();
            EXPECT_NEAR(y[0], 0.0, 1e-5);
        }
    }
}

TEST(BackendFirstStep, RobertsonAsADaeRunsToFourTimesTenToTheTen) {
    const int id[3] = {1, 1, 0};
    const double y0[3] = {1.0, 0.0, 0.0};
    for (const char* method : {"ida", "ddaskr"}) {
        SCOPED_TRACE(method);
        const KalmoModelSolverOptions o = named(method, 1e-8);
        double y[3] = {};
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &robertsonResidual, nullptr, y0, nullptr, id, 3, 0.0, 0.0,
                                                        4e10, y, nullptr),
                  1)
            << lastError();
        // Nearly all of the mass has reached the third species, and it is
        // conserved.
        EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-9);
        EXPECT_NEAR(y[0], 0.0, 1e-5);
        EXPECT_NEAR(y[1], 0.0, 1e-9);
        EXPECT_NEAR(y[2], 1.0, 1e-5);
    }
}

// ---------------------------------------------------------------------------
// Empty spans and spans of one unit in the last place

TEST(BackendShortSpan, AnEmptySpanEndsWithTheStartStateAndOneUnitInTheLastPlaceIsIntegrated) {
    const double x0[2] = {1.0, -2.0};
    for (const double t0 : {1.0, 1e6}) {
        for (const double t1 : {t0, std::nextafter(t0, 2.0 * t0)}) {
            // x' = -x over the span as the doubles hold it; at 1e6 the start
            // state lies 1.2e-10 away from it.
            const double decayed = std::exp(-(t1 - t0));
            for (const char* method : {"lsodar", "ida", "ddaskr"}) {
                SCOPED_TRACE(testing::Message() << method << " over [" << t0 << ", " << t1 << "] with h 0.1");
                const KalmoModelSolverOptions o = named(method);
                double x[2] = {};
                std::vector<kalmo_test::Sample> samples;
                ASSERT_EQ(kalmo_model_solver_integrate_trace(&o, &kalmo_test::decay, nullptr, x0, 2, t0, 0.1, t1, x,
                                                             &kalmo_test::collect, &samples),
                          1)
                    << lastError();
                EXPECT_NEAR(x[0], x0[0] * decayed, 1e-12);
                EXPECT_NEAR(x[1], x0[1] * decayed, 1e-12);
                ASSERT_FALSE(samples.empty());
                EXPECT_EQ(samples.front().t, t0);
                EXPECT_EQ(samples.back().t, t1);
            }
            for (const char* method : {"ida", "ddaskr", "auto"}) {
                SCOPED_TRACE(testing::Message() << method << " residual over [" << t0 << ", " << t1 << "]");
                const KalmoModelSolverOptions o = named(method);
                double y[2] = {}, yp[2] = {};
                ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &decayResidual, nullptr, x0, nullptr, nullptr, 2,
                                                                t0, 0.1, t1, y, yp),
                          1)
                    << lastError();
                EXPECT_NEAR(y[0], x0[0] * decayed, 1e-12);
                EXPECT_NEAR(y[1], x0[1] * decayed, 1e-12);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Events at large times

// y' = 1 as a residual; the indicator t1 - t falls to zero at the end of the
// span, and the event adds 1 to y.
int unitSlope(double, const double*, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - 1.0;
    return 1;
}

struct EndEvent {
    double t1;
    std::vector<double> times;
};

void untilEnd(double t, const double*, int, double* g, int, void* user) {
    g[0] = static_cast<const EndEvent*>(user)->t1 - t;
}

int addOne(double t, double* y, int, const int*, int, void* user) {
    static_cast<EndEvent*>(user)->times.push_back(t);
    y[0] += 1.0;
    return 1;
}

TEST(BackendLargeTimes, AnEventAtTheEndOfASpanFarFromZeroIsApplied) {
    for (const char* method : {"ida", "ddaskr"}) {
        const KalmoModelSolverOptions o = named(method);
        for (const double t0 : {1.2e7, 1e10, 1e12}) {
            SCOPED_TRACE(testing::Message() << method << " from t0=" << t0);
            EndEvent event{t0 + 10.0, {}};
            const double y0[1] = {0.0};
            double y[1] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &unitSlope, nullptr, &untilEnd, &addOne,
                                                                   &event, 1, y0, nullptr, nullptr, 1, t0, 1e-6,
                                                                   event.t1, y, nullptr),
                      1)
                << lastError();
            ASSERT_EQ(event.times.size(), 1u);
            // Times here are known to about 1e-4 at most (the spacing of
            // doubles near 1e12).
            EXPECT_NEAR(event.times[0], event.t1, 1e-3);
            EXPECT_NEAR(y[0], 11.0, 1e-3);
        }
    }
}

// ---------------------------------------------------------------------------
// Systems without a differential component

TEST(BackendAlgebraicOnly, EveryComponentStaysUnderErrorControl) {
    // y' = -y with every component marked algebraic, from consistent values.
    const int id[2] = {0, 0};
    const double y0[2] = {1.0, 2.0};
    const double yp0[2] = {-1.0, -2.0};
    for (const char* method : {"ida", "ddaskr"}) {
        const KalmoModelSolverOptions o = named(method);
        for (const int n : {1, 2}) {
            SCOPED_TRACE(testing::Message() << method << " with n=" << n);
            double y[2] = {};
            ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &decayResidual, nullptr, y0, yp0, id, n, 0.0, 0.0, 1.0,
                                                            y, nullptr),
                      1)
                << lastError();
            for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], y0[i] * std::exp(-1.0), 1e-4) << "component " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Exceptions of the model's callbacks

// y' = -y until t passes `after`, then a std::runtime_error("boom").
void boomAfter(double t, const double* x, int n, double* dx, void* user) {
    if (t > *static_cast<const double*>(user)) throw std::runtime_error("boom");
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}

int boomAfterResidual(double t, const double* y, const double* yp, int n, double* r, void* user) {
    if (t > *static_cast<const double*>(user)) throw std::runtime_error("boom");
    return decayResidual(t, y, yp, n, r, user);
}

TEST(BackendCallbackException, TheMethodFailsWithTheExceptionsText) {
    // -1: the first call throws (the derivative at t0, the residual of the
    // initial-value calculation); 0.5: a call in the middle of the run.
    for (const char* method : {"ida", "ddaskr"}) {
        const KalmoModelSolverOptions o = named(method);
        const std::string wrapped = std::string("solver ") + method + " failed in [0, 1]: boom";
        for (double after : {-1.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << method << ", throwing after t=" << after);
            const double x0[1] = {1.0};
            double x[1] = {};
            EXPECT_EQ(kalmo_model_solver_integrate(&o, &boomAfter, &after, x0, 1, 0.0, 0.0, 1.0, x), 0);
            EXPECT_EQ(lastError(), std::string("solver failed (") + method + "): " + wrapped);
            EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, &boomAfterResidual, &after, x0, nullptr, nullptr, 1,
                                                            0.0, 0.0, 1.0, x, nullptr),
                      0);
            EXPECT_EQ(lastError(), wrapped);
        }
    }
}

// ---------------------------------------------------------------------------
// One step limit over the whole of a run

// y' = -y with a bound on its calls: a run that ignores the step limit ends
// with the bound's text instead of running on.
void boundedDecay(double t, const double* x, int n, double* dx, void* user) {
    if (++*static_cast<long*>(user) > 10000000) throw std::runtime_error("derivative call bound reached");
    kalmo_test::decay(t, x, n, dx, nullptr);
}

int boundedDecayResidual(double t, const double* y, const double* yp, int n, double* r, void* user) {
    if (++*static_cast<long*>(user) > 10000000) throw std::runtime_error("residual call bound reached");
    return decayResidual(t, y, yp, n, r, nullptr);
}

// Counts the samples without keeping them.
void countSample(double, const double*, int, void* user) { ++*static_cast<long*>(user); }

// Steps of at most 1e-8 over [0, 1] need 1e8 steps; every run stops after a
// million with the text of the run that makes no trace.
struct StepLimitCase {
    const char* method;
    bool residual;
    const char* message;
};

void PrintTo(const StepLimitCase& c, std::ostream* os) {
    *os << c.method << (c.residual ? " on the residual entry" : " on the ODE entry");
}

class BackendStepLimit : public testing::TestWithParam<StepLimitCase> {};

TEST_P(BackendStepLimit, ARunReturningAfterEveryStepStopsAtAMillionSteps) {
    const StepLimitCase& c = GetParam();
    KalmoModelSolverOptions o = named(c.method);
    o.maxStep = 1e-8;
    const double x0[1] = {1.0};
    double x[1] = {};
    long calls = 0;
    long samples = 0;
    const int ok = c.residual ? kalmo_model_solver_integrate_residual_trace(&o, &boundedDecayResidual, &calls, x0,
                                                                            nullptr, nullptr, 1, 0.0, 0.0, 1.0, x,
                                                                            nullptr, &countSample, &samples)
                              : kalmo_model_solver_integrate_trace(&o, &boundedDecay, &calls, x0, 1, 0.0, 0.0, 1.0, x,
                                                                   &countSample, &samples);
    EXPECT_EQ(ok, 0);
    const std::string prefix = c.residual ? "" : std::string("solver failed (") + c.method + "): ";
    EXPECT_EQ(lastError(), prefix + "solver " + c.method + " failed in [0, 1]: " + c.message);
    EXPECT_EQ(samples, 0);  // a failed run delivers no trace
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BackendStepLimit,
    testing::Values(StepLimitCase{"ida", false, "IDASolve failed with IDA flag -1"},
                    StepLimitCase{"ida", true, "IDASolve failed with IDA flag -1"},
                    StepLimitCase{"ddaskr", false, "more than 500 internal steps were required repeatedly"}),
    [](const testing::TestParamInfo<StepLimitCase>& info) {
        return std::string(info.param.method) + (info.param.residual ? "Residual" : "Ode");
    });

}  // namespace
