#include "event_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "number_format.h"
#include "solver_error.h"
#include "solver_front.h"
#include "solver_result.h"
#include "step_control.h"

namespace kalmo {
namespace {

constexpr double kDefaultEventTolerance = 1e-9;
constexpr std::int32_t kDefaultMaxEventIterations = 40;
// The twenty-first application of one event set within the chattering window fails.
constexpr int kChatterRepeatLimit = 20;
// With a trace the span is integrated in about this many segments.
constexpr double kTraceSegments = 100.0;

constexpr const char* kIndicatorNotFinite = "event indicator contains NaN or Inf";

// Delivers samples to the caller's trace callback and drops a sample whose
// time repeats the last delivered one's.
struct TraceForwarder {
    KalmoModelSolverTrace callback = nullptr;
    void* user = nullptr;
    bool hasLast = false;
    double lastTime = 0.0;
};

void forwardTraceSample(TraceForwarder& forwarder, double t, const double* x, int n) {
    if (forwarder.callback == nullptr || x == nullptr || n < 0) return;
    if (forwarder.hasLast && sameTime(forwarder.lastTime, t)) return;
    forwarder.callback(t, x, n, forwarder.user);
    forwarder.hasLast = true;
    forwarder.lastTime = t;
}

// Fills values with the ng indicators at (t, x), each preset to 1.0; false
// when one is not finite.
bool evaluateEventIndicators(KalmoModelSolverIndicator indicator, void* eventUser, int ng, double t,
                             const double* x, int n, std::vector<double>& values) {
    values.assign(std::size_t(ng), 1.0);
    indicator(t, x, n, values.data(), ng, eventUser);
    return isFiniteArray(values.data(), ng);
}

// The ascending indices whose indicator fell from above zero to zero or below;
// a rise through zero is never an event.
void risingEvents(const std::vector<double>& before, const std::vector<double>& after, std::vector<int>& indices) {
    indices.clear();
    const std::size_t count = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (before[i] > 0.0 && after[i] <= 0.0) indices.push_back(int(i));
    }
}

// The accepted-step samples of one segment. Clearing keeps the states'
// storage, so later segments of the call reuse it instead of allocating.
class SampleList {
 public:
    void clear() { count_ = 0; }
    void append(double t, const double* x, int n) {
        if (count_ == items_.size()) items_.emplace_back();
        StepData& sample = items_[count_++];
        sample.t = t;
        sample.x = Eigen::Map<const Eigen::VectorXd>(x, n);
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const StepData& operator[](std::size_t i) const { return items_[i]; }
    const StepData& back() const { return items_[count_ - 1]; }

 private:
    std::vector<StepData> items_;
    std::size_t count_ = 0;
};

// Trace callback of the segment integrations; user is the SampleList.
void collectTraceCallback(double t, const double* x, int n, void* user) {
    if (x == nullptr || user == nullptr || n < 0) return;
    static_cast<SampleList*>(user)->append(t, x, n);
}

std::string formatEventChatteringFailure(int handledEvents, int maxEvents, const std::vector<int>& indices,
                                         std::string_view reason) {
    std::string text = "event chattering detected: ";
    text += reason;
    text += "; handledEvents=";
    appendInteger(text, handledEvents);
    text += ", maxEvents=";
    appendInteger(text, maxEvents);
    text += ", when=";
    if (indices.empty()) text += "unknown";
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i > 0) text += ',';
        text += '#';
        appendInteger(text, indices[i]);
    }
    text += ". Add deadband/hysteresis or a stop condition to the model's when/reinit logic, or adjust discrete "
            "event settings.";
    return text;
}

struct LocatedEvent {
    std::int32_t index;
    double time;
};

// The options every integration of the call receives: the caller's record,
// or the defaults when there is none.
KalmoModelSolverOptions localOptions(const KalmoModelSolverOptions* options) {
    if (options != nullptr) return *options;
    KalmoModelSolverOptions defaults{};
    defaults.solver = "ode23s";
    defaults.tolerance = 1e-6;
    defaults.iter = 6;
    defaults.minStep = 0.0;  // read as the dispatcher's default
    defaults.maxStep = 0.0;
    defaults.eventTolerance = kDefaultEventTolerance;
    defaults.maxEventIterations = kDefaultMaxEventIterations;
    defaults.maxEvents = kDefaultMaxEvents;
    defaults.detectChattering = 1;
    return defaults;
}

