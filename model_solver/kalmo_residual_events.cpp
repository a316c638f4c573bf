/*
 * Keeps the event state of one DAE residual run. Callback guards turn exceptions and non-finite
 * values into message. Above-zero bookkeeping decides which indicators fall at a root, round-off
 * floors are measured after an event, and a cap and repeat test run before each reinit. fires
 * reads what restartAbove and noteAbove recorded. Floors from measureFloors raise the threshold
 * used by the next restartAbove and noteAbove, and the restart after that drops them.
 * publishAfterEvent holds a state that the next publish or flush delivers first, so trace times
 * stay strictly increasing.
 */
#include "kalmo_residual_events.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solver_front.h"
#include "step_control.h"

namespace {

// Used when the options give no finite, positive eventTolerance.
constexpr double kDefaultChatterWindow = 1e-8;
// The twentieth repeat of one index set within the window is refused.
constexpr std::int32_t kMaxRepeats = 19;
// Restarts in a row from one crossing located early; the next location applies it.
constexpr std::int32_t kMaxEarlyRoots = 3;
// Units in the last place by which the round-off floor of an indicator moves
// each component of the state.
constexpr double kRoundOffUnits = 4.0;

// For example, an eventTolerance of 1e-6 gives a window of 1e-5. A null, non-finite, zero or
// negative tolerance keeps 1e-8.
double chatterWindowOf(const KalmoModelSolverOptions* options, double t0, double t1) {
    double ev = kDefaultChatterWindow;
    if (options != nullptr && kalmo::isFiniteValue(options->eventTolerance) && options->eventTolerance > 0.0) {
        ev = 10.0 * options->eventTolerance;
    }
    // Never narrower than the round-off of a time.
    return std::max(kalmo::endpointTolerance(t0, t1), ev);
}

}  // namespace

// The 16·eps·|t| term passes 1e-8 once |t| exceeds about 2.8e6.
double kalmo::restartRoom(double t) {
    return std::max(1e-8, 16.0 * std::numeric_limits<double>::epsilon() * std::abs(t));
}

// With null options the repeat test is on. A NaN lastEventT skips that test until the first event,
// and a lastPublishedT of minus infinity lets the first sample through. A negative ng leaves the
// per-indicator vectors empty.
KalmoResidualEvents::KalmoResidualEvents(KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit,
                                         void* user, int ng, const KalmoModelSolverOptions* options, double t0,
                                         double t1, KalmoModelSolverTrace trace, void* traceUser)
    : indicator(indicator),
      reinit(reinit),
      user(user),
      nIndicators(ng),
      maxEvents(kalmo::maxEventsOf(options)),
      chatterCheck(options == nullptr || options->detectChattering != 0),
      chatterWindow(chatterWindowOf(options, t0, t1)),
      lastEventT(std::numeric_limits<double>::quiet_NaN()),
      trace(trace),
      traceUser(traceUser),
      lastPublishedT(-std::numeric_limits<double>::infinity()),
      firstT(t0),
      lastT(t1),
      aboveAtRestart(std::size_t(std::max(ng, 0)), 0),
      firstAbove(std::size_t(std::max(ng, 0)), std::numeric_limits<double>::infinity()),
      floors(std::size_t(std::max(ng, 0)), 0.0) {}

bool KalmoResidualEvents::evaluate(double t, const double* y, int n, double* values) {
    try {
        indicator(t, y, n, values, nIndicators, user);
    } catch (...) {
        message = "DAE event indicator callback failed";
        return false;
    }
    if (!kalmo::isFiniteArray(values, nIndicators)) {
        message = "DAE event indicator contains NaN or Inf";
        return false;
    }
    return true;
}

bool KalmoResidualEvents::evaluateForSearch(double t, const double* y, int n, double* values) {
    if (!evaluate(t, y, n, values)) return false;
    // A negative zero compares equal to 0.0, so it is replaced too.
    std::replace(values, values + nIndicators, 0.0, kBelowZero);
    return true;
}

