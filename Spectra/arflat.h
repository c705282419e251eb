// arflat.h - autoregressive prediction-error (prewhitening) filter fitted to one piece of samples.
#pragma once

// Highest order arflat fits: the size of its normal equations.
inline constexpr int kMaxArOrder = 48;

// arflat: fits a prediction filter of order tau to x(1..n) by least squares (covariance method on the
// demeaned samples) and replaces the piece by its prediction errors.  The samples and the results
// are reals; the mean, the sums, the solve and the predictions are computed in double precision,
// because the normal equations of real broadband records are too badly conditioned for single.
//   n     (in)     number of samples in x
//   x     (in/out) x[0..n-1]; on return demeaned, and from sample tau+1 on the prediction errors
//                  (the first tau samples stay demeaned but unfiltered)
//   b     (out)    b[0..tau-1] = -a(1..tau) as doubles, the taps after the leading 1 of the
//                  prediction-error filter (1, b(1), ..., b(tau)); nothing beyond b[tau-1] is written
//   tau   (in/out) order of the fit; an order above kMaxArOrder (48) is lowered to it and the
//                  caller sees it; an order below 0 is fitted as 0 (mean removal only) and left
//                  as given
//   cor   (out)    share of the energy of samples tau+1..n explained by the prediction
//   rms   (out)    root mean square of the prediction errors
//   dmean (out)    mean of the piece, removed before the fit and not added back
// Singular normal equations (for instance an all-zero piece) write one warning record on standard
// error and leave the coefficients as the back-substitution left them; cor and rms are then not
// meaningful.  A piece with no more than tau samples has no prediction equation: it gives that
// warning too and nothing outside x[0..n-1] is read.  The working tables live for the whole run;
// the routine is not reentrant.
void arflat(int n, float* x, double* b, int& tau, float& cor, float& rms, float& dmean);
