// Iteration matrix and solve on f(t, y) = A y: full and tridiagonal A, by the
// user's Jacobian and by differences, checked against Eigen's LU solve of
// (I - H*EL0*A) x = b.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "dprja.h"
#include "dsolsy.h"

namespace odepack {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The right-hand side f = A y and its Jacobian, with call records.
struct LinearProblem {
    Eigen::MatrixXd A;
    int band_ml = -1, band_mu = -1;  // band the Jacobian callback expects (-1: full)
    int f_calls = 0, jac_calls = 0;
    int fail_f_call = 0;       // 1-based F call that sets ierr -1 (0: none)
    bool fail_jac = false;
    bool pd_arrived_zero = true;
    std::vector<std::vector<double>> seen_y;  // y at every F call

    static void f(void* ctx, int* neq, double* /*t*/, double* y, double* ydot, int* ierr) {
        auto* p = static_cast<LinearProblem*>(ctx);
        const int n = *neq;
        p->seen_y.emplace_back(y, y + n);
        ++p->f_calls;
        Eigen::Map<const Eigen::VectorXd> yv(y, n);
        Eigen::Map<Eigen::VectorXd>(ydot, n) = p->A * yv;
        if (p->f_calls == p->fail_f_call) *ierr = -1;
    }

    static void jac(void* ctx, int* neq, double* /*t*/, double* /*y*/, int* ml, int* mu, double* pd,
                    int* nrowpd, int* ierr) {
        auto* p = static_cast<LinearProblem*>(ctx);
        const int n = *neq;
        ++p->jac_calls;
        const bool band = p->band_ml >= 0;
        EXPECT_EQ(*ml, band ? p->band_ml : 0);
        EXPECT_EQ(*mu, band ? p->band_mu : 0);
        EXPECT_EQ(*nrowpd, band ? 2 * p->band_ml + p->band_mu + 1 : n);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                if (band && (i - j > *ml || j - i > *mu)) continue;
                double& slot = band ? pd[(i - j + *mu) + j * *nrowpd] : pd[i + j * *nrowpd];
                if (slot != 0.0) p->pd_arrived_zero = false;
                if (p->A(i, j) != 0.0) slot = p->A(i, j);
            }
        }
        if (p->fail_jac) *ierr = -1;
    }
};

Eigen::MatrixXd tridiagonal(int n) {
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        a(i, i) = -3.0 - i;
        if (i > 0) a(i, i - 1) = 1.0 + 0.5 * i;
        if (i + 1 < n) a(i, i + 1) = -0.75 + 0.1 * i;
    }
    return a;
}

