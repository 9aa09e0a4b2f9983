// The kd-tree's index: a nanoflann index over a block of points, which
// Arvel's own code builds (build.h) and searches (euclideanSearch.h,
// maxNormSearch.h).
//
// The tree's algorithm is nanoflann's (BSD licence; see THIRD-PARTY-NOTICES
// at the root), and so is the index that holds it: its nodes, their pool,
// the point order and the root's bounding box.
#ifndef ARVEL_KD_INDEX_H
#define ARVEL_KD_INDEX_H

#include "nanoflannRelease.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace arvel {
namespace kd {

// n points of d doubles, point i at data[i * d ... i * d + d - 1]: the
// dataset adaptor of the index. D > 0 fixes d when compiling, so that the
// distance loops unroll; D = -1 takes it at run time. Points are named by
// 32-bit indices: the sample counts are below 2^31.
template <int D>
struct Points {
    const double* data;
    std::size_t count;
    std::size_t dims;

    std::size_t dim() const { return D > 0 ? static_cast<std::size_t>(D) : dims; }
    std::size_t kdtree_get_point_count() const { return count; }
    double kdtree_get_pt(std::uint32_t i, std::size_t j) const
    {
        return data[j + i * dim()];
    }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        return false;
    }
};

template <int D>
using Index = nanoflann::KDTreeSingleIndexAdaptor<
    nanoflann::L2_Adaptor<double, Points<D>, double, std::uint32_t>, Points<D>,
    D, std::uint32_t>;

// The index over points, not yet built; buildTree builds it, with the
// middle split described above or, when median is set, the median split:
// a node is cut in the dimension in which its points spread the most (the
// first at a tie), at the median of up to kMedianSample of its values there,
// taken at even steps through the node's points.
template <int D>
struct Tree {
    Tree(const double* data, std::size_t count, std::size_t dims,
         std::size_t leafMax, bool medianSplit = false)
        : median(medianSplit),
          points{data, count, dims},
          index(static_cast<int>(dims), points,
                nanoflann::KDTreeSingleIndexAdaptorParams(
                    leafMax,
                    nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex))
    {
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    bool median;
    Points<D> points;
    Index<D> index;
    // The node pools of the subtrees built on other threads; their nodes
    // live as long as the index's own.
    std::deque<nanoflann::PooledAllocator> pools;
};

}  // namespace kd
}  // namespace arvel

#endif
