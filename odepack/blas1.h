// The reference BLAS level-1 routines (LP64 Fortran symbols) used by the
// legacy integrators: the DASKR routines with their LU factorisation, and the
// LSODAR driver's move of the history array. Every argument by address.
#pragma once

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
int idamax_(const int* n, const double* x, const int* incx);
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
}
