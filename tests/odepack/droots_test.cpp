// The secant root search droots, driven by hand through its reverse
// communication, and the root checks of drchek on hand-built Nordsieck
// histories of known polynomials.
#include "droots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using odepack::drchek;
using odepack::droots;
using odepack::Lsoda_common_data;
using odepack::LsodaG;

struct Search {
    int jflag = 0;
    double x = 0;
    std::vector<int> jroot;
};

// Runs one droots search on [x0, x1] for the functions gs, answering every
// request with their values, and returns the final flag, point and roots.
Search runSearch(const std::vector<std::function<double(double)>>& gs, double x0, double x1,
                 double hmin, Lsoda_common_data& state, int* evaluations = nullptr) {
    int ng = static_cast<int>(gs.size());
    std::vector<double> g0(ng), g1(ng), gx(ng);
    for (int i = 0; i < ng; ++i) {
        g0[i] = gs[i](x0);
        g1[i] = gs[i](x1);
    }
    Search s;
    s.jroot.assign(ng, -7);
    int count = 0;
    for (;;) {
        droots(&ng, &hmin, &s.jflag, &x0, &x1, g0.data(), g1.data(), gx.data(), &s.x, s.jroot.data(), state);
        if (s.jflag != 1) break;
        for (int i = 0; i < ng; ++i) gx[i] = gs[i](s.x);
        ++count;
        if (count > 1000) break;
    }
    if (evaluations) *evaluations = count;
    return s;
}

TEST(Droots, FindsTheFirstSignChangeToWithinTheResolution) {
    Lsoda_common_data state;
    const double hmin = 1e-10;
    // x^2 - 2 changes sign once in [0, 2]; x - 1.9 later, in the same interval.
    auto s = runSearch({[](double x) { return x * x - 2.0; }, [](double x) { return x - 1.9; }}, 0.0, 2.0,
                       hmin, state);
    ASSERT_EQ(s.jflag, 2);
    // The reported point is the right end of a bracket no wider than hmin.
    EXPECT_GE(s.x, std::sqrt(2.0) - 1e-15);
    EXPECT_LE(s.x, std::sqrt(2.0) + hmin);
    EXPECT_EQ(s.jroot, (std::vector<int>{1, 0}));
}

TEST(Droots, MarksEveryFunctionChangingSignInTheFinalBracket) {
    Lsoda_common_data state;
    auto s = runSearch({[](double x) { return x - 0.3; }, [](double x) { return 0.3 - x; },
                        [](double x) { return x - 0.6; }},
                       0.0, 1.0, 1e-9, state);
    ASSERT_EQ(s.jflag, 2);
    EXPECT_NEAR(s.x, 0.3, 1e-9);
    EXPECT_EQ(s.jroot, (std::vector<int>{1, 1, 0}));
}

TEST(Droots, IllinoisConvergesOnAStronglyCurvedFunction) {
    // Plain regula falsi keeps one end fixed on a convex function and creeps;
    // the halving of the fixed end's weight keeps the count of trials small.
    Lsoda_common_data state;
    int evaluations = 0;
    auto s = runSearch({[](double x) { return std::exp(20.0 * x) - 2.0; }}, 0.0, 1.0, 1e-12, state,
                       &evaluations);
    ASSERT_EQ(s.jflag, 2);
    EXPECT_NEAR(s.x, std::log(2.0) / 20.0, 1e-12);
    EXPECT_LT(evaluations, 60);
}

