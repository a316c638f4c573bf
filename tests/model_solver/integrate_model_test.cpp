// The plain integration entry points: request checks, option defaults, method
// dispatch with "auto", failure texts and trace delivery.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

using kalmo_test::CallCount;
using kalmo_test::Sample;

// Used both as an invalid time or state value and, in the empty-interval test, as a step size that
// must never be needed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Value-initialises the options, so every field except the method name is zero; the tests then
// change only the fields they care about.
KalmoModelSolverOptions withSolver(const char* name) {
    KalmoModelSolverOptions options{};
    options.solver = name;
    return options;
}

// Splits at every occurrence of the separator and keeps empty pieces, so the result always has at
// least one element: "a | b" with " | " gives {"a", "b"}, and "" gives {""}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The search resumes just past the separator, so overlapping matches are never counted twice.
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    // Whatever follows the last separator, or the whole text if there was none.
    parts.push_back(text.substr(start));
    return parts;
}

// Each row repairs the earlier problem and keeps or adds a later one, so the expected text shows
// which check wins. A null callback is reported before a null state, then a null output, the count
// and time finiteness. Order comes before state contents: with a NaN state and t0=1, tEnd=0 the
// order message appears. Null options report ode23s, "RK4" is reported as rk4, and an end of
// 1e7+1e-9 prints as 1e+07.
TEST(IntegrateModel, ChecksTheRequestInOrder) {
    const double good[1] = {1.0};
    const double bad[1] = {kNaN};
    const KalmoModelSolverOptions rk4 = withSolver("RK4");
    const struct {
        const KalmoModelSolverOptions* options;
        KalmoModelSolverDerivative f;
        const double* x0;
        bool nullOut;
        int n;
        double t0, tEnd;
        const char* text;
    } cases[] = {
        {nullptr, nullptr, nullptr, true, 0, kNaN, 0, "solver derivative callback is null"},
        {nullptr, kalmo_test::still, nullptr, true, 0, kNaN, 0, "solver initial state pointer is null"},
        {nullptr, kalmo_test::still, good, true, 0, kNaN, 0, "solver result state pointer is null"},
        {nullptr, kalmo_test::still, good, false, 0, kNaN, 0, "solver state count must be positive"},
        {nullptr, kalmo_test::still, good, false, -3, 0, 1, "solver state count must be positive"},
        {nullptr, kalmo_test::still, bad, false, 1, kNaN, 1, "solver time range contains non-finite value"},
        {nullptr, kalmo_test::still, bad, false, 1, 0, kInf, "solver time range contains non-finite value"},
        {nullptr, kalmo_test::still, bad, false, 1, 1, 0, "solver end time is earlier than start time"},
        {nullptr, kalmo_test::still, bad, false, 1, 0, 1,
         "solver ode23s failed in [0, 1]: initial state contains NaN or Inf"},
        {&rk4, kalmo_test::still, bad, false, 1, 0.5, 1e-9 + 1e7,
         "solver rk4 failed in [0.5, 1e+07]: initial state contains NaN or Inf"},
    };
    for (const auto& c : cases) {
        // The -7 sentinel shows that a rejected request leaves the output array untouched.
        double out[1] = {-7.0};
        EXPECT_EQ(kalmo_model_solver_integrate(c.options, c.f, nullptr, c.x0, c.n, c.t0, 0.1, c.tEnd,
                                               c.nullOut ? nullptr : out),
                  0);
        EXPECT_STREQ(kalmo_model_solver_last_error(), c.text);
        EXPECT_EQ(out[0], -7.0);
    }
}

// With t0 equal to tEnd, a zero, negative or NaN step is accepted. The start state comes back with
// no derivative calls and a single sample at the start time.
TEST(IntegrateModel, EmptyIntervalWithoutAStepReturnsTheStartState) {
    for (double h : {0.0, -1.0, kNaN}) {
        CallCount count;
        std::vector<Sample> samples;
        const double x0[2] = {1.5, -2.0};
        double out[2] = {0.0, 0.0};
        ASSERT_EQ(kalmo_model_solver_integrate_trace(nullptr, kalmo_test::still, &count, x0, 2, 2.0, h, 2.0, out,
                                                     kalmo_test::collect, &samples),
                  1);
        EXPECT_EQ(out[0], 1.5);
        EXPECT_EQ(out[1], -2.0);
        EXPECT_EQ(count.calls, 0);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].t, 2.0);
        EXPECT_EQ(samples[0].x, (std::vector<double>{1.5, -2.0}));
    }
}

// A positive step on an empty interval still reaches each method, which returns the start state
// and exactly one sample.
TEST(IntegrateModel, EmptyIntervalWithAStepRunsTheMethod) {
    for (const char* name : {"ode45", "rk4"}) {
        const KalmoModelSolverOptions options = withSolver(name);
        std::vector<Sample> samples;
        const double x0[1] = {3.0};
        double out[1] = {0.0};
        ASSERT_EQ(kalmo_model_solver_integrate_trace(&options, kalmo_test::decay, nullptr, x0, 1, 1.0, 0.1, 1.0, out,
                                                     kalmo_test::collect, &samples),
                  1)
            << kalmo_model_solver_last_error();
        EXPECT_EQ(out[0], 3.0);
        ASSERT_EQ(samples.size(), 1u) << name;
        EXPECT_EQ(samples[0].t, 1.0);
    }
}

