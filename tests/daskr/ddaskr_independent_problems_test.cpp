// Problems with their own work arrays are independent of each other: calls of
// two problems interleaved on one thread, or running on two threads at once,
// give exactly what each gives alone.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

// What one call returned.
struct Return {
    int idid;
    double t;
    std::vector<double> y;
    std::vector<double> yp;
    std::vector<int> rootflags;
    bool operator==(const Return&) const = default;
};

// Two problems whose first calls describe them differently: the plain decay
// with the default order, and the index-1 system with constraint codes ahead
// of VARKIND, nonnegativity, the algebraic component out of the error test
// and order 2. Both watch a root and return after every step.
struct TwoProblems {
    Problem decay;
    Problem dae = indexOne();
    Integration a;
    Integration b;

    TwoProblems()
        : decay(makeDecay()),
          a(decay, 0.0, {1.0}, {-1.0}, 1),
          b(dae, 0.0, {1.0, 0.5}, {-0.5, 0.0}, 1) {
        a.inf(3) = 1;
        b.inf(3) = 1;
        b.inf(9) = 1;
        b.iw(3) = 2;
        b.inf(10) = 3;
        b.iw(41) = 0;  // constraint codes: none
        b.iw(42) = 0;
        b.inf(16) = 1;
        b.iw(43) = 1;  // VARKIND
        b.iw(44) = -1;
        dae.roots = [](double, const double* y, const double*, double* g) { g[0] = y[0] - 0.5; };
    }

    static Problem makeDecay() {
        Problem p;
        p.residual = [](double, const double* y, const double* yp, double* r) {
            r[0] = yp[0] + y[0];
            return 0;
        };
        p.roots = [](double, const double* y, const double*, double* g) { g[0] = y[0] - 0.3; };
        return p;
    }

    TwoProblems(const TwoProblems&) = delete;
};

constexpr double kTout = 3.0;
constexpr int kMaxCalls = 2000;

// One call toward kTout, or nothing once the problem has reached it.
bool advance(Integration& r, std::vector<Return>& out) {
    if (!out.empty() && out.back().idid != 1 && out.back().idid != 5) return false;
    if (out.size() >= kMaxCalls) return false;
    const int idid = r.call(kTout);
    out.push_back({idid, r.t, r.y, r.yp, r.rootflags});
    return true;
}

std::vector<Return> alone(Integration& r) {
    std::vector<Return> out;
    while (advance(r, out)) {
    }
    return out;
}

struct Runs {
    std::vector<Return> a;
    std::vector<Return> b;
};

Runs singleRuns() {
    TwoProblems p;
    return {alone(p.a), alone(p.b)};
}

TEST(DdaskrIndependentProblems, SingleRunsReachTheEndThroughTheirRoots) {
    const Runs single = singleRuns();
    for (const std::vector<Return>* run : {&single.a, &single.b}) {
        ASSERT_FALSE(run->empty());
        EXPECT_EQ(run->back().idid, 3);
        EXPECT_EQ(run->back().t, kTout);
        int roots = 0;
        for (const Return& r : *run) roots += r.idid == 5 ? 1 : 0;
        EXPECT_EQ(roots, 1);
        EXPECT_GT(run->size(), 10u);
    }
}

TEST(DdaskrIndependentProblems, CallsInterleavedOnOneThreadGiveTheSingleRuns) {
    const Runs single = singleRuns();
    TwoProblems p;
    Runs interleaved;
    bool moved = true;
    while (moved) {
        moved = advance(p.a, interleaved.a);
        moved = advance(p.b, interleaved.b) || moved;
    }
    EXPECT_TRUE(interleaved.a == single.a);
    EXPECT_TRUE(interleaved.b == single.b);
}

TEST(DdaskrIndependentProblems, ProblemsOnTwoThreadsGiveTheSingleRuns) {
    const Runs single = singleRuns();
    for (int round = 0; round < 5; ++round) {
        TwoProblems p;
        Runs threaded;
        std::thread first([&] { threaded.a = alone(p.a); });
        std::thread second([&] { threaded.b = alone(p.b); });
        first.join();
        second.join();
        EXPECT_TRUE(threaded.a == single.a) << "round " << round;
        EXPECT_TRUE(threaded.b == single.b) << "round " << round;
    }
}

}  // namespace
}  // namespace daskr_test
