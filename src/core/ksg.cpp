#include "ksg.h"

#include "grid.h"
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

// The query to make at each position of a structure's points, so that
// the queries go in the order of the positions, where consecutive queries
// touch the same nodes: query i asks about the point of row rows[i] (a
// permutation), row names the row at each position. Without rows, query i
// asks about row i, and the rows at the positions are the queries.
const std::vector<std::uint32_t>& queriesByPosition(
    const std::vector<std::uint32_t>& row, const std::uint32_t* rows,
    std::vector<std::uint32_t>& query)
{
    if (rows == nullptr) return row;
    const std::size_t n = row.size();
    std::vector<std::uint32_t> position(n);
    for (std::size_t p = 0; p < n; ++p) position[row[p]] = static_cast<std::uint32_t>(p);
    query.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        query[position[rows[i]]] = static_cast<std::uint32_t>(i);
    return query;
}

// The strict counts within eps over a tree of d-dimensional points, d >= 2.
// The queried point itself is within any positive eps and is taken off.
template <int D>
class TreeSpace final : public CountSpace::Structure {
public:
    TreeSpace(std::vector<double> points, std::size_t n, std::size_t d,
              unsigned threads)
        : points_(std::move(points)),
          n_(n),
          d_(d),
          tree_(points_.data(), n, d, MaxNorm::leafSize(d), MaxNorm::medianSplit(d))
    {
        kd::buildTree(tree_, points_.data(), threads);
    }

    void count(const std::vector<double>& eps, const std::uint32_t* rows,
               unsigned threads, std::vector<std::uint32_t>& counts) const override
    {
        std::vector<std::uint32_t> mapped;
        const std::vector<std::uint32_t>& query =
            queriesByPosition(kd::release::order(tree_.index), rows, mapped);
        Chunks chunks(n_, chunkSize(n_, threads), "counts");
        runWorkers(threads, [&](WorkerFailure& failure) {
            const kd::MaxNormSearcher<D> searcher(tree_.index, points_.data());
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end))
                for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                    const std::uint32_t s = query[p];
                    const std::size_t within =
                        searcher.countWithin(points_.data() + p * d_, eps[s]);
                    counts[s] = within == 0 ? 0u
                                            : static_cast<std::uint32_t>(within - 1);
                }
        });
    }

private:
    std::vector<double> points_;
    std::size_t n_, d_;
    kd::Tree<D> tree_;
};

// The strict counts within eps in one dimension, from a sorted copy of the
// column. The computed distance |v - x| only grows as v moves away from x
// in sorted order, so the values within eps of the value at position p are
// a run of positions around p; its ends are found by galloping out from p
// and then bisecting.
class LineSpace final : public CountSpace::Structure {
public:
    LineSpace(const double* column, std::size_t n, int shift) : n_(n)
    {
        std::vector<std::pair<double, std::uint32_t>> sorted(n);
        for (std::size_t i = 0; i < n; ++i)
            sorted[i] = {shift == 0 ? column[i] : std::ldexp(column[i], shift),
                         static_cast<std::uint32_t>(i)};
        std::sort(sorted.begin(), sorted.end());
        values_.resize(n);
        row_.resize(n);
        for (std::size_t p = 0; p < n; ++p) {
            values_[p] = sorted[p].first;
            row_[p] = sorted[p].second;
        }
    }

    void count(const std::vector<double>& eps, const std::uint32_t* rows,
               unsigned threads, std::vector<std::uint32_t>& counts) const override
    {
        std::vector<std::uint32_t> mapped;
        const std::vector<std::uint32_t>& query = queriesByPosition(row_, rows, mapped);
        const std::size_t n = n_;
        const std::vector<double>& values = values_;
        Chunks chunks(n, chunkSize(n, threads), "counts");
        runWorkers(threads, [&](WorkerFailure& failure) {
            std::size_t begin = 0, end = 0;
            while (chunks.next(failure, begin, end))
                for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                    const std::uint32_t s = query[p];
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

private:
    std::size_t n_;
    std::vector<double> values_;
    std::vector<std::uint32_t> row_;
};

}  // namespace

CountSpace::CountSpace(const CMatrix& samples, const std::vector<int>& columns,
                       int shift, unsigned threads)
{
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    threads = clampThreads(threads, n);
    if (columns.size() == 1) {
        structure_.reset(new LineSpace(
            samples.data + static_cast<std::size_t>(columns[0]) * n, n, shift));
        return;
    }
    const std::size_t d = columns.size();
    std::vector<double> points = gatherColumns(samples, columns, shift);
    withDimension(d, [&](auto D) {
        structure_.reset(new TreeSpace<decltype(D)::value>(std::move(points), n,
                                                             d, threads));
    });
}

CountSpace::~CountSpace() = default;

void CountSpace::count(const std::vector<double>& eps, const std::uint32_t* rows,
                       unsigned threads, std::vector<std::uint32_t>& counts) const
{
    counts.assign(eps.size(), 0u);
    structure_->count(eps, rows, clampThreads(threads, eps.size()), counts);
}

int maxNormShift(const CMatrix& samples)
{
    // Coordinates of 2^1022 or more are searched divided by 4: differences
    // then never overflow, nor do the sums and spans of the tree's build,
    // which would otherwise split such sets one point at a time. Dividing
    // by a power of two is exact and keeps every comparison of distances,
    // except in the last bits of subnormal values in such a set.
    const double largest =
        scanValues(samples.data, static_cast<std::size_t>(samples.rows()) *
                                     static_cast<std::size_t>(samples.cols()))
            .largest;
    return largest >= 0x1p1022 ? -2 : 0;
}

void maxNormDistances(const CMatrix& samples, int k, unsigned threads,
                      NeighbourSearch method, int shift, std::vector<double>& eps)
{
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    const int cols = samples.cols();
    eps.assign(n, 0.0);
    std::vector<double> points = gatherColumns(samples, columnRange(0, cols), shift);
    // A plane of spread-out samples is searched fastest on a grid (grid.h).
    if (cols == 2 && method == NeighbourSearch::automatic &&
        gridMaxNormKth(points, n, static_cast<std::size_t>(k), clampThreads(threads, n), eps))
        return;
    kthNeighbourPass<MaxNorm>(points, n, static_cast<std::size_t>(cols),
                              static_cast<std::size_t>(k),
                              clampThreads(threads, n), method,
                              [&eps](std::uint32_t i, double x) { eps[i] = x; });
}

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
    const int shift = maxNormShift(samples);
    maxNormDistances(samples, k, threads, method, shift, eps);
    counts.assign(marginals.size(), std::vector<std::uint32_t>());
    for (std::size_t s = 0; s < marginals.size(); ++s)
        CountSpace(samples, marginals[s], shift, threads)
            .count(eps, nullptr, threads, counts[s]);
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
