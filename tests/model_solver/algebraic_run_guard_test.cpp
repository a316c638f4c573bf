// What both residual backends decide alike in runs with algebraic
// components: where a DASKR call aims and the smallest step that follows, the
// shortest step that moves the clock, the stall of the steps, which failures
// may hide a jump and how many jumps a run crosses, the jump unseen before the
// end of the span, and the algebraic derivatives right past a jump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "algebraic_run_guard.h"

namespace {

using kalmo::AlgebraicRunGuard;
using kalmo::EndCheck;
using kalmo::JumpFound;
using kalmo::Stall;
using kalmo::StepFailure;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The gap from t to the next double above it.
double ulpAbove(double t) { return std::nextafter(t, kInf) - t; }

TEST(AlgebraicRunGuard, ACallAimsAheadInProportionToTheTimeSinceTheStart) {
    // Columns: time since the fresh start, time left to the end, the aim.
    struct Row {
        double sinceStart, end, aim;
    };
    const Row rows[] = {
        {0.0, 10.0, AlgebraicRunGuard::kAimFloor},   // at the start: the floor
        {0.0, 1e-4, 1e-4},                           // a span shorter than the floor
        {1e-4, 10.0, AlgebraicRunGuard::kAimFloor},  // twice the time is still below the floor
        {1.0, 10.0, 2.0},
        {1e6, 1e10, 2e6},
        {6.0, 10.0, 10.0},  // never beyond the end
        {10.0, 10.0, 10.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AlgebraicRunGuard::aim(row.sinceStart, row.end), row.aim)
            << "since the start " << row.sinceStart << ", end " << row.end;
    }
    // DASKR's smallest step, 4 eps max(T, aim), stays within a few units in
    // the last place of T however far from zero T lies.
    for (const double t : {0.1, 1.0, 3.0, 1e3, 1e6, 1.7e9}) {
        const double hmin = 4.0 * kEps * std::max(t, AlgebraicRunGuard::aim(t, 1e10));
        EXPECT_LE(hmin, 16.0 * ulpAbove(t)) << "T " << t;
    }
}

TEST(AlgebraicRunGuard, TheSmallestStepMovesTheClockByAtMostOneUnit) {
    const double times[] = {1.0,
                            3.0,
                            0.9,
                            1e6,
                            1.7e9,
                            std::ldexp(1.0, 20),
                            std::ldexp(1.0, -3),
                            std::nextafter(std::ldexp(1.0, 20), 0.0),
                            std::nextafter(1.0, 0.0)};
    for (const double tau : times) {
        const double s = AlgebraicRunGuard::smallestStep(tau);
        EXPECT_NE(tau + s, tau) << std::hexfloat << "tau " << tau;
        EXPECT_LE(s, ulpAbove(tau)) << std::hexfloat << "tau " << tau;
    }
}

// The stall watch fed whole windows of steps, far from zero, where a unit in
// the last place of the time is large enough for realistic averages.
struct Watch {
    AlgebraicRunGuard guard{kalmo::RunClock{0.0, 1e10}, 1000};
    double time = 1e6;
    long steps = 0;
    long failures = 0;

    Watch() { guard.restart(time); }

    // A fresh start: the integrator's counts begin at zero again.
    void restart() {
        guard.restart(time);
        steps = 0;
        failures = 0;
    }