Eigen::MatrixXd dense(int n) {
    Eigen::MatrixXd a(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = (i == j) ? -10.0 - i : std::sin(1.0 + i + 2.0 * j);
    return a;
}

// One dprja call with its work areas sized exactly as the layout demands.
struct MatrixCall {
    int n;
    int miter;
    int ml = 0, mu = 0;
    double h = 0.05, el0 = 0.7;
    std::vector<double> y, yh, ewt, ftem, savf, wm;
    std::vector<int> iwm;
    Lsoda_common_data state;

    // zero_f: f is taken as zero at the point; zero_y2: component 3 of y is 0
    // (its increment then comes from R0 alone and is tiny, so the difference
    // quotients of that column are rough).
    MatrixCall(const LinearProblem& p, int miter_, int ml_, int mu_, double h_, bool zero_f = false,
               bool zero_y2 = false)
        : n(static_cast<int>(p.A.rows())), miter(miter_), ml(ml_), mu(mu_), h(h_) {
        y.resize(n);
        for (int i = 0; i < n; ++i) y[i] = (zero_y2 && i == 2) ? 0.0 : 1.5 + std::cos(0.3 * i) * (i + 1);
        yh.assign(2 * n, 0.0);
        std::copy(y.begin(), y.end(), yh.begin());
        ewt.resize(n);
        for (int i = 0; i < n; ++i) ewt[i] = 1.0 / (1e-4 * std::fabs(y[i]) + 1e-6);
        savf.resize(n);
        Eigen::Map<Eigen::VectorXd>(savf.data(), n) =
            zero_f ? Eigen::VectorXd::Zero(n) : Eigen::VectorXd(p.A * Eigen::Map<Eigen::VectorXd>(y.data(), n));
        ftem.assign(n, 0.0);
        const bool band = miter == 4 || miter == 5;
        wm.assign(band ? (2 * ml + mu + 1) * n + 2 : n * n + 2, -7.0);  // stale contents
        wm[0] = std::sqrt(kEps);
        iwm.assign(20 + n, -99);
        iwm[0] = ml;
        iwm[1] = mu;
        state.N = n;
        state.MITER = miter;
        state.H = h;
        state.EL0 = el0;
        state.TN = 1.25;
        state.UROUND = kEps;
        state.NJE = 3;
        state.NFE = 10;
        state.IERPJ = 7;
        state.JCUR = 0;
    }

    void run(LinearProblem& p) {
        LsodaF f{&LinearProblem::f, &p};
        LsodaJac jac{&LinearProblem::jac, &p};
        int neq = n, nyh = n;
        dprja(&neq, y.data(), yh.data(), &nyh, ewt.data(), ftem.data(), savf.data(), wm.data(),
              iwm.data(), f, jac, state);
    }

    Eigen::VectorXd solve(const Eigen::VectorXd& b) {
        Eigen::VectorXd x = b;
        std::vector<double> tem(n, 0.0);
        state.IERSL = 5;
        dsolsy(wm.data(), iwm.data(), x.data(), tem.data(), state);
        EXPECT_EQ(state.IERSL, 0);
        return x;
    }

    // The weighted norm of J induced by the weighted max-norm (ewt inverted weights).
    double weighted_norm(const Eigen::MatrixXd& a) const {
        double worst = 0;
        for (int i = 0; i < n; ++i) {
            double row = 0;
            for (int j = 0; j < n; ++j) row += std::fabs(a(i, j)) / ewt[j];
            worst = std::max(worst, row * ewt[i]);
        }
        return worst;
    }
};

Eigen::VectorXd rhs(int n) {
    Eigen::VectorXd b(n);
    for (int i = 0; i < n; ++i) b(i) = 1.0 + 0.25 * i * (i % 2 ? -1 : 1);
    return b;
}

struct Kind {
    int miter, ml, mu;
    double h;
    int extra_f;   // F evaluations the matrix costs
    double tol;    // relative agreement with the exact solve
};

TEST(Dprja, SolveMatchesEigenForEveryMatrixKind) {
    const int n = 6;
    const Kind kinds[] = {
        {1, 0, 0, 0.05, 0, 1e-13}, {1, 0, 0, -0.05, 0, 1e-13},
        {2, 0, 0, 0.05, n, 1e-8},  {2, 0, 0, -0.05, n, 1e-8},
        {4, 1, 1, 0.05, 0, 1e-13}, {4, 1, 1, -0.05, 0, 1e-13},
        {5, 1, 1, 0.05, 3, 1e-8},  {5, 1, 1, -0.05, 3, 1e-8},
    };
    for (bool tri : {true, false}) {
        for (const Kind& k : kinds) {
            const bool band = k.miter >= 4;
            if (band && !tri) continue;  // a band matrix needs a banded A
            LinearProblem p;
            p.A = tri ? tridiagonal(n) : dense(n);
            if (band) p.band_ml = k.ml, p.band_mu = k.mu;
            MatrixCall s(p, k.miter, k.ml, k.mu, k.h);
            const std::vector<double> y_before = s.y;
            s.run(p);
            SCOPED_TRACE(testing::Message() << "miter " << k.miter << " h " << k.h << " tri " << tri);

            EXPECT_EQ(s.state.NJE, 4);
            EXPECT_EQ(s.state.NFE, 10 + k.extra_f);
            EXPECT_EQ(p.f_calls, k.extra_f);
            EXPECT_EQ(p.jac_calls, (k.miter == 1 || k.miter == 4) ? 1 : 0);
            EXPECT_TRUE(p.pd_arrived_zero);
            EXPECT_EQ(s.state.IERPJ, 0);
            EXPECT_EQ(s.state.JCUR, 1);
            EXPECT_EQ(s.y, y_before);  // perturbations undone

            const double hl0 = k.h * s.el0;
            const Eigen::MatrixXd P = Eigen::MatrixXd::Identity(n, n) - hl0 * p.A;
            const Eigen::VectorXd b = rhs(n);
            const Eigen::VectorXd exact = P.partialPivLu().solve(b);
            const Eigen::VectorXd x = s.solve(b);
            EXPECT_LE((x - exact).cwiseAbs().maxCoeff(), k.tol * exact.cwiseAbs().maxCoeff());

            const double norm = s.weighted_norm(p.A);
            EXPECT_NEAR(s.state.PDNORM, norm, (band || k.miter == 2 ? 1e-6 : 1e-13) * norm);
        }
    }
}

// The same tridiagonal problem through full and band storage.
TEST(Dprja, BandAndFullFormsAgree) {
    const int n = 7;
    for (auto [full_miter, band_miter, tol] : {std::tuple{1, 4, 1e-14}, std::tuple{2, 5, 1e-9}}) {
        LinearProblem pf, pb;
        pf.A = pb.A = tridiagonal(n);
        pb.band_ml = pb.band_mu = 1;
        MatrixCall full(pf, full_miter, 0, 0, 0.1), band(pb, band_miter, 1, 1, 0.1);
        full.run(pf);
        band.run(pb);
        const Eigen::VectorXd b = rhs(n);
        const Eigen::VectorXd xf = full.solve(b), xb = band.solve(b);
        EXPECT_LE((xf - xb).cwiseAbs().maxCoeff(), tol * xf.cwiseAbs().maxCoeff()) << full_miter;
        EXPECT_NEAR(full.state.PDNORM, band.state.PDNORM, tol * full.state.PDNORM) << full_miter;
    }
}

// The difference increments: max(sqrt(UROUND) |y_j|, R0 / EWT(j)) with
// R0 = 1000 |H| UROUND N ||f||, or 1 when f is zero at the point.
TEST(Dprja, DifferenceIncrements) {
    const int n = 5;
    for (bool zero_f : {false, true}) {
        LinearProblem p;
        p.A = dense(n);
        MatrixCall s(p, 2, 0, 0, -0.05, zero_f, true);
        double fnorm = 0;
        for (int i = 0; i < n; ++i) fnorm = std::max(fnorm, std::fabs(s.savf[i]) * s.ewt[i]);
        double r0 = 1000.0 * std::fabs(s.h) * kEps * n * fnorm;
        if (r0 == 0.0) r0 = 1.0;
        EXPECT_EQ(r0 == 1.0, zero_f);
        const std::vector<double> y = s.y;
        s.run(p);
        ASSERT_EQ(p.seen_y.size(), static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const double r = std::max(std::sqrt(kEps) * std::fabs(y[i]), r0 / s.ewt[i]);
                EXPECT_EQ(p.seen_y[j][i], i == j ? y[i] + r : y[i]) << "column " << j << " component " << i;
            }
        }
    }
}

