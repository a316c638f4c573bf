// Dense and banded LU factorisation and solve of DASKR's iteration matrix:
// Gaussian elimination with partial pivoting, column by column, the pivot the
// first element of largest magnitude, the factors overwriting the matrix.
//
// Storage (1-based, column by column):
//   dense  A(i, j) at A(i + (j-1)*LDA), LDA >= N.
//   band   A(i, j), max(1, j-MU) <= i <= min(N, j+ML), in row M + i - j of
//          column j of ABD, M = ML + MU + 1, LDA >= 2*ML + MU + 1. Rows 1..ML
//          are work space for the fill-in; the factorisation zeroes what it uses.
// After a factorisation the array holds U (band: rows 1..M, U(k,k) in row M)
// and the negated multipliers of the unit lower factor below it (band: rows
// M+1..M+ML). IPVT(k) is the row (of the full matrix) interchanged with row k
// at stage k; IPVT(N) = N.
//
// INFO from the factorisations: 0 when every pivot is nonzero; otherwise the
// index of the last stage with an exactly zero pivot (the elimination goes on
// past it), or N when U(N,N) is zero. A nonzero INFO means a solve would
// divide by zero; the callers never solve then. No argument is validated.
#pragma once

namespace daskr {

// dgefa: factors the dense N x N matrix A (leading dimension LDA) in place.
void dgefa(double* a, int* lda, int* n, int* ipvt, int* info);

// dgesl: overwrites B with the solution of A x = b (JOB = 0) or of
// trans(A) x = b (any other JOB), A and IPVT as left by dgefa.
void dgesl(double* a, int* lda, int* n, int* ipvt, double* b, int* job);

// dgbfa: factors the band matrix ABD (ML sub-, MU super-diagonals) in place.
void dgbfa(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, int* info);

// dgbsl: as dgesl, for the factors left by dgbfa.
void dgbsl(double* abd, int* lda, int* n, int* ml, int* mu, int* ipvt, double* b, int* job);

}  // namespace daskr
