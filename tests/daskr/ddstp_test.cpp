// The BDF step: its order and step-size choices and its failure handling
// with a scripted nonlinear solver (what the solver sees and returns is
// fixed by the test), then whole integrations with the direct Newton solver
// against analytic solutions.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <numbers>
#include <vector>

#include "step_state.h"

namespace daskr {
namespace {

using test::StepState;

// One answer of the scripted solver: the correction it reports (every
// component), NLSERR, and an IDID it sets (0: leaves IDID alone).
struct Answer {
    double corr = 1e-9;
    int nlserr = 0;
    int idid = 0;
};

// What ddstp handed to the solver on one call.
struct Seen {
    double tcur, h, matcoef, matcoeflast, hist2;
    int kordp1, startflag;
};

struct Script {
    std::vector<Answer> answers;  // the last one repeats
    std::vector<Seen> seen;
};
Script g_script;

void scriptedSolver(double* tcur, double* /*y*/, double* /*yprime*/, int* neq, DdaskrResidual, DdaskrJacobian,
                    DdaskrPsol, double* h, double*, int* startflag, int* idid, double*, int*, double* hist, double*,
                    double*, double*, double* corr, double*, int*, double* matcoef, double*, double* matcoeflast,
                    double*, double*, double*, double*, double*, double*, int*, int*, int* kordp1, int*, int*,
                    int* nlserr) {
    g_script.seen.push_back({*tcur, *h, *matcoef, *matcoeflast, hist[*neq], *kordp1, *startflag});
    const std::size_t k = std::min(g_script.seen.size(), g_script.answers.size()) - 1;
    const Answer a = g_script.answers[k];
    for (int i = 0; i < *neq; ++i) corr[i] = a.corr;
    *nlserr = a.nlserr;
    if (a.idid != 0) *idid = a.idid;
}

void noResidual(double*, double*, double*, double*, double*, int*, double*, int*) {}

// One component, y0 = 1, y0' = -1, unit weights (the correction norm is the
// correction itself), first step h0 from t = 0.
StepState oneComponent(int maxord, double h0 = 0.01) { return StepState(1, maxord, 2, {1.0}, {-1.0}, 0.0, h0); }

void run(StepState& s, std::vector<Answer> answers) {
    g_script = Script{std::move(answers), {}};
    s.step(noResidual, scriptedSolver);
}

TEST(Ddstp, FirstStepRaisesTheOrderAndDoublesTheStep) {
    StepState s = oneComponent(5);
    run(s, {{1e-6}});
    ASSERT_EQ(g_script.seen.size(), 1u);
    EXPECT_EQ(g_script.seen[0].kordp1, 2);
    EXPECT_EQ(g_script.seen[0].matcoef, 100.0);
    EXPECT_EQ(g_script.seen[0].startflag, 0);
    EXPECT_EQ(g_script.seen[0].tcur, 0.01);
    EXPECT_EQ(s.idid, 1);
    EXPECT_EQ(s.startflag, 1);
    EXPECT_EQ(s.tcur, 0.01);
    EXPECT_EQ(s.kord, 2);
    EXPECT_EQ(s.kordold, 1);
    EXPECT_EQ(s.h, 0.02);
    EXPECT_EQ(s.hprev, 0.01);
    EXPECT_EQ(s.phase, 0);
    EXPECT_EQ(s.iw(kIwNst), 1);
    // History: the correction in column 3, added to column 2, then column 2
    // added to column 1.
    EXPECT_EQ(s.column(3)[0], 1e-6);
    EXPECT_EQ(s.column(2)[0], -0.01 + 1e-6);
    EXPECT_EQ(s.column(1)[0], 1.0 + (-0.01 + 1e-6));
}

TEST(Ddstp, MaxordOneKeepsOrderOneAndLeavesTheInitialPhase) {
    StepState s = oneComponent(1);
    run(s, {{0.01}});
    EXPECT_EQ(s.idid, 1);
    EXPECT_EQ(s.kord, 1);
    EXPECT_EQ(s.phase, 1);
    // Order 1 at the first step: SCOEF(2) = 1/2, so the estimate is m/2 and
    // R = (m + 0.0001)^(-1/2) = 1/sqrt(0.0101) > 2: the step doubles.
    EXPECT_EQ(s.h, 0.02);
    run(s, {{0.5}});  // R = (0.5001)^(-1/2), between 1 and 2: H stays
    EXPECT_EQ(s.kord, 1);
    EXPECT_EQ(s.h, 0.02);
}

TEST(Ddstp, ErrorTestFailureOnTheFirstStepRescalesTheDerivative) {
    StepState s = oneComponent(5);
    // Order 1 at the first step: error constant 1/2, so a correction of 4
    // fails (2 > 1). Estimate E = 2: R = 0.9 / sqrt(4.0001).
    run(s, {{4.0}, {1e-6}});
    ASSERT_EQ(g_script.seen.size(), 2u);
    const double r = 0.9 / std::sqrt(4.0001);
    EXPECT_DOUBLE_EQ(g_script.seen[1].h, 0.01 * r);
    EXPECT_DOUBLE_EQ(g_script.seen[1].hist2, -0.01 * r);
    EXPECT_DOUBLE_EQ(g_script.seen[1].tcur, 0.01 * r);
    EXPECT_EQ(g_script.seen[1].kordp1, 2);
    EXPECT_EQ(s.iw(kIwNetf), 1);
    EXPECT_EQ(s.phase, 1);
    EXPECT_EQ(s.idid, 1);
}

// A state after two accepted steps of the initial phase: order 3 next.
StepState atOrderThree() {
    StepState s = oneComponent(5);
    run(s, {{1e-9}});
    run(s, {{1e-9}});
    EXPECT_EQ(s.kord, 3);
    return s;
}

TEST(Ddstp, RepeatedErrorTestFailuresQuarterTheStepThenDropToOrderOne) {
    StepState s = atOrderThree();
    const double h0 = s.h;
    run(s, {{10.0}, {10.0}, {10.0}, {1e-9}});
    ASSERT_EQ(g_script.seen.size(), 4u);
    const double r1 = g_script.seen[1].h / h0;
    EXPECT_GE(r1, 0.25);
    EXPECT_LE(r1, 0.9);
    EXPECT_DOUBLE_EQ(g_script.seen[2].h, 0.25 * g_script.seen[1].h);
    EXPECT_DOUBLE_EQ(g_script.seen[3].h, 0.25 * g_script.seen[2].h);
    EXPECT_EQ(g_script.seen[3].kordp1, 2);
    EXPECT_EQ(s.iw(kIwNetf), 3);
    EXPECT_EQ(s.idid, 1);
}

TEST(Ddstp, ErrorTestFailureBelowHminIsFatalWithTheLastAcceptedState) {
    StepState s = atOrderThree();
    const double t0 = s.tcur;
    const std::vector<double> hist = s.hist;
    s.hmin = s.h;  // any reduction falls below it
    run(s, {{10.0}});
    EXPECT_EQ(s.idid, -6);
    EXPECT_EQ(s.tcur, t0);
    EXPECT_LT(s.h, s.hmin);
    EXPECT_EQ(s.startflag, 1);
    EXPECT_EQ(s.y[0], hist[0]);
    // The history is back as it was (the divisions undo the scaling to
    // rounding).
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(s.hist[i], hist[i]) << i;
}

TEST(Ddstp, NonlinearFailuresEndTheCallWithTheirCode) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        double hmin;
        int idid;
        int solverCalls;
    };
    const Case cases[] = {
        {"ten failures keep the solver's code", {{0.0, 1, -10}}, 0.0, -10, 10},
        {"ten failures without a code", {{0.0, 1, 0}}, 0.0, -7, 10},
        {"step below hmin after the second", {{0.0, 1, -8}}, 0.001, -8, 2},
        {"after three error-test failures", {{10.0}, {10.0}, {10.0}, {0.0, 1, -10}}, 0.0, -9, 13},
        {"unrecoverable at once", {{0.0, -1, -11}}, 0.0, -11, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StepState s = oneComponent(5);
        s.hmin = c.hmin;
        run(s, c.answers);
        EXPECT_EQ(s.idid, c.idid);
        EXPECT_EQ(static_cast<int>(g_script.seen.size()), c.solverCalls);
        EXPECT_EQ(s.tcur, 0.0);
        EXPECT_EQ(s.y[0], 1.0);
        EXPECT_EQ(s.yp[0], -1.0);  // derivative of the interpolant at t0
        EXPECT_EQ(s.startflag, 1);
        if (c.idid == -11) {
            EXPECT_EQ(s.h, 0.01);  // the step size of the failed attempt
            EXPECT_EQ(s.iw(kIwNcfn), 1);
        } else if (c.idid != -9) {
            EXPECT_DOUBLE_EQ(s.h, 0.01 * std::pow(0.25, c.solverCalls));
            EXPECT_EQ(s.iw(kIwNcfn), c.solverCalls);
        }
    }
}

// A correction c with c + 0.0001 == target exactly.
double correctionFor(double target) {
    const double c = target - 0.0001;
    EXPECT_EQ(c + 0.0001, target);
    return c;
}

// A state at order 1, after constant steps of 0.1, past the initial phase.
StepState constantOrderOne() {
    StepState s = oneComponent(5, 0.1);
    s.startflag = 1;
    s.kord = 1;
    s.kordold = 1;
    s.hprev = 0.1;
    s.phase = 1;
    for (int i = 0; i < kCoefCount; ++i) s.hsum[i] = (i + 1) * 0.1;
    return s;
}

TEST(Ddstp, StepSizeFactorExactlyTwoDoublesExactlyOneShrinks) {
    // Order 1 at constant steps: the estimate is m/2 for a correction m, so
    // R = (m + 0.0001)^(-1/2).
    StepState s = constantOrderOne();
    run(s, {{correctionFor(0.25)}});  // R = 2
    EXPECT_EQ(s.kord, 1);
    EXPECT_EQ(s.h, 0.2);

    s = constantOrderOne();
    run(s, {{correctionFor(1.0)}});  // R = 1
    EXPECT_EQ(s.h, 0.1 * 0.9);
}

TEST(Ddstp, CoefficientsAtConstantStepSizeAndOrder) {
    const double h = 0.125;
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        StepState s = oneComponent(5, h);
        s.startflag = 1;
        s.kord = k;
        s.kordold = k;
        s.hprev = h;
        s.phase = 1;
        s.matcoef = 7.0;
        for (int i = 0; i < kCoefCount; ++i) s.hsum[i] = (i + 1) * h;
        run(s, {{1e-12}});
        ASSERT_EQ(s.idid, 1);
        double harmonic = 0.0;  // 1 + 1/2 + ... + 1/(i-1)
        for (int i = 1; i <= k + 1; ++i) {
            EXPECT_DOUBLE_EQ(s.hsum[i - 1], i * h);
            EXPECT_DOUBLE_EQ(s.acoef[i - 1], 1.0 / i);
            EXPECT_DOUBLE_EQ(s.bcoef[i - 1], 1.0);
            EXPECT_DOUBLE_EQ(s.scoef[i - 1], 1.0 / i);
            EXPECT_DOUBLE_EQ(s.gcoef[i - 1], harmonic / h);
            harmonic += 1.0 / i;
        }
        EXPECT_EQ(g_script.seen[0].matcoeflast, 7.0);
        double sum = 0.0;  // 1 + 1/2 + ... + 1/k
        for (int i = 1; i <= k; ++i) sum += 1.0 / i;
        EXPECT_DOUBLE_EQ(g_script.seen[0].matcoef, sum / h);
    }
}

