// The LSODA object: option checks with their texts, work-array sizing,
// root directions, callback failures and the copy of a running object.
#include "odepack_mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "odepack.h"

namespace {

using odepack::Lsoda_class;
using odepack::Lsoda_init_options;
using odepack::Lsoda_root;

// Right-hand side y' = -y for every one of the neq components, so each component is its start
// value times e^-t. From y = 1 it reaches 0.5 at t = ln 2, which is where the root tests below
// expect it.
void decay(Lsoda_class*, int* neq, double*, double* y, double* dydt, int*) {
    for (int i = 0; i < *neq; ++i) dydt[i] = -y[i];
}

// Does nothing. The option checks only look at whether a Jacobian is present, never at what it
// computes.
void someJacobian(Lsoda_class*, int*, double*, double*, int*, int*, double*, int*, int*) {}

// g1 = y - 0.5 (falls through zero at ln 2), g2 = t - 1.5 (rises at 1.5).
void decayRoots(Lsoda_class*, int*, double* t, double* y, int*, double* g, int*) {
    g[0] = y[0] - 0.5;
    g[1] = *t - 1.5;
}

// A root function that is identically zero. At the start of integration it is refused as a root
// too near the initial point. In the option cases only its presence matters.
void zeroRoot(Lsoda_class*, int*, double*, double*, int*, double* g, int*) { g[0] = 0.0; }

// Sets ierr negative without writing g, so the call stops with ISTATE -8 before any value is used.
void failingRoot(Lsoda_class*, int*, double*, double*, int*, double*, int* ierr) { *ierr = -1; }

// Needs ng = 2: the first value is finite and the second is NaN. This checks that a single bad
// component is enough to stop the call.
void nanRoot(Lsoda_class*, int*, double*, double*, int*, double* g, int*) {
    g[0] = 1.0;
    g[1] = std::nan("");
}

// The first value is minus infinity and the second is finite, the mirror image of nanRoot.
void infiniteRoot(Lsoda_class*, int*, double*, double*, int*, double* g, int*) {
    g[0] = -HUGE_VAL;
    g[1] = 1.0;
}

// A global counter, reset to zero just before the call it is checked against. A zero afterwards
// proves the root function was never entered.
int countingRootCalls = 0;
void countingRoot(Lsoda_class*, int*, double*, double*, int*, double* g, int*) {
    ++countingRootCalls;
    g[0] = 1.0;
}

// Fails on its first evaluation, so the integration cannot take any step.
void failingDerivative(Lsoda_class*, int*, double*, double*, double*, int* ierr) { *ierr = -1; }

// Convert the 1-based positions used for the work arrays into vector indices. at() throws
// std::out_of_range instead of reading past a short array.
double rw(const Lsoda_class& o, int i) { return o.rwork.at(i - 1); }
int iw(const Lsoda_class& o, int i) { return o.iwork.at(i - 1); }

// Each case checks both ISTATE and the exact message. Cases that are accepted must leave the
// message empty.
TEST(LsodaInitialize, RefusesBadOptionCombinations) {
    struct Case {
        const char* name;
        Lsoda_init_options options;
        int istate;
        const char* message;
    };
    // Each options object is default-constructed and sets only the fields its case names. Unset
    // fields count as absent, not as zero.
    Lsoda_init_options onlyMl;
    onlyMl.ml = 1;
    Lsoda_init_options jt1NoJac;
    jt1NoJac.jt = 1;
    Lsoda_init_options jt4NoBand;
    jt4NoBand.jt = 4;
    jt4NoBand.jac = &someJacobian;
    Lsoda_init_options jt5Band;
    jt5Band.jt = 5;
    jt5Band.ml = 1;
    jt5Band.mu = 2;
    Lsoda_init_options jacNoJt;
    jacNoJt.jac = &someJacobian;
    Lsoda_init_options ngNoG;
    ngNoG.ng = 1;
    Lsoda_init_options gNoNg;
    gNoNg.g = &zeroRoot;
    Lsoda_init_options iprint2;
    iprint2.iprint = 2;
    Lsoda_init_options jt3;
    jt3.jt = 3;
    Lsoda_init_options ng0;
    ng0.g = &zeroRoot;
    ng0.ng = 0;
    const std::vector<Case> cases = {
        {"only ml", onlyMl, -3, "lsoda_initialize: `ml` and `mu` must both be inputs"},
        {"jt 1 without jac", jt1NoJac, -3, "lsoda_initialize: if `jt` is 1 or 4, then `jac` must always be present"},
        {"jt 4 without band", jt4NoBand, -3,
         "lsoda_initialize: `jt` is 4 or 5, therefore, `ml` and `mu` must be inputs."},
        {"jt 5 with band, no jac", jt5Band, 1, ""},
        {"jac without jt", jacNoJt, -3, "lsoda_initialize: if `jac` is present, then `jt` must always be present"},
        {"ng without g", ngNoG, -3, "lsoda_initialize: `ng` is present but root function `g` is not."},
        {"g without ng", gNoNg, -3, "lsoda_initialize: Root function `g` is present but variable `ng` is not."},
        {"iprint 2", iprint2, -3, "lsoda_initialize: `iprint` has an illegal value."},
        {"jt 3 is left to the driver", jt3, 1, ""},
        {"ng 0 with g", ng0, 1, ""},
    };
    // Every case gets a fresh object. The message is pre-set to "left over" and ISTATE to 99, so a
    // pass shows that initialisation overwrites both, including on success.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lsoda_class o;
        o.message = "left over";
        int istate = 99;
        o.lsoda_initialize(&decay, 3, c.options, istate);
        EXPECT_EQ(istate, c.istate);
        EXPECT_EQ(o.message, c.message);
    }
}

