// The "ida" method: IDA on explicit ODEs, through the dispatcher and called
// directly, its samples, its flag texts and its failures.
#include "kalmo_ida_backend.h"

#include <gtest/gtest.h>
#include <ida/ida.h>
#include <nvector/nvector_serial.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "ida_support.h"
#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

using kalmo_test::Sample;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Value-initialises every option, so only the method name and tolerance differ from the defaults.
KalmoModelSolverOptions idaOptions(double tolerance) {
    KalmoModelSolverOptions o{};
    o.solver = "ida";
    o.tolerance = tolerance;
    return o;
}

// y' = -y until t passes the threshold held in user, then NaN (or a throw).
struct Breaks {
    // Derivatives turn bad only for t strictly greater than this time.
    double after;
    // When true, a bad time throws std::runtime_error instead of yielding NaN.
    bool throws;
};

// The throw is checked before any dx is written, so a throwing call leaves dx untouched; otherwise
// every component becomes NaN at once past the threshold.
void breaksLater(double t, const double* x, int n, double* dx, void* user) {
    const auto* b = static_cast<const Breaks*>(user);
    if (t > b->after && b->throws) throw std::runtime_error("model exploded");
    for (int i = 0; i < n; ++i) dx[i] = t > b->after ? kNaN : -x[i];
}

TEST(IdaMethod, DecayAndOscillatorMatchTheirAnalyticSolutions) {
    const KalmoModelSolverOptions o = idaOptions(1e-9);
    const double d0[2] = {1.0, -3.0};
    double d[2] = {0.0, 0.0};
    // Both components of the decay are checked, so each element of the state vector must be
    // integrated, not just the first.
    ASSERT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::decay, nullptr, d0, 2, 0.0, 0.0, 2.0, d), 1)
        << kalmo_model_solver_last_error();
    EXPECT_NEAR(d[0], std::exp(-2.0), 1e-7);
    EXPECT_NEAR(d[1], -3.0 * std::exp(-2.0), 3e-7);
    // A successful call leaves the last error text empty.
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");

    // 1.5 periods ends at t = 3π, where the exact state is (-1, 0) up to the rounding of sin.
    const double twoPi = 2.0 * std::numbers::pi;
    const double x0[2] = {1.0, 0.0};
    double x[2] = {0.0, 0.0};
    ASSERT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::oscillator, nullptr, x0, 2, 0.0, 0.01, 1.5 * twoPi, x),
              1)
        << kalmo_model_solver_last_error();
    EXPECT_NEAR(x[0], std::cos(1.5 * twoPi), 1e-6);
    EXPECT_NEAR(x[1], -std::sin(1.5 * twoPi), 1e-6);
}

TEST(IdaMethod, TraceStartsAtTheInitialStateAndFollowsEveryStep) {
    const KalmoModelSolverOptions o = idaOptions(1e-8);
    const double x0[2] = {1.0, 0.0};
    double x[2] = {0.0, 0.0};
    std::vector<Sample> samples;
    ASSERT_EQ(kalmo_model_solver_integrate_trace(&o, &kalmo_test::oscillator, nullptr, x0, 2, 0.0, 0.0, 3.0, x,
                                                 &kalmo_test::collect, &samples),
              1)
        << kalmo_model_solver_last_error();
    // More than ten samples shows the trace records the integrator's internal steps rather than
    // only the two ends.
    ASSERT_GT(samples.size(), 10u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_EQ(samples.front().x, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(samples.back().t, 3.0);
    // The final sample must equal the returned state exactly, not just approximately.
    EXPECT_EQ(samples.back().x, (std::vector<double>{x[0], x[1]}));
    for (std::size_t k = 1; k < samples.size(); ++k) {
        EXPECT_GT(samples[k].t, samples[k - 1].t);
        EXPECT_NEAR(samples[k].x[0], std::cos(samples[k].t), 1e-5);
        EXPECT_NEAR(samples[k].x[1], -std::sin(samples[k].t), 1e-5);
    }
}

TEST(IdaBackend, WithoutTraceOneCallReachesTheEndAndLeavesNoSamples) {
    const double y0[1] = {2.0};
    kalmo_test::CallCount count;
    // The arguments are t0 = 0.5, h0 = 10, tEnd = 1.5 and rtol = 1e-8, with no smallest or largest
    // step and no trace. The span is 1, so the expected value is 2 e^-1; h0 is ten times the span.
    const KalmoIdaResult r =
        kalmoIdaIntegrate(&kalmo_test::decay, &count, y0, 1, 0.5, 10.0, 1.5, 1e-8, 0.0, 0.0, false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(r.t, 1.5);
    ASSERT_EQ(r.y.size(), 1u);
    EXPECT_NEAR(r.y[0], 2.0 * std::exp(-1.0), 1e-6);
    EXPECT_TRUE(r.samples.empty());
    EXPECT_GT(r.steps, 0);
    // Each accepted step costs at least one derivative call, so the call count must exceed the
    // step count.
    EXPECT_GT(count.calls, r.steps);
}

TEST(IdaMethod, AnEmptySpanEndsAtItsStart) {
    const KalmoModelSolverOptions o = idaOptions(1e-8);
    const double x0[1] = {3.0};
    struct Case {
        double t0, tEnd;
    };
    // Equal times only: times a unit in the last place apart are a span.
    for (const Case c : {Case{0.0, 0.0}, Case{-2.0, -2.0}, Case{1e6, 1e6}}) {
        SCOPED_TRACE(c.t0);
        double x[1] = {0.0};
        std::vector<Sample> samples;
        ASSERT_EQ(kalmo_model_solver_integrate_trace(&o, &kalmo_test::decay, nullptr, x0, 1, c.t0, 0.1, c.tEnd, x,
                                                     &kalmo_test::collect, &samples),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_EQ(x[0], 3.0);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].t, c.t0);
        EXPECT_EQ(samples[0].x, std::vector<double>{3.0});
        // The plain entry point also succeeds on an empty span.
        EXPECT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::decay, nullptr, x0, 1, c.t0, 0.1, c.tEnd, x), 1);
    }
}

