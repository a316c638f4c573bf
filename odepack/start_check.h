// The start check of the root finders of LSODAR (drchek) and DASKR (dkrchek)
// after it has stepped past functions that are zero at the initial point.
//
// The check moves the start of the root search from tInit, where some
// functions vanish, a fraction of the first step ahead, so that those zeros
// are not taken for roots. A function that was not zero at tInit and has
// another sign at the moved start has a root in the stretch that was
// stepped over, and a search from the moved start would never see it. The
// start then moves only as far as the left end of the final bracket of the
// first such root: the search from there finds that root, reports it with
// its flags, and finds everything after it as before.
#pragma once

#include "fortran_vector.h"
#include "illinois_search.h"

namespace odepack {

enum class SkippedRoots {
    None,     // no function changes sign over the stretch: the start stays moved
    Located,  // the start moved back to just before the first root in the stretch
    Stopped,  // an evaluation failed or the callback asked to stop
    TooNear,  // no point before that root where every function is nonzero
};

// ng functions; hmin: the resolution in t; search: the state of the Illinois
// search; tInit and gInit: the initial point and the values there (gInit is
// overwritten); tMoved: in, the moved start, out, the start chosen; gMoved:
// in, the values at the moved start (all nonzero), out, the values at the
// start chosen; gx: scratch of ng values; mask: scratch of ng flags, all 0
// on return. evaluate(t, gout): the solution at t on the first step, and g
// there into gout; false stops the check.
template <class Evaluate>
SkippedRoots startBeforeSkippedRoots(int ng, double hmin, IllinoisState search, double tInit, double& tMoved,
                                     double* gInitp, double* gMovedp, double* gxp, int* maskp, Evaluate evaluate) {
    const FortranVector<double> gInit(gInitp, ng);
    const FortranVector<double> gMoved(gMovedp, ng);
    const FortranVector<double> gx(gxp, ng);
    const FortranVector<int> mask(maskp, ng);
    bool skipped = false;
    for (int i = 1; i <= ng; ++i) {
        if (gInit(i) != 0.0 && signOf(gInit(i)) != signOf(gMoved(i))) skipped = true;
    }
    if (!skipped) return SkippedRoots::None;

    // The functions zero at tInit are left out: held at one value, they
    // neither change sign nor vanish anywhere in the stretch.
    auto maskOut = [&](const FortranVector<double>& v) {
        for (int i = 1; i <= ng; ++i) {
            if (mask(i) != 0) v(i) = 1.0;
        }
    };
    for (int i = 1; i <= ng; ++i) mask(i) = gInit(i) == 0.0 ? 1 : 0;
    maskOut(gInit);
    maskOut(gMoved);

    // The search sets no flags: the mask stays in place.
    const auto noFlags = [](RootKind, const FortranVector<double>&, const FortranVector<double>&) {};
    double x0 = tInit;
    double x1 = tMoved;
    double x = x1;
    int jflag = 0;
    for (;;) {
        illinoisSearch(ng, hmin, &jflag, &x0, &x1, gInitp, gMovedp, gxp, &x, search, noFlags);
        if (jflag >= 2) break;
        if (!evaluate(x, gxp)) {
            for (int i = 1; i <= ng; ++i) mask(i) = 0;
            return SkippedRoots::Stopped;
        }
        maskOut(gx);
    }

    // gInit now holds the values at x0, where every function left in has
    // the sign it had at tInit, and x lies at or just past the first root.
    // When the search never moved x0 (the secant landed at the root at
    // once), the start is sought between tInit and x, halving the distance
    // to tInit while the candidate lies past that root.
    const auto check = [&](double t) {
        if (!evaluate(t, gMovedp)) return SkippedRoots::Stopped;
        bool turned = false;
        bool zeroLeftOut = false;
        for (int i = 1; i <= ng; ++i) {
            if (mask(i) != 0) {
                zeroLeftOut = zeroLeftOut || gMoved(i) == 0.0;
            } else {
                turned = turned || gMoved(i) == 0.0 || signOf(gMoved(i)) != signOf(gInit(i));
            }
        }
        if (turned) return SkippedRoots::None;
        return zeroLeftOut ? SkippedRoots::TooNear : SkippedRoots::Located;
    };
    SkippedRoots outcome = SkippedRoots::TooNear;
    if (x0 != tInit) {
        tMoved = x0;
        outcome = check(x0);
    } else {
        for (double right = x;;) {
            const double candidate = tInit + 0.5 * (right - tInit);
            if (candidate == tInit || candidate == right) break;
            tMoved = candidate;
            outcome = check(candidate);
            if (outcome != SkippedRoots::None) break;
            outcome = SkippedRoots::TooNear;
            right = candidate;
        }
    }
    for (int i = 1; i <= ng; ++i) mask(i) = 0;
    return outcome;
}

}  // namespace odepack
