// The DDASKR backend: the "ddaskr" method through the dispatcher, the residual
// run with consistent initial values and events, its failure texts, the trace
// samples, and the lock that serialises runs on several threads.
#include "kalmo_ddaskr_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kalmo_model_solver.h"
#include "kalmo_residual_events.h"
#include "test_models.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// printf's %g, the form of the numbers in the failure texts.
std::string g6(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

KalmoModelSolverOptions ddaskrOptions(double tolerance = 1e-6) {
    KalmoModelSolverOptions options{};
    options.solver = "ddaskr";
    options.tolerance = tolerance;
    return options;
}

// Samples in strictly increasing time, each with n values.
void expectOrderedSamples(const std::vector<KalmoDdaskrSample>& samples, std::size_t n) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].y.size(), n);
        if (i > 0) {
            EXPECT_GT(samples[i].t, samples[i - 1].t) << "sample " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// The "ddaskr" method on ODEs

TEST(DdaskrMethod, DecayAndOscillatorMatchTheirSolutions) {
    const KalmoModelSolverOptions options = ddaskrOptions(1e-8);
    {
        SCOPED_TRACE("y' = -y");
        const double x0[3] = {1.0, -2.0, 0.5};
        double x[3] = {};
        ASSERT_EQ(kalmo_model_solver_integrate(&options, &kalmo_test::decay, nullptr, x0, 3, 0.0, 0.0, 2.0, x), 1)
            << kalmo_model_solver_last_error();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], x0[i] * std::exp(-2.0), 1e-6);
    }
    {
        SCOPED_TRACE("harmonic oscillator");
        const double x0[2] = {1.0, 0.0};
        double x[2] = {};
        const double t1 = 2.0 * M_PI;
        ASSERT_EQ(kalmo_model_solver_integrate(&options, &kalmo_test::oscillator, nullptr, x0, 2, 0.0, 0.0, t1, x), 1)
            << kalmo_model_solver_last_error();
        EXPECT_NEAR(x[0], 1.0, 1e-5);
        EXPECT_NEAR(x[1], 0.0, 1e-5);
        EXPECT_STREQ(kalmo_model_solver_last_error(), "");
    }
}

TEST(DdaskrMethod, DirectRunReportsSuccessStatusAndSteps) {
    const double y0[2] = {1.0, 0.0};
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&kalmo_test::oscillator, nullptr, y0, 2, 0.0, 0.0, 3.0, 1e-6, 1e-12, 0.0, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "success");
    EXPECT_TRUE(r.status == 2 || r.status == 3) << r.status;
    EXPECT_DOUBLE_EQ(r.t, 3.0);
    EXPECT_GT(r.steps, 10);
    EXPECT_TRUE(r.samples.empty());
    ASSERT_EQ(r.y.size(), 2u);
    EXPECT_NEAR(r.y[0], std::cos(3.0), 1e-4);
    EXPECT_NEAR(r.y[1], -std::sin(3.0), 1e-4);
}

TEST(DdaskrMethod, TraceStartsAtT0AndEndsOnceAtT1) {
    const double y0[1] = {2.0};
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 1.0, 0.0, 4.0, 1e-6, 0.0, 0.0, true);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_GE(r.samples.size(), 3u);
    EXPECT_EQ(r.samples.front().t, 1.0);
    EXPECT_EQ(r.samples.front().y[0], 2.0);
    EXPECT_EQ(r.samples.back().t, 4.0);
    EXPECT_EQ(r.samples.back().y, r.y);
    expectOrderedSamples(r.samples, 1);
    // One sample per step between the consistent start and the end.
    EXPECT_EQ(r.samples.size(), std::size_t(r.steps) + 1);
    for (const KalmoDdaskrSample& s : r.samples) EXPECT_NEAR(s.y[0], 2.0 * std::exp(1.0 - s.t), 1e-4) << s.t;
}

TEST(DdaskrMethod, TraceThroughTheEntryPointDeliversTheSamples) {
    const KalmoModelSolverOptions options = ddaskrOptions();
    const double x0[2] = {1.0, 0.0};
    double x[2] = {};
    std::vector<kalmo_test::Sample> samples;
    ASSERT_EQ(kalmo_model_solver_integrate_trace(&options, &kalmo_test::oscillator, nullptr, x0, 2, 0.0, 0.1, 1.0, x,
                                                 &kalmo_test::collect, &samples),
              1)
        << kalmo_model_solver_last_error();
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_EQ(samples.back().t, 1.0);
    EXPECT_EQ(samples.back().x, std::vector<double>(x, x + 2));
    for (const auto& s : samples) EXPECT_NEAR(s.x[0], std::cos(s.t), 1e-4) << s.t;
}

