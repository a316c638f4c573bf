// "auto" falling back from a failed built-in method to a later candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"

namespace {

// x' = -x from x0 = 0.5, but broken until the first Jacobian column of
// "ode23s" is probed at (t0, x0 + 1e-6): the very first call returns NaN,
// which ends "lsodar" at once, and every later one +-1e12 at random, which no
// explicit step can follow, so "ode45" keeps rejecting until its step falls
// below the smallest step.
struct HealingDecay {
    bool healed = false;
    int calls = 0;
    std::uint64_t seed = 12345;
    std::vector<double> timesAfterHealing;
};

void healingDecay(double t, const double* x, int, double* dx, void* user) {
    auto& model = *static_cast<HealingDecay*>(user);
    if (++model.calls == 1) {
        dx[0] = std::nan("");
        return;
    }
    if (!model.healed && t == 0.0 && x[0] == 0.5 + 1e-6) model.healed = true;
    if (!model.healed) {
        model.seed = model.seed * 6364136223846793005u + 1442695040888963407u;
        dx[0] = (model.seed >> 63) != 0 ? 1e12 : -1e12;
        return;
    }
    model.timesAfterHealing.push_back(t);
    dx[0] = -x[0];
}

TEST(AutoCandidates, ALaterBuiltInMethodStartsFromH0AfterAStepCollapse) {
    KalmoModelSolverOptions options{};
    options.solver = "auto";
    HealingDecay model;
    const double x0[1] = {0.5};
    double out[1] = {0.0};
    ASSERT_EQ(kalmo_model_solver_integrate(&options, healingDecay, &model, x0, 1, 0.0, 0.1, 1.0, out), 1)
        << kalmo_model_solver_last_error();
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");
    EXPECT_NEAR(out[0], 0.5 * std::exp(-1.0), 1e-5);
    // "ode23s" probes its Jacobian and time derivative at t0 and t0 -+ 1e-6;
    // its first other evaluation is the second stage at t0 + h0/2.
    ASSERT_TRUE(model.healed);
    double firstStageTime = -1.0;
    for (double t : model.timesAfterHealing) {
        if (t != 0.0 && std::abs(t) != 1e-6) {
            firstStageTime = t;
            break;
        }
    }
    EXPECT_EQ(firstStageTime, 0.05);
}

TEST(AutoCandidates, EveryBuiltInMethodAttemptsStepsAfterAStepCollapse) {
    // Never healed (x0 = 0.7 is never probed at 0.5 + 1e-6): each built-in
    // method fails, and yet the ones after "ode45" attempt steps of their own
    // instead of failing before the first.
    KalmoModelSolverOptions options{};
    options.solver = "auto";
    // Tight enough that "ida" gives up on the random derivative as well, so
    // that "ode45s" runs after it.
    options.tolerance = 1e-10;
    HealingDecay model;
    const double x0[1] = {0.7};
    double out[1];
    ASSERT_EQ(kalmo_model_solver_integrate(&options, healingDecay, &model, x0, 1, 0.0, 0.1, 1.0, out), 0);
    EXPECT_FALSE(model.healed);
    const std::string text = kalmo_model_solver_last_error();
    ASSERT_NE(text.find("solver ode45 failed in [0, 1] status=StepSizeTooSmall"), std::string::npos) << text;
    for (const char* later : {"solver ode23s failed in [0, 1]", "solver ode45s failed in [0, 1]"}) {
        const std::size_t at = text.find(later);
        ASSERT_NE(at, std::string::npos) << text;
        const std::string entry = text.substr(at, text.find(" | ", at) - at);
        EXPECT_EQ(entry.find("steps=0 rejected=0"), std::string::npos) << entry;
    }
}

}  // namespace
