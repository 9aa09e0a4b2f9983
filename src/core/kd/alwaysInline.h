// ARVEL_ALWAYS_INLINE: a function the compiler must inline. The result
// sets' addPoint is called for every distance below the bound, from the
// innermost loop of a search, and the search's unrolled levels call each
// other; the compiler's own choice leaves them out of line in a search
// grown larger.
#ifndef ARVEL_KD_ALWAYSINLINE_H
#define ARVEL_KD_ALWAYSINLINE_H

#if defined(__GNUC__)
#define ARVEL_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define ARVEL_ALWAYS_INLINE __forceinline
#else
#define ARVEL_ALWAYS_INLINE inline
#endif

#endif
