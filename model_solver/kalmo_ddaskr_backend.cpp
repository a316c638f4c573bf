// The DDASKR backend: the residual run that drives DASKR from consistent
// initial values through the events to the end of the span, the ODE run built
// on it, and the routines DASKR calls back.
//
// One run is a sequence of fresh DASKR starts: consistent initial values
// (IDID 4), then the integration proper, and again consistent values and a
// new integration at a root to be judged, after every applied event and past
// a jump of the residual in time. Within one integration the run continues
// after IDID 1 (a step with a trace), 5 (a rising root), -1 (500 steps in one
// call) and 3 at a TOUT short of the end (runs with algebraic components aim
// their calls short of it).
#include "kalmo_ddaskr_backend.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "algebraic_derivatives.h"
#include "algebraic_run_guard.h"
#include "ddaskr.h"
#include "ddaskr_work_layout.h"
#include "kalmo_ddaskr_lock.h"
#include "kalmo_residual_events.h"
#include "number_format.h"
#include "residual_jump.h"
#include "run_clock.h"
#include "step_control.h"

namespace {

using kalmo::isFiniteArray;
using kalmo::isFiniteValue;

// The running integration, as the routines handed to DASKR find it.
struct DdaskrResidualContext {
    KalmoModelSolverResidual res = nullptr;
    void* user = nullptr;
    std::int32_t n = 0;
    // DASKR steps on the time since the start of the run; the model sees
    // absolute times. In runs with algebraic components DASKR's clock starts
    // at zero at every fresh start, which lies at `origin` on the run's clock.
    kalmo::RunClock clock{0.0, 0.0};
    double origin = 0.0;
    // The run's clock (the time since t0) at DASKR's time t.
    double tau(double t) const { return origin + t; }
    // The last residual value found non-finite: its index (-1 while none),
    // the time, the component's y and y', and the value itself.
    std::int32_t badIndex = -1;
    double badT = 0.0;
    double badY = 0.0;
    double badYp = 0.0;
    double badG = 0.0;
    KalmoResidualEvents* events = nullptr;
    // The indicators where the run last looked: at the start of a driver
    // call, then at every point DASKR's root search evaluates them. After a
    // return without a root they are DASKR's values at the end of the
    // stretch it searched.
    std::vector<double> seen;
    // An exception raised inside a routine DASKR called. It must not travel
    // through the driver's C boundary: it is parked here, DASKR is asked to
    // stop, and the backend raises it again once the driver has returned.
    std::exception_ptr error;
};

// The run of this thread; set only while that run holds g_ddaskrMutex.
thread_local DdaskrResidualContext* g_residualContext = nullptr;

// Publishes a run to its thread's routines for the lifetime of the guard.
// Declared after the lock guard, so that every exit clears the pointer before
// the lock is released.
class ContextPublication {
public:
    explicit ContextPublication(DdaskrResidualContext* context) { g_residualContext = context; }
    ~ContextPublication() { g_residualContext = nullptr; }
    ContextPublication(const ContextPublication&) = delete;
    ContextPublication& operator=(const ContextPublication&) = delete;
};

// User data of the ODE residual.
struct DdaskrOdeContext {
    KalmoModelSolverDerivative f = nullptr;
    void* user = nullptr;
    std::int32_t n = 0;
    std::vector<double> fvalues;  // f(t, y) of the current residual call
};

// Positions (1-based) in DASKR's option vector INFO.
constexpr int kInfoLength = 20;
constexpr int kInfoStart = 1;                     // 0 a fresh start, 1 a continuation
constexpr int kInfoVectorTolerances = 2;          // RTOL and ATOL hold one value per component
constexpr int kInfoEveryStep = 3;                 // return after every step
constexpr int kInfoStopTime = 4;                  // never step past RWORK(1)
constexpr int kInfoMaxStep = 7;                   // RWORK(2) bounds the step
constexpr int kInfoInitialStep = 8;               // RWORK(3) is the first step
constexpr int kInfoInitialValues = 11;            // compute the algebraic y and the differential y'
constexpr int kInfoReturnAfterInitialValues = 14;  // return with IDID 4 once they are computed
constexpr int kInfoAlgebraicOutOfErrorTest = 16;  // the algebraic components leave the error test
constexpr int kInfoInitialValueControls = 17;     // the controls of the initial-value calculation are given
// Without constraint codes the component kinds (VARKIND) start at IWORK(41).
constexpr int kIwVarkind = daskr::kIwConstrCode;

// IDID values the run acts on.
constexpr int kIdidStep = 1;
constexpr int kIdidStopTime = 2;
constexpr int kIdidTout = 3;
constexpr int kIdidInitialValues = 4;
constexpr int kIdidRoot = 5;
constexpr int kIdidTooManySteps = -1;
constexpr int kIdidResidualStop = -11;
constexpr int kIdidIllegalInput = -33;

// When DASKR chooses its own first step, its initial-value calculation may
// reduce the time scale twenty times (twenty decades) instead of five.
constexpr int kIcMaxStepReductions = 20;

// Root returns in a row, applying no event, that one run continues after
// without time moving on; the next one ends it.
constexpr int kMaxStalledRoots = 10;

// Returns with IDID -1 that one run continues after; the next one ends it.
constexpr int kMaxContinuations = 2000;
// Steps of one run, over every fresh start and every way of returning (after
// each step with a trace, at roots): beyond them the run ends as after the
// last IDID -1 it may continue after.
constexpr std::int64_t kMaxRunSteps = 1000000;
constexpr double kDefaultRtol = 1e-6;
constexpr double kSmallestAtol = 1e-12;

// Adds a trace sample; a sample at the same time as the previous one
// replaces that one's state and keeps its time.
void appendSample(KalmoDdaskrResult* result, double t, const std::vector<double>& y) {
    if (result == nullptr) return;
    std::vector<KalmoDdaskrSample>& samples = result->samples;
    if (!samples.empty() && kalmo::sameTime(samples.back().t, t)) {
        samples.back().y = y;
        return;
    }
    samples.push_back(KalmoDdaskrSample{t, y});
}

std::string_view ididText(int idid) {
    switch (idid) {
        case -1: return "more than 500 internal steps were required repeatedly";
        case -2: return "requested accuracy is too strict for machine precision";
        case -3: return "an error weight became zero";
        case -5: return "preconditioner evaluation failed";
        case -6: return "repeated local error-test failures";
        case -7: return "nonlinear iteration failed to converge";
        case -8: return "the residual Jacobian is singular";
        case -9: return "nonlinear convergence and local error tests both failed";
        case -10: return "the residual callback repeatedly rejected trial values";
        case -11: return "the residual callback requested an unrecoverable stop";
        case -12: return "consistent initial-condition calculation failed";
        case -13: return "preconditioner solve failed unrecoverably";
        case -14: return "Krylov linear solve failed to converge";
        case kIdidIllegalInput: return "illegal DDASKR input or insufficient work storage";
        default: return {};
    }
}

// The failure text of a run that ended with idid, with the last non-finite
// residual value when one was seen.
std::string failureText(int idid, const DdaskrResidualContext& context) {
    std::string text(ididText(idid));
    if (text.empty()) {
        text = "DDASKR returned status ";
        kalmo::appendInteger(text, idid);
    }
    if (context.badIndex >= 0) {
        text += "; residual[";
        kalmo::appendInteger(text, context.badIndex);
        text += "] became non-finite at t=";
        kalmo::appendNumber(text, context.badT);
        text += " (y=";
        kalmo::appendNumber(text, context.badY);
        text += ", y'=";
        kalmo::appendNumber(text, context.badYp);
        text += ", G=";
        kalmo::appendNumber(text, context.badG);
        text += ')';
    }
    return text;
}

KalmoDdaskrResult refused(KalmoDdaskrResult result, int status, std::string_view message) {
    result.status = status;
    result.message = message;
    return result;
}

// What stays fixed over one run.
struct RunSettings {
    int n = 0;
    const int* id = nullptr;  // component kinds; null: all differential
    bool trace = false;
    double t1 = 0.0;          // end of the span
    double hmax = 0.0;        // 0: no largest step
    double h0 = 0.0;          // the first step of every fresh start; 0: DASKR chooses it
    bool algebraic = false;   // some component is algebraic
};

// The values, DASKR's arrays and the event storage of one run, in the
// driver's calling form (every argument by address).
struct RunState {
    RunState(const RunSettings& s, const double* y0, const double* yp0, double rtol, int nrt, int lrw, int liw);