TEST(DdaskrMethod, LongRunContinuesAfterEveryFiveHundredSteps) {
    // A largest step of 1e-3 over [0, 2] needs at least 2000 steps, so the
    // driver returns "500 steps in this call" several times.
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 2.0, 1e-6, 0.0, 1e-3, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_GE(r.steps, 2000);
    EXPECT_NEAR(r.y[0], std::exp(-2.0), 1e-6);
}

TEST(DdaskrMethod, TwoThousandAndFirstStepLimitEndsTheRun) {
    // A largest step of 1e-7 over [0, 1]: each driver call stops after 500
    // steps; the run continues 2000 times and gives up at the next stop.
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 1e-7, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.message, "more than 500 internal steps were required repeatedly");
    EXPECT_EQ(r.steps, 2001 * 500);
    EXPECT_NEAR(r.t, 2001 * 500 * 1e-7, 1e-9);
    ASSERT_EQ(r.y.size(), 1u);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-6);
}

// ---------------------------------------------------------------------------
// Input checks

TEST(DdaskrInput, RefusedRequestsKeepTheirOwnTextsAndStatus) {
    const double y0[2] = {1.0, 2.0};
    const double yp0Bad[2] = {0.0, kNaN};
    const double y0Bad[2] = {kInf, 0.0};
    const char* badResidual = "invalid DDASKR residual callback or initial state";
    const char* badRange = "invalid DDASKR time interval, state, or derivative";
    const char* badSteps = "DDASKR minimum step is greater than maximum step";
    const KalmoModelSolverResidual res = [](double, const double*, const double* yp, int n, double* r, void*) {
        for (int i = 0; i < n; ++i) r[i] = yp[i];
        return 1;
    };
    struct Case {
        const char* name;
        KalmoModelSolverResidual res;
        const double* y0;
        const double* yp0;
        int n;
        double t0, t1, hmin, hmax;
        const char* message;
    };
    const Case cases[] = {
        {"null residual", nullptr, y0, nullptr, 2, 0, 1, 0, 0, badResidual},
        {"null state", res, nullptr, nullptr, 2, 0, 1, 0, 0, badResidual},
        {"no components", res, y0, nullptr, 0, 0, 1, 0, 0, badResidual},
        {"t0 NaN", res, y0, nullptr, 2, kNaN, 1, 0, 0, badRange},
        {"t1 infinite", res, y0, nullptr, 2, 0, kInf, 0, 0, badRange},
        {"backwards", res, y0, nullptr, 2, 1, 0, 0, 0, badRange},
        {"state not finite", res, y0Bad, nullptr, 2, 0, 1, 0, 0, badRange},
        {"derivative not finite", res, y0, yp0Bad, 2, 0, 1, 0, 0, badRange},
        {"hmax below hmin", res, y0, nullptr, 2, 0, 1, 0.1, 0.01, badSteps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ypOut{7.0};
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(c.res, nullptr, c.y0, c.yp0, nullptr, c.n, c.t0,
                                                                 0.0, c.t1, 1e-6, c.hmin, c.hmax, true, &ypOut,
                                                                 nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, -33);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.y.empty());
        EXPECT_TRUE(r.samples.empty());
        EXPECT_EQ(r.steps, 0);
        EXPECT_TRUE(std::isnan(r.t) ? std::isnan(c.t0) : r.t == c.t0);
        EXPECT_EQ(ypOut, std::vector<double>{7.0});
    }
}

TEST(DdaskrInput, MinimumStepOnlyRefusesASmallerMaximum) {
    const double y0[1] = {1.0};
    struct Case {
        double hmin, hmax;
    };
    // hmax at or above hmin, hmin not positive, or an hmin beyond the span.
    const Case accepted[] = {{0.1, 0.1}, {0.01, 0.5}, {-1.0, 0.01}, {kNaN, 0.01}, {5.0, 0.0}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(testing::Message() << "hmin " << c.hmin << " hmax " << c.hmax);
        const KalmoDdaskrResult r =
            kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, c.hmin, c.hmax, false);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
    }
}

TEST(DdaskrInput, OdeRunChecksItsDerivativeFirst) {
    const double y0[1] = {1.0};
    struct Case {
        const char* name;
        KalmoModelSolverDerivative f;
        const double* y0;
        int n;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"null derivative", nullptr, y0, 1, -33, "invalid DDASKR ODE derivative callback or initial state"},
        {"null state", &kalmo_test::decay, nullptr, 1, -33, "invalid DDASKR ODE derivative callback or initial state"},
        {"no components", &kalmo_test::decay, y0, 0, -33, "invalid DDASKR ODE derivative callback or initial state"},
        {"derivative NaN", &kalmo_test::notANumber, y0, 1, -11, "DDASKR ODE initial derivative contains NaN or Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KalmoDdaskrResult r = kalmoDdaskrIntegrate(c.f, nullptr, c.y0, c.n, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, true);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.y.empty());
        EXPECT_EQ(r.t, 0.0);
    }
    // An exception of the first derivative call leaves the run for the
    // caller's handler, which reports its text.
    EXPECT_THROW(kalmoDdaskrIntegrate(&kalmo_test::throwsStd, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, true),
                 std::runtime_error);
}

