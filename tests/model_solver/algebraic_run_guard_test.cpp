// What both residual backends decide alike in runs with algebraic
// components: the aim of a call and the smallest step at the time reached,
// the stall of the steps, and the bookkeeping of the jumps a run crosses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "algebraic_run_guard.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

TEST(AlgebraicRunGuard, TheSmallestStepFollowsTheTimeReached) {
    // Columns: t0, t1, tau, and the clock reading the smallest step must
    // follow: a few units in the last place of the larger of the run's and
    // the model's time, or of the whole span where that is shorter.
    struct Row {
        double t0, t1, tau, reads;
    };
    const Row rows[] = {
        {0.0, 1e10, 0.0, 1e3},     // at the start: the floor of the first aim
        {0.0, 1e10, 1e6, 1e6},     // late in a long span: the time reached, not the end
        {0.0, 1e10, 5e9, 5e9},     // near the end of a long span
        {1e6, 1e10, 0.0, 1e6},     // a start far from zero reads the model's clock
        {1e9, 1e9 + 1, 0.5, 1.0},  // a short span far from zero: its own length
        {0.0, 3.0, 1.5, 3.0},      // a short span from zero
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "t0 " << row.t0 << " t1 " << row.t1 << " tau " << row.tau);
        const kalmo::AlgebraicRunGuard guard(kalmo::RunClock{row.t0, row.t1}, 1000);
        const double aim = guard.aim(row.tau);
        EXPECT_GT(aim, row.tau);
        EXPECT_LE(aim, row.t1 - row.t0);
        const double hmin = guard.smallestStep(row.tau);
        EXPECT_GE(hmin, 4 * kEps * row.reads);
        EXPECT_LE(hmin, 4 * kalmo::AlgebraicRunGuard::kAimReach * kEps * row.reads);
    }
}

// One window of kStallSteps steps averaging `average` from tau.
std::string_view window(kalmo::AlgebraicRunGuard& guard, double& tau, long& steps, double average,
                        double hmax = 0.0) {
    steps += kalmo::AlgebraicRunGuard::kStallSteps;
    tau += double(kalmo::AlgebraicRunGuard::kStallSteps) * average;
    return guard.stalled(tau, steps, hmax);
}

TEST(AlgebraicRunGuard, StepsStallWhereTheySitAtTheSmallestStep) {
    // Late in a long span: the smallest step is about 1.8e-9 at tau = 1e6.
    // Columns: the windows' average in smallest steps, the largest step
    // (also in smallest steps, 0 for none), and whether that is a stall.
    struct Row {
        double average, hmax;
        bool stall;
    };
    const Row rows[] = {
        {1.0, 0.0, true},   // at the smallest step
        {6.0, 0.0, true},   // a few smallest steps up, where round-off still passes the error test
        {12.0, 0.0, false}, // short steps that the dynamics need
        {1e6, 0.0, false},
        {6.0, 10.0, false}, // held short by the caller's largest step
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.average << " smallest steps, hmax " << row.hmax);
        kalmo::AlgebraicRunGuard guard(kalmo::RunClock{0.0, 1e10}, 1000);
        double tau = 1e6;
        long steps = 0;
        const double hmin = guard.smallestStep(tau);
        guard.restart(tau);
        EXPECT_EQ(guard.stalled(tau + 100 * hmin, kalmo::AlgebraicRunGuard::kStallSteps - 1, 0.0), "")
            << "judged before a window is full";
        const std::string_view stall = window(guard, tau, steps, row.average * hmin, row.hmax * hmin);
        EXPECT_EQ(stall, row.stall ? "steps stalled at the smallest step" : "");
    }
}