TEST(IntegrateModel, Ode45OnAConstantStateGrowsItsStep) {
    const KalmoModelSolverOptions options = withSolver("ode45");
    CallCount count;
    std::vector<Sample> samples;
    const double x0[1] = {2.0};
    double out[1] = {0.0};
    ASSERT_EQ(kalmo_model_solver_integrate_trace(&options, kalmo_test::still, &count, x0, 1, 0.0, 1e-3, 1.0, out,
                                                 kalmo_test::collect, &samples),
              1);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(count.calls, 126);  // 6 accepted steps of 21 evaluations
    ASSERT_EQ(samples.size(), 13u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_EQ(samples.back().t, 1.0);
    // After a successful run the error text is empty.
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");
}

// Capping the step at 1e-6 makes the run hit its 100000-step limit at t = 100000 × 1e-6 = 0.1,
// which is the time and step count the text must report.
TEST(IntegrateModel, ReportsTheStepLimitWithTheRunsNumbers) {
    KalmoModelSolverOptions options = withSolver("ode45");
    options.maxStep = 1e-6;
    const double x0[1] = {1.0};
    double out[1] = {0.0};
    ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::still, nullptr, x0, 1, 0.0, 1e-3, 1.0, out), 0);
    EXPECT_STREQ(kalmo_model_solver_last_error(),
                 "solver failed (ode45): solver ode45 failed in [0, 1] status=MaxStepsExceeded message=maximum step "
                 "count exceeded t=0.1 lastError=0 steps=100000 rejected=0");
}

// With h=0.375 on [0, 1], whole steps end at 0.375 and 0.75 and a final step of 0.25 reaches 1.0.
// That is 3 steps of 4 evaluations each, or 12 calls, and 4 samples counting the start.
TEST(IntegrateModel, Rk4TakesWholeStepsAndAShorterLastOne) {
    const KalmoModelSolverOptions options = withSolver("rk4");
    CallCount count;
    std::vector<Sample> samples;
    const double x0[1] = {1.0};
    double out[1] = {0.0};
    ASSERT_EQ(kalmo_model_solver_integrate_trace(&options, kalmo_test::decay, &count, x0, 1, 0.0, 0.375, 1.0, out,
                                                 kalmo_test::collect, &samples),
              1);
    EXPECT_EQ(count.calls, 12);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[1].t, 0.375);
    EXPECT_EQ(samples[2].t, 0.75);
    EXPECT_EQ(samples[3].t, 1.0);
    // The last sample must equal the returned state bit for bit.
    EXPECT_EQ(samples[3].x[0], out[0]);
}

// The rk4 row passes tolerance 0, and ode45 passes 1e-9. Both must reach 1e-8 against exp decay
// and against the oscillator's (cos t, -sin t).
TEST(IntegrateModel, MatchesAnalyticSolutions) {
    const struct {
        const char* method;
        double h, tolerance, accuracy;
    } cases[] = {{"rk4", 1e-2, 0.0, 1e-8}, {"ode45", 0.1, 1e-9, 1e-8}};
    for (const auto& c : cases) {
        KalmoModelSolverOptions options = withSolver(c.method);
        options.tolerance = c.tolerance;  // 0: the default
        const double decay0[1] = {2.0};
        double decay1[1];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::decay, nullptr, decay0, 1, 0.0, c.h, 3.0, decay1),
                  1);
        EXPECT_NEAR(decay1[0], 2.0 * std::exp(-3.0), c.accuracy) << c.method;

        // The end lies one radian past a full turn, so the check is not at a point where the
        // solution repeats its start.
        const double tEnd = 2.0 * std::numbers::pi + 1.0;
        const double osc0[2] = {1.0, 0.0};
        double osc1[2];
        ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::oscillator, nullptr, osc0, 2, 0.0, c.h, tEnd, osc1),
                  1);
        EXPECT_NEAR(osc1[0], std::cos(tEnd), c.accuracy) << c.method;
        EXPECT_NEAR(osc1[1], -std::sin(tEnd), c.accuracy) << c.method;
    }
}