// A refused initialisation is not rolled back. Fields assigned before the failing check keep their
// new values.
TEST(LsodaInitialize, StepsBeforeAFailureStayInPlace) {
    Lsoda_class o;
    Lsoda_init_options jacNoJt;
    jacNoJt.jac = &someJacobian;
    int istate = 0;
    o.lsoda_initialize(&decay, 3, jacNoJt, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.jt, 2);  // set before the check refused jac
    EXPECT_EQ(o.neq, 3);

    // This second call on the same object fails only at the iprint check. By then the work arrays
    // are already sized and h0, hmax and hmin are placed.
    Lsoda_init_options iprint2;
    iprint2.iprint = 2;
    iprint2.h0 = 0.25;
    iprint2.hmin = 1e-9;
    o.lsoda_initialize(&decay, 3, iprint2, istate);
    EXPECT_EQ(istate, -3);
    ASSERT_EQ(o.rwork.size(), 70u);  // 22 + 3 * 16, no root functions
    EXPECT_EQ(rw(o, 5), 0.25);
    // hmax was not given, so its slot holds the default DBL_MAX.
    EXPECT_EQ(rw(o, 6), DBL_MAX);
    EXPECT_EQ(rw(o, 7), 1e-9);
}

TEST(LsodaInitialize, WorkArraySizesAndPlacedOptions) {
    struct Case {
        // Worked values: neq 10, ng 1 gives 22 + 3 + 10 * max(16, 19) = 215 reals and 20 + 10 = 30
        // ints. neq 1, ng 0 gives 22 + 16 = 38 reals and 21 ints.
        int neq, ng, lrw, liw;
    };
    // 22 + 3 ng + neq * max(16, neq + 9) and 20 + neq.
    for (const Case c : {Case{3, 1, 73, 23}, Case{10, 1, 215, 30}, Case{1, 0, 38, 21}}) {
        Lsoda_class o;
        Lsoda_init_options opt;
        opt.g = &zeroRoot;
        opt.ng = c.ng;
        int istate = 0;
        o.lsoda_initialize(&decay, c.neq, opt, istate);
        ASSERT_EQ(istate, 1);
        EXPECT_EQ(o.lrw, c.lrw);
        EXPECT_EQ(o.liw, c.liw);
        EXPECT_EQ(o.rwork.size(), static_cast<std::size_t>(c.lrw));
        EXPECT_EQ(o.iwork.size(), static_cast<std::size_t>(c.liw));
        // The per-root vectors follow ng, not the presence of g. With ng 0 they are empty even
        // though a root function was given.
        EXPECT_EQ(o.root_flags.size(), static_cast<std::size_t>(c.ng));
        EXPECT_EQ(o.g_start.size(), static_cast<std::size_t>(c.ng));
    }

    // Absent options take their defaults, present ones their values (0 included).
    Lsoda_class o;
    int istate = 0;
    // Empty options: every field takes its default.
    o.lsoda_initialize(&decay, 2, {}, istate);
    ASSERT_EQ(istate, 1);
    EXPECT_EQ(o.common_data.iprint, 1);
    EXPECT_EQ(o.jt, 2);
    EXPECT_EQ(o.ng, 0);
    // h0, hmax and hmin sit at real positions 5, 6 and 7.
    EXPECT_EQ((std::vector<double>{rw(o, 5), rw(o, 6), rw(o, 7)}), (std::vector<double>{0.0, DBL_MAX, 0.0}));
    // ixpr, mxstep, mxhnil, mxordn and mxords sit at integer positions 5 to 9. Their defaults are
    // 0, 10000, 10, 12 and 5.
    EXPECT_EQ((std::vector<int>{iw(o, 5), iw(o, 6), iw(o, 7), iw(o, 8), iw(o, 9)}),
              (std::vector<int>{0, 10000, 10, 12, 5}));

    // Re-initialises the same object. Zeros given explicitly, such as hmax 0 and mxstep 0, are
    // stored as given and not replaced by defaults.
    Lsoda_init_options opt;
    opt.h0 = 0.5;
    opt.hmax = 0.0;
    opt.hmin = 0.125;
    opt.iprint = 0;
    opt.ixpr = 1;
    opt.mxstep = 0;
    opt.mxhnil = 3;
    opt.mxordn = 4;
    opt.mxords = 2;
    opt.jt = 4;
    opt.jac = &someJacobian;
    opt.ml = 1;
    opt.mu = 0;
    o.lsoda_initialize(&decay, 2, opt, istate);
    ASSERT_EQ(istate, 1);
    EXPECT_EQ(o.common_data.iprint, 0);
    EXPECT_EQ(o.jt, 4);
    EXPECT_EQ((std::vector<double>{rw(o, 5), rw(o, 6), rw(o, 7)}), (std::vector<double>{0.5, 0.0, 0.125}));
    // With jt 4, ml and mu land in integer positions 1 and 2, here 1 and 0.
    EXPECT_EQ((std::vector<int>{iw(o, 1), iw(o, 2), iw(o, 5), iw(o, 6), iw(o, 7), iw(o, 8), iw(o, 9)}),
              (std::vector<int>{1, 0, 1, 0, 3, 4, 2}));
}