    int& infoAt(int k) { return info[std::size_t(k - 1)]; }
    double& rw(int k) { return rwork[std::size_t(k - 1)]; }
    int& iw(int k) { return iwork[std::size_t(k - 1)]; }

    int neq;
    double t = 0.0;
    double tout = 0.0;  // TOUT of the next call: where it aims
    double tend = 0.0;  // where the integration ends: the stop time of every call
    int idid = 0;
    std::vector<double> y, yp;      // Y and YPRIME
    std::vector<double> rtol, atol;  // one per component
    std::vector<int> info = std::vector<int>(kInfoLength, 0);
    int lrw, liw;
    std::vector<double> rwork;
    std::vector<int> iwork;
    int nrt;
    std::vector<int> rootflags;  // at least one entry
    double ruser = 0.0;
    int iuser = 0;
    std::vector<double> before, after;  // indicators before a driver call and where it returned
    std::vector<std::int32_t> fired;    // indices of the events to apply
};

RunState::RunState(const RunSettings& s, const double* y0, const double* yp0, double rtolUsed, int nrtIn, int lrwIn,
                   int liwIn)
    : neq(s.n),
      y(y0, y0 + s.n),
      yp(yp0 != nullptr ? std::vector<double>(yp0, yp0 + s.n) : std::vector<double>(std::size_t(s.n), 0.0)),
      lrw(lrwIn),
      liw(liwIn),
      rwork(std::size_t(lrwIn), 0.0),
      iwork(std::size_t(liwIn), 0),
      nrt(nrtIn),
      rootflags(std::size_t(std::max(1, nrtIn)), 0),
      before(std::size_t(nrtIn), 0.0),
      after(std::size_t(nrtIn), 0.0) {
    // The tolerances scaled by sqrt(n), so that the error norm reads like
    // the maximum norm; large components get a relative absolute tolerance.
    const double rtolS = rtolUsed / std::sqrt(double(s.n));
    rtol.assign(std::size_t(s.n), rtolS);
    atol.resize(std::size_t(s.n));
    for (int i = 0; i < s.n; ++i) {
        const double a = std::abs(y0[i]) > 1.0 ? std::abs(y0[i]) * rtolS : rtolS;
        atol[std::size_t(i)] = a > kSmallestAtol ? a : kSmallestAtol;
    }
    fired.reserve(std::size_t(nrtIn));
}

// How far a step of a fresh start at r.t may reach: to the end of the
// integration, whatever TOUT the calls aim at, and at least the restart room.
double stepRoom(const RunState& r) { return std::max(r.tend - r.t, kalmo::restartRoom(r.t)); }

// Prepares a fresh DASKR start from the current values. The largest step is
// the caller's and the first step the run's, both within the step room. With
// initialValues DASKR first computes values consistent with the current
// state and returns with IDID 4.
void prepareStart(RunState& r, const RunSettings& s, bool initialValues) {
    std::fill(r.info.begin(), r.info.end(), 0);
    std::fill(r.rwork.begin(), r.rwork.end(), 0.0);
    std::fill(r.iwork.begin(), r.iwork.end(), 0);
    r.rw(daskr::kRwTstop) = r.tend;
    r.infoAt(kInfoVectorTolerances) = 1;
    if (s.trace) r.infoAt(kInfoEveryStep) = 1;
    r.infoAt(kInfoStopTime) = 1;
    if (initialValues) {
        r.infoAt(kInfoInitialValues) = 1;
        r.infoAt(kInfoReturnAfterInitialValues) = 1;
    }
    const double room = stepRoom(r);
    if (s.hmax > 0.0) {
        r.infoAt(kInfoMaxStep) = 1;
        r.rw(daskr::kRwHmax) = std::min(s.hmax, room);
    }
    if (s.h0 > 0.0) {
        r.infoAt(kInfoInitialStep) = 1;
        r.rw(daskr::kRwH) = std::min(s.h0, room);
    } else if (initialValues) {
        // DASKR's own first step is a thousandth of the distance to TOUT
        // unless y' bounds it, and the initial-value calculation uses it as
        // its time scale, dividing it by ten at each failed attempt. Over a
        // long span with y' = 0 that scale lies far above the problem's own,
        // so the calculation may reduce it more often than its default five
        // times; its other controls keep their defaults.
        r.infoAt(kInfoInitialValueControls) = 1;
        r.iw(daskr::kIwIcmaxiter) = daskr::kDefaultIcmaxiterDirect;
        r.iw(daskr::kIwIcmaxmat) = daskr::kDefaultIcmaxmatDirect;
        r.iw(daskr::kIwIcmaxh) = kIcMaxStepReductions;
        r.iw(daskr::kIwIcnosearch) = 0;
        r.rw(daskr::kRwSteptol) = std::pow(std::numeric_limits<double>::epsilon(), daskr::kDefaultSteptolPower);
        r.rw(daskr::kRwIctolfac) = daskr::kDefaultIctolfac;
    }
    for (int i = 0; i < s.n; ++i) {
        r.iw(kIwVarkind + i) = (s.id != nullptr && s.id[i] == 0) ? -1 : 1;
    }
}

// A return at a TOUT short of the end: the run goes on toward the end.
bool returnedShortOfTheEnd(const RunState& r) { return r.idid == kIdidTout && r.tout < r.tend; }

// One call of the driver with the backend's routines.
void callDdaskr(RunState& r) {
    daskr::ddaskr(&kalmo_ddaskr_residual, &r.neq, &r.t, r.y.data(), r.yp.data(), &r.tout, r.info.data(),
                  r.rtol.data(), r.atol.data(), &r.idid, r.rwork.data(), &r.lrw, r.iwork.data(), &r.liw, &r.ruser,
                  &r.iuser, &kalmo_ddaskr_unused_callback,
                  reinterpret_cast<daskr::DdaskrPsol>(&kalmo_ddaskr_unused_callback), &kalmo_ddaskr_roots, &r.nrt,
                  r.rootflags.data());
}

// How the events of the last driver call were collected.
enum class Collected {
    Events,        // r.fired holds the events to apply (possibly none)
    NoIndicators,  // the indicators at t1 cannot be evaluated
    Missed,        // DASKR searched past a fall without reporting it
};

// The events that fired in the last driver call, into r.fired. At a root
// (tNow its absolute time, tau on the run's clock) the falls that the events
// record lets fire there; rising roots are ignored. At the end of the span
// those whose indicator fell to zero or below beyond the stretch DASKR
// searched, that is, above zero where DASKR last looked (seen) and not above
// it at t1. A fall DASKR's search passed without a root, where the indicator
// was above zero since the restart and neither where DASKR last looked nor at
// t1, cannot be applied at the end, far from its own time: its index goes to
// missed.
Collected collectFired(RunState& r, const RunSettings& s, KalmoResidualEvents& events, const std::vector<double>& seen,
                       double tNow, double tau, int& missed) {
    r.fired.clear();
    if (r.idid == kIdidRoot) {
        if (std::none_of(r.rootflags.begin(), r.rootflags.end(), [](int flag) { return flag < 0; })) {
            return Collected::Events;
        }
        std::fill(r.after.begin(), r.after.end(), 0.0);
        if (!events.evaluate(tNow, r.y.data(), s.n, r.after.data())) return Collected::NoIndicators;
        for (int i = 0; i < r.nrt; ++i) {
            if (r.rootflags[std::size_t(i)] < 0 && events.fires(i, tau, r.after[std::size_t(i)])) r.fired.push_back(i);
        }
    } else if (r.idid == kIdidStopTime || r.idid == kIdidTout) {
        std::fill(r.after.begin(), r.after.end(), 0.0);
        if (!events.evaluate(s.t1, r.y.data(), s.n, r.after.data())) return Collected::NoIndicators;
        for (int i = 0; i < r.nrt; ++i) {
            const std::size_t k = std::size_t(i);
            if (r.after[k] > 0.0) continue;
            if (seen[k] > 0.0) {
                r.fired.push_back(i);
            } else if (events.fires(i, tau, r.after[k])) {
                missed = i;
                return Collected::Missed;
            }
        }
    }
    return Collected::Events;
}

// The run's first step: h0 when usable, at most the span and never above
// hmax; 0 without a usable h0, and DASKR chooses the first step by its own
// rule from the distance to TOUT and the size of y'.
double firstStep(double h0, double span, double hmax) {
    if (!(isFiniteValue(h0) && h0 > 0.0)) return 0.0;
    double step = std::min(h0, span);
    if (hmax > 0.0 && hmax < step) step = hmax;
    return step;
}

// r = y' - f(t, y) through the context's derivative; 0 when f gives a
// non-finite value.
int odeResidual(double t, const double* y, const double* yp, int n, double* r, void* user) {
    auto* context = static_cast<DdaskrOdeContext*>(user);
    if (context == nullptr) return 0;
    if (context->f == nullptr || n != context->n || y == nullptr || yp == nullptr || r == nullptr) return 0;
    std::fill(context->fvalues.begin(), context->fvalues.end(), 0.0);
    // An exception of f passes on to the residual routine, which keeps it
    // for the caller.
    context->f(t, y, n, context->fvalues.data(), context->user);
    if (n <= 0) return 1;
    for (int i = 0; i < n; ++i) {
        const double fi = context->fvalues[std::size_t(i)];
        if (!isFiniteValue(fi)) return 0;
        r[i] = yp[i] - fi;
    }
    return 1;
}

}  // namespace

