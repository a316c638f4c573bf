// Error weights, their reciprocals and the weighted root-mean-square norm:
// ddawts, dinvwt, ddwnrm.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ddaskr_step.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranVector;

void ddawts(int* neq, int* iwt, double* rtol, double* atol, double* y, double* wt, double* /*ruser*/,
            int* /*iuser*/) {
    const int n = *neq;
    if (n < 1) return;
    const bool vector = *iwt != 0;
    const FortranVector<double> rt(rtol, vector ? n : 1);
    const FortranVector<double> at(atol, vector ? n : 1);
    const FortranVector<double> yv(y, n);
    const FortranVector<double> w(wt, n);
    for (int i = 1; i <= n; ++i) {
        const int k = vector ? i : 1;
        w(i) = rt(k) * std::abs(yv(i)) + at(k);
    }
}

void dinvwt(int* neq, double* wt, int* ier) {
    const int n = *neq;
    *ier = 0;
    if (n < 1) return;
    const FortranVector<double> w(wt, n);
    for (int i = 1; i <= n; ++i) {
        // A weight that is not a finite positive number (from a non-finite Y
        // or tolerance) is as unusable as a zero one.
        if (!(w(i) > 0.0 && w(i) <= std::numeric_limits<double>::max())) {
            *ier = i;
            return;
        }
    }
    for (int i = 1; i <= n; ++i) w(i) = 1.0 / w(i);
}

double ddwnrm(int* neq, double* v, double* w, double* /*ruser*/, int* /*iuser*/) {
    const int n = *neq;
    if (n <= 0) return 0.0;
    const FortranVector<double> vv(v, n);
    const FortranVector<double> wv(w, n);
    double vmax = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double term = std::abs(vv(i) * wv(i));
        // A non-finite term makes the norm NaN, which passes no test.
        if (!(term <= std::numeric_limits<double>::max())) return std::numeric_limits<double>::quiet_NaN();
        vmax = std::max(vmax, term);
    }
    if (vmax <= 0.0) return 0.0;
    // Scaled by the largest term so that no square overflows.
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) {
        const double scaled = (vv(i) * wv(i)) / vmax;
        sum += scaled * scaled;
    }
    return vmax * std::sqrt(sum / n);
}

}  // namespace daskr
