// The DAE residual entry points with IDA: a small index-1 system with an
// analytic solution, consistent initial values, the refusals, the failure
// texts, the fall-over of "auto", traces and events.
#include <gtest/gtest.h>
#include <ida/ida.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kalmo_model_solver.h"
#include "test_models.h"

namespace {

using kalmo_test::Sample;

// Quiet NaN that the refusal cases feed as a start time and as a state component, to check that
// non-finite input is rejected before any residual call.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The oscillator x0' = x1, x1' = -x0 with the algebraic energy z = x0² + x1²:
// from (1, 0) x0 = cos t, x1 = -sin t and z = 1 throughout.
struct Oscillator {
    // Counts every residual evaluation, refused or not. The refusal and empty-span tests require
    // it to stay 0, which shows those paths never touch the model.
    int calls = 0;
    bool refuse = false;          // the residual reports failure
    double throwAfter = 1e300;    // throws beyond this time
};

// Fills all three residuals from t, y and yp; the unnamed int is the variable count and is unused.
// r[0] and r[1] are the differential equations and r[2] is the algebraic energy constraint.
// Returning 0 reports failure; the tests expect that to surface as IDA_RES_FAIL during the
// consistent-value calculation.
int oscillatorResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    auto* m = static_cast<Oscillator*>(user);
    ++m->calls;
    // Only times strictly after throwAfter throw, so a run can pass its start and fail later. The
    // failure test expects this exception's text to appear verbatim after the solver prefix.
    if (t > m->throwAfter) throw std::runtime_error("residual exploded");
    r[0] = yp[0] - y[1];
    r[1] = yp[1] + y[0];
    r[2] = y[2] - (y[0] * y[0] + y[1] * y[1]);
    // The refusal comes after r is filled and calls is counted, so a refused call still counts and
    // still writes residuals.
    return m->refuse ? 0 : 1;
}

// Marks x0 and x1 as differential (1) and z as algebraic (0). The expected IDACalcIC text reports
// exactly these counts: 2 fixed differential values and 1 free algebraic value.
const int kOscillatorId[3] = {1, 1, 0};

// Value-initialises the options, so maxStep, maxEvents and detectChattering stay zero unless a
// test sets them. solver keeps the pointer it is given; every caller here passes a string literal.
KalmoModelSolverOptions named(const char* solver, double tolerance = 1e-9) {
    KalmoModelSolverOptions o{};
    o.solver = solver;
    o.tolerance = tolerance;
    return o;
}

// Copies the front's last error into a std::string so tests can compare with == and use find,
// rfind and substr. The success test expects it to be empty, so a successful run leaves no stale
// text.
std::string lastError() { return kalmo_model_solver_last_error(); }

// Lower case, upper case and "Auto" spellings must all succeed on the same problem, so names are
// matched without regard to case. In this test "Auto" reaches a result without reporting an error.
TEST(ResidualFront, IdaSolvesTheIndexOneSystemFromInconsistentValues) {
    // z starts at 0 and no derivatives are given: the algebraic value and
    // the derivatives come from the consistent-value calculation.
    const double y0[3] = {1.0, 0.0, 0.0};
    for (const char* name : {"ida", "IDA", "Auto"}) {
        SCOPED_TRACE(name);
        const KalmoModelSolverOptions o = named(name);
        Oscillator m;
        // Outputs start at zero so that a run which writes nothing cannot pass the cosine and sine
        // checks.
        double y[3] = {0.0, 0.0, 0.0};
        double yp[3] = {0.0, 0.0, 0.0};
        // yp0 is null and the id array is given, so the front must derive z and both derivatives
        // itself. The run goes from 0 to 2 and writes y and yp at t = 2.
        ASSERT_EQ(kalmo_model_solver_integrate_residual(&o, &oscillatorResidual, &m, y0, nullptr, kOscillatorId, 3,
                                                        0.0, 0.0, 2.0, y, yp),
                  1)
            << lastError();
        EXPECT_EQ(lastError(), "");
        // At t = 2 the analytic values are x0 = cos 2 ≈ -0.416 and x1 = -sin 2 ≈ -0.909. z must
        // remain 1 because cos² + sin² = 1.
        EXPECT_NEAR(y[0], std::cos(2.0), 1e-6);
        EXPECT_NEAR(y[1], -std::sin(2.0), 1e-6);
        EXPECT_NEAR(y[2], 1.0, 1e-6);
        // yp0 = x1 = -sin t and yp1 = -x0 = -cos t. These are checked more loosely, at 1e-5, than
        // the states.
        EXPECT_NEAR(yp[0], -std::sin(2.0), 1e-5);
        EXPECT_NEAR(yp[1], -std::cos(2.0), 1e-5);
    }
}