// One call of the event loop: its settings, its state and the buffers that
// its segments and bracket evaluations reuse.
class EventLoop {
 public:
    EventLoop(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
              KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser, int ng,
              const double* x0, int n, double t0, double h, double tEnd, double* xOut, KalmoModelSolverTrace trace,
              void* traceUser, std::string_view label);

    int run();

 private:
    enum class Walk { NoEvent, Bracket, Failed };

    bool integrateSegment(double tSeg);
    Walk walkSamples(std::size_t& hiIndex);
    bool handleBracket(std::size_t hiIndex);
    bool locateCrossing(int j, double hiTime, const std::vector<double>& gHi, double& located);
    bool evaluateFromLo(double tq, double rangeEnd, Eigen::VectorXd& xq, std::vector<double>& gq);
    bool indicatorsAt(double t, const double* x, std::vector<double>& values) {
        return evaluateEventIndicators(indicator_, eventUser_, ng_, t, x, n_, values);
    }
    bool isHeld(int j) const { return heldLevel_[std::size_t(j)] > 0.0; }
    void joinFallen(const std::vector<double>& g);
    void releaseHeldCrossings(const std::vector<double>& g);
    void holdCrossingsAhead();
    int finish();

    // The request.
    KalmoModelSolverDerivative f_;
    void* user_;
    KalmoModelSolverIndicator indicator_;
    KalmoModelSolverReinit reinit_;
    void* eventUser_;
    int ng_;
    int n_;
    double t0_;
    double h_;
    double tEnd_;
    double* xOut_;
    std::string_view label_;

    // Settings of the call.
    double eventTolerance_;
    std::int32_t maxEventIterations_;
    std::int32_t maxEvents_;
    bool detectChattering_;
    double chatterWindow_;  // repeats closer than this count as chattering
    double seg_;            // segment length
    KalmoModelSolverOptions local_;
    TraceForwarder forwarder_;

    // State between segments and events.
    double t_;
    Eigen::VectorXd x_;
    std::vector<double> gRef_;  // indicators at (t_, x_)
    int handledEvents_ = 0;
    int repeats_ = 0;
    double lastEventTime_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<int> lastSet_;
    // An index applied at an event while its indicator was still above zero
    // had its own crossing handled ahead of time. It stays held until that
    // crossing has happened (the indicator seen at or below zero) or has been
    // averted (the indicator seen rising again, above its lowest value since
    // the event, so its next fall is a new crossing); a fall of a held
    // indicator fires nothing. The level is that lowest value; 0: not held.
    std::vector<double> heldLevel_;

    // Buffers of one segment and its bracket.
    SampleList samples_;
    Eigen::VectorXd xEnd_;
    double loTime_ = 0.0;
    const double* loState_ = nullptr;  // into x_ or samples_
    std::vector<double> gLo_, gSample_, gHi_, gE_, gEval_;
    Eigen::VectorXd xE_, xEval_;  // states of bracket evaluations
    std::vector<int> rising_, set_;
    std::vector<LocatedEvent> located_;
};

EventLoop::EventLoop(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                     KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser, int ng,
                     const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                     KalmoModelSolverTrace trace, void* traceUser, std::string_view label)
    : f_(f), user_(user), indicator_(indicator), reinit_(reinit), eventUser_(eventUser), ng_(ng), n_(n), t0_(t0),
      h_(h), tEnd_(tEnd), xOut_(xOut), label_(label), local_(localOptions(options)),
      forwarder_{trace, traceUser, false, 0.0}, t_(t0), x_(Eigen::Map<const Eigen::VectorXd>(x0, n)),
      heldLevel_(std::size_t(ng), 0.0), xEnd_(n) {
    eventTolerance_ = options != nullptr && isFiniteValue(options->eventTolerance) && options->eventTolerance > 0.0
                          ? options->eventTolerance
                          : kDefaultEventTolerance;
    maxEventIterations_ = options != nullptr && options->maxEventIterations > 0 ? options->maxEventIterations
                                                                                 : kDefaultMaxEventIterations;
    maxEvents_ = maxEventsOf(options);
    detectChattering_ = options == nullptr || options->detectChattering != 0;

    // Never narrower than the round-off of a time.
    chatterWindow_ = std::max(endpointTolerance(t0, tEnd), 10.0 * eventTolerance_);

    // With a trace, short segments; for "rk4" a whole number of its fixed steps.
    const bool rk4 = label == "rk4";
    seg_ = tEnd - t0;
    if (trace != nullptr) {
        // A segment spans at least a few times the distance of two distinct
        // times, so that t + seg_ always moves on.
        if (t0 < tEnd) seg_ = std::max(10.0 * endpointTolerance(t0, tEnd), (tEnd - t0) / kTraceSegments);
        if (rk4 && isFiniteValue(h) && h > 0.0) {
            double step = h;
            if (options != nullptr && options->maxStep > 0.0 && options->maxStep < h) step = options->maxStep;
            seg_ = std::max(1.0, std::ceil(seg_ / step - 1e-12)) * step;
        }
    }
    // The segments' errors add up, so each gets its share of the tolerance.
    if (!rk4 && trace != nullptr && seg_ > 0.0) {
        if (!(isFiniteValue(local_.tolerance) && local_.tolerance > 0.0)) local_.tolerance = 1e-6;
        const double segments = std::ceil((tEnd - t0) / seg_);
        if (segments > 1.0) local_.tolerance /= segments;
    }
}

