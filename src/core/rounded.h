// One value rounded to a double, on every floating-point unit.
#ifndef ARVEL_ROUNDED_H
#define ARVEL_ROUNDED_H

#include <cfloat>

namespace arvel {

// v rounded to a double. On the x87 unit (FLT_EVAL_METHOD 2) a value may
// be held in 80 bits, and rounded or not wherever the compiler spills it,
// which differs between builds of the same code; a value passed through
// here is stored, so that every build rounds alike.
inline double rounded(double v)
{
#if FLT_EVAL_METHOD == 2
    const volatile double r = v;
    return r;
#else
    return v;
#endif
}

}  // namespace arvel

#endif
