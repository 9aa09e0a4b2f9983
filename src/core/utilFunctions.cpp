#include "utilFunctions.h"

#include "neighbours.h"
#include "rounded.h"
#include "workers.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace arvel {

// Gamma function, after Zhang and Jin's GAMMA routine.
// Method: for integer x, the product (x - 1)!; otherwise the argument is
// reduced into (0, 1) by the recurrence (for |x| > 1), 1/Gamma(z) is summed
// from its 25-term power series about 0 by Horner's rule, and for x < -1 the
// reflection formula is applied.
// Domain: x >= INT_MIN. 1e308 (not Inf) for x > 171 and at the poles
// 0, -1, -2, ...; gammaf(171) is 170! by 169 products. NaN for NaN and for x
// below INT_MIN, where the reduction would run for too long.
// Accuracy, measured against mpmath at 50 digits (tests/core): exact at the
// integers up to 23 and within 6 ulp at the larger ones; at non-integers
// within 2 ulp up to 20.5 and 9 ulp up to 171 (one rounding per reduction
// step); within 1 ulp on the reflection path down to -20.5.
double gammaf(double x)
{
    static const double g[25] = {
        1.0,
        0.5772156649015329,
        -0.6558780715202538,
        -0.0420026350340952,
        0.1665386113822915,
        -0.0421977345555443,
        -0.009621971527877,
        0.007218943246663,
        -0.0011651675918591,
        -0.0002152416741149,
        0.0001280502823882,
        -2.01348547807e-05,
        -1.2504934821e-06,
        1.133027232e-06,
        -2.056338417e-07,
        6.116095e-09,
        5.0020075e-09,
        -1.1812746e-09,
        1.043427e-10,
        7.7823e-12,
        -3.6968e-12,
        5.1e-13,
        -2.06e-14,
        -5.4e-15,
        1.4e-15,
    };
    const double pi = 3.141592653589793;

    if (x > 171.0) return 1e308;
    if (!(x >= static_cast<double>(INT_MIN)))
        return std::numeric_limits<double>::quiet_NaN();

    double ga;
    if (x == static_cast<double>(static_cast<int>(x))) {
        if (x > 0.0) {
            ga = 1.0;
            for (int i = 2; static_cast<double>(i) < x; ++i)
                ga = ga * static_cast<double>(i);
        } else {
            ga = 1e308;
        }
    } else {
        double r = 1.0;
        double z;
        if (std::fabs(x) > 1.0) {
            z = std::fabs(x);
            const int m = static_cast<int>(z);
            for (int j = 1; j <= m; ++j)
                r = r * (z - static_cast<double>(j));
            z = z - static_cast<double>(m);
        } else {
            z = x;
        }
        double gr = g[24];
        for (int j = 23; j >= 0; --j)
            gr = gr * z + g[j];
        ga = 1.0 / (gr * z);
        if (std::fabs(x) > 1.0) {
            ga = ga * r;
            if (x < 0.0)
                ga = -pi / ((x * ga) * std::sin(pi * x));
        }
    }
    return ga;
}

// Digamma function.
// Method: the recurrence psi(x) = psi(x + 1) - 1/x lifts x to 7 or more, then
// the asymptotic series in y = x - 1/2,
//   psi(x) ~ log y + 1/(24 y^2) - 7/(960 y^4) + 31/(8064 y^6)
//            - 127/(30720 y^8),
// is summed left to right.
// Domain: x > 0. NaN for x <= 0 (the poles and the negative axis, which the
// estimators never reach) and for NaN; +Inf for +Inf.
// Accuracy, measured against mpmath (tests/core): the truncated series is
// about 5.28e-11 below psi at every integer from 1 to 7 (all of them are
// evaluated at y = 6.5) and 2.54e-11 below at the half-integers under 7; the
// error falls to 1.3e-11 at 8 and stays below 1e-15 relative from 18 to 1e6.
double digamma(double x)
{
    const double c1 = 0.041666666666666664;   // 1/24
    const double c2 = 0.007291666666666667;   // 7/960
    const double c3 = 0.0038442460317460315;  // 31/8064
    const double c4 = 0.004134114583333333;   // 127/30720

    if (!(x > 0.0)) return std::numeric_limits<double>::quiet_NaN();

    double s = 0.0;
    while (x < 7.0) {
        s = s - 1.0 / x;
        x = x + 1.0;
    }
    x = x - 0.5;
    const double t = 1.0 / x;
    const double t2 = t * t;
    const double t4 = t2 * t2;
    double p = std::log(x) + c1 * t2;
    p = p - c2 * t4;
    p = p + (c3 * t4) * t2;
    p = p - (c4 * t4) * t4;
    return s + p;
}