void KalmoResidualEvents::restartAbove(double tau, const double* g) {
    // Floors serve the stretch right after the event that measured them.
    if (!floorsMeasured) std::fill(floors.begin(), floors.end(), 0.0);
    floorsMeasured = false;
    restartTau = tau;
    for (std::size_t i = 0; i < firstAbove.size(); ++i) aboveAtRestart[i] = g[i] > floors[i];
    std::fill(firstAbove.begin(), firstAbove.end(), std::numeric_limits<double>::infinity());
}

void KalmoResidualEvents::noteAbove(double tau, const double* g) {
    // Values at or before the restart's tau are ignored; a NaN tau also fails this test.
    if (!(tau > restartTau)) return;
    for (std::size_t i = 0; i < firstAbove.size(); ++i) {
        // Keeps the earliest tau at which each indicator passed its floor.
        if (g[i] > floors[i] && tau < firstAbove[i]) firstAbove[i] = tau;
    }
}

bool KalmoResidualEvents::measureFloors(double t, const double* y, int n, const std::vector<std::int32_t>& fired,
                                        const int* id, double rtol, const double* atol) {
    // Cleared first: a failing evaluation leaves zero floors and floorsMeasured as it was.
    std::fill(floors.begin(), floors.end(), 0.0);
    if (fired.empty()) return true;
    // A few units in the last place of x, whatever its sign.
    const auto nudged = [](double x) {
        const double a = std::abs(x);
        // The spacing is taken above |x|. For x = -1 the result is -1 + 4·2^-52, a move toward
        // zero.
        return x + kRoundOffUnits * (std::nextafter(a, std::numeric_limits<double>::infinity()) - a);
    };
    std::vector<double> base(floors.size(), 0.0);
    std::vector<double> moved(floors.size(), 0.0);
    std::vector<double> state(y, y + n);
    if (!evaluate(t, y, n, base.data())) return false;
    const auto add = [&]() {
        // Only fired indicators gain a floor: the sum of their absolute changes over all
        // perturbations.
        for (const std::int32_t i : fired) floors[std::size_t(i)] += std::abs(moved[std::size_t(i)] - base[std::size_t(i)]);
    };
    for (int j = 0; j < n; ++j) {
        const double roundOff = nudged(y[j]);
        // atol is read only where id is given and id[j] is 0. For example, rtol 1e-6, atol 1e-8
        // and y[j] = 2 give 2.01e-6, which beats the round-off of about 1.8e-15, so y[j] moves by
        // 2.01e-6.
        const double tolerance = id != nullptr && id[j] == 0 ? rtol * std::abs(y[j]) + atol[j] : 0.0;
        state[std::size_t(j)] = tolerance > std::abs(roundOff - y[j]) ? y[j] + tolerance : roundOff;
        std::fill(moved.begin(), moved.end(), 0.0);
        if (!evaluate(t, state.data(), n, moved.data())) return false;
        add();
        // Restored so each evaluation perturbs a single component.
        state[std::size_t(j)] = y[j];
    }
    // The time moves the other way where a few units past it would leave
    // the span: no indicator is evaluated outside it.
    const double later = nudged(t);
    // When the nudge passes lastT, t moves back by the same distance, but not below firstT.
    const double tMoved = later <= lastT ? later : std::max(firstT, t - (later - t));
    std::fill(moved.begin(), moved.end(), 0.0);
    if (!evaluate(tMoved, y, n, moved.data())) return false;
    add();
    floorsMeasured = true;
    return true;
}

bool KalmoResidualEvents::wasAbove(std::int32_t i, double tau) const {
    const std::size_t k = std::size_t(i);
    // The restart state counts for any tau; a later value counts only strictly before tau.
    return aboveAtRestart[k] != 0 || firstAbove[k] < tau;
}

bool KalmoResidualEvents::fires(std::int32_t i, double tau, double gRoot) const {
    return gRoot <= 0.0 && wasAbove(i, tau);
}