TEST(IdaBackend, StepLimitsShapeTheRun) {
    const double y0[1] = {1.0};
    // A largest step of 0.01 needs at least a hundred steps over [0, 1].
    const KalmoIdaResult limited =
        kalmoIdaIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.5, 1.0, 1e-6, 0.0, 0.01, true);
    ASSERT_TRUE(limited.ok) << limited.message;
    EXPECT_GE(limited.steps, 100);
    for (std::size_t k = 1; k < limited.samples.size(); ++k) {
        // The factor 1 + 1e-12 allows for rounding when consecutive sample times are subtracted.
        EXPECT_LE(limited.samples[k].t - limited.samples[k - 1].t, 0.01 * (1 + 1e-12));
    }
    // A smallest step at or above the span is not set, an unusable h0 lets IDA choose.
    for (const double h0 : {kNaN, -1.0, 0.0, 1e300}) {
        const KalmoIdaResult r = kalmoIdaIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, h0, 1.0, 1e-6, 1.0,
                                                   0.0, false);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-4);
    }
}

TEST(IdaBackend, FailuresCarryTheirTexts) {
    const double y0[2] = {1.0, 1.0};
    struct Case {
        const char* name;
        KalmoModelSolverDerivative f;
        Breaks breaks;
        double rtol;
        bool trace;
        std::string message;
    };
    // The residual-failure flag text expected when the derivative turns NaN after t = 0.3.
    const std::string resFail = "IDASolve failed with IDA flag " + std::to_string(IDA_RES_FAIL);
    const Case cases[] = {
        {"NaN at the start", &kalmo_test::notANumber, {}, 1e-6, false, "initial derivative contains NaN or Inf"},
        {"NaN later", &breaksLater, {0.3, false}, 1e-6, false, resFail},
        {"NaN later, one step at a time", &breaksLater, {0.3, false}, 1e-6, true, resFail},
        {"negative tolerance", &kalmo_test::decay, {}, -1e-6, false,
         "IDASStolerances failed with IDA flag " + std::to_string(IDA_ILL_INPUT)},
    };
    // Each case is copied, so &c.breaks points at the loop's copy, which lives for the whole call.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        const KalmoIdaResult r = kalmoIdaIntegrate(c.f, &c.breaks, y0, 2, 0.0, 0.0, 1.0, c.rtol, 0.0, 0.0, c.trace);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.y, (std::vector<double>{1.0, 1.0}));  // the state is copied only when the run ends
        // A failing run may not report a time past the point where the derivative broke.
        EXPECT_LE(r.t, 0.3 + 1e-9);
        // On failure the reported step count is zero, even in the cases that break only after t =
        // 0.3.
        EXPECT_EQ(r.steps, 0);
    }
}

