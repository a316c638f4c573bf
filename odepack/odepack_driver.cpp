// The LSODA and LSODAR drivers: entry checks, the order of the phases, and
// the returns that every phase ends with.

#include <algorithm>
#include <cmath>

#include "daux.h"
#include "odepack.h"
#include "odepack_driver.h"

namespace odepack {

namespace {

constexpr DriverTexts kLsodaTexts{
    "DLSODA-  Warning.. RWORK length is sufficient for now, but",
    "DLSODA-  Warning.. IWORK length is sufficient for now, but",
    "DLSODA-  Warning..Internal T (=R1) and H (=R2) are",
    "DLSODA-  Above warning has been issued I1 times.",
    "DLSODA- A switch to the BDF (stiff) method has occurred",
    "DLSODA- A switch to the Adams (nonstiff) method has occurred",
};

constexpr DriverTexts kLsodarTexts{
    "DLSODAR-  Warning.. RWORK length is sufficient for now, but",
    "DLSODAR-  Warning.. IWORK length is sufficient for now, but",
    "DLSODAR-  Warning..Internal T(=R1) and H(=R2) are",
    "DLSODAR-  Above warning has been issued I1 times.",
    "DLSODAR- A switch to the BDF (stiff) method has occurred",
    "DLSODAR- A switch to the Adams (nonstiff) method occurred",
};

// Entry checks of every call. Continue leads to the input checks (ISTATE 1
// and 3) or the stop tests (ISTATE 2).
Flow enter(DriverCall& c) {
    const int istate = *c.istate;
    if (istate < 1 || istate > 3) {
        if (istate < 0) {
            // A caller looping on a failure: ISTATE stays as it is.
            c.s.message.assign("ISTATE has illegal value. Run aborted. apparent infinite loop.");
            return Flow::Return;
        }
        refuse(c, "ISTATE has illegal value.");
        return Flow::Return;
    }
    if (c.itask < 1 || c.itask > 5) {
        refuse(c, "ITASK has illegal value.");
        return Flow::Return;
    }
    if (c.g != nullptr) c.s.ITASKC = c.itask;
    if (istate == 1) {
        c.s.INIT = 0;
        if (c.tout == *c.t) return Flow::Return;
    } else if (c.s.INIT == 0) {
        refuse(c, "ISTATE > 1 but LSODA not initialized.");
        return Flow::Return;
    }
    // Every comparison with a NaN time is false, and an infinite one is never
    // reached: neither can end a call.
    if (istate == 1 && !std::isfinite(*c.t)) {
        refuse(c, "T is not finite.");
        return Flow::Return;
    }
    if (!std::isfinite(c.tout)) {
        refuse(c, "TOUT is not finite.");
        return Flow::Return;
    }
    // A continuation reads RTOL and ATOL again at every weight update: a NaN
    // there fails every convergence test, an infinite one passes every error
    // test. Only the first call and ISTATE 3 check them with the rest.
    if (istate == 2) {
        for (int i = 1; i <= c.s.N; ++i) {
            if (!std::isfinite(c.rtol_i(i))) {
                refuse(c, "RTOL is not finite.");
                return Flow::Return;
            }
            if (!std::isfinite(c.atol_i(i))) {
                refuse(c, "ATOL is not finite.");
                return Flow::Return;
            }
        }
    }
    return Flow::Continue;
}

void run_driver(DriverCall& c) {
    if (enter(c) == Flow::Return) return;
    const bool first_call = *c.istate == 1;
    if (*c.istate != 2) {
        if (check_inputs(c) == Flow::Return) return;
        if (lay_out_work(c) == Flow::Return) return;
    }
    if (first_call) {
        if (start_problem(c) == Flow::Return) return;
    } else if (stop_tests(c) == Flow::Return) {
        return;
    }
    step_loop(c, first_call);
}

// The statistics and current values that every return but -3 and -8 writes.
void write_outputs(DriverCall& c) {
    Lsoda_common_data& s = c.s;
    c.rwork(kRwHu) = s.HU;
    c.rwork(kRwHcur) = s.H;
    c.rwork(kRwTcur) = s.TN;
    c.rwork(kRwTsw) = s.TSW;
    c.iwork(kIwNst) = s.NST;
    c.iwork(kIwNfe) = s.NFE;
    c.iwork(kIwNje) = s.NJE;
    c.iwork(kIwNqu) = s.NQU;
    c.iwork(kIwNqcur) = s.NQ;
    c.iwork(kIwMused) = s.MUSED;
    c.iwork(kIwMcur) = s.METH;
    if (c.g != nullptr) {
        c.iwork(kIwNge) = s.NGE;
        s.TLAST = *c.t;
    }
}

void copy_current_y(DriverCall& c) {
    const double* yh1 = c.yh(1);
    std::copy(yh1, yh1 + c.s.N, c.y);
}

}  // namespace

DriverCall::DriverCall(const LsodaF& f_, int* neq_, double* y_, double* t_, double tout_,
                       int itol_, double* rtol_, double* atol_, int itask_, int* istate_,
                       int iopt_, double* rwork_, int lrw_, int* iwork_, int liw_,
                       const LsodaJac& jac_, int jt_, const LsodaG* g_, int ng_, int* jroot_,
                       const DriverTexts& texts_, Lsoda_common_data& s_)
    : f(f_),
      neq(neq_),
      y(y_),
      t(t_),
      tout(tout_),
      itol(itol_),
      rtol(rtol_),
      atol(atol_),
      itask(itask_),
      istate(istate_),
      iopt(iopt_),
      rwork(rwork_, std::max(lrw_, kRwWork - 1)),
      lrw(lrw_),
      iwork(iwork_, std::max(liw_, kIwPivots - 1)),
      liw(liw_),
      jac(jac_),
      jt(jt_),
      g(g_),
      ng(ng_),
      jroot(jroot_),
      texts(texts_),
      s(s_) {}

void refuse(DriverCall& c, std::string_view message) {
    if (c.y_kept != nullptr) std::copy(c.y_kept, c.y_kept + c.s.N, c.y);
    c.s.message.assign(message);
    *c.istate = -3;
}

void fail(DriverCall& c, int istate, std::string_view message) {
    c.s.message.assign(message);
    copy_current_y(c);
    *c.t = c.s.TN;
    *c.istate = istate;
    write_outputs(c);
}

void return_at(DriverCall& c, double t, int istate) {
    *c.t = t;
    *c.istate = istate;
    write_outputs(c);
}

void return_current(DriverCall& c, double t) {
    copy_current_y(c);
    return_at(c, t, 2);
}

void callback_stopped(DriverCall& c) {
    // The record is left in the middle of a step: only a new start may follow.
    c.s.INIT = 0;
    *c.istate = -8;
}

void warn(std::string_view text, int ni, int i1, int i2, int nr, double r1, double r2) {
    const FixedText<60> buffer(text);
    int nmes = static_cast<int>(text.size());
    int nerr = 0;
    int level = 0;
    xerrwd(buffer, &nmes, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2);
}

void dlsoda(const LsodaF& f, int* neq, double* y, double* t, double* tout, int* itol,
            double* rtol, double* atol, int* itask, int* istate, int* iopt, double* rwork,
            int* lrw, int* iwork, int* liw, const LsodaJac& jac, int* jt,
            Lsoda_common_data& state) {
    DriverCall c(f, neq, y, t, *tout, *itol, rtol, atol, *itask, istate, *iopt, rwork, *lrw, iwork,
                 *liw, jac, *jt, nullptr, 0, nullptr, kLsodaTexts, state);
    run_driver(c);
}

void dlsodar(const LsodaF& f, int* neq, double* y, double* t, double* tout, int* itol,
             double* rtol, double* atol, int* itask, int* istate, int* iopt, double* rwork,
             int* lrw, int* iwork, int* liw, const LsodaJac& jac, int* jt, const LsodaG& g,
             int* ng, int* jroot, Lsoda_common_data& state) {
    DriverCall c(f, neq, y, t, *tout, *itol, rtol, atol, *itask, istate, *iopt, rwork, *lrw, iwork,
                 *liw, jac, *jt, &g, *ng, jroot, kLsodarTexts, state);
    run_driver(c);
}

}  // namespace odepack