// A NaN derivative yields status NonFiniteValue with a message that depends on the method. A
// thrown exception yields its what() text, or "unknown exception", in place of the status fields.
// In every case the output keeps its sentinel and no sample is delivered.
TEST(IntegrateModel, TurnsNonFiniteAndThrowingDerivativesIntoFailures) {
    const KalmoModelSolverOptions ode45 = withSolver("ode45"), rk4 = withSolver("rk4");
    const struct {
        const KalmoModelSolverOptions* options;
        KalmoModelSolverDerivative f;
        const char* text;
    } cases[] = {
        {&ode45, kalmo_test::notANumber,
         "solver failed (ode45): solver ode45 failed in [0, 1] status=NonFiniteValue message=function returned NaN "
         "or Inf t=0 lastError=0 steps=0 rejected=0"},
        {&rk4, kalmo_test::notANumber,
         "solver failed (rk4): solver rk4 failed in [0, 1] status=NonFiniteValue message=non-finite derivative in "
         "fixed RK4 stage t=0 lastError=0 steps=0 rejected=0"},
        {&ode45, kalmo_test::throwsStd, "solver failed (ode45): solver ode45 failed in [0, 1]: model exploded"},
        {&rk4, kalmo_test::throwsOther, "solver failed (rk4): solver rk4 failed in [0, 1]: unknown exception"},
    };
    for (const auto& c : cases) {
        std::vector<Sample> samples;
        const double x0[1] = {1.0};
        double out[1] = {-7.0};
        EXPECT_EQ(kalmo_model_solver_integrate_trace(c.options, c.f, nullptr, x0, 1, 0.0, 0.1, 1.0, out,
                                                     kalmo_test::collect, &samples),
                  0);
        EXPECT_STREQ(kalmo_model_solver_last_error(), c.text);
        EXPECT_EQ(out[0], -7.0);
        EXPECT_TRUE(samples.empty());
    }
}

// An unknown name such as "ode54" falls back to ode23s, the same method used with null options,
// and a capitalised name appears in lower case.
TEST(IntegrateModel, NamesTheNormalisedMethodInItsTexts) {
    const KalmoModelSolverOptions misspelt = withSolver("ode54"), capitals = withSolver("LSODAR");
    const struct {
        const KalmoModelSolverOptions* options;
        const char* prefix;
    } cases[] = {
        {nullptr, "solver failed (ode23s): solver ode23s failed in [0, 1]"},
        {&misspelt, "solver failed (ode23s): solver ode23s failed in [0, 1]"},
        {&capitals, "solver failed (lsodar): solver lsodar failed in [0, 1]"},
    };
    for (const auto& c : cases) {
        const double x0[1] = {1.0};
        double out[1];
        EXPECT_EQ(kalmo_model_solver_integrate(c.options, kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 0);
        EXPECT_EQ(std::string(kalmo_model_solver_last_error()).rfind(c.prefix, 0), 0u) << kalmo_model_solver_last_error();
    }
}

// "Auto" is matched regardless of case. When every candidate fails, their texts are joined by " |
// " after one heading, in the order lsodar, ode45, ode23s, ida, ode45s. Each entry omits the
// "solver failed (name): " wrapper of the single-method text.
TEST(IntegrateModel, AutoTriesEveryCandidateInOrder) {
    const KalmoModelSolverOptions options = withSolver("Auto");
    const double x0[1] = {1.0};
    double out[1] = {-7.0};
    ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 0);
    const std::string text = kalmo_model_solver_last_error();
    const std::string head = "auto solver failed: ";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const std::vector<std::string> entries = split(text.substr(head.size()), " | ");
    ASSERT_EQ(entries.size(), 5u) << text;
    const char* order[] = {"lsodar", "ode45", "ode23s", "ida", "ode45s"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].rfind(std::string("solver ") + order[i] + " failed in [0, 1]", 0), 0u) << entries[i];
    }
    // The full ode45 entry pins down that each candidate's text matches its own single-method text
    // apart from the wrapper.
    EXPECT_EQ(entries[1], "solver ode45 failed in [0, 1] status=NonFiniteValue message=function returned NaN or Inf "
                          "t=0 lastError=0 steps=0 rejected=0");
    EXPECT_EQ(out[0], -7.0);
}

// The first call fails on purpose and leaves an error text behind; the later success must clear
// it.
TEST(IntegrateModel, AutoSucceedsWithALaterCandidateAndLeavesNoText) {
    const KalmoModelSolverOptions options = withSolver("auto");
    const double x0[1] = {1.0};
    double out[1] = {0.0};
    kalmo_model_solver_integrate(&options, kalmo_test::notANumber, nullptr, x0, 1, 0.0, 0.1, 1.0, out);
    ASSERT_EQ(kalmo_model_solver_integrate(&options, kalmo_test::decay, nullptr, x0, 1, 0.0, 0.1, 1.0, out), 1);
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");
    EXPECT_NEAR(out[0], std::exp(-1.0), 1e-5);
}

// An exception thrown by the trace callback leaves the C entry point unchanged instead of being
// turned into a 0 return.
TEST(IntegrateModel, LetsATraceCallbacksExceptionThrough) {
    const KalmoModelSolverOptions options = withSolver("ode45");
    const double x0[1] = {1.0};
    double out[1] = {0.0};
    const auto throwing = [](double, const double*, int, void*) { throw std::runtime_error("trace full"); };
    EXPECT_THROW(kalmo_model_solver_integrate_trace(&options, kalmo_test::decay, nullptr, x0, 1, 0.0, 0.1, 1.0, out,
                                                    throwing, nullptr),
                 std::runtime_error);
    EXPECT_NEAR(out[0], std::exp(-1.0), 1e-5);  // written before the delivery began
}

}  // namespace
