// Root finding of the DASKR driver: dkrchek and dkroots.
#include <algorithm>
#include <cmath>

#include "ddaskr_roots.h"
#include "ddaskr_saved.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"
#include "illinois_search.h"
#include "lsoda_support.h"
#include "start_check.h"
#include "time_direction.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;
using odepack::anyZero;
using odepack::moveThatChangesY;
using odepack::signOf;
using odepack::signOfProduct;
using odepack::startFraction;

namespace {

// What dkrchek works with besides its scalar arguments.
struct RootSearch {
    DdaskrRootfunc rootfunc;
    int* nrt;
    int* neq;
    double* tcur;
    double* y;
    double* yprime;
    double* hist;
    double* hsum;
    int* kordold;
    double* ruser;
    int* iuser;
    FortranVector<int> iw;

    // Y and YPRIME interpolated at t from the last step.
    void interpolate(double t) const {
        double tout = t;
        ddatrp(tcur, &tout, y, yprime, neq, kordold, hist, hsum);
    }
    // R at (t, Y, YPRIME) into r, counted. A copy of t and of the count goes
    // to the routine, so that it cannot move the search's times. False when
    // a value is NaN or infinite: it has no sign to search on.
    bool evaluate(double t, double* r) const {
        double tt = t;
        int count = *nrt;
        rootfunc(neq, &tt, y, yprime, &count, r, ruser, iuser);
        iw(kIwNrtCalls) += 1;
        return odepack::allFinite(r, *nrt);
    }
};

// The end of the stretch a search of this call covers, the furthest time it
// may return: TCUR, or TOUT when TOUT lies before TCUR.
double searchEnd(const RootSearch& s, double tout, double h) {
    return signOfProduct(tout - *s.tcur, h) < 0.0 ? tout : *s.tcur;
}

// The start check steps past a function that is zero at the initial point
// by a tenth of the first step meant to be tried; the step taken may end
// short of that point, where values exist only by extrapolation. Until the
// first root is returned, ROOTT0 beyond TCUR can only come from there: the
// check is then made again by the same rule on the step taken, inside what
// has been integrated, from the values at the step's start. False when it
// cannot start within this step (a step shorter than the resolution) or when
// the check ends with irt set: some R is NaN or infinite there, or zero at
// the step's start and still zero over the whole step taken.
bool startWithinStep(const RootSearch& s, double h, double hminr, double& roott0, double* rootv0p,
                     double* rootv1, double* rootvx, int* rootflags, int* irt) {
    if (signOfProduct(*s.tcur - roott0, h) >= 0.0 || s.iw(kIwRootFound) != 0) return true;
    const double tInit = *s.tcur - h;
    const double first = startFraction(h, hminr) * h;
    if (signOfProduct(*s.tcur - (tInit + first), h) < 0.0) return false;
    const auto onStep = [&](double t, double* r) {
        s.interpolate(t);
        return s.evaluate(t, r);
    };
    if (!onStep(tInit, rootv1)) {
        *irt = kIrtNotFinite;
        return false;
    }
    roott0 = tInit;
    if (!anyZero(FortranVector<double>(rootv1, *s.nrt))) {
        std::copy(rootv1, rootv1 + *s.nrt, rootv0p);
        return true;
    }
    double move = first;
    const odepack::PastZeros pastZeros =
        odepack::leaveZeros(*s.nrt, first, h, nullptr, rootv1, rootv0p, rootflags, move,
                            [&](double m, double* r) { return onStep(tInit + m, r); });
    roott0 = tInit + move;
    if (pastZeros == odepack::PastZeros::Stopped) {
        *irt = kIrtNotFinite;
        return false;
    }
    if (pastZeros == odepack::PastZeros::StillZero) {
        *irt = -1;
        return false;
    }
    if (move != first) {
        // As at the initial point: the search starts at the step's start.
        roott0 = tInit;
        std::copy(rootv1, rootv1 + *s.nrt, rootv0p);
        return true;
    }
    DkrootsSavedVariables search;
    const odepack::StartCheck check = odepack::startPastInitialZeros(
        *s.nrt, hminr, odepack::IllinoisState{search.alpha, search.x2, search.imax, search.last}, tInit, roott0,
        rootv1, rootv0p, rootvx, rootflags, onStep);
    if (check == odepack::StartCheck::Stopped) *irt = kIrtNotFinite;
    return *irt == 0;
}

// JOB 3: search the part of the last step beyond ROOTT0, up to TCUR or TOUT.
void searchLastStep(const RootSearch& s, double tout, double h, double hminr, double& roott0, double* rootv0p,
                    double* rootv1, double* rootvxp, int* rootflags, int* irt) {
    if (!startWithinStep(s, h, hminr, roott0, rootv0p, rootv1, rootvxp, rootflags, irt)) return;
    // A stretch that is empty (a step too short to move TCUR, or TOUT at
    // ROOTT0) has no time after ROOTT0 at which a root could lie: ROOTT0 and
    // ROOTV0 stay for the search after the next step.
    double t1 = searchEnd(s, tout, h);
    // A bracket whose ends are not finite times cannot be searched.
    if (!std::isfinite(roott0) || !std::isfinite(t1) || !std::isfinite(hminr)) {
        *irt = kIrtNotFinite;
        return;
    }
    if (signOfProduct(t1 - roott0, h) <= 0.0) return;
    s.interpolate(t1);
    if (!s.evaluate(t1, rootv1)) {
        *irt = kIrtNotFinite;
        return;
    }

    int jflag = 0;
    double x = 0.0;
    DkrootsSavedVariables search;
    for (;;) {
        dkroots(s.nrt, &hminr, &jflag, &roott0, &t1, rootv0p, rootv1, rootvxp, &x, rootflags, &search);
        if (jflag >= 2) break;
        s.interpolate(x);
        if (!s.evaluate(x, rootvxp)) {
            *irt = kIrtNotFinite;
            return;
        }
    }
    roott0 = x;
    // ROOTV1 keeps R at the left end of the final bracket: the check of the
    // next call tells from it the functions that sat at zero before ROOTT0.
    std::copy(rootv0p, rootv0p + *s.nrt, rootv1);
    odepack::moveValuesOn(FortranVector<double>(rootv0p, *s.nrt), FortranVector<double>(rootvxp, *s.nrt));
    if (jflag == 4) return;
    s.interpolate(x);
    *irt = 1;
}

}  // namespace

