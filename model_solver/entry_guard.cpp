/*
 * Stands between the runtime and the caller's indicator, reinit and trace callbacks, and builds
 * the text stored when runtime storage runs out. Each forwarder receives the CallerCallbacks
 * record as its user data and calls the caller's callback with the caller's own user pointer.
 * Whatever that callback throws is wrapped in CallerCallbackException, so guardEntry can tell it
 * from the runtime's own failures and rethrow the original.
 */
#include "entry_guard.h"

#include <string>

#include "solver_error.h"
#include "solver_front.h"

namespace kalmo {
namespace {

const CallerCallbacks& callbacksOf(void* user) { return *static_cast<const CallerCallbacks*>(user); }

void forwardIndicator(double t, const double* x, int n, double* g, int ng, void* user) {
    const CallerCallbacks& callbacks = callbacksOf(user);
    try {
        callbacks.indicator(t, x, n, g, ng, callbacks.eventUser);
    } catch (...) {
        // Catching every type also wraps a std::bad_alloc thrown by a callback, so guardEntry
        // rethrows it instead of reporting a storage failure of the runtime.
        throw CallerCallbackException{std::current_exception()};
    }
}

int forwardReinit(double t, double* x, int n, const int* fired, int firedCount, void* user) {
    const CallerCallbacks& callbacks = callbacksOf(user);
    try {
        return callbacks.reinit(t, x, n, fired, firedCount, callbacks.eventUser);
    } catch (...) {
        throw CallerCallbackException{std::current_exception()};
    }
}

void forwardTrace(double t, const double* x, int n, void* user) {
    const CallerCallbacks& callbacks = callbacksOf(user);
    try {
        callbacks.trace(t, x, n, callbacks.traceUser);
    } catch (...) {
        throw CallerCallbackException{std::current_exception()};
    }
}

}  // namespace

KalmoModelSolverIndicator CallerCallbacks::forwardedIndicator() const {
    // A missing callback stays null, so the runtime sees none rather than a forwarder that would
    // call through null.
    return indicator != nullptr ? forwardIndicator : nullptr;
}

KalmoModelSolverReinit CallerCallbacks::forwardedReinit() const { return reinit != nullptr ? forwardReinit : nullptr; }

KalmoModelSolverTrace CallerCallbacks::forwardedTrace() const { return trace != nullptr ? forwardTrace : nullptr; }

int storageFailure(std::string_view label, double t0, double t1, const std::exception& e) noexcept {
    constexpr std::string_view kStorage = "runtime storage could not be allocated";
    try {
        std::string message(kStorage);
        message += " (";
        message += e.what();
        message += ')';
        // The text is built with allocations of its own; any throw while building it falls to the
        // catch below.
        return fail(formatSolverFailure(label, t0, t1, message));
    } catch (...) {
        // Not even the text fits: store the fixed part, which needs no storage.
        return fail(kStorage);
    }
}

}  // namespace kalmo