// States and f near the underflow threshold: the increments of the usual
// formula are subnormal or 0 there, so that HL0 / R overflows. Every entry of
// P must still be finite and P must still be I - HL0 * A.
TEST(Dprja, TinyStatesGiveAFiniteMatrix) {
    const int n = 5;
    struct Case {
        const char* what;
        double scale;  // y of the ordinary case times this
        int zero;      // 0-based component set to 0 (-1: none)
        double atol;
        double h;
    } cases[] = {
        {"states near 1e-305", 1e-305, -1, 1e-6, 1.0},
        {"one zero state, others near 1e-300", 1e-300, 2, 1e-6, 8.0},
        {"subnormal states", 1e-315, -1, 1e-6, 0.05},
        {"subnormal states, tiny absolute tolerance", 1e-315, -1, 1e-300, 0.05},
        {"one zero state, others subnormal, tiny absolute tolerance (increment 0)", 1e-315, 2, 1e-300, 0.05},
        {"states near 1e-305, large step", 1e-305, -1, 1e-6, 1e6},
    };
    for (const Case& c : cases) {
        for (const auto& [miter, ml, mu] : {std::tuple{2, 0, 0}, std::tuple{5, 1, 1}, std::tuple{5, 0, 0}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", miter " << miter << " ml " << ml);
            LinearProblem p;
            p.A = ml == 0 && miter == 5 ? Eigen::MatrixXd(tridiagonal(n).diagonal().asDiagonal())
                                        : tridiagonal(n);
            MatrixCall s(p, miter, ml, mu, c.h);
            for (int i = 0; i < n; ++i) {
                s.y[i] = i == c.zero ? 0.0 : s.y[i] * c.scale;
                s.yh[i] = s.y[i];
                s.ewt[i] = 1.0 / (1e-6 * std::fabs(s.y[i]) + c.atol);
            }
            Eigen::Map<Eigen::VectorXd>(s.savf.data(), n) = p.A * Eigen::Map<Eigen::VectorXd>(s.y.data(), n);
            const std::vector<double> y_before = s.y;
            s.run(p);
            EXPECT_EQ(s.state.IERPJ, 0);
            EXPECT_EQ(s.y, y_before);
            EXPECT_TRUE(std::all_of(s.wm.begin() + 2, s.wm.end(), [](double v) { return std::isfinite(v); }));
            EXPECT_TRUE(std::isfinite(s.state.PDNORM));

            const Eigen::MatrixXd P = Eigen::MatrixXd::Identity(n, n) - c.h * s.el0 * p.A;
            const Eigen::VectorXd b = rhs(n);
            const Eigen::VectorXd exact = P.partialPivLu().solve(b);
            EXPECT_LE((s.solve(b) - exact).cwiseAbs().maxCoeff(), 1e-6 * exact.cwiseAbs().maxCoeff());
        }
    }
}