TEST(ResidualFront, TraceStartsWithTheConsistentValues) {
    const KalmoModelSolverOptions o = named("ida", 1e-8);
    Oscillator m;
    // z is given as 5, inconsistent with 1² + 0² = 1. yp0 already matches x0' = x1 = 0 and x1' =
    // -x0 = -1, so only z needs correcting.
    const double y0[3] = {1.0, 0.0, 5.0};
    const double yp0[3] = {0.0, -1.0, 0.0};
    double y[3];
    std::vector<Sample> samples;
    // A null derivative output is accepted. Samples are gathered through kalmo_test::collect into
    // samples.
    ASSERT_EQ(kalmo_model_solver_integrate_residual_trace(&o, &oscillatorResidual, &m, y0, yp0, kOscillatorId, 3,
                                                          0.0, 0.1, 1.0, y, nullptr, &kalmo_test::collect, &samples),
              1)
        << lastError();
    // The run covers [0, 1] and must yield more than five samples, not just the start and the end.
    ASSERT_GT(samples.size(), 5u);
    EXPECT_EQ(samples.front().t, 0.0);
    EXPECT_EQ(samples.front().x[0], 1.0);  // differential values stay fixed
    EXPECT_EQ(samples.front().x[1], 0.0);
    EXPECT_NEAR(samples.front().x[2], 1.0, 1e-10);  // the algebraic one is made consistent
    EXPECT_EQ(samples.back().t, 1.0);
    // Starts at k = 1 because the first sample was checked exactly above. Strictly increasing
    // times mean no time is delivered twice, and each later sample must follow cos t with z held
    // at 1.
    for (std::size_t k = 1; k < samples.size(); ++k) {
        EXPECT_GT(samples[k].t, samples[k - 1].t);
        EXPECT_NEAR(samples[k].x[0], std::cos(samples[k].t), 1e-6);
        EXPECT_NEAR(samples[k].x[2], 1.0, 1e-6);
    }
    // The last sample's state must equal the written output exactly, element by element.
    EXPECT_EQ(samples.back().x, (std::vector<double>{y[0], y[1], y[2]}));
}

// Each case isolates which refusal wins when several inputs are wrong, so the cases fix the order
// of the checks.
TEST(ResidualFront, RefusesBadRequestsInOrder) {
    Oscillator m;
    const double y0[3] = {1.0, 0.0, 1.0};
    const double bad[3] = {1.0, kNaN, 1.0};
    const double inf[3] = {0.0, std::numeric_limits<double>::infinity(), 0.0};
    double y[3];
    const KalmoModelSolverOptions ida = named("ida");
    const KalmoModelSolverOptions empty = named("");
    const KalmoModelSolverOptions ode23s = named("ode23s");
    const KalmoModelSolverOptions lsodar = named("LSODAR");
    // Suffix appended to the message for every method that is neither IDA nor DDASKR.
    const char* refused = ": native DAE residual systems require IDA or DDASKR";
    struct Case {
        const char* name;
        const KalmoModelSolverOptions* options;
        KalmoModelSolverResidual res;
        const double* y0;
        const double* yp0;
        double* yOut;
        int n;
        double t0, t1;
        std::string message;
    };
    // Null options and an empty name both resolve to ode23s, and the method refusal comes first.
    // The ode23s case has a null residual, null states and n = 0, yet still gets the method text.
    // LSODAR appears lowercased, and the span prints as [2, 3]. The IDA cases then run in order:
    // residual, state pointers, count, time range (NaN, infinite or reversed), and finally
    // non-finite y0 or yp0. Only that last check carries the solver prefix.
    const Case cases[] = {
        {"null options", nullptr, &oscillatorResidual, y0, nullptr, y, 3, 0, 1,
         std::string("solver ode23s failed in [0, 1]") + refused},
        {"empty name", &empty, &oscillatorResidual, y0, nullptr, y, 3, 0, 1,
         std::string("solver ode23s failed in [0, 1]") + refused},
        {"ode23s", &ode23s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1,
         std::string("solver ode23s failed in [0, 1]") + refused},
        {"lsodar", &lsodar, &oscillatorResidual, y0, nullptr, y, 3, 2, 3,
         std::string("solver lsodar failed in [2, 3]") + refused},
        {"null residual", &ida, nullptr, y0, nullptr, y, 3, 0, 1, "DAE residual callback is null"},
        {"null y0", &ida, &oscillatorResidual, nullptr, nullptr, y, 3, 0, 1, "DAE state pointer is null"},
        {"null yOut", &ida, &oscillatorResidual, y0, nullptr, nullptr, 3, 0, 1, "DAE state pointer is null"},
        {"n 0", &ida, &oscillatorResidual, y0, nullptr, y, 0, 0, 1, "DAE variable count must be positive"},
        {"t0 NaN", &ida, &oscillatorResidual, y0, nullptr, y, 3, kNaN, 1, "DAE time range is invalid"},
        {"t1 infinite", &ida, &oscillatorResidual, y0, nullptr, y, 3, 0, std::numeric_limits<double>::infinity(),
         "DAE time range is invalid"},
        {"reversed", &ida, &oscillatorResidual, y0, nullptr, y, 3, 1, 0, "DAE time range is invalid"},
        {"y0 NaN", &ida, &oscillatorResidual, bad, nullptr, y, 3, 0, 1,
         "solver ida failed in [0, 1]: DAE initial state or derivative contains NaN or Inf"},
        {"yp0 infinite", &ida, &oscillatorResidual, y0, inf, y, 3, 0, 1,
         "solver ida failed in [0, 1]: DAE initial state or derivative contains NaN or Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id array is null throughout, so none of these refusals depends on it. Every call
        // must return 0.
        EXPECT_EQ(kalmo_model_solver_integrate_residual(c.options, c.res, &m, c.y0, c.yp0, nullptr, c.n, c.t0, 0.0,
                                                        c.t1, c.yOut, nullptr),
                  0);
        EXPECT_EQ(lastError(), c.message);
    }
    // Across all thirteen refusals the residual was never evaluated.
    EXPECT_EQ(m.calls, 0);
}

// With t0 = t1 = 0.5 the call must succeed while neither integrating nor calling the events or the
// residual.
TEST(ResidualFront, AnEmptySpanCopiesTheStartWithoutRunningAMethod) {
    const KalmoModelSolverOptions o = named("ida");
    Oscillator m;
    const double y0[3] = {1.0, 2.0, 3.0};
    const double yp0[3] = {4.0, 5.0, 6.0};
    // Runs once with given derivatives and once without, so both ways of producing yp are covered.
    for (const bool withDerivatives : {true, false}) {
        SCOPED_TRACE(withDerivatives);
        double y[3] = {0, 0, 0};
        // yp is pre-filled with 9 to show it is overwritten: with yp0 copied, and otherwise
        // zeroed.
        double yp[3] = {9, 9, 9};
        std::vector<Sample> samples;
        // The inline indicator always returns -1 and the inline reinit returns 1. ng is 1 and the
        // span has zero length.
        ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(
                      &o, &oscillatorResidual, &m,
                      [](double, const double*, int, double* g, int, void*) { g[0] = -1.0; },
                      [](double, double*, int, const int*, int, void*) { return 1; }, nullptr, 1, y0,
                      withDerivatives ? yp0 : nullptr, nullptr, 3, 0.5, 0.1, 0.5, y, yp, &kalmo_test::collect,
                      &samples),
                  1);
        // y0[2] = 3 is copied unchanged although 1² + 2² = 5, so no consistent-value calculation
        // runs on an empty span.
        EXPECT_EQ(std::vector<double>(y, y + 3), std::vector<double>(y0, y0 + 3));
        EXPECT_EQ(std::vector<double>(yp, yp + 3),
                  withDerivatives ? std::vector<double>(yp0, yp0 + 3) : std::vector<double>(3, 0.0));
        // Exactly one sample is published, at the start time.
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].t, 0.5);
    }
    EXPECT_EQ(m.calls, 0);
}