TEST(Droots, OutcomesWithoutASignChange) {
    struct Case {
        const char* name;
        std::vector<double> g0, g1;
        int jflag;
        std::vector<int> jroot;  // expected where jflag is 3
    };
    const std::vector<Case> cases = {
        {"no change", {1.0, -2.0}, {0.5, -1.0}, 4, {}},
        {"zero at the right end", {1.0, -2.0}, {0.0, -1.0}, 3, {1, 0}},
        {"positive zero on the left is not negative", {0.0}, {1.0}, 4, {}},
        {"no functions", {}, {}, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lsoda_common_data state;
        int ng = static_cast<int>(c.g0.size());
        std::vector<double> g0 = c.g0, g1 = c.g1, gx(ng, 99.0);
        std::vector<int> jroot(ng, 0);
        double hmin = 1e-6, x0 = 0.0, x1 = 1.0, x = -1.0;
        int jflag = 0;
        droots(&ng, &hmin, &jflag, &x0, &x1, g0.data(), g1.data(), gx.data(), &x, jroot.data(), state);
        EXPECT_EQ(jflag, c.jflag);
        EXPECT_EQ(x, 1.0);
        EXPECT_EQ(gx, c.g1);
        if (c.jflag == 3) {
            EXPECT_EQ(jroot, c.jroot);
        }
    }
}

TEST(Droots, NegativeZeroCountsAsNegative) {
    Lsoda_common_data state;
    int ng = 1, jflag = 0, jroot = 0;
    double hmin = 1e-6, x0 = 0.0, x1 = 1.0, x = 0.0;
    double g0 = -0.0, g1 = 1.0, gx = 0.0;
    droots(&ng, &hmin, &jflag, &x0, &x1, &g0, &g1, &gx, &x, &jroot, state);
    EXPECT_EQ(jflag, 1);  // a sign change: the search starts
}

TEST(Droots, WeightOfTheStayingEndFollowsTheIllinoisRule) {
    // Feed chosen values: left end replaced twice, then the right end twice.
    Lsoda_common_data state;
    int ng = 1, jflag = 0, jroot = 0;
    double hmin = 1e-9, x0 = 0.0, x1 = 1.0, x = 0.0;
    double g0 = -1.0, g1 = 1.0, gx = 0.0;
    droots(&ng, &hmin, &jflag, &x0, &x1, &g0, &g1, &gx, &x, &jroot, state);
    ASSERT_EQ(jflag, 1);
    EXPECT_DOUBLE_EQ(x, 0.5);  // plain secant between -1 and 1

    struct Reply {
        double gx;
        double alpha;  // expected weight afterwards
        int last;      // which end moved: 0 left, 1 right
    };
    const Reply replies[] = {{-0.5, 1.0, 0}, {-0.25, 2.0, 0}, {0.5, 1.0, 1}, {0.1, 0.5, 1}};
    for (const auto& r : replies) {
        const double xl = (r.last == 0) ? x : x0, xr = (r.last == 1) ? x : x1;
        const double gl = (r.last == 0) ? r.gx : g0, gr = (r.last == 1) ? r.gx : g1;
        gx = r.gx;
        droots(&ng, &hmin, &jflag, &x0, &x1, &g0, &g1, &gx, &x, &jroot, state);
        ASSERT_EQ(jflag, 1);
        EXPECT_EQ(state.LAST, r.last);
        EXPECT_EQ(state.ALPHA, r.alpha);
        EXPECT_EQ(x0, xl);
        EXPECT_EQ(x1, xr);
        EXPECT_DOUBLE_EQ(x, xr - (xr - xl) * gr / (gr - r.alpha * gl));
    }
}

// The search ends whatever values it is handed: the secant point of values
// near the largest double overflows to inf/inf, and a NaN answer has no sign.
TEST(Droots, EndsForValuesWithoutAUsableSecant) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<double(double)> g;
        double x0, x1;
        bool rootNearThree;
    };
    const Case cases[] = {
        {"values near the largest double", [](double x) { return x < 3.0 ? 1e308 : -1e308; }, 0.0, 10.0, true},
        {"NaN inside the bracket", [nan](double x) { return x < 3.0 ? 1.0 : (x < 4.0 ? nan : -1.0); }, 0.0, 10.0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lsoda_common_data state;
        const double hmin = 1e-9;
        int evaluations = 0;
        auto s = runSearch({c.g}, c.x0, c.x1, hmin, state, &evaluations);
        EXPECT_LE(evaluations, 1000);
        EXPECT_NE(s.jflag, 1);
        EXPECT_TRUE(std::isfinite(s.x));
        if (c.rootNearThree) {
            EXPECT_EQ(s.jflag, 2);
            EXPECT_NEAR(s.x, 3.0, hmin);
        }
    }
}

