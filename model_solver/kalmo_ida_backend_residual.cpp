// The IDA run of the DAE residual front: an implicit system F(t, y, y') = 0
// with consistent initial values and, optionally, events.
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "algebraic_derivatives.h"
#include "algebraic_run_guard.h"
#include "ida_support.h"
#include "kalmo_ida_backend.h"
#include "kalmo_residual_events.h"
#include "number_format.h"
#include "residual_jump.h"
#include "run_clock.h"
#include "step_control.h"

namespace kalmo::ida {
namespace {

// What solve returns where the run's own watch ended the steps.
constexpr int kStopped = std::numeric_limits<int>::min();

// User data of the residual and root functions. IDA steps on the time since
// the start of the run.
struct IdaDaeContext {
    KalmoModelSolverResidual res;
    void* user;
    int n;
    KalmoResidualEvents* events;
    RunClock clock;
    // An exception of res, kept until IDA has returned: no exception may
    // travel through IDA's C code.
    std::exception_ptr error;
    // The IDA memory, for the time IDA has reached.
    void* ida = nullptr;
};

int nativeResidualCallback(sun::Real t, N_Vector y, N_Vector yp, N_Vector r, void* userData) {
    auto* context = static_cast<IdaDaeContext*>(userData);
    if (context == nullptr || context->res == nullptr) return -1;
    const double* yv = data(y);
    const double* ypv = data(yp);
    double* rv = data(r);
    if (yv == nullptr || ypv == nullptr || rv == nullptr) return -1;
    // A point IDA computed beyond the finite range never reaches the model.
    if (!isFiniteValue(t) || !isFiniteArray(yv, context->n) || !isFiniteArray(ypv, context->n)) return -1;
    try {
        if (context->res(context->clock.at(t), yv, ypv, context->n, rv, context->user) == 0) return -1;
    } catch (...) {
        context->error = std::current_exception();
        return -1;
    }
    return isFiniteArray(rv, context->n) ? 0 : -1;
}

// The indicators on IDA's own buffer, as a root search sees them; a failure
// leaves its text in the events record, where the run finds it after IDA has
// given up.
int nativeRootCallback(sun::Real t, N_Vector y, N_Vector, sun::Real* g, void* userData) {
    auto* context = static_cast<IdaDaeContext*>(userData);
    if (context == nullptr || context->events == nullptr) return -1;
    if (!context->events->evaluateForSearch(context->clock.at(t), data(y), context->n, g)) return -1;
    // Only a time IDA has reached lies on the solution; a look ahead of it
    // is no evidence of where the indicator stood.
    sun::Real reached = 0.0;
    if (IDAGetCurrentTime(context->ida, &reached) >= 0 && t <= reached) context->events->noteAbove(t, g);
    return 0;
}

// One DAE run: its inputs, its SUNDIALS objects and where it stands. Every
// step returns false with the result's message set when it fails.
class ResidualRun {
public:
    ResidualRun(KalmoModelSolverResidual res, void* user, const double* y0, const double* yp0, const int* id, int n,
                double t0, double h0, double t1, double rtol, double hmin, double hmax, bool trace,
                KalmoResidualEvents* events, int maxJumps)
        : y0_(y0), yp0_(yp0), idIn_(id), n_(n), t0_(t0), h0_(h0), t1_(t1), rtol_(rtol), hmin_(hmin),
          hmax_(hmax), trace_(trace), events_(events), context_{res, user, n, events, {t0, t1}, nullptr, nullptr},
          guard_(context_.clock, maxJumps) {
        result_.t = t0;
        result_.y.assign(y0, y0 + n);
    }

