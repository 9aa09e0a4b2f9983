/*
 * Kozachenko-Leonenko entropy: calculateMlogRho yields the distance term M, and per-sample terms
 * when local is asked for, and entkl adds one constant, log(n - 1) - psi(k) + log V_d, to the
 * total and to each local value.
 */
#include "hest_continuous.h"

#include "rounded.h"
#include "utilFunctions.h"
#include "workers.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace arvel {

double unitBallVolume(int m)
{
    const double pi = 3.141592653589793;
    const double h = 0.5 * static_cast<double>(m);
    // For m = 2, h = 1 and the volume is 2 pi / (2 Gamma(1)) = pi.
    return (2.0 * std::pow(pi, h)) / (static_cast<double>(m) * gammaf(h));
}

double entkl(CMatrix& X, int k) { return entkl(X, k, nullptr); }

double entkl(CMatrix& X, int k, double* local)
{
    const int n = X.rows();
    const int d = X.cols();
    if (k < 1)
        throw std::invalid_argument("entkl: k must be at least 1");

    std::vector<double> terms;
    const double M = calculateMlogRho(
        X, k, threadCount(n > 0 ? static_cast<std::size_t>(n) : 0),
        NeighbourSearch::automatic, local != nullptr ? &terms : nullptr);
    const double psi = digamma(static_cast<double>(k));
    const double V = unitBallVolume(d);
    // With n = 1 this is 0, and log(0) makes the constant negative infinity.
    const double nm1 = static_cast<double>(n - 1);
    // The grouping fixes the last bits of the result.
    const double constant = (std::log(nm1) - psi) + std::log(V);
    if (local != nullptr)
        for (std::size_t i = 0; i < terms.size(); ++i)
            local[i] = rounded((static_cast<double>(d) * terms[i]) * 0.5) + constant;
    return M + constant;
}

}  // namespace arvel