// Rebuilds the complete IDACalcIC failure text. fixed counts the id entries of 1 and free counts
// the entries of 0.
std::string consistentValuesFailure(int flag, int fixed, int free) {
    return "IDACalcIC failed with IDA flag " + std::to_string(flag) +
           "; scaled consistent initialization failed after automatic retry (fixed differential values=" +
           std::to_string(fixed) + ", free algebraic values=" + std::to_string(free) +
           "). Check initial values, equation count/rank, and algebraic constraints.";
}

// An algebraic component that no equation determines: rank deficient.
int rankDeficient(double, const double* y, const double* yp, int, double* r, void*) {
    // r[1] is 0 whatever y[1] is, so no equation constrains the algebraic component and the system
    // is singular.
    r[0] = yp[0] + y[0];
    r[1] = 0.0;
    return 1;
}

// Covers three IDA failures: the residual refuses, the system is rank deficient, and the residual
// throws while stepping.
TEST(ResidualFront, IdaFailuresCarryIdaTexts) {
    const double y0[3] = {1.0, 0.0, 1.0};
    double y[3];
    const KalmoModelSolverOptions o = named("ida", 1e-6);

    Oscillator refusing;
    refusing.refuse = true;
    EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, &oscillatorResidual, &refusing, y0, nullptr, kOscillatorId,
                                                    3, 0.0, 0.0, 1.0, y, nullptr),
              0);
    // The refusing residual makes IDACalcIC fail with IDA_RES_FAIL. The counts 2 and 1 come from
    // kOscillatorId.
    EXPECT_EQ(lastError(), "solver ida failed in [0, 1]: " + consistentValuesFailure(IDA_RES_FAIL, 2, 1));

    const int id[2] = {1, 0};
    const double z0[2] = {1.0, 0.0};
    // The user pointer is null, which rankDeficient never reads.
    EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, &rankDeficient, nullptr, z0, nullptr, id, 2, 0.0, 0.0, 1.0,
                                                    y, nullptr),
              0);
    // rfind(..., 0) == 0 checks only the prefix, so the exact IDA flag is left open.
    EXPECT_EQ(lastError().rfind("solver ida failed in [0, 1]: IDACalcIC failed with IDA flag ", 0), 0u);
    // id {1, 0} gives one fixed differential value and one free algebraic value.
    EXPECT_NE(lastError().find("(fixed differential values=1, free algebraic values=1)"), std::string::npos);

    // An exception of the residual while IDA steps is the method's failure
    // with the exception's text.
    Oscillator throwing;
    // The start at t = 0 is not past 0.5, so the consistent-value calculation succeeds and the
    // throw happens only while stepping.
    throwing.throwAfter = 0.5;
    EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, &oscillatorResidual, &throwing, y0, nullptr, kOscillatorId,
                                                    3, 0.0, 0.0, 1.0, y, nullptr),
              0);
    // The exception's text follows the prefix directly, with no IDA flag and no retry text.
    EXPECT_EQ(lastError(), "solver ida failed in [0, 1]: residual exploded");
}

