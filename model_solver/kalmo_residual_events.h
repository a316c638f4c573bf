// The event state of one DAE residual run with events.
//
// The event entry points build one record per call and hand it to the
// residual front and to the backend that runs. The backends call evaluate,
// reset and publish; every callback call goes through a guard, so an
// exception of the model's indicator, reinit or trace callback becomes the
// record's message instead of leaving the integrator.
#pragma once

#include <cstdint>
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

    // Applies the events whose indices (ascending) are in fired: checks the
    // event cap and the chattering rule, then calls reinit, which changes y
    // in place. False with message set when the event is refused or fails.
    bool reset(double t, double* y, int n, const std::vector<std::int32_t>& fired);

    // Hands (t, y) to the trace callback when t is later than the last
    // published time; false with message set when the callback throws.
    bool publish(double t, const double* y, int n);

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
    double lastPublishedT;           // time of the last published sample
    std::int32_t earlyRoots = 0;     // restarts in a row from a crossing located early
    std::vector<std::int32_t> earlyIndices;  // the indices of those restarts
};
