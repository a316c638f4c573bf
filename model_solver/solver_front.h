// The dispatcher behind the plain integration entry points, and the helpers
// that every entry point of the runtime shares for its texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kalmo_model_solver.h"

namespace kalmo {

// The normalised method name of the options: one of "auto", "ddaskr", "ida",
// "lsodar", "rk4", "ode45", "ode45s", "ode23s", compared without regard to
// case; "ode23s" for a null record, a null or empty name and any other name.
std::string_view solverLabel(const KalmoModelSolverOptions* options);

// The events one call may apply: the caller's cap, or kDefaultMaxEvents
// without one (a null options record included). The event loop, the DAE
// event record and the DAE runs' jumps of the residual in time share it.
constexpr std::int32_t kDefaultMaxEvents = 1000;
std::int32_t maxEventsOf(const KalmoModelSolverOptions* options);

// "solver <label> failed in [<a>, <b>]: <message>".
std::string formatSolverFailure(std::string_view label, double a, double b, std::string_view message);

// Checks the arguments of an ODE integration request in a fixed order; on the
// first failure stores its text (method failures name label) and returns false.
bool checkIntegrationRequest(std::string_view label, KalmoModelSolverDerivative f, const double* x0, int n,
                             double t0, double tEnd, const double* xOut);

// Validates a request, runs the method the options name (for "auto", several
// in turn until one succeeds), writes the final state to xOut and delivers the
// trace. Returns 1, or 0 with the reason as the thread's last error. An
// exception of the trace callback passes through to the caller.
int integrateModel(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                   const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                   KalmoModelSolverTrace trace, void* traceUser);

}  // namespace kalmo