TEST(DdaskrInput, WorkArraysBeyondIntAreRefusedBeforeAllocation) {
    // n * n alone exceeds the int lengths of DASKR's work arrays.
    const int n = 50000;
    const std::vector<double> y0(std::size_t(n), 1.0);
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0.data(), n, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -33);
    EXPECT_EQ(r.message, "illegal DDASKR input or insufficient work storage");
    EXPECT_TRUE(r.y.empty());
}

// ---------------------------------------------------------------------------
// Failures of a running integration

// y' = -y; from the time in `after` on the derivative fails as `mode` says.
struct FailingDecay {
    double after = 0.5;
    enum Mode { Throw, NotFinite } mode = Throw;
};

void failingDecay(double t, const double* x, int n, double* dx, void* user) {
    const auto* spec = static_cast<const FailingDecay*>(user);
    if (t > spec->after) {
        if (spec->mode == FailingDecay::Throw) throw std::runtime_error("derivative gave up");
        for (int i = 0; i < n; ++i) dx[i] = kNaN;
        return;
    }
    for (int i = 0; i < n; ++i) dx[i] = -x[i];
}

TEST(DdaskrFailure, DerivativeExceptionStopsTheRunWithItsText) {
    const KalmoModelSolverOptions options = ddaskrOptions();
    FailingDecay spec;
    const double x0[1] = {1.0};
    double x[1] = {};
    ASSERT_EQ(kalmo_model_solver_integrate(&options, &failingDecay, &spec, x0, 1, 0.0, 0.0, 1.0, x), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ddaskr): solver ddaskr failed in [0, 1]: derivative gave up");
}

TEST(DdaskrFailure, NonFiniteDerivativeStopsTheRun) {
    // The ODE residual turns a non-finite derivative into a stop request.
    FailingDecay spec;
    spec.mode = FailingDecay::NotFinite;
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r =
        kalmoDdaskrIntegrate(&failingDecay, &spec, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -11);
    EXPECT_EQ(r.message, "the residual callback requested an unrecoverable stop");
    ASSERT_EQ(r.y.size(), 1u);
    EXPECT_LE(r.t, 0.5 + 1e-12);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-4);
}

// Residual of y' = -y whose value is NaN where the test says, recording the
// last point it made non-finite.
struct NanResidual {
    double nanFrom = kInf;       // NaN at every t > nanFrom
    double nanOnceAfter = kInf;  // NaN at the first call with t > nanOnceAfter
    double stopAfter = kInf;     // returns 0 at t > stopAfter
    bool nanGiven = false;
    double nanT = 0.0, nanY = 0.0, nanYp = 0.0;
};

int nanResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* spec = static_cast<NanResidual*>(user);
    if (t > spec->stopAfter) return 0;
    r[0] = yp[0] + y[0];
    const bool once = !spec->nanGiven && t > spec->nanOnceAfter;
    if (t > spec->nanFrom || once) {
        spec->nanGiven = true;
        spec->nanT = t;
        spec->nanY = y[0];
        spec->nanYp = yp[0];
        r[0] = kNaN;
    }
    return 1;
}

std::string nanSuffix(const NanResidual& spec) {
    return "; residual[0] became non-finite at t=" + g6(spec.nanT) + " (y=" + g6(spec.nanY) +
           ", y'=" + g6(spec.nanYp) + ", G=nan)";
}

TEST(DdaskrFailure, PersistentNonFiniteResidualNamesTheLastPoint) {
    NanResidual spec;
    spec.nanFrom = 0.5;
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&nanResidual, &spec, y0, nullptr, nullptr, 1, 0.0, 0.0,
                                                             1.0, 1e-6, 0.0, 0.0, false, nullptr, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, -10);
    ASSERT_TRUE(spec.nanGiven);
    EXPECT_EQ(r.message, "the residual callback repeatedly rejected trial values" + nanSuffix(spec));
}

TEST(DdaskrFailure, RecoveredNonFiniteResidualOnlyShowsInALaterFailure) {
    const double y0[1] = {1.0};
    {
        SCOPED_TRACE("recovers");
        NanResidual spec;
        spec.nanOnceAfter = 0.3;
        std::vector<double> yp;
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&nanResidual, &spec, y0, nullptr, nullptr, 1, 0.0,
                                                                 0.0, 1.0, 1e-6, 0.0, 0.0, false, &yp, nullptr);
        ASSERT_TRUE(spec.nanGiven);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "success");
        EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-5);
        ASSERT_EQ(yp.size(), 1u);
        EXPECT_NEAR(yp[0], -std::exp(-1.0), 1e-4);
    }
    {
        SCOPED_TRACE("fails later");
        NanResidual spec;
        spec.nanOnceAfter = 0.3;
        spec.stopAfter = 0.8;
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&nanResidual, &spec, y0, nullptr, nullptr, 1, 0.0,
                                                                 0.0, 1.0, 1e-6, 0.0, 0.0, false, nullptr, nullptr);
        ASSERT_TRUE(spec.nanGiven);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, -11);
        EXPECT_EQ(r.message, "the residual callback requested an unrecoverable stop" + nanSuffix(spec));
    }
}

