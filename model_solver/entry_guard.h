// What may leave the runtime's C entry points.
//
// A failure to allocate the runtime's own storage (std::bad_alloc,
// std::length_error) ends the call with 0 and a text, like every other
// failure, so that a C host is never ended by it. Exceptions of the caller's
// own indicator, reinit and trace callbacks leave the entry point unchanged,
// whatever their type: the entry points hand the runtime forwarders that call
// the caller's callbacks and carry such an exception past the guard, which
// rethrows the original.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

#include "kalmo_model_solver.h"
#include "solver_error.h"

namespace kalmo {

// An exception of one of the caller's callbacks on its way out of the runtime.
struct CallerCallbackException {
    std::exception_ptr original;
};

// The caller's indicator, reinit and trace callbacks with their user data, as
// one entry point call received them.
struct CallerCallbacks {
    KalmoModelSolverIndicator indicator = nullptr;
    KalmoModelSolverReinit reinit = nullptr;
    void* eventUser = nullptr;
    KalmoModelSolverTrace trace = nullptr;
    void* traceUser = nullptr;

    // The forwarders to hand the runtime in their place, each with this record
    // as its user data; null where the caller gave no callback.
    KalmoModelSolverIndicator forwardedIndicator() const;
    KalmoModelSolverReinit forwardedReinit() const;
    KalmoModelSolverTrace forwardedTrace() const;
};

// Stores "solver <label> failed in [<t0>, <t1>]: runtime storage could not be
// allocated (<what>)" as the thread's last error and returns 0.
int storageFailure(std::string_view label, double t0, double t1, const std::exception& e) noexcept;

// Runs one entry point's work: its result, 0 with a text when the runtime's
// storage could not be allocated; a caller callback's exception is rethrown.
// A success leaves the text empty, also when a callback of the run called an
// entry point that failed.
template <class Work>
int guardEntry(std::string_view label, double t0, double t1, Work&& work) {
    try {
        const int result = work();
        if (result != 0) clearLastError();
        return result;
    } catch (const CallerCallbackException& e) {
        std::rethrow_exception(e.original);
    } catch (const std::bad_alloc& e) {
        return storageFailure(label, t0, t1, e);
    } catch (const std::length_error& e) {
        return storageFailure(label, t0, t1, e);
    }
}

}  // namespace kalmo