// "auto" must try IDA, then DDASKR, and report both failures joined by "; ".
TEST(ResidualFront, AutoTriesDdaskrAfterIdaAndJoinsBothTexts) {
    const KalmoModelSolverOptions o = named("auto", 1e-6);
    Oscillator refusing;
    refusing.refuse = true;
    const double y0[3] = {1.0, 0.0, 1.0};
    double y[3];
    EXPECT_EQ(kalmo_model_solver_integrate_residual(&o, &oscillatorResidual, &refusing, y0, nullptr, kOscillatorId,
                                                    3, 0.0, 0.0, 1.0, y, nullptr),
              0);
    // The first part is exactly IDA's consistent-value failure for two fixed and one free values.
    const std::string first = "solver ida failed in [0, 1]: " + consistentValuesFailure(IDA_RES_FAIL, 2, 1);
    const std::string second = "; solver ddaskr failed in [0, 1]: ";
    ASSERT_EQ(lastError().substr(0, first.size()), first);
    EXPECT_EQ(lastError().substr(first.size(), second.size()), second);
    // After the DDASKR prefix no further "; " may appear, so exactly two attempts are joined and
    // DDASKR's own text contains no "; ".
    EXPECT_EQ(lastError().find("; ", first.size() + second.size()), std::string::npos);
}

// A falling level x' = -1 beside the algebraic z = 2x; the indicator is
// x - 0.25 and each event lifts x by the model's jump.
struct Level {
    // Amount levelReinit adds to x at each event.
    double jump = 0.5;
    // Returned by levelReinit. A value of 0 must end the run with "DAE event reinit failed".
    int reinitResult = 1;
    // Makes the indicator throw for t > 0 only, so the evaluation at the start time still
    // succeeds.
    bool indicatorThrowsAfterStart = false;
    // Event times, fired index lists and pre-jump x values, one entry per reinit call.
    std::vector<double> eventTimes;
    std::vector<std::vector<int>> fired;
    std::vector<double> levelsSeen;
};

// x' = -1 and z = 2x, so from x = 1 the solution is x = 1 - t and z = 2 - 2t.
int levelResidual(double, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + 1.0;
    r[1] = y[1] - 2.0 * y[0];
    return 1;
}

// g[0] falls through zero when x reaches 0.25. g[1] is written only when ng > 1.
void levelIndicator(double t, const double* y, int, double* g, int ng, void* user) {
    const auto* m = static_cast<const Level*>(user);
    if (m->indicatorThrowsAfterStart && t > 0.0) throw std::runtime_error("indicator exploded");
    g[0] = y[0] - 0.25;
    if (ng > 1) g[1] = 1.0;  // never fires
}

// Records the time, the fired indices and x as received, then lifts x by jump. z is left
// untouched, so the front must make it consistent again.
int levelReinit(double t, double* y, int, const int* fired, int count, void* user) {
    auto* m = static_cast<Level*>(user);
    m->eventTimes.push_back(t);
    m->fired.emplace_back(fired, fired + count);
    m->levelsSeen.push_back(y[0]);
    y[0] += m->jump;
    return m->reinitResult;
}

// x is differential and z is algebraic.
const int kLevelId[2] = {1, 0};