int EventLoop::run() {
    forwardTraceSample(forwarder_, t_, x_.data(), n_);
    if (!indicatorsAt(t_, x_.data(), gRef_)) return fail(formatSolverFailure(label_, t0_, tEnd_, kIndicatorNotFinite));
    if (reachedTime(t0_, tEnd_)) return finish();

    for (;;) {
        double tSeg = forwarder_.callback != nullptr ? std::min(t_ + seg_, tEnd_) : tEnd_;
        if (reachedTime(tSeg, tEnd_)) tSeg = tEnd_;
        if (!integrateSegment(tSeg)) return 0;

        std::size_t hiIndex = 0;
        switch (walkSamples(hiIndex)) {
            case Walk::Failed:
                return 0;
            case Walk::Bracket:
                if (!handleBracket(hiIndex)) return 0;
                break;
            case Walk::NoEvent:
                for (std::size_t i = 0; i < samples_.size(); ++i) {
                    forwardTraceSample(forwarder_, samples_[i].t, samples_[i].x.data(), n_);
                }
                x_.swap(xEnd_);
                gRef_.swap(gLo_);
                t_ = tSeg;
                break;
        }

        if (reachedTime(t_, tEnd_)) return finish();
        // Tested only here, so the last allowed event may still end the run.
        if (handledEvents_ >= maxEvents_) {
            return fail(formatSolverFailure(
                label_, t_, tEnd_,
                formatEventChatteringFailure(handledEvents_, maxEvents_, lastSet_, "maximum event count exceeded")));
        }
    }
}

// Integrates from (t_, x_) to tSeg, leaving the method's accepted samples in
// samples_ (the segment start first, tSeg last) and the final state in xEnd_.
bool EventLoop::integrateSegment(double tSeg) {
    // Without the caller's step none is passed: at every segment start, the
    // first and every one after an event, the dispatcher estimates the
    // adaptive methods' first step from the problem there, the integrator
    // backends choose their own, and "rk4" refuses to run.
    const double hSeg = isFiniteValue(h_) && h_ > 0.0 ? std::min(h_, tSeg - t_) : 0.0;
    samples_.clear();
    if (!integrateModel(&local_, f_, user_, x_.data(), n_, t_, hSeg, tSeg, xEnd_.data(), collectTraceCallback,
                        &samples_)) {
        return false;
    }
    if (samples_.empty()) {
        samples_.append(t_, x_.data(), n_);
        samples_.append(tSeg, xEnd_.data(), n_);
    } else if (samples_.back().t < tSeg) {
        samples_.append(tSeg, xEnd_.data(), n_);
    }
    return true;
}

// Tests the samples in order for a fall of an indicator. On a bracket, lo is
// the last sample without one (or the segment start) and hiIndex the first
// with one.
EventLoop::Walk EventLoop::walkSamples(std::size_t& hiIndex) {
    loTime_ = t_;
    loState_ = x_.data();
    gLo_ = gRef_;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const StepData& sample = samples_[i];
        if (reachedTime(t_, sample.t)) continue;
        if (!indicatorsAt(sample.t, sample.x.data(), gSample_)) {
            fail(formatSolverFailure(label_, t_, tEnd_, kIndicatorNotFinite));
            return Walk::Failed;
        }
        risingEvents(gLo_, gSample_, rising_);
        if (!rising_.empty()) {
            hiIndex = i;
            return Walk::Bracket;
        }
        releaseHeldCrossings(gSample_);
        loTime_ = sample.t;
        loState_ = sample.x.data();
        gLo_.swap(gSample_);
    }
    return Walk::NoEvent;
}