// A chain of ten cells coupled to their neighbours, stiff once the fast
// modes have died out: y_i' = 1000 (y_{i-1} - 2 y_i + y_{i+1}) + cos t, with
// y_0 = y_11 = 0. The Jacobian is tridiagonal.
void diffusionChain(Lsoda_class*, int* neq, double* t, double* y, double* dydt, int*) {
    // Cells beyond either end read as zero, which gives the fixed boundary values.
    const int n = *neq;
    for (int i = 0; i < n; ++i) {
        const double left = i > 0 ? y[i - 1] : 0.0;
        const double right = i + 1 < n ? y[i + 1] : 0.0;
        dydt[i] = 1000.0 * (left - 2.0 * y[i] + right) + std::cos(*t);
    }
}

// The chain's Jacobian in band storage: element (i, j) at row i - j + mu + 1.
void diffusionChainBand(Lsoda_class*, int* neq, double*, double*, int*, int* mu, double* pd, int* nrowpd, int*) {
    const int n = *neq;
    // pd is column-major with nrowpd rows, and this index is the 0-based form of row i - j + mu +
    // 1. With mu = 4 the diagonal lands at offset 4, the subdiagonal at 5 and the superdiagonal at
    // 3. Only these three diagonals are written, although ml = mu = 4.
    auto set = [&](int i, int j, double v) { pd[(j - 1) * *nrowpd + (i - j + *mu)] = v; };
    for (int i = 1; i <= n; ++i) {
        set(i, i, -2000.0);
        if (i > 1) set(i, i - 1, 1000.0);
        if (i < n) set(i, i + 1, 1000.0);
    }
}