TEST(DdaskrFailure, ResidualExceptionLeavesTheRunAndReleasesIt) {
    const KalmoModelSolverResidual throwing = [](double t, const double* y, const double* yp, int, double* r,
                                                 void*) {
        if (t > 0.75) throw std::runtime_error("residual exploded");
        r[0] = yp[0] + y[0];
        return 1;
    };
    const double y0[1] = {1.0};
    EXPECT_THROW(kalmoDdaskrIntegrateResidual(throwing, nullptr, y0, nullptr, nullptr, 1, 0.5, 0.0, 1.0, 1e-6, 0.0,
                                              0.0, false, nullptr, nullptr),
                 std::runtime_error);
    // The context of the failed run is gone from this thread...
    double t = 0.0, y = 0.0, yp = 0.0, r = 0.0, ruser = 0.0;
    int ires = 5, iuser = 0;
    kalmo_ddaskr_residual(&t, &y, &yp, &ruser, &r, &ires, &ruser, &iuser);
    EXPECT_EQ(ires, -2);
    // ...and the lock is free for the next run, on this thread and another.
    const KalmoDdaskrResult here =
        kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    EXPECT_TRUE(here.ok) << here.message;
    KalmoDdaskrResult there;
    std::thread([&] {
        there = kalmoDdaskrIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false);
    }).join();
    EXPECT_TRUE(there.ok) << there.message;
}

TEST(DdaskrFailure, ResidualExceptionThroughTheDispatcherBecomesTheMethodsFailure) {
    // An exception outside the standard family, from the first derivative
    // call on, reaches the dispatcher's handler.
    const KalmoModelSolverOptions options = ddaskrOptions();
    const double x0[1] = {1.0};
    double x[1] = {};
    ASSERT_EQ(kalmo_model_solver_integrate(&options, &kalmo_test::throwsOther, nullptr, x0, 1, 0.0, 0.0, 1.0, x), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(), "solver failed (ddaskr): solver ddaskr failed in [0, 1]: unknown exception");
}

TEST(DdaskrCallbacks, WithoutARunTheyAskToStopAndLeaveRootsAlone) {
    double t = 0.0, y[1] = {1.0}, yp[1] = {0.0}, r[2] = {3.0, 4.0}, ruser = 0.0;
    int ires = 0, iuser = 0, neq = 1, nrt = 2;
    kalmo_ddaskr_residual(&t, y, yp, &ruser, r, &ires, &ruser, &iuser);
    EXPECT_EQ(ires, -2);
    kalmo_ddaskr_residual(&t, y, yp, &ruser, r, nullptr, &ruser, &iuser);  // no IRES: nothing to report
    kalmo_ddaskr_roots(&neq, &t, y, yp, &nrt, r, &ruser, &iuser);
    EXPECT_EQ(r[0], 3.0);
    EXPECT_EQ(r[1], 4.0);
    kalmo_ddaskr_unused_callback();
}

// ---------------------------------------------------------------------------
// The residual run on DAEs

// y0' = -y0 and the algebraic 0 = y1 - y0^2: y0 = a e^-t, y1 = a^2 e^-2t.
int algebraicSquare(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0];
    r[1] = y[1] - y[0] * y[0];
    return 1;
}

TEST(DdaskrResidualRun, ComputesConsistentValuesAndFollowsTheAlgebraicComponent) {
    const double y0[2] = {2.0, 0.5};  // y1 inconsistent; the run computes 4
    struct Case {
        const char* name;
        std::vector<int> id;
    };
    // Any nonzero id marks a differential component, negative ones included.
    const Case cases[] = {{"ones", {1, 0}}, {"negative", {-3, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> yp;
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&algebraicSquare, nullptr, y0, nullptr, c.id.data(),
                                                                 2, 0.0, 0.0, 1.5, 1e-8, 0.0, 0.0, true, &yp, nullptr);
        ASSERT_TRUE(r.ok) << r.message;
        const double e = std::exp(-1.5);
        EXPECT_NEAR(r.y[0], 2.0 * e, 1e-6);
        EXPECT_NEAR(r.y[1], 4.0 * e * e, 1e-6);
        ASSERT_EQ(yp.size(), 2u);
        EXPECT_NEAR(yp[0], -2.0 * e, 1e-5);
        // The first sample holds the consistent initial values.
        ASSERT_FALSE(r.samples.empty());
        EXPECT_EQ(r.samples.front().t, 0.0);
        EXPECT_EQ(r.samples.front().y[0], 2.0);
        EXPECT_NEAR(r.samples.front().y[1], 4.0, 1e-10);
        expectOrderedSamples(r.samples, 2);
    }
}

TEST(DdaskrResidualRun, NullIdMakesEveryComponentDifferential) {
    // Two decays r = y' + k y with no initial derivatives: as differential
    // components their y is kept and y' computed; read as algebraic ones, y
    // would be solved for from y' = 0 and come out 0.
    const KalmoModelSolverResidual twoDecays = [](double, const double* y, const double* yp, int, double* r, void*) {
        r[0] = yp[0] + y[0];
        r[1] = yp[1] + 2.0 * y[1];
        return 1;
    };
    const double y0[2] = {1.0, 3.0};
    const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(twoDecays, nullptr, y0, nullptr, nullptr, 2, 0.0, 0.0,
                                                             1.0, 1e-8, 0.0, 0.0, false, nullptr, nullptr);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-6);
    EXPECT_NEAR(r.y[1], 3.0 * std::exp(-2.0), 1e-6);
}

