/*
 * Implements the guarded LU. factor() rejects non-finite or non-square matrices before Eigen
 * computes, solve() checks length and finiteness around Eigen's solve, and solveLinearSystem()
 * runs both on a fresh factor.
 */
#include "solve_linear_system.h"

#include "step_control.h"

namespace kalmo {

bool GuardedLu::factor(const Eigen::MatrixXd& A) {
    if (!isFiniteMatrix(A) || A.rows() != A.cols()) return false;
    lu_.compute(A);
    return lu_.rank() == A.cols();
}

bool GuardedLu::solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const {
    if (b.size() != lu_.rows() || !isFiniteVector(b)) return false;
    x = lu_.solve(b);
    return isFiniteVector(x);
}

bool solveLinearSystem(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x) {
    GuardedLu lu;
    return lu.factor(A) && lu.solve(b, x);
}

}  // namespace kalmo
