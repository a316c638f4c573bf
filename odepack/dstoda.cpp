// One step of the LSODA method: prediction, corrector iteration, local error
// test, the choice of step size and order for the next step, and the test for
// a switch between the Adams and BDF families.
//
// The step, in the order the blocks run:
//   entry     by JSTART: start, changed parameters, changed H, or continuation;
//   predict   multiply the Nordsieck array by the Pascal triangle;
//   correct   functional (Adams) or chord Newton (BDF) iteration, retried once
//             with a fresh matrix when an old one fails;
//   failures  corrector failure: retract and cut H by 4; error-test failure:
//             retract and choose a smaller step (and order), after the third
//             failure restart at order 1;
//   success   update the history, test for a method switch (after 20 steps
//             since the start or the last switch), otherwise choose the next
//             step size and order when IALTH runs out.

#include "dstoda.h"

#include <algorithm>
#include <cmath>

#include "dcfode.h"
#include "fortran_vector.h"
#include "lsoda_support.h"

namespace odepack {
namespace {

enum class Corrector { Converged, Failed, Stopped };
enum class Iteration { Converged, Retry, Fatal, Stopped };

constexpr int kAdams = 1;
constexpr int kBdf = 2;

class StepCore {
public:
    StepCore(int* neq, double* y, double* yh, int* nyh, double* yh1, double* ewt, double* savf,
             double* acor, double* wm, int* iwm, const LsodaF& f, const LsodaJac& jac,
             LsodaPjac pjac, LsodaSlvs slvs, Lsoda_common_data& s)
        : neq_(neq),
          nyh_(nyh),
          y_(y, s.N),
          yh_(yh, *nyh, s.MAXORD + 1),
          yh1_(yh1, *nyh * (s.MAXORD + 1)),
          ewt_(ewt, s.N),
          savf_(savf, s.N),
          acor_(acor, s.N),
          wm_(wm),
          iwm_(iwm),
          f_(f),
          jac_(jac),
          pjac_(pjac),
          slvs_(slvs),
          s_(s) {}

    void run();

private:
    double norm(double* v) const { return dmnorm(&s_.N, v, ewt_.data()); }

    bool call_f();
    void start();
    void parameters_changed();
    void step_size_changed();
    void reset_coefficients();
    void rescale(bool clamp_to_hmin);
    void predict();
    void retract();
    Corrector correct();
    Iteration iterate();
    bool error_test_failed();
    bool corrector_failed();
    void accept_step();
    bool switch_method();
    bool select_step_and_order(double rhup);
    void change_order(int newq);
    void finish() {
        s_.HOLD = s_.H;
        s_.JSTART = 1;
    }

    int* neq_;
    int* nyh_;
    FortranVector<double> y_;
    FortranMatrix<double> yh_;   // the history, column j = H^(j-1)/(j-1)! y^(j-1)
    FortranVector<double> yh1_;  // the same storage as one vector
    FortranVector<double> ewt_, savf_, acor_;
    double* wm_;
    int* iwm_;
    const LsodaF& f_;
    const LsodaJac& jac_;
    LsodaPjac pjac_;
    LsodaSlvs slvs_;
    Lsoda_common_data& s_;

