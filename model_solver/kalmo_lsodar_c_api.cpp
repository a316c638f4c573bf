// The bridge between the runtime and the LSODA object.
#include "kalmo_lsodar_c_api.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <span>
#include <typeinfo>
#include <vector>

#include "odepack.h"
#include "run_clock.h"
#include "step_control.h"

namespace {

// The bridge's relative and absolute tolerance when rtol is unusable.
constexpr double kDefaultTolerance = 1e-6;
// Calls in a row that may leave the object's time where it was before the
// run counts as stuck. Starting from a tiny first step far from t = 0 on the
// absolute clock (a stiff problem at t = 1e9, say), steps are at first below
// the spacing of the doubles near t and only the growth of the step size
// lets t move; that takes some tens of steps. A step size held below that
// spacing (by hmax) never moves t.
constexpr int kMaxCallsWithoutProgress = 1000;

using kalmo::isFiniteValue;

// The model as the object sees it: the object steps on its own clock, the
// model is handed the absolute time.
struct ClockedModel {
    KalmoModelSolverDerivative rhs;
    void* user;
    kalmo::RunClock clock;
};

void clockedDerivative(double tau, const double* y, int n, double* dydt, void* user) {
    const auto* model = static_cast<const ClockedModel*>(user);
    model->rhs(model->clock.at(tau), y, n, dydt, model->user);
}

int integrate(KalmoModelSolverDerivative rhs, void* user, const double* y0, int n, double t0, double h0,
              double t1, double rtol, double hmin, double hmax, double* yout, KalmoModelSolverTrace trace,
              void* traceUser, int& steps) {
    if (rhs == nullptr || y0 == nullptr || yout == nullptr || n < 1 || !isFiniteValue(t0) || !isFiniteValue(t1) ||
        t0 > t1) {
        return kKalmoLsodarIllegalInput;
    }
    std::vector<double> y(y0, y0 + n);
    if (!std::all_of(y.begin(), y.end(), isFiniteValue)) return kKalmoLsodarIllegalInput;

    if (t1 == t0) {
        std::copy(y.begin(), y.end(), yout);
        if (trace) trace(t0, y.data(), n, traceUser);
        return kKalmoLsodarSuccess;
    }

    const double tol = (isFiniteValue(rtol) && rtol > 0.0) ? rtol : kDefaultTolerance;
    const double atol[1] = {tol};

    // The object's clock. On the absolute clock every step ends on a double
    // near t, up to half a unit in the last place from the time the state
    // was advanced to. That is harmless while the round-off of t lies below
    // the tolerance's share of the span. Otherwise the absolute clock does
    // not resolve the span (one of a few units in the last place is even
    // refused as too short to start on), and the object steps on
    // tau = t - t0, the time since the start of the run, from 0 to t1 - t0
    // (exact for a span that short against t0). The model and the trace see
    // absolute times.
    const bool ownClock = kalmo::endpointTolerance(t0, t1) > tol * (t1 - t0);
    ClockedModel model{rhs, user, kalmo::RunClock{ownClock ? t0 : 0.0, t1}};
    const double tauEnd = model.clock.span();
    const bool hminUsable = isFiniteValue(hmin) && hmin >= 0.0;
    const bool hmaxUsable = isFiniteValue(hmax) && hmax > 0.0;
    odepack::Lsoda_init_options options;
    options.h0 = (isFiniteValue(h0) && h0 > 0.0) ? std::min(h0, t1 - t0) : 0.0;
    options.hmin = hminUsable ? hmin : 0.0;
    options.hmax = hmaxUsable ? hmax : DBL_MAX;
    if (hminUsable && hmaxUsable && *options.hmin > *options.hmax) return kKalmoLsodarIllegalInput;
    options.iprint = 0;
    options.mxstep = kKalmoLsodarMaxSteps;
    options.g = &dummy_root;
    options.ng = 1;

    Kalmo_lsodar_class object;
    object.rhs = &clockedDerivative;
    object.user = &model;
    int istate = 0;
    object.lsoda_initialize(&rhs_bridge, n, options, istate);
    if (istate < 0) return istate;

    // One internal step per call (ITASK 5), never beyond the end (TCRIT);
    // the object returns the end itself once a step ends within its
    // round-off of it.
    double tau = t0 - model.clock.t0;
    const int itask = 5;
    istate = 1;
    object.rwork[odepack::kRwTcrit - 1] = tauEnd;  // the critical time

    if (trace) trace(t0, y.data(), n, traceUser);
    // The absolute time of the last sample: steps shorter than the spacing
    // of the doubles near t0 may end at the same absolute time, and only the
    // first of them is traced; t1 belongs to the end of the span alone.
    double lastTraced = t0;
    int callsWithoutProgress = 0;
    while (tau < tauEnd) {
        if (steps >= kKalmoLsodarMaxSteps) return kKalmoLsodarExcessiveWork;
        const double tauPrev = tau;
        object.lsoda_integrate(y, tau, tauEnd, tol, std::span<const double>(atol), itask, istate);
        if (istate < 0) return istate;
        istate = 2;
        // Progress is any forward move of tau; a step that left tau where it
        // was is neither counted nor traced.
        if (!(tau > tauPrev) && tau < tauEnd) {
            if (++callsWithoutProgress >= kMaxCallsWithoutProgress) return kKalmoLsodarNoProgress;
            continue;
        }
        callsWithoutProgress = 0;
        ++steps;
        const double t = model.clock.absolute(tau);
        if (trace && (tau >= tauEnd || (lastTraced < t && t < t1))) {
            trace(t, y.data(), n, traceUser);
            lastTraced = t;
        }
    }

    for (int i = 0; i < n; ++i) {
        if (!isFiniteValue(y[i])) return kKalmoLsodarNonFinite;
        yout[i] = y[i];
    }
    return kKalmoLsodarSuccess;
}

}  // namespace

void rhs_bridge(odepack::Lsoda_class* self, int* neq, double* t, double* y, double* dydt, int* ierr) {
    *ierr = -1;
    if (typeid(*self) != typeid(Kalmo_lsodar_class)) return;
    auto* object = static_cast<Kalmo_lsodar_class*>(self);
    if (object->rhs == nullptr) return;
    // A solution that has overflowed is not handed to the model: the step
    // fails as it does on a non-finite derivative.
    if (!kalmo::isFiniteArray(y, *neq)) return;
    object->rhs(*t, y, *neq, dydt, object->user);
    for (int i = 0; i < *neq; ++i) {
        if (!isFiniteValue(dydt[i])) return;
    }
    *ierr = 0;
}

void dummy_root(odepack::Lsoda_class*, int*, double*, double*, int* ng, double* gvals, int* ierr) {
    std::fill(gvals, gvals + std::max(*ng, 0), 1.0);
    *ierr = 0;
}

extern "C" int kalmo_lsodar_integrate_c(KalmoModelSolverDerivative rhs, void* user, const double* y0, int n,
                                        double t0, double h0, double t1, double rtol, double hmin, double hmax,
                                        double* yout, KalmoModelSolverTrace trace, void* traceUser, int* steps) {
    int counted = 0;
    int status = kKalmoLsodarNoMemory;
    try {
        status = integrate(rhs, user, y0, n, t0, h0, t1, rtol, hmin, hmax, yout, trace, traceUser, counted);
    } catch (const std::bad_alloc&) {
        status = kKalmoLsodarNoMemory;
    } catch (...) {
        // A callback that throws ends the run like one that asks to stop.
        status = kKalmoLsodarNonFinite;
    }
    if (steps) *steps = counted;
    return status;
}