TEST(Droots, TrialPointKeepsAwayFromTheEnds) {
    // g0 tiny against g1: the secant point falls onto x0 and is pushed inside.
    struct Case {
        double x1, hmin, expected;
    };
    const Case cases[] = {
        {1.0, 0.01, 0.1},      // wide interval: a tenth of the way in
        {0.03, 0.01, 0.005},   // at most 5 hmin wide: half of hmin in
    };
    for (const auto& c : cases) {
        Lsoda_common_data state;
        int ng = 1, jflag = 0, jroot = 0;
        double hmin = c.hmin, x0 = 0.0, x1 = c.x1, x = 0.0;
        double g0 = -1e-30, g1 = 1.0, gx = 0.0;
        droots(&ng, &hmin, &jflag, &x0, &x1, &g0, &g1, &gx, &x, &jroot, state);
        ASSERT_EQ(jflag, 1);
        EXPECT_DOUBLE_EQ(x, c.expected);
    }
    // Mirror image: g1 tiny, the point falls onto x1 and is pulled back.
    Lsoda_common_data state;
    int ng = 1, jflag = 0, jroot = 0;
    double hmin = 0.01, x0 = 0.0, x1 = 1.0, x = 0.0;
    double g0 = -1.0, g1 = 1e-30, gx = 0.0;
    droots(&ng, &hmin, &jflag, &x0, &x1, &g0, &g1, &gx, &x, &jroot, state);
    EXPECT_DOUBLE_EQ(x, 0.9);
}

// ---- drchek on a hand-built history ----

// A root-function pair over a std::function, so tests can count calls and
// fail on demand.
struct RootFunctions {
    std::function<void(double t, const double* y, double* g)> eval;
    int calls = 0;
    int failAt = -1;  // call number (1-based) that sets ierr = -1
    static void call(void* ctx, int*, double* t, double* y, int*, double* gout, int* ierr) {
        auto* self = static_cast<RootFunctions*>(ctx);
        ++self->calls;
        if (self->calls == self->failAt) {
            *ierr = -1;
            return;
        }
        self->eval(*t, y, gout);
    }
    LsodaG pair() { return LsodaG{&RootFunctions::call, this}; }
};

// History of y(t) = t^2 at TN after a step of size h: the Nordsieck columns
// y, h y', h^2 y''/2.
struct QuadraticHistory {
    std::vector<double> yh;
    int nyh = 1;
    QuadraticHistory(double tn, double h) : yh{tn * tn, h * 2.0 * tn, h * h} {}
};

Lsoda_common_data stateAfterStep(double tn, double h, int ng) {
    Lsoda_common_data s;
    s.N = 1;
    s.NQ = 2;
    s.L = 3;
    s.TN = tn;
    s.H = h;
    s.HU = h;
    s.UROUND = std::ldexp(1.0, -52);
    s.NGC = ng;
    s.ITASKC = 2;
    s.TOUTC = 10.0;
    s.TLAST = tn - h;
    return s;
}

TEST(Drchek, SearchOverTheLastStepFindsTheFirstRoot) {
    // Step from 0 to 1 of y = t^2; g1 = y - 0.5 vanishes at sqrt(0.5), g2 = t - 0.9 later.
    auto state = stateAfterStep(1.0, 1.0, 2);
    QuadraticHistory hist(1.0, 1.0);
    RootFunctions rf{[](double t, const double* y, double* g) {
        g[0] = y[0] - 0.5;
        g[1] = t - 0.9;
    }};
    state.T0 = 0.0;
    std::vector<double> g0 = {-0.5, -0.9}, g1(2), gx(2);
    std::vector<int> jroot(2, 7);
    double y = 0.0;
    int job = 3, neq = 1, irt = 7;
    drchek(&job, rf.pair(), &neq, &y, hist.yh.data(), &hist.nyh, g0.data(), g1.data(), gx.data(),
           jroot.data(), &irt, state);
    const double hming = 2.0 * state.UROUND * 100.0;
    EXPECT_EQ(irt, 1);
    EXPECT_NEAR(state.T0, std::sqrt(0.5), hming);
    EXPECT_NEAR(y, state.T0 * state.T0, 1e-15);  // y interpolated at the root
    EXPECT_EQ(jroot, (std::vector<int>{1, 0}));
    EXPECT_EQ(g0, gx);  // g0 follows T0
    EXPECT_EQ(state.NGE, rf.calls);
}