    // Values of this call only.
    double told_ = 0;   // TN at entry, restored on every failure
    int ncf_ = 0;       // corrector failures in this call
    double delp_ = 0;   // DEL of the previous corrector iteration
    double del_ = 0;    // norm of the last corrector increment
    int m_ = 0;         // corrector iterations of the current attempt
    double rate_ = 0;   // convergence-rate estimate of the current attempt
    double dsm_ = 0;    // local error of the step, in tolerance units
    double pnorm_ = 0;  // norm of the predicted solution
    double rh_ = 0;     // step-size ratio to apply
};

bool StepCore::call_f() {
    f_(neq_, &s_.TN, y_.data(), savf_.data(), &s_.ierr);
    if (s_.ierr < 0) return false;
    ++s_.NFE;
    return true;
}

// First step: order 1 Adams, and the coefficients of both families for the
// error conversion of the switch test.
void StepCore::start() {
    s_.LMAX = s_.MAXORD + 1;
    s_.NQ = 1;
    s_.L = 2;
    s_.IALTH = 2;
    s_.RMAX = 10000.0;
    s_.RC = 0.0;
    s_.EL0 = 1.0;
    s_.CRATE = 0.7;
    s_.HOLD = s_.H;
    s_.NSLP = 0;
    s_.IPUP = s_.MITER;
    s_.ICOUNT = 20;
    s_.IRFLAG = 0;
    s_.PDEST = 0.0;
    s_.PDLAST = 0.0;
    s_.RATIO = 5.0;
    int meth = kBdf;
    dcfode(&meth, s_.ELCO, s_.TESCO);
    for (int q = 1; q <= 5; ++q) s_.CM2[q] = s_.TESCO[q][2] * s_.ELCO[q][q + 1];
    meth = kAdams;
    dcfode(&meth, s_.ELCO, s_.TESCO);
    for (int q = 1; q <= 12; ++q) s_.CM1[q] = s_.TESCO[q][2] * s_.ELCO[q][q + 1];
    reset_coefficients();
}

// The caller changed method, MAXORD, MITER or H (also after every switch).
void StepCore::parameters_changed() {
    s_.IPUP = s_.MITER;
    s_.LMAX = s_.MAXORD + 1;
    if (s_.IALTH == 1) s_.IALTH = 2;
    if (s_.METH != s_.MUSED) {
        dcfode(&s_.METH, s_.ELCO, s_.TESCO);
        s_.IALTH = s_.L;
        reset_coefficients();
    }
    step_size_changed();
}

// The caller changed H: rescale the history from HOLD to the new H.
void StepCore::step_size_changed() {
    if (s_.H == s_.HOLD) return;
    rh_ = s_.H / s_.HOLD;
    s_.H = s_.HOLD;
    rescale(false);
}

void StepCore::reset_coefficients() {
    for (int i = 1; i <= s_.L; ++i) s_.EL[i] = s_.ELCO[s_.NQ][i];
    s_.NQNYH = s_.NQ * *nyh_;
    s_.RC = s_.RC * s_.EL[1] / s_.EL0;
    s_.EL0 = s_.EL[1];
    s_.CONIT = 0.5 / (s_.NQ + 2);
}

// Applies the ratio rh_ to H and the history, within HMIN, RMAX, HMAX and,
// for Adams, the stability bound SM1(NQ)/PDH.
void StepCore::rescale(bool clamp_to_hmin) {
    if (clamp_to_hmin) rh_ = std::max(rh_, s_.HMIN / std::abs(s_.H));
    rh_ = std::min(rh_, s_.RMAX);
    rh_ = rh_ / std::max(1.0, std::abs(s_.H) * s_.HMXI * rh_);
    if (s_.METH == kAdams) {
        s_.IRFLAG = 0;
        const double pdh = std::max(std::abs(s_.H) * s_.PDLAST, 0.000001);
        if (rh_ * pdh * 1.00001 >= sm1[s_.NQ]) {
            rh_ = sm1[s_.NQ] / pdh;
            s_.IRFLAG = 1;
        }
    }
    double r = 1.0;
    for (int j = 2; j <= s_.L; ++j) {
        r *= rh_;
        for (int i = 1; i <= s_.N; ++i) yh_(i, j) *= r;
    }
    s_.H *= rh_;
    s_.RC *= rh_;
    s_.IALTH = s_.L;
}

void StepCore::predict() {
    if (std::abs(s_.RC - 1.0) > s_.CCMAX) s_.IPUP = s_.MITER;
    if (s_.NST >= s_.NSLP + s_.MSBP) s_.IPUP = s_.MITER;
    s_.TN += s_.H;
    const int nyh = *nyh_;
    for (int jb = 1; jb <= s_.NQ; ++jb) {
        const int i1 = s_.NQNYH + 1 - jb * nyh;
        for (int i = i1; i <= s_.NQNYH; ++i) yh1_(i) += yh1_(i + nyh);
    }
    pnorm_ = norm(yh_.column(1));
}

void StepCore::retract() {
    const int nyh = *nyh_;
    for (int jb = 1; jb <= s_.NQ; ++jb) {
        const int i1 = s_.NQNYH + 1 - jb * nyh;
        for (int i = i1; i <= s_.NQNYH; ++i) yh1_(i) -= yh1_(i + nyh);
    }
}

// The corrector of one step attempt; an attempt with an old matrix that
// fails is repeated once with a fresh one.
Corrector StepCore::correct() {
    for (;;) {
        m_ = 0;
        rate_ = 0.0;
        del_ = 0.0;
        for (int i = 1; i <= s_.N; ++i) y_(i) = yh_(i, 1);
        if (!call_f()) return Corrector::Stopped;
        if (s_.IPUP > 0) {
            pjac_(neq_, y_.data(), yh_.data(), nyh_, ewt_.data(), acor_.data(), savf_.data(), wm_,
                  iwm_, f_, jac_, s_);
            if (s_.ierr < 0) return Corrector::Stopped;
            s_.IPUP = 0;
            s_.RC = 1.0;
            s_.NSLP = s_.NST;
            s_.CRATE = 0.7;
            if (s_.IERPJ != 0) return Corrector::Failed;
        }
        for (int i = 1; i <= s_.N; ++i) acor_(i) = 0.0;
        switch (iterate()) {
            case Iteration::Converged:
                return Corrector::Converged;
            case Iteration::Stopped:
                return Corrector::Stopped;
            case Iteration::Fatal:
                return Corrector::Failed;
            case Iteration::Retry:
                break;
        }
        if (s_.MITER == 0 || s_.JCUR != 0) return Corrector::Failed;
        s_.ICF = 1;
        s_.IPUP = s_.MITER;
    }
}

Iteration StepCore::iterate() {
    const int n = s_.N;
    for (;;) {
        if (s_.MITER == 0) {
            // Functional iteration.
            for (int i = 1; i <= n; ++i) {
                savf_(i) = s_.H * savf_(i) - yh_(i, 2);
                y_(i) = savf_(i) - acor_(i);
            }
            del_ = norm(y_.data());
            for (int i = 1; i <= n; ++i) {
                y_(i) = yh_(i, 1) + s_.EL[1] * savf_(i);
                acor_(i) = savf_(i);
            }
        } else {
            // Chord iteration with the factored matrix P.
            for (int i = 1; i <= n; ++i) y_(i) = s_.H * savf_(i) - (yh_(i, 2) + acor_(i));
            slvs_(wm_, iwm_, y_.data(), savf_.data(), s_);
            if (s_.IERSL < 0) return Iteration::Fatal;
            if (s_.IERSL > 0) return Iteration::Retry;
            del_ = norm(y_.data());
            for (int i = 1; i <= n; ++i) {
                acor_(i) += y_(i);
                y_(i) = yh_(i, 1) + s_.EL[1] * acor_(i);
            }
        }

        // A correction that overflowed has diverged, whatever the bounds
        // below (they overflow too with a huge predicted solution).
        if (!std::isfinite(del_)) return Iteration::Retry;
        // Convergence test: the roundoff bound, or the rate-weighted estimate.
        // An Adams step always takes a second iteration.
        if (del_ <= 100.0 * pnorm_ * s_.UROUND) return Iteration::Converged;
        if (m_ != 0 || s_.METH != kAdams) {
            if (m_ > 0) {
                double rm = 1024.0;
                if (del_ <= 1024.0 * delp_) rm = del_ / delp_;
                rate_ = std::max(rate_, rm);
                s_.CRATE = std::max(0.2 * s_.CRATE, rm);
            }
            const double dcon =
                del_ * std::min(1.0, 1.5 * s_.CRATE) / (s_.TESCO[s_.NQ][2] * s_.CONIT);
            if (dcon <= 1.0) {
                s_.PDEST = std::max(s_.PDEST, rate_ / std::abs(s_.H * s_.EL[1]));
                if (s_.PDEST != 0.0) s_.PDLAST = s_.PDEST;
                return Iteration::Converged;
            }
        }

        ++m_;
        if (m_ == s_.MAXCOR) return Iteration::Retry;
        if (m_ >= 2 && del_ > 2.0 * delp_) return Iteration::Retry;  // diverging
        delp_ = del_;
        if (!call_f()) return Iteration::Stopped;
    }
}

// Handles a failed corrector (or a step whose error is not finite); returns
// true when the step is to be tried again with a quarter of H, false when
// the call ends (KFLAG -2 or -3).
bool StepCore::corrector_failed() {
    s_.ICF = 2;
    s_.TN = told_;
    s_.RMAX = 2.0;
    retract();
    if (s_.IERPJ < 0 || s_.IERSL < 0) {
        s_.KFLAG = -3;
        finish();
        return false;
    }
    if (std::abs(s_.H) <= 1.00001 * s_.HMIN || ++ncf_ == s_.MXNCF) {
        s_.KFLAG = -2;
        finish();
        return false;
    }
    rh_ = 0.25;
    s_.IPUP = s_.MITER;
    rescale(true);
    return true;
}

// Handles a failed local error test; returns true when the step is to be
// tried again, false when the call ends (KFLAG -1 or a callback stop).
bool StepCore::error_test_failed() {
    --s_.KFLAG;
    s_.TN = told_;
    retract();
    s_.RMAX = 2.0;
    if (std::abs(s_.H) <= 1.00001 * s_.HMIN) {
        s_.KFLAG = -1;
        finish();
        return false;
    }
    if (s_.KFLAG >= -2) {
        if (select_step_and_order(0.0)) rescale(true);
        return true;
    }
    if (s_.KFLAG == -10) {
        s_.KFLAG = -1;
        finish();
        return false;
    }
    // Third or later failure: restart at order 1 from a fresh derivative.
    rh_ = std::max(s_.HMIN / std::abs(s_.H), 0.1);
    s_.H *= rh_;
    for (int i = 1; i <= s_.N; ++i) y_(i) = yh_(i, 1);
    if (!call_f()) return false;
    for (int i = 1; i <= s_.N; ++i) yh_(i, 2) = s_.H * savf_(i);
    s_.IPUP = s_.MITER;
    s_.IALTH = 5;
    if (s_.NQ != 1) {
        s_.NQ = 1;
        s_.L = 2;
        reset_coefficients();
    }
    return true;
}

void StepCore::accept_step() {
    s_.KFLAG = 0;
    ++s_.NST;
    s_.HU = s_.H;
    s_.NQU = s_.NQ;
    s_.MUSED = s_.METH;
    for (int j = 1; j <= s_.L; ++j) {
        const double r = s_.EL[j];
        for (int i = 1; i <= s_.N; ++i) yh_(i, j) += r * acor_(i);
    }

    bool rescale_now = false;
    --s_.ICOUNT;
    if (s_.ICOUNT < 0 && switch_method()) {
        rescale_now = true;
    } else {
        --s_.IALTH;
        if (s_.IALTH == 0) {
            double rhup = 0.0;
            if (s_.L != s_.LMAX) {
                for (int i = 1; i <= s_.N; ++i) savf_(i) = acor_(i) - yh_(i, s_.LMAX);
                const double dup = norm(savf_.data()) / s_.TESCO[s_.NQ][3];
                rhup = 1.0 / (1.4 * std::pow(dup, 1.0 / (s_.L + 1)) + 0.0000014);
            }
            rescale_now = select_step_and_order(rhup);
        } else if (s_.IALTH == 1 && s_.L != s_.LMAX) {
            // Park the correction for the order-increase estimate of the next step.
            for (int i = 1; i <= s_.N; ++i) yh_(i, s_.LMAX) = acor_(i);
        }
    }
    if (rescale_now) {
        rescale(true);
        s_.RMAX = 10.0;
    }
    const double r = 1.0 / s_.TESCO[s_.NQU][2];
    for (int i = 1; i <= s_.N; ++i) acor_(i) *= r;
    finish();
}

// Compares the step size the other family would allow with the current one;
// on a switch sets METH, MITER, NQ, L and rh_ for the new family and returns
// true. The coefficients follow at the next call (JSTART -1).
bool StepCore::switch_method() {
    const double exsm = 1.0 / s_.L;
    if (s_.METH == kAdams) {
        if (s_.NQ > 5) return false;
        double rh2 = 0.0;
        int nqm2 = 0;
        if (s_.PDEST != 0.0 && dsm_ > 100.0 * pnorm_ * s_.UROUND) {
            double rh1 = 1.0 / (1.2 * std::pow(dsm_, exsm) + 0.0000012);
            double rh1it = 2.0 * rh1;
            const double pdh = s_.PDLAST * std::abs(s_.H);
            if (pdh * rh1 > 0.00001) rh1it = sm1[s_.NQ] / pdh;
            rh1 = std::min(rh1, rh1it);
            if (s_.NQ > s_.MXORDS) {
                nqm2 = s_.MXORDS;
                const int lm2 = s_.MXORDS + 1;
                const double dm2 = norm(yh_.column(lm2 + 1)) / s_.CM2[s_.MXORDS];
                rh2 = 1.0 / (1.2 * std::pow(dm2, 1.0 / lm2) + 0.0000012);
            } else {
                nqm2 = s_.NQ;
                const double dm2 = dsm_ * (s_.CM1[s_.NQ] / s_.CM2[s_.NQ]);
                rh2 = 1.0 / (1.2 * std::pow(dm2, exsm) + 0.0000012);
            }
            if (rh2 < s_.RATIO * rh1) return false;
        } else {
            // The error says nothing; switch only when stability held H back.
            if (s_.IRFLAG == 0) return false;
            rh2 = 2.0;
            nqm2 = std::min(s_.NQ, s_.MXORDS);
        }
        rh_ = rh2;
        s_.ICOUNT = 20;
        s_.METH = kBdf;
        s_.MITER = s_.JTYP;
        s_.PDLAST = 0.0;
        s_.NQ = nqm2;
        s_.L = s_.NQ + 1;
        return true;
    }

    int nqm1 = 0;
    double exm1 = 0.0;
    double dm1 = 0.0;
    if (s_.MXORDN < s_.NQ) {
        nqm1 = s_.MXORDN;
        exm1 = 1.0 / (s_.MXORDN + 1);
        dm1 = norm(yh_.column(s_.MXORDN + 2)) / s_.CM1[s_.MXORDN];
    } else {
        nqm1 = s_.NQ;
        exm1 = exsm;
        dm1 = dsm_ * (s_.CM2[s_.NQ] / s_.CM1[s_.NQ]);
    }
    double rh1 = 1.0 / (1.2 * std::pow(dm1, exm1) + 0.0000012);
    double rh1it = 2.0 * rh1;
    const double pdh = s_.PDNORM * std::abs(s_.H);
    if (pdh * rh1 > 0.00001) rh1it = sm1[nqm1] / pdh;
    rh1 = std::min(rh1, rh1it);
    const double rh2 = 1.0 / (1.2 * std::pow(dsm_, exsm) + 0.0000012);
    if (rh1 * s_.RATIO < 5.0 * rh2) return false;
    const double alpha = std::max(0.001, rh1);
    if (std::pow(alpha, exm1) * dm1 <= 1000.0 * s_.UROUND * pnorm_) return false;
    rh_ = rh1;
    s_.ICOUNT = 20;
    s_.METH = kAdams;
    s_.MITER = 0;
    s_.PDLAST = 0.0;
    s_.NQ = nqm1;
    s_.L = s_.NQ + 1;
    return true;
}

// Chooses the order (NQ - 1, NQ or NQ + 1) with the largest step-size ratio,
// rhup being the ratio for NQ + 1 (0 when it is out of reach). Returns true
// with rh_ set (and the order changed) when H is to be rescaled, false when
// nothing changes.
bool StepCore::select_step_and_order(double rhup) {
    double rhsm = 1.0 / (1.2 * std::pow(dsm_, 1.0 / s_.L) + 0.0000012);
    double rhdn = 0.0;
    if (s_.NQ != 1) {
        const double ddn = norm(yh_.column(s_.L)) / s_.TESCO[s_.NQ][1];
        rhdn = 1.0 / (1.3 * std::pow(ddn, 1.0 / s_.NQ) + 0.0000013);
    }
    double pdh = 0.0;
    if (s_.METH == kAdams) {
        pdh = std::max(std::abs(s_.H) * s_.PDLAST, 0.000001);
        if (s_.L < s_.LMAX) rhup = std::min(rhup, sm1[s_.L] / pdh);
        rhsm = std::min(rhsm, sm1[s_.NQ] / pdh);
        if (s_.NQ > 1) rhdn = std::min(rhdn, sm1[s_.NQ - 1] / pdh);
        s_.PDEST = 0.0;
    }

    int newq = 0;
    if (rhsm >= rhup && rhsm >= rhdn) {
        newq = s_.NQ;
        rh_ = rhsm;
    } else if (rhsm >= rhup || rhup <= rhdn) {
        newq = s_.NQ - 1;
        rh_ = rhdn;
        if (s_.KFLAG < 0 && rh_ > 1.0) rh_ = 1.0;
    } else {
        newq = s_.L;
        rh_ = rhup;
        if (rh_ < 1.1) {
            s_.IALTH = 3;
            return false;
        }
        const double r = s_.EL[s_.L] / s_.L;
        for (int i = 1; i <= s_.N; ++i) yh_(i, newq + 1) = acor_(i) * r;
        change_order(newq);
        return true;
    }

    // Changes below ten percent are not made, unless stability holds H back.
    const bool held_by_stability = s_.METH == kAdams && rh_ * pdh * 1.00001 >= sm1[newq];
    if (!held_by_stability && s_.KFLAG == 0 && rh_ < 1.1) {
        s_.IALTH = 3;
        return false;
    }
    if (s_.KFLAG <= -2) rh_ = std::min(rh_, 0.2);
    if (newq != s_.NQ) change_order(newq);
    return true;
}

void StepCore::change_order(int newq) {
    s_.NQ = newq;
    s_.L = s_.NQ + 1;
    reset_coefficients();
}

void StepCore::run() {
    s_.KFLAG = 0;
    told_ = s_.TN;
    ncf_ = 0;
    s_.ICF = 0;
    s_.IERPJ = 0;
    s_.IERSL = 0;
    s_.JCUR = 0;
    delp_ = 0.0;

    if (s_.JSTART == -1) {
        parameters_changed();
    } else if (s_.JSTART == -2) {
        step_size_changed();
    } else if (s_.JSTART <= 0) {
        start();
    }

    for (;;) {
        predict();
        const Corrector outcome = correct();
        if (outcome == Corrector::Stopped) return;
        if (outcome == Corrector::Converged) {
            s_.JCUR = 0;
            dsm_ = (m_ == 0 ? del_ : norm(acor_.data())) / s_.TESCO[s_.NQ][2];
            if (dsm_ <= 1.0) {
                accept_step();
                return;
            }
            // An error that is not finite gives no step-size ratio (it would
            // be 0): such a step fails as a corrector failure does.
            if (std::isfinite(dsm_)) {
                if (!error_test_failed()) return;
                continue;
            }
        }
        if (!corrector_failed()) return;
    }
}

}  // namespace

void dstoda(int* neq, double* y, double* yh, int* nyh, double* yh1, double* ewt, double* savf,
            double* acor, double* wm, int* iwm, const LsodaF& f, const LsodaJac& jac,
            LsodaPjac pjac, LsodaSlvs slvs, Lsoda_common_data& state) {
    StepCore(neq, y, yh, nyh, yh1, ewt, savf, acor, wm, iwm, f, jac, pjac, slvs, state).run();
}

}  // namespace odepack
