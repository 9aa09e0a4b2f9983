#include "grid.h"

#include "kd/build.h"
#include "kd/distance.h"
#include "kd/maxNormSearch.h"
#include "kd/kthResultSets.h"
#include "neighbours.h"
#include "workers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace arvel {

namespace {

// The most points a cell may hold before the grid gives way to a tree; the
// points a cell of the central half of the samples is cut to hold; and the
// most rings a query visits before it is left to a tree (an outlier of
// heavy-tailed samples, whose neighbours lie many cells away).
const std::size_t kMostInCell = 48;
const double kPointsPerCell = 2.0;
const std::size_t kMostRings = 32;

// The median and the spread between the quartiles of one coordinate, of
// at most 4096 of the points taken at a fixed stride: the cells' size only
// sets the speed, never the result.
void quartiles(const std::vector<double>& points, std::size_t n, int c,
               double& median, double& spread)
{
    const std::size_t stride = n / 4096 + 1;
    std::vector<double> v;
    v.reserve(n / stride + 1);
    for (std::size_t i = 0; i < n; i += stride)
        v.push_back(points[2 * i + static_cast<std::size_t>(c)]);
    n = v.size();
    const auto at = [&](std::size_t q) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(q), v.end());
        return v[q];
    };
    const double low = at(n / 4);
    const double high = at(3 * n / 4);
    median = at(n / 2);
    spread = high - low;
}

}  // namespace

