// The small routines of the initial-value calculation and of GMRES: trial
// points, constraint checks, Givens QR of a Hessenberg matrix and its
// least-squares solve, orthogonalisation.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "ddaskr_initial.h"
#include "ddaskr_krylov.h"

namespace {

TEST(Dyypnw, MovesYOrYprimeByComponentKind) {
    int neq = 3;
    double y[3] = {1.0, 2.0, 3.0};
    double yp[3] = {-1.0, -2.0, -3.0};
    double p[3] = {0.5, 0.25, 1.0};
    int varkind[3] = {1, -1, 1};
    double matcoef = 10.0;
    double lambda = 0.5;
    double yt[3];
    double ypt[3];
    int icoption = 1;
    // Option 1 moves YPRIME of a differential component (kind 1) by matcoef*lambda*p and Y of an
    // algebraic one (kind -1) by lambda*p. For example, YPT[0] = -1 - 10*0.5*0.5 = -3.5 and YT[1]
    // = 2 - 0.125.
    daskr::dyypnw(&neq, y, yp, &matcoef, &lambda, p, &icoption, varkind, yt, ypt);
    EXPECT_EQ(yt[0], 1.0);
    EXPECT_EQ(ypt[0], -1.0 - 10.0 * 0.5 * 0.5);
    EXPECT_EQ(yt[1], 2.0 - 0.5 * 0.25);
    EXPECT_EQ(ypt[1], -2.0);
    EXPECT_EQ(yt[2], 3.0);
    EXPECT_EQ(ypt[2], -3.0 - 10.0 * 0.5 * 1.0);

    icoption = 2;
    // Option 2 ignores the kinds: every Y moves by lambda*p and YPRIME is copied unchanged.
    daskr::dyypnw(&neq, y, yp, &matcoef, &lambda, p, &icoption, varkind, yt, ypt);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(yt[i], y[i] - 0.5 * p[i]);
        EXPECT_EQ(ypt[i], yp[i]);
    }
}

struct ConstraintCase {
    const char* name;
    int code;
    double y;
    double ytrial;
    int result;
    double allowedFactor;  // allowed norm after / before
};

TEST(Dcnstr, CutsTheAllowedNormByTheViolation) {
    // A trial that crosses or reaches a forbidden bound scales the allowed norm by 0.6. Otherwise,
    // a relative change |yt - y|/|y| above RELAXFAC 0.4 scales it by 0.9*0.4/change. Halving gives
    // 0.72, doubling gives 0.36, and a change of 0.3 leaves it unchanged. Nonnegative may reach
    // zero.
    const ConstraintCase cases[] = {
        {"positive goes negative", 2, 1.0, -0.1, 1, 0.6},
        {"positive reaches zero", 2, 1.0, 0.0, 1, 0.6},
        {"positive halves", 2, 1.0, 0.5, 1, 0.9 * 0.4 / 0.5},
        {"positive small change", 2, 1.0, 0.7, 0, 1.0},
        {"nonnegative goes negative", 1, 1.0, -1.0e-300, 1, 0.6},
        {"nonnegative reaches zero", 1, 1.0, 0.0, 0, 1.0},
        {"nonpositive goes positive", -1, -1.0, 1.0e-300, 1, 0.6},
        {"negative reaches zero", -2, -1.0, 0.0, 1, 0.6},
        {"negative doubles", -2, -1.0, -2.0, 1, 0.9 * 0.4 / 1.0},
        {"free", 0, 1.0, -5.0, 0, 1.0},
    };
    for (const ConstraintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The constrained component is the second one; the first is free.
        int neq = 2;
        double y[2] = {1.0, c.y};
        // The free first component jumps from 1 to -3 and must never trigger a violation.
        double yt[2] = {-3.0, c.ytrial};
        int codes[2] = {0, c.code};
        double allowed = 2.0;
        double relaxfac = 0.4;
        int result = -1;
        int index = -1;
        daskr::dcnstr(&neq, y, yt, codes, &allowed, &relaxfac, &result, &index);
        EXPECT_EQ(result, c.result);
        EXPECT_DOUBLE_EQ(allowed, 2.0 * c.allowedFactor);
        if (c.result == 1) {
            // INDEX is 1-based, so it names the second component.
            EXPECT_EQ(index, 2);
        }
    }
}

TEST(Dcnst0, ReportsTheFirstViolatingComponent) {
    int neq = 4;
    int codes[4] = {1, 2, -1, -2};
    double good[4] = {0.0, 1.0, 0.0, -1.0};
    int result = -1;
    // Codes 1/-1 allow zero and codes 2/-2 do not, so the good vector passes. In the bad one,
    // components 2, 3 and 4 all violate, and only the first of them, 2, is reported.
    daskr::dcnst0(&neq, good, codes, &result);
    EXPECT_EQ(result, 0);
    double bad[4] = {0.0, 0.0, 1.0, 0.0};
    daskr::dcnst0(&neq, bad, codes, &result);
    EXPECT_EQ(result, 2);
}

