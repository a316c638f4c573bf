#include "residual_front.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalmo_ddaskr_backend.h"
#include "kalmo_ida_backend.h"
#include "kalmo_residual_events.h"
#include "solver_error.h"
#include "solver_front.h"
#include "step_control.h"

namespace kalmo {
namespace {

constexpr std::string_view kAutoCandidates[] = {"ida", "ddaskr"};
constexpr double kDefaultTolerance = 1e-6;

// One trace sample kept by the front.
struct DaeSample {
    double t = 0.0;
    std::vector<double> y;
};

// What the front keeps of one method run.
struct DaeRun {
    bool ok = false;
    std::vector<double> y;
    std::string message;
    std::vector<DaeSample> samples;
    std::vector<double> yp;  // the final derivatives, when the method wrote them
};

// The validated request with its settings.
struct DaeRequest {
    KalmoModelSolverResidual res;
    void* user;
    const double* y0;
    const double* yp0;
    const int* id;
    int n;
    double t0, h0, t1, rtol, hmin, hmax;
    bool trace;
    int maxJumps;  // the jumps of the residual in time a run may cross: the caller's event cap
};

template <class BackendResult>
void takeResult(DaeRun& run, BackendResult&& result) {
    run.ok = result.ok;
    run.y = std::move(result.y);
    run.message = std::move(result.message);
    run.samples.reserve(result.samples.size());
    for (auto& s : result.samples) run.samples.push_back(DaeSample{s.t, std::move(s.y)});
}

// Runs one method; an exception is that method's failure.
DaeRun runMethod(std::string_view method, const DaeRequest& q, KalmoResidualEvents* events) {
    DaeRun run;
    try {
        if (method == "ddaskr") {
            takeResult(run, kalmoDdaskrIntegrateResidual(q.res, q.user, q.y0, q.yp0, q.id, q.n, q.t0, q.h0, q.t1,
                                                         q.rtol, q.hmin, q.hmax, q.trace, &run.yp, events,
                                                         q.maxJumps));
        } else {
            takeResult(run, kalmoIdaIntegrateResidual(q.res, q.user, q.y0, q.yp0, q.id, q.n, q.t0, q.h0, q.t1,
                                                      q.rtol, q.hmin, q.hmax, q.trace, &run.yp, events,
                                                      q.maxJumps));
        }
    } catch (const std::exception& e) {
        run = DaeRun{};
        run.message = e.what();
    } catch (...) {
        run = DaeRun{};
        run.message = "unknown exception";
    }
    return run;
}

bool holdsFiniteValues(const std::vector<double>& v, int n) {
    return v.size() == std::size_t(n) && isFiniteArray(v.data(), n);
}

// Delivers the winner's samples: directly without events, through the
// events record (each time once, after what the backend published) with them.
int deliverTrace(const DaeRun& run, std::string_view winner, const DaeRequest& q, KalmoModelSolverTrace trace,
                 void* traceUser, KalmoResidualEvents* events) {
    for (const DaeSample& s : run.samples) {
        if (!holdsFiniteValues(s.y, q.n)) return fail(formatSolverFailure(winner, q.t0, q.t1, "DAE trace state is invalid"));
        if (events == nullptr) {
            trace(s.t, s.y.data(), q.n, traceUser);
        } else if (!events->publish(s.t, s.y.data(), q.n)) {
            return fail(events->message);
        }
    }
    if (events != nullptr && !events->flush()) return fail(events->message);
    return 1;
}

}  // namespace

int integrateResidualModel(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
                           const double* y0, const double* yp0, const int* id, int n, double t0, double dt,
                           double t1, double* yOut, double* ypOut, KalmoModelSolverTrace trace, void* traceUser,
                           KalmoResidualEvents* events) {
    clearLastError();
    const std::string_view label = solverLabel(options);
    if (label != "ida" && label != "ddaskr" && label != "auto") {
        return fail(formatSolverFailure(label, t0, t1, "native DAE residual systems require IDA or DDASKR"));
    }
    if (res == nullptr) return fail("DAE residual callback is null");
    if (y0 == nullptr || yOut == nullptr) return fail("DAE state pointer is null");
    if (n < 1) return fail("DAE variable count must be positive");
    if (!isFiniteValue(t0) || !isFiniteValue(t1) || t0 > t1) return fail("DAE time range is invalid");
    if (!isFiniteArray(y0, n) || (yp0 != nullptr && !isFiniteArray(yp0, n))) {
        return fail(formatSolverFailure(label, t0, t1, "DAE initial state or derivative contains NaN or Inf"));
    }

    // A span whose end is the same time as its start is done at its start:
    // neither integrator accepts an end that close to the start.
    if (reachedTime(t0, t1)) {
        std::copy_n(y0, n, yOut);
        if (ypOut != nullptr) {
            if (yp0 != nullptr) std::copy_n(yp0, n, ypOut);
            else std::fill_n(ypOut, n, 0.0);
        }
        if (trace != nullptr) trace(t0, y0, n, traceUser);
        return 1;
    }

    // Without a usable dt the backends choose their own first step (h0 0).
    DaeRequest q{res, user, y0, yp0, id, n, t0, 0.0, t1, kDefaultTolerance, 0.0, 0.0, trace != nullptr,
                 maxEventsOf(options)};
    if (isFiniteValue(dt) && dt > 0.0) q.h0 = dt;
    if (options != nullptr) {
        if (isFiniteValue(options->tolerance) && options->tolerance > 0.0) q.rtol = options->tolerance;
        if (isFiniteValue(options->minStep)) q.hmin = options->minStep;
        if (isFiniteValue(options->maxStep)) q.hmax = options->maxStep;
    }

    const std::span<const std::string_view> candidates =
        label == "auto" ? std::span<const std::string_view>(kAutoCandidates) : std::span(&label, 1);
    std::string failures;
    for (const std::string_view method : candidates) {
        if (events != nullptr) events->message.clear();
        DaeRun run = runMethod(method, q, events);
        if (!run.ok) {
            if (!failures.empty()) failures += "; ";
            failures += formatSolverFailure(method, t0, t1, run.message);
            // Once an event was applied (and maybe published) the run is final;
            // the state after its last event still reaches the trace.
            if (events != nullptr && events->applied) {
                events->flush();
                break;
            }
            continue;
        }

        if (!holdsFiniteValues(run.y, n)) return fail(formatSolverFailure(method, t0, t1, "DAE result state is invalid"));
        std::copy_n(run.y.data(), n, yOut);
        if (ypOut != nullptr) {
            if (!holdsFiniteValues(run.yp, n)) {
                return fail(formatSolverFailure(method, t0, t1, "DAE result derivative is invalid"));
            }
            std::copy_n(run.yp.data(), n, ypOut);
        }
        if (trace != nullptr) return deliverTrace(run, method, q, trace, traceUser, events);
        return 1;
    }
    return fail(failures);
}

}  // namespace kalmo
