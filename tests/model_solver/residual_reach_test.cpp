// How far the steps of a residual run with algebraic components reach, and
// where its calls aim. Such runs aim each integrator call short of the end of
// a long span, so that the smallest step follows the time reached: the
// largest step is still the caller's, a given first step is still taken, and
// events, trace samples and the final state near the first aim (1e3 after
// t0) come out as anywhere else.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

// q' = -k q, z = q^2: q = exp(-k (t - t0)). Counts residual evaluations.
struct SlowDecay {
    double k;
    long evaluations = 0;
};

int slowDecay(double, const double* y, const double* yp, int, double* r, void* user) {
    auto* p = static_cast<SlowDecay*>(user);
    ++p->evaluations;
    r[0] = yp[0] + p->k * y[0];
    r[1] = y[1] - y[0] * y[0];
    return 1;
}

TEST(ResidualReach, StepsAsFarAsTheCallerAllowsOverLongSpans) {
    // A healthy run takes a few hundred residual evaluations; steps cut to
    // the distance of the first aim took a million and, on the longer span,
    // ran out of steps.
    constexpr long kBudget = 20000;
    constexpr double kTol = 1e-6;
    struct Row {
        const char* name;
        double k, t0, span, maxStep, firstStep;
    };
    const Row rows[] = {
        {"largest step 1e7 over 2e9", 1e-9, 0.0, 2e9, 1e7, 0.0},
        {"largest step 1e7 over 1e9", 1e-8, 0.0, 1e9, 1e7, 0.0},
        {"first step 1e5", 1e-9, 0.0, 2e9, 0.0, 1e5},
        {"largest and first step far from zero", 1e-9, 1e6, 2e9, 1e7, 1e5},
    };
    for (const Row& row : rows) {
        for (const char* method : {"ddaskr", "ida", "auto"}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << method);
            SlowDecay p{row.k};
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
            o.maxStep = row.maxStep;
            const double y0[2] = {1.0, 1.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            std::vector<kalmo_test::Sample> samples;
            const double t1 = row.t0 + row.span;
            ASSERT_EQ(kalmo_model_solver_integrate_residual_trace(&o, &slowDecay, &p, y0, nullptr, id, 2, row.t0,
                                                                  row.firstStep, t1, y, yp, &kalmo_test::collect,
                                                                  &samples),
                      1)
                << kalmo_model_solver_last_error();
            EXPECT_LT(p.evaluations, kBudget);
            const double q = std::exp(-row.k * row.span);
            EXPECT_NEAR(y[0], q, 50 * kTol);
            EXPECT_NEAR(y[1], q * q, 50 * kTol);
            ASSERT_GE(samples.size(), 3u);
            if (row.firstStep > 0.0) {
                // The first sample is the start, the second the first step's end.
                EXPECT_EQ(samples[1].t - row.t0, row.firstStep);
            }
            for (std::size_t i = 1; i < samples.size(); ++i) {
                // Within the round-off of the sample times.
                if (row.maxStep > 0.0) {
                    EXPECT_LE(samples[i].t - samples[i - 1].t, row.maxStep * (1 + 1e-12));
                }
            }
        }
    }
}

// q' = u, z = q: z = u (t - t0) from zero. The indicator zc - z falls where
// z rises through zc; its reinit only counts.
struct Ramp {
    double u, t0, zc;
    std::vector<double> eventTimes;
};

int ramp(double, const double* y, const double* yp, int, double* r, void* user) {
    const auto* p = static_cast<const Ramp*>(user);
    r[0] = yp[0] - p->u;
    r[1] = y[1] - y[0];
    return 1;
}

void rampIndicator(double, const double* y, int, double* g, int, void* user) {
    g[0] = static_cast<const Ramp*>(user)->zc - y[1];
}

int countEvent(double t, double*, int, const int*, int, void* user) {
    static_cast<Ramp*>(user)->eventTimes.push_back(t);
    return 1;
}

