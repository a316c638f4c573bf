// The seven families' equations in their three modes, against values worked
// out by hand from the model definitions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model_families.h"

namespace kalmo::models {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDivisor = 1.000000000001;
constexpr double kUnwritten = 1234.5;  // marks what equations must leave alone

using Inputs = std::array<double, kInputCount>;
using State = std::array<double, kMaxStates>;
using Indicators = std::array<double, kMaxIndicators>;
using Flags = std::array<bool, kMaxIndicators>;

// The signed square root, smoothed near zero, written another way.
double smoothRootByPow(double d) { return d * std::pow(d * d + 1e-4, -0.25); }

struct Evaluation {
    State x;
    State dx;
    Indicators g;
};

// One call of `equations`, with every buffer pre-filled so that writes beyond
// the model's counts show.
Evaluation evaluate(EquationsFunction equations, const Inputs& u, const State& x0, int mode,
                    const Flags& flags = {}) {
    Evaluation e{x0, {}, {}};
    e.dx.fill(kUnwritten);
    e.g.fill(kUnwritten);
    equations(0.0, u.data(), e.x.data(), e.dx.data(), mode, e.g.data(), flags.data());
    return e;
}

// Agreement to rounding, tight enough that a missing division by the
// divisor (a relative 1e-12) shows.
void expectClose(double actual, double expected, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
        return;
    }
    EXPECT_NEAR(actual, expected, 1e-14 * std::max(1.0, std::abs(expected))) << what;
}

struct FamilyCase {
    const char* name;
    EquationsFunction equations;
    int n;
    int ng;
};
const FamilyCase kFamilyA{"A fast", &equations<FamilyA<kFastPlantSet>>, 4, 2};
const FamilyCase kFamilyASlow{"A slow", &equations<FamilyA<kSlowPlantSet>>, 4, 2};
const FamilyCase kFamilyB{"B fast", &equations<FamilyB<kFastPlantSet, SetPoints{2.6, 1.4}>>, 4, 2};
const FamilyCase kFamilyC{"C slow", &equations<FamilyC<kSlowPlantSet, SetPoints{2.75, 1.5}>>, 4, 2};
const FamilyCase kFamilyCFast{"C fast", &equations<FamilyC<kFastPlantSet, SetPoints{2.6, 1.4}>>, 4, 2};
const FamilyCase kFamilyD{"D slow", &equations<FamilyD<kSlowPlantSet>>, 4, 2};
const FamilyCase kFamilyE{"E fast", &equations<FamilyE<kFastPlantSet>>, 7, 2};
const FamilyCase kFamilyF{"F fast", &equations<FamilyF<kFastPlantSet>>, 5, 2};
const FamilyCase kFamilyG{"G slow", &equations<FamilyG<kSlowPlantSet>>, 4, 3};
const FamilyCase kFamilyGFast{"G fast", &equations<FamilyG<kFastPlantSet>>, 4, 3};

TEST(ModelEquationsTest, PlantConstantsAreTheGeneratedDoubles) {
    // One step above 3.96, not 3.96.
    EXPECT_EQ(kSlowPlantSet.gain, std::nextafter(3.96, 4.0));
    EXPECT_EQ(kDerivativeDivisor, kDivisor);
    EXPECT_NE(kDerivativeDivisor, 1.0);
}

struct DerivativeCase {
    FamilyCase family;
    Inputs u;
    State x;
    std::vector<double> rates;  // the n derivatives before the division
};

