// Direction tests in time: where t lies against another time, seen in the
// direction of integration (the sign of H), written as the sign of a
// product. Forming the product itself would underflow to 0 when both
// factors are tiny (times and steps around 1e-160 and below), which reads
// as "reached" and ends a call short of TOUT.
#pragma once

#include <cmath>

namespace odepack {

// The sign of a * b: -1, 0 or 1, or NaN when either factor is NaN (so that
// every comparison with it fails, as with the product).
inline double signOfProduct(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return a * b;
    if (a == 0.0 || b == 0.0) return 0.0;
    return std::signbit(a) == std::signbit(b) ? 1.0 : -1.0;
}

}  // namespace odepack
