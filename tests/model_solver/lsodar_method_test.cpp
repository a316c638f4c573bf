// The method "lsodar" through the runtime's entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

using kalmo_test::Sample;

// Options naming the "lsodar" method; the tolerance defaults to 0, and the value-initialised
// struct leaves every other field at zero.
KalmoModelSolverOptions lsodar(double tolerance = 0.0) {
    KalmoModelSolverOptions options{};
    options.solver = "lsodar";
    options.tolerance = tolerance;
    return options;
}

// Robertson's chemical kinetics: stiff once the fast reaction has settled.
void robertson(double, const double* y, int, double* dy, void*) {
    dy[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    dy[2] = 3e7 * y[1] * y[1];
    dy[1] = -dy[0] - dy[2];
}

TEST(LsodarMethod, IntegratesAndDeliversEveryAcceptedStep) {
    const auto options = lsodar(1e-8);
    const double x0[2] = {1.0, 0.0};
    double out[2] = {0.0, 0.0};
    std::vector<Sample> samples;
    // A return of 1 is success; collect stores each delivered sample in samples, so the trace
    // shows the start point and every accepted step up to t = 5.
    ASSERT_EQ(kalmo_model_solver_integrate_trace(&options, kalmo_test::oscillator, nullptr, x0, 2, 0.0, 0.0, 5.0, out,
                                                 kalmo_test::collect, &samples),
              1)
        << kalmo_model_solver_last_error();
    // After a successful run the last-error text is empty.
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");
    EXPECT_NEAR(out[0], std::cos(5.0), 1e-6);
    EXPECT_NEAR(out[1], -std::sin(5.0), 1e-6);
    ASSERT_GT(samples.size(), 10u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_NEAR(samples.back().t, 5.0, 1e-11);
    EXPECT_EQ(samples.back().x, (std::vector<double>{out[0], out[1]}));
}

TEST(LsodarMethod, RobertsonAgreesWithAnIndependentReference) {
    // Reference at t = 40 from another solver at tight tolerance.
    const double reference[3] = {0.71582707, 9.1855348e-6, 0.28416375};
    const auto options = lsodar(1e-6);
    const double x0[3] = {1.0, 0.0, 0.0};
    double out[3];
    ASSERT_EQ(kalmo_model_solver_integrate(&options, robertson, nullptr, x0, 3, 0.0, 0.0, 40.0, out), 1)
        << kalmo_model_solver_last_error();
    // Compared as ratios because y[1] is about 9e-6, where an absolute tolerance of 1e-4 would
    // accept almost any value.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i] / reference[i], 1.0, 1e-4) << i;
    EXPECT_NEAR(out[0] + out[1] + out[2], 1.0, 1e-6);
}

// Each failure text nests three parts: the method prefix, the interval [t0, t1] of the call and
// the backend's own message.
TEST(LsodarMethod, FailuresBecomeTheMethodsText) {
    const auto options = lsodar();
    const double x0[1] = {1.0};
    const struct {
        KalmoModelSolverDerivative f;
        const char* text;
    } cases[] = {
        {kalmo_test::notANumber,
         "solver failed (lsodar): solver lsodar failed in [0, 1]: model derivative callback returned NaN/Inf or "
         "requested termination"},
        {kalmo_test::throwsStd, "solver failed (lsodar): solver lsodar failed in [0, 1]: model exploded"},
        {kalmo_test::throwsOther, "solver failed (lsodar): solver lsodar failed in [0, 1]: unknown exception"},
    };
    for (const auto& c : cases) {
        double out[1] = {-7.0};
        EXPECT_EQ(kalmo_model_solver_integrate(&options, c.f, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 0);
        EXPECT_STREQ(kalmo_model_solver_last_error(), c.text);
        // On failure the entry point leaves the output untouched, so the sentinel -7 survives.
        EXPECT_EQ(out[0], -7.0);
    }
}

// Sawtooth: y' = -1 from 1, an event when y reaches 0, which resets y to 1.
void fall(double, const double*, int, double* dx, void*) { dx[0] = -1.0; }

// The indicator is the state itself, so it reaches zero when y has fallen from 1 to 0, one time
// unit after the start or a reset.
void toothIndicator(double, const double* x, int, double* g, int, void*) { g[0] = x[0]; }

// Expects only indicator 0 to fire, records the event time and restarts the tooth at 1.
int resetTooth(double t, double* x, int, const int* fired, int count, void* user) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(fired[0], 0);
    static_cast<std::vector<double>*>(user)->push_back(t);
    x[0] = 1.0;
    return 1;
}

TEST(LsodarMethod, SawtoothThroughTheEventLoop) {
    const double eventTolerance = 1e-9;  // the default
    const auto options = lsodar();
    const double x0[1] = {1.0};
    double out[1] = {0.0};
    std::vector<double> events;
    ASSERT_EQ(kalmo_model_solver_integrate_events(&options, fall, nullptr, toothIndicator, resetTooth, &events, 1, x0,
                                                  1, 0.0, 0.1, 3.5, out),
              1)
        << kalmo_model_solver_last_error();
    // Over [0, 3.5] the state reaches zero near t = 1, 2 and 3, so exactly three events.
    ASSERT_EQ(events.size(), 3u);
    double previous = 0.0;
    for (const double t : events) {
        // Each event is measured from the previous one, which may itself be up to eventTolerance
        // late, so the bounds do not accumulate drift.
        EXPECT_GE(t, previous + 1.0);
        EXPECT_LE(t, previous + 1.0 + eventTolerance);
        previous = t;
    }
    // After the last reset y falls for 3.5 - previous, e.g. 3.5 - 3 = 0.5 gives 0.5.
    EXPECT_NEAR(out[0], 1.0 - (3.5 - previous), 1e-9);
}

TEST(LsodarMethod, DerivativeExceptionInTheEventLoopIsTheMethodsFailure) {
    const auto options = lsodar();
    const double x0[1] = {1.0};
    double out[1] = {-7.0};
    std::vector<double> events;
    EXPECT_EQ(kalmo_model_solver_integrate_events(&options, kalmo_test::throwsStd, nullptr, toothIndicator,
                                                  resetTooth, &events, 1, x0, 1, 0.0, 0.1, 3.5, out),
              0);
    // The reported interval is the whole call's span [0, 3.5], not the stretch between events
    // where the exception occurred.
    EXPECT_STREQ(kalmo_model_solver_last_error(), "solver failed (lsodar): solver lsodar failed in [0, 3.5]: model exploded");
    EXPECT_EQ(out[0], -7.0);
}

TEST(LsodarMethod, IsTheFirstCandidateOfAuto) {
    KalmoModelSolverOptions options{};
    options.solver = "auto";
    const double x0[1] = {1.0};
    double out[1];
    kalmo_test::CallCount count;
    // The derivative counts its calls through the user pointer.
    ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::decay, &count, x0, 1, 0.0, 0.0, 1.0, out), 1);
    EXPECT_NEAR(out[0], std::exp(-1.0), 1e-5);
    // "lsodar" succeeded, so nothing else ran: the same count as "lsodar" alone.
    const auto alone = lsodar();
    kalmo_test::CallCount countAlone;
    ASSERT_EQ(kalmo_model_solver_integrate(&alone, kalmo_test::decay, &countAlone, x0, 1, 0.0, 0.0, 1.0, out), 1);
    // Equal counts show that "auto" ran "lsodar" first and, since it succeeded, no other method
    // called the derivative.
    EXPECT_EQ(count.calls, countAlone.calls);
}

}  // namespace