TEST(ResidualReach, EventsAndSamplesNearTheFirstAimLieOnTheSolution) {
    // The first call aims at t0 + 1e3 and returns there between two steps
    // (a run with a trace returns after every step, and its next call aims
    // from there); the crossing lies just before, on or just after it.
    constexpr double kTol = 1e-8;
    constexpr double kU = 1e-3;
    constexpr double kAim = 1e3;  // the first aim, on the run's clock
    for (const double t0 : {0.0, 1e6}) {
        for (const double offset : {-1e-3, -1e-9, 0.0, 1e-9, 1e-3}) {
            for (const char* method : {"ddaskr", "ida"}) {
                for (const bool trace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << method << " t0 " << t0 << ", crossing " << offset
                                                    << " from the first aim" << (trace ? ", with a trace" : ""));
                    Ramp p{kU, t0, kU * (kAim + offset), {}};
                    const KalmoModelSolverOptions o = kalmo_test::methodOptions(method, kTol);
                    const double y0[2] = {0.0, 0.0};
                    const int id[2] = {1, 0};
                    double y[2] = {}, yp[2] = {};
                    std::vector<kalmo_test::Sample> samples;
                    const double t1 = t0 + 2 * kAim;
                    const int ok = trace ? kalmo_model_solver_integrate_residual_events_trace(
                                               &o, &ramp, &p, &rampIndicator, &countEvent, &p, 1, y0, nullptr, id, 2,
                                               t0, 0.0, t1, y, yp, &kalmo_test::collect, &samples)
                                         : kalmo_model_solver_integrate_residual_events(
                                               &o, &ramp, &p, &rampIndicator, &countEvent, &p, 1, y0, nullptr, id, 2,
                                               t0, 0.0, t1, y, yp);
                    ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
                    ASSERT_EQ(p.eventTimes.size(), 1u);
                    // The time error, seen in z.
                    EXPECT_LE(std::abs(p.eventTimes[0] - (t0 + kAim + offset)) * kU, 50 * kTol);
                    for (const kalmo_test::Sample& s : samples) {
                        EXPECT_NEAR(s.x[0], kU * (s.t - t0), 50 * kTol) << "sample at " << s.t;
                        EXPECT_NEAR(s.x[1], s.x[0], 50 * kTol) << "sample at " << s.t;
                    }
                    EXPECT_NEAR(y[0], kU * 2 * kAim, 50 * kTol);
                    EXPECT_NEAR(y[1], y[0], 50 * kTol);
                }
            }
        }
    }
}

TEST(ResidualReach, AStepEndingOnTheFirstAimIsTraced) {
    // z = q rises linearly: the first step, 1e3, and every later one, at
    // the largest step 1e3, is taken whole, so the first ends exactly on the
    // first aim, where that call returns.
    for (const double t0 : {0.0, 1e6}) {
        for (const char* method : {"ddaskr", "ida"}) {
            SCOPED_TRACE(testing::Message() << method << " t0 " << t0);
            Ramp p{1e-3, t0, 0.0, {}};
            KalmoModelSolverOptions o = kalmo_test::methodOptions(method, 1e-8);
            o.maxStep = 1e3;
            const double y0[2] = {0.0, 0.0};
            const int id[2] = {1, 0};
            double y[2] = {}, yp[2] = {};
            std::vector<kalmo_test::Sample> samples;
            ASSERT_EQ(kalmo_model_solver_integrate_residual_trace(&o, &ramp, &p, y0, nullptr, id, 2, t0, 1e3, t0 + 3e3,
                                                                  y, yp, &kalmo_test::collect, &samples),
                      1)
                << kalmo_model_solver_last_error();
            std::vector<double> times;
            for (const kalmo_test::Sample& s : samples) times.push_back(s.t - t0);
            EXPECT_EQ(times, (std::vector<double>{0.0, 1e3, 2e3, 3e3}));
        }
    }
}

}  // namespace