// Checks one event at t = 0.75, the post-event trace and the restart from consistent values.
TEST(ResidualFront, EventsResetTheStateAndIdaRestartsFromConsistentValues) {
    KalmoModelSolverOptions o = named("ida", 1e-9);
    // A step of at most 0.05 over [0, 1] forces at least 20 steps, which with the start gives the
    // 21 samples checked below.
    o.maxStep = 0.05;
    Level m;
    const double y0[2] = {1.0, 0.0};
    double y[2];
    double yp[2];
    std::vector<Sample> samples;
    // The residual gets a null user while the events get &m. ng is 2, so the constant g[1] is
    // evaluated but only index 0 fires.
    ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(&o, &levelResidual, nullptr, &levelIndicator,
                                                                 &levelReinit, &m, 2, y0, nullptr, kLevelId, 2, 0.0,
                                                                 0.0, 1.0, y, yp, &kalmo_test::collect, &samples),
              1)
        << lastError();
    // x = 1 - t reaches 0.25 at t = 0.75 and is lifted to 0.75; at t = 1 it is 0.5.
    ASSERT_EQ(m.eventTimes.size(), 1u);
    EXPECT_NEAR(m.eventTimes[0], 0.75, 1e-7);
    EXPECT_EQ(m.fired[0], std::vector<int>{0});
    EXPECT_NEAR(m.levelsSeen[0], 0.25, 1e-7);
    EXPECT_NEAR(y[0], 0.5, 1e-7);
    // z = 2x = 1 at the end, so the algebraic value was recomputed after the lift.
    EXPECT_NEAR(y[1], 1.0, 1e-7);
    // The derivative output is x' = -1 and is unchanged by the event.
    EXPECT_NEAR(yp[0], -1.0, 1e-7);

    // Every time once, in order; the event time carries the state after the event.
    ASSERT_GE(samples.size(), 21u);  // steps of at most 0.05
    EXPECT_EQ(samples.front().t, 0.0);
    // z starts at 0 and is made consistent before the first sample: 2 · 1 = 2.
    EXPECT_EQ(samples.front().x, (std::vector<double>{1.0, 2.0}));
    bool sawEvent = false;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        EXPECT_GT(samples[k].t, samples[k - 1].t);
        const Sample& s = samples[k];
        // Before the event x = 1 - t. After it, x restarts from 0.25 + 0.5 = 0.75 at 0.75, giving
        // 1.5 - t.
        const double expected = s.t < m.eventTimes[0] ? 1.0 - s.t : 1.5 - s.t;
        EXPECT_NEAR(s.x[0], expected, 1e-7) << "at t=" << s.t;
        EXPECT_NEAR(s.x[1], 2.0 * s.x[0], 1e-7);
        // Exact time equality: the event is published at precisely the reported time. Because
        // times strictly increase, only one sample sits there, and it holds the lifted 0.75.
        if (s.t == m.eventTimes[0]) {
            sawEvent = true;
            EXPECT_NEAR(s.x[0], 0.75, 1e-7);
        }
    }
    EXPECT_TRUE(sawEvent);
    EXPECT_EQ(samples.back().t, 1.0);

    // Without a trace the same run ends in the same state.
    Level quiet;
    double y2[2];
    ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &levelResidual, nullptr, &levelIndicator,
                                                           &levelReinit, &quiet, 1, y0, nullptr, kLevelId, 2, 0.0,
                                                           0.0, 1.0, y2, nullptr),
              1)
        << lastError();
    EXPECT_NEAR(y2[0], 0.5, 1e-7);
    EXPECT_EQ(quiet.eventTimes.size(), 1u);
}

// y1' = -y1 + y2 with the algebraic y2 = sin t, from (0, 0). The indicators
// 0.5 - y2 and y2 - 0.5 fall at pi/6 and 13pi/6, and at 5pi/6 and 17pi/6.
// The reinit only records.
struct SineFollower {
    // One entry per reinit call, in call order.
    std::vector<double> eventTimes;
    std::vector<std::vector<int>> fired;
    std::vector<double> algebraicSeen;  // y2 as the reinit received it
};

// r[1] forces y2 = sin t, and y1 relaxes towards y2.
int sineFollowerResidual(double t, const double* y, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + y[0] - y[1];
    r[1] = y[1] - std::sin(t);
    return 1;
}

// g[0] falls as sin t rises through 0.5 (π/6, 13π/6). g[1] falls as sin t drops through 0.5 (5π/6,
// 17π/6). Each crossing therefore fires one index.
void sineFollowerIndicator(double, const double* y, int, double* g, int, void*) {
    g[0] = 0.5 - y[1];
    g[1] = y[1] - 0.5;
}

// Returns success without changing y, so the trajectory is the same as without events.
int sineFollowerReinit(double t, double* y, int, const int* fired, int count, void* user) {
    auto* m = static_cast<SineFollower*>(user);
    m->eventTimes.push_back(t);
    m->fired.emplace_back(fired, fired + count);
    m->algebraicSeen.push_back(y[1]);
    return 1;
}

