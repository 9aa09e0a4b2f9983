/*
 * Helpers for the shared neighbour pass: the choice of search method, one scan for NaN, infinity
 * and the largest finite magnitude, bounds on threads and chunk sizes, and copying chosen columns
 * into contiguous points scaled exactly by 2^shift.
 */
#include "neighbours.h"

#include <algorithm>
#include <cmath>

namespace arvel {

NeighbourSearch neighbourSearchFor(std::size_t k, std::size_t n, std::size_t d)
{
    const bool low = d <= 4;
    // The division truncates. For example, k = 3, n = 16 and d = 2 give 4 >= 16 / 4, so the scan
    // is chosen, while k = 2 gives sortedSlots.
    if (k + 1 >= n / (low ? kScanFromPartLow : kScanFromPartHigh))
        return NeighbourSearch::scan;
    if (k + 1 <= (low ? kSortedUpToLow : kSortedUpToHigh))
        return NeighbourSearch::sortedSlots;
    return NeighbourSearch::selectedSlots;
}

ValueScan scanValues(const double* values, std::size_t count)
{
    ValueScan scan;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = values[i];
        if (std::isnan(v)) {
            scan.nan = true;
        } else if (std::isinf(v)) {
            scan.infinite = true;
        } else {
            scan.largest = std::max(scan.largest, std::fabs(v));
        }
    }
    return scan;
}

unsigned clampThreads(unsigned threads, std::size_t n)
{
    if (threads < 1) threads = 1;
    // With n = 0 this returns 0, despite the line above.
    if (threads > n) threads = static_cast<unsigned>(n);
    return threads;
}

std::size_t chunkSize(std::size_t n, unsigned threads)
{
    // For n = 10^6 and 8 threads, 10^6 / 256 = 3906, which lies inside the bounds.
    return std::min<std::size_t>(
        4096, std::max<std::size_t>(64, n / (32 * std::size_t{threads})));
}

std::vector<double> gatherColumns(const CMatrix& samples,
                                  const std::vector<int>& columns, int shift)
{
    const std::size_t n = static_cast<std::size_t>(samples.rows());
    const std::size_t c = columns.size();
    std::vector<double> points(n * c);
    for (std::size_t j = 0; j < c; ++j) {
        // Each column holds its n values one after another, and the copy interleaves them so that
        // point i's coordinates lie together.
        const double* column =
            samples.data + static_cast<std::size_t>(columns[j]) * n;
        double* out = points.data() + j;
        for (std::size_t i = 0; i < n; ++i)
            out[i * c] = shift == 0 ? column[i] : std::ldexp(column[i], shift);
    }
    return points;
}

std::vector<int> columnRange(int first, int count)
{
    std::vector<int> c(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) c[static_cast<std::size_t>(j)] = first + j;
    return c;
}

}  // namespace arvel