TEST(LsodaIntegrate, BandMatricesOfAnyWidthFitTheWorkArrays) {
    // ml = mu = 4 needs 22 + (10 + 2 ml + mu) 10 = 242 reals under BDF, more
    // than the 212 of the full-matrix rule.
    const int neq = 10;
    // Integrates the chain from all ones to t = 20 with ITASK 1. It returns the real work length
    // together with the final state.
    auto run = [&](Lsoda_init_options opt) {
        Lsoda_class o;
        opt.iprint = 0;
        int istate = 0;
        o.lsoda_initialize(&diffusionChain, neq, opt, istate);
        EXPECT_EQ(istate, 1) << o.message;
        std::vector<double> y(neq, 1.0);
        const std::vector<double> atol = {1e-8};
        double t = 0.0;
        istate = 1;
        o.lsoda_integrate(y, t, 20.0, 1e-8, atol, 1, istate);
        EXPECT_EQ(istate, 2) << o.message;
        EXPECT_EQ(t, 20.0);
        int mcur = 0;
        o.lsoda_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &mcur);
        EXPECT_EQ(mcur, 2);  // the run has switched to BDF
        return std::make_pair(o.lrw, y);
    };
    Lsoda_init_options full;
    // Reference run with default options, so jt 2 and the full-matrix work size.
    const auto reference = run(full).second;

    Lsoda_init_options differences;
    differences.jt = 5;
    differences.ml = 4;
    differences.mu = 4;
    Lsoda_init_options supplied = differences;
    supplied.jt = 4;
    supplied.jac = &diffusionChainBand;
    // jt 5 builds the band Jacobian internally and jt 4 uses diffusionChainBand. Both need the 242
    // reals worked out above.
    for (const Lsoda_init_options& opt : {differences, supplied}) {
        // jt is set in both option sets, so dereferencing it here is valid.
        SCOPED_TRACE(*opt.jt);
        const auto [lrw, y] = run(opt);
        EXPECT_EQ(lrw, 242);
        // All three Jacobian treatments must agree component by component within 1e-6.
        for (int i = 0; i < neq; ++i) EXPECT_NEAR(y[i], reference[i], 1e-6) << i;
    }
}

// 50000 * 50009 = 2,500,450,000, so adding 22 already exceeds 2,147,483,647.
TEST(LsodaInitialize, RefusesWorkArraysBeyondInt32) {
    // 22 + 50000 * 50009 does not fit int32.
    Lsoda_class o;
    int istate = 0;
    o.lsoda_initialize(&decay, 50000, {}, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.message,
              "lsoda_initialize: `neq` and `ng` need work arrays longer than the largest int32 length.");
    // The size check comes before any allocation, so nothing is allocated.
    EXPECT_TRUE(o.rwork.empty());
}

// Forces iprint to 0, whatever the caller passed, and returns the initialised object by value. Its
// default system has a single equation.
Lsoda_class initialised(Lsoda_init_options opt, int neq = 1) {
    Lsoda_class o;
    opt.iprint = 0;
    int istate = 0;
    o.lsoda_initialize(&decay, neq, opt, istate);
    EXPECT_EQ(istate, 1);
    return o;
}

TEST(LsodaIntegrate, RefusesMismatchedArrays) {
    auto o = initialised({}, 3);
    std::vector<double> y(2, 1.0), atol2(2, 1e-8), atol1(1, 1e-8);
    double t = 0;
    int istate = 1;
    // y has 2 entries against neq 3. It is refused even though a 1-entry atol would be accepted.
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol1, 1, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.message, "lsoda_integrate: `y` has the wrong dimension.");

    y.assign(3, 1.0);
    istate = 1;
    // Now y fits, but atol has 2 entries, which is neither 1 nor neq = 3.
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol2, 1, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.message, "lsoda_integrate: `atol` can be size 1 or size neq.");
}