TEST(AlgebraicRunGuard, StepsStallWhereTheyCreepBelowTheResolutionOfTheModelsTimeForLong) {
    // A short span far from zero: the run's own smallest step (4 eps 10) lies
    // far below a unit in the last place of the model's time (eps 1e6).
    const kalmo::RunClock clock{1e6, 1e6 + 10.0};
    const double unit = kEps * 1e6;
    const int windows = kalmo::AlgebraicRunGuard::kCreepWindows;
    // Columns: the average of every window in units of the model's time, a
    // window in between (0 for none) and whether the last window stalls.
    struct Row {
        const char* name;
        double average, between;
        bool stall;
    };
    const Row rows[] = {
        {"creeping at a twentieth of a unit", 0.05, 0.0, true},
        {"creeping, one window faster in between", 0.05, 0.3, false},
        {"a third of a unit, as a model whose time rounds by its tolerance passes", 0.3, 0.0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kalmo::AlgebraicRunGuard guard(clock, 1000);
        double tau = 0.5;
        long steps = 0;
        guard.restart(tau);
        ASSERT_LT(8 * guard.smallestStep(tau), 0.05 * unit);
        for (int k = 1; k < windows; ++k) {
            const bool between = row.between > 0.0 && k == windows / 2;
            EXPECT_EQ(window(guard, tau, steps, (between ? row.between : row.average) * unit), "") << "window " << k;
        }
        EXPECT_EQ(window(guard, tau, steps, row.average * unit),
                  row.stall ? "steps stalled below the resolution of the model's time" : "");
    }
    // A fresh start begins the count anew.
    kalmo::AlgebraicRunGuard guard(clock, 1000);
    double tau = 0.5;
    long steps = 0;
    guard.restart(tau);
    for (int k = 1; k < windows; ++k) window(guard, tau, steps, 0.05 * unit);
    guard.restart(tau);
    steps = 0;
    EXPECT_EQ(window(guard, tau, steps, 0.05 * unit), "");
}

// q' + q = u, z = 2 q + u, with u = 0 up to tj and 1 after it.
struct Step {
    double tj;
};

int stepResidual(double t, const double* y, const double* yp, int, double* r, void* user) {
    const double u = t > static_cast<const Step*>(user)->tj ? 1.0 : 0.0;
    r[0] = yp[0] + y[0] - u;
    r[1] = y[1] - (2.0 * y[0] + u);
    return 1;
}

TEST(AlgebraicRunGuard, CrossesEachJumpOnceAndAtMostTheCallersCap) {
    const kalmo::RunClock clock{0.0, 3.0};
    const int id[2] = {1, 0};
    const double atol[2] = {1e-6, 1e-6};
    const double yp[2] = {-0.25, 0.0};
    // The state before a jump just past the failure, and one that the last
    // step took across a jump behind it.
    const double before[2] = {0.25, 0.5};
    const double beyond[2] = {0.25, 1.5};
    Step ahead{1.0 + 1e-15};
    Step behind{1.0 - 1e-15};
    const kalmo::ResidualModel aheadModel{&stepResidual, &ahead, id, 2, clock, 1e-6, atol};
    const kalmo::ResidualModel behindModel{&stepResidual, &behind, id, 2, clock, 1e-6, atol};
    const double hmin = 4 * kEps * 3.0;
    const kalmo::GaveUp atAhead{1.0, before, yp, 0, 0.0, 4 * hmin};
    const kalmo::GaveUp atBehind{1.0, beyond, yp, 1, 2 * hmin, 4 * hmin};

    {
        SCOPED_TRACE("only the error test and the corrector may hide a jump");
        kalmo::AlgebraicRunGuard guard(clock, 1000);
        EXPECT_TRUE(std::isnan(guard.restartPastJump(kalmo::StepFailure::Other, aheadModel, atAhead)));
        EXPECT_GT(guard.restartPastJump(kalmo::StepFailure::Convergence, aheadModel, atAhead), 1.0);
    }
    {
        SCOPED_TRACE("the same jump found again is no way past it");
        kalmo::AlgebraicRunGuard guard(clock, 1000);
        EXPECT_EQ(guard.restartPastJump(kalmo::StepFailure::ErrorTest, behindModel, atBehind), 1.0);
        EXPECT_TRUE(std::isnan(guard.restartPastJump(kalmo::StepFailure::ErrorTest, behindModel, atBehind)));
        EXPECT_FALSE(guard.jumpLimitReached());
    }
    {
        SCOPED_TRACE("the cap");
        kalmo::AlgebraicRunGuard guard(clock, 1);
        EXPECT_EQ(guard.restartPastJump(kalmo::StepFailure::ErrorTest, behindModel, atBehind), 1.0);
        EXPECT_TRUE(std::isnan(guard.restartPastJump(kalmo::StepFailure::ErrorTest, aheadModel, atAhead)));
        EXPECT_TRUE(guard.jumpLimitReached());
        std::string text = "repeated local error-test failures";
        guard.appendJumpLimit(text);
        EXPECT_EQ(text, "repeated local error-test failures; the residual jumped in time more than maxEvents=1 times");
    }
}

}  // namespace
