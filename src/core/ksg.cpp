#include "ksg.h"

#include "neighbours.h"
#include "rounded.h"
#include "workers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>

namespace arvel {

namespace {

// Whether every value of m is finite: a NaN or infinite value makes the
// estimate NaN, and reaches no tree.
bool isFinite(const CMatrix& m)
{
    const ValueScan scan = scanValues(
        m.data, static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols()));
    return !scan.nan && !scan.infinite;
}

}  // namespace

// Digamma function at the positive integers.
// Method: psi(1) ... psi(16) from a table of the values rounded once to
// double (mpmath, 50 digits); from 17 on the asymptotic series
//   psi(x) ~ log x - 1/(2x) - 1/(12x^2) + 1/(120x^4) - 1/(252x^6)
//            + 1/(240x^8) - 1/(132x^10),
// whose next term is below 4e-17 at x = 17, with the terms after log x
// summed by Horner's rule in 1/x^2 and subtracted from it once.
// Domain: n >= 1 (every count and sample count); NaN below.
// Accuracy, measured against mpmath at 50 digits (tests/core): exact in
// the table, within 1 ulp from 17 to 2^31 - 1.
double digammaInteger(long long n)
{
    static const double table[16] = {
        -0.5772156649015329,  // psi(1) = -gamma
        0.42278433509846713,  0.9227843350984671,  1.2561176684318005,
        1.5061176684318005,   1.7061176684318005,  1.8727843350984672,
        2.01564147795561,     2.14064147795561,    2.251752589066721,
        2.351752589066721,    2.442661679975812,   2.5259950133091453,
        2.6029180902322224,   2.6743466616607936,  2.7410133283274605,
    };
    if (n < 1) return std::numeric_limits<double>::quiet_NaN();
    if (n <= 16) return table[n - 1];
    const double x = static_cast<double>(n);
    const double t = 1.0 / x;
    const double t2 = t * t;
    double s = 1.0 / 132.0;
    s = 1.0 / 240.0 - t2 * s;
    s = 1.0 / 252.0 - t2 * s;
    s = 1.0 / 120.0 - t2 * s;
    s = 1.0 / 12.0 - t2 * s;
    const double tail = rounded(0.5 * t + t2 * s);
    return rounded(std::log(x) - tail);
}

namespace {

// The strict counts within eps over the d-dimensional points, d >= 2, by
// range counts in a tree of them. The sample itself is within any positive
// eps and is taken off.
template <int D>
void countsInTree(std::vector<double>& points, std::size_t n, std::size_t d,
                  const std::vector<double>& eps, unsigned threads,
                  std::vector<std::uint32_t>& counts)
{
    kd::Tree<D> tree(points.data(), n, d, MaxNorm::leafSize(d),
                     MaxNorm::medianSplit(d));
    kd::buildTree(tree, points.data(), threads);
    const std::vector<std::uint32_t>& sample = kd::release::order(tree.index);
    Chunks chunks(n, chunkSize(n, threads), "counts");
    runWorkers(threads, [&](WorkerFailure& failure) {
        const kd::MaxNormSearcher<D> searcher(tree.index, points.data());
        std::size_t begin = 0, end = 0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                const std::uint32_t s = sample[p];
                const std::size_t within =
                    searcher.countWithin(points.data() + p * d, eps[s]);
                counts[s] = within == 0
                                ? 0u
                                : static_cast<std::uint32_t>(within - 1);
            }
    });
}

