/*
 * Implements the LSODA support routines declared in the header: the unit roundoff, a sum through
 * pointers, the weighted max-norm of a vector and the two matrix norms it induces, and the error
 * weights. Each norm passes its component or row values through fold_max, so a NaN in any term
 * reaches the result. Arrays are read through FortranVector and FortranMatrix for 1-based
 * indexing.
 */
#include "lsoda_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fortran_vector.h"

namespace odepack {

namespace {

// Running maximum that keeps a NaN once it has seen one.
inline void fold_max(double& running, double value) {
    // The isnan test makes a NaN stick: once running is NaN, value > running is false for every
    // later value, so nothing replaces it.
    if (value > running || std::isnan(value)) running = value;
}

}  // namespace

double dumach() { return std::numeric_limits<double>::epsilon(); }

void dumsum(double* a, double* b, double* c) { *c = *a + *b; }

double dmnorm(int* n, double* v, double* w) {
    const int nn = *n;
    if (nn < 1) return 0.0;
    FortranVector<double> vv(v, nn), ww(w, nn);
    double vm = 0.0;
    for (int i = 1; i <= nn; ++i) fold_max(vm, std::fabs(vv(i)) * ww(i));
    return vm;
}

double dfnorm(int* n, double* a, double* w) {
    const int nn = *n;
    if (nn < 1) return 0.0;
    FortranVector<double> ww(w, nn);
    FortranMatrix<double> am(a, nn, nn);
    double an = 0.0;
    for (int i = 1; i <= nn; ++i) {
        double sum = 0.0;
        for (int j = 1; j <= nn; ++j) sum += std::fabs(am(i, j)) / ww(j);
        fold_max(an, sum * ww(i));
    }
    return an;
}

double dbnorm(int* n, double* a, int* nra, int* ml, int* mu, double* w) {
    const int nn = *n;
    if (nn < 1) return 0.0;
    const int rows = *nra, lower = *ml, upper = *mu;
    FortranVector<double> ww(w, nn);
    FortranMatrix<double> ab(a, rows, nn);
    double an = 0.0;
    for (int i = 1; i <= nn; ++i) {
        double sum = 0.0;
        // Clipping keeps j inside 1..n at the edges: with n = 5, ml = 1, mu = 2, row 1 visits
        // columns 1 to 3 and row 4 visits columns 3 to 5.
        const int jlo = std::max(i - lower, 1), jhi = std::min(i + upper, nn);
        // element (i,j) lies in row i - j + mu + 1 of column j
        for (int j = jlo; j <= jhi; ++j) sum += std::fabs(ab(i - j + upper + 1, j)) / ww(j);
        fold_max(an, sum * ww(i));
    }
    return an;
}

void dewset(int* n, int* itol, double* rtol, double* atol, double* ycur, double* ewt) {
    const int nn = *n;
    if (nn < 1) return;
    FortranVector<double> y(ycur, nn), e(ewt, nn);
    const bool rtol_per_component = *itol == 3 || *itol == 4;
    const bool atol_per_component = *itol == 2 || *itol == 4;
    for (int i = 1; i <= nn; ++i) {
        // itol 1 reads only rtol[0] and atol[0]; an itol outside 1..4 selects neither
        // per-component branch and so acts as 1.
        const double r = rtol_per_component ? rtol[i - 1] : rtol[0];
        const double at = atol_per_component ? atol[i - 1] : atol[0];
        e(i) = r * std::fabs(y(i)) + at;
    }
}

}  // namespace odepack