// ---- Whole integrations with the direct Newton solver ----

// y' = -y.
void decay(double*, double* y, double* yp, double*, double* r, int*, double*, int*) { r[0] = yp[0] + y[0]; }

// y1' = y2, 0 = y1 + y2: y1 = e^-t, y2 = -e^-t.
void indexOne(double*, double* y, double* yp, double*, double* r, int*, double*, int*) {
    r[0] = yp[0] - y[1];
    r[1] = y[0] + y[1];
}

// y' = -1000 (y - cos t): stiff, y close to cos t after a short layer.
void stiff(double* t, double* y, double* yp, double*, double* r, int*, double*, int*) {
    r[0] = yp[0] + 1000.0 * (y[0] - std::cos(*t));
}

TEST(DdstpIntegration, DecayAndIndexOneDaeMatchTheirSolutions) {
    StepState s(1, 5, 2, {1.0}, {-1.0}, 0.0, 1e-4);
    s.rtol = s.atol = 1e-8;
    ASSERT_EQ(s.integrateTo(1.0, decay), 1);
    EXPECT_NEAR(s.y[0], std::exp(-1.0), 1e-6);
    EXPECT_NEAR(s.yp[0], -std::exp(-1.0), 1e-5);
    EXPECT_GE(s.kordold, 3);  // the order rose
    EXPECT_LT(s.iw(kIwNst), 200);

    StepState d(2, 5, 2, {1.0, -1.0}, {-1.0, 1.0}, 0.0, 1e-4);
    d.rtol = d.atol = 1e-8;
    ASSERT_EQ(d.integrateTo(2.0, indexOne), 1);
    EXPECT_NEAR(d.y[0], std::exp(-2.0), 1e-6);
    EXPECT_NEAR(d.y[1], -std::exp(-2.0), 1e-6);
}