// The derivatives, hand-computed before the division by the divisor.
std::vector<DerivativeCase> derivativeCases() {
    const double slowGain = 3.9600000000000004;
    return {
        // A: ((1 - 1.2) 0.8 - 0.5 - (1.2 - 0.2) 0.025) / 0.21; flow with the valve a quarter open.
        {kFamilyA,
         {0.5, 1.0, 0.2},
         {1.2, 0.5, 0.25, 1.0},
         {-0.685 / 0.21, (smoothRootByPow(1.0) * 0.9 - 0.5) / 0.035, 0.75 / 0.045, 0.0}},
        // A at its initial state: the valve is shut, nothing flows.
        {kFamilyASlow, {0.0, 2.0, 0.0}, {0.8, 0.0, 0.0, 0.0}, {0.94 / 0.252, 0.0, 0.0, 0.0}},
        // B switched on: the supply factor is (1 - 0.8) 0.8 = 0.16, the flow law
        // takes the balance alone.
        {kFamilyB,
         {1.0, 3.0, 0.5},
         {2.0, 1.0, 0.5, 1.0},
         {(0.16 - 1.0 - 0.0375) / 0.21, (smoothRootByPow(2.0) * 1.8 - 1.0) / 0.035, 0.5 / 0.045, 0.0}},
        // B switched off: the full supply factor 0.8, five times the above.
        {kFamilyB,
         {1.0, 3.0, 0.5},
         {2.0, 1.0, 0.5, 0.0},
         {(0.8 - 1.0 - 0.0375) / 0.21, (smoothRootByPow(2.0) * 1.8 - 1.0) / 0.035, -0.5 / 0.045, 0.0}},
        // C: the plant of A, the flow law on the difference 2.0 - 0.5.
        {kFamilyCFast,
         {1.0, 3.0, 0.5},
         {2.0, 1.0, 0.5, 1.0},
         {(0.8 - 1.0 - 0.0375) / 0.21, (smoothRootByPow(1.5) * 1.8 - 1.0) / 0.035, 0.5 / 0.045, 0.0}},
        // D: sqrt(1.25 - 1) = 0.5 exactly, no smoothing.
        {kFamilyD,
         {0.0, 1.0, 1.0},
         {1.25, 0.5, 0.5, 1.0},
         {-0.70625 / 0.252, (0.5 * (slowGain * 0.5) - 0.5) / 0.05, 0.5 / 0.065, 0.0}},
        // D with the balance below u[2]: the flow law passes nothing.
        {kFamilyD,
         {0.0, 1.0, 1.0},
         {0.5, 0.5, 0.5, 1.0},
         {(0.4 - 0.5 + 0.0125) / 0.252, -10.0, 0.5 / 0.065, 0.0}},
        // E: A plus the three filters of the inputs.
        {kFamilyE,
         {0.7, 1.8, 1.1},
         {0.8, 0.0, 0.0, 0.0, 0.0, 0.9, 2.2},
         {0.8075 / 0.21, 0.0, 0.0, 0.0, 1.0, 0.9 / std::nextafter(0.9, 0.0), -1.0}},
        // F: A plus the sensor lagging 5 u[0] = 3.
        {kFamilyF, {0.6, 1.0, 0.0}, {0.8, 0.0, 0.0, 0.0, 2.0}, {0.14 / 0.21, 0.0, 0.0, 0.0, 1.0 / 0.12}},
        // G: the actuator scales the supply, u[2] drains 0.025 u[2].
        {kFamilyG,
         {0.5, 2.0, 4.0},
         {0.5, 1.0, 0.5, 1.0},
         {-0.7 / 0.252, (slowGain * smoothRootByPow(0.5) - 1.0) / 0.05, 0.5 / 0.065, 0.0}},
        // G at rest in position -1.
        {kFamilyGFast, {0.0, 1.0, 0.0}, {0.0, 0.7, 0.0, -1.0}, {-0.7 / 0.21, -20.0, -1.0 / 0.045, 0.0}},
    };
}

TEST(ModelEquationsTest, DerivativesAreTheSameInEveryModeAndLeaveTheStateAlone) {
    for (const DerivativeCase& c : derivativeCases()) {
        SCOPED_TRACE(c.family.name);
        ASSERT_EQ(static_cast<int>(c.rates.size()), c.family.n);
        for (int mode : {kDerivativesMode, kIndicatorsMode, kResetsMode}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            // No flag set: the resets mode changes nothing either.
            const Evaluation e = evaluate(c.family.equations, c.u, c.x, mode);
            for (int i = 0; i < c.family.n; ++i) {
                expectClose(e.dx[i], c.rates[i] / kDivisor, "dx[" + std::to_string(i) + "]");
            }
            EXPECT_EQ(e.dx[3], 0.0);
            for (int i = c.family.n; i < kMaxStates; ++i) EXPECT_EQ(e.dx[i], kUnwritten) << i;
            EXPECT_EQ(e.x, c.x);
        }
    }
}