extern "C" void kalmo_ddaskr_residual(double* t, double* y, double* yprime, double*, double* resval, int* ires,
                                      double*, int*) {
    if (ires == nullptr) return;
    *ires = 0;
    DdaskrResidualContext* context = g_residualContext;
    if (context == nullptr || context->res == nullptr || t == nullptr || y == nullptr || yprime == nullptr ||
        resval == nullptr || context->error) {
        *ires = -2;
        return;
    }
    // An indicator failure in the root routine stops the run here.
    if (context->events != nullptr && !context->events->message.empty()) {
        *ires = -2;
        return;
    }
    // A trial point beyond the finite range never reaches the model: DASKR
    // treats it as unusable and reduces the step.
    if (!isFiniteValue(*t) || !isFiniteArray(y, context->n) || !isFiniteArray(yprime, context->n)) {
        *ires = -1;
        return;
    }
    try {
        if (context->res(context->clock.at(context->tau(*t)), y, yprime, context->n, resval, context->user) == 0) {
            *ires = -2;
            return;
        }
    } catch (...) {
        context->error = std::current_exception();
        *ires = -2;
        return;
    }
    for (int i = 0; i < context->n; ++i) {
        if (!isFiniteValue(resval[i])) {
            // Unusable point: DASKR reduces the step; the last finding is kept
            // for the failure text.
            context->badIndex = i;
            context->badT = context->clock.at(context->tau(*t));
            context->badY = y[i];
            context->badYp = yprime[i];
            context->badG = resval[i];
            *ires = -1;
            return;
        }
    }
}

