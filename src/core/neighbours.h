// The neighbour pass that every estimator shares: the k + 1-th nearest
// distance of every sample, from its own copy of the samples, a kd-tree
// over them and a search shared among worker threads. The metric is the
// one thing that differs between the Kozachenko-Leonenko estimators
// (Euclidean distance) and the KSG ones (max-norm): a policy that names the
// distance, the search, the tree's shape and the bounds one query's
// distance gives the next.
//
// A pass runs in three steps:
// - gatherColumns copies the columns it searches, sample by sample, scaled
//   by a power of two where the metric would overflow or underflow;
// - the tree's build moves those points into its leaf order: a leaf's
//   points, and the leaves that consecutive queries visit, then lie
//   together in memory, and the index's point order names the sample now
//   at each position;
// - the samples are searched in leaf order, where consecutive queries touch
//   the same nodes, a chunk of consecutive positions at a time by whichever
//   worker is free, each with its own result slots. Each result lands in
//   its sample's slot, so what the caller sums afterwards in sample order
//   does not depend on the number of workers.
#ifndef ARVEL_NEIGHBOURS_H
#define ARVEL_NEIGHBOURS_H

#include "CMatrix.h"
#include "kd/build.h"
#include "kd/euclideanSearch.h"
#include "kd/kthResultSets.h"
#include "kd/maxNormSearch.h"
#include "workers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace arvel {

// How the k + 1-th nearest distance of each sample is found: a tree search
// into k + 1 sorted slots (fastest for small k), a tree search into a
// buffer with periodic selection (O(1) per distance met, for larger k), or
// a scan of all n distances with a selection and no tree (when k + 1 is a
// large part of n). The result is the same bits whichever is used.
enum class NeighbourSearch { automatic, sortedSlots, selectedSlots, scan };

// The choice, as measured on uniform samples (arvel_bench methods): sorted
// slots while k + 1 is at most 64 in up to 4 dimensions, 256 in more; the
// scan once k + 1 is at least n / 4 in up to 4 dimensions, n / 16 in more,
// where the tree visits nearly every leaf; the buffer between.
const std::size_t kSortedUpToLow = 64;
const std::size_t kSortedUpToHigh = 256;
const std::size_t kScanFromPartLow = 4;
const std::size_t kScanFromPartHigh = 16;

// The method chosen for k, n samples and d dimensions.
NeighbourSearch neighbourSearchFor(std::size_t k, std::size_t n, std::size_t d);

// What one pass over a block of values found: a NaN, an infinity, and the
// largest magnitude of the finite values.
struct ValueScan {
    bool nan = false;
    bool infinite = false;
    double largest = 0.0;
};
ValueScan scanValues(const double* values, std::size_t count);

// The threads of a pass over n samples: at least 1, at most n.
unsigned clampThreads(unsigned threads, std::size_t n);

// The chunk of consecutive queries a worker takes at a time: small enough
// that 32 chunks fall to each thread, within [64, 4096].
std::size_t chunkSize(std::size_t n, unsigned threads);

// The columns `columns` (0-based) of samples, sample by sample: point i at
// [i * c, i * c + c) for c columns, each value times 2^shift (exactly).
std::vector<double> gatherColumns(const CMatrix& samples,
                                  const std::vector<int>& columns, int shift);

// The column numbers first, first + 1, ..., first + count - 1.
std::vector<int> columnRange(int first, int count);

// The Euclidean metric, on squared distances (no square root is taken in a
// search). A search that finds fewer than k + 1 points leaves DBL_MAX.
struct Euclidean {
    template <int D>
    using Searcher = kd::Searcher<D>;
    static constexpr double kNone = DBL_MAX;

    template <int D>
    static double distance(const double* a, const double* b, std::size_t d)
    {
        return kd::squaredDistance<D>(a, b, d);
    }
    // The most points of a leaf, and whether the tree takes the median
    // split (kd::Tree), by dimension: the sizes measured fastest (see
    // docs/performance.md). The search is exact whatever the shape.
    static std::size_t leafSize(std::size_t dims)
    {
        return dims <= 4 ? 10 : dims <= 6 ? 24 : dims < 8 ? 64 : 32;
    }
    static bool medianSplit(std::size_t dims) { return dims >= 8; }
    // Bounds on a query's k + 1-th squared distance from the previous
    // query's (previous) and the squared distance between the two queries
    // (step), by the triangle inequality on the distances themselves, with
    // a margin for rounding.
    static void bounds(double previous, double step, double& low, double& high)
    {
        const double s = std::sqrt(step);
        const double r = std::sqrt(previous);
        const double above = (r + s) * (1 + 1e-9);
        const double under = (r - s) * (1 - 1e-9);
        if (above * above < DBL_MAX) high = std::nextafter(above * above, DBL_MAX);
        if (under > 0.0) low = under * under;
    }
};

// The max-norm, the largest coordinate difference. A search that finds
// fewer than k + 1 points leaves +Inf, so that a distance that overflowed
// to +Inf is that of no neighbour found, which is what it is.
struct MaxNorm {
    template <int D>
    using Searcher = kd::MaxNormSearcher<D>;
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    template <int D>
    static double distance(const double* a, const double* b, std::size_t d)
    {
        return kd::maxNormDistance<D>(a, b, d);
    }
    static std::size_t leafSize(std::size_t dims) { return Euclidean::leafSize(dims); }
    static bool medianSplit(std::size_t dims) { return Euclidean::medianSplit(dims); }
    static void bounds(double previous, double step, double& low, double& high)
    {
        const double above = (previous + step) * (1 + 1e-9);
        const double under = (previous - step) * (1 - 1e-9);
        if (above < DBL_MAX) high = std::nextafter(above, kNone);
        if (under > 0.0) low = under;
    }
};