// Locates the crossings in (lo, hi], applies the earliest together with those
// within eventTolerance of it, and continues from the event.
bool EventLoop::handleBracket(std::size_t hiIndex) {
    const StepData& hi = samples_[hiIndex];
    for (std::size_t i = 0; i < hiIndex; ++i) forwardTraceSample(forwarder_, samples_[i].t, samples_[i].x.data(), n_);
    if (!indicatorsAt(hi.t, hi.x.data(), gHi_)) {
        return fail(formatSolverFailure(label_, loTime_, hi.t, kIndicatorNotFinite));
    }

    located_.clear();
    for (const int j : rising_) {
        if (!(gLo_[j] > 0.0 && gHi_[j] <= 0.0) || isHeld(j)) continue;
        double time = 0.0;
        if (!locateCrossing(j, hi.t, gHi_, time)) return false;
        located_.push_back(LocatedEvent{j, time});
    }
    if (located_.empty()) {
        // Only held crossings fell, or the indicators answered differently
        // at hi this time: nothing fires. Go on from hi, with the reference
        // values taken there.
        t_ = hi.t;
        x_ = hi.x;
        releaseHeldCrossings(gHi_);
        gRef_.swap(gHi_);
        return true;
    }

    double tE = located_.front().time;
    for (const LocatedEvent& event : located_) tE = std::min(tE, event.time);
    if (!evaluateFromLo(tE, tE, xE_, gE_)) return false;

    // Merge the crossings at tE; later ones come back after the reinit if they still fall.
    set_.clear();
    for (const LocatedEvent& event : located_) {
        if (std::abs(event.time - tE) <= eventTolerance_) set_.push_back(event.index);
    }
    // An indicator already down in the state the reinit receives has crossed
    // by tE, wherever the location of its own crossing, on integrations that
    // differ from this one, put it: left out now, it would never fall again.
    joinFallen(gE_);
    // Look ahead: an indicator that has fallen by tE + eventTolerance joins.
    const double tLook = std::min(tE + eventTolerance_, tEnd_);
    if (!reachedTime(tE, tLook)) {
        if (!evaluateFromLo(tLook, tE, xEval_, gEval_)) return false;
        joinFallen(gEval_);
    }
    std::sort(set_.begin(), set_.end());

    if (detectChattering_ && isFiniteValue(lastEventTime_)) {
        if (set_ == lastSet_ && std::abs(tE - lastEventTime_) <= chatterWindow_) {
            if (++repeats_ >= kChatterRepeatLimit) {
                return fail(formatSolverFailure(
                    label_, tE, tEnd_,
                    formatEventChatteringFailure(handledEvents_, maxEvents_, set_,
                                                 "same when condition repeatedly triggered with near-zero time "
                                                 "interval")));
            }
        } else {
            repeats_ = 0;
        }
    }

    if (reinit_(tE, xE_.data(), n_, set_.data(), int(set_.size()), eventUser_) == 0) {
        return fail(formatSolverFailure(label_, tE, tEnd_, "event reinit failed"));
    }
    if (!isFiniteVector(xE_)) return fail(formatSolverFailure(label_, tE, tEnd_, "event reinit produced NaN or Inf"));

    ++handledEvents_;
    lastEventTime_ = tE;
    lastSet_ = set_;
    x_.swap(xE_);
    t_ = tE;
    forwardTraceSample(forwarder_, t_, x_.data(), n_);
    if (!indicatorsAt(t_, x_.data(), gRef_)) return fail(formatSolverFailure(label_, tE, tEnd_, kIndicatorNotFinite));
    releaseHeldCrossings(gRef_);
    holdCrossingsAhead();
    return true;
}

// Adds to the event set every index, not held, whose indicator has fallen
// from its value at lo to g.
void EventLoop::joinFallen(const std::vector<double>& g) {
    risingEvents(gLo_, g, rising_);
    for (const int j : rising_) {
        if (!isHeld(j) && std::find(set_.begin(), set_.end(), j) == set_.end()) set_.push_back(j);
    }
}

// The indicators g, seen in time order on the integration that continues
// from the last event: a held crossing has happened once its indicator is at
// or below zero, and was averted once the indicator turned away from zero,
// above the lowest value seen since the event; else that lowest value
// follows g. An indicator that dips, turns round short of its value after
// the event and falls through zero later crosses anew. Whether a held
// crossing is still ahead is judged by the indicator alone, never by the
// time it was due: integrations that start from different states meet one
// crossing at times further apart, far from zero, than any window that could
// tell it from the next one.
void EventLoop::releaseHeldCrossings(const std::vector<double>& g) {
    for (std::size_t j = 0; j < heldLevel_.size(); ++j) {
        if (heldLevel_[j] > 0.0) heldLevel_[j] = g[j] <= 0.0 || g[j] > heldLevel_[j] ? 0.0 : g[j];
    }
}