TEST(Drchek, SearchStopsAtTheOutputTimeForTaskOne) {
    auto state = stateAfterStep(1.0, 1.0, 1);
    state.ITASKC = 1;
    state.TOUTC = 0.6;  // inside the step, before the root at sqrt(0.5)
    QuadraticHistory hist(1.0, 1.0);
    RootFunctions rf{[](double, const double* y, double* g) { g[0] = y[0] - 0.5; }};
    state.T0 = 0.0;
    double g0 = -0.5, g1 = 0, gx = 0, y = 0;
    int jroot = 7, job = 3, neq = 1, irt = 7;
    drchek(&job, rf.pair(), &neq, &y, hist.yh.data(), &hist.nyh, &g0, &g1, &gx, &jroot, &irt, state);
    EXPECT_EQ(irt, 0);
    EXPECT_EQ(jroot, 0);
    EXPECT_EQ(state.T0, 0.6);
    EXPECT_NEAR(g0, 0.36 - 0.5, 1e-15);
}

TEST(Drchek, ZeroAtTheEndOfTheStepIsARoot) {
    // g = y - 1 touches zero at TN = 1 without changing sign before it.
    auto state = stateAfterStep(1.0, 1.0, 1);
    QuadraticHistory hist(1.0, 1.0);
    RootFunctions rf{[](double, const double* y, double* g) { g[0] = y[0] - 1.0; }};
    state.T0 = 0.0;
    double g0 = -1.0, g1 = 0, gx = 0, y = 0;
    int jroot = 0, job = 3, neq = 1, irt = 0;
    drchek(&job, rf.pair(), &neq, &y, hist.yh.data(), &hist.nyh, &g0, &g1, &gx, &jroot, &irt, state);
    EXPECT_EQ(irt, 1);
    EXPECT_EQ(jroot, 1);
    EXPECT_EQ(state.T0, 1.0);
    EXPECT_EQ(y, 1.0);
}