TEST(ModelEquationsTest, FilterDivisorIsTheDoubleBelowNineTenths) {
    // One division each, so the result is exact: 0.9 itself would differ.
    const Evaluation e = evaluate(kFamilyE.equations, {0.0, 0.3, 0.0}, {0.8, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
                                  kDerivativesMode);
    EXPECT_EQ(e.dx[5], 0.3 / std::nextafter(0.9, 0.0) / kDivisor);
    EXPECT_NE(e.dx[5], 0.3 / 0.9 / kDivisor);
}

struct IndicatorCase {
    const char* what;
    FamilyCase family;
    Inputs u;
    State x;
    std::vector<double> g;
};

TEST(ModelEquationsTest, IndicatorsAtAndAroundTheSetPoints) {
    const std::vector<IndicatorCase> cases = {
        {"A on exactly at 0.65", kFamilyA, {0.65, 0, 0}, {0.8, 0, 0, 0.0}, {-1, 1}},
        {"A below 0.65", kFamilyA, {std::nextafter(0.65, 0.0), 0, 0}, {0.8, 0, 0, 0.0}, {1, 1}},
        {"A off exactly at 0.35", kFamilyA, {0.35, 0, 0}, {0.8, 0, 0, 1.0}, {1, -1}},
        {"A switch state exactly 0.5: neither", kFamilyA, {0.65, 0, 0}, {0.8, 0, 0, 0.5}, {1, 1}},
        {"A switch state exactly 0.5, low input", kFamilyA, {0.35, 0, 0}, {0.8, 0, 0, 0.5}, {1, 1}},
        {"A already on", kFamilyA, {0.9, 0, 0}, {0.8, 0, 0, 1.0}, {1, 1}},
        {"E is A", kFamilyE, {0.65, 0, 0}, {0.8, 0, 0, 0.0, 0, 0, 0}, {-1, 1}},
        {"B on at the band", kFamilyB, {0.0, 0, 0}, {2.6, 0, 0, 0.0}, {-1, 1}},
        {"B off at the band", kFamilyB, {0.0, 0, 0}, {1.4, 0, 0, 1.0}, {1, -1}},
        {"B band shifted by 0.15 u[0]", kFamilyB, {4.0, 0, 0}, {3.2, 0, 0, 0.0}, {-1, 1}},
        {"B below the shifted band", kFamilyB, {4.0, 0, 0}, {std::nextafter(3.2, 0.0), 0, 0, 0.0}, {1, 1}},
        {"B off at the shifted band", kFamilyB, {4.0, 0, 0}, {2.0, 0, 0, 1.0}, {1, -1}},
        {"C slow on at 2.75", kFamilyC, {0.0, 0, 0}, {2.75, 0, 0, 0.0}, {-1, 1}},
        {"C slow not on at 2.6", kFamilyC, {0.0, 0, 0}, {2.6, 0, 0, 0.0}, {1, 1}},
        {"C slow off at 1.5", kFamilyC, {0.0, 0, 0}, {1.5, 0, 0, 1.0}, {1, -1}},
        {"D on at s = 3", kFamilyD, {0.0, 0, 0}, {3.0, 0, 0, 0.0}, {-1, 1}},
        {"D s = (2 - 0.5) + 1.5", kFamilyD, {1.0, 0, 0.5}, {2.0, 0, 0, 0.0}, {-1, 1}},
        {"D off at s = 1.8", kFamilyD, {0.0, 0, 0}, {1.8, 0, 0, 1.0}, {1, -1}},
        {"D between the set points", kFamilyD, {0.0, 0, 0}, {2.5, 0, 0, 1.0}, {1, 1}},
        {"F on at sensor 2.8", kFamilyF, {0.0, 0, 0}, {0.8, 0, 0, 0.0, 2.8}, {-1, 1}},
        {"F off at sensor 1.8", kFamilyF, {0.0, 0, 0}, {0.8, 0, 0, 1.0, 1.8}, {1, -1}},
        {"F watches the sensor, not u[0]", kFamilyF, {kNaN, 0, 0}, {0.8, 0, 0, 0.0, 3.0}, {-1, 1}},
        {"G +1 at exactly 0.4", kFamilyG, {0.4, 0, 0}, {0, 0, 0, 0.0}, {-1, 1, 1}},
        {"G -1 at exactly -0.4", kFamilyG, {-0.4, 0, 0}, {0, 0, 0, 0.0}, {1, -1, 1}},
        {"G -1 straight from +1", kFamilyG, {-0.4, 0, 0}, {0, 0, 0, 1.0}, {1, -1, 1}},
        {"G back to 0 at 0.15 from +1", kFamilyG, {0.15, 0, 0}, {0, 0, 0, 1.0}, {1, 1, -1}},
        {"G back to 0 at -0.15 from -1", kFamilyG, {-0.15, 0, 0}, {0, 0, 0, -1.0}, {1, 1, -1}},
        {"G dead band at 0", kFamilyG, {0.15, 0, 0}, {0, 0, 0, 0.0}, {1, 1, 1}},
        {"G already +1", kFamilyG, {0.4, 0, 0}, {0, 0, 0, 1.0}, {1, 1, 1}},
        {"G already -1", kFamilyG, {-0.4, 0, 0}, {0, 0, 0, -1.0}, {1, 1, 1}},
        {"G between dead band and +0.4", kFamilyG, {0.3, 0, 0}, {0, 0, 0, 1.0}, {1, 1, 1}},
        {"G switch state exactly 0.5", kFamilyG, {0.0, 0, 0}, {0, 0, 0, 0.5}, {1, 1, 1}},
    };
    for (const IndicatorCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(static_cast<int>(c.g.size()), c.family.ng);
        const Evaluation e = evaluate(c.family.equations, c.u, c.x, kIndicatorsMode);
        for (int i = 0; i < c.family.ng; ++i) EXPECT_EQ(e.g[i], c.g[i]) << "g[" << i << "]";
        for (int i = c.family.ng; i < kMaxIndicators; ++i) EXPECT_EQ(e.g[i], kUnwritten) << i;
        EXPECT_EQ(e.x, c.x);
    }
}

TEST(ModelEquationsTest, IndicatorsAreUntouchedOutsideTheIndicatorsMode) {
    for (int mode : {kDerivativesMode, kResetsMode}) {
        const Evaluation e = evaluate(kFamilyA.equations, {0.65, 0, 0}, {0.8, 0, 0, 0}, mode);
        EXPECT_EQ(e.g, (Indicators{kUnwritten, kUnwritten, kUnwritten}));
    }
}

struct ResetCase {
    const char* what;
    FamilyCase family;
    Inputs u;
    State x;
    Flags flags;
    double switchAfter;
};

TEST(ModelEquationsTest, ResetsRunOnlyForFlaggedConditionsThatHold) {
    const std::vector<ResetCase> cases = {
        {"A on at 0.65", kFamilyA, {0.65, 0, 0}, {0.8, 0, 0, 0}, {true, false}, 1.0},
        {"A off at 0.35", kFamilyA, {0.35, 0, 0}, {0.8, 0, 0, 1}, {false, true}, 0.0},
        {"A flag of a condition that does not hold", kFamilyA, {0.65, 0, 0}, {0.8, 0, 0, 0}, {false, true},
         0.0},
        {"A both flags, on", kFamilyA, {0.7, 0, 0}, {0.8, 0, 0, 0}, {true, true}, 1.0},
        {"A both flags, off", kFamilyA, {0.2, 0, 0}, {0.8, 0, 0, 1}, {true, true}, 0.0},
        {"A no flags", kFamilyA, {0.65, 0, 0}, {0.8, 0, 0, 0}, {false, false}, 0.0},
        {"B on at the shifted band", kFamilyB, {4.0, 0, 0}, {3.2, 0, 0, 0}, {true, true}, 1.0},
        {"D off at s = 1.8", kFamilyD, {0.0, 0, 0}, {1.8, 0, 0, 1}, {true, true}, 0.0},
        {"F on at sensor 2.8", kFamilyF, {0.0, 0, 0}, {0.8, 0, 0, 0, 2.8}, {true, true}, 1.0},
        {"G +1", kFamilyG, {0.4, 0, 0}, {0, 0, 0, 0}, {true, true, true}, 1.0},
        {"G -1", kFamilyG, {-0.4, 0, 0}, {0, 0, 0, 0}, {true, true, true}, -1.0},
        {"G +1 to -1", kFamilyG, {-0.5, 0, 0}, {0, 0, 0, 1}, {false, true, false}, -1.0},
        {"G -1 to 0", kFamilyG, {-0.15, 0, 0}, {0, 0, 0, -1}, {true, true, true}, 0.0},
        {"G flag 2 outside the dead band", kFamilyG, {0.2, 0, 0}, {0, 0, 0, 1}, {false, false, true}, 1.0},
        {"B with a NaN balance", kFamilyB, {0.0, 0, 0}, {kNaN, 0, 0, 0}, {true, true}, 0.0},
        {"A with a NaN input", kFamilyA, {kNaN, 0, 0}, {0.8, 0, 0, 1}, {true, true}, 1.0},
    };
    for (const ResetCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Evaluation e = evaluate(c.family.equations, c.u, c.x, kResetsMode, c.flags);
        State expected = c.x;
        expected[3] = c.switchAfter;
        for (int i = 0; i < kMaxStates; ++i) {
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(e.x[i])) << i;
            } else {
                EXPECT_EQ(e.x[i], expected[i]) << i;
            }
        }
    }
}

