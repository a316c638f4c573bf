// First call of a problem (ISTATE 1), after the input checks: the initial
// derivative, the error weights, the first step size and, for dlsodar, the
// root check at the initial point.

#include <algorithm>
#include <cmath>

#include "droots.h"
#include "lsoda_support.h"
#include "odepack.h"
#include "odepack_driver.h"
#include "time_direction.h"

namespace odepack {

namespace {

// First step size: 1/sqrt(1/(tol*w0^2) + tol*|f|^2), so that the local error
// of a first-order step is about tol, bounded by the distance to TOUT.
Flow compute_first_step(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    const int n = s.N;
    const double t = *c.t;
    const double tdist = std::abs(c.tout - t);
    const double w0 = std::max(std::abs(t), std::abs(c.tout));
    if (tdist < 2.0 * s.UROUND * w0) {
        refuse(c, "TOUT is too close to T to start integration.");
        return Flow::Return;
    }
    double tol = c.rtol[0];
    if (c.itol > 2) {
        for (int i = 1; i <= n; ++i) tol = std::max(tol, c.rtol[i - 1]);
    }
    if (tol <= 0.0) {
        for (int i = 1; i <= n; ++i) {
            const double ayi = std::abs(c.y[i - 1]);
            if (ayi != 0.0) tol = std::max(tol, c.atol_i(i) / ayi);
        }
    }
    tol = std::max(tol, 100.0 * s.UROUND);
    tol = std::min(tol, 0.001);
    const double fnorm = dmnorm(&s.N, c.yh(2), c.ewt());
    double h0 = 1.0 / std::sqrt(1.0 / (tol * w0 * w0) + tol * fnorm * fnorm);
    // A large |f| or a w0 near the smallest doubles overflows a square and
    // gives h0 = 0, a step that never moves T: the same size, rearranged so
    // that nothing overflows.
    if (!(h0 > 0.0)) h0 = w0 / std::hypot(1.0 / std::sqrt(tol), std::sqrt(tol) * fnorm * w0);
    c.h0 = std::copysign(std::min(h0, tdist), c.tout - t);
    return Flow::Continue;
}

// H0 = H0 / (|H0| * HMXI) when |H0| exceeds HMAX.
void limit_to_hmax(DriverCall& c) {
    const double rh = std::abs(c.h0) * c.s.HMXI;
    if (rh > 1.0) c.h0 /= rh;
}

// Whether y + H0 f(y) - H0 f(y) gives back y within the error weights for
// every component (a component with a NaN or infinite f is left to the
// step core).
bool first_step_undoable(DriverCall& c) {
    const int n = c.s.N;
    const FortranVector<double> yh1(c.yh(1), n);
    const FortranVector<double> f(c.yh(2), n);
    const FortranVector<double> ewt(c.ewt(), n);
    for (int i = 1; i <= n; ++i) {
        if (!std::isfinite(f(i))) continue;
        const double added = c.h0 * f(i);
        const double undone = (yh1(i) + added) - added;
        if (!(std::abs(undone - yh1(i)) * ewt(i) <= 1.0)) return false;
    }
    return true;
}

}  // namespace

Flow start_problem(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    const int n = s.N;
    // A NaN or infinite initial value would reach F and spread through
    // every component: refused like the other inputs.
    if (!allFinite(c.y, n)) {
        refuse(c, "Y is not finite.");
        return Flow::Return;
    }
    s.UROUND = dumach();
    s.TN = *c.t;
    s.TSW = *c.t;
    s.MAXORD = s.MXORDN;
    if (c.itask == 4 || c.itask == 5) {
        c.tcrit = c.rwork(kRwTcrit);
        if (!std::isfinite(c.tcrit)) {
            refuse(c, "TCRIT is not finite.");
            return Flow::Return;
        }
        if (signOfProduct(c.tcrit - c.tout, c.tout - *c.t) < 0.0) {
            refuse(c, "ITASK = 4 or 5 and TCRIT behind TOUT.");
            return Flow::Return;
        }
        if (c.h0 != 0.0 && signOfProduct(*c.t + c.h0 - c.tcrit, c.h0) > 0.0) c.h0 = c.tcrit - *c.t;
    }
    // A result interpolated at TOUT: a given first step ends there at the
    // latest, as a computed one does. Interpolating back over a step many
    // orders longer than TOUT - T would cancel y(TOUT) away.
    if ((c.itask == 1 || c.itask == 4) && c.h0 != 0.0 && signOfProduct(*c.t + c.h0 - c.tout, c.h0) > 0.0) {
        c.h0 = c.tout - *c.t;
    }
    s.JSTART = 0;
    s.NHNIL = 0;
    s.NST = 0;
    s.NJE = 0;
    s.NSLAST = 0;
    s.HU = 0.0;
    s.NQU = 0;
    s.MUSED = 0;
    s.MITER = 0;
    s.CCMAX = 0.3;
    s.MAXCOR = 3;
    s.MSBP = 20;
    s.MXNCF = 10;

    // f at the initial point goes straight into the second history column.
    c.f(c.neq, c.t, c.y, c.yh(2), &s.ierr);
    if (s.ierr < 0) {
        callback_stopped(c);
        return Flow::Return;
    }
    s.NFE = 1;

    std::copy(c.y, c.y + n, c.yh(1));
    s.NQ = 1;
    s.H = 1.0;
    FortranVector<double> ewt(c.ewt(), n);
    dewset(&s.N, &c.itol, c.rtol, c.atol, c.yh(1), ewt.data());
    for (int i = 1; i <= n; ++i) {
        if (ewt(i) <= 0.0) {
            refuse(c, "EWT(i) for some i is < 0.0");
            return Flow::Return;
        }
        ewt(i) = 1.0 / ewt(i);
    }

    if (c.h0 == 0.0 && compute_first_step(c) == Flow::Return) return Flow::Return;
    limit_to_hmax(c);
    // A failed step is undone by subtracting what the prediction added. A
    // given first step so long that H0 f swamps y cannot be undone, and the
    // initial state would be lost at the first failure: the driver then
    // chooses the first step as if none had been given.
    if (!first_step_undoable(c)) {
        if (compute_first_step(c) == Flow::Return) return Flow::Return;
        limit_to_hmax(c);
    }
    s.H = c.h0;
    FortranVector<double> yh2(c.yh(2), n);
    for (int i = 1; i <= n; ++i) yh2(i) *= c.h0;

    if (c.g != nullptr) {
        s.TOUTC = c.tout;
        s.IRFND = 0;
        if (s.NGC > 0) {
            // The root check may move Y a little way forward; a refusal from
            // here on hands back the initial Y, kept in the history.
            c.y_kept = c.yh(1);
            int job = 1;
            int irt = 0;
            drchek(&job, *c.g, c.neq, c.y, c.yh(1), &s.NYH, c.rwork.at(s.LG0), c.rwork.at(s.LG1),
                   c.rwork.at(s.LGX), c.jroot, &irt, s);
            if (s.ierr < 0) {
                callback_stopped(c);
                return Flow::Return;
            }
            if (irt != 0) {
                refuse(c, "One or more components of g has a root too near to the initial point.");
                return Flow::Return;
            }
        }
    }
    return Flow::Continue;
}

}  // namespace odepack