// GMRES kernels: the least-squares solution of an upper Hessenberg system
// equals that of the normal equations.
TEST(Dheqr, LeastSquaresSolutionOfAHessenbergSystem) {
    constexpr int n = 3;
    int lda = n + 1;
    // Column-major (n+1) x n upper Hessenberg.
    std::vector<double> h = {2.0, 1.0, 0.0, 0.0,   //
                             -1.0, 3.0, 0.5, 0.0,  //
                             0.5, 1.0, 4.0, 2.0};
    // The map views h, which dheqr overwrites, so the matrix is copied into original first.
    Eigen::Map<Eigen::Matrix<double, n + 1, n>> a(h.data());
    const Eigen::Matrix<double, n + 1, n> original = a;
    Eigen::Vector4d b(1.0, -2.0, 0.5, 3.0);
    // The normal equations give the same least-squares answer as the QR route, for comparison.
    const Eigen::Vector3d expected = (original.transpose() * original).ldlt().solve(original.transpose() * b);

    // Two rotation entries are kept per column.
    std::vector<double> givens(2 * n);
    int nn = n;
    int qrinfo = -1;
    int ijob = 1;
    daskr::dheqr(h.data(), &lda, &nn, givens.data(), &qrinfo, &ijob);
    EXPECT_EQ(qrinfo, 0);
    // All n+1 entries of b go in. dhels rotates them and leaves the solution in the first n.
    std::vector<double> rhs(b.data(), b.data() + n + 1);
    daskr::dhels(h.data(), &lda, &nn, givens.data(), rhs.data());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(rhs[i], expected(i), 1.0e-12);

    // Factoring column by column (the update form) gives the same factors.
    std::vector<double> again(original.data(), original.data() + (n + 1) * n);
    std::vector<double> givens2(2 * n);
    // Job 1 factors column 1. Each later call with job 2 folds in column k using the rotations
    // already stored, so the stored rotations should end the same as those of the full
    // factorisation.
    for (int k = 1; k <= n; ++k) {
        int kk = k;
        int job = k == 1 ? 1 : 2;
        daskr::dheqr(again.data(), &lda, &kk, givens2.data(), &qrinfo, &job);
        EXPECT_EQ(qrinfo, 0);
    }
    for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(givens2[i], givens[i], 1.0e-15);
}

TEST(Dheqr, ZeroDiagonalIsReported) {
    int lda = 3;
    int n = 2;
    // The second column is all zero, so its diagonal stays zero after the first rotation. QRINFO
    // reports that column, 2.
    std::vector<double> h = {1.0, 0.0, 0.0,  //
                             0.0, 0.0, 0.0};
    std::vector<double> givens(4);
    int qrinfo = 0;
    int ijob = 1;
    daskr::dheqr(h.data(), &lda, &n, givens.data(), &qrinfo, &ijob);
    EXPECT_EQ(qrinfo, 2);
}

TEST(Dorth, OrthogonalisesAgainstTheLastKmpVectors) {
    int neq = 3;
    // Orthonormal basis vectors e1, e2 and a new vector.
    std::vector<double> basis = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
    double vnew[3] = {2.0, 3.0, 4.0};
    int ll = 2;
    int ldhess = 3;
    std::vector<double> hess(3 * 2, 0.0);
    double snormw = 0.0;
    int kmp = 2;
    // LL = 2 puts the projections in Hessenberg column 2, offset LDHESS = 3. Removing e1 and e2
    // from (2,3,4) leaves (0,0,4), with norm 4.
    daskr::dorth(vnew, basis.data(), hess.data(), &neq, &ll, &ldhess, &kmp, &snormw);
    EXPECT_DOUBLE_EQ(hess[3 + 0], 2.0);
    EXPECT_DOUBLE_EQ(hess[3 + 1], 3.0);
    EXPECT_DOUBLE_EQ(vnew[0], 0.0);
    EXPECT_DOUBLE_EQ(vnew[1], 0.0);
    EXPECT_DOUBLE_EQ(snormw, 4.0);

    // With KMP = 1 only the last vector is taken out.
    double partial[3] = {2.0, 3.0, 4.0};
    std::fill(hess.begin(), hess.end(), 0.0);
    kmp = 1;
    // Only e2 is removed, so HESS[3+0] keeps its zero. The vector becomes (2,0,4), with norm
    // sqrt(20).
    daskr::dorth(partial, basis.data(), hess.data(), &neq, &ll, &ldhess, &kmp, &snormw);
    EXPECT_EQ(hess[3 + 0], 0.0);
    EXPECT_DOUBLE_EQ(hess[3 + 1], 3.0);
    EXPECT_DOUBLE_EQ(partial[0], 2.0);
    EXPECT_DOUBLE_EQ(snormw, std::sqrt(20.0));
}

}  // namespace
