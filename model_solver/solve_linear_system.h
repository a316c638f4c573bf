// The guarded dense linear solve of the implicit methods: a system is solved
// only when its matrix is finite, square and of full rank, its right-hand side
// finite, and its solution comes out finite.
#pragma once

#include <Eigen/Dense>

namespace kalmo {

// A matrix factored once by LU with full pivoting, for several guarded solves
// with the same matrix. The rank is Eigen's with its default threshold: the
// pivots above min(rows, columns) * machine epsilon times the largest pivot.
class GuardedLu {
public:
    // Factors A; false when A has a non-finite entry, is not square or is rank deficient.
    bool factor(const Eigen::MatrixXd& A);

    // Solves A x = b with the last matrix factor() accepted; false when b has the
    // wrong length or a non-finite entry, or x comes out non-finite.
    bool solve(const Eigen::VectorXd& b, Eigen::VectorXd& x) const;

private:
    Eigen::FullPivLU<Eigen::MatrixXd> lu_;
};

// Solves A x = b; true when A is finite, square and of full rank, b is finite
// and x comes out finite. After false, x is not to be used.
bool solveLinearSystem(const Eigen::MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd& x);

}  // namespace kalmo