TEST(ModelEquationsTest, DerivativesFollowTheResetState) {
    // The actuator starts moving towards the new switching state at once.
    const Evaluation on = evaluate(kFamilyA.equations, {0.65, 0, 0}, {0.8, 0, 0, 0}, kResetsMode, {true, false});
    expectClose(on.dx[2], 1.0 / 0.045 / kDivisor, "dx[2] after switching on");
    // B's supply drops to a fifth in the same call.
    const Evaluation b = evaluate(kFamilyB.equations, {0.0, 3.0, 0.0}, {2.6, 0, 0, 0}, kResetsMode, {true, false});
    expectClose(b.dx[0], ((3.0 - 2.6) * 0.16 - 2.6 * 0.025) / 0.21 / kDivisor, "dx[0] after switching on");
    // G's actuator heads for -1.
    const Evaluation g =
        evaluate(kFamilyG.equations, {-0.4, 0, 0}, {0, 0, 0.25, 0}, kResetsMode, {false, true, false});
    expectClose(g.dx[2], -1.25 / 0.065 / kDivisor, "dx[2] after switching to -1");
}

TEST(ModelEquationsTest, NaNInputsFireNothingAndReachTheDerivativesTheyEnter) {
    // u[0] only switches: every indicator testing it stays +1, the
    // derivatives stay finite.
    for (const FamilyCase& family : {kFamilyA, kFamilyB, kFamilyD, kFamilyG}) {
        SCOPED_TRACE(family.name);
        const Evaluation e = evaluate(family.equations, {kNaN, 1.0, 0.0}, {3.5, 0.2, 0.3, 0.0}, kIndicatorsMode);
        for (int i = 0; i < family.ng; ++i) EXPECT_EQ(e.g[i], 1.0) << i;
        for (int i = 0; i < family.n; ++i) EXPECT_TRUE(std::isfinite(e.dx[i])) << i;
    }
    // u[1] feeds the balance, u[2] enters the balance and (A) the flow law.
    const Evaluation supply = evaluate(kFamilyA.equations, {0.0, kNaN, 0.0}, {0.8, 0.2, 0.3, 0.0}, kDerivativesMode);
    EXPECT_TRUE(std::isnan(supply.dx[0]));
    EXPECT_TRUE(std::isfinite(supply.dx[1]));
    EXPECT_TRUE(std::isfinite(supply.dx[2]));
    const Evaluation level = evaluate(kFamilyA.equations, {0.0, 1.0, kNaN}, {0.8, 0.2, 0.3, 0.0}, kDerivativesMode);
    EXPECT_TRUE(std::isnan(level.dx[0]));
    EXPECT_TRUE(std::isnan(level.dx[1]));
    EXPECT_EQ(level.dx[3], 0.0);
    // D: a NaN difference passes the positive part and the root.
    const Evaluation d = evaluate(kFamilyD.equations, {0.0, 1.0, kNaN}, {0.8, 0.2, 0.3, 0.0}, kIndicatorsMode);
    EXPECT_TRUE(std::isnan(d.dx[1]));
    EXPECT_EQ(d.g, (Indicators{1.0, 1.0, kUnwritten}));
    // E: each filter follows only its own input.
    const Evaluation e =
        evaluate(kFamilyE.equations, {kNaN, 1.0, 0.0}, {0.8, 0, 0, 0, 0.5, 0.5, 0.5}, kDerivativesMode);
    EXPECT_TRUE(std::isnan(e.dx[4]));
    EXPECT_TRUE(std::isfinite(e.dx[5]));
    EXPECT_TRUE(std::isfinite(e.dx[6]));
    // F: the sensor follows 5 u[0].
    const Evaluation f = evaluate(kFamilyF.equations, {kNaN, 1.0, 0.0}, {0.8, 0, 0, 0, 2.0}, kDerivativesMode);
    EXPECT_TRUE(std::isnan(f.dx[4]));
    EXPECT_TRUE(std::isfinite(f.dx[0]));
}

}  // namespace
}  // namespace kalmo::models
