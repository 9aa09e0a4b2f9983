// Special functions and the neighbour statistic of the Kozachenko-Leonenko
// estimators.
#ifndef ARVEL_UTILFUNCTIONS_H
#define ARVEL_UTILFUNCTIONS_H

#include "CMatrix.h"
#include "neighbours.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace arvel {

// Gamma function. 1e308 for x > 171 and at the poles 0, -1, -2, ...;
// NaN for NaN and for x below the 32-bit int range.
double gammaf(double x);

// Digamma function for x > 0; NaN for x <= 0 and for NaN.
double digamma(double x);

// (d / n) * sum over the samples of log(rho_i), where rho_i is the Euclidean
// distance from sample i to its k-th nearest other sample and a distance of
// exactly 0 contributes 0. n = X.rows() >= 1 samples, d = X.cols() >= 1
// dimensions, k >= 0; otherwise std::invalid_argument. A NaN anywhere in X
// gives NaN, otherwise an infinite value gives +Inf; neither builds a tree.
// Samples of extreme magnitude (2^509 or more, below 2^-400) are searched
// scaled by a power of two, so that their squared distances neither
// overflow nor underflow. For k >= n every sample contributes log(DBL_MAX),
// as a search that finds fewer than k + 1 points leaves the initial worst
// distance in slot k. The searches are shared among threadCount(n) threads
// (workers.h); the result is the same bits for every number of threads.
double calculateMlogRho(CMatrix& X, int k);

// The same with the given number of threads (0 counts as 1, and no more
// than one per sample are used).
double calculateMlogRho(CMatrix& X, int k, unsigned threads);

// calculateMlogRho with the given method (automatic: neighbourSearchFor).
// With `terms` given, it receives each sample's term, log(rho_i^2) (0 for a
// distance of 0), in sample order: n NaN for a NaN in X, n +Inf for an
// infinite value, n log(DBL_MAX) for k >= n. The sum is formed from those
// terms, in that order.
double calculateMlogRho(CMatrix& X, int k, unsigned threads,
                        NeighbourSearch method,
                        std::vector<double>* terms = nullptr);

// The statistic of calculateMlogRho from its terms (as it hands them out)
// taken in the order rows gives (null: in order), for d dimensions:
// ((d * S) / n) * 0.5, S their plain sum in that order.
double scaledLogSum(const std::vector<double>& terms, const std::uint32_t* rows,
                    int d);

}  // namespace arvel

#endif
