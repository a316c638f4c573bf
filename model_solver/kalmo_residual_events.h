// The event state of one DAE residual run with events.
//
// The event entry points build one record per call and hand it to the
// residual front and to the backend that runs. The backends call evaluate,
// reset and publish; every callback call goes through a guard, so an
// exception of the model's indicator, reinit or trace callback becomes the
// record's message instead of leaving the integrator.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kalmo_model_solver.h"

namespace kalmo {

// The smallest room beyond t that a restart of either integrator looks ahead
// to: 1e-8, or at large |t| a few times the distance 4·eps·|t| below which
// IDA and DASKR take two times for one.
double restartRoom(double t);

}  // namespace kalmo

struct KalmoResidualEvents {
    // Builds the record of one run over [t0, t1] with ng >= 1 indicators; a
    // null options record means all defaults.
    KalmoResidualEvents(KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* user, int ng,
                        const KalmoModelSolverOptions* options, double t0, double t1, KalmoModelSolverTrace trace,
                        void* traceUser);

    // Fills values (nIndicators entries, not pre-filled here) with the
    // indicators at (t, y); false with message set when the callback throws
    // or a value is not finite.
    bool evaluate(double t, const double* y, int n, double* values);

    // The indicators as an integrator's root search sees them: evaluate, with
    // every value that is exactly zero replaced by kBelowZero. An event
    // fires where an indicator falls from above zero to zero or below, so
    // zero belongs with the values below it: a fall is then a change of sign
    // like any other, an indicator that rests at zero (left there by a
    // reinit, or zero over an interval) is no root function that the search
    // must refuse as zero at two close times, and a zero at a restart is
    // never taken for the start of a fall. kBelowZero lies below any scale
    // an indicator works on, yet its product with such values stays clear of
    // underflow, so that a search comparing signs by products still sees it.
    bool evaluateForSearch(double t, const double* y, int n, double* values);
    static constexpr double kBelowZero = -0x1p-500;

    // Which indicators the solution had above zero since the integrator last
    // restarted, on the backend's own clock tau. restartAbove starts a new
    // record at a restart at tau, with the indicators g of the state it
    // restarts from; noteAbove takes the indicators g of the solution at a
    // later tau. Only values of the solution count: those an integrator
    // computes ahead of the time it has reached are no evidence, and neither
    // are those at the restart's own time after steps too short to move the
    // clock past it: such states belong to no time the clock can place.
    void restartAbove(double tau, const double* g);
    void noteAbove(double tau, const double* g);
    // At the consistent state (t, y) after an event: how far the uncertainty
    // of that state can move each indicator that fired, measured as a few
    // units in the last place of each component and of t move it, or, for
    // an algebraic component j (id given and id[j] = 0), as its tolerance
    // rtol |y[j]| + atol[j] moves it where that is wider. Right after the
    // event such an indicator sits at zero, and the algebraic components,
    // computed anew only to the tolerance of the consistent-value
    // calculation, can lift it and drop it back: that is no rise, and from the
    // restart that follows until the next one it counts as above zero only
    // beyond this floor. False with message set when an evaluation fails.
    bool measureFloors(double t, const double* y, int n, const std::vector<std::int32_t>& fired,
                       const int* id = nullptr, double rtol = 0.0, const double* atol = nullptr);
    // Whether indicator i, at gRoot at a root located at tau, fires there:
    // only a fall does, from above zero on the solution since the last
    // restart to zero or below at the root. The state the integrator
    // restarted from comes before any root after it, also one that the clock
    // places at the restart's own time (far into ever faster motion the
    // solution can cross a whole stretch within a unit in the last place of
    // the time); a value noted later counts only before tau, and a value at
    // the root's own time is no evidence of having been above zero before it.
    bool fires(std::int32_t i, double tau, double gRoot) const;
    // Whether the solution had indicator i above zero since the last restart,
    // before tau (the restart state itself counts for any tau).
    bool wasAbove(std::int32_t i, double tau) const;
    // The indicators g (nIndicators entries, zero-filled here) at the state
    // (t, y), reached at tau on the backend's clock, and in fired (ascending)
    // every one that falls there. False with message set when an evaluation
    // fails.
    bool collectFalls(double t, double tau, const double* y, int n, double* g, std::vector<std::int32_t>& fired);

    // Applies the events whose indices (ascending) are in fired: checks the
    // event cap and the chattering rule, then calls reinit, which changes y
    // in place. False with message set when the event is refused or fails.
    bool reset(double t, double* y, int n, const std::vector<std::int32_t>& fired);

    // Hands (t, y) to the trace callback when t is later than the last
    // published time; false with message set when the callback throws.
    bool publish(double t, const double* y, int n);

    // Publishes, in order, the samples a run collected before an event at t:
    // those earlier than t. A sample at t itself holds the state before the
    // event (a root located there and not applied, for one), and the event's
    // time belongs to the state after it, which the backend publishes next
    // with publishAfterEvent.
    template <class Samples>
    bool publishBefore(const Samples& samples, double t, int n) {
        for (const auto& sample : samples) {
            if (sample.t < t && !publish(sample.t, sample.y.data(), n)) return false;
        }
        return true;
    }

    // Publishes the consistent state after an event at t. It is held back
    // until a later time is published or the run is flushed: another event
    // can follow at the same time (two crossings closer than a unit in the
    // last place of t), and the last sample at an event's time must be the
    // state after every event there. A held state at t is replaced by one
    // after another event at t.
    bool publishAfterEvent(double t, const double* y, int n);
    // Delivers the held state, if any; false with message set when the
    // trace callback throws.
    bool flush();

    // Judges the crossing of the indices in fired (ascending), located on the
    // integrator's interpolant, on the indicators g of the consistent state
    // at the located time. True: apply the event with fired, which keeps the
    // indices whose indicator is at or below zero there. False: none is, the
    // crossing was located early, and the run goes on from the consistent
    // state without an event; after a few such restarts in a row for the same
    // indices the event is applied as located, so that a crossing the
    // consistent state never confirms cannot hold the run.
    bool confirmCrossing(const double* g, std::vector<std::int32_t>& fired);

    KalmoModelSolverIndicator indicator;
    KalmoModelSolverReinit reinit;
    void* user;
    std::int32_t nIndicators;
    std::int32_t maxEvents;          // events that may be applied in one run
    bool chatterCheck;               // repeat test on
    double chatterWindow;            // time window of the repeat test
    std::int32_t eventCount = 0;     // events applied
    std::int32_t repeatCount = 0;    // consecutive repeats of one index set within the window
    double lastEventT;               // time of the last applied event; NaN before the first
    std::vector<std::int32_t> lastIndices;
    bool applied = false;            // a backend started to apply an event: the run is final
    std::string message;             // text of the last failing operation
    KalmoModelSolverTrace trace;
    void* traceUser;
    double lastPublishedT;           // time of the last published sample, the held one included
    double firstT, lastT;            // the span of the run
    bool holding = false;            // a state after an event waits at lastPublishedT
    std::vector<double> held;
    std::int32_t earlyRoots = 0;     // restarts in a row from a crossing located early
    std::vector<std::int32_t> earlyIndices;  // the indices of those restarts
    // Per indicator, whether the state of the last restart had it above zero,
    // and the earliest tau after the restart at which the solution had it
    // above zero (infinity where it had not).
    std::vector<char> aboveAtRestart;
    std::vector<double> firstAbove;
    double restartTau = -std::numeric_limits<double>::infinity();
    std::vector<double> floors;      // per indicator, the uncertainty measured after the last event
    bool floorsMeasured = false;     // the floors wait for the restart after their event
};
