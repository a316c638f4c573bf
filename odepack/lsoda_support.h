// Support routines of the LSODA step core and drivers: the unit roundoff, a
// sum routine, the weighted norms and the error weights.
//
// Vectors are 1-based arrays of n doubles, matrices column by column.
//
// NaN: a NaN anywhere in the data makes every norm NaN (it is never skipped by
// the maximum). Callers write their acceptance tests as "norm <= bound", so a
// NaN never lets an error or convergence test pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace odepack {

// True when the n values at v are all finite; a value of a callback that is
// NaN or infinite has no sign and no size to work with.
inline bool allFinite(const double* v, std::int64_t n) {
    return std::all_of(v, v + std::max<std::int64_t>(n, 0), [](double x) { return std::isfinite(x); });
}

// dumach: the unit roundoff 2^-52.
double dumach();

// dumsum: *c = *a + *b.
void dumsum(double* a, double* b, double* c);

// dmnorm: max over i of |v(i)| * w(i); 0 when n < 1. With w the inverted
// error weights, a result of at most 1 means v is within the tolerances.
double dmnorm(int* n, double* v, double* w);

// dfnorm: the matrix norm of the n by n matrix a (leading dimension n)
// induced by dmnorm: max over i of w(i) * sum_j |a(i,j)| / w(j); 0 when n < 1.
double dfnorm(int* n, double* a, double* w);

// dbnorm: the same norm for a band matrix with ml sub- and mu super-diagonals,
// stored nra rows per column with element (i,j) in row i - j + mu + 1 of
// column j; 0 when n < 1.
double dbnorm(int* n, double* a, int* nra, int* ml, int* mu, double* w);

// dewset: ewt(i) = rtol_i * |ycur(i)| + atol_i for i = 1..n (not inverted).
//   itol 1: rtol, atol scalars; 2: atol per component; 3: rtol per component;
//   4: both per component; any other value acts as 1. n < 1 writes nothing.
void dewset(int* n, int* itol, double* rtol, double* atol, double* ycur, double* ewt);

}  // namespace odepack
