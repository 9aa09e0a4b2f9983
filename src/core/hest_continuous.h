// Kozachenko-Leonenko estimate of differential entropy.
#ifndef ARVEL_HEST_CONTINUOUS_H
#define ARVEL_HEST_CONTINUOUS_H

#include "CMatrix.h"

namespace arvel {

// H = M + log(n - 1) - psi(k) + log V_d in nats, for n = X.rows() samples of
// d = X.cols() dimensions, with M = calculateMlogRho(X, k) and V_d the volume
// of the d-dimensional unit ball. Needs n >= 1, d >= 1 and k >= 1; otherwise
// std::invalid_argument. k >= n is not refused (see calculateMlogRho).
double entkl(CMatrix& X, int k);

// The same, and with `local` given, the n local values, one per sample in
// sample order: the estimate's formula with the sum replaced by that
// sample's term t_i = log(rho_i^2),
//   h_i = ((d * t_i) * 0.5) + ((log(n - 1) - psi(k)) + log V_d),
// whose mean is H (to within rounding: H sums the t_i first).
double entkl(CMatrix& X, int k, double* local);

// Volume of the m-dimensional Euclidean unit ball, 2 pi^(m/2) / (m Gamma(m/2)),
// formed in that order with gammaf: 0 from m = 341 on, NaN once pi^(m/2)
// overflows too.
double unitBallVolume(int m);

}  // namespace arvel

#endif