// After an event: an applied index whose indicator was above zero at tE,
// before the reinit, joined the event by the merge or the look-ahead, so its
// own crossing was still ahead. When the reinit left the indicator above
// zero but no further from it, that crossing has been handled and must not
// fire again. A reinit that sent the indicator further up made its next fall
// a new crossing. An index held from an earlier event and not applied now
// was judged on the indicators after this reinit as on any sample.
void EventLoop::holdCrossingsAhead() {
    for (const int j : set_) {
        const std::size_t k = std::size_t(j);
        const bool ahead = gE_[k] > 0.0 && gRef_[k] > 0.0 && gRef_[k] <= gE_[k];
        heldLevel_[k] = ahead ? gRef_[k] : 0.0;
    }
}

// Narrows [lo, hi] around the fall of indicator j by inverse quadratic
// interpolation or the secant, guarded by the midpoint; located is the
// earliest time known to have the indicator at or below zero.
bool EventLoop::locateCrossing(int j, double hiTime, const std::vector<double>& gHi, double& located) {
    double a = loTime_, fa = gLo_[j];
    double b = hiTime, fb = gHi[j];
    double c = a, fc = fa;
    for (std::int32_t iteration = 0; iteration < maxEventIterations_; ++iteration) {
        if (b - a <= eventTolerance_) break;
        double tq = 0.5 * (a + b);
        if (fa != fb && fa != fc && fb != fc) {
            tq = a * fb * fc / ((fa - fb) * (fa - fc)) + b * fa * fc / ((fb - fa) * (fb - fc)) +
                 c * fa * fb / ((fc - fa) * (fc - fb));
        } else if (fa != fb) {
            tq = b - (b - a) * fb / (fb - fa);
        }
        const double margin = 0.1 * (b - a);
        if (!isFiniteValue(tq) || tq <= a + margin || tq >= b - margin) tq = (a + b) * 0.5;
        // Only when a and b are neighbouring doubles does the midpoint fall on
        // one of them: the crossing is then located as well as doubles allow.
        if (tq <= a || tq >= b) break;

        if (!evaluateFromLo(tq, hiTime, xEval_, gEval_)) return false;
        const double gq = gEval_[j];
        if (std::abs(fb) > std::abs(fa)) {
            c = b;
            fc = fb;
        } else {
            c = a;
            fc = fa;
        }
        if (gq <= 0.0) {
            b = tq;
            fb = gq;
        } else {
            a = tq;
            fa = gq;
        }
    }
    located = b;
    return true;
}

// The state and indicators at tq, integrated afresh from lo. rangeEnd closes
// the time range of the failure text.
bool EventLoop::evaluateFromLo(double tq, double rangeEnd, Eigen::VectorXd& xq, std::vector<double>& gq) {
    xq.resize(n_);  // sized at the first event of the call, then reused
    if (tq > loTime_) {
        if (!integrateModel(&local_, f_, user_, loState_, n_, loTime_, std::max(tq - loTime_, eventTolerance_), tq,
                            xq.data(), nullptr, nullptr)) {
            return false;
        }
    } else {
        xq = Eigen::Map<const Eigen::VectorXd>(loState_, n_);
    }
    if (!indicatorsAt(tq, xq.data(), gq)) return fail(formatSolverFailure(label_, loTime_, rangeEnd, kIndicatorNotFinite));
    return true;
}

// The trace ends with the returned state at tEnd, unless a sample at
// exactly tEnd was delivered already.
int EventLoop::finish() {
    std::copy(x_.begin(), x_.end(), xOut_);
    forwardTraceSample(forwarder_, tEnd_, xOut_, n_);
    return 1;
}

}  // namespace

int integrateModelWithEvents(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                             KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser,
                             int ng, const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                             KalmoModelSolverTrace trace, void* traceUser) {
    if (indicator == nullptr || reinit == nullptr || ng < 1) {
        return integrateModel(options, f, user, x0, n, t0, h, tEnd, xOut, trace, traceUser);
    }
    clearLastError();
    const std::string_view label = solverLabel(options);
    if (!checkIntegrationRequest(label, f, x0, n, t0, tEnd, xOut)) return 0;
    EventLoop loop(options, f, user, indicator, reinit, eventUser, ng, x0, n, t0, h, tEnd, xOut, trace, traceUser,
                   label);
    return loop.run();
}

}  // namespace kalmo
