// The checks of the root finders of LSODAR (drchek) and DASKR (dkrchek) that
// step past functions which are exactly zero where a search would start: at
// the initial point, and at the root of the last return.
//
// A zero where a search starts is no root: the check moves on a little and
// looks again. A function still zero there may be zero on an interval, but
// only a move that changed what the function reads is evidence of that. A
// move too short to change any component of y leaves every g as it was, so
// the first move is made long enough to change y; and a function may read
// only a slow component, still unchanged where a fast one has moved, so the
// move is doubled while such a function is still zero, up to the step or as
// far as the call is to go. Only a function zero over all of that is taken
// for one zero on an interval. One that moves only beyond the first move
// keeps its zero, signed as the side it leaves towards, and the search
// starts at the point itself: a zero signed so is no root, and a search
// keeps the sign of a zero that has not moved.
//
// At the initial point, the move is a fraction of the first step. A function
// that was not zero at the initial point and has another sign at the moved
// start, or is zero there, has a root in the stretch that was stepped over,
// and a search from the moved start would never see it. The start then moves
// only as far as the left end of the final bracket of the first such root;
// where no point before that root can serve (the root lies within a unit in
// the last place of the start, or the functions zero at the start are still
// zero there), the search starts at the initial point itself, the functions
// zero there taking the sign they have just after it: the search from there
// finds that root after the start, at the resolution in t, and flags only the
// functions that changed sign.
#pragma once

#include <algorithm>
#include <cmath>

#include "fortran_vector.h"
#include "illinois_search.h"