// The four crossings up to t = 10 alternate indices 0, 1, 0, 1; the next, 25π/6 ≈ 13.1, lies
// beyond the span. Both methods must find them at three tolerances.
TEST(ResidualFront, AnIndicatorOfAnAlgebraicComponentFiresOnceAtEachCrossing) {
    const double pi = std::acos(-1.0);
    const double crossings[4] = {pi / 6.0, 5.0 * pi / 6.0, 13.0 * pi / 6.0, 17.0 * pi / 6.0};
    const int kinds[4] = {0, 1, 0, 1};
    const int id[2] = {1, 0};
    const double y0[2] = {0.0, 0.0};
    for (const char* method : {"ida", "ddaskr"}) {
        // Event times must lie within ten times the tolerance of the exact crossings.
        for (const double tolerance : {1e-4, 1e-6, 1e-8}) {
            const KalmoModelSolverOptions o = named(method, tolerance);
            SineFollower m;
            double y[2];
            // The id array marks y1 as differential and y2 as algebraic. y0 = (0, 0) is consistent
            // since sin 0 = 0.
            ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &sineFollowerResidual, nullptr,
                                                                   &sineFollowerIndicator, &sineFollowerReinit, &m, 2,
                                                                   y0, nullptr, id, 2, 0.0, 0.0, 10.0, y, nullptr),
                      1)
                << method << ": " << lastError();
            ASSERT_EQ(m.eventTimes.size(), 4u) << method << " tolerance " << tolerance;
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(m.eventTimes[k], crossings[k], 10.0 * tolerance) << method << " tolerance " << tolerance;
                EXPECT_EQ(m.fired[k], std::vector<int>{kinds[k]}) << method << " tolerance " << tolerance;
                // The reinit receives the algebraic value of its time.
                EXPECT_NEAR(m.algebraicSeen[k], std::sin(m.eventTimes[k]), tolerance) << method;
            }
            // The end value must follow sin 10 ≈ -0.544.
            EXPECT_NEAR(y[1], std::sin(10.0), 10.0 * tolerance) << method;
        }

        // Returning after every step gives the same events and a trace in order.
        const KalmoModelSolverOptions o = named(method, 1e-6);
        SineFollower m;
        std::vector<Sample> samples;
        double y[2];
        ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(
                      &o, &sineFollowerResidual, nullptr, &sineFollowerIndicator, &sineFollowerReinit, &m, 2, y0,
                      nullptr, id, 2, 0.0, 0.0, 10.0, y, nullptr, &kalmo_test::collect, &samples),
                  1)
            << method << ": " << lastError();
        ASSERT_EQ(m.eventTimes.size(), 4u) << method;
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(m.eventTimes[k], crossings[k], 1e-5) << method;
        for (std::size_t k = 1; k < samples.size(); ++k) {
            EXPECT_GT(samples[k].t, samples[k - 1].t) << method;
            // Every traced algebraic value follows sin t, including samples published at events.
            EXPECT_NEAR(samples[k].x[1], std::sin(samples[k].t), 1e-5) << method;
        }
        EXPECT_EQ(samples.back().t, 10.0);
    }
}

