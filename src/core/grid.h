// The k + 1-th nearest max-norm distance of every point of a plane, from a
// uniform grid of square cells rather than a kd-tree: the points are
// sorted by cell (a counting sort, linear), and each query visits the
// rings of cells around its own, nearest ring first, until the k + 1-th
// distance found lies within the distance that every unvisited cell keeps
// from it. For k + 1 up to a few tens and the spread-out samples of the
// KSG estimators (1 + 1 columns, the commonest case), this is the fastest
// search measured here: no tree to build, and each query reads a few
// neighbouring cells that lie together in memory.
//
// The result is exact, the same bits as any other search: every distance
// is computed as kd::maxNormDistance computes it, and a ring's bound is a
// lower bound of the computed distances of the points beyond it, with a
// margin for the rounding of the cells' coordinates.
#ifndef ARVEL_GRID_H
#define ARVEL_GRID_H

#include <cstddef>
#include <vector>

namespace arvel {

// The largest k + 1 the grid takes, and the fewest points.
const std::size_t kGridMostSlots = 32;
const std::size_t kGridFewestPoints = 256;

// eps[i] = the k + 1-th smallest max-norm distance from point i of the n
// points (x, y interleaved, finite, coordinates below 2^1022 in magnitude)
// to the points, itself among them, for k + 1 <= kGridMostSlots, on
// `threads`. Returns false, and leaves eps alone, where the grid does not
// suit the points: too few of them, no spread in a coordinate, or cells so
// unevenly filled (clustered or heavy-tailed samples) that a tree is
// faster; the caller then searches a tree.
bool gridMaxNormKth(const std::vector<double>& points, std::size_t n,
                    std::size_t k, unsigned threads, std::vector<double>& eps);

}  // namespace arvel

#endif