// ---------------------------------------------------------------------------
// Events in the residual run

// A ball dropped from height 1 that bounces with restitution 0.8:
// y = (height, velocity), y0' = y1, y1' = -g; indicator: the height.
constexpr double kGravity = 9.81;
constexpr double kRestitution = 0.8;

int ballResidual(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] - y[1];
    r[1] = yp[1] + kGravity;
    return 1;
}

struct Bounces {
    std::vector<double> times;
    std::vector<double> velocities;  // before each bounce
};

void ballHeight(double, const double* y, int, double* g, int, void*) { g[0] = y[0]; }

int ballBounce(double t, double* y, int, const int* fired, int count, void* user) {
    auto* bounces = static_cast<Bounces*>(user);
    if (count != 1 || fired[0] != 0) return 0;
    bounces->times.push_back(t);
    bounces->velocities.push_back(y[1]);
    y[1] = -kRestitution * y[1];
    return 1;
}

TEST(DdaskrEvents, BouncingBallMatchesTheClosedForm) {
    Bounces bounces;
    std::vector<kalmo_test::Sample> published;
    KalmoResidualEvents events(&ballHeight, &ballBounce, &bounces, 1, nullptr, 0.0, 1.0, &kalmo_test::collect,
                               &published);
    const double y0[2] = {1.0, 0.0};
    const double yp0[2] = {0.0, -kGravity};
    const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&ballResidual, nullptr, y0, yp0, nullptr, 2, 0.0, 0.0,
                                                             1.0, 1e-8, 0.0, 0.0, true, nullptr, &events);
    ASSERT_TRUE(r.ok) << r.message;
    const double tHit = std::sqrt(2.0 / kGravity);
    ASSERT_EQ(bounces.times.size(), 1u);
    EXPECT_NEAR(bounces.times[0], tHit, 1e-6);
    EXPECT_NEAR(bounces.velocities[0], -kGravity * tHit, 1e-5);
    EXPECT_TRUE(events.applied);
    EXPECT_EQ(events.eventCount, 1);

    const double vUp = kRestitution * kGravity * tHit;
    const double dt = 1.0 - tHit;
    EXPECT_NEAR(r.y[0], vUp * dt - 0.5 * kGravity * dt * dt, 1e-5);
    EXPECT_NEAR(r.y[1], vUp - kGravity * dt, 1e-5);

    // One sample at the bounce, holding the state after it; the first steps
    // after the restart, however short, hold states after it too.
    expectOrderedSamples(r.samples, 2);
    std::size_t atBounce = 0;
    for (const KalmoDdaskrSample& s : r.samples) {
        if (s.t == bounces.times[0]) ++atBounce;
        if (std::abs(s.t - bounces.times[0]) <= 1e-12) {
            EXPECT_NEAR(s.y[1], vUp, 1e-5);
        }
    }
    EXPECT_EQ(atBounce, 1u);

    // The record published the samples up to the bounce and, once flushed as
    // the front does when the run ends, the state after it, each once and in
    // time order.
    ASSERT_TRUE(events.flush());
    ASSERT_GE(published.size(), 2u);
    EXPECT_EQ(published.front().t, 0.0);
    EXPECT_EQ(published.back().t, bounces.times[0]);
    EXPECT_NEAR(published.back().x[1], vUp, 1e-5);
    for (std::size_t i = 1; i < published.size(); ++i) EXPECT_GT(published[i].t, published[i - 1].t);
}