    KalmoIdaResult run(std::vector<double>* ypOut) {
        if (setUp() && computeInitialValues() && attachRootFinding() && integrate()) finish(ypOut);
        return std::move(result_);
    }

private:
    bool setUp();
    bool computeInitialValues();
    bool attachRootFinding();
    bool integrate();
    // After a return of IDA: go on, the run is done, or it failed (the
    // message is set).
    enum class Next { GoOn, Done, Fail };
    bool noteIndicators();
    Next afterFailure(int flag);
    Next afterStep(int flag);
    bool collectEvents(int flag, bool atEnd);
    int solve(sun::Real& tret);
    bool setSmallestStep();
    bool restartFromConsistentValues(std::string_view when);
    bool completeDerivatives(double tau, double timeScale, std::string_view when);
    bool stalled();
    enum class PastJump { None, Restarted, Failed };
    PastJump restartPastJump(int flag);
    PastJump checkTheEnd();
    bool crossJump(const JumpFound& jump, bool beyond);
    // The residual as the jump finder looks at it.
    ResidualModel model() const {
        return ResidualModel{context_.res, context_.user, idIn_, n_, context_.clock, rtolS_, data(objects_.atol.get())};
    }
    bool confirmAtConsistentState(std::vector<std::int32_t>& fired, std::vector<double>& g, bool& apply);
    bool applyEvents(const std::vector<std::int32_t>& fired);
    void finish(std::vector<double>* ypOut);

    // The failure of res, with its own text, is the run's failure.
    void rethrowResidualError() const {
        if (context_.error) std::rethrow_exception(context_.error);
    }

    // id = 1 for a differential component, 0 for an algebraic one.
    void fillId() {
        double* id = data(objects_.id.get());
        for (int i = 0; i < n_; ++i) id[i] = (idIn_ == nullptr || idIn_[i] != 0) ? 1.0 : 0.0;
    }
    // y = y0, y' = yp0 (zeros without one).
    void loadInitialValues() {
        std::copy_n(y0_, n_, data(objects_.y.get()));
        double* yp = data(objects_.yp.get());
        if (yp0_ != nullptr) std::copy_n(yp0_, n_, yp);
        else std::fill_n(yp, n_, 0.0);
    }
    bool eventsFailed() {
        result_.message = events_->message;
        return false;
    }