TEST(IdaMethod, FailuresReachTheCallerWrapped) {
    KalmoModelSolverOptions o = idaOptions(1e-6);
    const double x0[1] = {1.0};
    double x[1] = {0.0};
    Breaks later{0.25, false};
    EXPECT_EQ(kalmo_model_solver_integrate(&o, &breaksLater, &later, x0, 1, 0.0, 0.0, 1.0, x), 0);
    // The text nests three layers: the dispatcher's "solver failed (ida)" prefix, the method and
    // span, then the backend's flag message.
    EXPECT_EQ(std::string(kalmo_model_solver_last_error()),
              "solver failed (ida): solver ida failed in [0, 1]: IDASolve failed with IDA flag " +
                  std::to_string(IDA_RES_FAIL));
    // An exception of the first derivative call leaves the backend and is the method's failure.
    EXPECT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::throwsStd, nullptr, x0, 1, 0.0, 0.0, 1.0, x), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(), "solver failed (ida): solver ida failed in [0, 1]: model exploded");
    // A thrown value that is not a std::exception is reported as "unknown exception".
    EXPECT_EQ(kalmo_model_solver_integrate(&o, &kalmo_test::throwsOther, nullptr, x0, 1, 0.0, 0.0, 1.0, x), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ida): solver ida failed in [0, 1]: unknown exception");
}

TEST(IdaBackend, RunsOnSeveralThreadsAtOnce) {
    std::vector<double> ends(4, 0.0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        // Each thread has its own initial state and writes only its own element of ends. A failed
        // run leaves 0.0 there, which the check below rejects.
        threads.emplace_back([k, &ends] {
            const double y0[1] = {double(k + 1)};
            const KalmoIdaResult r =
                kalmoIdaIntegrate(&kalmo_test::decay, nullptr, y0, 1, 0.0, 0.0, 1.0, 1e-8, 0.0, 0.0, true);
            if (r.ok) ends[k] = r.y[0];
        });
    }
    for (auto& t : threads) t.join();
    // Thread k starts from k + 1, so its exact end value is (k + 1) e^-1.
    for (std::size_t k = 0; k < ends.size(); ++k) EXPECT_NEAR(ends[k], double(k + 1) * std::exp(-1.0), 1e-6);
}

TEST(IdaSupport, CheckFlagNamesTheCallOnlyForNegativeFlags) {
    std::string message = "kept";
    // Zero and positive flags count as success and leave the message as it was.
    EXPECT_TRUE(kalmo::ida::checkFlag(0, "IDAInit", message));
    EXPECT_TRUE(kalmo::ida::checkFlag(2, "IDASolve", message));
    EXPECT_EQ(message, "kept");
    // A negative flag returns false and overwrites the message with the call name and the flag.
    EXPECT_FALSE(kalmo::ida::checkFlag(-22, "IDASetMinStep", message));
    EXPECT_EQ(message, "IDASetMinStep failed with IDA flag -22");
}

TEST(IdaSupport, SamplesAtTheSameTimeMerge) {
    SUNContext context = nullptr;
    // createContext reports success as 0.
    ASSERT_EQ(kalmo::sun::createContext(&context), 0);
    const kalmo::ida::ContextHandle owner(context);
    // The vector is declared after its context, so it is destroyed first.
    const kalmo::ida::VectorHandle y(N_VNew_Serial(2, context));
    double* v = N_VGetArrayPointer(y.get());

    KalmoIdaResult r;
    struct Step {
        double t, value;
    };
    // Only samples at the same time merge: at 0 only 0 itself, at 1e6 only
    // 1e6, not the time a unit in the last place later.
    const double nearMillion = std::nextafter(1e6, 2e6);
    // The two samples at 0 merge, keeping the later value 2. 1e-300 stays distinct from 0. The two
    // samples at 1e6 merge to 5. The sample one unit in the last place after 1e6 stays separate,
    // giving four samples.
    const Step steps[] = {{0.0, 1.0}, {0.0, 2.0}, {1e-300, 3.0}, {1e6, 4.0}, {1e6, 5.0}, {nearMillion, 6.0}};
    for (const Step& s : steps) {
        v[0] = s.value;
        v[1] = -s.value;
        kalmo::ida::appendSample(&r, s.t, y.get(), 2);
    }
    // A null result or a null vector is ignored and appends nothing, so the count stays at four.
    kalmo::ida::appendSample(nullptr, 0.0, y.get(), 2);
    kalmo::ida::appendSample(&r, 7.0, nullptr, 2);
    ASSERT_EQ(r.samples.size(), 4u);
    const double times[] = {0.0, 1e-300, 1e6, nearMillion};
    const double values[] = {2.0, 3.0, 5.0, 6.0};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(r.samples[k].t, times[k]);
        // Each merged sample holds the state of the last sample appended at its time, both
        // components copied from the vector.
        EXPECT_EQ(r.samples[k].y, (std::vector<double>{values[k], -values[k]}));
    }
}

}  // namespace
