// The derivatives of the algebraic components at a consistent point of an
// index-1 system F(t, y, y') = 0, and the matrix they come from.
//
// Both residual backends keep every component in their integrator's error
// test: an algebraic component left out of it has nothing that bounds its
// error, neither at the step ends nor on the interpolant between them, where
// the indicators are searched. An integrator that tests a component predicts
// it on its first step from its derivative, and the consistent-value
// calculations of IDA and DASKR compute the algebraic components of y and
// the derivatives of the differential ones only: the derivatives of the
// algebraic components keep what they were given (zero, or the caller's
// guess), and a wrong one costs a string of error-test failures or a failed
// run. The backends complete them here before each fresh start.
#pragma once

#include <Eigen/Dense>
#include <vector>

#include "kalmo_model_solver.h"

namespace kalmo {

// True when id marks some component algebraic (id[j] = 0); a null id marks
// every component differential.
bool hasAlgebraicComponent(const int* id, int n);

// The matrix of the consistent-value calculation at a point (t, y, y'): the
// column of an algebraic component j (id[j] = 0) is dF/dy_j, that of a
// differential one dF/dy'_j, formed by differences of F. Solving with it turns
// a change of F into the change of the algebraic components of y and of the
// derivatives of the differential ones that compensates it. The rows and
// columns of F may lie on any scales: the solve equilibrates both, by powers
// of two, before it judges the rank, so that it gives the same answer however
// the caller scales its equations and unknowns.
class ConsistencyMatrix {
public:
    // Forms the matrix at (t, y, yp). False when F cannot be evaluated there
    // (res returns 0 or a non-finite value) or the matrix is singular. An
    // exception of res passes to the caller.
    bool form(KalmoModelSolverResidual res, void* user, double t, const double* y, const double* yp, const int* id,
              int n);
    // F at the point of the last successful form.
    const std::vector<double>& residualAtPoint() const { return f0_; }
    // Solves M u = b; false when b or u is not finite.
    bool solve(const Eigen::VectorXd& b, Eigen::VectorXd& u) const;

private:
    std::vector<double> f0_;
    Eigen::VectorXd rowScale_, columnScale_;
    Eigen::FullPivLU<Eigen::MatrixXd> lu_;
};

// How the completion of the algebraic derivatives went.
enum class Completion {
    Completed,   // yp holds the derivatives along the solution
    JumpNearby,  // F jumps in t close by: no difference in t settles
    Impossible,  // no algebraic component, F cannot be evaluated, or the matrix is singular
};

// At (t, y, yp), with the algebraic components (id[j] = 0) of y and the
// derivatives of the differential ones consistent, replaces yp[j] of every
// algebraic j by the derivative along the solution. Differentiating
// F(t, y(t), y'(t)) = 0 once gives
//     dF/dy_a y_a' + dF/dy'_d y_d'' = -(dF/dt + dF/dy_d y_d'),
// whose matrix is the consistency matrix; its right-hand side is formed by a
// difference of F in t. timeScale (> 0) is a time over which the run's first
// step may move the solution; the difference in t is a small fraction of it,
// shortened while a difference over a quarter of it disagrees (F jumps in t
// just after t), and taken backward where no forward one settles. F is
// evaluated only within the run's span [tFirst, tLast], which holds t: the
// model may not be defined beyond it. A difference that would leave the span
// is taken the other way, or shortened to the room the span leaves. Where no
// difference settles, F jumps in t close by (an input that steps without an
// event): the integrator meets the jump with its first step, and its road
// past a jump serves. Unless Completed, yp is unchanged. An exception of res
// passes to the caller.
Completion completeAlgebraicDerivatives(KalmoModelSolverResidual res, void* user, double t, double tFirst,
                                        double tLast, const double* y, double* yp, const int* id, int n,
                                        double timeScale);

}  // namespace kalmo
