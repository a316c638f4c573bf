// The Illinois-modified secant search for the first sign change of several
// functions in an interval, by reverse communication: the common part of the
// root finders of LSODAR (droots) and DASKR (dkroots). The two differ only in
// where the search keeps its state between calls and in the flags they
// report per function, which the caller supplies.
#pragma once

#include <algorithm>
#include <cmath>

#include "fortran_vector.h"

namespace odepack {

// +1 or -1 by the sign bit, so that a negative zero counts as negative.
inline int signOf(double v) { return std::signbit(v) ? -1 : 1; }

inline bool anyZero(const FortranVector<double>& v) {
    for (int i = 1; i <= v.size(); ++i) {
        if (v(i) == 0.0) return true;
    }
    return false;
}

// The fraction of a step h by which the start check steps past a function
// that is zero at the initial point: a tenth, or hmin when that is more.
// The check is made at that fraction of the first step meant to be tried,
// or again at that fraction of the first step taken when that step ended
// short of the first point.
inline double startFraction(double h, double hmin) { return std::max(hmin / std::abs(h), 0.1); }

// The search state carried from one call to the next.
struct IllinoisState {
    double& alpha;  // weight of the secant step
    double& x2;     // the last trial point
    int& imax;      // function chosen for the secant step
    int& last;      // end replaced last: 1 the right end x1, 0 the left end x0
};

// How the search ended, for the caller's flags.
enum class RootKind {
    SignChange,  // a root at x1: some function changes sign over [x0, x1] or vanishes at x1
    ZeroAtEnd,   // no sign change, but some function is zero at x1
};

// Whether g went to zero between g0 and g1: zero at the end, not at the
// start. A function zero at the start of a search (one left zero at the
// point the search starts from) that is still zero has not moved.
inline bool becameZero(double g0, double g1) { return g1 == 0.0 && g0 != 0.0; }

// g0 = gnew, where the search moves its left end on. A function zero at
// both ends has not moved: its zero keeps the sign it had, the side it is
// known to leave towards, rather than whichever sign its new value happens
// to carry.
inline void moveValuesOn(const FortranVector<double>& g0, const FortranVector<double>& gnew) {
    for (int i = 1; i <= g0.size(); ++i) {
        if (g0(i) != 0.0 || gnew(i) != 0.0) g0(i) = gnew(i);
    }
}

// The function with the largest |gnew/(gnew - g0)| among those that change
// sign between g0 and gnew (the first wins a tie), or 0 when none does; zero
// reports whether some gnew became exactly zero. The ratio can round to 0
// (the difference overflows, or gnew is tiny beside g0): such a sign change
// still counts.
inline int largestSignChange(const FortranVector<double>& g0, const FortranVector<double>& gnew, bool& zero) {
    int imax = 0;
    double tmax = 0.0;
    zero = false;
    for (int i = 1; i <= g0.size(); ++i) {
        if (gnew(i) == 0.0) {
            zero = zero || g0(i) != 0.0;
        } else if (signOf(g0(i)) != signOf(gnew(i))) {
            const double t2 = std::abs(gnew(i) / (gnew(i) - g0(i)));
            if (imax == 0 || t2 > tmax) {
                tmax = t2;
                imax = i;
            }
        }
    }
    return imax;
}

// One call of the search over ng functions (argument meanings as droots).
// markRoots(kind, g0, g1) writes the caller's flags when a root is reported
// (jflag 2: RootKind::SignChange, jflag 3: RootKind::ZeroAtEnd), with g0 and
// g1 the values at the ends of the final interval.
template <class MarkRoots>
void illinoisSearch(int ng, double hmin, int* jflag, double* x0, double* x1, double* g0p, double* g1p,
                    double* gxp, double* x, IllinoisState s, MarkRoots markRoots) {
    const FortranVector<double> g0(g0p, std::max(ng, 0));
    const FortranVector<double> g1(g1p, std::max(ng, 0));
    const FortranVector<double> gx(gxp, std::max(ng, 0));

    // The sign change is bracketed by [x0, x1] to within hmin: report x1.
    auto reportRoot = [&] {
        *jflag = 2;
        *x = *x1;
        for (int i = 1; i <= ng; ++i) gx(i) = g1(i);
        markRoots(RootKind::SignChange, g0, g1);
    };

    if (*jflag != 1) {
        // Start of a search: is there a sign change between x0 and x1 at all?
        s.imax = 0;
        if (ng < 1) {
            *x = *x1;
            *jflag = 4;
            return;
        }
        bool zroot = false;
        s.imax = largestSignChange(g0, g1, zroot);
        if (s.imax == 0) {
            *x = *x1;
            for (int i = 1; i <= ng; ++i) gx(i) = g1(i);
            if (zroot) {
                markRoots(RootKind::ZeroAtEnd, g0, g1);
                *jflag = 3;
            } else {
                *jflag = 4;
            }
            return;
        }
        // A bracket no wider than the resolution (an empty one included)
        // holds the sign change to within it already: no trial point could
        // lie inside it at the distance kept from its ends.
        if (!(std::abs(*x1 - *x0) > hmin)) {
            reportRoot();
            return;
        }
        s.last = 1;
        s.alpha = 1.0;
    } else {
        // Continuation: gx = g(X2). Keep the half of the interval holding
        // the first sign change.
        const int imxold = s.imax;
        bool zroot = false;
        s.imax = largestSignChange(g0, gx, zroot);
        const int nxlast = s.last;
        if (s.imax > 0) {
            *x1 = s.x2;
            for (int i = 1; i <= ng; ++i) g1(i) = gx(i);
            s.last = 1;
        } else {
            s.imax = imxold;
            if (zroot) {
                *x1 = s.x2;
                for (int i = 1; i <= ng; ++i) g1(i) = gx(i);
                reportRoot();
                return;
            }
            moveValuesOn(g0, gx);
            *x0 = s.x2;
            s.last = 0;
        }
        if (std::abs(*x1 - *x0) <= hmin) {
            reportRoot();
            return;
        }
        // Illinois modification: when the same end is replaced twice in a
        // row, the value at the end that stays put counts half as much.
        if (nxlast != s.last) {
            s.alpha = 1.0;
        } else if (s.last == 1) {
            s.alpha *= 0.5;
        } else {
            s.alpha *= 2.0;
        }
    }

    // Secant trial point, kept at least half of hmin away from both ends.
    // With values near the largest double the secant formula can overflow to
    // inf/inf; the midpoint then keeps the trial point inside the bracket, so
    // that every trial narrows it and the search ends.
    const int im = s.imax;
    double x2 = *x1 - (*x1 - *x0) * g1(im) / (g1(im) - s.alpha * g0(im));
    if (!std::isfinite(x2)) x2 = *x0 + 0.5 * (*x1 - *x0);
    const double fracint = std::abs(*x1 - *x0) / hmin;
    const double fracsub = (fracint <= 5.0) ? 0.5 / fracint : 0.1;
    if (std::abs(x2 - *x0) < 0.5 * hmin) x2 = *x0 + fracsub * (*x1 - *x0);
    if (std::abs(*x1 - x2) < 0.5 * hmin) x2 = *x1 - fracsub * (*x1 - *x0);
    // Every trial point lies strictly inside the bracket; where rounding
    // puts it on an end or beyond, the midpoint, and where not even that
    // lies between the ends, the bracket cannot be narrowed: root at x1.
    const auto inside = [&](double t) { return (*x0 < t && t < *x1) || (*x1 < t && t < *x0); };
    if (!inside(x2)) x2 = *x0 + 0.5 * (*x1 - *x0);
    if (!inside(x2)) {
        reportRoot();
        return;
    }
    s.x2 = x2;
    *jflag = 1;
    *x = x2;
}

}  // namespace odepack
