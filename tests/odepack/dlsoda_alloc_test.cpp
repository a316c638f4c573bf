// The drivers allocate nothing while they integrate: the runtime's bridge
// calls them once per step, thousands of times per replay. The global
// allocation functions of this test program count every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "lsoda_driver_fixture.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replaced operator new below takes its memory from malloc, so free is the
// matching release; GCC cannot see that once it inlines the pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using lsoda_test::Integration;
using lsoda_test::Problem;
using namespace odepack;

// Robertson's problem with a fourth, oscillating component: it switches to
// BDF, so the matrix routines run as well.
Problem stiff_four() {
    Problem p;
    p.n = 4;
    p.rhs = [](double t, const double* y, double* ydot) {
        ydot[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
        ydot[2] = 3.0e7 * y[1] * y[1];
        ydot[1] = -ydot[0] - ydot[2];
        ydot[3] = std::cos(t) - y[3];
    };
    return p;
}

TEST(DriverAllocations, NoneWhileStepping) {
    for (bool roots : {true, false}) {
        Problem p = stiff_four();
        if (roots) {
            p.ng = 1;
            p.roots = [](double, const double*, double* g) { g[0] = 1.0; };
        }
        Integration r(p, 0.0, {1.0, 0.0, 0.0, 0.0});
        r.rtol = {1e-6};
        r.atol = {1e-8};
        r.rw(kRwTcrit) = 100.0;
        int calls = 0;
        int last_istate = 0;
        const long before = g_allocations.load();
        while (r.t < 100.0 && calls < 100000) {
            last_istate = r.call(100.0, 5);
            if (last_istate != 2) break;
            r.istate = 2;
            ++calls;
        }
        const long allocated = g_allocations.load() - before;
        ASSERT_EQ(last_istate, 2) << r.state.message;
        EXPECT_EQ(r.t, 100.0);
        EXPECT_EQ(r.mused(), 2);
        EXPECT_GT(calls, 50);
        EXPECT_EQ(allocated, 0) << (roots ? "dlsodar" : "dlsoda");
    }
}

}  // namespace
