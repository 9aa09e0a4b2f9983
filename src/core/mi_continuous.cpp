#include "mi_continuous.h"

#include "hest_continuous.h"
#include "rounded.h"
#include "utilFunctions.h"
#include "workers.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace arvel {

double mikl(CMatrix& X, CMatrix& Y, CMatrix& XY, int k)
{
    return mikl(X, Y, XY, k, nullptr);
}

double miklConstant(int n, int d, int k)
{
    const double psi = digamma(static_cast<double>(k));
    const double V = unitBallVolume(d);
    const double VXY = unitBallVolume(2 * d);
    const double L = std::log((V * V) / VXY);
    const double nm1 = static_cast<double>(n - 1);
    return rounded((std::log(nm1) - psi) + L);
}

double mikl(CMatrix& X, CMatrix& Y, CMatrix& XY, int k, double* local)
{
    const int n = X.rows();
    const int d = X.cols();
    if (k < 1)
        throw std::invalid_argument("mikl: k must be at least 1");
    if (d < 1 || d > INT_MAX / 2 || Y.rows() != n || Y.cols() != d ||
        XY.rows() != n || XY.cols() != 2 * d)
        throw std::invalid_argument(
            "mikl: X and Y must be n x d and XY n x 2d");

    const double constant = miklConstant(n, d, k);

    const unsigned threads = threadCount(static_cast<std::size_t>(n));
    double MX = 0.0, MY = 0.0, MXY = 0.0;
    if (local == nullptr) {
        // The joined samples first: the largest of the three searches then
        // starts on an empty heap, and the two smaller ones fit into what
        // it leaves, so the peak is that of the one search of X | Y.
        MXY = calculateMlogRho(XY, k, threads);
        MX = calculateMlogRho(X, k, threads);
        MY = calculateMlogRho(Y, k, threads);
    } else {
        // Each space's terms join the local values as they come, in the
        // grouping of the estimate, so that one search's terms are held at
        // a time.
        const auto join = [local](const std::vector<double>& t, double columns,
                                  int sign) {
            for (std::size_t i = 0; i < t.size(); ++i) {
                const double m = rounded((columns * t[i]) * 0.5);
                local[i] = sign > 0 ? local[i] + m : local[i] - m;
            }
        };
        std::vector<double> t;
        for (int i = 0; i < n; ++i) local[i] = constant;
        MX = calculateMlogRho(X, k, threads, NeighbourSearch::automatic, &t);
        join(t, static_cast<double>(d), 1);
        MY = calculateMlogRho(Y, k, threads, NeighbourSearch::automatic, &t);
        join(t, static_cast<double>(d), 1);
        MXY = calculateMlogRho(XY, k, threads, NeighbourSearch::automatic, &t);
        join(t, static_cast<double>(2 * d), -1);
    }
    // The grouping fixes the last bits of the result.
    return miklCombine(constant, MX, MY, MXY);
}

double miklCombine(double constant, double MX, double MY, double MXY)
{
    // The statistics may come from registers wider than a double (the x87
    // unit's): each is rounded first, as a stored one would be.
    MX = rounded(MX);
    MY = rounded(MY);
    MXY = rounded(MXY);
    return rounded(rounded(rounded(constant + MX) + MY) - MXY);
}

}  // namespace arvel