TEST(DdaskrEvents, ResidualEntryPointRunsTheBallThroughDdaskr) {
    KalmoModelSolverOptions options = ddaskrOptions(1e-8);
    Bounces bounces;
    std::vector<kalmo_test::Sample> samples;
    const double y0[2] = {1.0, 0.0};
    double y[2] = {}, yp[2] = {};
    ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(&options, &ballResidual, nullptr, &ballHeight,
                                                                 &ballBounce, &bounces, 1, y0, nullptr, nullptr, 2,
                                                                 0.0, 0.0, 1.0, y, yp, &kalmo_test::collect,
                                                                 &samples),
              1)
        << kalmo_model_solver_last_error();
    const double tHit = std::sqrt(2.0 / kGravity);
    ASSERT_EQ(bounces.times.size(), 1u);
    EXPECT_NEAR(bounces.times[0], tHit, 1e-6);
    const double vUp = kRestitution * kGravity * tHit;
    const double dt = 1.0 - tHit;
    EXPECT_NEAR(y[0], vUp * dt - 0.5 * kGravity * dt * dt, 1e-5);
    EXPECT_NEAR(y[1], vUp - kGravity * dt, 1e-5);
    EXPECT_NEAR(yp[0], y[1], 1e-6);
    EXPECT_NEAR(yp[1], -kGravity, 1e-6);
    // Every sample once, in time order, from t0 to t1.
    ASSERT_GE(samples.size(), 3u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_EQ(samples.back().t, 1.0);
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].t, samples[i - 1].t);
}

// One indicator 1 - t that reaches zero exactly at the end of [0, 1]; the
// event moves the single state to 42.
void untilOne(double t, const double*, int, double* g, int, void*) { g[0] = 1.0 - t; }

int jumpTo42(double, double* y, int, const int*, int, void* user) {
    ++*static_cast<int*>(user);
    y[0] = 42.0;
    return 1;
}

int constantResidual(double, const double*, const double* yp, int, double* r, void*) {
    r[0] = yp[0];
    return 1;
}

TEST(DdaskrEvents, EventAtTheEndIsAppliedAndEndsTheRunThere) {
    int calls = 0;
    KalmoResidualEvents events(&untilOne, &jumpTo42, &calls, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&constantResidual, nullptr, y0, nullptr, nullptr, 1,
                                                             0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, true, nullptr, &events);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.status, 2);
    EXPECT_NEAR(r.t, 1.0, 1e-12);
    EXPECT_EQ(r.y, std::vector<double>{42.0});
    ASSERT_FALSE(r.samples.empty());
    EXPECT_EQ(r.samples.back().y, std::vector<double>{42.0});
    expectOrderedSamples(r.samples, 1);
}

// Positive whenever DASKR's root finder looks, also at the end of the span;
// from the second evaluation at the end on (the backend's check after the
// driver's return) it reads -1.
void lateFall(double t, const double*, int, double* g, int, void* user) {
    int& callsAtEnd = *static_cast<int*>(user);
    if (t >= 1.0 - 1e-9) ++callsAtEnd;
    g[0] = callsAtEnd >= 2 ? -1.0 : 1.0;
}

int setTo42(double, double* y, int, const int*, int, void*) {
    y[0] = 42.0;
    return 1;
}

TEST(DdaskrEvents, FallOnlySeenAfterTheReturnFiresAtTheEnd) {
    int callsAtEnd = 0;
    KalmoResidualEvents events(&lateFall, &setTo42, &callsAtEnd, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
    const double y0[1] = {1.0};
    const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&constantResidual, nullptr, y0, nullptr, nullptr, 1,
                                                             0.0, 0.0, 1.0, 1e-6, 0.0, 0.0, false, nullptr, &events);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(events.eventCount, 1);
    EXPECT_EQ(r.y, std::vector<double>{42.0});
    EXPECT_NEAR(r.t, 1.0, 1e-12);
}

// Above zero at its first two evaluations (the backend's looks before its two
// driver calls: consistent values, then the integration) and below zero
// wherever DASKR's root search looks from then on: the fall lies where DASKR
// searched, and DASKR reports no root for it.
void fallenBeforeTheSearch(double, const double*, int, double* g, int, void* user) {
    int& calls = *static_cast<int*>(user);
    ++calls;
    g[0] = calls <= 2 ? 1.0 : -1.0;
}

TEST(DdaskrEvents, FallPassedByTheSearchIsNeverAppliedAtTheEnd) {
    // The fall cannot be applied at the end of the span, far from its own
    // time: the run fails with a text naming the indicator instead.
    for (const double t1 : {1.0, 100.0}) {
        SCOPED_TRACE(t1);
        int calls = 0;
        KalmoResidualEvents events(&fallenBeforeTheSearch, &setTo42, &calls, 1, nullptr, 0.0, t1, nullptr, nullptr);
        const double y0[1] = {1.0};
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&constantResidual, nullptr, y0, nullptr, nullptr,
                                                                 1, 0.0, 0.0, t1, 1e-6, 0.0, 0.0, false, nullptr,
                                                                 &events);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(events.eventCount, 0);
        EXPECT_EQ(r.y, std::vector<double>{1.0});
        EXPECT_EQ(r.message, std::string("DDASKR passed a fall of event indicator 0 without locating it before t=") +
                                 (t1 == 1.0 ? "1" : "100"));
    }
}

