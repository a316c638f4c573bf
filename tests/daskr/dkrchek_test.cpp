// Root finding on histories built from known polynomials: where the roots
// lie, the direction flags, the start and continuation checks, and the
// secant search itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "ddaskr_roots.h"
#include "ddaskr_saved.h"
#include "ddaskr_work_layout.h"
#include "polynomial_history.h"

namespace daskr {
namespace {

using test::History;
using test::historyOf;

constexpr double kRoundoff = 0x1p-52;

// The root functions of a test: each sees (t, y, y').
using RootFn = std::function<double(double t, const double* y, const double* yp)>;
std::vector<RootFn> g_roots;

void rootfunc(int*, double* t, double* y, double* yp, int* nrt, double* r, double*, int*) {
    for (int i = 0; i < *nrt; ++i) r[i] = g_roots[i](*t, y, yp);
}

// The driver's part of a search: its work arrays, the vectors of R, and the
// history of the last step (ending at tcur, step HSUM(1)).
struct Search {
    History h;
    int n, q;
    double tcur;
    std::vector<double> rwork = std::vector<double>(kRwFixedLength, 0.0);
    std::vector<int> iwork = std::vector<int>(kIwFixedLength, 0);
    std::vector<double> y, yp, r0, r1, rx;
    std::vector<int> flags;
    int irt = -99;

    Search(const std::vector<std::function<double(double)>>& ys, double tn, const std::vector<double>& psi,
           std::vector<RootFn> roots)
        : h(historyOf(ys, tn, psi)), n(static_cast<int>(ys.size())), q(static_cast<int>(psi.size())), tcur(tn),
          y(n), yp(n) {
        g_roots = std::move(roots);
        const std::size_t nr = g_roots.size();
        r0.assign(nr, 0.0);
        r1.assign(nr, 0.0);
        rx.assign(nr, 0.0);
        flags.assign(nr, 7);
    }

    double& roott0() { return rwork[kRwRoott0 - 1]; }
    double& tlast() { return rwork[kRwTlast - 1]; }
    int& calls() { return iwork[kIwNrtCalls - 1]; }
    int& rootFound() { return iwork[kIwRootFound - 1]; }
    double hminr() const { return (std::abs(tcur) + std::abs(h.hsum[0])) * kRoundoff * 100.0; }

    // R at t on the interpolant, as the driver keeps it in ROOTV0.
    void startAt(double t) {
        roott0() = t;
        int nr = static_cast<int>(g_roots.size());
        for (int i = 0; i < nr; ++i) r0[i] = g_roots[i](t, nullptr, nullptr);
    }