    const double* y0_;
    const double* yp0_;
    const int* idIn_;
    int n_;
    double t0_, h0_, t1_, rtol_, hmin_, hmax_;
    bool trace_;
    KalmoResidualEvents* events_;
    IdaDaeContext context_;
    // Declared before the IDA memory, which writes to it until it is freed.
    HeldDiagnostics diagnostics_;
    IdaObjects objects_;
    KalmoIdaResult result_;
    int differential_ = 0;  // components with id 1
    double tau_ = 0.0;      // where the run stands on IDA's clock
    double hIC_ = 0.0;      // look-ahead of the consistent-value calculation
    long carried_ = 0;      // steps counted before the re-initialisations at events
    bool restarted_ = true;  // IDA starts from new values that the events record has not seen yet
    double rtolS_ = 0.0;             // the relative tolerance of every component
    // Runs with algebraic components step one step per IDASolve call,
    // watched for a stall, and go on past a jump of the residual in time.
    bool algebraic_ = false;
    AlgebraicRunGuard guard_;
    // The indicators where a call starts and where it returned, IDA's root
    // flags, and the events that fire.
    std::vector<double> before_, after_;
    std::vector<int> rootsFound_;
    std::vector<std::int32_t> fired_;
    double hminGiven_ = 0.0;  // the caller's smallest step where IDA takes it, else 0
};

bool ResidualRun::setUp() {
    std::string& message = result_.message;
    if (!createContext(objects_, message)) return false;
    objects_.y = newVector(objects_, n_);
    if (objects_.y) objects_.yp = newVector(objects_, n_);
    if (objects_.yp) objects_.id = newVector(objects_, n_);
    if (objects_.id) objects_.atol = newVector(objects_, n_);
    if (!objects_.atol) {
        message = "IDA DAE vector allocation failed";
        return false;
    }

    // The relative tolerance shared by all components, and an absolute one
    // scaled by each component's start value when that exceeds 1.
    const double rtolS = rtol_ / std::sqrt(double(n_));
    rtolS_ = rtolS;
    loadInitialValues();
    fillId();
    double* atol = data(objects_.atol.get());
    for (int i = 0; i < n_; ++i) {
        const double magnitude = std::abs(y0_[i]);
        const double a = magnitude > 1.0 ? magnitude * rtolS : rtolS;
        atol[i] = a > 1e-12 ? a : 1e-12;
    }
    differential_ = int(std::count(data(objects_.id.get()), data(objects_.id.get()) + n_, 1.0));
    algebraic_ = differential_ < n_;

    objects_.memory.reset(IDACreate(objects_.context.get()));
    if (!objects_.memory) {
        message = "IDACreate failed";
        return false;
    }
    void* ida = objects_.ida();
    context_.ida = ida;
    // Runs with algebraic components go on past some of IDA's failures.
    if (algebraic_) diagnostics_.hold(ida);
    const double span = context_.clock.span();
    if (isFiniteValue(hmin_) && hmin_ > 0.0 && hmin_ < span) hminGiven_ = hmin_;
    return checkFlag(IDAInit(ida, &nativeResidualCallback, 0.0, objects_.y.get(), objects_.yp.get()), "IDAInit",
                     message) &&
           checkFlag(IDASetUserData(ida, &context_), "IDASetUserData", message) &&
           checkFlag(IDASetId(ida, objects_.id.get()), "IDASetId", message) &&
           // Every component stays in the local error test: nothing else
           // bounds the error of an algebraic one, at the step ends or on
           // the interpolant the roots are searched on.
           checkFlag(IDASetSuppressAlg(ida, SUNFALSE), "IDASetSuppressAlg", message) &&
           checkFlag(IDASVtolerances(ida, rtolS, objects_.atol.get()), "IDASVtolerances", message) &&
           checkFlag(IDASetMaxNonlinIters(ida, 12), "IDASetMaxNonlinIters", message) &&
           checkFlag(IDASetMaxConvFails(ida, 20), "IDASetMaxConvFails", message) &&
           checkFlag(IDASetMaxNumStepsIC(ida, 20), "IDASetMaxNumStepsIC", message) &&
           checkFlag(IDASetMaxNumJacsIC(ida, 16), "IDASetMaxNumJacsIC", message) &&
           checkFlag(IDASetMaxNumItersIC(ida, 40), "IDASetMaxNumItersIC", message) &&
           checkFlag(IDASetLineSearchOffIC(ida, SUNFALSE), "IDASetLineSearchOffIC", message) &&
           checkFlag(IDASetNonlinConvCoefIC(ida, 0.01), "IDASetNonlinConvCoefIC", message) &&
           checkFlag(IDASetMaxNumSteps(ida, kMaxSteps), "IDASetMaxNumSteps", message) &&
           checkFlag(IDASetStopTime(ida, span), "IDASetStopTime", message) &&
           setStepLimits(ida, 0.0, span, h0_, hmin_, hmax_, message) && attachDenseSolver(objects_, n_, message);
}

// Keeps the differential components of y fixed and computes the algebraic
// ones with the differential derivatives; a failure is retried once from the
// caller's values with a longer look-ahead.
bool ResidualRun::computeInitialValues() {
    const double span = context_.clock.span();
    if (!(span > 0.0)) return true;
    // Without a usable first step the calculation looks ahead over the span.
    const double firstStep = h0_ > span || !(h0_ > 0.0) ? span : h0_;
    hIC_ = isFiniteValue(firstStep) ? std::min(std::max(0.001 * span, firstStep), span) : span;

    void* ida = objects_.ida();
    N_Vector y = objects_.y.get();
    N_Vector yp = objects_.yp.get();
    int flag = IDACalcIC(ida, IDA_YA_YDP_INIT, hIC_);
    rethrowResidualError();
    if (flag < 0) {
        loadInitialValues();
        if (IDAReInit(ida, 0.0, y, yp) >= 0) {
            flag = IDACalcIC(ida, IDA_YA_YDP_INIT, std::min(span, std::max(0.1 * span, 10.0 * hIC_)));
            rethrowResidualError();
        }
    }
    std::string& message = result_.message;
    if (!checkFlag(flag, "IDACalcIC", message)) {
        message += "; scaled consistent initialization failed after automatic retry (fixed differential values=";
        appendInteger(message, differential_);
        message += ", free algebraic values=";
        appendInteger(message, n_ - differential_);
        message += "). Check initial values, equation count/rank, and algebraic constraints.";
        return false;
    }
    return checkFlag(IDAGetConsistentIC(ida, y, yp), "IDAGetConsistentIC", message) &&
           completeDerivatives(0.0, hIC_, "");
}

// IDA predicts its first step from y' alone, and IDACalcIC leaves the
// derivatives of the algebraic components as they were: they are completed
// on the time scale of the look-ahead, and IDA starts again from them. Where
// the residual jumps in time close by, they keep what they were, and the
// first step meets the jump. Where they cannot be completed at all (the
// system is not of index 1 there, or the residual refuses the points),
// nothing predicts the algebraic components, and they stay out of the error
// test until the next fresh start. when ends the name of the call in a
// failure text.
bool ResidualRun::completeDerivatives(double tau, double timeScale, std::string_view when) {
    if (!algebraic_) return true;
    void* ida = objects_.ida();
    N_Vector y = objects_.y.get();
    N_Vector yp = objects_.yp.get();
    std::string& message = result_.message;
    const Completion completion = guard_.completeDerivatives(model(), tau, data(y), data(yp), timeScale);
    if (completion == Completion::Completed) {
        const int flag = IDAReInit(ida, tau, y, yp);
        if (flag < 0) return checkFlag(flag, std::string("IDAReInit").append(when), message);
    }
    const int flag = IDASetSuppressAlg(ida, completion == Completion::Impossible ? SUNTRUE : SUNFALSE);
    return flag >= 0 || checkFlag(flag, std::string("IDASetSuppressAlg").append(when), message);
}

// IDA reports only roots where an indicator decreases through zero.
bool ResidualRun::attachRootFinding() {
    if (events_ == nullptr) return true;
    const std::size_t ng = std::size_t(events_->nIndicators);
    before_.assign(ng, 0.0);
    after_.assign(ng, 0.0);
    rootsFound_.assign(ng, 0);
    fired_.reserve(ng);
    std::vector<int> directions(std::size_t(events_->nIndicators), -1);
    void* ida = objects_.ida();
    return checkFlag(IDARootInit(ida, events_->nIndicators, &nativeRootCallback), "IDARootInit",
                     result_.message) &&
           checkFlag(IDASetRootDirection(ida, directions.data()), "IDASetRootDirection", result_.message);
}

bool ResidualRun::integrate() {
    if (trace_) appendSample(&result_, t0_, objects_.y.get(), n_);
    for (;;) {
        if (!noteIndicators()) return false;
        sun::Real tret = tau_;
        const int flag = solve(tret);
        rethrowResidualError();
        // IDA stands at the last time it reached.
        tau_ = tret;
        result_.t = context_.clock.absolute(tau_);
        if (flag == kStopped) return false;
        const bool stepped = flag == IDA_SUCCESS || flag == IDA_TSTOP_RETURN || flag == IDA_ROOT_RETURN;
        const Next next = stepped ? afterStep(flag) : afterFailure(flag);
        if (next != Next::GoOn) return next == Next::Done;
    }
}

// The indicators where each call starts: a restart begins a new record of
// where they were above zero.
bool ResidualRun::noteIndicators() {
    if (events_ == nullptr) return true;
    std::fill(before_.begin(), before_.end(), 0.0);
    if (!events_->evaluate(result_.t, data(objects_.y.get()), n_, before_.data())) return eventsFailed();
    if (restarted_) {
        events_->restartAbove(tau_, before_.data());
        restarted_ = false;
    } else {
        events_->noteAbove(tau_, before_.data());
    }
    return true;
}

// After IDASolve failed at tau_: the run goes on past a jump of the residual
// in time that explains the failure, or fails with IDA's flag.
ResidualRun::Next ResidualRun::afterFailure(int flag) {
    const PastJump past = restartPastJump(flag);
    if (past == PastJump::Failed) return Next::Fail;
    if (past == PastJump::Restarted) return reachedTime(tau_, context_.clock.span()) ? Next::Done : Next::GoOn;
    std::string& message = result_.message;
    checkFlag(flag, "IDASolve", message);
    guard_.appendJumpLimit(message);
    // The indicator failure behind IDA's root-function failure.
    if (events_ != nullptr && !events_->message.empty()) {
        message += "; ";
        message += events_->message;
    }
    return Next::Fail;
}

// After a step, a root or the stop time: the end of the span, the events,
// the trace, and the jump IDA was on its way to.
ResidualRun::Next ResidualRun::afterStep(int flag) {
    const bool atEnd = reachedTime(tau_, context_.clock.span());
    if (atEnd) {
        const PastJump end = checkTheEnd();
        if (end != PastJump::None) return end == PastJump::Restarted ? Next::Done : Next::Fail;
    }
    if (events_ != nullptr) {
        if (!collectEvents(flag, atEnd)) return Next::Fail;
        if (!fired_.empty() && !applyEvents(fired_)) return Next::Fail;
    }
    if (trace_) appendSample(&result_, result_.t, objects_.y.get(), n_);
    if (atEnd) return Next::Done;
    if (!algebraic_ && !withinStepLimit(objects_.ida(), carried_, false, result_.message)) return Next::Fail;
    return Next::GoOn;
}

// The events that fire where IDA returned, into fired_: at a root the falls
// IDA located, judged on the consistent state there; at the end of the span
// the falls that end exactly at t1, which are no roots for IDA.
bool ResidualRun::collectEvents(int flag, bool atEnd) {
    fired_.clear();
    const double* y = data(objects_.y.get());
    if (flag == IDA_ROOT_RETURN) {
        if (!checkFlag(IDAGetRootInfo(objects_.ida(), rootsFound_.data()), "IDAGetRootInfo", result_.message)) {
            return false;
        }
        if (std::any_of(rootsFound_.begin(), rootsFound_.end(), [](int k) { return k < 0; })) {
            std::fill(after_.begin(), after_.end(), 0.0);
            if (!events_->evaluate(result_.t, y, n_, after_.data())) return eventsFailed();
        }
        for (std::size_t i = 0; i < rootsFound_.size(); ++i) {
            if (rootsFound_[i] < 0 && events_->fires(std::int32_t(i), tau_, after_[i])) {
                fired_.push_back(std::int32_t(i));
            }
        }
        bool apply = true;
        if (!fired_.empty() && !confirmAtConsistentState(fired_, after_, apply)) return false;
        if (!apply) fired_.clear();
    } else if (atEnd) {
        if (!events_->collectFalls(t1_, tau_, y, n_, after_.data(), fired_)) return eventsFailed();
        result_.t = t1_;
    }
    return true;
}

// One IDASolve call to the end of the span (a step at a time with a trace).
// Runs with algebraic components step one step per call, to be watched for
// a stall, and go on until a step the run acts on: a root, the stop time, a
// failure, or with a trace any step. kStopped, with the message set, where
// the watch or the run's step limit ends the run.
int ResidualRun::solve(sun::Real& tret) {
    void* ida = objects_.ida();
    N_Vector y = objects_.y.get();
    N_Vector yp = objects_.yp.get();
    const double span = context_.clock.span();
    if (!algebraic_) return IDASolve(ida, span, &tret, y, yp, trace_ ? IDA_ONE_STEP : IDA_NORMAL);
    for (;;) {
        if (!setSmallestStep()) return kStopped;
        const int flag = IDASolve(ida, span, &tret, y, yp, IDA_ONE_STEP);
        if (flag != IDA_SUCCESS || context_.error) return flag;
        tau_ = tret;
        if (!withinStepLimit(ida, carried_, false, result_.message) || stalled()) return kStopped;
        if (trace_) return flag;
    }
}

// The smallest step of the next step in a run with algebraic components:
// the shortest that moves IDA's time, or the caller's, bounded by the
// caller's largest step. Shorter steps no longer tell the times apart; IDA
// gives up at it where the residual jumps in time just ahead, instead of
// creeping toward the jump.
bool ResidualRun::setSmallestStep() {
    double hmin = std::max(hminGiven_, AlgebraicRunGuard::smallestStep(tau_));
    if (isFiniteValue(hmax_) && hmax_ > 0.0) hmin = std::min(hmin, hmax_);
    return checkFlag(IDASetMinStep(objects_.ida(), hmin), "IDASetMinStep", result_.message);
}

// In runs with algebraic components, whether the steps have stalled (the
// message then says how).
bool ResidualRun::stalled() {
    long steps = 0;
    long failures = 0;
    IDAGetNumSteps(objects_.ida(), &steps);
    IDAGetNumErrTestFails(objects_.ida(), &failures);
    const Stall stall = guard_.stalled(tau_, steps, failures, isFiniteValue(hmax_) ? hmax_ : 0.0);
    if (stall == Stall::None) return false;
    result_.message = AlgebraicRunGuard::stallText(stall, "IDA", context_.clock.absolute(tau_));
    return true;
}

// After IDASolve failed with flag at tau_, where the residual jumps in time
// just past tau_: the run goes on beyond the jump. IDA first goes on to just
// before it where it lies ahead, else restarts at once. None where the run's
// guard finds no jump to cross: the failure is IDA's.
ResidualRun::PastJump ResidualRun::restartPastJump(int flag) {
    if (!algebraic_) return PastJump::None;
    const StepFailure why = idaStepFailure(flag);
    // The step IDA would try next is at most a few times shorter than the
    // one that failed. IDA counts its steps since the last re-initialisation.
    sun::Real next = 0.0;
    sun::Real last = 0.0;
    long steps = 0;
    IDAGetCurrentStep(objects_.ida(), &next);
    IDAGetNumSteps(objects_.ida(), &steps);
    IDAGetLastStep(objects_.ida(), &last);
    const GaveUp at{tau_, data(objects_.y.get()), data(objects_.yp.get()), steps, last, 4.0 * std::abs(next)};
    const JumpFound jump = guard_.findJump(why, model(), at);
    rethrowResidualError();
    if (!jump.found()) return PastJump::None;
    // A jump no later than tau was crossed by the last step already.
    return crossJump(jump, !(jump.past > tau_)) ? PastJump::Restarted : PastJump::Failed;
}

// At the end of the span, where the residual jumped unseen by IDA since its
// last step: the values at the end are made consistent with it, as past any
// jump. None where it did not.
ResidualRun::PastJump ResidualRun::checkTheEnd() {
    if (!algebraic_) return PastJump::None;
    sun::Real last = tau_;
    sun::Real step = 0.0;
    IDAGetCurrentTime(objects_.ida(), &last);
    IDAGetLastStep(objects_.ida(), &step);
    JumpFound jump;
    const EndCheck end =
        guard_.checkTheEnd(model(), data(objects_.y.get()), data(objects_.yp.get()), last, step, jump);
    rethrowResidualError();
    if (end == EndCheck::Consistent) return PastJump::None;
    if (end == EndCheck::OverCap) {
        result_.message = AlgebraicRunGuard::endJumpText("IDA", t1_);
        guard_.appendJumpLimit(result_.message);
        return PastJump::Failed;
    }
    return crossJump(jump, false) ? PastJump::Restarted : PastJump::Failed;
}

// Restarts IDA at past, beyond a jump of the residual in time, from values
// consistent there, the differential components carried along their
// derivatives from where IDA stands (beyond: reached across the jump), and
// applies the events whose indicators the jump took from above zero to zero
// or below. False with the message set when that fails.
bool ResidualRun::crossJump(const JumpFound& jump, bool beyond) {
    double* y = data(objects_.y.get());
    double* yp = data(objects_.yp.get());
    carryPastJump(y, yp, idIn_, n_, jump.past - tau_, beyond);
    guard_.crossed(jump);
    tau_ = jump.past;
    result_.t = context_.clock.absolute(tau_);
    if (!restartFromConsistentValues(" past a jump")) return false;
    if (events_ != nullptr) {
        // The events record still holds where the indicators were above
        // zero before the jump.
        if (!events_->collectFalls(result_.t, tau_, y, n_, after_.data(), fired_)) return eventsFailed();
        if (!fired_.empty() && !applyEvents(fired_)) return false;
    }
    if (trace_) appendSample(&result_, result_.t, objects_.y.get(), n_);
    return true;
}

// Restarts IDA at the current time from values consistent with the current
// state: the differential components stay, the algebraic ones and the
// differential derivatives are computed. when ends the names of the calls in
// a failure text.
bool ResidualRun::restartFromConsistentValues(std::string_view when) {
    void* ida = objects_.ida();
    N_Vector y = objects_.y.get();
    N_Vector yp = objects_.yp.get();
    const double tau = tau_;
    std::string& message = result_.message;
    // The call's name and when it is made, formed only for a failure text.
    const auto check = [when, &message](int flag, std::string_view call) {
        return flag >= 0 || checkFlag(flag, std::string(call).append(when), message);
    };

    long stepsSoFar = 0;
    IDAGetNumSteps(ida, &stepsSoFar);
    fillId();
    // Far from zero the look-ahead must clear IDA's round-off distance from tau.
    // IDA weighs the corrections of the derivatives by the look-ahead: one
    // as short as the room left at the end of the span lets it take the
    // derivatives from before an event there for converged, and no step
    // follows to mend them; at the end the run's own look-ahead serves.
    // Before the end, in a run with algebraic components, the shortest
    // look-ahead serves: one of the run's scale (a thousandth of a long
    // span) lies far above that of a fast transient an event sets off, and
    // IDA's search for consistent values there takes thousands of
    // evaluations; the derivatives are completed after it and IDA's first
    // steps follow.
    const double room = restartRoom(tau);
    const double span = context_.clock.span();
    const double lookAhead = reachedTime(tau, span) ? std::max(room, hIC_)
                             : algebraic_          ? room
                                                   : std::max(room, std::min(hIC_, std::max(span - tau, room)));
    if (!check(IDAReInit(ida, tau, y, yp), "IDAReInit") ||
        !check(IDASetId(ida, objects_.id.get()), "IDASetId")) {
        return false;
    }
    const int flag = IDACalcIC(ida, IDA_YA_YDP_INIT, tau + lookAhead);
    rethrowResidualError();
    if (!check(flag, "IDACalcIC") ||
        !check(IDAGetConsistentIC(ida, y, yp), "IDAGetConsistentIC") ||
        !completeDerivatives(tau, lookAhead, when)) {
        return false;
    }
    // IDA's step counter restarts with the re-initialisation.
    carried_ += stepsSoFar;
    guard_.restart(tau);
    restarted_ = true;
    return true;
}

// IDA locates a root on its interpolant, which for an algebraic component
// may run a little ahead of the solution: an event is judged on the
// consistent state at the located time. IDA restarts from it, and apply
// tells whether the event is applied there (fired then holds the indices
// whose indicators are at or below zero) or the run goes on without one.
bool ResidualRun::confirmAtConsistentState(std::vector<std::int32_t>& fired, std::vector<double>& g, bool& apply) {
    if (!restartFromConsistentValues(" at event")) return false;
    std::fill(g.begin(), g.end(), 0.0);
    if (!events_->evaluate(result_.t, data(objects_.y.get()), n_, g.data())) return eventsFailed();
    events_->restartAbove(tau_, g.data());
    restarted_ = false;
    apply = events_->confirmCrossing(g.data(), fired);
    return true;
}

// Publishes what came before the event, applies it, and restarts IDA from
// values consistent with the changed state.
bool ResidualRun::applyEvents(const std::vector<std::int32_t>& fired) {
    N_Vector y = objects_.y.get();
    const double t = result_.t;

    events_->applied = true;
    if (!events_->publishBefore(result_.samples, t, n_)) return eventsFailed();
    if (!events_->reset(t, data(y), n_, fired)) return eventsFailed();
    if (!restartFromConsistentValues(" after event")) return false;
    // The algebraic components are computed anew, to the tolerance of the
    // consistent-value calculation: they are known only to it.
    if (!events_->measureFloors(t, data(y), n_, fired, idIn_, rtolS_, data(objects_.atol.get()))) {
        return eventsFailed();
    }
    return events_->publishAfterEvent(t, data(y), n_) || eventsFailed();
}

void ResidualRun::finish(std::vector<double>* ypOut) {
    const double* y = data(objects_.y.get());
    result_.y.assign(y, y + n_);
    if (ypOut != nullptr) {
        const double* yp = data(objects_.yp.get());
        ypOut->assign(yp, yp + n_);
    }
    long steps = 0;
    IDAGetNumSteps(objects_.ida(), &steps);
    result_.steps = steps + carried_;
    result_.ok = true;
    diagnostics_.succeeded();
}

}  // namespace
}  // namespace kalmo::ida

KalmoIdaResult kalmoIdaIntegrateResidual(KalmoModelSolverResidual res, void* user, const double* y0,
                                         const double* yp0, const int* id, int n, double t0, double h0, double t1,
                                         double rtol, double hmin, double hmax, bool trace,
                                         std::vector<double>* ypOut, KalmoResidualEvents* events, int maxJumps) {
    return kalmo::ida::ResidualRun(res, user, y0, yp0, id, n, t0, h0, t1, rtol, hmin, hmax, trace, events, maxJumps)
        .run(ypOut);
}