extern "C" void kalmo_ddaskr_roots(int*, double* t, double* y, double*, int* nrt, double* r, double*, int*) {
    DdaskrResidualContext* context = g_residualContext;
    if (context == nullptr || context->events == nullptr || t == nullptr || nrt == nullptr || r == nullptr) return;
    bool good = false;
    try {
        good = context->events->evaluateForSearch(context->clock.at(context->tau(*t)), y, context->n, r);
    } catch (...) {
        context->error = std::current_exception();
    }
    // A failed evaluation reports no root; the run stops at the next residual
    // call or when the driver returns.
    if (!good) {
        std::fill(r, r + std::max(*nrt, 0), 1.0);
        return;
    }
    // DASKR's searches look only within the steps it has taken: every
    // value here lies on the solution.
    context->events->noteAbove(context->tau(*t), r);
    std::copy(r, r + std::min(std::size_t(std::max(*nrt, 0)), context->seen.size()), context->seen.begin());
}

extern "C" void kalmo_ddaskr_unused_callback(void) {}

namespace {

// One residual run with the lock held: a sequence of fresh DASKR starts,
// each from values DASKR first makes consistent (IDID 4), then the
// integration proper until the next event, a jump of the residual in time or
// the end of the span.
class DdaskrRun {
public:
    DdaskrRun(const RunSettings& settings, RunState& state, DdaskrResidualContext& context, KalmoDdaskrResult& result,
              std::vector<double>* ypOut, int maxJumps)
        : settings_(settings), state_(state), context_(context), events_(context.events), result_(result),
          ypOut_(ypOut), guard_(context.clock, maxJumps) {}

