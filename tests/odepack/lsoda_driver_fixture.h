// A small harness around dlsoda/dlsodar for the driver tests: the problem's
// callbacks as std::function with call counters, and the work arrays sized
// as the LSODA object sizes them (room for both methods with a full matrix).
#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "lsoda_common_data.h"
#include "odepack.h"

namespace lsoda_test {

struct Problem {
    int n = 1;
    std::function<void(double t, const double* y, double* ydot)> rhs;
    // Loads df/dy: element (i, j) (1-based) through set(i, j, value).
    std::function<void(double t, const double* y, const std::function<void(int, int, double)>& set)>
        jacobian;
    int ng = 0;
    std::function<void(double t, const double* y, double* gout)> roots;

    int f_calls = 0;
    int jac_calls = 0;
    int g_calls = 0;
    int f_fail_at = -1;  // the f call (1-based) that sets ierr = -1
    int g_fail_at = -1;  // the g call (1-based) that sets ierr = -1
    double f_max_t = -std::numeric_limits<double>::infinity();

    static void f_thunk(void* ctx, int* neq, double* t, double* y, double* ydot, int* ierr) {
        auto& p = *static_cast<Problem*>(ctx);
        ++p.f_calls;
        p.f_max_t = std::max(p.f_max_t, *t);
        if (p.f_calls == p.f_fail_at) {
            *ierr = -1;
            return;
        }
        (void)neq;
        p.rhs(*t, y, ydot);
    }
    static void jac_thunk(void* ctx, int* neq, double* t, double* y, int* ml, int* mu, double* pd,
                          int* nrowpd, int* ierr) {
        (void)neq;
        (void)ierr;
        auto& p = *static_cast<Problem*>(ctx);
        ++p.jac_calls;
        const bool band = *ml + *mu > 0 || *nrowpd != p.n;
        const int rows = *nrowpd;
        const int upper = *mu;
        p.jacobian(*t, y, [&](int i, int j, double v) {
            const int row = band ? i - j + upper + 1 : i;
            pd[(j - 1) * rows + (row - 1)] = v;
        });
    }
    static void g_thunk(void* ctx, int* neq, double* t, double* y, int* ng, double* gout,
                        int* ierr) {
        (void)neq;
        (void)ng;
        auto& p = *static_cast<Problem*>(ctx);
        ++p.g_calls;
        if (p.g_calls == p.g_fail_at) {
            *ierr = -1;
            return;
        }
        p.roots(*t, y, gout);
    }
};

// One integration: arguments of the driver held in place between calls.
struct Integration {
    explicit Integration(Problem& problem, double t0, std::vector<double> y0)
        : p(problem), t(t0), y(std::move(y0)) {
        const int n = p.n;
        lrw = 22 + 3 * p.ng + n * std::max(16, n + 9);
        liw = 20 + n;
        rwork.assign(lrw + 64, 0.0);
        iwork.assign(liw + 64, 0);
        jroot.assign(std::max(p.ng, 1) + 4, 0);
        ng = p.ng;
        neq = p.n;
    }

    Problem& p;
    double t;
    std::vector<double> y;
    int itol = 1;
    std::vector<double> rtol{1e-8};
    std::vector<double> atol{1e-8};
    int istate = 1;
    int iopt = 0;
    int jt = 2;
    int lrw = 0;
    int liw = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;
    std::vector<int> jroot;
    int neq = 0;  // NEQ as passed; p.n unless a test changes it
    int ng = 0;   // NG as passed to dlsodar; p.ng unless a test changes it
    odepack::Lsoda_common_data state;

    int nst() const { return iwork[odepack::kIwNst - 1]; }
    int nfe() const { return iwork[odepack::kIwNfe - 1]; }
    int nje() const { return iwork[odepack::kIwNje - 1]; }
    int mused() const { return iwork[odepack::kIwMused - 1]; }
    int mcur() const { return iwork[odepack::kIwMcur - 1]; }
    double& rw(int i) { return rwork[i - 1]; }
    int& iw(int i) { return iwork[i - 1]; }

    // One call of dlsoda, or of dlsodar (with ng root functions) when the
    // problem has root functions or with_roots is set; returns ISTATE.
    int call(double tout, int itask, bool with_roots = false) {
        odepack::LsodaF f{&Problem::f_thunk, &p};
        odepack::LsodaJac jac{&Problem::jac_thunk, &p};
        if (p.ng > 0 || with_roots) {
            odepack::LsodaG g{&Problem::g_thunk, &p};
            odepack::dlsodar(f, &neq, y.data(), &t, &tout, &itol, rtol.data(), atol.data(), &itask,
                             &istate, &iopt, rwork.data(), &lrw, iwork.data(), &liw, jac, &jt, g,
                             &ng, jroot.data(), state);
        } else {
            odepack::dlsoda(f, &neq, y.data(), &t, &tout, &itol, rtol.data(), atol.data(), &itask,
                            &istate, &iopt, rwork.data(), &lrw, iwork.data(), &liw, jac, &jt,
                            state);
        }
        return istate;
    }
};

}  // namespace lsoda_test