namespace odepack {

// The length of the move past zeros at a point: `first` (signed, the move
// the check makes), doubled while moving y by that much along the scaled
// derivative hdy (the step h times y') would not change any component of y
// by a few units in its last place, but never beyond the step h itself. The
// margin stands for the round-off of the interpolant, which may give the
// same y at both ends of a move that changes y by a unit on the tangent.
inline double moveThatChangesY(int n, const double* y, const double* hdy, double h, double first) {
    double move = first;
    for (;;) {
        const double s = move / h;
        for (int i = 0; i < n; ++i) {
            if (y[i] + 0.25 * s * hdy[i] != y[i]) return move;
        }
        if (std::abs(move) >= std::abs(h)) return h;
        move *= 2.0;
        if (std::abs(move) > std::abs(h)) move = h;
    }
}

// How a move past the zeros at a point ended (leaveZeros).
enum class PastZeros {
    Left,       // every function zero at the point is nonzero at the moved point
    StillZero,  // some function zero at the point is still zero at the longest move
    Stopped,    // an evaluation failed or the callback asked to stop
};

// The move past the functions that are zero at a point `from`: first the
// move `first` (signed, the way of the step), then, while some function zero
// at `from` is still exactly zero at the moved point, twice as far, up to
// `limit` (signed as `first`, no shorter). A function that stays zero while
// the rest of the solution moves may still be one that reads only a slow
// component, which has not changed yet: only a function zero over the whole
// of the longest move is taken for one zero on an interval. Each function
// zero at `from` takes in gAt the sign of the first value it shows after it,
// the side it leaves its zero towards.
//
// before: null at the start; at a root, the values at the left end of the
// bracket that held it. A function zero there too has sat at zero since
// before the root, which is not its own: the move does not wait for it, and
// it keeps in gAt the zero it had there, signed as the search knew it.
//
// gMoved: out, the values at the last moved point; pending: scratch of ng
// flags, all 0 on return; move: out, the last move made. evaluate(move,
// gout): g at from + move into gout (the solution there); false stops.
template <class Evaluate>
PastZeros leaveZeros(int ng, double first, double limit, const double* before, double* gAtp, double* gMovedp,
                     int* pendingp, double& move, Evaluate evaluate) {
    const FortranVector<double> gAt(gAtp, ng);
    const FortranVector<double> gMoved(gMovedp, ng);
    const FortranVector<int> pending(pendingp, ng);
    int left = 0;
    for (int i = 1; i <= ng; ++i) {
        pending(i) = 0;
        if (gAt(i) != 0.0) continue;
        if (before != nullptr && before[i - 1] == 0.0) {
            gAt(i) = before[i - 1];
        } else {
            pending(i) = 1;
            ++left;
        }
    }
    const auto clearPending = [&] {
        for (int i = 1; i <= ng; ++i) pending(i) = 0;
    };
    move = first;
    for (;;) {
        if (!evaluate(move, gMovedp)) {
            clearPending();
            return PastZeros::Stopped;
        }
        for (int i = 1; i <= ng; ++i) {
            if (pending(i) != 0 && gMoved(i) != 0.0) {
                gAt(i) = std::copysign(0.0, gMoved(i));
                pending(i) = 0;
                --left;
            }
        }
        if (left == 0) return PastZeros::Left;
        // A move that cannot grow (zero or not finite) ends the look as the
        // longest one does.
        if (!(std::abs(move) < std::abs(limit))) {
            clearPending();
            return PastZeros::StillZero;
        }
        const double longer = 2.0 * move;
        move = longer != move && std::abs(longer) < std::abs(limit) ? longer : limit;
    }
}

// Whether a function zero at a root has sat at zero since before it: zero
// also at the left end of the bracket that held the root.
inline bool satAtZero(double atRoot, double before) { return atRoot == 0.0 && before == 0.0; }

// After a move from a point to `moved`: a function zero at both keeps the
// signed zero it had at the point.
inline void keepSignedZeros(const FortranVector<double>& atPoint, const FortranVector<double>& moved) {
    for (int i = 1; i <= atPoint.size(); ++i) {
        if (atPoint(i) == 0.0 && moved(i) == 0.0) moved(i) = atPoint(i);
    }
}

// The longest move past the zeros at `from` (leaveZeros): the step h, or
// the stretch up to `end`, the furthest time the call is to reach, where
// that lies further ahead. Beyond the step the solution there is the
// tangent, which serves only to tell whether a function moves at all.
inline double longestMove(double from, double end, double h) {
    const double ahead = h < 0.0 ? from - end : end - from;
    return std::copysign(std::max(std::abs(h), ahead), h);
}

// The moved start of the check at the initial point lies on the first
// step's tangent: a function zero at the initial point is known there only
// to leave its zero towards the side of its value on the tangent, not to
// have left it on the solution, which may still hold it at zero. Its value
// at the start is kept as a zero of that sign.
inline void keepOnlyTheSideLeftTowards(const FortranVector<double>& gInit, const FortranVector<double>& gStart) {
    for (int i = 1; i <= gInit.size(); ++i) {
        if (gInit(i) == 0.0) gStart(i) = std::copysign(0.0, gStart(i));
    }
}

enum class StartCheck {
    Moved,       // no function changed sign over the move: the start is the moved point
    Located,     // the start moved back to just before the first root in the stretch
    AtStart,     // the start is the initial point, its zeros signed as just after it
    Stopped,     // an evaluation failed or the callback asked to stop
};

// Made once the move to tStart has left every zero at tInit (leaveZeros).
// ng functions; hmin: the resolution in t; search: the state of the Illinois
// search; tInit and gInit: the initial point and the values there (gInit is
// overwritten); tStart: in, the moved point, out, the start chosen; gStart:
// in, the values at the moved point, out, the values at the start chosen
// (with the signed zeros of AtStart); gx: scratch of ng values; mask:
// scratch of ng flags, all 0 on return. evaluate(t, gout): the solution at t
// on the first step, and g there into gout; false stops the check.
template <class Evaluate>
StartCheck startPastInitialZeros(int ng, double hmin, IllinoisState search, double tInit, double& tStart,
                                 double* gInitp, double* gStartp, double* gxp, int* maskp, Evaluate evaluate) {
    const FortranVector<double> gInit(gInitp, ng);
    const FortranVector<double> gStart(gStartp, ng);
    const FortranVector<double> gx(gxp, ng);
    const FortranVector<int> mask(maskp, ng);
    bool skipped = false;
    for (int i = 1; i <= ng; ++i) {
        if (gInit(i) != 0.0 && (gStart(i) == 0.0 || signOf(gInit(i)) != signOf(gStart(i)))) skipped = true;
    }
    if (!skipped) return StartCheck::Moved;

    // The functions zero at tInit are left out of the search, held at one
    // value: they neither change sign nor vanish anywhere in the stretch.
    // Their mask is the sign they have nearest after tInit so far, first the
    // one at the moved point.
    for (int i = 1; i <= ng; ++i) mask(i) = gInit(i) == 0.0 ? signOf(gStart(i)) : 0;
    const auto maskOut = [&](const FortranVector<double>& v) {
        for (int i = 1; i <= ng; ++i) {
            if (mask(i) != 0) v(i) = 1.0;
        }
    };
    const auto clearMask = [&] {
        for (int i = 1; i <= ng; ++i) mask(i) = 0;
    };
    const double tMoved = tStart;
    maskOut(gInit);
    maskOut(gStart);

    // The search sets no flags: the mask stays in place.
    const auto noFlags = [](RootKind, const FortranVector<double>&, const FortranVector<double>&) {};
    double x0 = tInit;
    double x1 = tMoved;
    double x = x1;
    int jflag = 0;
    for (;;) {
        illinoisSearch(ng, hmin, &jflag, &x0, &x1, gInitp, gStartp, gxp, &x, search, noFlags);
        if (jflag >= 2) break;
        if (!evaluate(x, gxp)) {
            clearMask();
            return StartCheck::Stopped;
        }
        maskOut(gx);
    }

    // gInit now holds the values at x0, where every function left in has
    // the sign it had at tInit, and x lies at or just past the first root.
    // A candidate start serves when every function left in still has that
    // sign there and none left out is zero; a function left out that is
    // not zero there gives its sign just after tInit. When the search never
    // moved x0 (the secant landed at the root at once), the start is sought
    // between tInit and x, halving the distance to tInit while the
    // candidate lies past that root.
    enum class Candidate { Serves, PastRoot, ZeroLeftOut, Stopped };
    const auto check = [&](double t) {
        if (!evaluate(t, gStartp)) return Candidate::Stopped;
        bool turned = false;
        bool zeroLeftOut = false;
        for (int i = 1; i <= ng; ++i) {
            if (mask(i) != 0) {
                if (gStart(i) == 0.0) {
                    zeroLeftOut = true;
                } else {
                    mask(i) = signOf(gStart(i));
                }
            } else {
                turned = turned || gStart(i) == 0.0 || signOf(gStart(i)) != signOf(gInit(i));
            }
        }
        if (turned) return Candidate::PastRoot;
        return zeroLeftOut ? Candidate::ZeroLeftOut : Candidate::Serves;
    };
    Candidate found = Candidate::ZeroLeftOut;
    if (x0 != tInit) {
        tStart = x0;
        found = check(x0);
    } else {
        for (double right = x;;) {
            const double candidate = tInit + 0.5 * (right - tInit);
            if (candidate == tInit || candidate == right) break;
            tStart = candidate;
            found = check(candidate);
            if (found != Candidate::PastRoot) break;
            right = candidate;
        }
    }
    if (found == Candidate::Stopped) {
        clearMask();
        return StartCheck::Stopped;
    }
    if (found == Candidate::Serves) {
        clearMask();
        return StartCheck::Located;
    }

    // No point before the root serves: the search starts at tInit.
    tStart = tInit;
    if (!evaluate(tInit, gStartp)) {
        clearMask();
        return StartCheck::Stopped;
    }
    for (int i = 1; i <= ng; ++i) {
        if (mask(i) != 0) gStart(i) = std::copysign(0.0, double(mask(i)));
    }
    clearMask();
    return StartCheck::AtStart;
}

}  // namespace odepack
