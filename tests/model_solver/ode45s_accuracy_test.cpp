// The coefficients of "ode45s" and the accuracy they give: the order
// conditions hold to rounding, so the error of a run falls with the tolerance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kalmo_model_solver.h"
#include "ode45s_tableau.h"
#include "test_models.h"

namespace {

namespace tab = kalmo::sdirk45;
using Vec = std::array<double, tab::kStages>;

Vec ones() {
    Vec v;
    v.fill(1.0);
    return v;
}

Vec times(const Vec& u, const Vec& v) {
    Vec r;
    for (int i = 0; i < tab::kStages; ++i) r[i] = u[i] * v[i];
    return r;
}

// (A v)_i = sum_j a_ij v_j.
Vec applyA(const Vec& v) {
    Vec r{};
    for (int i = 0; i < tab::kStages; ++i) {
        for (int j = 0; j <= i; ++j) r[i] += tab::a[i][j] * v[j];
    }
    return r;
}

double dot(const double* w, const Vec& v) {
    double sum = 0.0;
    for (int i = 0; i < tab::kStages; ++i) sum += w[i] * v[i];
    return sum;
}

TEST(Ode45sCoefficients, SatisfyTheOrderConditions) {
    const Vec c(std::to_array(tab::c));
    const Vec c2 = times(c, c);
    const Vec Ac = applyA(c);
    // Every rooted tree up to order 5 as its elementary weight Phi and its
    // density: a method is of order p when w . Phi = 1 / density for every
    // tree of order <= p.
    const struct {
        int order;
        Vec phi;
        double density;
    } trees[] = {
        {1, ones(), 1.0},
        {2, c, 2.0},
        {3, c2, 3.0},
        {3, Ac, 6.0},
        {4, times(c2, c), 4.0},
        {4, times(c, Ac), 8.0},
        {4, applyA(c2), 12.0},
        {4, applyA(Ac), 24.0},
        {5, times(c2, c2), 5.0},
        {5, times(c2, Ac), 10.0},
        {5, times(c, applyA(c2)), 15.0},
        {5, times(c, applyA(Ac)), 30.0},
        {5, times(Ac, Ac), 20.0},
        {5, applyA(times(c2, c)), 20.0},
        {5, applyA(times(c, Ac)), 40.0},
        {5, applyA(applyA(c2)), 60.0},
        {5, applyA(applyA(Ac)), 120.0},
    };
    const struct {
        const char* name;
        const double* weights;
        int order;
    } solutions[] = {{"propagated", tab::w2, 5}, {"embedded", tab::w1, 4}};
    for (const auto& s : solutions) {
        int checked = 0;
        for (const auto& tree : trees) {
            if (tree.order > s.order) continue;
            EXPECT_NEAR(dot(s.weights, tree.phi), 1.0 / tree.density, 1e-15)
                << s.name << " solution, a tree of order " << tree.order << " and density " << tree.density;
            ++checked;
        }
        EXPECT_EQ(checked, s.order == 5 ? 17 : 8) << s.name;
    }

    // Each weight set sums to 1 and each row to its node, taken from left to
    // right in floating point, as the steps combine them.
    for (const double* w : {tab::w2, tab::w1}) {
        double sum = 0.0;
        for (int j = 0; j < tab::kStages; ++j) sum += w[j];
        EXPECT_EQ(sum, 1.0);
    }
    for (int i = 0; i < tab::kStages; ++i) {
        double sum = 0.0;
        for (int j = 0; j <= i; ++j) sum += tab::a[i][j];
        EXPECT_EQ(sum, tab::c[i]) << "row " << i;
        EXPECT_EQ(tab::a[i][i], tab::kGamma) << "row " << i;
    }

    // The free choices the coefficients are derived from.
    const double g = tab::kGamma;
    EXPECT_NEAR(((((120.0 * g - 600.0) * g + 600.0) * g - 200.0) * g + 25.0) * g - 1.0, 0.0, 1e-14);
    EXPECT_NEAR(tab::c[2], -0.7, 1e-15);
    EXPECT_NEAR(tab::c[5], 1.0 - g, 1e-15);
}

TEST(Ode45sCoefficients, RoundToTheEightDigitValues) {
    const double* a = &tab::a[0][0];
    const struct {
        const char* name;
        double value;
        double eightDigits;
        double tolerance;  // about one unit of the last digit given
    } cases[] = {
        {"gamma", tab::kGamma, 0.27805384, 1.5e-8},
        {"c2", tab::c[1], 0.949335192, 1.5e-8},
        {"c3", tab::c[2], -0.7, 1.5e-8},
        {"c4", tab::c[3], 0.25653741, 1.5e-8},
        {"c5", tab::c[4], 0.82839417, 1.5e-8},
        {"c6", tab::c[5], 0.72194616, 1.5e-8},
        {"a21", a[6], 0.671281352, 1.5e-8},
        {"a31", a[12], -2.03810014, 1.5e-8},
        {"a32", a[13], 1.0600463, 1.5e-8},
        {"a41", a[18], 0.00741817, 1.5e-8},
        {"a42", a[19], -0.03682839, 1.5e-8},
        {"a43", a[20], 0.00789379, 1.5e-8},
        {"a51", a[24], 0.03880545, 1.5e-8},
        {"a52", a[25], -0.03380531, 1.5e-8},
        {"a53", a[26], 0.00608165, 1.5e-8},
        {"a54", a[27], 0.53925854, 1.5e-8},
        {"a61", a[30], -0.27675332, 1.5e-8},
        {"a62", a[31], -0.63238912, 1.5e-8},
        {"a63", a[32], 0.04238439, 1.5e-8},
        {"a64", a[33], 0.55765932, 1.5e-8},
        {"a65", a[34], 0.75299105, 1.5e-8},
        {"w2_2", tab::w2[1], -0.06318768, 1.5e-8},
        // Found in 8-digit tables with its last two digits swapped, as
        // 0.00318645, which no solution of the order conditions near them allows.
        {"w2_3", tab::w2[2], 0.00318654, 1.5e-8},
        {"w2_4", tab::w2[3], 0.56747397, 1.5e-8},
        {"w2_5", tab::w2[4], 0.57361772, 1.5e-8},
        {"w2_6", tab::w2[5], -0.0810905, 1e-7},
        {"w1_2", tab::w1[1], -0.02185092, 1.5e-8},
        {"w1_3", tab::w1[2], 0.00356539, 1.5e-8},
        {"w1_4", tab::w1[3], 0.5601091, 1.5e-8},
        {"w1_5", tab::w1[4], 0.45817642, 1.5e-8},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.value, c.eightDigits, c.tolerance) << c.name;
    EXPECT_EQ(tab::w2[0], 0.0);
    EXPECT_EQ(tab::w1[0], 0.0);
    EXPECT_EQ(tab::w1[5], 0.0);
}

// Runs "ode45s" through the entry point from (0, x0) to tEnd with a start step of 0.1.
std::vector<double> ode45s(KalmoModelSolverDerivative f, std::vector<double> x0, double tEnd, double tolerance) {
    const KalmoModelSolverOptions options = kalmo_test::methodOptions("ode45s", tolerance);
    std::vector<double> x1(x0.size());
    EXPECT_EQ(kalmo_model_solver_integrate(&options, f, nullptr, x0.data(), int(x0.size()), 0.0, 0.1, tEnd, x1.data()),
              1)
        << kalmo_model_solver_last_error();
    return x1;
}

void constantRate(double, const double*, int, double* dx, void*) { dx[0] = 1.0; }

TEST(ODE45s, IntegratesAConstantRateExactly) {
    // x' = 1: every stage value is 1 and every weight set sums to 1, so each
    // step adds its length up to rounding, at any tolerance.
    for (const double tolerance : {1e-3, 1e-6, 1e-9, 1e-12}) {
        const double x = ode45s(constantRate, {0.0}, 1000.0, tolerance)[0];
        EXPECT_NEAR(x, 1000.0, 16 * std::numeric_limits<double>::epsilon() * 1000.0) << tolerance;
    }
}

void vanDerPol1(double, const double* x, int, double* dx, void*) {
    dx[0] = x[1];
    dx[1] = (1.0 - x[0] * x[0]) * x[1] - x[0];
}

TEST(ODE45s, ErrorFallsWithTheTolerance) {
    // The oscillator against its analytic solution; Van der Pol's with mu = 1
    // against "rk4" with a step of 1e-3, whose error (about 1e-12) is far
    // below the errors measured here.
    const double tEnd = 10.0;
    const KalmoModelSolverOptions rk4 = kalmo_test::methodOptions("rk4", 0.0);
    const double vdp0[2] = {2.0, 0.0};
    double vdpReference[2];
    ASSERT_EQ(kalmo_model_solver_integrate(&rk4, vanDerPol1, nullptr, vdp0, 2, 0.0, 1e-3, tEnd, vdpReference), 1)
        << kalmo_model_solver_last_error();

    const struct {
        const char* name;
        KalmoModelSolverDerivative f;
        std::vector<double> x0;
        std::array<double, 2> exact;
    } problems[] = {
        {"oscillator", kalmo_test::oscillator, {1.0, 0.0}, {std::cos(tEnd), -std::sin(tEnd)}},
        {"Van der Pol", vanDerPol1, {2.0, 0.0}, {vdpReference[0], vdpReference[1]}},
    };
    const double tolerances[] = {1e-5, 1e-6, 1e-7, 1e-8, 1e-9};
    for (const auto& p : problems) {
        std::vector<double> errors;
        for (const double tolerance : tolerances) {
            const std::vector<double> x = ode45s(p.f, p.x0, tEnd, tolerance);
            errors.push_back(std::max(std::abs(x[0] - p.exact[0]), std::abs(x[1] - p.exact[1])));
        }
        for (std::size_t k = 0; k < errors.size(); ++k) {
            // Each error stays within a modest multiple of its tolerance ...
            EXPECT_LT(errors[k], 5.0 * tolerances[k]) << p.name << " at tolerance " << tolerances[k];
            // ... and two decades of tolerance cut it by at least one.
            if (k >= 2) {
                EXPECT_LT(errors[k], 0.1 * errors[k - 2]) << p.name << " at tolerance " << tolerances[k];
            }
        }
    }
}

}  // namespace
