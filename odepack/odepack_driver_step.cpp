// The stop tests of a continuation call and the step loop of the LSODA/LSODAR
// drivers: weight updates, the accuracy and step-count limits, one dstoda
// call per pass, method switching, root checks and the task-mode returns.

#include <algorithm>
#include <cmath>

#include "dintdy.h"
#include "dprja.h"
#include "droots.h"
#include "dsolsy.h"
#include "dstoda.h"
#include "lsoda_support.h"
#include "odepack.h"
#include "odepack_driver.h"
#include "time_direction.h"

namespace odepack {

namespace {

// Whether TN is within the hit tolerance of TCRIT, so that y(TN) may be
// returned as the state at TCRIT. The window holds only the round-off of
// landing on TCRIT: a step cut to TCRIT stops 4 * UROUND of its length short
// of it, and TN + H rounds by half a unit in the last place of TN. A step
// that ends further away is followed by one cut to TCRIT: far from zero a
// window proportional to |TN| alone spans whole steps (3.8e-5 at t = 1.7e9).
bool tcrit_reached(const DriverCall& c) {
    const Lsoda_common_data& s = c.s;
    return std::abs(s.TN - c.tcrit) <= 100.0 * s.UROUND * std::abs(s.H) + 2.0 * s.UROUND * std::abs(s.TN);
}

// Cuts the next step so that it ends on TCRIT rather than past it.
void shorten_to_tcrit(DriverCall& c, bool rescale_history) {
    Lsoda_common_data& s = c.s;
    if (signOfProduct(s.TN + s.H * (1.0 + 4.0 * s.UROUND) - c.tcrit, s.H) > 0.0) {
        s.H = (c.tcrit - s.TN) * (1.0 - 4.0 * s.UROUND);
        if (rescale_history) s.JSTART = -2;
    }
}

// Y = y(TOUT) from the history and return with T = TOUT.
Flow return_at_tout(DriverCall& c, bool check_flag) {
    int k = 0;
    int iflag = 0;
    dintdy(&c.tout, &k, c.yh(1), &c.s.NYH, c.y, &iflag, c.s);
    if (check_flag && iflag != 0) {
        refuse(c, "Trouble in DINTDY.");
        return Flow::Return;
    }
    return_at(c, c.tout, 2);
    return Flow::Return;
}

// Root search of dlsodar; Return when the call ends (root or callback stop).
Flow check_roots(DriverCall& c, int job) {
    Lsoda_common_data& s = c.s;
    int irt = 0;
    drchek(&job, *c.g, c.neq, c.y, c.yh(1), &s.NYH, c.rwork.at(s.LG0), c.rwork.at(s.LG1),
           c.rwork.at(s.LGX), c.jroot, &irt, s);
    if (s.ierr < 0) {
        callback_stopped(c);
        return Flow::Return;
    }
    if (irt == -1) {
        // The start check made again within the first step: the step stands,
        // and the call ends at its end.
        fail(c, -3, "One or more components of g has a root too near to the initial point.");
        return Flow::Return;
    }
    if (irt == 1) {
        s.IRFND = 1;
        return_at(c, s.T0, 3);
        return Flow::Return;
    }
    return Flow::Continue;
}

// Index of the largest weighted component of the last correction.
int largest_error_component(const DriverCall& c) {
    FortranVector<double> acor(c.acor(), c.s.N);
    FortranVector<double> ewt(c.ewt(), c.s.N);
    double big = 0.0;
    int imxer = 1;
    for (int i = 1; i <= c.s.N; ++i) {
        const double size = std::abs(acor(i) * ewt(i));
        if (big < size) {
            big = size;
            imxer = i;
        }
    }
    return imxer;
}

// After a successful step: switch bookkeeping, roots, and the task mode.
Flow after_step(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    s.INIT = 1;
    if (s.METH != s.MUSED) {
        // The step core has chosen the other family for the next step.
        s.TSW = s.TN;
        s.MAXORD = s.METH == 1 ? s.MXORDN : s.MXORDS;
        s.INSUFR = std::min(s.INSUFR, 1);
        s.INSUFI = std::min(s.INSUFI, 1);
        s.JSTART = -1;
        // With RWORK long enough for Adams only, WM lies beyond it: the next
        // pass ends the call (INSUFR 1) before anything uses it.
        if (s.METH == 2 && s.LWM <= c.rwork.size()) c.rwork(s.LWM) = std::sqrt(s.UROUND);
        if (s.IXPR == 1) {
            warn(s.METH == 2 ? c.texts.switch_to_bdf : c.texts.switch_to_adams);
            warn("     at T = R1,  tentative step size H = R2,  step NST = I1", 1, s.NST, 0, 2,
                 s.TN, s.H);
        }
    }
    if (c.g != nullptr && s.NGC > 0 && check_roots(c, 3) == Flow::Return) return Flow::Return;

    const bool reached_tout = signOfProduct(s.TN - c.tout, s.H) >= 0.0;
    switch (c.itask) {
        case 1:
            if (!reached_tout) return Flow::Continue;
            return return_at_tout(c, false);
        case 2:
            return_current(c, s.TN);
            return Flow::Return;
        case 3:
            if (!reached_tout) return Flow::Continue;
            return_current(c, s.TN);
            return Flow::Return;
        case 4:
            if (reached_tout) return return_at_tout(c, false);
            if (tcrit_reached(c)) {
                return_current(c, c.tcrit);
                return Flow::Return;
            }
            shorten_to_tcrit(c, s.JSTART >= 0);
            return Flow::Continue;
        default:  // 5
            return_current(c, tcrit_reached(c) ? c.tcrit : s.TN);
            return Flow::Return;
    }
}

}  // namespace

Flow stop_tests(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    s.NSLAST = s.NST;

    int irfp = 0;
    if (c.g != nullptr && s.NGC > 0) {
        irfp = s.IRFND;
        if (c.itask == 1 || c.itask == 4) s.TOUTC = c.tout;
        if (irfp == 1 || s.TN != s.TLAST) {
            // The check moves Y after a root, and searches the part of the
            // last step not yet returned; keep the caller's Y for a refusal.
            std::copy(c.y, c.y + s.N, c.savf());
            c.y_kept = c.savf();
        }
        if (check_roots(c, 2) == Flow::Return) return Flow::Return;
        s.IRFND = 0;
    }
    // The last call returned at a root before TN: y(TN) is still owed to a
    // caller that asked for single steps.
    const bool owed = irfp == 1 && s.TN != s.TLAST;
    if (owed && c.itask == 2) {
        return_current(c, s.TN);
        return Flow::Return;
    }

    switch (c.itask) {
        case 1:
            if (signOfProduct(s.TN - c.tout, s.H) < 0.0) return Flow::Continue;
            return return_at_tout(c, true);
        case 2:
            return Flow::Continue;
        case 3: {
            const double tp = s.TN - s.HU * (1.0 + 100.0 * s.UROUND);
            if (signOfProduct(tp - c.tout, s.H) > 0.0) {
                refuse(c, "TOUT switches the direction of integration.");
                return Flow::Return;
            }
            if (signOfProduct(s.TN - c.tout, s.H) < 0.0) return Flow::Continue;
            return_current(c, s.TN);
            return Flow::Return;
        }
        case 4:
            c.tcrit = c.rwork(kRwTcrit);
            if (!std::isfinite(c.tcrit)) {
                refuse(c, "TCRIT is not finite.");
                return Flow::Return;
            }
            if (signOfProduct(s.TN - c.tcrit, s.H) > 0.0) {
                refuse(c, "ITASK = 4 or 5 and TCRIT behind TCUR.");
                return Flow::Return;
            }
            if (signOfProduct(c.tcrit - c.tout, s.H) < 0.0) {
                refuse(c, "ITASK = 4 or 5 and TCRIT behind TOUT.");
                return Flow::Return;
            }
            if (signOfProduct(s.TN - c.tout, s.H) >= 0.0) return return_at_tout(c, true);
            break;
        default:  // 5
            c.tcrit = c.rwork(kRwTcrit);
            if (!std::isfinite(c.tcrit)) {
                refuse(c, "TCRIT is not finite.");
                return Flow::Return;
            }
            if (signOfProduct(s.TN - c.tcrit, s.H) > 0.0) {
                refuse(c, "ITASK = 4 or 5 and TCRIT behind TCUR.");
                return Flow::Return;
            }
            break;
    }

    const bool hit = tcrit_reached(c);
    if (hit || (c.itask == 5 && owed)) {
        return_current(c, hit ? c.tcrit : s.TN);
        return Flow::Return;
    }
    shorten_to_tcrit(c, *c.istate == 2 && s.JSTART >= 0);
    return Flow::Continue;
}

void step_loop(DriverCall& c, bool first_call) {
    Lsoda_common_data& s = c.s;
    const int n = s.N;
    FortranVector<double> ewt(c.ewt(), n);
    for (bool first_pass = first_call;; first_pass = false) {
        if (!first_pass) {
            if (s.METH != s.MUSED) {
                if (s.INSUFR == 1) return fail(c, -7, "RWORK length too small to proceed.");
                if (s.INSUFI == 1) return fail(c, -7, "IWORK length too small to proceed.");
            }
            if (s.NST - s.NSLAST >= s.MXSTEP) {
                return fail(c, -1, "MXSTEP steps taken on this call before reaching TOUT.");
            }
            dewset(&s.N, &c.itol, c.rtol, c.atol, c.yh(1), ewt.data());
            for (int i = 1; i <= n; ++i) {
                if (ewt(i) <= 0.0) {
                    return fail(c, -6, "EWT(i) became zero for some i during the integration.");
                }
                ewt(i) = 1.0 / ewt(i);
            }
        }

        const double tolsf = s.UROUND * dmnorm(&s.N, c.yh(1), ewt.data());
        if (tolsf > 1.0) {
            c.rwork(kRwTolsf) = 2.0 * tolsf;
            if (s.NST == 0) {
                return refuse(c, "At start of problem, too much accuracy is requested.");
            }
            return fail(c, -2, "Too much accuracy requested for machine precision.");
        }

        if (s.TN + s.H == s.TN) {
            ++s.NHNIL;
            if (s.NHNIL <= s.MXHNIL && s.iprint == 1) {
                warn(c.texts.tiny_step_warning);
                warn("      such that in the machine, T + H = T on the next step");
                warn("     (H = step size). Solver will continue anyway.", 0, 0, 0, 2, s.TN, s.H);
                if (s.NHNIL == s.MXHNIL) {
                    warn(c.texts.tiny_step_count);
                    warn("     It will not be issued again for this problem.", 1, s.MXHNIL);
                }
            }
        }

        c.y_kept = nullptr;
        // Adams with RWORK long enough for Adams only: WM lies beyond the
        // array and is not used.
        double* wm = s.LWM <= c.rwork.size() ? c.rwork.at(s.LWM) : nullptr;
        dstoda(c.neq, c.y, c.yh(1), &s.NYH, c.yh(1), c.ewt(), c.savf(), c.acor(), wm,
               c.iwork.at(s.LIWM), c.f, c.jac, dprja, dsolsy, s);
        if (s.ierr < 0) return callback_stopped(c);
        if (s.KFLAG == -1 || s.KFLAG == -2) {
            c.iwork(kIwImxer) = largest_error_component(c);
            if (s.KFLAG == -1) return fail(c, -4, "Error test failed repeatedly or with ABS(H) = HMIN.");
            return fail(c, -5, "Convergence failed repeatedly or with ABS(H) = HMIN.");
        }
        if (after_step(c) == Flow::Return) return;
    }
}

}  // namespace odepack