void dkrchek(int* job, DdaskrRootfunc rootfunc, int* nrt, int* neq, double* tcur, double* tout, double* y,
             double* yprime, double* hist, double* hsum, int* kordold, double* rootv0, double* rootv1,
             double* rootvx, int* rootflags, int* irt, double* roundoff, int* /*info3*/, double* rwork, int* iwork,
             double* ruser, int* iuser) {
    const int n = *neq;
    const int nr = *nrt;
    const FortranVector<double> rw(rwork, kRwFixedLength);
    const FortranVector<int> iw(iwork, kIwFixedLength);
    const FortranVector<double> yv(y, n);
    const FortranVector<double> r0(rootv0, nr);
    const FortranVector<int> flags(rootflags, nr);
    const FortranVector<double> hdy(FortranMatrix<double>(hist, n, 2).column(2), n);  // H y' at TCUR
    const RootSearch s{rootfunc, nrt, neq, tcur, y, yprime, hist, hsum, kordold, ruser, iuser, iw};
    double& roott0 = rw(kRwRoott0);

    *irt = 0;
    for (int i = 1; i <= nr; ++i) flags(i) = 0;
    const double h = hsum[0];
    const double hminr = (std::abs(*tcur) + std::abs(h)) * *roundoff * 100.0;

    if (*job == 3) {
        searchLastStep(s, *tout, h, hminr, roott0, rootv0, rootv1, rootvx, rootflags, irt);
        return;
    }

    if (*job != 2) {
        // Start of the problem: R at the initial point; if some R vanishes
        // there, look again a little further on, and further while it still
        // does, up to TOUT; give up if it does all the way.
        s.interpolate(roott0);
        const bool finite = s.evaluate(roott0, rootv0);
        iw(kIwNrtCalls) = 1;
        if (!finite) {
            *irt = kIrtNotFinite;
            return;
        }
        if (!anyZero(r0)) return;
        const double tInit = roott0;
        std::copy(rootv0, rootv0 + nr, rootv1);
        // Before the first step the interpolant is the tangent line at the
        // start, on which the moved start lies.
        auto onTangent = [&](double t, double* r) {
            s.interpolate(t);
            return s.evaluate(t, r);
        };
        const double first = moveThatChangesY(n, y, hdy.data(), h, startFraction(h, hminr) * h);
        double move = first;
        const odepack::PastZeros pastZeros =
            odepack::leaveZeros(nr, first, odepack::longestMove(tInit, *tout, h), nullptr, rootv1, rootv0, rootflags,
                                move, [&](double m, double* r) { return onTangent(tInit + m, r); });
        roott0 = tInit + move;
        if (pastZeros == odepack::PastZeros::Stopped) {
            *irt = kIrtNotFinite;
            return;
        }
        if (pastZeros == odepack::PastZeros::StillZero) {
            *irt = -1;
            return;
        }
        if (move != first) {
            // Only a longer move left every zero: the search starts at the
            // initial point, the functions zero there signed as after it, and
            // finds the roots of the others on the steps taken.
            roott0 = tInit;
            std::copy(rootv1, rootv1 + nr, rootv0);
            s.interpolate(tInit);
            return;
        }
        DkrootsSavedVariables search;
        const odepack::StartCheck check = odepack::startPastInitialZeros(
            nr, hminr, odepack::IllinoisState{search.alpha, search.x2, search.imax, search.last}, tInit, roott0,
            rootv1, rootv0, rootvx, rootflags, onTangent);
        if (check == odepack::StartCheck::Stopped) *irt = kIrtNotFinite;
        if (*irt == 0) odepack::keepOnlyTheSideLeftTowards(FortranVector<double>(rootv1, nr), r0);
        return;
    }

    // Continuation call: after a return at a root, step past the functions
    // still exactly zero there. One that stays zero is ill-defined; one that
    // only now became zero, or changed sign within the move, is a new root.
    // Those zero at ROOTT0 alone had their root reported by the last return
    // and are not flagged again. One that was zero at the left end of the
    // stretch that ended at ROOTT0 too has sat at zero since before it,
    // signed as the side it leaves towards: it is neither waited for nor
    // flagged.
    if (iw(kIwRootFound) != 0) {
        s.interpolate(roott0);
        if (!s.evaluate(roott0, rootv0)) {
            *irt = kIrtNotFinite;
            return;
        }
        if (anyZero(r0)) {
            // R at ROOTT0 stays in ROOTV1, which the next search sets anew;
            // it held R at the left end of the bracket that held the root.
            std::copy(rootv1, rootv1 + nr, rootvx);
            std::copy(rootv0, rootv0 + nr, rootv1);
            const FortranVector<double> atRoot(rootv1, nr);
            const double root = roott0;
            // Y and YPRIME at root + move: interpolated within the step,
            // beyond its end Y on the tangent from the root.
            const auto past = [&](double move, double* r) {
                const double t = root + move;
                if (signOfProduct(t - *tcur, h) < 0.0) {
                    s.interpolate(t);
                } else {
                    s.interpolate(root);
                    for (int i = 1; i <= n; ++i) yv(i) += (move / h) * hdy(i);
                }
                return s.evaluate(t, r);
            };
            const double first = moveThatChangesY(n, y, hdy.data(), h, std::copysign(hminr, h));
            double move = first;
            const odepack::PastZeros pastZeros = odepack::leaveZeros(nr, first, odepack::longestMove(root, *tout, h),
                                                                     rootvx, rootv1, rootv0, rootflags, move, past);
            const double moved = root + move;
            if (pastZeros == odepack::PastZeros::Stopped) {
                *irt = kIrtNotFinite;
                return;
            }
            if (pastZeros == odepack::PastZeros::StillZero) {
                roott0 = moved;
                *irt = -2;
                return;
            }
            if (move != first || signOfProduct(moved - searchEnd(s, *tout, h), h) > 0.0) {
                // A move made longer than the first one can pass roots of
                // other functions by much more than the resolution; one
                // beyond what this call may return cannot be taken. The
                // search then starts at the root itself, the functions zero
                // there signed as after it, and finds a function that
                // crosses within the move at its own time, in a call whose
                // stretch reaches it.
                std::copy(rootv1, rootv1 + nr, rootv0);
            } else {
                roott0 = moved;
                for (int i = 1; i <= nr; ++i) {
                    // One that is zero now, or has crossed within the move,
                    // had a root there at the resolution in t: it came from
                    // the side of its value at ROOTT0.
                    if (atRoot(i) == 0.0 || (r0(i) != 0.0 && signOf(r0(i)) == signOf(atRoot(i)))) continue;
                    flags(i) = -signOf(atRoot(i));
                    *irt = 1;
                }
                if (*irt == 1) return;
                // One that sat at zero and still does keeps its signed zero.
                odepack::keepSignedZeros(atRoot, r0);
            }
        }
    }
    // Steps taken since the last return may hide a root not yet searched.
    if (*tcur == rw(kRwTlast)) return;
    searchLastStep(s, *tout, h, hminr, roott0, rootv0, rootv1, rootvx, rootflags, irt);
}

void dkroots(int* nrt, double* hmin, int* jflag, double* x0, double* x1, double* rootv0, double* rootv1,
             double* rootvx, double* x, int* rootflags, DkrootsSavedVariables* search) {
    const int nr = *nrt;
    const FortranVector<int> flags(rootflags, std::max(nr, 0));
    // The direction of each root: a function that vanishes at x1 crosses
    // against the sign it had at x0; one that changes sign over the final
    // interval crosses the way it went.
    auto markRoots = [&](odepack::RootKind kind, const FortranVector<double>& r0, const FortranVector<double>& r1) {
        for (int i = 1; i <= nr; ++i) {
            flags(i) = 0;
            if (r1(i) == 0.0) {
                if (r0(i) != 0.0) flags(i) = -signOf(r0(i));
            } else if (kind == odepack::RootKind::SignChange && signOf(r0(i)) != signOf(r1(i))) {
                flags(i) = signOf(r1(i) - r0(i));
            }
        }
    };
    odepack::illinoisSearch(nr, *hmin, jflag, x0, x1, rootv0, rootv1, rootvx, x,
                            odepack::IllinoisState{search->alpha, search->x2, search->imax, search->last}, markRoots);
}

}  // namespace daskr