    // Runs to the end of the span or to a failure; the result tells which.
    void run();

private:
    // What the consistent values of a fresh start serve.
    enum class StartFor {
        Run,         // the start of the run
        RootCheck,   // judging a root DASKR located, on the consistent state at its time
        AfterEvent,  // the state after applied events
        PastJump,    // the state beyond a jump of the residual in time
    };
    // After a return: go on, end the run (the result is judged from IDID), or
    // fail at once with the result's message set.
    enum class Next { GoOn, End, Fail };

    // Where the run stands on its own clock: DASKR's time from the origin of
    // its clock, and the end of the span itself once DASKR stands there.
    double tau() const { return state_.t >= state_.tend ? span() : std::min(context_.tau(state_.t), span()); }
    double now() const { return context_.clock.absolute(tau()); }
    double span() const { return context_.clock.span(); }

    bool noteIndicatorsBeforeCall();
    void aimAt();
    void setClock(double tau);
    void freshStart(StartFor why);
    void startIntegration();
    Next onConsistentValues();
    Next afterStep();
    Next applyEvents();
    bool restartPastJump();
    enum class PastJump { None, Restarted, Failed };
    PastJump checkTheEnd();
    void crossJump(const kalmo::JumpFound& jump, bool beyond);
    void finish();

    // The residual as the jump finder looks at it.
    kalmo::ResidualModel model() const {
        return kalmo::ResidualModel{context_.res,   context_.user,       settings_.id,      settings_.n,
                                    context_.clock, state_.rtol.front(), state_.atol.data()};
    }

    Next eventsFailed() {
        result_.message = events_->message;
        result_.y = state_.y;
        return Next::Fail;
    }
    Next stopped(std::string text) {
        result_.steps = std::int32_t(std::min<std::int64_t>(steps_ + state_.iw(daskr::kIwNst), INT32_MAX));
        result_.y = state_.y;
        result_.message = std::move(text);
        return Next::Fail;
    }
    void sample() {
        if (settings_.trace) appendSample(&result_, now(), state_.y);
    }

    const RunSettings& settings_;
    RunState& state_;
    DdaskrResidualContext& context_;
    KalmoResidualEvents* events_;
    KalmoDdaskrResult& result_;
    std::vector<double>* ypOut_;

