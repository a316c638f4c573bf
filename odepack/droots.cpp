// Root finding of the LSODAR driver: drchek and droots.
#include "droots.h"

#include <algorithm>
#include <cmath>

#include "dintdy.h"
#include "fortran_vector.h"
#include "illinois_search.h"
#include "lsoda_support.h"
#include "start_check.h"
#include "time_direction.h"

namespace odepack {

namespace {

// Calls the root functions at (t, y) into gout. A copy of t and of the count
// goes to the callback, so that it cannot move the record's times. Returns
// false when the callback asked to stop, or when it returned a value that is
// NaN or infinite: no sign can be read from such a value, so it stops the
// call as a request of the callback would (ierr -1).
bool evaluateG(const LsodaG& g, int* neq, double t, double* y, double* gout, Lsoda_common_data& state) {
    int ng = state.NGC;
    g(neq, &t, y, &ng, gout, &state.ierr);
    if (state.ierr < 0) return false;
    if (!allFinite(gout, state.NGC)) {
        state.ierr = -1;
        return false;
    }
    return true;
}

// y = the solution interpolated at t from the history array.
void interpolate(double t, double* yh, int* nyh, double* y, Lsoda_common_data& state) {
    int order = 0;
    int iflag = 0;
    dintdy(&t, &order, yh, nyh, y, &iflag, state);
}

// The end of the stretch a search of this call covers, the furthest time it
// may return: TN, or TOUT for ITASK 1 and 4 when TOUT lies before TN.
double searchEnd(const Lsoda_common_data& state) {
    const int itask = state.ITASKC;
    if (itask == 2 || itask == 3 || itask == 5 || signOfProduct(state.TOUTC - state.TN, state.H) >= 0.0) {
        return state.TN;
    }
    return state.TOUTC;
}

// The start check steps past a function that is zero at the initial point
// by a tenth of the first step meant to be tried; the step taken may end
// short of that point, where the history gives no values. Outside the call
// right after a root return, T0 beyond TN can only come from there: the
// check is then made again by the same rule on the step taken, inside what
// has been integrated, from the values at the step's start. False when it
// cannot start within this step (a step shorter than the resolution), when
// the callback stops, or with irt -1 when some g is zero at the step's start
// and still zero over the whole step taken.
bool startWithinStep(const LsodaG& g, int* neq, double* y, double* yh, int* nyh, double* g0, double* g1,
                     double* gx, int* jroot, int* irt, double hming, Lsoda_common_data& state) {
    const double h = state.H;
    if (signOfProduct(state.TN - state.T0, h) >= 0.0 || state.IRFND != 0) return true;
    const double hu = state.HU;
    const double tInit = state.TN - hu;
    const double first = startFraction(hu, hming) * hu;
    if (signOfProduct(state.TN - (tInit + first), h) < 0.0) return false;
    const auto onStep = [&](double t, double* gout) {
        interpolate(t, yh, nyh, y, state);
        if (!evaluateG(g, neq, t, y, gout, state)) return false;
        state.NGE += 1;
        return true;
    };
    if (!onStep(tInit, g1)) return false;
    state.T0 = tInit;
    if (!anyZero(FortranVector<double>(g1, state.NGC))) {
        std::copy(g1, g1 + state.NGC, g0);
        return true;
    }
    double move = first;
    const PastZeros pastZeros = leaveZeros(state.NGC, first, hu, nullptr, g1, g0, jroot, move,
                                           [&](double m, double* gout) { return onStep(tInit + m, gout); });
    if (pastZeros == PastZeros::Stopped) return false;
    state.T0 = tInit + move;
    if (pastZeros == PastZeros::StillZero) {
        *irt = -1;
        return false;
    }
    if (move != first) {
        // As at the initial point: the search starts at the step's start.
        state.T0 = tInit;
        std::copy(g1, g1 + state.NGC, g0);
        return true;
    }
    const StartCheck check = startPastInitialZeros(
        state.NGC, hming, IllinoisState{state.ALPHA, state.X2, state.IMAX, state.LAST}, tInit, state.T0, g1, g0,
        gx, jroot, onStep);
    return check != StartCheck::Stopped;
}

// JOB 3: search the part of the last step beyond T0.
void searchLastStep(const LsodaG& g, int* neq, double* y, double* yh, int* nyh, double* g0, double* g1,
                    double* gx, int* jroot, int* irt, double hming, Lsoda_common_data& state) {
    if (!startWithinStep(g, neq, y, yh, nyh, g0, g1, gx, jroot, irt, hming, state)) return;
    const int n = state.N;
    const double h = state.H;
    // A stretch that is empty (a step too short to move TN, or TOUT at T0)
    // has no time after T0 at which a root could lie: T0 and G0 stay for the
    // search after the next step.
    double t1 = searchEnd(state);
    if (signOfProduct(t1 - state.T0, h) <= 0.0) return;
    if (t1 == state.TN) {
        std::copy(yh, yh + n, y);
    } else {
        interpolate(t1, yh, nyh, y, state);
    }
    if (!evaluateG(g, neq, t1, y, g1, state)) return;
    state.NGE += 1;

    int jflag = 0;
    double x = 0.0;
    for (;;) {
        droots(&state.NGC, &hming, &jflag, &state.T0, &t1, g0, g1, gx, &x, jroot, state);
        if (jflag >= 2) break;
        interpolate(x, yh, nyh, y, state);
        if (!evaluateG(g, neq, x, y, gx, state)) return;
        state.NGE += 1;
    }

    state.T0 = x;
    // At a root, G1 keeps g at the left end of the final bracket, where no
    // function is zero: the LSODA object judges the direction of a function
    // that is zero at the root from it. G1 is not read again before the next
    // search sets it.
    if (jflag != 4) std::copy(g0, g0 + state.NGC, g1);
    moveValuesOn(FortranVector<double>(g0, state.NGC), FortranVector<double>(gx, state.NGC));
    if (jflag == 4) return;
    interpolate(x, yh, nyh, y, state);
    *irt = 1;
}

}  // namespace

void drchek(int* job, const LsodaG& g, int* neq, double* y, double* yh, int* nyh, double* g0p,
            double* g1, double* gx, int* jroot, int* irt, Lsoda_common_data& state) {
    const int n = state.N;
    const int ng = state.NGC;
    const FortranVector<double> yv(y, n);
    const FortranVector<double> yh2(FortranMatrix<double>(yh, *nyh, 2).column(2), n);  // h y'(TN)
    const FortranVector<double> g0(g0p, ng);
    const FortranVector<int> jr(jroot, ng);

    *irt = 0;
    for (int i = 1; i <= ng; ++i) jr(i) = 0;
    const double h = state.H;
    const double hming = (std::abs(state.TN) + std::abs(h)) * state.UROUND * 100.0;

    if (*job == 3) {
        searchLastStep(g, neq, y, yh, nyh, g0p, g1, gx, jroot, irt, hming, state);
        return;
    }

    if (*job != 2) {
        // Start of the problem: g at the initial point; if some g vanishes
        // there, look again a little further on, and further while it still
        // does, up to TOUT; give up if it does all the way.
        state.T0 = state.TN;
        if (!evaluateG(g, neq, state.T0, y, g0p, state)) return;
        state.NGE = 1;
        if (!anyZero(g0)) return;
        const double tInit = state.T0;
        std::copy(g0p, g0p + ng, g1);
        // The solution on the first step's tangent line.
        const FortranVector<double> yh1(yh, n);
        auto onTangent = [&](double t, double* gout) {
            for (int i = 1; i <= n; ++i) yv(i) = yh1(i) + ((t - tInit) / h) * yh2(i);
            if (!evaluateG(g, neq, t, y, gout, state)) return false;
            state.NGE += 1;
            return true;
        };
        const double first = moveThatChangesY(n, yh, yh2.data(), h, startFraction(h, hming) * h);
        double move = first;
        const PastZeros pastZeros =
            leaveZeros(ng, first, longestMove(tInit, state.TOUTC, h), nullptr, g1, g0p, jroot, move,
                       [&](double m, double* gout) { return onTangent(tInit + m, gout); });
        if (pastZeros == PastZeros::Stopped) return;
        state.T0 = tInit + move;
        if (pastZeros == PastZeros::StillZero) {
            *irt = -1;
            return;
        }
        if (move != first) {
            // Only a longer move left every zero: the search starts at the
            // initial point, the functions zero there signed as after it, and
            // finds the roots of the others on the steps taken.
            state.T0 = tInit;
            std::copy(g1, g1 + ng, g0p);
            std::copy(yh, yh + n, y);
            return;
        }
        const StartCheck check =
            startPastInitialZeros(ng, hming, IllinoisState{state.ALPHA, state.X2, state.IMAX, state.LAST}, tInit,
                                  state.T0, g1, g0p, gx, jroot, onTangent);
        if (check != StartCheck::Stopped) keepOnlyTheSideLeftTowards(FortranVector<double>(g1, ng), g0);
        return;
    }

    // Continuation call: after a return at a root, step past any function
    // that is still exactly zero there, so the same root is not found twice;
    // a function that crosses within that step has its root there.
    if (state.IRFND != 0) {
        interpolate(state.T0, yh, nyh, y, state);
        if (!evaluateG(g, neq, state.T0, y, g0p, state)) return;
        state.NGE += 1;
        if (anyZero(g0)) {
            // g at T0 stays in GX, which the next search sets anew.
            std::copy(g0p, g0p + ng, gx);
            const FortranVector<double> atRoot(gx, ng);
            const double root = state.T0;
            // The solution at root + move: interpolated within the step,
            // beyond its end on the tangent from the root.
            const auto past = [&](double move, double* gout) {
                const double t = root + move;
                if (signOfProduct(t - state.TN, h) < 0.0) {
                    interpolate(t, yh, nyh, y, state);
                } else {
                    interpolate(root, yh, nyh, y, state);
                    for (int i = 1; i <= n; ++i) yv(i) += (move / h) * yh2(i);
                }
                if (!evaluateG(g, neq, t, y, gout, state)) return false;
                state.NGE += 1;
                return true;
            };
            const double first = moveThatChangesY(n, y, yh2.data(), h, std::copysign(hming, h));
            // A call with ITASK 1 or 4 goes on to TOUT; the others end
            // within the step.
            const int itask = state.ITASKC;
            const double end = itask == 1 || itask == 4 ? state.TOUTC : searchEnd(state);
            double move = first;
            // G1 holds g at the left end of the bracket that held the root.
            const FortranVector<double> before(g1, ng);
            const PastZeros pastZeros =
                leaveZeros(ng, first, longestMove(root, end, h), g1, gx, g0p, jroot, move, past);
            if (pastZeros == PastZeros::Stopped) return;
            const double moved = root + move;
            // A move made longer than the first one can pass roots of other
            // functions by much more than the resolution; one beyond what
            // this call may return cannot be taken. The search then starts
            // at the root itself, the functions zero there signed as after
            // it, and finds a function that crosses within the move at its
            // own time, in a call whose stretch reaches it.
            if ((pastZeros == PastZeros::Left && move != first) ||
                signOfProduct(moved - searchEnd(state), h) > 0.0) {
                std::copy(gx, gx + ng, g0p);
            } else {
                state.T0 = moved;
                bool found = false;
                // A function still zero, or one that changed sign within the
                // move, has a root at the moved T0 at the resolution in t;
                // one that has sat at zero since before the root has none.
                for (int i = 1; i <= ng; ++i) {
                    const bool crossed = atRoot(i) != 0.0 && signOf(atRoot(i)) != signOf(g0(i));
                    if ((g0(i) == 0.0 && !satAtZero(atRoot(i), before(i))) || crossed) {
                        jr(i) = 1;
                        found = true;
                    }
                }
                if (found) {
                    *irt = 1;
                    return;
                }
                // One that sat at zero and still does keeps its signed zero.
                keepSignedZeros(atRoot, g0);
            }
        }
    }
    // Steps taken since the last return may hide a root not yet searched.
    if (state.TN == state.TLAST) return;
    searchLastStep(g, neq, y, yh, nyh, g0p, g1, gx, jroot, irt, hming, state);
}

void droots(int* ngp, double* hmin, int* jflag, double* x0, double* x1, double* g0p, double* g1p,
            double* gxp, double* x, int* jrootp, Lsoda_common_data& state) {
    const int ng = *ngp;
    const FortranVector<int> jroot(jrootp, std::max(ng, 0));
    // A function has a root when it became zero at x1 or, at a sign change,
    // changes sign over the final interval.
    auto markRoots = [&](RootKind kind, const FortranVector<double>& g0, const FortranVector<double>& g1) {
        for (int i = 1; i <= ng; ++i) {
            const bool root = becameZero(g0(i), g1(i)) ||
                              (g1(i) != 0.0 && kind == RootKind::SignChange && signOf(g0(i)) != signOf(g1(i)));
            jroot(i) = root ? 1 : 0;
        }
    };
    illinoisSearch(ng, *hmin, jflag, x0, x1, g0p, g1p, gxp, x,
                   IllinoisState{state.ALPHA, state.X2, state.IMAX, state.LAST}, markRoots);
}

}  // namespace odepack