TEST(DdstpIntegration, StiffProblemTakesFewStepsAndReusesItsMatrix) {
    // Exact solution: y = c (1000 cos t + sin t) + K e^{-1000 t}, c = 1000/(1000^2 + 1).
    const double c = 1000.0 / (1000.0 * 1000.0 + 1.0);
    const double k = 1.0 - c * 1000.0;
    StepState s(1, 5, 2, {1.0}, {0.0}, 0.0, 1e-5);
    s.rtol = s.atol = 1e-7;
    ASSERT_EQ(s.integrateTo(10.0, stiff), 1);
    EXPECT_NEAR(s.y[0], c * (1000.0 * std::cos(10.0) + std::sin(10.0)) + k * std::exp(-1e4), 1e-5);
    EXPECT_LT(s.iw(kIwNst), 500);
    EXPECT_LT(s.iw(kIwNje), s.iw(kIwNst) / 2);
}

void alwaysUnusable(double*, double*, double*, double*, double*, int* ires, double*, int*) { *ires = -1; }

TEST(DdstpIntegration, AResidualThatRejectsEveryPointEndsTheStepWithMinusTen) {
    StepState s(1, 5, 2, {1.0}, {-1.0}, 0.0, 0.01);
    s.formWeights();
    s.step(alwaysUnusable, dnedd);
    EXPECT_EQ(s.idid, -10);
    EXPECT_EQ(s.iw(kIwNcfn), 10);
    EXPECT_EQ(s.iw(kIwNre), 10);  // the prediction's call of each attempt
    EXPECT_DOUBLE_EQ(s.h, 0.01 * std::pow(0.25, 10));
    EXPECT_EQ(s.tcur, 0.0);
    EXPECT_EQ(s.y[0], 1.0);
}

