// The exact k-nearest-neighbour search under the Euclidean distance over a
// tree made by buildTree (build.h), after nanoflann's: the k + 1 nearest
// points of a query are found by descending first into the child on the
// query's side of the cut, then into the other child only if the box
// distance to it (kept incrementally, one dimension's term replaced at each
// cut) is within the current k + 1-th distance.
#ifndef ARVEL_KD_EUCLIDEANSEARCH_H
#define ARVEL_KD_EUCLIDEANSEARCH_H

#include "distance.h"
#include "index.h"
#include "alwaysInline.h"

#include <cstddef>

namespace arvel {
namespace kd {

// The exact k-nearest-neighbour search over a tree made by buildTree, for
// a query that is a point of the tree, with one bounds buffer kept from one
// query to the next. A leaf's points are read at their positions, which
// are in leaf order. Searchers of one tree may run on several threads: the
// tree is only read.
//
// ResultSet has worstDist(), the distance a point must be below to enter,
// and addPoint(dist, position), which returns false when the search is to
// stop. The positions it is given are positions in the points; the index's
// point order names their samples.
template <int D>
class Searcher {
public:
    using IndexT = Index<D>;
    using Node = typename IndexT::Node;

    Searcher(const IndexT& index, const double* points)
        : index_(index),
          pts_(points),
          dims_(static_cast<std::size_t>(release::dim(index)))
    {
        nanoflann::assign(bounds_, dims_, 0.0);
    }

    template <class ResultSet>
    void search(const double* query, ResultSet& result)
    {
        // A point of the tree lies in the root's bounding box, so every
        // bound, and their sum, starts at 0.
        for (std::size_t i = 0; i < dim(); ++i) bounds_[i] = 0.0;
        level(query, release::root(index_), 0.0, result);
    }

private:
    // The subtree of node, whose box is at squared distance mindistsq. One
    // call of level covers kUnrolled + 1 levels of the tree: step<U> has the
    // children's step<U - 1> inlined, and at step<0> the children are calls
    // of level again. The compiler inlines a recursive function into itself
    // only while the translation unit's growth allows it, and in the unit
    // that holds every estimator it stopped, which slowed the search down
    // (docs/performance.md); so the unrolling is written out here.
    static constexpr int kUnrolled = 2;

    template <class ResultSet>
    bool level(const double* query, const Node* node, double mindistsq,
               ResultSet& result)
    {
        return step<kUnrolled>(query, node, mindistsq, result);
    }

    template <int U, class ResultSet>
    ARVEL_ALWAYS_INLINE bool child(const double* query, const Node* node,
                                   double mindistsq, ResultSet& result)
    {
        if constexpr (U > 0)
            return step<U - 1>(query, node, mindistsq, result);
        else
            return level(query, node, mindistsq, result);
    }

    template <int U, class ResultSet>
    ARVEL_ALWAYS_INLINE bool step(const double* query, const Node* node,
                                  double mindistsq, ResultSet& result)
    {
        if (node->child1 == nullptr && node->child2 == nullptr) {
            // The worst distance as the leaf is entered: a leaf's points are
            // compared with it, as it stood then.
            const double worst = result.worstDist();
            const std::size_t right = node->node_type.lr.right;
            std::size_t i = node->node_type.lr.left;
            const double* p = pts_ + i * dim();
#ifdef ARVEL_DISTANCE_PAIRS
            // Two points at a time, those below worst taken in order; not in
            // 1 to 3 dimensions, where it was measured to gain nothing.
            const __m128d bound = _mm_set1_pd(worst);
            for (; (D < 0 || D > 3) && i + 2 <= right; i += 2, p += 2 * dim()) {
                const __m128d dist =
                    squaredDistancePair<D>(query, p, p + dim(), dim());
                const int below = _mm_movemask_pd(_mm_cmplt_pd(dist, bound));
                if (below == 0) continue;
                double two[2];
                _mm_storeu_pd(two, dist);
                if ((below & 1) && !result.addPoint(two[0], i)) return false;
                if ((below & 2) && !result.addPoint(two[1], i + 1)) return false;
            }
#endif
            for (; i < right; ++i, p += dim()) {
                const double dist = squaredDistance<D>(query, p, dim());
                if (dist < worst && !result.addPoint(dist, i)) return false;
            }
            return true;
        }
        const std::size_t idx =
            static_cast<std::size_t>(node->node_type.sub.divfeat);
        const double val = query[idx];
        const double diff1 = val - node->node_type.sub.divlow;
        const double diff2 = val - node->node_type.sub.divhigh;
        const Node* best;
        const Node* other;
        double cut;
        if ((diff1 + diff2) < 0) {
            best = node->child1;
            other = node->child2;
            cut = (val - node->node_type.sub.divhigh) *
                  (val - node->node_type.sub.divhigh);
        } else {
            best = node->child2;
            other = node->child1;
            cut = (val - node->node_type.sub.divlow) *
                  (val - node->node_type.sub.divlow);
        }
        if (!child<U>(query, best, mindistsq, result)) return false;
        const double dst = bounds_[idx];
        mindistsq = mindistsq + cut - dst;
        bounds_[idx] = cut;
        if (mindistsq <= result.worstDist() &&
            !child<U>(query, other, mindistsq, result))
            return false;
        bounds_[idx] = dst;
        return true;
    }

    std::size_t dim() const { return D > 0 ? static_cast<std::size_t>(D) : dims_; }

    const IndexT& index_;
    const double* pts_;
    std::size_t dims_;
    typename IndexT::distance_vector_t bounds_;
};

}  // namespace kd
}  // namespace arvel

#endif