TEST(DdaskrEvents, FailuresOfTheRecordEndTheRunWithItsText) {
    const double y0[2] = {1.0, 0.0};
    const double yp0[2] = {0.0, -kGravity};
    struct Case {
        const char* name;
        KalmoModelSolverIndicator indicator;
        KalmoModelSolverReinit reinit;
        const char* message;
    };
    const KalmoModelSolverIndicator throwsAtOnce = [](double, const double*, int, double*, int, void*) {
        throw std::runtime_error("indicator");
    };
    const KalmoModelSolverIndicator nanLater = [](double t, const double* y, int, double* g, int, void*) {
        g[0] = t > 0.2 ? kNaN : y[0];
    };
    const KalmoModelSolverReinit refuses = [](double, double*, int, const int*, int, void*) { return 0; };
    const Case cases[] = {
        {"indicator throws", throwsAtOnce, &ballBounce, "DAE event indicator callback failed"},
        {"indicator NaN inside DASKR", nanLater, &ballBounce, "DAE event indicator contains NaN or Inf"},
        {"reinit refuses", &ballHeight, refuses, "DAE event reinit failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bounces bounces;
        KalmoResidualEvents events(c.indicator, c.reinit, &bounces, 1, nullptr, 0.0, 1.0, nullptr, nullptr);
        const KalmoDdaskrResult r = kalmoDdaskrIntegrateResidual(&ballResidual, nullptr, y0, yp0, nullptr, 2, 0.0,
                                                                 0.0, 1.0, 1e-8, 0.0, 0.0, false, nullptr, &events);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.steps, 0);
        EXPECT_EQ(r.y.size(), 2u);
    }
}

// Nine indicators y[j mod 3] - 0.05 (j + 1) on three decaying components;
// each event lifts y[0] by 0.1. The indicator counts its calls and gives up
// beyond a bound, so that a run that stops making progress ends.
struct NineLevels {
    long calls = 0;
    int events = 0;
};

void nineLevels(double, const double* y, int, double* g, int ng, void* user) {
    if (++static_cast<NineLevels*>(user)->calls > 100000) throw std::runtime_error("indicator call bound reached");
    for (int j = 0; j < ng; ++j) g[j] = y[j % 3] - 0.05 * (j + 1);
}

int liftFirst(double, double* y, int, const int*, int, void* user) {
    ++static_cast<NineLevels*>(user)->events;
    y[0] += 0.1;
    return 1;
}

int decayResidual(double, const double* y, const double* yp, int n, double* r, void*) {
    for (int i = 0; i < n; ++i) r[i] = yp[i] + y[i];
    return 1;
}

TEST(DdaskrEvents, RootsThatComeBackWithoutProgressEndTheRun) {
    // From this start and with the span as first step, DASKR comes back
    // after the first event with a root at one time again and again, flagged
    // as rising for an indicator that fell to zero. The run must end: with
    // the falling indicator applied as an event, or with a text.
    const double y0[3] = {0.88312547178625944, 0.54078819181383631, 0.447980182975874};
    const double t0 = -1.6699, t1 = 1.2414;
    const KalmoModelSolverOptions options = ddaskrOptions();
    NineLevels m;
    double y[3] = {};
    const int ok = kalmo_model_solver_integrate_residual_events(&options, &decayResidual, nullptr, &nineLevels,
                                                                &liftFirst, &m, 9, y0, nullptr, nullptr, 3, t0,
                                                                t1 - t0, t1, y, nullptr);
    EXPECT_LE(m.calls, 100000);
    if (ok == 1) {
        // Events only lift y[0]; the others decay untouched.
        for (int i = 1; i < 3; ++i) EXPECT_NEAR(y[i], y0[i] * std::exp(t0 - t1), 1e-5) << "component " << i;
    } else {
        const std::string text = kalmo_model_solver_last_error();
        EXPECT_EQ(text.rfind("solver ddaskr failed in [-1.6699, 1.2414]: DDASKR root finding made no progress at t=", 0),
                  0u)
            << text;
    }
}

// ---------------------------------------------------------------------------
// Re-entry

// Once in the middle of its run, the model's callback starts another
// "ddaskr" run through each entry point and keeps what they answer.
struct Reentry {
    bool tried = false;
    int odeResult = -1;
    std::string odeText;
    int residualResult = -1;
    std::string residualText;
};

