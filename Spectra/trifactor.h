// trifactor.h - LU factorisation in place by Crout's method with scaled partial pivoting (double).
#pragma once

// trifactor: factors the nord x nord matrix held by columns in amat (element (i,j), 1-based, at
// amat[(i-1) + (j-1)*ndim]) into the unit lower factor L (strict lower part, multipliers) and U
// (diagonal and upper part) of the row-permuted matrix.
//   amat   (in/out) the matrix; on return both factors
//   nord   (in)     order of the system, 1..100; above 100 the run ends with status 1 and a
//                   message on standard error (textio::abend); below 1 only parity is set
//   ndim   (in)     leading dimension of amat (>= nord)
//   iperm  (out)    iperm[j-1] = the row exchanged with row j at step j (j itself when none)
//   parity (out)    +1.0 or -1.0 for an even or odd number of exchanges
// A row of zeros writes " Singular matrix detected in TRIFACTOR." on standard output and the
// factorisation carries on; zero pivots are replaced by 1.0e-20.  The row-scale table lives for
// the whole run; the routine is not reentrant.
void trifactor(double* amat, int nord, int ndim, int* iperm, double& parity);