// Heat equation on n points, y' = A y with A = tridiag(1, -2, 1): the first
// eigenvector v(i) = sin(i pi/(n+1)) decays as e^{lambda t}, lambda = -2 + 2 cos(pi/(n+1)).
constexpr int kHeatN = 10;
void heat(double*, double* y, double* yp, double*, double* r, int*, double*, int*) {
    for (int i = 0; i < kHeatN; ++i) {
        const double left = i > 0 ? y[i - 1] : 0.0;
        const double right = i + 1 < kHeatN ? y[i + 1] : 0.0;
        r[i] = yp[i] - (left - 2.0 * y[i] + right);
    }
}

TEST(DdstpIntegration, BandAndDenseIterationMatricesGiveTheSameSolution) {
    const double lambda = -2.0 + 2.0 * std::cos(std::numbers::pi / (kHeatN + 1));
    std::vector<double> v(kHeatN), vp(kHeatN);
    for (int i = 0; i < kHeatN; ++i) {
        v[i] = std::sin((i + 1) * std::numbers::pi / (kHeatN + 1));
        vp[i] = lambda * v[i];
    }
    struct Case {
        int mtype, ml, mu;
    };
    for (const Case c : {Case{2, 0, 0}, Case{5, 1, 1}, Case{5, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.mtype << " ml " << c.ml << " mu " << c.mu);
        StepState s(kHeatN, 5, c.mtype, v, vp, 0.0, 1e-4, c.ml, c.mu);
        s.rtol = s.atol = 1e-9;
        ASSERT_EQ(s.integrateTo(3.0, heat), 1);
        for (int i = 0; i < kHeatN; ++i) EXPECT_NEAR(s.y[i], std::exp(lambda * 3.0) * v[i], 1e-7) << i;
    }
}

}  // namespace
}  // namespace daskr
