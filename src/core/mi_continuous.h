// Kozachenko-Leonenko estimate of mutual information.
#ifndef ARVEL_MI_CONTINUOUS_H
#define ARVEL_MI_CONTINUOUS_H

#include "CMatrix.h"

namespace arvel {

// I = H(X) + H(Y) - H(X,Y) in nats, each entropy estimated as by entkl with
// the same n and k:
//   I = log(n - 1) - psi(k) + log(V_d^2 / V_2d) + M_X + M_Y - M_XY.
// X and Y are n x d, XY is n x 2d with row i of X followed by row i of Y.
// Needs n >= 1, 1 <= d <= INT_MAX / 2, k >= 1 and those shapes; otherwise
// std::invalid_argument.
double mikl(CMatrix& X, CMatrix& Y, CMatrix& XY, int k);

// The same, and with `local` given, the n local values in sample order: the
// estimate's formula with each sum replaced by that sample's term,
//   i_i = ((((log(n - 1) - psi(k)) + L) + m_X(i)) + m_Y(i)) - m_XY(i),
// m(i) = (c * t_i) * 0.5 for a space of c columns and t_i = log(rho_i^2)
// there, whose mean is I (to within rounding: I sums each space's terms
// first). The three searches then run in the order X, Y, X | Y, so that
// the local values are all that is held besides one search's terms.
double mikl(CMatrix& X, CMatrix& Y, CMatrix& XY, int k, double* local);

// The constant of the estimate for n samples of d dimensions in X and in Y:
// (log(n - 1) - psi(k)) + log(V_d^2 / V_2d).
double miklConstant(int n, int d, int k);

// The estimate from its constant and the three statistics, in its grouping:
// ((constant + M_X) + M_Y) - M_XY, each step rounded to a double.
double miklCombine(double constant, double MX, double MY, double MXY);

}  // namespace arvel

#endif
