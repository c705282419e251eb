// trisolve.h - solution of a linear system from the LU factors left by trifactor (double).
#pragma once

// trisolve: solves A x = b with the factors and row exchanges that trifactor left, by forward and
// back substitution.  The factors are not changed, so one factorisation serves any number of
// right-hand sides.
//   amat  (in)     factors from trifactor, by columns with leading dimension ndim
//   nord  (in)     order of the system (nothing happens when nord < 1)
//   ndim  (in)     leading dimension of amat
//   iperm (in)     row exchanges from trifactor, nord entries
//   bvec  (in/out) bvec[0..nord-1]: the right-hand side, on return the solution
void trisolve(const double* amat, int nord, int ndim, const int* iperm, double* bvec);