TEST(LsodaIntegrate, NonFiniteOptionsAndTolerancesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* message;
        Lsoda_init_options opt;
        double rtol, atol, tout;
    };
    Lsoda_init_options h0Nan, h0Inf, hmaxInf, hminNan;
    h0Nan.h0 = nan;
    h0Inf.h0 = inf;
    hmaxInf.hmax = inf;
    hminNan.hmin = nan;
    // Each case makes exactly one input non-finite: h0, hmax or hmin through the options, or rtol,
    // atol or tout through the call.
    const Case cases[] = {
        {"H0 is not finite.", h0Nan, 1e-6, 1e-6, 1.0},
        {"H0 is not finite.", h0Inf, 1e-6, 1e-6, 1.0},
        {"HMAX is not finite.", hmaxInf, 1e-6, 1e-6, 1.0},
        {"HMIN is not finite.", hminNan, 1e-6, 1e-6, 1.0},
        {"RTOL is not finite.", {}, nan, 1e-6, 1.0},
        {"RTOL is not finite.", {}, inf, 1e-6, 1.0},
        {"ATOL is not finite.", {}, 1e-6, nan, 1.0},
        {"ATOL is not finite.", {}, 1e-6, inf, 1.0},
        {"TOUT is not finite.", {}, 1e-6, 1e-6, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto o = initialised(c.opt);
        std::vector<double> y = {1.0};
        const std::vector<double> atol = {c.atol};
        double t = 0.0;
        int istate = 1;
        o.lsoda_integrate(y, t, c.tout, c.rtol, atol, 1, istate);
        EXPECT_EQ(istate, -3);
        EXPECT_EQ(o.message, c.message);
        // A refused call must leave both y and t exactly as they were passed.
        EXPECT_EQ(y[0], 1.0);
        EXPECT_EQ(t, 0.0);
    }
    // A NaN or infinite initial y, in either position, with and without a
    // root function: refused before any callback sees it.
    for (const bool roots : {false, true}) {
        for (const double bad : {nan, -inf}) {
            for (const std::size_t at : {std::size_t{0}, std::size_t{1}}) {
                SCOPED_TRACE(std::to_string(bad) + (roots ? " with roots at " : " at ") + std::to_string(at));
                Lsoda_init_options opt;
                if (roots) {
                    opt.g = &countingRoot;
                    opt.ng = 1;
                }
                // Two equations, so the bad value can be tested in either position.
                auto o = initialised(opt, 2);
                std::vector<double> y = {1.0, 1.0};
                y[at] = bad;
                const std::vector<double> atol = {1e-6};
                double t = 0.0;
                int istate = 1;
                countingRootCalls = 0;
                o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
                EXPECT_EQ(istate, -3);
                EXPECT_EQ(o.message, "Y is not finite.");
                // The other component stays untouched.
                EXPECT_EQ(y[1 - at], 1.0);
                // The bad entry is left as passed: NaN stays NaN and minus infinity stays not-NaN.
                EXPECT_EQ(std::isnan(y[at]), std::isnan(bad));
                EXPECT_EQ(t, 0.0);
                // Zero here proves the finiteness check runs before the root function is first
                // evaluated.
                EXPECT_EQ(countingRootCalls, 0);
            }
        }
    }
}

// Along y = e^-t the first function falls through zero at ln 2 ≈ 0.693, giving flag -1. The second
// rises through zero at 1.5, giving +1. Each call with ISTATE 2 carries on from the last root.
TEST(LsodaIntegrate, RootsCarryTheirDirection) {
    Lsoda_init_options opt;
    opt.g = &decayRoots;
    opt.ng = 2;
    auto o = initialised(opt);
    std::vector<double> y = {1.0};
    const std::vector<double> atol = {1e-10};
    double t = 0.0;
    int istate = 1;
    const double tol = 1e-7;

    o.lsoda_integrate(y, t, 3.0, 1e-9, atol, 1, istate);
    ASSERT_EQ(istate, 3) << o.message;
    EXPECT_NEAR(t, std::log(2.0), tol);
    EXPECT_NEAR(y[0], 0.5, tol);
    // Only the function that changed sign is flagged, and its flag carries the sign of the
    // crossing.
    EXPECT_EQ(o.root_flags, (std::vector<int>{-1, 0}));

    istate = 2;
    o.lsoda_integrate(y, t, 3.0, 1e-9, atol, 1, istate);
    ASSERT_EQ(istate, 3) << o.message;
    EXPECT_NEAR(t, 1.5, 1e-12);
    EXPECT_NEAR(y[0], std::exp(-1.5), tol);
    // The root at t = 1.5 depends only on t, so it is located far more tightly (1e-12) than the
    // y-based one.
    EXPECT_EQ(o.root_flags, (std::vector<int>{0, 1}));

    istate = 2;
    o.lsoda_integrate(y, t, 3.0, 1e-9, atol, 1, istate);
    ASSERT_EQ(istate, 2) << o.message;
    EXPECT_EQ(t, 3.0);
    EXPECT_NEAR(y[0], std::exp(-3.0), tol);
    // A normal return to TOUT leaves no message behind from the root returns before it.
    EXPECT_TRUE(o.message.empty());
}

