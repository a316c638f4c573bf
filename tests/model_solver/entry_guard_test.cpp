// What leaves the C entry points: a failure to allocate the runtime's own
// storage is a failure with a text; an exception of the caller's indicator,
// reinit or trace callback passes through unchanged, whatever its type.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "kalmo_model_solver.h"
#include "test_models.h"

// No test of this program needs a gigabyte at once. A larger request is
// refused as an exhausted heap would refuse it, so that allocation failures
// are tested without touching that much memory.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    constexpr std::size_t kLargestRequest = std::size_t(1) << 30;
    if (size > kLargestRequest) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

void fall(double, const double*, int, double* dx, void*) { dx[0] = -1.0; }

// g = y - 0.5 falls at t = 0.5 on y' = -1 from y = 1.
void halfway(double, const double* x, int, double* g, int, void*) { g[0] = x[0] - 0.5; }
int keep(double, double*, int, const int*, int, void*) { return 1; }
void ignore(double, const double*, int, void*) {}

KalmoModelSolverOptions named(const char* solver) {
    KalmoModelSolverOptions o{};
    o.solver = solver;
    return o;
}

TEST(EntryGuard, StorageThatCannotBeAllocatedIsAFailureWithAText) {
    // One indicator value per possible index: the event loop's buffers cannot
    // be allocated.
    for (const char* method : {"ode45", "lsodar"}) {
        SCOPED_TRACE(method);
        const KalmoModelSolverOptions o = named(method);
        const double y0[1] = {1.0};
        double out[1] = {-1.0};
        const std::string expected = std::string("solver ") + method +
                                     " failed in [0, 1]: runtime storage could not be allocated (std::bad_alloc)";
        EXPECT_EQ(kalmo_model_solver_integrate_events(&o, fall, nullptr, halfway, keep, nullptr, INT_MAX, y0, 1, 0.0,
                                                      0.1, 1.0, out),
                  0);
        EXPECT_EQ(kalmo_model_solver_last_error(), expected);
        EXPECT_EQ(kalmo_model_solver_integrate_events_trace(&o, fall, nullptr, halfway, keep, nullptr, INT_MAX, y0, 1,
                                                            0.0, 0.1, 1.0, out, ignore, nullptr),
                  0);
        EXPECT_EQ(kalmo_model_solver_last_error(), expected);
        EXPECT_EQ(out[0], -1.0);
    }
}

// Callbacks that throw the exception their user data names, so that a caller's
// own bad_alloc is seen to pass through as it is.
enum class Throws { BadAlloc, LengthError };

[[noreturn]] void throwAs(void* user) {
    if (*static_cast<const Throws*>(user) == Throws::BadAlloc) throw std::bad_alloc();
    throw std::length_error("caller's own");
}

void throwingIndicator(double, const double*, int, double*, int, void* user) { throwAs(user); }
int throwingReinit(double, double*, int, const int*, int, void* user) { throwAs(user); }
void throwingTrace(double t, const double*, int, void* user) {
    if (t > 0.25) throwAs(user);
}

int levelResidual(double, const double*, const double* yp, int, double* r, void*) {
    r[0] = yp[0] + 1.0;
    return 1;
}

TEST(EntryGuard, CallerCallbackExceptionsPassThroughUnchanged) {
    const KalmoModelSolverOptions ode45 = named("ode45");
    const KalmoModelSolverOptions ida = named("ida");
    const double y0[1] = {1.0};
    const int id[1] = {1};
    for (Throws kind : {Throws::BadAlloc, Throws::LengthError}) {
        SCOPED_TRACE(kind == Throws::BadAlloc ? "bad_alloc" : "length_error");
        void* user = &kind;
        double out[1];
        const auto expectThrown = [kind](const auto& call) {
            if (kind == Throws::BadAlloc) {
                EXPECT_THROW(call(), std::bad_alloc);
            } else {
                EXPECT_THROW(call(), std::length_error);
            }
        };
        expectThrown([&] {
            return kalmo_model_solver_integrate_events(&ode45, fall, nullptr, throwingIndicator, keep, user, 1, y0, 1,
                                                       0.0, 0.1, 1.0, out);
        });
        expectThrown([&] {
            return kalmo_model_solver_integrate_events(&ode45, fall, nullptr, halfway, throwingReinit, user, 1, y0, 1,
                                                       0.0, 0.1, 1.0, out);
        });
        expectThrown([&] {
            return kalmo_model_solver_integrate_events_trace(&ode45, fall, nullptr, halfway, keep, nullptr, 1, y0, 1,
                                                             0.0, 0.1, 1.0, out, throwingTrace, user);
        });
        expectThrown([&] {
            return kalmo_model_solver_integrate_trace(&ode45, fall, nullptr, y0, 1, 0.0, 0.1, 1.0, out, throwingTrace,
                                                      user);
        });
        expectThrown([&] {
            return kalmo_model_solver_integrate_residual_trace(&ida, levelResidual, nullptr, y0, nullptr, id, 1, 0.0,
                                                               0.1, 1.0, out, nullptr, throwingTrace, user);
        });
    }
}

}  // namespace