void startInnerRuns(double t, Reentry& r) {
    if (t <= 0.5 || r.tried) return;
    r.tried = true;
    const KalmoModelSolverOptions options = ddaskrOptions();
    const double x0[1] = {1.0};
    double x[1] = {};
    r.odeResult = kalmo_model_solver_integrate(&options, &kalmo_test::decay, nullptr, x0, 1, 0.0, 0.0, 1.0, x);
    r.odeText = kalmo_model_solver_last_error();
    r.residualResult = kalmo_model_solver_integrate_residual(&options, &decayResidual, nullptr, x0, nullptr, nullptr,
                                                             1, 0.0, 0.0, 1.0, x, nullptr);
    r.residualText = kalmo_model_solver_last_error();
}

void reentrantDecay(double t, const double* x, int n, double* dx, void* user) {
    startInnerRuns(t, *static_cast<Reentry*>(user));
    kalmo_test::decay(t, x, n, dx, nullptr);
}

int reentrantResidual(double t, const double* y, const double* yp, int n, double* r, void* user) {
    startInnerRuns(t, *static_cast<Reentry*>(user));
    return decayResidual(t, y, yp, n, r, nullptr);
}

TEST(DdaskrReentry, ARunStartedInsideACallbackIsRefusedAndTheOuterRunGoesOn) {
    const std::string refusal = "a DDASKR run cannot start inside a callback of another DDASKR run on the same thread";
    const KalmoModelSolverOptions options = ddaskrOptions();
    for (const bool residualEntry : {false, true}) {
        SCOPED_TRACE(residualEntry ? "outer run on the residual entry" : "outer run on the ODE entry");
        Reentry r;
        const double x0[1] = {1.0};
        double x[1] = {};
        const int ok = residualEntry ? kalmo_model_solver_integrate_residual(&options, &reentrantResidual, &r, x0,
                                                                             nullptr, nullptr, 1, 0.0, 0.0, 1.0, x,
                                                                             nullptr)
                                     : kalmo_model_solver_integrate(&options, &reentrantDecay, &r, x0, 1, 0.0, 0.0,
                                                                    1.0, x);
        ASSERT_TRUE(r.tried);
        EXPECT_EQ(r.odeResult, 0);
        EXPECT_EQ(r.odeText, "solver failed (ddaskr): solver ddaskr failed in [0, 1]: " + refusal);
        EXPECT_EQ(r.residualResult, 0);
        EXPECT_EQ(r.residualText, "solver ddaskr failed in [0, 1]: " + refusal);
        // The outer run's callbacks went on as usual, and its success leaves
        // no text behind, not even the inner runs' refusals.
        ASSERT_EQ(ok, 1) << kalmo_model_solver_last_error();
        EXPECT_STREQ(kalmo_model_solver_last_error(), "");
        EXPECT_NEAR(x[0], std::exp(-1.0), 1e-5);
    }
}

// ---------------------------------------------------------------------------
// Threads

// Records which run each derivative call belongs to.
struct CallLog {
    std::mutex mutex;
    std::vector<int> owners;
};

// The first call of each run, the initial derivative, comes before the run
// takes the lock and is not logged.
struct LoggedDecay {
    CallLog* log;
    int run;
    double rate;
    bool initialCallDone = false;
};

void loggedDecay(double, const double* x, int n, double* dx, void* user) {
    auto* d = static_cast<LoggedDecay*>(user);
    if (d->initialCallDone) {
        std::lock_guard<std::mutex> lock(d->log->mutex);
        d->log->owners.push_back(d->run);
    }
    d->initialCallDone = true;
    for (int i = 0; i < n; ++i) dx[i] = -d->rate * x[i];
}

TEST(DdaskrThreads, RunsOnTwoThreadsAreSerialisedAndBothCorrect) {
    // Different sizes and rates on the two threads, so that interleaved
    // runs would also mix DASKR's saved description of the problem.
    CallLog log;
    constexpr int kRunsPerThread = 3;
    std::atomic<int> failures{0};
    const auto worker = [&](int thread, int n, double rate) {
        const std::vector<double> y0(std::size_t(n), 1.0);
        for (int k = 0; k < kRunsPerThread; ++k) {
            LoggedDecay d{&log, thread * kRunsPerThread + k, rate, false};
            const KalmoDdaskrResult r =
                kalmoDdaskrIntegrate(&loggedDecay, &d, y0.data(), n, 0.0, 0.0, 1.0, 1e-8, 0.0, 0.0, k == 1);
            const bool right = r.ok && r.y.size() == std::size_t(n) &&
                               std::abs(r.y[std::size_t(n) - 1] - std::exp(-rate)) < 1e-6;
            if (!right) ++failures;
        }
    };
    std::thread a(worker, 0, 1, 1.0);
    std::thread b(worker, 1, 3, 2.5);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // Each run's callbacks form one unbroken block of the call log.
    int blocks = 0;
    for (std::size_t i = 0; i < log.owners.size(); ++i) {
        if (i == 0 || log.owners[i] != log.owners[i - 1]) ++blocks;
    }
    EXPECT_EQ(blocks, 2 * kRunsPerThread);
}

}  // namespace