// sin t is exactly zero at the start t = 0.
void sineRoot(Lsoda_class*, int*, double* t, double*, int*, double* g, int*) { g[0] = std::sin(*t); }

// A tent 1 - |t - 2|: the secant search lands on its roots 1 and 3 exactly,
// so every call after the first starts at zero.
void tentRoot(Lsoda_class*, int*, double* t, double*, int*, double* g, int*) { g[0] = 1.0 - std::abs(*t - 2.0); }

TEST(LsodaIntegrate, RootDirectionOfAFunctionThatStartsAtZero) {
    // A function that is zero at the start of a call is judged by the side it
    // reaches the root from, not taken as rising.
    struct Case {
        const char* name;
        Lsoda_root g;
        std::vector<double> roots;
        std::vector<int> flags;
    };
    // With ITASK 1 and TOUT 10, each call stops at the next root. sin falls at π, rises at 2π and
    // falls at 3π, and the tent rises through 1 and falls through 3.
    const double pi = std::acos(-1.0);
    const Case cases[] = {
        {"sin t from 0", &sineRoot, {pi, 2.0 * pi, 3.0 * pi}, {-1, 1, -1}},
        {"tent from 0", &tentRoot, {1.0, 3.0}, {1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lsoda_init_options opt;
        opt.g = c.g;
        opt.ng = 1;
        auto o = initialised(opt);
        std::vector<double> y = {1.0};
        const std::vector<double> atol = {1e-10};
        double t = 0.0;
        int istate = 1;
        for (std::size_t k = 0; k < c.roots.size(); ++k) {
            o.lsoda_integrate(y, t, 10.0, 1e-9, atol, 1, istate);
            ASSERT_EQ(istate, 3) << o.message;
            EXPECT_NEAR(t, c.roots[k], 1e-9);
            EXPECT_EQ(o.root_flags, std::vector<int>{c.flags[k]}) << "root " << k;
            if (c.g == &tentRoot) {
                // g_start holds g at the start of each call. The tent is -1 at t = 0, then exactly
                // 0 at every later start, because the previous call ended exactly on its root.
                EXPECT_EQ(o.g_start[0], k == 0 ? -1.0 : 0.0);
            }
            istate = 2;
        }
    }
}

// y' = 1 from y(0) = 0 with g1 = y - a and g2 = s (y - a - d), s = +1 or -1:
// the roots lie at a and a + d.
struct TwoCloseRoots : Lsoda_class {
    // Place of the first root, in y and so also in t, since y' = 1 from y = 0.
    double a = 0.0;
    // Gap from the first root to the second.
    double d = 0.0;
    // Sign of the second function. -1 makes it fall through its root instead of rising.
    double s = 1.0;
};

void unitSlope(Lsoda_class*, int*, double*, double*, double* dydt, int*) { dydt[0] = 1.0; }

void twoCloseRoots(Lsoda_class* self, int*, double*, double* y, int*, double* g, int*) {
    // This cast is valid only when self is a TwoCloseRoots, as it is for the object the test
    // initialises below.
    const auto& p = *static_cast<TwoCloseRoots*>(self);
    g[0] = y[0] - p.a;
    g[1] = p.s * (y[0] - p.a - p.d);
}

TEST(LsodaIntegrate, EachOfTwoCloseRootsIsReportedOnceWithItsDirection) {
    // With a = 0 the first function is zero at the start, and the start
    // check steps past it by a tenth of the first step, beyond a + d for
    // every d here; with a = 0.5 the two roots lie within one step.
    for (const double a : {0.0, 0.5}) {
        for (const double d : {2e-15, 1e-13, 1e-10, 1e-7}) {
            for (const double s : {1.0, -1.0}) {
                SCOPED_TRACE(::testing::Message() << "a=" << a << " d=" << d << " s=" << s);
                // Roots closer than the resolution of the search (about 1e-14
                // here) are reported together, at the end of the bracket.
                const double near = std::max(0.25 * d, 5e-14);
                // The parameters a, d and s live on the object itself, which is how the root
                // function reads them through self.
                TwoCloseRoots o;
                o.a = a;
                o.d = d;
                o.s = s;
                Lsoda_init_options opt;
                opt.iprint = 0;
                opt.g = &twoCloseRoots;
                opt.ng = 2;
                int istate = 0;
                o.lsoda_initialize(&unitSlope, 1, opt, istate);
                ASSERT_EQ(istate, 1);
                std::vector<double> y = {0.0};
                const std::vector<double> atol = {1e-10};
                double t = 0.0;
                istate = 1;
                // Times of the roots reported for each function, and their flags.
                std::vector<double> times[2];
                std::vector<int> directions[2];
                // At most two roots are expected, so four calls leave room for one extra report
                // before a failure would show.
                for (int call = 0; call < 4; ++call) {
                    o.lsoda_integrate(y, t, 1.0, 1e-10, atol, 1, istate);
                    ASSERT_GE(istate, 2) << o.message;
                    // ISTATE 2 means TOUT = 1 was reached without a further root.
                    if (istate == 2) break;
                    for (int i = 0; i < 2; ++i) {
                        // Records only the functions flagged at this return, so a root reported
                        // twice would appear twice.
                        if (o.root_flags[std::size_t(i)] == 0) continue;
                        times[i].push_back(t);
                        directions[i].push_back(o.root_flags[std::size_t(i)]);
                    }
                    istate = 2;
                }
                EXPECT_EQ(istate, 2);
                EXPECT_EQ(t, 1.0);
                // The zero at the start is no root; every crossing after it is
                // reported once, at its time, rising or falling.
                if (a == 0.0) {
                    // With a = 0 the first function is zero at the start, and that zero is never
                    // reported as a root.
                    EXPECT_TRUE(times[0].empty());
                } else {
                    ASSERT_EQ(times[0].size(), 1u);
                    EXPECT_NEAR(times[0][0], a, near);
                    EXPECT_EQ(directions[0][0], 1);
                }
                // y rises, so s (y - a - d) rises through zero for s = 1 and falls for s = -1.
                // Exactly one report is expected.
                ASSERT_EQ(times[1].size(), 1u);
                EXPECT_NEAR(times[1][0], a + d, near);
                EXPECT_EQ(directions[1][0], s > 0.0 ? 1 : -1);
            }
        }
    }
}

// g is zero at the start and at every point after it, so the call is refused instead of returning
// a root.
TEST(LsodaIntegrate, RootAtTheStartIsRefused) {
    Lsoda_init_options opt;
    opt.g = &zeroRoot;
    opt.ng = 1;
    auto o = initialised(opt);
    std::vector<double> y = {1.0};
    const std::vector<double> atol = {1e-8};
    double t = 0.0;
    int istate = 1;
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.message, "One or more components of g has a root too near to the initial point.");
}

// All three root functions fail during the start check, before any step is taken.
TEST(LsodaIntegrate, CallbackFailuresStopWithTheHaultedText) {
    const std::string haulted = "Integration was haulted in a user supplied subroutine by setting ierr < 0";
    // The root function fails at the start of the call, or gives a value that
    // is NaN or infinite there: the driver is not run.
    for (const Lsoda_root root : {&failingRoot, &nanRoot, &infiniteRoot}) {
        Lsoda_init_options opt;
        opt.g = root;
        opt.ng = 2;
        auto o = initialised(opt);
        std::vector<double> y = {1.0};
        const std::vector<double> atol = {1e-8};
        // A nonzero start time, so an unchanged t cannot be confused with a reset to zero.
        double t = 0.25;
        int istate = 1;
        o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
        EXPECT_EQ(istate, -8);
        EXPECT_EQ(o.message, haulted);
        EXPECT_EQ(t, 0.25);
        EXPECT_EQ(y[0], 1.0);
        // No derivative evaluation was made: the root check ran first and stopped the call.
        EXPECT_EQ(o.common_data.NFE, 0);
    }
    {
        // Here the failure comes from the derivative, with no root function at all. The text and
        // ISTATE are the same as for a failing root function.
        Lsoda_class o;
        Lsoda_init_options opt;
        opt.iprint = 0;
        int istate = 0;
        o.lsoda_initialize(&failingDerivative, 1, opt, istate);
        std::vector<double> y = {1.0};
        const std::vector<double> atol = {1e-8};
        double t = 0.0;
        istate = 1;
        o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
        EXPECT_EQ(istate, -8);
        EXPECT_EQ(o.message, haulted);
        EXPECT_EQ(t, 0.0);
    }
}

// ITASK 6 is refused, and the driver's text reaches the object's message.
TEST(LsodaIntegrate, DriverTextsReachTheObject) {
    auto o = initialised({});
    std::vector<double> y = {1.0};
    const std::vector<double> atol = {1e-8};
    double t = 0.0;
    int istate = 1;
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 6, istate);
    EXPECT_EQ(istate, -3);
    EXPECT_EQ(o.message, "ITASK has illegal value.");
    // The next call starts with both texts released.
    istate = 1;
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
    // The same object, now with a valid ITASK, integrates normally.
    EXPECT_EQ(istate, 2);
    EXPECT_TRUE(o.message.empty());
    EXPECT_TRUE(o.common_data.message.empty());
}