    // One window of kStallSteps steps averaging `average` smallest steps,
    // `ratio` of them failing the error test, under a largest step of `hmax`
    // smallest steps (0 for none). Nothing is judged a step short of it.
    Stall window(double average, double ratio, double hmax) {
        const double unit = AlgebraicRunGuard::smallestStep(time);
        const double end = time + double(AlgebraicRunGuard::kStallSteps) * average * unit;
        const long failed = std::lround(ratio * double(AlgebraicRunGuard::kStallSteps));
        EXPECT_EQ(guard.stalled(end, steps + AlgebraicRunGuard::kStallSteps - 1, failures + failed, hmax * unit),
                  Stall::None)
            << "judged a step before the window is full";
        time = end;
        steps += AlgebraicRunGuard::kStallSteps;
        failures += failed;
        return guard.stalled(time, steps, failures, hmax * unit);
    }
};

std::vector<double> same(int windows, double average) { return std::vector<double>(std::size_t(windows), average); }

std::vector<double> firstThen(int windows, double first, double later) {
    std::vector<double> averages(std::size_t(windows), later);
    averages[0] = first;
    return averages;
}

std::vector<double> growing(int windows, double first, double factor) {
    std::vector<double> averages;
    for (double a = first; int(averages.size()) < windows; a *= factor) averages.push_back(a);
    return averages;
}

TEST(AlgebraicRunGuard, StepsStallWhereTheyNoLongerResolveTheTimeOrFailHeld) {
    // The numbers pin the watch's limits: a resolution of 16 smallest steps,
    // 24 windows in a row with at least a quarter of their steps failing,
    // whose steps grow at most twice those of the first of them.
    // Columns: the windows' averages in smallest steps, the share of failed
    // error tests in each, the largest step in smallest steps (0 for none),
    // the window before which the integration starts afresh (-1 for none),
    // and the judgement of the last window; every earlier one is None.
    struct Row {
        const char* name;
        std::vector<double> averages;
        double ratio, hmax;
        int restartBefore;
        Stall last;
    };
    const Row rows[] = {
        {"twelve smallest steps no longer resolve the time", same(1, 12.0), 0.0, 0.0, -1, Stall::Resolution},
        {"twenty smallest steps still do", same(16, 20.0), 0.0, 0.0, -1, Stall::None},
        {"three in ten failing for 24 windows", same(24, 100.0), 0.3, 0.0, -1, Stall::ErrorTest},
        {"three in ten failing for 23 windows", same(23, 100.0), 0.3, 0.0, -1, Stall::None},
        {"a quarter failing for 24 windows", same(24, 100.0), 0.25, 0.0, -1, Stall::ErrorTest},
        {"a fifth failing for ever", same(72, 100.0), 0.2, 0.0, -1, Stall::None},
        {"later windows at 1.5 times the first", firstThen(24, 100.0, 150.0), 0.3, 0.0, -1, Stall::ErrorTest},
        {"later windows at 3 times the first", firstThen(24, 100.0, 300.0), 0.3, 0.0, -1, Stall::None},
        // Each window within 2 times the one before, but past 2 times the
        // first from the third on: steps that keep growing do not stall.
        {"steps growing 1.5 times every window", growing(48, 100.0, 1.5), 0.3, 0.0, -1, Stall::None},
        {"twelve smallest steps held by a largest step of twenty", same(1, 12.0), 0.0, 20.0, -1, Stall::None},
        {"twelve smallest steps under a far larger largest step", same(1, 12.0), 0.0, 1000.0, -1,
         Stall::Resolution},
        {"failing held by the largest step", same(24, 100.0), 0.3, 150.0, -1, Stall::None},
        {"a fresh start before the last window", same(24, 100.0), 0.3, 0.0, 23, Stall::None},
        {"24 windows after a fresh start", same(27, 100.0), 0.3, 0.0, 3, Stall::ErrorTest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Watch watch;
        const int windows = int(row.averages.size());
        for (int k = 0; k < windows; ++k) {
            if (k == row.restartBefore) watch.restart();
            const Stall stall = watch.window(row.averages[std::size_t(k)], row.ratio, row.hmax);
            EXPECT_EQ(stall, k + 1 == windows ? row.last : Stall::None) << "window " << k;
        }
    }
}

// q' + q = u, z = 2 q + u, with u = 0 up to tj and `size` after it.
struct Step {
    double tj;
    double size = 1.0;
};

int stepResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    const Step* p = static_cast<const Step*>(user);
    const double u = t > p->tj ? p->size : 0.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

constexpr double kRtol = 1e-6;
const int kId[2] = {1, 0};
const double kAtol[2] = {1e-6, 1e-6};

kalmo::ResidualModel stepModel(Step& step, kalmo::RunClock clock) {
    return kalmo::ResidualModel{&stepResidual, &step, kId, 2, clock, kRtol, kAtol};
}

TEST(AlgebraicRunGuard, OnlyTheErrorTestAndTheCorrectorCrossAJumpEachOnceUpToTheCap) {
    const kalmo::RunClock clock{0.0, 3.0};
    const double hmin = 4 * kEps * 3.0;
    const double yp[2] = {-0.25, 0.0};
    // The state before a jump just past the failure, and one that the last
    // step took across a jump behind it.
    const double before[2] = {0.25, 0.5};
    const double beyond[2] = {0.25, 1.5};
    Step ahead{1.0 + 1e-15};
    Step behind{1.0 - 1e-15};
    const kalmo::ResidualModel aheadModel = stepModel(ahead, clock);
    const kalmo::ResidualModel behindModel = stepModel(behind, clock);
    const kalmo::GaveUp atAhead{1.0, before, yp, 0, 0.0, 4 * hmin};
    const kalmo::GaveUp atBehind{1.0, beyond, yp, 1, 2 * hmin, 4 * hmin};

    {
        SCOPED_TRACE("which failures may hide a jump");
        const struct {
            StepFailure why;
            bool found;
        } rows[] = {{StepFailure::ErrorTest, true}, {StepFailure::Convergence, true}, {StepFailure::Other, false}};
        for (const auto& row : rows) {
            AlgebraicRunGuard guard(clock, 1000);
            const JumpFound jump = guard.findJump(row.why, aheadModel, atAhead);
            EXPECT_EQ(jump.found(), row.found) << "failure " << int(row.why);
            if (row.found) {
                EXPECT_LT(jump.before, ahead.tj);
                EXPECT_GT(jump.past, ahead.tj);
            }
        }
    }
    {
        SCOPED_TRACE("a jump crossed is not found again");
        AlgebraicRunGuard guard(clock, 1000);
        const JumpFound jump = guard.findJump(StepFailure::ErrorTest, behindModel, atBehind);
        ASSERT_TRUE(jump.found());
        EXPECT_EQ(jump.past, 1.0);
        guard.crossed(jump);
        EXPECT_FALSE(guard.findJump(StepFailure::ErrorTest, behindModel, atBehind).found());
        EXPECT_FALSE(guard.jumpLimitReached());
    }
    {
        SCOPED_TRACE("the cap");
        AlgebraicRunGuard guard(clock, 1);
        const JumpFound jump = guard.findJump(StepFailure::ErrorTest, behindModel, atBehind);
        ASSERT_TRUE(jump.found());
        guard.crossed(jump);
        std::string text = "repeated local error-test failures";
        guard.appendJumpLimit(text);
        EXPECT_EQ(text, "repeated local error-test failures") << "nothing before the limit";
        // A later jump, past the one crossed: one too many.
        EXPECT_FALSE(guard.findJump(StepFailure::ErrorTest, aheadModel, atAhead).found());
        EXPECT_TRUE(guard.jumpLimitReached());
        guard.appendJumpLimit(text);
        EXPECT_EQ(text, "repeated local error-test failures; the residual jumped in time more than maxEvents=1 times");
    }
}

TEST(AlgebraicRunGuard, TheEndOfTheSpanTellsAnUnseenJumpFromAResidualThatHoldsStill) {
    constexpr double kSpan = 2.0;
    const kalmo::RunClock clock{0.0, kSpan};
    // The tolerance of z = 0.5, the algebraic component before the input
    // steps.
    const double tol = kRtol * 0.5 + kAtol[1];
    const double early = kSpan - 1e-10;  // a last step that ended well before the end
    // A last step reported at the end, as the integrators do for a step that
    // ends within a hundred units in the last place of it, 1.0 long: it
    // counts as ending 100 eps (span + 1) before the end.
    const double counted = kSpan - 100.0 * kEps * (kSpan + 1.0);
    // Columns: the input's step time and size, the input the state is
    // consistent with and how far z lies off that (in tolerances), the end
    // of the last step and its size, the jump crossed before (none: NaN) and
    // the cap, and what the check finds, with the jump's start where it finds
    // one.
    struct Row {
        const char* name;
        double tj, size, inputAtState, offset, tauLast, lastStep;
        JumpFound crossedBefore;
        int maxJumps;
        EndCheck found;
        double before;
    };
    const Row rows[] = {
        {"the input steps after the last step", kSpan - 1e-12, 1.0, 0.0, 0.0, early, 0.1, {}, 1000,
         EndCheck::Jumped, early},
        {"the same at the cap", kSpan - 1e-12, 1.0, 0.0, 0.0, early, 0.1, {0.5, 0.5}, 1, EndCheck::OverCap, early},
        {"the same once restarted at the end", kSpan - 1e-12, 1.0, 0.0, 0.0, early, 0.1, {early, kSpan}, 1000,
         EndCheck::Consistent, kNaN},
        // Between where the step counts as ending and where 100 eps span
        // alone would put it.
        {"the input steps in the last step reported at the end", kSpan - 125.0 * kEps * kSpan, 1.0, 0.0, 0.0, kSpan,
         1.0, {}, 1000, EndCheck::Jumped, counted},
        {"off by 1.5 tolerances, holding still", 0.5, 1.0, 1.0, 1.5, early, 0.1, {}, 1000, EndCheck::Consistent,
         kNaN},
        {"a jump of ten tolerances", kSpan - 1e-12, 10.0 * tol, 0.0, 0.0, early, 0.1, {}, 1000, EndCheck::Jumped,
         early},
        {"a change of a tenth of a tolerance", kSpan - 1e-12, 0.1 * tol, 0.0, 0.0, early, 0.1, {}, 1000,
         EndCheck::Consistent, kNaN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Step step{row.tj, row.size};
        const kalmo::ResidualModel model = stepModel(step, clock);
        const double q = 0.25;
        const double z = 2.0 * q + row.inputAtState;
        const double y[2] = {q, z + row.offset * (kRtol * z + kAtol[1])};
        const double yp[2] = {row.inputAtState - q, 0.0};
        AlgebraicRunGuard guard(clock, row.maxJumps);
        if (row.crossedBefore.found()) guard.crossed(row.crossedBefore);
        JumpFound jump;
        EXPECT_EQ(guard.checkTheEnd(model, y, yp, row.tauLast, row.lastStep, jump), row.found);
        if (row.found != EndCheck::Consistent) {
            EXPECT_EQ(jump.before, row.before);
            EXPECT_EQ(jump.past, kSpan);
        }
    }
}

// x' = -x, z = x + 0.5 sin t + 0.7 H(t - tj).
struct Sine {
    double tj;
};

int sineResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    const double h = t > static_cast<const Sine*>(user)->tj ? 0.7 : 0.0;
    r[0] = yp[0] + y[0];
    r[1] = y[1] - (y[0] + 0.5 * std::sin(t) + h);
    return 1;
}

TEST(AlgebraicRunGuard, RightPastAJumpAtTheEndTheDerivativesAreThoseOnTheWayToIt) {
    // The input steps 16 units in the last place before the end: past it no
    // stretch is left to difference in.
    constexpr double kT1 = 2.0;
    const kalmo::RunClock clock{0.0, kT1};
    Sine sine{kT1 - 16.0 * kEps * kT1};
    const kalmo::ResidualModel model{&sineResidual, &sine, kId, 2, clock, kRtol, kAtol};
    AlgebraicRunGuard guard(clock, 1000);
    const double before = kT1 - 100.0 * kEps * (kT1 + 0.1);
    ASSERT_LT(before, sine.tj);
    guard.crossed(JumpFound{before, clock.span()});
    // The consistent state past the jump, as a restart there leaves it.
    const double x = 0.5;
    const double y[2] = {x, x + 0.5 * std::sin(kT1) + 0.7};
    double yp[2] = {-x, 0.0};
    EXPECT_EQ(guard.completeDerivatives(model, clock.span(), y, yp, kT1), kalmo::Completion::Completed);
    const double solution = -x + 0.5 * std::cos(kT1);
    EXPECT_NEAR(yp[1], solution, 1e-6 * std::abs(solution));
    EXPECT_EQ(yp[0], -x);
}

TEST(AlgebraicRunGuard, TheIntegratorsFailuresInSharedTerms) {
    // Columns: DASKR (else IDA), its code, the failure.
    const struct {
        bool daskr;
        int code;
        StepFailure failure;
    } rows[] = {
        {false, -3, StepFailure::ErrorTest},   {false, -4, StepFailure::Convergence}, {false, -1, StepFailure::Other},
        {false, -6, StepFailure::Other},       {false, -8, StepFailure::Other},       {true, -6, StepFailure::ErrorTest},
        {true, -7, StepFailure::Convergence},  {true, -9, StepFailure::Convergence},  {true, -8, StepFailure::Other},
        {true, -3, StepFailure::Other},        {true, -10, StepFailure::Other},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.daskr ? kalmo::daskrStepFailure(row.code) : kalmo::idaStepFailure(row.code), row.failure)
            << (row.daskr ? "DASKR " : "IDA ") << row.code;
    }
}

}  // namespace