    std::int64_t steps_ = 0;  // steps of the fresh starts before the current one
    int continuations_ = 0;   // IDID -1 returns gone on after
    StartFor startFor_ = StartFor::Run;
    bool startEndsRun_ = false;  // the fresh start lies at the end of the span
    // Root returns that applied no event, in a row without time moving on.
    double lastRootT_ = -std::numeric_limits<double>::infinity();
    int stalledRoots_ = 0;
    // Runs with algebraic components: the aim of each call, the stall watch
    // and the jumps.
    kalmo::AlgebraicRunGuard guard_;
};

void DdaskrRun::run() {
    freshStart(StartFor::Run);
    for (;;) {
        if (!noteIndicatorsBeforeCall()) {
            eventsFailed();
            return;
        }
        aimAt();
        callDdaskr(state_);
        if (context_.error) std::rethrow_exception(context_.error);
        result_.status = state_.idid;
        result_.t = now();
        if (events_ != nullptr && !events_->message.empty()) {
            eventsFailed();
            return;
        }
        if (returnedShortOfTheEnd(state_)) {
            // A step that ended exactly there is returned only this once.
            if (state_.t == state_.rw(daskr::kRwTcur)) sample();
            state_.infoAt(kInfoStart) = 1;
            continue;
        }
        const Next next = state_.idid == kIdidInitialValues ? onConsistentValues() : afterStep();
        if (next == Next::Fail) return;
        if (next == Next::End) break;
    }
    finish();
}

// The indicators where each call starts: a fresh start begins a new record
// of where they were above zero. A call that only makes the values
// consistent takes no step: its state belongs to no time of the solution,
// and the record keeps what it holds, past a jump where the indicators stood
// before it.
bool DdaskrRun::noteIndicatorsBeforeCall() {
    if (events_ == nullptr) return true;
    std::fill(state_.before.begin(), state_.before.end(), 0.0);
    if (!events_->evaluate(now(), state_.y.data(), settings_.n, state_.before.data())) return false;
    if (state_.infoAt(kInfoInitialValues) == 1) return true;
    if (state_.infoAt(kInfoStart) == 0) {
        events_->restartAbove(tau(), state_.before.data());
    } else {
        events_->noteAbove(tau(), state_.before.data());
    }
    context_.seen = state_.before;
    return true;
}

// Where the next call aims: runs with algebraic components short of the end
// of the integration, so that DASKR's smallest step follows the time since
// the fresh start; other runs, and the consistent values that end a run, at
// the end.
void DdaskrRun::aimAt() {
    state_.tout = settings_.algebraic && !startEndsRun_ ? kalmo::AlgebraicRunGuard::aim(state_.t, state_.tend)
                                                        : state_.tend;
}

// Places DASKR at tau on the run's clock for a fresh start whose
// integration ends at the end of the span. In runs with algebraic
// components DASKR's clock starts at zero there, so that its smallest step,
// a few units in the last place of its own time, is that of the time since
// the start; other runs step on the run's clock.
void DdaskrRun::setClock(double tau) {
    if (settings_.algebraic) {
        context_.origin = tau;
        state_.t = 0.0;
    } else {
        state_.t = tau;
    }
    state_.tend = span() - context_.origin;
}

// The one road to a fresh start, at t0, at a root, after an event and past
// a jump: DASKR makes the current values consistent and returns with IDID 4.
// At the end of the span it needs room beyond the end to do so, and those
// values end the run.
void DdaskrRun::freshStart(StartFor why) {
    startFor_ = why;
    const double at = tau();
    startEndsRun_ = kalmo::reachedTime(at, span());
    setClock(at);
    guard_.restart(state_.t);
    if (startEndsRun_) state_.tend = state_.t + std::max(settings_.h0, kalmo::restartRoom(state_.t));
    steps_ += state_.iw(daskr::kIwNst);
    prepareStart(state_, settings_, true);
}

// The integration from consistent values. DASKR keeps every component in its
// error test and predicts the first step from YPRIME, whose algebraic
// components its consistent-value calculation leaves as they were: they are
// completed first, on the scale of that first step. Where the residual jumps
// in time close by, they keep what they were, and the first step meets the
// jump. Where they cannot be completed at all, nothing predicts the
// algebraic components, and they stay out of the error test until the next
// fresh start.
void DdaskrRun::startIntegration() {
    steps_ += state_.iw(daskr::kIwNst);
    prepareStart(state_, settings_, false);
    if (!settings_.algebraic) return;
    aimAt();
    const double firstStep = settings_.h0 > 0.0
                                 ? std::min(settings_.h0, stepRoom(state_))
                                 : 0.001 * std::max(state_.tout - state_.t, kalmo::restartRoom(state_.t));
    if (guard_.completeDerivatives(model(), tau(), state_.y.data(), state_.yp.data(), firstStep) ==
        kalmo::Completion::Impossible) {
        state_.infoAt(kInfoAlgebraicOutOfErrorTest) = 1;
    }
}

DdaskrRun::Next DdaskrRun::onConsistentValues() {
    switch (startFor_) {
        case StartFor::RootCheck: {
            // DASKR locates a root on its interpolant, which for an algebraic
            // component may run a little ahead of the solution: the falling
            // indices of the root, kept in state_.fired, are judged on the
            // consistent state at its time.
            std::fill(state_.after.begin(), state_.after.end(), 0.0);
            if (!events_->evaluate(now(), state_.y.data(), settings_.n, state_.after.data())) return eventsFailed();
            if (events_->confirmCrossing(state_.after.data(), state_.fired)) return applyEvents();
            // Located early: no event yet; go on from the consistent values.
            sample();
            break;
        }
        case StartFor::Run:
            sample();
            break;
        case StartFor::AfterEvent:
            // The algebraic components after the event are computed anew, to
            // the tolerance of the consistent-value calculation (the same for
            // every component): they are known only to it.
            sample();
            if (!events_->measureFloors(now(), state_.y.data(), settings_.n, state_.fired, settings_.id,
                                        state_.rtol.front(), state_.atol.data()) ||
                !events_->publishAfterEvent(now(), state_.y.data(), settings_.n)) {
                return eventsFailed();
            }
            break;
        case StartFor::PastJump:
            sample();
            if (events_ != nullptr) {
                // The record still holds where the indicators were above zero
                // before the jump: one the jump took to zero or below falls
                // here.
                if (!events_->collectFalls(now(), tau(), state_.y.data(), settings_.n, state_.after.data(),
                                           state_.fired)) {
                    return eventsFailed();
                }
                if (!state_.fired.empty()) return applyEvents();
            }
            break;
    }
    if (startEndsRun_) {
        state_.idid = kIdidStopTime;
        return Next::End;
    }
    startIntegration();
    return Next::GoOn;
}

// Publishes what came before the events in state_.fired, applies them and makes
// a fresh start from the changed state.
DdaskrRun::Next DdaskrRun::applyEvents() {
    events_->applied = true;
    if (!events_->publishBefore(result_.samples, now(), settings_.n)) return eventsFailed();
    if (!events_->reset(now(), state_.y.data(), settings_.n, state_.fired)) return eventsFailed();
    freshStart(StartFor::AfterEvent);
    return Next::GoOn;
}

// A return from the integration proper: events, roots, steps, and the
// failures a jump of the residual explains.
DdaskrRun::Next DdaskrRun::afterStep() {
    if (state_.idid == kIdidStopTime || state_.idid == kIdidTout || state_.idid == kIdidRoot) {
        const PastJump end = checkTheEnd();
        if (end == PastJump::Failed) return Next::Fail;
        if (end == PastJump::Restarted) return Next::GoOn;
    }
    if (events_ != nullptr) {
        int missed = -1;
        const Collected collected = collectFired(state_, settings_, *events_, context_.seen, now(), tau(), missed);
        if (collected == Collected::NoIndicators) return eventsFailed();
        if (collected == Collected::Missed) {
            std::string text = "DDASKR passed a fall of event indicator ";
            kalmo::appendInteger(text, missed);
            text += " without locating it before t=";
            kalmo::appendNumber(text, now());
            return stopped(std::move(text));
        }
        if (!state_.fired.empty() && state_.idid == kIdidRoot) {
            freshStart(StartFor::RootCheck);
            return Next::GoOn;
        }
        if (!state_.fired.empty()) return applyEvents();
    }

    switch (state_.idid) {
        case kIdidRoot:
            sample();
            if (kalmo::reachedTime(tau(), span())) {
                state_.idid = kIdidStopTime;
                return Next::End;
            }
            // A root that applies nothing must leave time behind it. DASKR
            // may report one again at the same time a few times before it
            // moves on; beyond that it would come back for ever.
            stalledRoots_ = tau() <= lastRootT_ ? stalledRoots_ + 1 : 0;
            if (stalledRoots_ > kMaxStalledRoots) {
                std::string text = "DDASKR root finding made no progress at t=";
                kalmo::appendNumber(text, now());
                return stopped(std::move(text));
            }
            lastRootT_ = tau();
            break;
        case kIdidStep:
            sample();
            break;
        case kIdidTooManySteps:
            if (continuations_ >= kMaxContinuations) return Next::End;
            sample();
            ++continuations_;
            break;
        default:
            return restartPastJump() ? Next::GoOn : Next::End;
    }
    if (steps_ + state_.iw(daskr::kIwNst) > kMaxRunSteps) {
        state_.idid = kIdidTooManySteps;
        return Next::End;
    }
    if (settings_.algebraic) {
        const kalmo::Stall stall =
            guard_.stalled(state_.t, state_.iw(daskr::kIwNst), state_.iw(daskr::kIwNetf), settings_.hmax);
        if (stall != kalmo::Stall::None) return stopped(kalmo::AlgebraicRunGuard::stallText(stall, "DDASKR", now()));
    }
    state_.infoAt(kInfoStart) = 1;
    return Next::GoOn;
}

// After DASKR gave up stepping at tau(), where the residual jumps in time
// just past it: a fresh start beyond the jump, after going on to just before
// it where it lies ahead. False where the run's guard finds no jump to
// cross: the failure is DASKR's.
bool DdaskrRun::restartPastJump() {
    if (!settings_.algebraic) return false;
    // The step DASKR would try next is at most a few times shorter than the
    // one that failed. DASKR counts its steps since the last fresh start.
    const kalmo::GaveUp at{tau(),
                           state_.y.data(),
                           state_.yp.data(),
                           state_.iw(daskr::kIwNst),
                           state_.rw(daskr::kRwHprev),
                           4.0 * std::abs(state_.rw(daskr::kRwH))};
    const kalmo::JumpFound jump = guard_.findJump(kalmo::daskrStepFailure(state_.idid), model(), at);
    if (!jump.found()) return false;
    // A jump no later than tau was crossed by the last step already.
    crossJump(jump, !(jump.past > at.tau));
    return true;
}

// At the end of the span, where the residual jumped unseen by DASKR since
// its last step: a fresh start there, whose consistent values end the run,
// as past any jump. None where it did not.
DdaskrRun::PastJump DdaskrRun::checkTheEnd() {
    if (!settings_.algebraic || !kalmo::reachedTime(tau(), span())) return PastJump::None;
    const double tcur = state_.rw(daskr::kRwTcur);
    const double last = tcur >= state_.tend ? span() : std::min(context_.tau(tcur), span());
    kalmo::JumpFound jump;
    const kalmo::EndCheck end =
        guard_.checkTheEnd(model(), state_.y.data(), state_.yp.data(), last, state_.rw(daskr::kRwHprev), jump);
    if (end == kalmo::EndCheck::Consistent) return PastJump::None;
    if (end == kalmo::EndCheck::OverCap) {
        std::string text = kalmo::AlgebraicRunGuard::endJumpText("DDASKR", settings_.t1);
        guard_.appendJumpLimit(text);
        stopped(std::move(text));
        return PastJump::Failed;
    }
    crossJump(jump, false);
    return PastJump::Restarted;
}

// A fresh start at past, beyond a jump of the residual in time, the
// differential components carried along their derivatives from where DASKR
// stands (beyond: reached across the jump).
void DdaskrRun::crossJump(const kalmo::JumpFound& jump, bool beyond) {
    kalmo::carryPastJump(state_.y.data(), state_.yp.data(), settings_.id, settings_.n, jump.past - tau(), beyond);
    guard_.crossed(jump);
    setClock(jump.past);
    freshStart(StartFor::PastJump);
}

void DdaskrRun::finish() {
    steps_ += state_.iw(daskr::kIwNst);
    result_.steps = std::int32_t(std::min<std::int64_t>(steps_, INT32_MAX));
    result_.status = state_.idid;
    result_.y = state_.y;
    if (ypOut_ != nullptr) *ypOut_ = state_.yp;
    if ((state_.idid == kIdidStopTime || state_.idid == kIdidTout) && kalmo::reachedTime(tau(), span()) &&
        isFiniteArray(state_.y.data(), settings_.n) && isFiniteArray(state_.yp.data(), settings_.n)) {
        result_.ok = true;
        sample();
        result_.message = "success";
        return;
    }
    result_.message = failureText(state_.idid, context_);
    guard_.appendJumpLimit(result_.message);
}

}  // namespace