// The strict counts within eps in one dimension, from a sorted copy of the
// column. The computed distance |v - x| only grows as v moves away from x
// in sorted order, so the values within eps of the value at position p are
// a run of positions around p; its ends are found by galloping out from p
// and then bisecting.
void countsInLine(const double* column, std::size_t n, int shift,
                  const std::vector<double>& eps, unsigned threads,
                  std::vector<std::uint32_t>& counts)
{
    std::vector<std::pair<double, std::uint32_t>> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = {shift == 0 ? column[i] : std::ldexp(column[i], shift),
                     static_cast<std::uint32_t>(i)};
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = sorted[i].first;

    Chunks chunks(n, chunkSize(n, threads), "counts");
    runWorkers(threads, [&](WorkerFailure& failure) {
        std::size_t begin = 0, end = 0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                const std::uint32_t s = sorted[p].second;
                const double e = eps[s];
                if (!(0.0 < e)) {
                    counts[s] = 0;
                    continue;
                }
                const double x = values[p];
                const auto within = [&](std::size_t q) {
                    return kd::coordinateDistance(values[q], x) < e;
                };
                // Lowest position within: within(lo) holds, within(out)
                // fails, or out is "before 0".
                std::size_t lo = p, step = 1;
                bool bounded = false;
                std::size_t out = 0;
                while (lo > 0) {
                    const std::size_t q = lo > step ? lo - step : 0;
                    if (!within(q)) {
                        out = q;
                        bounded = true;
                        break;
                    }
                    lo = q;
                    step *= 2;
                }
                if (bounded)
                    while (lo - out > 1) {
                        const std::size_t m = out + (lo - out) / 2;
                        if (within(m)) lo = m; else out = m;
                    }
                // Highest position within.
                std::size_t hi = p;
                step = 1;
                bounded = false;
                while (hi + 1 < n) {
                    const std::size_t q = n - 1 - hi > step ? hi + step : n - 1;
                    if (!within(q)) {
                        out = q;
                        bounded = true;
                        break;
                    }
                    hi = q;
                    step *= 2;
                }
                if (bounded)
                    while (out - hi > 1) {
                        const std::size_t m = hi + (out - hi) / 2;
                        if (within(m)) hi = m; else out = m;
                    }
                counts[s] = static_cast<std::uint32_t>(hi - lo);
            }
    });
}

}  // namespace

double CompensatedSum::value() const { return rounded(sum_ + carry_); }

void CompensatedSum::add(double x)
{
    x = rounded(x);
    const double t = rounded(sum_ + x);
    if (std::fabs(sum_) >= std::fabs(x))
        carry_ = rounded(carry_ + rounded(rounded(sum_ - t) + x));
    else
        carry_ = rounded(carry_ + rounded(rounded(x - t) + sum_));
    sum_ = t;
}

void maxNormStatistics(const CMatrix& samples, int k,
                       const std::vector<std::vector<int>>& marginals,
                       unsigned threads, std::vector<double>& eps,
                       std::vector<std::vector<std::uint32_t>>& counts)
{
    maxNormStatistics(samples, k, marginals, threads, NeighbourSearch::automatic,
                      eps, counts);
}

void maxNormStatistics(const CMatrix& samples, int k,
                       const std::vector<std::vector<int>>& marginals,
                       unsigned threads, NeighbourSearch method,
                       std::vector<double>& eps,
                       std::vector<std::vector<std::uint32_t>>& counts)
{
    const int rows = samples.rows();
    const int cols = samples.cols();
    if (rows < 2 || cols < 1 || k < 1 || k >= rows || samples.data == nullptr)
        throw std::invalid_argument(
            "maxNormStatistics: needs n >= 2 samples, a column and 1 <= k < n");
    for (const std::vector<int>& m : marginals)
        for (const int j : m)
            if (j < 0 || j >= cols)
                throw std::invalid_argument("maxNormStatistics: no such column");
    threads = clampThreads(threads, static_cast<std::size_t>(rows));
    const std::size_t n = static_cast<std::size_t>(rows);

    // Coordinates of 2^1022 or more are searched divided by 4: differences
    // then never overflow, nor do the sums and spans of the tree's build,
    // which would otherwise split such sets one point at a time. Dividing
    // by a power of two is exact and keeps every comparison of distances,
    // except in the last bits of subnormal values in such a set.
    const double largest =
        scanValues(samples.data, n * static_cast<std::size_t>(cols)).largest;
    const int shift = largest >= 0x1p1022 ? -2 : 0;

    eps.assign(n, 0.0);
    {
        std::vector<double> points = gatherColumns(samples, columnRange(0, cols), shift);
        kthNeighbourPass<MaxNorm>(points, n, static_cast<std::size_t>(cols),
                                  static_cast<std::size_t>(k), threads, method,
                                  [&eps](std::uint32_t i, double x) { eps[i] = x; });
    }

    counts.assign(marginals.size(), std::vector<std::uint32_t>());
    for (std::size_t s = 0; s < marginals.size(); ++s) {
        const std::vector<int>& m = marginals[s];
        std::vector<std::uint32_t>& c = counts[s];
        c.assign(n, 0u);
        if (m.size() == 1) {
            countsInLine(samples.data + static_cast<std::size_t>(m[0]) * n, n,
                         shift, eps, threads, c);
            continue;
        }
        std::vector<double> points = gatherColumns(samples, m, shift);
        const std::size_t d = m.size();
        withDimension(d, [&](auto D) {
            countsInTree<decltype(D)::value>(points, n, d, eps, threads, c);
        });
    }
}