bool gridMaxNormKth(const std::vector<double>& points, std::size_t n,
                    std::size_t k, unsigned threads, std::vector<double>& eps)
{
    const std::size_t capacity = k + 1;
    if (n < kGridFewestPoints || capacity > kGridMostSlots || n > 0xffffffffu)
        return false;

    // Square cells sized so that the box between the quartiles of both
    // coordinates, which holds about a quarter of the samples, has about
    // two points a cell; at most 2 sqrt(n) cells a side, centred on the
    // medians, the points beyond falling in the border cells.
    double mx = 0.0, my = 0.0, sx = 0.0, sy = 0.0;
    quartiles(points, n, 0, mx, sx);
    quartiles(points, n, 1, my, sy);
    if (!(sx > 0.0) || !(sy > 0.0)) return false;
    const double w = std::sqrt(sx) * std::sqrt(sy / (0.25 * static_cast<double>(n) / kPointsPerCell));
    const double inv = 1.0 / w;
    if (!(w > 0.0) || !std::isfinite(w) || !std::isfinite(inv)) return false;
    const double most = std::floor(2.0 * std::sqrt(static_cast<double>(n)));
    double xmin = points[0], xmax = points[0], ymin = points[1], ymax = points[1];
    for (std::size_t i = 1; i < n; ++i) {
        xmin = std::min(xmin, points[2 * i]);
        xmax = std::max(xmax, points[2 * i]);
        ymin = std::min(ymin, points[2 * i + 1]);
        ymax = std::max(ymax, points[2 * i + 1]);
    }
    const double gx = std::min(most, std::floor((xmax - xmin) * inv) + 1.0);
    const double gy = std::min(most, std::floor((ymax - ymin) * inv) + 1.0);
    if (!(gx >= 1.0) || !(gy >= 1.0)) return false;
    const std::size_t Gx = static_cast<std::size_t>(gx);
    const std::size_t Gy = static_cast<std::size_t>(gy);
    // The grid's corner: the data's where they fit, else about the medians.
    const double x0 = gx < most ? xmin : mx - 0.5 * gx * w;
    const double y0 = gy < most ? ymin : my - 0.5 * gy * w;

    // The cell of each point: monotone in each coordinate, clamped to the
    // grid. A point beyond the grid lies farther than its border cell says,
    // which keeps every ring's bound a lower bound.
    const auto index = [](double v, double origin, double scale, std::size_t cells) {
        const double t = (v - origin) * scale;
        if (!(t > 0.0)) return std::size_t(0);
        if (t >= static_cast<double>(cells - 1)) return cells - 1;
        return static_cast<std::size_t>(t);
    };
    std::vector<std::uint32_t> cellOf(n);
    std::vector<std::uint32_t> start(Gx * Gy + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = index(points[2 * i + 1], y0, inv, Gy) * Gx +
                              index(points[2 * i], x0, inv, Gx);
        cellOf[i] = static_cast<std::uint32_t>(c);
        ++start[c + 1];
    }
    for (std::size_t c = 0; c < Gx * Gy; ++c) {
        if (start[c + 1] > kMostInCell) return false;
        start[c + 1] += start[c];
    }
    // Where the grid is cut short, the border cells gather the samples
    // beyond it, whose neighbours may lie many cells away: a tree suits
    // samples with more than a few such.
    if (gx == most || gy == most) {
        std::size_t border = 0;
        for (std::size_t x = 0; x < Gx; ++x)
            border += (start[x + 1] - start[x]) +
                      (Gy > 1 ? start[(Gy - 1) * Gx + x + 1] - start[(Gy - 1) * Gx + x] : 0);
        for (std::size_t y = 1; y + 1 < Gy; ++y)
            border += (start[y * Gx + 1] - start[y * Gx]) +
                      (Gx > 1 ? start[y * Gx + Gx] - start[y * Gx + Gx - 1] : 0);
        if (border > n / 64) return false;
    }
    std::vector<double> sorted(2 * n);
    std::vector<std::uint32_t> sample(n);
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t p = next[cellOf[i]]++;
            sorted[2 * p] = points[2 * i];
            sorted[2 * p + 1] = points[2 * i + 1];
            sample[p] = static_cast<std::uint32_t>(i);
        }
    }
    eps.assign(n, 0.0);

    // Every unvisited cell lies more than r cells from the query's in one
    // coordinate, so its points more than r w away, less the rounding of
    // the cells' coordinates (relative 1e-9 covers it up to 10^6 cells a
    // side).
    const double ringWidth = w * (1.0 - 1e-9);
    threads = threads == 0 ? 1 : threads;
    std::vector<char> left(n, 0);  // by position: left to the tree
    Chunks chunks(n, chunkSize(n, threads), "search");
    runWorkers(threads, [&](WorkerFailure& failure) {
        double slots[kGridMostSlots];
        kd::SortedSlots few(capacity, slots, std::numeric_limits<double>::infinity());
        std::size_t begin = 0, end = 0;
        while (chunks.next(failure, begin, end))
            for (std::size_t p = begin; p < end && goOn(failure, p - begin); ++p) {
                const double* q = sorted.data() + 2 * p;
                const std::size_t c = cellOf[sample[p]];
                const std::size_t cx = c % Gx, cy = c / Gx;
                few.init();
                bool goingOn = true;
                // The query's own gap to its cell's nearest edge, less the
                // rounding of the cell's coordinates, adds to every ring's
                // bound (none for a query in a border cell, which may lie
                // beyond it).
                double slack = 0.0;
                if (cx > 0 && cx + 1 < Gx && cy > 0 && cy + 1 < Gy) {
                    const double ox = (q[0] - x0) * inv - static_cast<double>(cx);
                    const double oy = (q[1] - y0) * inv - static_cast<double>(cy);
                    const double gap = std::min(std::min(ox, 1.0 - ox), std::min(oy, 1.0 - oy));
                    slack = std::max(0.0, gap - 1e-6) * ringWidth;
                }
                // The points of cells [lo, hi] of row y.
                const auto scan = [&](std::size_t y, std::size_t lo, std::size_t hi) {
                    const std::size_t from = start[y * Gx + lo], to = start[y * Gx + hi + 1];
                    for (std::size_t j = from; j < to && goingOn; ++j) {
                        const double d = kd::maxNormDistance<2>(q, sorted.data() + 2 * j, 2);
                        if (d < few.worstDist()) goingOn = few.addPoint(d, j);
                    }
                };
                for (std::size_t r = 0;; ++r) {
                    const std::size_t xlo = cx >= r ? cx - r : 0;
                    const std::size_t xhi = std::min(Gx - 1, cx + r);
                    const std::size_t ylo = cy >= r ? cy - r : 0;
                    const std::size_t yhi = std::min(Gy - 1, cy + r);
                    // The ring: its top and bottom rows whole, the rows
                    // between at their two ends.
                    if (cy >= r) scan(cy - r, xlo, xhi);
                    if (r > 0 && cy + r < Gy) scan(cy + r, xlo, xhi);
                    if (r > 0)
                        for (std::size_t y = ylo + (cy >= r); y + (cy + r < Gy) <= yhi && goingOn; ++y) {
                            if (cx >= r) scan(y, cx - r, cx - r);
                            if (cx + r < Gx) scan(y, cx + r, cx + r);
                        }
                    const bool all = xlo == 0 && ylo == 0 && xhi == Gx - 1 && yhi == Gy - 1;
                    if (!goingOn || all ||
                        (few.full() && few.kth() <= static_cast<double>(r) * ringWidth + slack))
                        break;
                    if (r == kMostRings) {
                        left[p] = 1;
                        break;
                    }
                }
                eps[sample[p]] = few.kth();
            }
    });

    // The queries left over, on a tree of all the points.
    std::vector<std::uint32_t> rest;
    for (std::size_t p = 0; p < n; ++p)
        if (left[p]) rest.push_back(sample[p]);
    if (rest.empty()) return true;
    std::vector<double> copy(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(2 * n));
    kd::Tree<2> tree(copy.data(), n, 2, MaxNorm::leafSize(2), MaxNorm::medianSplit(2));
    kd::buildTree(tree, copy.data(), threads);
    Chunks leftOver(rest.size(), chunkSize(rest.size(), threads), "search");
    runWorkers(threads, [&](WorkerFailure& failure) {
        double slots[kGridMostSlots];
        kd::SortedSlots few(capacity, slots, std::numeric_limits<double>::infinity());
        const kd::MaxNormSearcher<2> searcher(tree.index, copy.data());
        std::size_t begin = 0, end = 0;
        while (leftOver.next(failure, begin, end))
            for (std::size_t j = begin; j < end && goOn(failure, j - begin); ++j) {
                few.init();
                searcher.search(points.data() + 2 * rest[j], few);
                eps[rest[j]] = few.kth();
            }
    });
    return true;
}

}  // namespace arvel
