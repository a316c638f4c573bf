// Error weights, their reciprocals, the weighted norm and the interpolant of
// the last step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ddaskr_step.h"
#include "polynomial_history.h"

namespace daskr {
namespace {

using test::History;
using test::historyOf;

// Each weight is RTOL*|Y| + ATOL. With the scalar flag 0 only the first entries apply, so -2, 0, 4
// give 0.5*2+1 = 2, 1 and 0.5*4+1 = 3; with flag 1 each component uses its own pair, so the last
// two become 0*0.25+2 = 2 and 4*0.125+3 = 3.5.
TEST(Ddawts, ScalarAndVectorTolerances) {
    int n = 3;
    std::vector<double> y{-2.0, 0.0, 4.0};
    std::vector<double> wt(3);
    std::vector<double> rtol{0.5, 0.25, 0.125};
    std::vector<double> atol{1.0, 2.0, 3.0};
    int scalar = 0, vector = 1;
    ddawts(&n, &scalar, rtol.data(), atol.data(), y.data(), wt.data(), nullptr, nullptr);
    EXPECT_EQ(wt, (std::vector<double>{2.0, 1.0, 3.0}));
    ddawts(&n, &vector, rtol.data(), atol.data(), y.data(), wt.data(), nullptr, nullptr);
    EXPECT_EQ(wt, (std::vector<double>{2.0, 2.0, 3.5}));
}

TEST(Dinvwt, InvertsOrReportsTheFirstWeightNotPositive) {
    int n = 5, ier = -1;
    std::vector<double> wt{2.0, 4.0, 0.0, 8.0, -1.0};
    const std::vector<double> before = wt;
    // IER names the first weight that is not positive, 1-based: the zero in third place gives 3,
    // ahead of the -1 in fifth. All weights stay untouched, so the check ends before any
    // inversion.
    dinvwt(&n, wt.data(), &ier);
    EXPECT_EQ(ier, 3);
    EXPECT_EQ(wt, before);

    wt = {2.0, 4.0, 0.5, 8.0, 0.25};
    // With every weight positive, each becomes its reciprocal and IER is 0.
    dinvwt(&n, wt.data(), &ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(wt, (std::vector<double>{0.5, 0.25, 2.0, 0.125, 4.0}));
}

TEST(Ddwnrm, RootMeanSquareWithoutOverflow) {
    int n = 4;
    std::vector<double> v{3.0, -4.0, 0.0, 0.0};
    std::vector<double> w{1.0, 1.0, 7.0, 7.0};
    // The norm is the root mean square of v_i*w_i over all N entries, zeros included in the count:
    // 3 and -4 give sqrt(25/4) = 2.5.
    EXPECT_DOUBLE_EQ(ddwnrm(&n, v.data(), w.data(), nullptr, nullptr), std::sqrt(25.0 / 4.0));

    // Products near the largest double: their squares would overflow.
    v = {3e300, -4e300, 0.0, 0.0};
    w = {0.1, 0.1, 1.0, 1.0};
    // The products 3e299 and 4e299 would square to about 1e599; the expected 2.5e299 is checked
    // relatively.
    EXPECT_NEAR(ddwnrm(&n, v.data(), w.data(), nullptr, nullptr) / (std::sqrt(25.0 / 4.0) * 1e299), 1.0, 1e-15);

    std::vector<double> zero(4, 0.0);
    EXPECT_EQ(ddwnrm(&n, zero.data(), w.data(), nullptr, nullptr), 0.0);
    int none = 0;
    // N = 0 gives 0 rather than dividing by zero.
    EXPECT_EQ(ddwnrm(&none, v.data(), w.data(), nullptr, nullptr), 0.0);
}

TEST(Ddatrp, ReproducesAPolynomialAndItsDerivative) {
    // A cubic through the points of a constant and of a varying step history
    // is its own interpolant of order 3.
    const auto y = [](double t) { return 2.0 - t + 0.5 * t * t - 0.25 * t * t * t; };
    const auto yp = [](double t) { return -1.0 + t - 0.75 * t * t; };
    const double tn = 1.5;
    const std::vector<std::vector<double>> sums{{0.1, 0.2, 0.3}, {0.1, 0.25, 0.45}};
    for (const auto& psi : sums) {
        History h = historyOf({y}, tn, psi);
        // TOUT at TCUR, inside the history span, and 1.6 beyond TCUR.
        for (double tout : {1.5, 1.45, 1.32, 1.6}) {
            SCOPED_TRACE(tout);
            double tcur = tn, out = 0.0, pout = 0.0;
            int n = 1, q = 3;
            ddatrp(&tcur, &tout, &out, &pout, &n, &q, h.hist.data(), h.hsum);
            EXPECT_NEAR(out, y(tout), 1e-14);
            EXPECT_NEAR(pout, yp(tout), 1e-12);
        }
    }
}

TEST(Ddatrp, AtTcurGivesTheHistoryExactlyAndOrderZeroIsConstant) {
    History h = historyOf({[](double t) { return std::exp(t); }}, 0.3, {0.01, 0.03});
    double tcur = 0.3, tout = 0.3, out = 0.0, pout = 0.0;
    int n = 1, q = 2;
    ddatrp(&tcur, &tout, &out, &pout, &n, &q, h.hist.data(), h.hsum);
    // At TOUT = TCUR the first history column comes back bit for bit.
    EXPECT_EQ(out, h.hist[0]);

    int zero = 0;
    tout = 0.2;
    // Order 0 uses only the first column: a constant value and a zero derivative at any TOUT.
    ddatrp(&tcur, &tout, &out, &pout, &n, &zero, h.hist.data(), h.hsum);
    EXPECT_EQ(out, h.hist[0]);
    EXPECT_EQ(pout, 0.0);
}

}  // namespace
}  // namespace daskr