// Calls f(std::integral_constant<int, D>()) with D = d for d from 1 to 4,
// where the distance loops unroll, and D = -1 (d at run time) above.
template <class F>
void withDimension(std::size_t d, F&& f)
{
    switch (d) {
    case 1: f(std::integral_constant<int, 1>()); break;
    case 2: f(std::integral_constant<int, 2>()); break;
    case 3: f(std::integral_constant<int, 3>()); break;
    case 4: f(std::integral_constant<int, 4>()); break;
    default: f(std::integral_constant<int, -1>()); break;
    }
}

namespace detail {

// The k-th smallest (from 0) of the distances from query to all rows
// points, without a tree: the distances below low are counted, those in
// [low, high) gathered into band (rows slots), and the k-th is selected
// among them (std::nth_element) when it lies there; otherwise among all of
// them. Exact whatever the bounds: they only narrow the selection.
template <class Metric, int D>
double scanKth(const double* query, const double* points, std::size_t rows,
               std::size_t dims, std::size_t k, double low, double high,
               double* band)
{
    std::size_t below = 0, m = 0;
    const double* p = points;
    for (std::size_t j = 0; j < rows; ++j, p += dims) {
        const double dist = Metric::template distance<D>(query, p, dims);
        band[m] = dist;
        m += (dist >= low) & (dist < high);
        below += dist < low;
    }
    if (below > k || k >= below + m) {
        p = points;
        for (std::size_t j = 0; j < rows; ++j, p += dims)
            band[j] = Metric::template distance<D>(query, p, dims);
        below = 0;
        m = rows;
    }
    std::nth_element(band, band + (k - below), band + m);
    return band[k - below];
}

template <class Metric, int D, class Result>
void kthPass(std::vector<double>& points, std::size_t n, std::size_t dims,
             std::size_t k, unsigned threads, NeighbourSearch method,
             Result result)
{
    kd::Tree<D> tree(points.data(), n, dims, Metric::leafSize(dims),
                     Metric::medianSplit(dims));
    kd::buildTree(tree, points.data(), threads);
    const std::vector<std::uint32_t>& sample = kd::release::order(tree.index);

    const std::size_t capacity = k + 1;
    const bool sorted = method == NeighbourSearch::sortedSlots;
    const bool scan = method == NeighbourSearch::scan;
    Chunks chunks(n, chunkSize(n, threads), "search");
    runWorkers(threads, [&](WorkerFailure& failure) {
        std::vector<double> slots(sorted ? capacity : scan ? n : 2 * capacity);
        kd::SortedSlots few(capacity, slots.data(), Metric::kNone);
        kd::SelectedSlots many(capacity, slots.data(), Metric::kNone);
        typename Metric::template Searcher<D> searcher(tree.index, points.data());
        const double* base = points.data();
        std::size_t begin = 0, end = 0;
        double previous = 0.0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                const double* query = base + p * dims;
                double x;
                // The previous query's distance bounds this one's on both
                // sides. The bounds only narrow the search, which is
                // repeated without them should they be wrong.
                double low = 0.0, high = Metric::kNone;
                if (p > begin)
                    Metric::bounds(previous,
                                   Metric::template distance<D>(query, query - dims, dims),
                                   low, high);
                if (sorted) {
                    // A search that finds fewer than k + 1 points below
                    // the bound is repeated without it.
                    few.init(high);
                    searcher.search(query, few);
                    if (!few.full() && high != Metric::kNone) {
                        few.init();
                        searcher.search(query, few);
                    }
                    x = few.kth();
                    previous = x;
                } else if (scan) {
                    x = scanKth<Metric, D>(query, base, n, dims, k, low, high,
                                           slots.data());
                    previous = x;
                } else {
                    // A search that finds fewer than k + 1 points below
                    // the bound is repeated without it.
                    many.init(high);
                    searcher.search(query, many);
                    x = many.kth();
                    if (x == Metric::kNone && high != Metric::kNone) {
                        many.init();
                        searcher.search(query, many);
                        x = many.kth();
                    }
                    previous = x;
                }
                result(sample[p], x);
            }
    });
}

}  // namespace detail

// The k + 1-th smallest distance (k >= 0, k < n) under Metric from each of
// the n points of dims coordinates in points (as gatherColumns lays them
// out, finite) to the points, itself among them: result(i, x) is called
// once for each sample i, from the workers, with its distance x (squared
// for the Euclidean metric). The tree's build reorders points. The
// searches are shared among `threads` workers; method automatic takes
// neighbourSearchFor.
template <class Metric, class Result>
void kthNeighbourPass(std::vector<double>& points, std::size_t n,
                      std::size_t dims, std::size_t k, unsigned threads,
                      NeighbourSearch method, Result result)
{
    if (method == NeighbourSearch::automatic)
        method = neighbourSearchFor(k, n, dims);
    threads = clampThreads(threads, n);
    withDimension(dims, [&](auto D) {
        detail::kthPass<Metric, decltype(D)::value>(points, n, dims, k, threads,
                                                    method, result);
    });
}

}  // namespace arvel

#endif