bool KalmoResidualEvents::collectFalls(double t, double tau, const double* y, int n, double* g,
                                       std::vector<std::int32_t>& fired) {
    fired.clear();
    // Zero-filled so entries the callback leaves unset read as zero.
    std::fill(g, g + nIndicators, 0.0);
    if (!evaluate(t, y, n, g)) return false;
    for (std::int32_t i = 0; i < nIndicators; ++i) {
        if (fires(i, tau, g[i])) fired.push_back(i);
    }
    return true;
}

bool KalmoResidualEvents::reset(double t, double* y, int n, const std::vector<std::int32_t>& fired) {
    if (fired.empty()) return true;
    // eventCount grows only after a successful reinit, so refused or failed events do not use up
    // the cap.
    if (eventCount >= maxEvents) {
        message = "DAE event chattering: maximum event count exceeded";
        return false;
    }
    if (chatterCheck && std::isfinite(lastEventT)) {
        // A different index set, or a gap wider than the window, resets the repeat count.
        if (std::abs(t - lastEventT) <= chatterWindow && fired == lastIndices) {
            if (++repeatCount > kMaxRepeats) {
                message = "DAE event chattering: same when condition repeatedly triggered";
                return false;
            }
        } else {
            repeatCount = 0;
        }
    }
    // Set before reinit runs, so a failing reinit also leaves the run marked final.
    applied = true;
    int result = 0;
    try {
        result = reinit(t, y, n, fired.data(), int(fired.size()), user);
    } catch (...) {
        message = "DAE event reinit callback failed";
        return false;
    }
    if (result == 0) {
        message = "DAE event reinit failed";
        return false;
    }
    if (!kalmo::isFiniteArray(y, n)) {
        message = "DAE event reinit produced NaN or Inf";
        return false;
    }
    // Recorded only after reinit succeeded with a finite state.
    ++eventCount;
    lastEventT = t;
    lastIndices = fired;
    return true;
}

bool KalmoResidualEvents::publish(double t, const double* y, int n) {
    // A held state goes out before the newer sample, keeping trace times in order.
    if (trace == nullptr || !(t > lastPublishedT)) return true;
    if (!flush()) return false;
    try {
        trace(t, y, n, traceUser);
    } catch (...) {
        message = "DAE event trace callback failed";
        return false;
    }
    lastPublishedT = t;
    return true;
}

bool KalmoResidualEvents::publishAfterEvent(double t, const double* y, int n) {
    if (trace == nullptr) return true;
    // Another event at the held time replaces the held state, and nothing is sent yet.
    if (holding && t == lastPublishedT) {
        held.assign(y, y + n);
        return true;
    }
    if (!(t > lastPublishedT)) return true;
    if (!flush()) return false;
    held.assign(y, y + n);
    holding = true;
    lastPublishedT = t;
    return true;
}

bool KalmoResidualEvents::flush() {
    if (!holding) return true;
    // Cleared before the call, so a throwing trace never gets the held state a second time.
    holding = false;
    try {
        trace(lastPublishedT, held.data(), int(held.size()), traceUser);
    } catch (...) {
        message = "DAE event trace callback failed";
        return false;
    }
    return true;
}

bool KalmoResidualEvents::confirmCrossing(const double* g, std::vector<std::int32_t>& fired) {
    if (fired.empty()) return true;
    const auto above = [g](std::int32_t i) { return g[i] > 0.0; };
    // If any fired indicator is at or below zero, those indices remain and the early-crossing
    // count starts over.
    if (!std::all_of(fired.begin(), fired.end(), above)) {
        std::erase_if(fired, above);
        earlyRoots = 0;
        earlyIndices.clear();
        return true;
    }
    if (fired != earlyIndices) {
        earlyIndices = fired;
        earlyRoots = 0;
    }
    // With kMaxEarlyRoots at 3, the same set returns false three times, and the fourth call
    // returns true with fired unchanged.
    if (earlyRoots >= kMaxEarlyRoots) {
        earlyRoots = 0;
        earlyIndices.clear();
        return true;
    }
    ++earlyRoots;
    return false;
}