// Under "auto", a failure after at least one applied event ends the run at IDA, while a failure
// before any event falls over to DDASKR.
TEST(ResidualFront, EventFailuresEndTheRunWithoutTryingDdaskr) {
    const double y0[2] = {1.0, 2.0};
    double y[2];
    struct Case {
        const char* name;
        int maxEvents;
        double jump;
        int reinitResult;
        bool indicatorThrows;
        std::string message;
        std::size_t events;
    };
    // In "event cap" the third crossing, at 0.95, is refused, so reinit runs twice. "reinit fails"
    // returns 0 on its one call. The throwing indicator fails inside IDASolve with IDA_RTFUNC_FAIL
    // before any event.
    const Case cases[] = {
        // Lifted by 0.1 the level falls back after 0.1: events at 0.75, 0.85, ...
        {"event cap", 2, 0.1, 1, false, "DAE event chattering: maximum event count exceeded", 2},
        {"reinit fails", 0, 0.5, 0, false, "DAE event reinit failed", 1},
        {"indicator throws inside IDA", 0, 0.5, 1, true,
         "IDASolve failed with IDA flag " + std::to_string(IDA_RTFUNC_FAIL) + "; DAE event indicator callback failed",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "auto" permits the DDASKR fall-over that the two branches below tell apart.
        KalmoModelSolverOptions o = named("auto", 1e-8);
        o.maxEvents = c.maxEvents;
        Level m;
        m.jump = c.jump;
        m.reinitResult = c.reinitResult;
        m.indicatorThrowsAfterStart = c.indicatorThrows;
        // y0 gives z = 2, which is already consistent with x = 1.
        EXPECT_EQ(kalmo_model_solver_integrate_residual_events(&o, &levelResidual, nullptr, &levelIndicator,
                                                               &levelReinit, &m, 1, y0, nullptr, kLevelId, 2, 0.0,
                                                               0.0, 1.0, y, nullptr),
                  0);
        // With events > 0 the text must be exactly the IDA failure. With no event it must continue
        // with "; ", followed by DDASKR's attempt.
        const std::string expected = "solver ida failed in [0, 1]: " + c.message;
        // After an applied event the run is final; otherwise DDASKR follows.
        if (c.events > 0) EXPECT_EQ(lastError(), expected);
        else EXPECT_EQ(lastError().substr(0, expected.size() + 2), expected + "; ");
        EXPECT_EQ(m.eventTimes.size(), c.events);
    }
}

// Throws for samples later than the time held in user.
void traceThrowsAfter(double t, const double*, int, void* user) {
    // Samples at or before *user pass. The pointer is re-read on every call, so the test can
    // change the threshold between runs.
    if (t > *static_cast<const double*>(user)) throw std::runtime_error("trace exploded");
}

// A trace exception is turned into a text only inside event handling. The plain entry lets it
// propagate.
TEST(ResidualFront, TraceExceptionsAreCaughtOnlyWhereTheEventRecordCalls) {
    KalmoModelSolverOptions o = named("auto", 1e-8);
    // Steps of at most 0.1, so samples arrive before and after the event at 0.75.
    o.maxStep = 0.1;
    const double y0[2] = {1.0, 2.0};
    double y[2] = {0.0, 0.0};
    // Publishing at the event (t = 0.75) fails inside the backend: the run is
    // final and the text is the method's.
    double throwsFrom = 0.5;
    Level m;
    // Samples after 0.5 throw. The error carries the IDA prefix, and there is no DDASKR attempt
    // despite "auto".
    EXPECT_EQ(kalmo_model_solver_integrate_residual_events_trace(&o, &levelResidual, nullptr, &levelIndicator,
                                                                 &levelReinit, &m, 1, y0, nullptr, kLevelId, 2, 0.0,
                                                                 0.0, 1.0, y, nullptr, &traceThrowsAfter, &throwsFrom),
              0);
    EXPECT_EQ(lastError(), "solver ida failed in [0, 1]: DAE event trace callback failed");
    // Failing in the front's final delivery, after the event: the bare text, y written.
    throwsFrom = 0.8;
    Level late;
    EXPECT_EQ(kalmo_model_solver_integrate_residual_events_trace(&o, &levelResidual, nullptr, &levelIndicator,
                                                                 &levelReinit, &late, 1, y0, nullptr, kLevelId, 2,
                                                                 0.0, 0.0, 1.0, y, nullptr, &traceThrowsAfter,
                                                                 &throwsFrom),
              0);
    // No solver prefix this time, and the call still returns 0.
    EXPECT_EQ(lastError(), "DAE event trace callback failed");
    // The final state 0.75 - 0.25 = 0.5 is written although the call fails.
    EXPECT_NEAR(y[0], 0.5, 1e-7);
    // Without events the trace is called directly and its exception leaves the entry.
    EXPECT_THROW(kalmo_model_solver_integrate_residual_trace(&o, &levelResidual, nullptr, y0, nullptr, kLevelId, 2,
                                                             0.0, 0.0, 1.0, y, nullptr, &traceThrowsAfter,
                                                             &throwsFrom),
                 std::runtime_error);
}

// The level is lifted just above the threshold, so it falls through it again
// almost at once: the same event within the chattering window, again and again.
int nudgeReinit(double t, double* y, int, const int*, int, void* user) {
    // user is the vector of event times; each call appends one.
    static_cast<std::vector<double>*>(user)->push_back(t);
    // Lifts x to 1e-10 above the threshold. With x' = -1 the same indicator falls again 1e-10
    // later.
    y[0] = 0.25 + 1e-10;
    return 1;
}

// Same threshold as levelIndicator but reads no user state, since user holds the time vector here.
void nudgeIndicator(double, const double* y, int, double* g, int, void*) { g[0] = y[0] - 0.25; }

// With chattering detection on, immediately repeated events of the same indicator must end the
// run.
TEST(ResidualFront, RepeatedQuickEventsAreChattering) {
    KalmoModelSolverOptions o = named("ida", 1e-8);
    // Enables the repeated-trigger check. Without it the error would be the event cap tested
    // above, not this text.
    o.detectChattering = 1;
    const double y0[2] = {1.0, 2.0};
    double y[2];
    std::vector<double> times;
    EXPECT_EQ(kalmo_model_solver_integrate_residual_events(&o, &levelResidual, nullptr, &nudgeIndicator,
                                                           &nudgeReinit, &times, 1, y0, nullptr, kLevelId, 2, 0.0,
                                                           0.0, 1.0, y, nullptr),
              0);
    EXPECT_EQ(lastError(),
              "solver ida failed in [0, 1]: DAE event chattering: same when condition repeatedly triggered");
    // Exactly 20 reinit calls happen before the chattering error.
    EXPECT_EQ(times.size(), 20u);
}

// The indicator 0.5 - t reaches zero exactly at the end of [0, 0.5].
void endIndicator(double t, const double*, int, double* g, int, void*) { g[0] = 0.5 - t; }

// An indicator reaching zero exactly at t1 must still apply its event, with or without a trace.
TEST(ResidualFront, AFallExactlyAtTheEndIsApplied) {
    const KalmoModelSolverOptions o = named("ida", 1e-8);
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced);
        Level m;
        const double y0[2] = {1.0, 2.0};
        double y[2];
        std::vector<Sample> samples;
        // When untraced, a null trace is passed with &samples as its user, which then stays
        // unused.
        ASSERT_EQ(kalmo_model_solver_integrate_residual_events_trace(
                      &o, &levelResidual, nullptr, &endIndicator, &levelReinit, &m, 1, y0, nullptr, kLevelId, 2, 0.0,
                      0.0, 0.5, y, nullptr, traced ? &kalmo_test::collect : nullptr, &samples),
                  1)
            << lastError();
        ASSERT_EQ(m.eventTimes.size(), 1u);
        // Exact equality: the event time is t1 itself, not a nearby time.
        EXPECT_EQ(m.eventTimes[0], 0.5);
        EXPECT_NEAR(y[0], 1.0, 1e-7);  // 0.5 at the end, lifted by 0.5
        EXPECT_NEAR(y[1], 2.0, 1e-7);  // and consistent after the event
        if (traced) {
            // The last sample is at t1 and carries the lifted value, so the end delivery follows
            // the event.
            EXPECT_EQ(samples.back().t, 0.5);
            EXPECT_NEAR(samples.back().x[0], 1.0, 1e-7);
        }
    }
}