// a first stops at the root at ln 2. The copy b is taken there, and both continue to the next root
// at 1.5.
TEST(LsodaIntegrate, ACopyContinuesExactlyLikeTheOriginal) {
    Lsoda_init_options opt;
    opt.g = &decayRoots;
    opt.ng = 2;
    auto a = initialised(opt);
    std::vector<double> ya = {1.0};
    const std::vector<double> atol = {1e-10};
    double ta = 0.0;
    int sa = 1;
    a.lsoda_integrate(ya, ta, 3.0, 1e-8, atol, 1, sa);  // stops at the first root
    ASSERT_EQ(sa, 3);

    // Copied together with y, t and ISTATE, so both runs resume from identical states.
    Lsoda_class b = a;
    std::vector<double> yb = ya;
    double tb = ta;
    int sb = 2;
    sa = 2;
    a.lsoda_integrate(ya, ta, 3.0, 1e-8, atol, 1, sa);
    // The copy owns its arrays: scribbling over the original's changes nothing.
    std::fill(a.rwork.begin(), a.rwork.end(), 0.0);
    // a's real work array was zeroed after its own call. b matching it exactly therefore proves
    // the copy has separate storage.
    b.lsoda_integrate(yb, tb, 3.0, 1e-8, atol, 1, sb);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(ta, tb);
    EXPECT_EQ(ya, yb);
    EXPECT_EQ(a.root_flags, b.root_flags);
}

