// The guarded dense linear solve of the implicit methods.
#include <gtest/gtest.h>

#include <limits>

#include "method_test_support.h"
#include "solve_linear_system.h"

namespace kalmo {
namespace {

// Tests for the guarded dense linear solve and for GuardedLu, which factors once and solves many
// right-hand sides. The regular cases check the results against known solutions, including one
// that needs row pivoting. The refusal cases expect false from any input the solve rejects: a
// singular or rank-deficient matrix, a pivot at the rank threshold, non-finite entries, an
// overflowing solution, or mismatched sizes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double machine epsilon, 2^-52; the threshold cases scale it by 2 and 4.
constexpr double kEps = 2.220446049250313e-16;

// Fills row by row from the list, which must hold at least rows * cols values because the iterator
// is never checked against the end.
Eigen::MatrixXd matrix(int rows, int cols, std::initializer_list<double> rowMajor) {
    Eigen::MatrixXd m(rows, cols);
    auto it = rowMajor.begin();
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) m(i, j) = *it++;
    }
    return m;
}

using kalmo_test::vec;

TEST(SolveLinearSystem, SolvesRegularSystems) {
    Eigen::VectorXd x;
    // 4 / 2 is exact in floating point, so an exact comparison holds.
    ASSERT_TRUE(solveLinearSystem(matrix(1, 1, {2.0}), vec({4.0}), x));
    ASSERT_EQ(x.size(), 1);
    EXPECT_EQ(x[0], 2.0);

    // A system built from a known solution, with pivoting needed (zero leading entry).
    const Eigen::MatrixXd A = matrix(3, 3, {0.0, 2.0, 1.0, 4.0, -1.0, 3.0, 2.0, 5.0, -2.0});
    const Eigen::VectorXd expected = vec({1.0, -2.0, 0.5});
    // The right side is A * expected, so the exact solution is known; 1e-14 leaves room for
    // round-off from the pivoted elimination.
    ASSERT_TRUE(solveLinearSystem(A, A * expected, x));
    ASSERT_EQ(x.size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected[i], 1e-14) << i;
}

TEST(SolveLinearSystem, RefusesWhatItCannotSolveSafely) {
    const struct {
        const char* name;
        Eigen::MatrixXd A;
        Eigen::VectorXd b;
    } cases[] = {
        {"singular", Eigen::MatrixXd::Zero(2, 2), vec({1.0, 1.0})},
        {"rank deficient", matrix(2, 2, {1.0, 2.0, 2.0, 4.0}), vec({1.0, 2.0})},
        // A pivot not above 2 * eps times the largest counts as zero, although
        // the diagonal system could be solved exactly.
        {"pivot at the rank threshold", matrix(2, 2, {1.0, 0.0, 0.0, 2.0 * kEps}), vec({1.0, 1.0})},
        {"non-square", Eigen::MatrixXd::Identity(2, 3), vec({1.0, 1.0})},
        {"NaN in A", matrix(2, 2, {1.0, 0.0, kNaN, 1.0}), vec({1.0, 1.0})},
        {"infinity in A", matrix(2, 2, {1.0, 0.0, 0.0, kInf}), vec({1.0, 1.0})},
        {"NaN in b", Eigen::MatrixXd::Identity(2, 2), vec({1.0, kNaN})},
        {"infinity in b", Eigen::MatrixXd::Identity(2, 2), vec({kInf, 1.0})},
        {"solution overflows", matrix(1, 1, {1e-300}), vec({1e300})},
        {"b of the wrong length", Eigen::MatrixXd::Identity(2, 2), vec({1.0, 1.0, 1.0})},
    };
    for (const auto& c : cases) {
        Eigen::VectorXd x;
        EXPECT_FALSE(solveLinearSystem(c.A, c.b, x)) << c.name;
    }
}

TEST(SolveLinearSystem, AcceptsAPivotJustAboveTheRankThreshold) {
    Eigen::VectorXd x;
    // With largest entry 1, the pivot 4 eps is twice the 2 eps threshold, so it is kept; x[1] = 4
    // eps / 4 eps = 1 exactly.
    ASSERT_TRUE(solveLinearSystem(matrix(2, 2, {1.0, 0.0, 0.0, 4.0 * kEps}), vec({1.0, 4.0 * kEps}), x));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 1.0);
}

TEST(GuardedLu, SolvesSeveralRightHandSidesWithOneFactorisation) {
    GuardedLu lu;
    const Eigen::MatrixXd A = matrix(2, 2, {3.0, 1.0, 1.0, 2.0});
    ASSERT_TRUE(lu.factor(A));
    Eigen::VectorXd x;
    for (const Eigen::VectorXd& expected : {vec({1.0, 1.0}), vec({-2.0, 5.0})}) {
        ASSERT_TRUE(lu.solve(A * expected, x));
        EXPECT_NEAR(x[0], expected[0], 1e-15);
        EXPECT_NEAR(x[1], expected[1], 1e-15);
    }
    // The right side is checked for non-finite values even when the factorisation is good.
    EXPECT_FALSE(lu.solve(vec({kNaN, 0.0}), x));
    EXPECT_FALSE(lu.factor(Eigen::MatrixXd::Zero(2, 2)));
}

}  // namespace
}  // namespace kalmo