KalmoDdaskrResult kalmoDdaskrIntegrateResidual(KalmoModelSolverResidual res, void* user, const double* y0,
                                               const double* yp0, const int* id, int n, double t0, double h0,
                                               double t1, double rtol, double hmin, double hmax, bool trace,
                                               std::vector<double>* ypOut, KalmoResidualEvents* events,
                                               int maxJumps) {
    KalmoDdaskrResult result;
    result.t = t0;
    if (res == nullptr || y0 == nullptr || n < 1) {
        return refused(std::move(result), kIdidIllegalInput, "invalid DDASKR residual callback or initial state");
    }
    if (!isFiniteValue(t0) || !isFiniteValue(t1) || t1 < t0 || !isFiniteArray(y0, n) ||
        (yp0 != nullptr && !isFiniteArray(yp0, n))) {
        return refused(std::move(result), kIdidIllegalInput, "invalid DDASKR time interval, state, or derivative");
    }
    // DASKR runs one integration at a time and its lock is not re-entrant:
    // a callback of a run on this thread cannot start another.
    if (g_residualContext != nullptr) {
        return refused(std::move(result), kIdidIllegalInput,
                       "a DDASKR run cannot start inside a callback of another DDASKR run on the same thread");
    }
    const double rtolUsed = isFiniteValue(rtol) && rtol > 0.0 ? rtol : kDefaultRtol;
    RunSettings settings;
    settings.n = n;
    settings.id = id;
    settings.trace = trace;
    settings.hmax = isFiniteValue(hmax) && hmax >= 0.0 ? hmax : 0.0;
    if (isFiniteValue(hmin) && hmin > 0.0 && settings.hmax > 0.0 && settings.hmax < hmin) {
        return refused(std::move(result), kIdidIllegalInput, "DDASKR minimum step is greater than maximum step");
    }

    // Work-array lengths beyond what DASKR's int arguments hold are refused
    // before anything is allocated.
    const int nrt = events != nullptr ? std::max(events->nIndicators, 0) : 0;
    const std::int64_t n64 = n;
    const std::int64_t lrw = std::max<std::int64_t>(256, n64 * n64 + 16 * n64 + 100 + 3 * std::int64_t(nrt));
    const std::int64_t liw = std::max<std::int64_t>(128, 3 * n64 + 64);
    if (lrw > INT_MAX || liw > INT_MAX) {
        return refused(std::move(result), kIdidIllegalInput, ididText(kIdidIllegalInput));
    }

    // A span whose end is the same time as its start is done at its start;
    // DASKR would refuse a TOUT that close to T.
    if (kalmo::reachedTime(t0, t1)) {
        result.ok = true;
        result.status = kIdidStopTime;
        result.y.assign(y0, y0 + n);
        if (ypOut != nullptr) {
            if (yp0 != nullptr) ypOut->assign(yp0, yp0 + n);
            else ypOut->assign(std::size_t(n), 0.0);
        }
        if (trace) appendSample(&result, t0, result.y);
        result.message = "success";
        return result;
    }

    settings.t1 = t1;
    settings.h0 = firstStep(h0, t1 - t0, settings.hmax);
    settings.algebraic = kalmo::hasAlgebraicComponent(id, n);
    // DASKR steps on the time since t0; the model sees absolute times.
    const kalmo::RunClock clock{t0, t1};
    RunState state(settings, y0, yp0, rtolUsed, nrt, int(lrw), int(liw));
    state.t = 0.0;
    state.tend = clock.span();
    DdaskrResidualContext context;
    context.res = res;
    context.user = user;
    context.n = n;
    context.clock = clock;
    context.events = events;
    context.seen.assign(std::size_t(nrt), 0.0);

    std::lock_guard<kalmo::DdaskrMutex> lock(kalmo::g_ddaskrMutex);
    const ContextPublication publication(&context);
    DdaskrRun(settings, state, context, result, ypOut, maxJumps).run();
    return result;
}

KalmoDdaskrResult kalmoDdaskrIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                       double h0, double t1, double rtol, double hmin, double hmax, bool trace) {
    KalmoDdaskrResult result;
    result.t = t0;
    if (f == nullptr || y0 == nullptr || n <= 0) {
        return refused(std::move(result), kIdidIllegalInput, "invalid DDASKR ODE derivative callback or initial state");
    }
    DdaskrOdeContext context{f, user, n, std::vector<double>(std::size_t(n), 0.0)};
    std::vector<double> yp0(std::size_t(n), 0.0);
    // An exception of f leaves the run to the caller's handler, which
    // reports its text.
    f(t0, y0, n, yp0.data(), user);
    if (!isFiniteArray(yp0.data(), n)) {
        return refused(std::move(result), kIdidResidualStop, "DDASKR ODE initial derivative contains NaN or Inf");
    }
    const std::vector<int> id(std::size_t(n), 1);
    std::vector<double> ypOut;
    return kalmoDdaskrIntegrateResidual(&odeResidual, &context, y0, yp0.data(), id.data(), n, t0, h0, t1, rtol,
                                        hmin, hmax, trace, &ypOut, nullptr);
}