// Columns j, j + MBAND, ... share one evaluation: ML = MU = 0 needs one,
// MBAND >= N needs N (one per column).
TEST(Dprja, BandDifferenceGroups) {
    const int n = 5;
    struct Case {
        int ml, mu, evaluations;
    } cases[] = {{0, 0, 1}, {1, 1, 3}, {2, 0, 3}, {4, 4, 5}, {3, 2, 5}};
    for (const Case& c : cases) {
        LinearProblem p;
        p.A = Eigen::MatrixXd::Zero(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i - j <= c.ml && j - i <= c.mu) p.A(i, j) = (i == j) ? -4.0 - i : 0.5 + 0.1 * (i + 2 * j);
        MatrixCall s(p, 5, c.ml, c.mu, 0.08);
        const std::vector<double> y = s.y;
        s.run(p);
        EXPECT_EQ(p.f_calls, c.evaluations) << c.ml << " " << c.mu;
        EXPECT_EQ(s.state.NFE, 10 + c.evaluations);
        const int mband = c.ml + c.mu + 1;
        for (int g = 0; g < p.f_calls; ++g)
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(p.seen_y[g][i] != y[i], i % mband == g) << "group " << g << " component " << i;

        const Eigen::MatrixXd P = Eigen::MatrixXd::Identity(n, n) - s.h * s.el0 * p.A;
        const Eigen::VectorXd b = rhs(n);
        const Eigen::VectorXd exact = P.partialPivLu().solve(b);
        EXPECT_LE((s.solve(b) - exact).cwiseAbs().maxCoeff(), 1e-8 * exact.cwiseAbs().maxCoeff());
    }
}

// J = I / HL0 makes P exactly zero (HL0 a power of two).
TEST(Dprja, SingularMatrixIsReported) {
    const int n = 4;
    for (int miter : {1, 4}) {
        LinearProblem p;
        p.A = 32.0 * Eigen::MatrixXd::Identity(n, n);
        const bool band = miter == 4;
        if (band) p.band_ml = p.band_mu = 1;
        MatrixCall s(p, miter, band ? 1 : 0, band ? 1 : 0, 0.0625);
        s.el0 = s.state.EL0 = 0.5;  // HL0 = 1/32
        s.run(p);
        EXPECT_EQ(s.state.IERPJ, 1) << miter;
        EXPECT_EQ(s.state.JCUR, 1);
        EXPECT_DOUBLE_EQ(s.state.PDNORM, 32.0);
    }
}

TEST(Dprja, CallbackFailureStopsAtOnce) {
    const int n = 6;
    // Jacobian failure: counted, no scaling, no factorisation.
    for (int miter : {1, 4}) {
        LinearProblem p;
        p.A = tridiagonal(n);
        p.fail_jac = true;
        const bool band = miter == 4;
        if (band) p.band_ml = p.band_mu = 1;
        MatrixCall s(p, miter, band ? 1 : 0, band ? 1 : 0, 0.05);
        s.run(p);
        EXPECT_EQ(s.state.ierr, -1);
        EXPECT_EQ(s.state.NJE, 4);
        EXPECT_EQ(s.state.NFE, 10);
        EXPECT_EQ(s.state.IERPJ, 0);
        EXPECT_EQ(s.state.JCUR, 1);
        EXPECT_TRUE(std::all_of(s.iwm.begin() + 20, s.iwm.end(), [](int v) { return v == -99; }));
        // The matrix area holds J exactly as the callback wrote it.
        const int rows = band ? 4 : n;
        for (int j = 0; j < n; ++j)
            for (int i = std::max(0, j - 1); i <= std::min(n - 1, j + 1); ++i) {
                const int row = band ? i - j + 1 + 1 : i;  // band: row ML + MU + 1 + i - j (1-based)
                EXPECT_EQ(s.wm[2 + row + j * rows], p.A(i, j)) << miter;
            }
    }
    // Difference failure on the third evaluation: NFE not counted, the
    // perturbed components keep their increments.
    for (auto [miter, ml, mu, kept] : {std::tuple{2, 0, 0, std::vector<int>{2}},
                                       std::tuple{5, 1, 1, std::vector<int>{2, 5}}}) {
        LinearProblem p;
        p.A = tridiagonal(n);
        p.fail_f_call = 3;
        MatrixCall s(p, miter, ml, mu, 0.05);
        s.run(p);
        EXPECT_EQ(s.state.ierr, -1);
        EXPECT_EQ(p.f_calls, 3);
        EXPECT_EQ(s.state.NFE, 10);
        EXPECT_EQ(s.state.NJE, 4);
        EXPECT_EQ(s.state.IERPJ, 0);
        for (int i = 0; i < n; ++i) {
            const bool is_kept = std::find(kept.begin(), kept.end(), i) != kept.end();
            EXPECT_EQ(s.y[i] != s.yh[i], is_kept) << "miter " << miter << " component " << i;
        }
    }
}

}  // namespace
}  // namespace odepack
