// The distance kernels of the searches: the squared Euclidean distance in
// the project's fixed grouping (and two of them at once on SSE2), and the
// max-norm distance. Every search, scan and count computes its distances
// here, so that each distance is the same double wherever it is computed.
#ifndef ARVEL_KD_DISTANCE_H
#define ARVEL_KD_DISTANCE_H

#include <cfloat>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace arvel {
namespace kd {

// The squared Euclidean distance from query a to point b, in the project's
// fixed grouping: the coordinates in blocks of four, each block's four squares
// summed left to right and the block then added, the rest one by one.
template <int D>
inline double squaredDistance(const double* a, const double* b, std::size_t d)
{
    if (D > 0) d = static_cast<std::size_t>(D);
    double result = 0.0;
    std::size_t j = 0;
    for (; j + 4 <= d; j += 4) {
        const double d0 = a[j] - b[j];
        const double d1 = a[j + 1] - b[j + 1];
        const double d2 = a[j + 2] - b[j + 2];
        const double d3 = a[j + 3] - b[j + 3];
        result += d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
    }
    for (; j < d; ++j) {
        const double d0 = a[j] - b[j];
        result += d0 * d0;
    }
    return result;
}

// Where doubles are SSE2 doubles (x86-64, or x86 with -mfpmath=sse), two
// points' squared distances are computed at once, one in each lane of a
// vector: each lane does the operations of squaredDistance above in the same
// order, so each is the same double. Not where doubles are x87 ones, whose
// excess precision the scalar code would have and the lanes would not.
#if (defined(__SSE2_MATH__) || defined(_M_X64)) && \
    !(defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0)
#define ARVEL_DISTANCE_PAIRS 1

// The squared distances from query a to points b and c, b's in the low lane.
template <int D>
inline __m128d squaredDistancePair(const double* a, const double* b,
                                   const double* c, std::size_t d)
{
    if (D > 0) d = static_cast<std::size_t>(D);
    __m128d result = _mm_setzero_pd();
    std::size_t j = 0;
    for (; j + 4 <= d; j += 4) {
        // (b[j], c[j]) and so on, from two unaligned loads of each point.
        const __m128d b01 = _mm_loadu_pd(b + j), c01 = _mm_loadu_pd(c + j);
        const __m128d b23 = _mm_loadu_pd(b + j + 2), c23 = _mm_loadu_pd(c + j + 2);
        const __m128d d0 = _mm_sub_pd(_mm_set1_pd(a[j]), _mm_unpacklo_pd(b01, c01));
        const __m128d d1 = _mm_sub_pd(_mm_set1_pd(a[j + 1]), _mm_unpackhi_pd(b01, c01));
        const __m128d d2 = _mm_sub_pd(_mm_set1_pd(a[j + 2]), _mm_unpacklo_pd(b23, c23));
        const __m128d d3 = _mm_sub_pd(_mm_set1_pd(a[j + 3]), _mm_unpackhi_pd(b23, c23));
        __m128d block = _mm_add_pd(_mm_mul_pd(d0, d0), _mm_mul_pd(d1, d1));
        block = _mm_add_pd(block, _mm_mul_pd(d2, d2));
        block = _mm_add_pd(block, _mm_mul_pd(d3, d3));
        result = _mm_add_pd(result, block);
    }
    for (; j < d; ++j) {
        const __m128d d0 = _mm_sub_pd(_mm_set1_pd(a[j]), _mm_set_pd(c[j], b[j]));
        result = _mm_add_pd(result, _mm_mul_pd(d0, d0));
    }
    return result;
}
#endif

// |a - b| rounded to a double. On the x87 unit (FLT_EVAL_METHOD 2) the
// difference is stored first, so that every comparison of a distance, in a
// search, a count or a bound, sees the same double.
inline double coordinateDistance(double a, double b)
{
#if FLT_EVAL_METHOD == 2
    const volatile double d = a - b;
    return std::fabs(d);
#else
    return std::fabs(a - b);
#endif
}

// The max-norm distance between a and b, of d coordinates (D if D > 0).
template <int D>
inline double maxNormDistance(const double* a, const double* b, std::size_t d)
{
    if (D > 0) d = static_cast<std::size_t>(D);
    double m = 0.0;
    for (std::size_t j = 0; j < d; ++j) {
        const double t = coordinateDistance(a[j], b[j]);
        m = t > m ? t : m;
    }
    return m;
}

}  // namespace kd
}  // namespace arvel

#endif
