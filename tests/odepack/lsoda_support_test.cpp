// Weighted norms, error weights and the unit roundoff of the LSODA core.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lsoda_support.h"

namespace odepack {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LsodaSupport, UnitRoundoffAndSum) {
    EXPECT_EQ(dumach(), 2.220446049250313e-16);
    EXPECT_NE(1.0 + dumach(), 1.0);
    EXPECT_EQ(1.0 + dumach() / 2, 1.0);
    double a = 1.0, b = -0.25, c = 0;
    dumsum(&a, &b, &c);
    EXPECT_EQ(c, 0.75);
}

TEST(LsodaNorms, VectorNorm) {
    std::vector<double> v = {1.0, -4.0, 0.5}, w = {2.0, 0.25, 8.0};
    int n = 3;
    EXPECT_EQ(dmnorm(&n, v.data(), w.data()), 4.0);  // max(2, 1, 4)
    n = 2;
    EXPECT_EQ(dmnorm(&n, v.data(), w.data()), 2.0);
}

// Full matrix 3x3, column by column; weights w. Row i value:
// w(i) * sum_j |a(i,j)| / w(j).
TEST(LsodaNorms, FullMatrixNormIsTheInducedNorm) {
    const double a[9] = {1, -2, 0,   // column 1
                         4, 0, 1,    // column 2
                         0, 3, -8};  // column 3
    double w[3] = {1.0, 2.0, 4.0};
    int n = 3;
    // row 1: 1*(1/1 + 4/2 + 0/4) = 3; row 2: 2*(2/1 + 0 + 3/4) = 5.5;
    // row 3: 4*(0 + 1/2 + 8/4) = 10
    EXPECT_EQ(dfnorm(&n, const_cast<double*>(a), w), 10.0);

    // The induced norm bounds ||A v|| / ||v|| in the weighted max-norm, with
    // equality for the worst-case sign vector of the largest row.
    double v[3] = {0.0, 1.0 / w[1], -1.0 / w[2]};  // weighted max-norm 1
    double av[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) av[i] += a[i + 3 * j] * v[j];
    EXPECT_EQ(dmnorm(&n, av, w), 10.0);
}

// Band storage of a tridiagonal matrix (ml = mu = 1, nra = 3): element (i,j)
// in row i - j + 2 of column j. The band norm equals the full norm.
TEST(LsodaNorms, BandNormAgreesWithFullNorm) {
    const int n = 5;
    double full[n * n] = {};
    double band[3 * n] = {};
    for (int j = 1; j <= n; ++j) {
        for (int i = std::max(1, j - 1); i <= std::min(n, j + 1); ++i) {
            const double aij = (i == j) ? -2.0 * j : (i < j ? 1.0 + i : -0.5 * j);
            full[(i - 1) + (j - 1) * n] = aij;
            band[(i - j + 1) + (j - 1) * 3] = aij;
        }
    }
    double w[n] = {1.0, 0.5, 2.0, 4.0, 0.25};
    int nn = n, nra = 3, ml = 1, mu = 1;
    EXPECT_DOUBLE_EQ(dbnorm(&nn, band, &nra, &ml, &mu, w), dfnorm(&nn, full, w));

    // Wider storage rows (as the iteration matrix has) leave the norm alone.
    double wide[5 * n] = {};
    for (int j = 0; j < n; ++j)
        for (int r = 0; r < 3; ++r) wide[r + 5 * j] = band[r + 3 * j];
    int nra5 = 5;
    EXPECT_DOUBLE_EQ(dbnorm(&nn, wide, &nra5, &ml, &mu, w), dfnorm(&nn, full, w));
}

TEST(LsodaNorms, DiagonalBandGivesLargestDiagonalEntry) {
    double diag[4] = {1.0, -7.0, 3.0, 0.5};
    double w[4] = {1e-3, 3.0, 1e5, 0.7};
    int n = 4, nra = 1, zero = 0;
    EXPECT_DOUBLE_EQ(dbnorm(&n, diag, &nra, &zero, &zero, w), 7.0);
}

TEST(LsodaNorms, EmptySizeGivesZero) {
    double a[1] = {5.0}, w[1] = {1.0};
    for (int n : {0, -3}) {
        int nra = 1, zero = 0;
        EXPECT_EQ(dmnorm(&n, a, w), 0.0);
        EXPECT_EQ(dfnorm(&n, a, w), 0.0);
        EXPECT_EQ(dbnorm(&n, a, &nra, &zero, &zero, w), 0.0);
    }
}

// A NaN anywhere makes the norm NaN, wherever it sits, so "norm <= bound"
// fails; a skipped NaN would let a test pass.
TEST(LsodaNorms, NaNIsNeverSkipped) {
    for (int pos = 0; pos < 3; ++pos) {
        double v[3] = {1.0, 2.0, 0.5}, w[3] = {1.0, 1.0, 1.0};
        v[pos] = kNaN;
        int n = 3;
        EXPECT_TRUE(std::isnan(dmnorm(&n, v, w))) << pos;

        double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        a[pos * 4] = kNaN;
        EXPECT_TRUE(std::isnan(dfnorm(&n, a, w))) << pos;

        double diag[3] = {1, 2, 3};
        diag[pos] = kNaN;
        int nra = 1, zero = 0;
        EXPECT_TRUE(std::isnan(dbnorm(&n, diag, &nra, &zero, &zero, w))) << pos;
    }
}

TEST(Dewset, ToleranceKinds) {
    double y[3] = {2.0, -4.0, 0.0};
    double rtol[3] = {0.5, 0.25, 2.0}, atol[3] = {1.0, 3.0, 7.0};
    struct Case {
        int itol;
        double expected[3];
    } cases[] = {
        {1, {0.5 * 2 + 1, 0.5 * 4 + 1, 1.0}},
        {2, {0.5 * 2 + 1, 0.5 * 4 + 3, 7.0}},
        {3, {0.5 * 2 + 1, 0.25 * 4 + 1, 1.0}},
        {4, {0.5 * 2 + 1, 0.25 * 4 + 3, 7.0}},
        {7, {0.5 * 2 + 1, 0.5 * 4 + 1, 1.0}},  // unknown kinds act as 1
    };
    for (const Case& c : cases) {
        double ewt[3] = {};
        int n = 3, itol = c.itol;
        dewset(&n, &itol, rtol, atol, y, ewt);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ewt[i], c.expected[i]) << "itol " << c.itol;
    }

    double ewt[1] = {-1.0};
    int n = 0, itol = 1;
    dewset(&n, &itol, rtol, atol, y, ewt);
    EXPECT_EQ(ewt[0], -1.0);  // untouched
}

}  // namespace
}  // namespace odepack