double calculateMlogRho(CMatrix& X, int k)
{
    return calculateMlogRho(X, k, threadCount(X.rows() > 0 ? static_cast<std::size_t>(X.rows()) : 0));
}

double calculateMlogRho(CMatrix& X, int k, unsigned threads)
{
    return calculateMlogRho(X, k, threads, NeighbourSearch::automatic);
}

double calculateMlogRho(CMatrix& X, int k, unsigned threads,
                        NeighbourSearch method, std::vector<double>* terms)
{
    const int n = X.rows();
    const int d = X.cols();
    if (n < 1 || d < 1 || k < 0 || X.data == nullptr ||
        static_cast<long long>(n) * d > INT_MAX)
        throw std::invalid_argument(
            "calculateMlogRho: needs at least one sample, one dimension "
            "and k >= 0");

    // A kd-tree split on NaN coordinates need not terminate, and infinite
    // coordinates give infinite or NaN distances; neither reaches the tree.
    // An infinite coordinate puts a sample at infinite distance from the
    // others, so the mean log distance is +Inf.
    const std::size_t count =
        static_cast<std::size_t>(n) * static_cast<std::size_t>(d);
    const ValueScan values = scanValues(X.data, count);
    const auto sameTerm = [terms, n](double term) {
        if (terms != nullptr) terms->assign(static_cast<std::size_t>(n), term);
    };
    if (values.nan) {
        sameTerm(std::numeric_limits<double>::quiet_NaN());
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (values.infinite) {
        sameTerm(std::numeric_limits<double>::infinity());
        return std::numeric_limits<double>::infinity();
    }
    const double largest = values.largest;

    double S = 0.0;
    if (k >= n) {
        // Fewer than k + 1 points: slot k keeps its initial value DBL_MAX.
        const double term = std::log(DBL_MAX);
        sameTerm(term);
        for (int i = 0; i < n; ++i) S = S + term;
        return ((static_cast<double>(d) * S) / static_cast<double>(n)) * 0.5;
    }

    // Squared distances overflow once coordinates reach about 2^509 (less
    // in many dimensions), and lose their digits to underflow for samples
    // of very small magnitude. Such samples are searched scaled by 2^-e,
    // exactly, into [0.5, 1), and each log squared distance gets 2e log 2
    // back. Every other sample set is searched as it is.
    int e = 0;
    std::frexp(largest, &e);
    int bits = 0;
    while ((d >> bits) != 0) ++bits;
    const bool rescale = largest != 0.0 && (e > (1020 - bits) / 2 || e < -400);
    const int shift = -e;
    const double logScale =
        rescale ? static_cast<double>(2 * e) * 0.6931471805599453 : 0.0;

    std::vector<double> own;
    std::vector<double>& t = terms != nullptr ? *terms : own;
    t.assign(static_cast<std::size_t>(n), 0.0);
    {
        std::vector<double> points =
            gatherColumns(X, columnRange(0, d), rescale ? shift : 0);
        kthNeighbourPass<Euclidean>(
            points, static_cast<std::size_t>(n), static_cast<std::size_t>(d),
            static_cast<std::size_t>(k), threads, method,
            [&t, logScale](std::uint32_t i, double x) {
                t[i] = (x == 0.0) ? 0.0 : std::log(x) + logScale;
            });
    }
    return scaledLogSum(t, nullptr, d);
}

double scaledLogSum(const std::vector<double>& terms, const std::uint32_t* rows,
                    int d)
{
    // Each partial sum is stored, so that every build (the x87 unit's
    // too) rounds alike wherever the loop is compiled.
    double S = 0.0;
    const std::size_t n = terms.size();
    if (rows == nullptr)
        for (std::size_t i = 0; i < n; ++i) S = rounded(S + terms[i]);
    else
        for (std::size_t i = 0; i < n; ++i) S = rounded(S + terms[rows[i]]);
    return rounded(((static_cast<double>(d) * S) / static_cast<double>(n)) * 0.5);
}

}  // namespace arvel