TEST(Drchek, StartOfProblem) {
    // y' = 1 from y(0) = 0, first step h = 0.01 (history (0, h)), TOUT 0.05.
    // A function zero at the start is stepped past by a tenth of the step,
    // and as long as it is still zero the move doubles, up to TOUT: one that
    // moves before it starts the search at the start with its zero signed as
    // it leaves; one zero all the way is refused at TOUT. Where the start
    // moves, the tangent tells only the side a function zero at the start
    // leaves towards: G0 keeps a zero of that sign.
    struct Case {
        const char* name;
        std::function<void(double, const double*, double*)> g;
        int irt;
        double t0;  // T0 afterwards
        int nge;
        double g0;  // G0 afterwards
    };
    const double h = 0.01;
    const std::vector<Case> cases = {
        {"no zero", [](double, const double* y, double* g) { g[0] = y[0] - 1.0; }, 0, 0.0, 1, -1.0},
        {"zero only at the start", [](double, const double* y, double* g) { g[0] = y[0]; }, 0, 0.1 * h, 2, 0.0},
        {"zero only at the start, leaving downwards", [](double, const double* y, double* g) { g[0] = -y[0]; },
         0, 0.1 * h, 2, -0.0},
        // Zero up to 0.02: at 0.001, 0.002, 0.004, 0.008, 0.016, not at 0.032.
        {"zero over the whole first step",
         [](double, const double* y, double* g) { g[0] = std::min(0.0, 0.02 - y[0]); }, 0, 0.0, 7, -0.0},
        // Zero at 0.001, 0.002, ..., 0.032 and at TOUT.
        {"zero up to TOUT", [](double, const double*, double* g) { g[0] = 0.0; }, -1, 0.05, 8, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = stateAfterStep(0.0, h, 1);
        state.NQ = 1;
        state.L = 2;
        state.NGE = 42;
        state.TOUTC = 0.05;
        std::vector<double> yh = {0.0, h};
        int nyh = 1;
        RootFunctions rf{c.g};
        double y = 0.0, g0 = 5, g1 = 0, gx = 0;
        int jroot = 0, job = 1, neq = 1, irt = 9;
        drchek(&job, rf.pair(), &neq, &y, yh.data(), &nyh, &g0, &g1, &gx, &jroot, &irt, state);
        EXPECT_EQ(irt, c.irt);
        EXPECT_DOUBLE_EQ(state.T0, c.t0);
        EXPECT_DOUBLE_EQ(y, c.t0);  // y moved along with T0
        EXPECT_EQ(state.NGE, c.nge);
        EXPECT_EQ(jroot, 0);
        EXPECT_EQ(g0, c.g0);
        EXPECT_EQ(std::signbit(g0), std::signbit(c.g0));
    }
}

TEST(Drchek, ContinuationAfterARootReturn) {
    // Last return at a root at T0 = 0.5 inside the step 0..1 of y = t^2;
    // G1 holds g at the left end of the bracket that held the root.
    struct Case {
        const char* name;
        std::function<void(double, const double*, double*)> g;
        double before;  // G1
        double tlast;
        double h;  // the step to be tried next
        int irt;
        int jroot;
        double t0;  // T0 afterwards; 0 for the resolution past the root
    };
    const auto stays = [](double t, const double*, double* g) { g[0] = std::min(0.0, t - 0.5); };
    const std::vector<Case> cases = {
        // Reached zero at the root and still exactly zero over the whole
        // stretch the call may search (to TN, longer than the next step):
        // a root again, at its end.
        {"still zero", stays, -0.1, 0.5, 0.25, 1, 1, 1.0},
        // Still zero over the next step, which ends beyond the stretch the
        // call may return: no root there; the search from the root over the
        // rest of the step finds none.
        {"still zero beyond the stretch", stays, -0.1, 0.5, 1.0, 0, 0, 1.0},
        // Sat at zero since before the root, which was another function's:
        // the move does not wait for it, and it is no root at the moved T0.
        {"sat at zero before the root", [](double, const double*, double* g) { g[0] = 0.0; }, -0.0, 1.0, 1.0, 0,
         0, 0.0},
        // Zero at the root only: moves past it; no step since, so no search.
        {"moves past", [](double t, const double*, double* g) { g[0] = t - 0.5; }, -0.1, 1.0, 1.0, 0, 0, 0.0},
        // Same, but the step beyond the root is still to be searched: another root at 0.75.
        {"searches the rest", [](double t, const double*, double* g) { g[0] = (t - 0.5) * (t - 0.75); }, 0.1,
         0.5, 1.0, 1, 1, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = stateAfterStep(1.0, 1.0, 1);
        state.H = c.h;
        state.IRFND = 1;
        state.T0 = 0.5;
        state.TLAST = c.tlast;
        QuadraticHistory hist(1.0, 1.0);
        RootFunctions rf{c.g};
        double y = 0, g0 = 0, g1 = c.before, gx = 0;
        int jroot = 7, job = 2, neq = 1, irt = 7;
        drchek(&job, rf.pair(), &neq, &y, hist.yh.data(), &hist.nyh, &g0, &g1, &gx, &jroot, &irt, state);
        const double hming = (1.0 + c.h) * state.UROUND * 100.0;
        EXPECT_EQ(irt, c.irt);
        EXPECT_EQ(jroot, c.jroot);
        if (c.t0 == 0.0) {
            EXPECT_EQ(state.T0, 0.5 + hming);
            EXPECT_NEAR(y, state.T0 * state.T0, 1e-15);
        } else {
            EXPECT_NEAR(state.T0, c.t0, hming);
        }
        if (std::string(c.name) == "sat at zero before the root") {
            EXPECT_TRUE(std::signbit(g0));  // G0 keeps the zero it had
        }
    }
}

TEST(Drchek, NegativeIerrStopsAtOnceWithoutCounting) {
    auto state = stateAfterStep(1.0, 1.0, 1);
    QuadraticHistory hist(1.0, 1.0);
    RootFunctions rf{[](double, const double* y, double* g) { g[0] = y[0] - 0.5; }};
    rf.failAt = 2;  // g at T1 succeeds, the first trial point fails
    state.T0 = 0.0;
    state.NGE = 1;
    double g0 = -0.5, g1 = 0, gx = 0, y = 0;
    int jroot = 0, job = 3, neq = 1, irt = 7;
    drchek(&job, rf.pair(), &neq, &y, hist.yh.data(), &hist.nyh, &g0, &g1, &gx, &jroot, &irt, state);
    EXPECT_EQ(irt, 0);
    EXPECT_LT(state.ierr, 0);
    EXPECT_EQ(state.NGE, 2);  // the successful call only
    EXPECT_EQ(state.T0, 0.0);
}

}  // namespace
