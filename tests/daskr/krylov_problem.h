// A linear implicit system F(t, y, y') = K y + M y' - g for the tests of the
// Krylov method, with the caller's routines it needs (residual, preconditioner
// set-up and solves) and switches that make them fail on a chosen call. The
// routines find the active problem through one pointer, as the legacy
// callbacks carry no context of their own; the tests run one at a time.
#pragma once

#include <Eigen/Dense>
#include <vector>

#include "ddaskr_callbacks.h"
#include "ddaskr_work_layout.h"

namespace daskr::test {

// What the caller's routines are told to do wrong: the residual call (1-based)
// that returns residualStatus, the PSOL call that returns psolStatus, and what
// every preconditioner set-up returns.
struct Faults {
    int residualAt = 0, residualStatus = 0, psolAt = 0, psolStatus = 0, setupIer = 0, setupIres = 0;
};

struct LinearSystem {
    Eigen::MatrixXd K, M;
    Eigen::VectorXd g;

    // What the routines did, and what they are told to do wrong.
    int residualCalls = 0, psolCalls = 0, setupCalls = 0;
    int failResidualAt = 0, residualStatus = 0;  // call number (1-based) and the IRES it returns
    int failPsolAt = 0, psolStatus = 0;          // call number and the IER it returns
    int setupIer = 0, setupIres = 0;             // what every set-up returns
    double lastPsolWeight = 0.0;                 // WT(1) as PSOL saw it
    // Every other new time at which the residual is called (the prediction
    // of a step attempt) gets IRES = -1, so that each accepted step follows
    // a failed attempt.
    bool failEveryOtherAttempt = false;
    std::vector<double> times;  // the distinct times of the calls, in order
    bool checkFinite = false;   // count residual calls with a non-finite Y or YPRIME
    int nonFiniteCalls = 0;

    void inject(const Faults& f) {
        failResidualAt = f.residualAt;
        residualStatus = f.residualStatus;
        failPsolAt = f.psolAt;
        psolStatus = f.psolStatus;
        setupIer = f.setupIer;
        setupIres = f.setupIres;
    }
    int n() const { return static_cast<int>(g.size()); }
    // The iteration matrix dF/dy + c dF/dy'.
    Eigen::MatrixXd iterationMatrix(double c) const { return K + c * M; }
};

inline LinearSystem* g_system = nullptr;

// y' = -A y with A = Q diag(1, 10, 100) Q^T for a rotation Q: F = A y + y'.
inline LinearSystem decaySystem() {
    const Eigen::Matrix3d q =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 2.0).normalized()).toRotationMatrix();
    LinearSystem s;
    s.K = q * Eigen::Vector3d(1.0, 10.0, 100.0).asDiagonal() * q.transpose();
    s.M = Eigen::Matrix3d::Identity();
    s.g = Eigen::Vector3d::Zero();
    return s;
}

// Its solution from y0 at time t.
inline Eigen::Vector3d decaySolution(const LinearSystem& s, const Eigen::Vector3d& y0, double t) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eig(Eigen::Matrix3d(s.K));
    const Eigen::Vector3d decay = (-t * eig.eigenvalues().array()).exp();
    return eig.eigenvectors() * decay.asDiagonal() * eig.eigenvectors().transpose() * y0;
}

inline Eigen::Map<Eigen::VectorXd> vec(double* x, int n) { return {x, n}; }

inline void linearResidual(double* t, double* y, double* yp, double*, double* r, int* ires, double*, int*) {
    LinearSystem& s = *g_system;
    const int n = s.n();
    if (s.checkFinite && !(vec(y, n).allFinite() && vec(yp, n).allFinite())) ++s.nonFiniteCalls;
    vec(r, n) = s.K * vec(y, n) + s.M * vec(yp, n) - s.g;
    if (++s.residualCalls == s.failResidualAt) *ires = s.residualStatus;
    if (s.times.empty() || s.times.back() != *t) {
        s.times.push_back(*t);
        if (s.failEveryOtherAttempt && s.times.size() % 2 == 1) *ires = -1;
    }
}

// Preconditioner set-up: the diagonal of the iteration matrix into PRECWORK.
inline void diagonalSetup(DdaskrResidual, int* ires, int* neq, double*, double*, double*, double*, double*,
                          double*, double*, double* matcoef, double* precwork, int*, int* ier, double*, int*) {
    LinearSystem& s = *g_system;
    ++s.setupCalls;
    const Eigen::MatrixXd a = s.iterationMatrix(*matcoef);
    for (int i = 0; i < *neq; ++i) precwork[i] = a(i, i);
    *ier = s.setupIer;
    if (s.setupIres != 0) *ires = s.setupIres;
}

// Counts a PSOL call and applies the scripted failure; false when it failed.
inline bool psolCall(int* ier, double* wt) {
    LinearSystem& s = *g_system;
    s.lastPsolWeight = wt[0];
    if (++s.psolCalls == s.failPsolAt) {
        *ier = s.psolStatus;
        return false;
    }
    return true;
}

inline void identityPsol(int*, double*, double*, double*, double*, double*, double*, double* wt, double*, int*,
                         double*, double*, int* ier, double*, int*) {
    psolCall(ier, wt);
}

// Divides by the diagonal that diagonalSetup left in PRECWORK.
inline void diagonalPsol(int* neq, double*, double*, double*, double*, double*, double*, double* wt,
                         double* precwork, int*, double* rhs, double*, int* ier, double*, int*) {
    if (!psolCall(ier, wt)) return;
    for (int i = 0; i < *neq; ++i) rhs[i] /= precwork[i];
}

// Solves with the iteration matrix itself: GMRES then needs one iteration.
inline void exactPsol(int* neq, double*, double*, double*, double*, double*, double* matcoef, double* wt, double*,
                      int*, double* rhs, double*, int* ier, double*, int*) {
    if (!psolCall(ier, wt)) return;
    vec(rhs, *neq) = g_system->iterationMatrix(*matcoef).partialPivLu().solve(vec(rhs, *neq)).eval();
}

// The Krylov part of the work arrays: IWORK with the settings and positions
// the driver sets, WMAT of the Krylov length with PRECWORK (n doubles) at its
// end.
struct KrylovWork {
    int n, maxl, kmp;
    std::vector<int> iwork;
    std::vector<double> wmat;

    KrylovWork(int neq, int maxlIn, int kmpIn, int nrmax)
        : n(neq), maxl(maxlIn), kmp(kmpIn), iwork(kIwFixedLength, 0) {
        const int lenwp = neq;
        const int lenpd = (maxl + 3 + (kmp < maxl ? 1 : 0)) * neq + (maxl + 3) * maxl + 1 + lenwp;
        wmat.assign(static_cast<std::size_t>(lenpd), 0.0);
        iw(kIwKrylov) = 1;
        iw(kIwMaxl) = maxl;
        iw(kIwKmp) = kmp;
        iw(kIwNrmax) = nrmax;
        iw(kIwLenwp) = lenwp;
        iw(kIwLeniwp) = 0;
        iw(kIwLenpd) = lenpd;
        iw(kIwPrecwork) = lenpd - lenwp + 1;
        iw(kIwPivots) = kIwFixedLength + 1;
    }
    int& iw(int position) { return iwork[position - 1]; }
    // Segments of WMAT (1-based positions as the solver lays them out).
    double* at(int position) { return wmat.data() + (position - 1); }
    double* restartVector() { return at(n * maxl + n + 2 + maxl * (maxl + 1) + 2 * maxl + (kmp < maxl ? n : 0)); }
    double* precwork() { return at(iw(kIwPrecwork)); }
};

}  // namespace daskr::test