// y0' = 1, y1' = 0 from (0, 0): y0 = t. The indicators s (0.5 - y0) and
// 0.5 + d - y0 cross zero at 0.5 (falling for s = 1, rising for s = -1)
// and fall through zero at 0.5 + d; the reinit records the indices it is
// given and their times and changes nothing.
int rampResidual(double, const double*, const double* yp, int, double* r, void*) {
    // y0' = 1 and y1' = 0, so y0 = t.
    r[0] = yp[0] - 1.0;
    r[1] = yp[1];
    return 1;
}

// s flips the direction in which g[0] crosses zero. d separates the second crossing from the
// first.
struct CloseCrossings {
    double s = 1.0;
    double d = 0.0;
    std::vector<std::pair<double, int>> applied;  // (time, index) of every index applied
};

// g[0] = s(0.5 - y0) and g[1] = 0.5 + d - y0. With s = 1 both fall, within d of each other.
void closeCrossings(double, const double* y, int, double* g, int, void* user) {
    const auto* m = static_cast<CloseCrossings*>(user);
    g[0] = m->s * (0.5 - y[0]);
    g[1] = 0.5 + m->d - y[0];
}

// Records one (time, index) pair for every fired index, so merged events still count each index.
int recordCrossings(double t, double*, int, const int* fired, int count, void* user) {
    auto* m = static_cast<CloseCrossings*>(user);
    for (int k = 0; k < count; ++k) m->applied.emplace_back(t, fired[k]);
    return 1;
}

// Separations d from 2e-15 to 1e-10, on short and long spans, with both methods.
TEST(ResidualFront, TwoCloseCrossingsAreEachAppliedOnceNearTheirTimes) {
    for (const char* method : {"ida", "ddaskr"}) {
        for (const double s : {1.0, -1.0}) {
            for (const double d : {2e-15, 1e-12, 1e-10}) {
                for (const double t1 : {1.0, 100.0}) {
                    SCOPED_TRACE(::testing::Message() << method << " s=" << s << " d=" << d << " t1=" << t1);
                    const KalmoModelSolverOptions o = named(method, 1e-8);
                    CloseCrossings m;
                    m.s = s;
                    m.d = d;
                    const double y0[2] = {0.0, 0.0};
                    // yp0 is consistent with the residual and the id array is null.
                    const double yp0[2] = {1.0, 0.0};
                    double y[2];
                    ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &rampResidual, nullptr,
                                                                           &closeCrossings, &recordCrossings, &m, 2,
                                                                           y0, yp0, nullptr, 2, 0.0, 0.0, t1, y,
                                                                           nullptr),
                              1)
                        << lastError();
                    // y0 = t at the end, checked relative to t1.
                    EXPECT_NEAR(y[0], t1, 1e-6 * t1);
                    // Each fall once, at its own crossing or merged with the
                    // other one at 0.5; a rise applies nothing.
                    for (int index = 0; index < 2; ++index) {
                        const auto found = std::count_if(m.applied.begin(), m.applied.end(),
                                                         [index](const auto& a) { return a.second == index; });
                        // With s = -1 index 0 rises and is never applied. Every other index is
                        // applied exactly once.
                        EXPECT_EQ(found, index == 0 && s < 0.0 ? 0 : 1) << "index " << index;
                    }
                    // Each application lies within 1e-6 of its own crossing, which also covers one
                    // merged at 0.5.
                    for (const auto& [t, index] : m.applied) {
                        EXPECT_NEAR(t, 0.5 + (index == 1 ? d : 0.0), 1e-6) << "index " << index;
                    }
                }
            }
        }
    }
}

// A zero indicator count, a null indicator or a null reinit must each run without events instead
// of failing.
TEST(ResidualFront, EntriesWithoutUsableEventsRunPlain) {
    const KalmoModelSolverOptions o = named("ida", 1e-8);
    const double y0[2] = {1.0, 2.0};
    struct Case {
        const char* name;
        KalmoModelSolverIndicator indicator;
        KalmoModelSolverReinit reinit;
        int ng;
    };
    const Case cases[] = {
        {"ng 0", &levelIndicator, &levelReinit, 0},
        {"no indicator", nullptr, &levelReinit, 1},
        {"no reinit", &levelIndicator, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level m;
        double y[2];
        ASSERT_EQ(kalmo_model_solver_integrate_residual_events(&o, &levelResidual, nullptr, c.indicator, c.reinit,
                                                               &m, c.ng, y0, nullptr, kLevelId, 2, 0.0, 0.0, 1.0, y,
                                                               nullptr),
                  1)
            << lastError();
        EXPECT_TRUE(m.eventTimes.empty());
        // x = 1 - t reaches 0 at t = 1. A lift of 0.5 would have left 0.5, so no event was
        // applied.
        EXPECT_NEAR(y[0], 0.0, 1e-7);
    }
}

}  // namespace