// lsoda_info writes only through the pointers that are not null. Each value must equal the
// work-array slot named by its constant.
TEST(LsodaInfo, CopiesTheStatisticsPresent) {
    auto o = initialised({});
    std::vector<double> y = {1.0};
    const std::vector<double> atol = {1e-8};
    double t = 0.0;
    int istate = 1;
    o.lsoda_integrate(y, t, 1.0, 1e-6, atol, 1, istate);
    ASSERT_EQ(istate, 2);
    double h = 0, tcur = 0;
    int nst = 0, nfe = 0, mcur = 0;
    o.lsoda_info(&h, &tcur, nullptr, nullptr, &nst, &nfe, nullptr, nullptr, nullptr, &mcur);
    EXPECT_EQ(h, rw(o, odepack::kRwHcur));
    EXPECT_EQ(tcur, rw(o, odepack::kRwTcur));
    // With ITASK 1 the solver may step past TOUT and interpolate back, so the current time is at
    // least 1.
    EXPECT_GE(tcur, 1.0);
    EXPECT_EQ(nst, iw(o, odepack::kIwNst));
    EXPECT_EQ(nfe, iw(o, odepack::kIwNfe));
    EXPECT_EQ(mcur, iw(o, odepack::kIwMcur));
    EXPECT_EQ(mcur, 1);  // y' = -y stays on the Adams method
}

// The child redirects stdout onto stderr with dup2, since EXPECT_EXIT matches stderr. The pattern
// requires the whole output to be a single line starting with "Internal LSODA error." and the exit
// status to be 1.
TEST(LsodaInternalError, OneLineOnStandardOutputAndExitStatusOne) {
    // stdout goes to stderr in the child so the death test can read the line.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            odepack::lsoda_internal_error();
        },
        ::testing::ExitedWithCode(1), "^Internal LSODA error\\.[^\n]*\n$");
}

}  // namespace