    void check(int job, double tout, int info3 = 0) {
        int nr = static_cast<int>(g_roots.size());
        double roundoff = kRoundoff;
        dkrchek(&job, rootfunc, &nr, &n, &tcur, &tout, y.data(), yp.data(), h.hist.data(), h.hsum, &q, r0.data(),
                r1.data(), rx.data(), flags.data(), &irt, &roundoff, &info3, rwork.data(), iwork.data(), nullptr,
                nullptr);
    }
};

// y1 = 1 - t and y2 = t^2 over a step from 0.2 to 1 (quadratic history).
Search twoComponents(std::vector<RootFn> roots) {
    return Search({[](double t) { return 1.0 - t; }, [](double t) { return t * t; }}, 1.0, {0.8, 0.9}, roots);
}

TEST(Dkrchek, FindsTheFirstRootOfTheStepWithItsDirection) {
    // R1 falls through zero at 0.5, R2 rises through zero at 0.6, R3 never
    // vanishes. The functions are written on y so that the interpolant
    // decides.
    Search s = twoComponents({[](double, const double* y, const double*) { return y ? y[0] - 0.5 : 0.3; },
                              [](double, const double* y, const double*) { return y ? y[1] - 0.36 : -0.32; },
                              [](double, const double* y, const double*) { return y ? y[0] + 5.0 : 5.8; }});
    s.startAt(0.2);
    s.check(3, 2.0);
    ASSERT_EQ(s.irt, 1);
    EXPECT_NEAR(s.roott0(), 0.5, 2.0 * s.hminr());
    EXPECT_EQ(s.flags, (std::vector<int>{-1, 0, 0}));
    EXPECT_NEAR(s.y[0], 0.5, 1e-12);
    EXPECT_NEAR(s.y[1], 0.25, 1e-12);
    EXPECT_NEAR(s.yp[0], -1.0, 1e-12);
    EXPECT_NEAR(s.yp[1], 1.0, 1e-12);
    EXPECT_GT(s.calls(), 2);
    // ROOTV0 holds R at the new ROOTT0.
    EXPECT_NEAR(s.r0[0], 0.0, 1e-12);

    // The continuation call goes on to the next root, a rising one.
    s.rootFound() = 1;
    s.tlast() = s.roott0();
    s.check(2, 2.0);
    ASSERT_EQ(s.irt, 1);
    EXPECT_NEAR(s.roott0(), 0.6, 2.0 * s.hminr());
    EXPECT_EQ(s.flags, (std::vector<int>{0, 1, 0}));
}

TEST(Dkrchek, ZeroAtTheEndOfTheStepWithoutSignChange) {
    // y = 1 - t over a step ending at 0.5, where y = 0.5 exactly: a function
    // that reaches zero there from above crosses downwards, from below upwards.
    struct Case {
        double sign;
        int flag;
    };
    for (const Case c : {Case{1.0, -1}, Case{-1.0, 1}}) {
        SCOPED_TRACE(c.flag);
        const double sign = c.sign;
        Search s({[](double t) { return 1.0 - t; }}, 0.5, {0.3},
                 {[sign](double t, const double* y, const double*) { return sign * ((y ? y[0] : 1.0 - t) - 0.5); }});
        s.startAt(0.2);
        s.check(3, 1.0);
        EXPECT_EQ(s.irt, 1);
        EXPECT_EQ(s.roott0(), 0.5);
        EXPECT_EQ(s.flags, (std::vector<int>{c.flag}));
    }
}

TEST(Dkrchek, SearchStaysWithinTheStepTakenWhenItsStartLiesBeyond) {
    // y = 1 - t over a step from 0.2 to 0.5, with ROOTT0 at 0.8 beyond it.
    // Before the first root return, that is the start check's move by a
    // tenth of a longer first step than the one taken: the search starts
    // instead a tenth of the step taken into it, at 0.23, and ends at TCUR.
    // A function zero at that point but not at the step's start has its
    // root there. After a root return the move past it never passes TCUR:
    // a ROOTT0 beyond TCUR leaves nothing to search.
    const double tcur = 0.5;
    const double rebased = 0.2 + 0.1 * 0.3;
    const double resolution = (tcur + 0.3) * kRoundoff * 100.0;
    struct Case {
        const char* name;
        double roott0;
        int rootFound;
        double level;  // R = sign * (y - level)
        double sign;
        double tout;
        int irt;
        double rootAt;  // ROOTT0 after the check
        int flag;
    };
    const Case cases[] = {
        {"a fall inside the step", 0.8, 0, 0.6, 1.0, 2.0, 1, 0.4, -1},
        {"a rise inside the step", 0.8, 0, 0.6, -1.0, 2.0, 1, 0.4, 1},
        {"a fall before TOUT inside the step", 0.8, 0, 0.6, 1.0, 0.45, 1, 0.4, -1},
        {"a root beyond the step waits for the next one", 0.8, 0, 0.4, 1.0, 2.0, 0, tcur, 0},
        {"a fall to zero at the new start", 0.8, 0, 1.0 - rebased, 1.0, 2.0, 1, rebased, -1},
        {"a start beyond TCUR after a root return", tcur + 0.5 * resolution, 1, 1.0 - tcur - 0.25 * resolution,
         1.0, 2.0, 0, tcur + 0.5 * resolution, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Case cc = c;
        Search s({[](double t) { return 1.0 - t; }}, tcur, {0.3},
                 {[cc](double t, const double* y, const double*) {
                     return cc.sign * ((y ? y[0] : 1.0 - t) - cc.level);
                 }});
        s.startAt(c.roott0);
        s.rootFound() = c.rootFound;
        s.check(3, c.tout);
        ASSERT_EQ(s.irt, c.irt);
        EXPECT_NEAR(s.roott0(), c.rootAt, 2.0 * s.hminr());
        EXPECT_EQ(s.flags, (std::vector<int>{c.flag}));
        if (c.irt == 1) {
            EXPECT_LE(s.roott0(), tcur + s.hminr());
            EXPECT_NEAR(s.y[0], 1.0 - s.roott0(), 1e-12);  // on the step's own polynomial
            EXPECT_NEAR(s.yp[0], -1.0, 1e-12);
        }
        if (c.irt >= 0) {
            EXPECT_NEAR(s.r0[0], c.sign * (1.0 - s.roott0() - c.level), 1e-12);  // ROOTV0 = R(ROOTT0)
        }
    }
}

TEST(Dkrchek, SearchEndsAtToutInsideTheStepEvenInOneStepMode) {
    Search s = twoComponents({[](double, const double* y, const double*) { return y ? y[1] - 0.36 : -0.32; }});
    s.startAt(0.2);
    s.check(3, 0.55, 1);
    EXPECT_EQ(s.irt, 0);
    EXPECT_EQ(s.roott0(), 0.55);
    EXPECT_NEAR(s.r0[0], 0.55 * 0.55 - 0.36, 1e-12);
    // The root beyond TOUT is found by the next search.
    s.check(3, 2.0, 1);
    EXPECT_EQ(s.irt, 1);
    EXPECT_NEAR(s.roott0(), 0.6, 2.0 * s.hminr());
    EXPECT_EQ(s.flags, (std::vector<int>{1}));
}

TEST(Dkrchek, StartOfTheProblemStepsPastAZeroOrReportsOneThatPersists) {
    // The driver's start: HIST = (y0, h y0') with y0 = 1, y0' = -1, h = 0.01,
    // TOUT 0.05. A function zero at the start is stepped past by a tenth of
    // the step, and as long as it is still zero the move doubles, up to TOUT:
    // one that moves before it starts the search at the start with its zero
    // signed as it leaves; one zero all the way is refused at TOUT. Where the
    // start moves, the tangent tells only the side a function zero at the
    // start leaves towards: ROOTV0 keeps a zero of that sign.
    const double h = 0.01;
    struct Case {
        const char* name;
        RootFn r;
        int irt;
        int calls;
        double roott0;
        double r0;  // ROOTV0 afterwards (irt 0)
    };
    const Case cases[] = {
        {"no zero", [](double, const double* y, const double*) { return y[0] - 0.5; }, 0, 1, 0.0, 0.5},
        {"zero only at the start", [](double, const double* y, const double*) { return y[0] - 1.0; }, 0, 2,
         0.1 * h, -0.0},
        {"zero only at the start, leaving upwards", [](double, const double* y, const double*) { return 1.0 - y[0]; },
         0, 2, 0.1 * h, 0.0},
        // Zero down to y = 0.98: at 0.001, 0.002, ..., 0.016, not at 0.032.
        {"zero over the whole first step",
         [](double, const double* y, const double*) { return std::min(0.0, y[0] - 0.98); }, 0, 7, 0.0, -0.0},
        // Zero at 0.001, 0.002, ..., 0.032 and at TOUT.
        {"zero up to TOUT", [](double, const double*, const double*) { return 0.0; }, -1, 8, 0.05, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search s({[](double t) { return 1.0 - t; }}, 0.0, {h}, {c.r});
        s.roott0() = 0.0;
        s.check(1, 0.05);
        EXPECT_EQ(s.irt, c.irt);
        EXPECT_EQ(s.calls(), c.calls);
        EXPECT_DOUBLE_EQ(s.roott0(), c.roott0);
        EXPECT_DOUBLE_EQ(s.y[0], 1.0 - c.roott0);  // moved along the derivative
        EXPECT_EQ(s.flags, (std::vector<int>{0}));
        if (c.irt == 0) {
            EXPECT_EQ(s.r0[0], c.r0);
            EXPECT_EQ(std::signbit(s.r0[0]), std::signbit(c.r0));
        }
    }
}

TEST(Dkrchek, ContinuationAfterARootChecksTheFunctionsStillZero) {
    // Right after a return at ROOTT0 = 0.4 inside a step ending at 1: R1 is
    // zero there. The move goes HMINR ahead. R1, whose root was the last
    // return's, is no root at the moved point; R2 reaching zero there gets
    // its direction from the side it came from, its value at ROOTT0, whatever
    // the sign of the zero. An R1 that stays zero is refused once the move,
    // doubled, has reached TOUT: Y there is on the tangent beyond TCUR.
    struct Case {
        const char* name;
        double r2AtRoot;   // R2 at ROOTT0 (and everywhere but the moved point)
        double r2AtMoved;  // R2 at the moved point
        bool r1StaysZero;
        int irt;
        std::vector<int> flags;
    };
    const Case cases[] = {
        {"a fall to a positive zero after the move", 1.0, 0.0, false, 1, {0, -1}},
        {"a fall to a negative zero after the move", 1.0, -0.0, false, 1, {0, -1}},
        {"a rise to a positive zero after the move", -1.0, 0.0, false, 1, {0, 1}},
        {"a function that stays zero", 1.0, 1.0, true, -2, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double root = 0.4;
        Search probe({[](double t) { return t; }}, 1.0, {0.8}, {});
        const double moved = root + std::copysign(probe.hminr(), 0.8);
        const Case cc = c;
        Search s({[](double t) { return t; }}, 1.0, {0.8},
                 {[root, cc](double t, const double*, const double*) { return t == root || cc.r1StaysZero ? 0.0 : 1.0; },
                  [moved, cc](double t, const double*, const double*) {
                      return t == moved ? cc.r2AtMoved : cc.r2AtRoot;
                  }});
        s.roott0() = root;
        s.rootFound() = 1;
        s.tlast() = root;
        // R at the left end of the bracket that held the root: R1 came
        // from above.
        s.r1 = {1.0, c.r2AtRoot};
        s.check(2, 2.0);
        EXPECT_EQ(s.irt, c.irt);
        EXPECT_EQ(s.flags, c.flags);
        if (c.r1StaysZero) {
            // Doubled up to TOUT, on the tangent beyond TCUR.
            EXPECT_EQ(s.roott0(), 2.0);
            EXPECT_GT(s.calls(), 2);
            EXPECT_NEAR(s.y[0], 2.0, 1e-15);
            continue;
        }
        EXPECT_EQ(s.roott0(), moved);
        EXPECT_EQ(s.calls(), 2);
        EXPECT_NEAR(s.y[0], moved, 1e-15);  // interpolated at the moved point, inside the step
    }
}

TEST(Dkrchek, ContinuationWithoutAStepSinceTheLastReturnSearchesNothing) {
    Search s = twoComponents({[](double, const double* y, const double*) { return y ? y[0] - 0.5 : 0.3; }});
    s.startAt(0.2);
    s.tlast() = s.tcur;
    s.check(2, 2.0);  // no root return before: ROOTT0 is not looked at
    EXPECT_EQ(s.irt, 0);
    EXPECT_EQ(s.calls(), 0);
    EXPECT_EQ(s.roott0(), 0.2);
}

TEST(Dkroots, SecantSearchWithTheIllinoisWeight) {
    // r = x^2 - 1/4 on [0, 1]: the secant points stay left of the root, so
    // the left end is replaced again and again and its weight doubles.
    int nrt = 1, jflag = 0, flag = 7;
    double hmin = 1e-12, x0 = 0.0, x1 = 1.0, x = -1.0;
    double r0 = -0.25, r1 = 0.75, rx = 0.0;
    std::vector<double> alphas;
    DkrootsSavedVariables search;
    for (int i = 0; i < 100; ++i) {
        dkroots(&nrt, &hmin, &jflag, &x0, &x1, &r0, &r1, &rx, &x, &flag, &search);
        if (jflag >= 2) break;
        ASSERT_EQ(jflag, 1);
        alphas.push_back(search.alpha);
        rx = x * x - 0.25;
    }
    EXPECT_EQ(jflag, 2);
    EXPECT_NEAR(x, 0.5, 1e-12);
    EXPECT_EQ(flag, 1);
    ASSERT_GE(alphas.size(), 3u);
    EXPECT_EQ(alphas[0], 1.0);  // start
    EXPECT_EQ(alphas[1], 1.0);  // left end replaced after the right one was
    EXPECT_EQ(alphas[2], 2.0);  // left end replaced twice in a row
}

TEST(Dkroots, NoFunctionsOrNoSignChange) {
    int none = 0, jflag = 0, flag = 7;
    double hmin = 1e-12, x0 = 0.0, x1 = 1.0, x = -1.0, r0 = 1.0, r1 = 2.0, rx = 0.0;
    DkrootsSavedVariables search;
    dkroots(&none, &hmin, &jflag, &x0, &x1, &r0, &r1, &rx, &x, &flag, &search);
    EXPECT_EQ(jflag, 4);
    EXPECT_EQ(x, 1.0);

    int one = 1;
    jflag = 0;
    dkroots(&one, &hmin, &jflag, &x0, &x1, &r0, &r1, &rx, &x, &flag, &search);
    EXPECT_EQ(jflag, 4);
    EXPECT_EQ(rx, 2.0);
}

}  // namespace
}  // namespace daskr