double miksg(const CMatrix& XY, int dx, int k)
{
    return miksg(XY, dx, k,
                 threadCount(XY.rows() > 0 ? static_cast<std::size_t>(XY.rows()) : 0));
}

namespace {

// The mean of the n local values, each handed to `local` (when given) and
// summed in sample order by CompensatedSum.
template <class Term>
double meanOfLocal(std::size_t n, double* local, Term term)
{
    CompensatedSum S;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = rounded(term(i));
        if (local != nullptr) local[i] = v;
        S.add(v);
    }
    return rounded(S.value() / static_cast<double>(n));
}

// NaN for the estimate and for every local value.
double notANumber(std::size_t n, double* local)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (local != nullptr)
        for (std::size_t i = 0; i < n; ++i) local[i] = nan;
    return nan;
}

}  // namespace

double miksg(const CMatrix& XY, int dx, int k, unsigned threads, double* local)
{
    const int n = XY.rows();
    const int d = XY.cols();
    if (n < 2 || dx < 1 || dx >= d || k < 1 || k >= n)
        throw std::invalid_argument(
            "miksg: needs n >= 2, 1 <= dx < columns and 1 <= k < n");
    if (!isFinite(XY)) return notANumber(static_cast<std::size_t>(n), local);

    std::vector<double> eps;
    std::vector<std::vector<std::uint32_t>> counts;
    maxNormStatistics(XY, k, {columnRange(0, dx), columnRange(dx, d - dx)},
                      threads, eps, counts);
    const double constant = rounded(digammaInteger(k) + digammaInteger(n));
    return meanOfLocal(eps.size(), local, [&](std::size_t i) {
        return constant - rounded(digammaInteger(counts[0][i] + 1LL) +
                                  digammaInteger(counts[1][i] + 1LL));
    });
}

double cmiksg(const CMatrix& XYZ, int dx, int dy, int k)
{
    return cmiksg(XYZ, dx, dy, k,
                  threadCount(XYZ.rows() > 0 ? static_cast<std::size_t>(XYZ.rows()) : 0));
}

double cmiksg(const CMatrix& XYZ, int dx, int dy, int k, unsigned threads,
              double* local)
{
    const int n = XYZ.rows();
    const int d = XYZ.cols();
    if (n < 2 || dx < 1 || dy < 1 || dx >= d - dy || k < 1 || k >= n)
        throw std::invalid_argument(
            "cmiksg: needs n >= 2, dx, dy >= 1, dx + dy < columns and "
            "1 <= k < n");
    if (!isFinite(XYZ)) return notANumber(static_cast<std::size_t>(n), local);

    const int dz = d - dx - dy;
    std::vector<int> xz = columnRange(0, dx);
    std::vector<int> yz = columnRange(dx, dy);
    const std::vector<int> z = columnRange(dx + dy, dz);
    xz.insert(xz.end(), z.begin(), z.end());
    yz.insert(yz.end(), z.begin(), z.end());
    std::vector<double> eps;
    std::vector<std::vector<std::uint32_t>> counts;
    maxNormStatistics(XYZ, k, {xz, yz, z}, threads, eps, counts);
    const double constant = digammaInteger(k);
    return meanOfLocal(eps.size(), local, [&](std::size_t i) {
        const double pair = rounded(digammaInteger(counts[0][i] + 1LL) +
                                    digammaInteger(counts[1][i] + 1LL));
        return constant - rounded(pair - digammaInteger(counts[2][i] + 1LL));
    });
}

}  // namespace arvel
