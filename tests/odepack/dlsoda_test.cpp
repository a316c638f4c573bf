// The LSODA driver and its step core: accuracy on problems with known
// solutions, the switch to BDF on a stiff problem, the refusals and failure
// returns with their exact texts, the task modes, printing rules, and
// independence of concurrent integrations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lsoda_driver_fixture.h"

namespace {

using lsoda_test::Problem;
using lsoda_test::Integration;
using namespace odepack;

constexpr double kUround = 0x1p-52;

Problem decay() {
    Problem p;
    p.n = 1;
    p.rhs = [](double, const double* y, double* ydot) { ydot[0] = -y[0]; };
    return p;
}

Problem oscillator() {
    Problem p;
    p.n = 2;
    p.rhs = [](double, const double* y, double* ydot) {
        ydot[0] = y[1];
        ydot[1] = -y[0];
    };
    return p;
}

// Robertson's chemical kinetics: stiff after a short transient; the three
// concentrations always sum to 1.
Problem robertson() {
    Problem p;
    p.n = 3;
    p.rhs = [](double, const double* y, double* ydot) {
        ydot[0] = -0.04 * y[0] + 1.0e4 * y[1] * y[2];
        ydot[2] = 3.0e7 * y[1] * y[1];
        ydot[1] = -ydot[0] - ydot[2];
    };
    p.jacobian = [](double, const double* y, const std::function<void(int, int, double)>& set) {
        set(1, 1, -0.04);
        set(1, 2, 1.0e4 * y[2]);
        set(1, 3, 1.0e4 * y[1]);
        set(2, 1, 0.04);
        set(2, 2, -1.0e4 * y[2] - 6.0e7 * y[1]);
        set(2, 3, -1.0e4 * y[1]);
        set(3, 2, 6.0e7 * y[1]);
    };
    return p;
}

// One printed message line: a blank, then the 60-character buffer.
std::string line(std::string_view text) {
    std::string out = " " + std::string(text);
    out.resize(61, ' ');
    return out + "\n";
}

void use_robertson_tolerances(Integration& r) {
    r.itol = 2;
    r.rtol = {1e-6};
    r.atol = {1e-8, 1e-12, 1e-8};
}

TEST(Dlsoda, ExponentialDecayIsAccurateOnAdamsAndCountsEveryEvaluation) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0});
    for (double tout : {0.5, 1.0, 2.0, 4.0, 7.0, 10.0}) {
        ASSERT_EQ(r.call(tout, 1), 2) << r.state.message;
        r.istate = 2;
        EXPECT_EQ(r.t, tout);
        EXPECT_NEAR(r.y[0], std::exp(-tout), 1e-6);
        EXPECT_EQ(r.mused(), 1);
        EXPECT_EQ(r.mcur(), 1);
        EXPECT_EQ(r.nfe(), p.f_calls);
    }
    EXPECT_EQ(r.rw(kRwTsw), 0.0);  // no switch: still the initial T
    EXPECT_EQ(r.nje(), 0);
    EXPECT_GT(r.nst(), 10);
}

TEST(Dlsoda, HarmonicOscillatorStepByStep) {
    Problem p = oscillator();
    Integration r(p, 0.0, {0.0, 1.0});
    int calls = 0;
    while (r.t < 20.0) {
        ASSERT_EQ(r.call(20.0, 2), 2) << r.state.message;
        r.istate = 2;
        ++calls;
        ASSERT_EQ(r.nst(), calls);
        EXPECT_EQ(r.t, r.rw(kRwTcur));
        EXPECT_NEAR(r.y[0], std::sin(r.t), 1e-6);
        EXPECT_NEAR(r.y[1], std::cos(r.t), 1e-6);
        EXPECT_EQ(r.mused(), 1);
    }
    EXPECT_EQ(r.nfe(), p.f_calls);
    // Higher orders are used on a smooth problem.
    EXPECT_GE(r.iw(kIwNqu), 4);
}

// Concentrations at t = 40 from an independent solver at tight tolerance.
constexpr double kRobertson40[3] = {0.71582707, 9.1855348e-6, 0.28416375};

class RobertsonJacobians : public testing::TestWithParam<int> {};

TEST_P(RobertsonJacobians, SwitchesToBdfAndMatchesTheReference) {
    const int jt = GetParam();
    Problem p = robertson();
    Integration r(p, 0.0, {1.0, 0.0, 0.0});
    use_robertson_tolerances(r);
    r.jt = jt;
    if (jt >= 4) {
        r.iw(kIwMl) = 1;  // df1/dy3 lies two above the diagonal, nothing two below
        r.iw(kIwMu) = 2;
    }
    ASSERT_EQ(r.call(40.0, 1), 2) << r.state.message;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.y[i] / kRobertson40[i], 1.0, 1e-4) << "component " << i;
    }
    EXPECT_EQ(r.mused(), 2);
    EXPECT_GT(r.rw(kRwTsw), 0.0);
    EXPECT_LT(r.rw(kRwTsw), 40.0);

    r.istate = 2;
    for (double tout = 400.0; tout <= 4.0e10; tout *= 10.0) {
        ASSERT_EQ(r.call(tout, 1), 2) << r.state.message;
        EXPECT_NEAR(r.y[0] + r.y[1] + r.y[2], 1.0, 1e-6) << "t = " << tout;
        for (double v : r.y) EXPECT_GT(v, -1e-8);
    }
    EXPECT_EQ(r.nfe(), p.f_calls);
    EXPECT_GT(r.nje(), 0);
    EXPECT_EQ(p.jac_calls, jt == 1 || jt == 4 ? r.nje() : 0);
    // Long-time behaviour: y1 and y2 decay, y3 approaches 1.
    EXPECT_LT(r.y[0], 1e-4);
    EXPECT_GT(r.y[2], 0.9999);
}

INSTANTIATE_TEST_SUITE_P(Dlsoda, RobertsonJacobians, testing::Values(1, 2, 4, 5),
                         [](const auto& info) { return "JT" + std::to_string(info.param); });

// Every first-call refusal in the order of the checks. Case k applies its own
// defect and every later one (later defects first, so that an earlier one
// wins where two touch the same input): the message must be that of case k,
// and neither T, Y nor the outputs may be written.
struct Defect {
    const char* message;
    bool lsodar_only;
    void (*apply)(Integration& r, Problem& p, double& tout, int& itask);
};

const Defect kFirstCallDefects[] = {
    {"ISTATE has illegal value.", false, [](Integration& r, Problem&, double&, int&) { r.istate = 4; }},
    {"ITASK has illegal value.", false, [](Integration&, Problem&, double&, int& itask) { itask = 6; }},
    {"NEQ < 1.", false, [](Integration& r, Problem&, double&, int&) { r.neq = 0; }},
    {"ITOL has illegal value.", false, [](Integration& r, Problem&, double&, int&) { r.itol = 5; }},
    {"IOPT has illegal value.", false, [](Integration& r, Problem&, double&, int&) { r.iopt = 2; }},
    {"JT has illegal value.", false, [](Integration& r, Problem&, double&, int&) { r.jt = 3; }},
    {"ML has illegal value.", false,
     [](Integration& r, Problem&, double&, int&) {
         r.jt = 4;
         r.iw(kIwMl) = 2;
     }},
    {"MU has illegal value.", false,
     [](Integration& r, Problem&, double&, int&) {
         r.jt = 5;
         r.iw(kIwMl) = 0;
         r.iw(kIwMu) = -1;
     }},
    {"NG < 0", true, [](Integration& r, Problem&, double&, int&) { r.ng = -1; }},
    {"IXPR has illegal value.", false, [](Integration& r, Problem&, double&, int&) { r.iw(kIwIxpr) = 2; }},
    {"MXSTEP < 0.", false, [](Integration& r, Problem&, double&, int&) { r.iw(kIwMxstep) = -1; }},
    {"MXHNIL < 0", false, [](Integration& r, Problem&, double&, int&) { r.iw(kIwMxhnil) = -1; }},
    {"MXORDN < 0", false, [](Integration& r, Problem&, double&, int&) { r.iw(kIwMxordn) = -1; }},
    {"MXORDS < 0", false, [](Integration& r, Problem&, double&, int&) { r.iw(kIwMxords) = -1; }},
    {"TOUT and T imply integration direction incompatible with H0", false,
     [](Integration& r, Problem&, double&, int&) { r.rw(kRwH0) = -0.1; }},
    {"HMAX < 0", false, [](Integration& r, Problem&, double&, int&) { r.rw(kRwHmax) = -1.0; }},
    {"HMIN < 0.0", false, [](Integration& r, Problem&, double&, int&) { r.rw(kRwHmin) = -1.0; }},
    {"RWORK is not long enough.", false, [](Integration& r, Problem&, double&, int&) { r.lrw = 20; }},
    {"IWORK is not long enough.", false, [](Integration& r, Problem&, double&, int&) { r.liw = 19; }},
    {"RTOL < 0.0", false, [](Integration& r, Problem&, double&, int&) { r.rtol = {1e-6, -1.0}; }},
    {"ATOL < 0.0", false, [](Integration& r, Problem&, double&, int&) { r.atol = {1e-6, -1.0}; }},
    {"ITASK = 4 or 5 and TCRIT behind TOUT.", false,
     [](Integration& r, Problem&, double&, int& itask) {
         itask = 4;
         r.rw(kRwTcrit) = 0.5;
     }},
    {"EWT(i) for some i is < 0.0", false,
     [](Integration& r, Problem&, double&, int&) {
         r.rtol = {0.0, 0.0};
         r.atol = {1e-6, 0.0};
     }},
    {"TOUT is too close to T to start integration.", false,
     [](Integration& r, Problem&, double& tout, int&) {
         r.t = 1.0;
         tout = 1.0 + kUround;
     }},
    {"One or more components of g has a root too near to the initial point.", true,
     [](Integration&, Problem& p, double&, int&) {
         p.roots = [](double, const double*, double* g) { g[0] = 0.0; };
     }},
    {"At start of problem, too much accuracy is requested.", false,
     [](Integration& r, Problem&, double&, int&) {
         r.rtol = {0.0, 0.0};
         r.atol = {1e-20, 1e-20};
     }},
};

void check_first_call_order(bool lsodar) {
    const int count = static_cast<int>(std::size(kFirstCallDefects));
    for (int k = 0; k < count; ++k) {
        if (!lsodar && kFirstCallDefects[k].lsodar_only) continue;
        Problem p = decay();
        p.n = 2;
        p.rhs = [](double, const double* y, double* ydot) {
            ydot[0] = -y[0];
            ydot[1] = -2.0 * y[1];
        };
        if (lsodar) {
            p.ng = 1;
            p.roots = [](double, const double* y, double* g) { g[0] = y[0] - 0.25; };
        }
        Integration r(p, 0.0, {1.0, 1.0});
        r.itol = 4;
        r.rtol = {1e-6, 1e-6};
        r.atol = {1e-6, 1e-6};
        r.iopt = 1;  // every optional slot 0: the defaults
        for (int i = kRwHu; i <= kRwTsw; ++i) r.rw(i) = -77.0;
        for (int i = kIwNge; i <= kIwMcur; ++i) r.iw(i) = -77;
        double tout = 1.0;
        int itask = 1;
        for (int j = count - 1; j >= k; --j) {
            if (!lsodar && kFirstCallDefects[j].lsodar_only) continue;
            kFirstCallDefects[j].apply(r, p, tout, itask);
        }
        const double t_before = r.t;
        const std::vector<double> y_before = r.y;

        EXPECT_EQ(r.call(tout, itask, lsodar), -3) << "case " << k;
        EXPECT_EQ(r.state.message, kFirstCallDefects[k].message) << "case " << k;
        EXPECT_EQ(r.t, t_before) << "case " << k;
        EXPECT_EQ(r.y, y_before) << "case " << k;
        EXPECT_EQ(r.rw(kRwTcur), -77.0) << "case " << k;
        EXPECT_EQ(r.iw(kIwNst), -77) << "case " << k;
        if (std::string(kFirstCallDefects[k].message).starts_with("At start")) {
            // TOLSF = UROUND * max |y| / ATOL, reported doubled.
            EXPECT_EQ(r.rw(kRwTolsf), 2.0 * (kUround * (1.0 / 1e-20)));
        } else {
            EXPECT_EQ(r.rw(kRwTolsf), -77.0) << "case " << k;
        }
    }
}

TEST(Dlsoda, FirstCallRefusalsInTheirOrder) { check_first_call_order(false); }
TEST(Dlsodar, FirstCallRefusalsInTheirOrder) { check_first_call_order(true); }

TEST(Dlsoda, EntryRefusals) {
    Problem p = decay();
    {
        Integration r(p, 0.0, {1.0});
        r.istate = -4;  // a caller looping on a failure
        EXPECT_EQ(r.call(1.0, 1), -4);
        EXPECT_EQ(r.state.message, "ISTATE has illegal value. Run aborted. apparent infinite loop.");
    }
    {
        Integration r(p, 0.0, {1.0});
        r.istate = 0;
        EXPECT_EQ(r.call(1.0, 1), -3);
        EXPECT_EQ(r.state.message, "ISTATE has illegal value.");
    }
    {
        Integration r(p, 0.0, {1.0});
        r.istate = 2;
        EXPECT_EQ(r.call(1.0, 1), -3);
        EXPECT_EQ(r.state.message, "ISTATE > 1 but LSODA not initialized.");
    }
    {
        // TOUT = T does nothing, and leaves the problem uninitialised.
        Integration r(p, 3.0, {1.0});
        EXPECT_EQ(r.call(3.0, 1), 1);
        EXPECT_EQ(p.f_calls, 0);
        r.istate = 2;
        EXPECT_EQ(r.call(4.0, 1), -3);
        EXPECT_EQ(r.state.message, "ISTATE > 1 but LSODA not initialized.");
    }
}

// A full matrix for 50000 equations needs more RWORK than an int can count:
// the lengths are worked out without overflow and the call is refused.
TEST(Dlsoda, LengthsBeyondIntAreRefused) {
    constexpr int n = 50000;
    Problem p = decay();
    Integration r(p, 0.0, std::vector<double>(n, 1.0));
    r.neq = n;
    r.lrw = 1000;
    r.rwork.assign(r.lrw, 0.0);
    r.liw = 20 + n;
    r.iwork.assign(r.liw, 0);
    EXPECT_EQ(r.call(1.0, 1), -3);
    EXPECT_EQ(r.state.message, "RWORK is not long enough.");
    EXPECT_EQ(r.iw(kIwLenrw), std::numeric_limits<int>::max());
    EXPECT_EQ(r.iw(kIwLeniw), 20 + n);
    EXPECT_EQ(p.f_calls, 0);
}

// Refusals of continuation calls: T and Y stay as the last return left them.
TEST(Dlsoda, ContinuationRefusals) {
    struct Case {
        int itask;
        double tout;
        double tcrit;
        int istate;
        int neq;
        const char* message;
    } cases[] = {
        {1, -1.0, 0.0, 2, 2, "Trouble in DINTDY."},
        {3, -1.0, 0.0, 2, 2, "TOUT switches the direction of integration."},
        {4, 2.0, 0.5, 2, 2, "ITASK = 4 or 5 and TCRIT behind TCUR."},
        {4, 5.0, 3.0, 2, 2, "ITASK = 4 or 5 and TCRIT behind TOUT."},
        {5, 2.0, 0.5, 2, 2, "ITASK = 4 or 5 and TCRIT behind TCUR."},
        {1, 2.0, 0.0, 3, 3, "ISTATE == 3 and NEQ increased."},
    };
    for (const Case& c : cases) {
        Problem p = oscillator();
        Integration r(p, 0.0, {0.0, 1.0});
        r.rtol = {1e-6};
        r.atol = {1e-6};
        ASSERT_EQ(r.call(1.0, 1), 2);
        const double t_before = r.t;
        const std::vector<double> y_before = r.y;
        const int nst_before = r.nst();
        r.istate = c.istate;
        r.neq = c.neq;
        r.rw(kRwTcrit) = c.tcrit;
        EXPECT_EQ(r.call(c.tout, c.itask), -3) << c.message;
        EXPECT_EQ(r.state.message, c.message);
        EXPECT_EQ(r.t, t_before);
        EXPECT_EQ(r.y, y_before);
        EXPECT_EQ(r.nst(), nst_before);
    }
}

// Tolerances, step limits and times that are NaN or infinite are refused
// like negative ones, leaving T and Y as they were; without the refusal they
// run into failures with Y = NaN, finish with wrong values, or run on past
// any time.
TEST(Dlsoda, NonFiniteInputsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* message;
        double value;
        int itask;
        void (*set)(Integration& r, double& tout, double value);
    };
    const Case cases[] = {
        {"RTOL is not finite.", nan, 1, [](Integration& r, double&, double v) { r.rtol = {v}; }},
        {"RTOL is not finite.", inf, 1, [](Integration& r, double&, double v) { r.rtol = {v}; }},
        {"ATOL is not finite.", nan, 1, [](Integration& r, double&, double v) { r.atol = {v}; }},
        {"ATOL is not finite.", inf, 1, [](Integration& r, double&, double v) { r.atol = {v}; }},
        {"H0 is not finite.", nan, 1, [](Integration& r, double&, double v) { r.rw(kRwH0) = v; }},
        {"H0 is not finite.", inf, 1, [](Integration& r, double&, double v) { r.rw(kRwH0) = v; }},
        {"HMAX is not finite.", nan, 1, [](Integration& r, double&, double v) { r.rw(kRwHmax) = v; }},
        {"HMAX is not finite.", inf, 1, [](Integration& r, double&, double v) { r.rw(kRwHmax) = v; }},
        {"HMIN is not finite.", nan, 1, [](Integration& r, double&, double v) { r.rw(kRwHmin) = v; }},
        {"HMIN is not finite.", inf, 1, [](Integration& r, double&, double v) { r.rw(kRwHmin) = v; }},
        {"TOUT is not finite.", nan, 1, [](Integration&, double& tout, double v) { tout = v; }},
        {"TOUT is not finite.", inf, 1, [](Integration&, double& tout, double v) { tout = v; }},
        {"T is not finite.", nan, 1, [](Integration& r, double&, double v) { r.t = v; }},
        {"Y is not finite.", nan, 1, [](Integration& r, double&, double v) { r.y = {v}; }},
        {"Y is not finite.", -inf, 1, [](Integration& r, double&, double v) { r.y = {v}; }},
        {"TCRIT is not finite.", nan, 4, [](Integration& r, double&, double v) { r.rw(kRwTcrit) = v; }},
        {"TCRIT is not finite.", inf, 5, [](Integration& r, double&, double v) { r.rw(kRwTcrit) = v; }},
    };
    for (const bool lsodar : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.message) + (lsodar ? " dlsodar " : " dlsoda ") + std::to_string(c.value));
            Problem p = decay();
            Integration r(p, 0.0, {1.0});
            r.rtol = {1e-6};
            r.atol = {1e-6};
            r.iopt = 1;
            r.rw(kRwTcrit) = 2.0;
            double tout = 1.0;
            c.set(r, tout, c.value);
            const double t_before = r.t;
            const double y_before = r.y[0];
            EXPECT_EQ(r.call(tout, c.itask, lsodar), -3);
            EXPECT_EQ(r.state.message, c.message);
            EXPECT_TRUE(r.y[0] == y_before || (std::isnan(r.y[0]) && std::isnan(y_before)));
            EXPECT_TRUE(r.t == t_before || (std::isnan(r.t) && std::isnan(t_before)));
            EXPECT_EQ(p.f_calls, 0);
        }
    }
    // Continuation calls read TOUT, TCRIT, RTOL and ATOL again. With a root
    // function, the call's root check has already searched the part of the
    // last step beyond the returned T (moving Y) when TCRIT is refused.
    for (const bool lsodar : {false, true}) {
        for (const Case& c : cases) {
            const std::string_view m = c.message;
            if (m != "TOUT is not finite." && m != "TCRIT is not finite." && m != "RTOL is not finite." &&
                m != "ATOL is not finite.") {
                continue;
            }
            SCOPED_TRACE(std::string(c.message) + (lsodar ? " dlsodar" : " dlsoda") + " continuation " +
                         std::to_string(c.value));
            Problem p = decay();
            if (lsodar) {
                p.ng = 1;
                p.roots = [](double, const double*, double* g) { g[0] = 1.0; };
            }
            Integration r(p, 0.0, {1.0});
            r.rtol = {1e-6};
            r.atol = {1e-6};
            r.rw(kRwTcrit) = 2.0;
            ASSERT_EQ(r.call(0.5, c.itask), 2);
            const double t_before = r.t;
            const std::vector<double> y_before = r.y;
            r.istate = 2;
            double tout = 1.0;
            c.set(r, tout, c.value);
            const int f_calls = p.f_calls;
            EXPECT_EQ(r.call(tout, c.itask), -3);
            EXPECT_EQ(r.state.message, c.message);
            EXPECT_EQ(r.t, t_before);
            EXPECT_EQ(r.y, y_before);
            EXPECT_EQ(p.f_calls, f_calls);
        }
    }
}

// A given first step many orders longer than the problem's scale. Without
// the cut to TOUT, interpolating back to TOUT cancels y(TOUT) away; a first
// step too long to be undone against the initial state (which the first
// failure would lose) gives way to the computed one; and an error estimate
// that overflows fails the step instead of shrinking H to 0.
TEST(Dlsoda, HugeGivenFirstSteps) {
    const double dbl_max = std::numeric_limits<double>::max();
    Problem linear;  // y' = 1 - y from 0: the prediction is huge, undoing it exact
    linear.rhs = [](double, const double* y, double* ydot) { ydot[0] = 1.0 - y[0]; };
    Problem ramp;  // y' = 1: every step exact
    ramp.rhs = [](double, const double*, double* ydot) { ydot[0] = 1.0; };
    Problem dec = decay();
    struct Case {
        const char* name;
        Problem* p;
        double y0, h0;
        int itask;
        int istate;  // expected
        double (*solution)(double t);
    };
    auto exp_decay = [](double t) { return std::exp(-t); };
    auto identity = [](double t) { return t; };
    auto unchanged = [](double) { return 0.0; };
    const Case cases[] = {
        {"decay itask 1 h0 1e300", &dec, 1.0, 1e300, 1, 2, exp_decay},
        {"decay itask 1 h0 max", &dec, 1.0, dbl_max, 1, 2, exp_decay},
        {"decay itask 4 h0 1e300", &dec, 1.0, 1e300, 4, 2, exp_decay},
        {"decay itask 2 h0 1e16", &dec, 1.0, 1e16, 2, 2, exp_decay},
        {"decay itask 3 h0 1e300", &dec, 1.0, 1e300, 3, 2, exp_decay},
        {"decay itask 2 h0 max", &dec, 1.0, dbl_max, 2, 2, exp_decay},
        {"ramp itask 1 h0 1e20", &ramp, 0.0, 1e20, 1, 2, identity},
        {"ramp itask 2 h0 1e20", &ramp, 0.0, 1e20, 2, 2, identity},
        {"linear itask 2 h0 1e300", &linear, 0.0, 1e300, 2, -5, unchanged},
    };
    for (const bool lsodar : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lsodar ? " dlsodar" : " dlsoda"));
            Integration r(*c.p, 0.0, {c.y0});
            r.iopt = 1;
            r.rw(kRwH0) = c.h0;
            r.rw(kRwTcrit) = 2.0;
            EXPECT_EQ(r.call(1.0, c.itask, lsodar), c.istate);
            if (c.istate == 2) {
                EXPECT_EQ(r.state.message, "");
                EXPECT_GT(r.t, 0.0);
                if (c.itask == 1 || c.itask == 4) {
                    EXPECT_EQ(r.t, 1.0);
                }
            } else {
                EXPECT_EQ(r.state.message, "Convergence failed repeatedly or with ABS(H) = HMIN.");
                EXPECT_EQ(r.t, 0.0);
                EXPECT_NE(r.rw(kRwHcur), 0.0);
            }
            EXPECT_NEAR(r.y[0], c.solution(r.t), 1e-5 * (1.0 + std::abs(c.solution(r.t))));
        }
    }
}

// The computed first step when its formula overflows: a huge |f| (y' = -k y
// with k = 1e160) or TOUT within 1e-200 of T = 0. A step size of 0 there
// never moves T, and the call "succeeds" with Y unchanged or NaN.
TEST(Dlsoda, ComputedFirstStepWithoutOverflow) {
    struct Case {
        const char* name;
        double k, tout;
        int itask;
        double y;  // expected Y at the returned T (itask 1: T = TOUT)
    };
    const Case cases[] = {
        {"k 1e160", 1e160, 1.0, 1, 0.0},
        {"k 1e300", 1e300, 1.0, 1, 0.0},
        {"tout 1e-200", 1.0, 1e-200, 1, 1.0},
        {"tout -1e-300", 1.0, -1e-300, 1, 1.0},
        {"k 1e160 one step", 1e160, 1.0, 2, 0.998},
        {"tout 1e-300 one step", 1.0, 1e-300, 2, 1.0},
    };
    for (const bool lsodar : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lsodar ? " dlsodar" : " dlsoda"));
            Problem p;
            const double k = c.k;
            p.rhs = [k](double, const double* y, double* ydot) { ydot[0] = -k * y[0]; };
            Integration r(p, 0.0, {1.0});
            r.rtol = {1e-6};
            r.atol = {1e-6};
            r.iopt = 1;
            r.iw(kIwMxstep) = 5000;  // the decay from 1e300 to 1e-6 takes some 700 steps
            ASSERT_EQ(r.call(c.tout, c.itask, lsodar), 2);
            EXPECT_NE(r.rw(kRwHu), 0.0);
            EXPECT_NE(r.t, 0.0);
            if (c.itask == 1) {
                EXPECT_EQ(r.t, c.tout);
            }
            EXPECT_NEAR(r.y[0], c.y, 1e-3);
        }
    }
}

// y' = -y / s over [0, s]: the same problem on the time scales 1 and
// 1e-200. The tests of where TN lies against TOUT, TCRIT and the root
// finder's times must not read a product of two tiny differences that
// underflowed to 0 as "reached".
TEST(Dlsoda, TinyTimeScalesBehaveAsTheUnitScale) {
    for (const double scale : {1.0, 1e-200}) {
        for (const int itask : {1, 3, 4}) {
            for (const bool lsodar : {false, true}) {
                SCOPED_TRACE(std::to_string(itask) + (scale == 1.0 ? " unit scale" : " scale 1e-200") +
                             (lsodar ? " dlsodar" : " dlsoda"));
                Problem p;
                p.rhs = [scale](double, const double* y, double* ydot) { ydot[0] = -y[0] / scale; };
                if (lsodar) {
                    p.ng = 1;
                    p.roots = [](double, const double* y, double* g) { g[0] = y[0] - 0.5; };
                }
                Integration r(p, 0.0, {1.0});
                r.rw(kRwTcrit) = 2.0 * scale;
                const int istate = r.call(scale, itask);
                if (lsodar) {
                    // The root at ln 2 comes first.
                    ASSERT_EQ(istate, 3);
                    EXPECT_NEAR(r.t / scale, std::log(2.0), 1e-6);
                    EXPECT_NEAR(r.y[0], 0.5, 1e-6);
                    continue;
                }
                ASSERT_EQ(istate, 2);
                if (itask == 3) {
                    EXPECT_GE(r.t, scale);
                } else {
                    EXPECT_EQ(r.t, scale);
                }
                EXPECT_NEAR(r.y[0], std::exp(-r.t / scale), 1e-6);
                EXPECT_GT(r.nst(), 5);
            }
        }
    }
}

// y' = -y over [1.7e9, 1.7e9 + 1e-4] with TCRIT at the end: one unit in the
// last place of t is 2.4e-7 there, the steps are held to 2^-16 (1.5e-5), so
// the last step before TCRIT ends 2.4e-5 short of it. A call that returns
// T = TCRIT holds the state at TCRIT, within the tolerance and the round-off
// of the time itself, whether it stops at TCRIT one step at a time (ITASK 5)
// or at TOUT = TCRIT (ITASK 4), with a given or a computed first step.
TEST(Dlsoda, StateReturnedAtTcritFarFromZeroIsTheStateThere) {
    const double t0 = 1.7e9;
    const double tcrit = t0 + 1e-4;
    const double exact = std::exp(-(tcrit - t0));
    for (const int itask : {4, 5}) {
        for (const bool lsodar : {false, true}) {
            for (const double h0 : {0x1p-16, 0.0}) {
                SCOPED_TRACE(testing::Message() << "itask " << itask << (lsodar ? " dlsodar" : " dlsoda")
                                                << " h0 " << h0);
                Problem p = decay();
                if (lsodar) {
                    p.ng = 1;
                    p.roots = [](double, const double*, double* g) { g[0] = 1.0; };
                }
                Integration r(p, t0, {1.0});
                r.iopt = 1;
                r.rw(kRwH0) = h0;
                r.rw(kRwHmax) = 0x1p-16;
                r.rw(kRwTcrit) = tcrit;
                int calls = 0;
                while (r.t != tcrit && calls < 10000) {
                    ASSERT_EQ(r.call(tcrit, itask), 2) << r.state.message;
                    r.istate = 2;
                    ++calls;
                }
                ASSERT_EQ(r.t, tcrit);
                // The tolerance, and y' = -y over the round-off of the time.
                EXPECT_NEAR(r.y[0], exact, 1e-7 + 2.0 * kUround * tcrit);
                EXPECT_LE(std::abs(r.rw(kRwTcur) - tcrit), 2.0 * kUround * tcrit);
            }
        }
    }
}

// y' = -y from states near the underflow threshold, on BDF with difference
// Jacobians (full, and band with single-column groups): the solution decays
// to 0 within the absolute tolerance like any other, and f never sees a
// non-finite state.
TEST(Dlsoda, TinyStatesDecayOnDifferenceJacobians) {
    const std::vector<double> starts[] = {{1e-300, 2e-300}, {0.0, 1e-300}, {1e-310, -2e-310}};
    for (const std::vector<double>& y0 : starts) {
        for (const int jt : {2, 5}) {
            for (const bool lsodar : {false, true}) {
                SCOPED_TRACE(testing::Message() << "y0 " << y0[0] << ", " << y0[1] << " jt " << jt
                                                << (lsodar ? " dlsodar" : " dlsoda"));
                bool finite_states = true;
                Problem p;
                p.n = 2;
                p.rhs = [&finite_states](double, const double* y, double* ydot) {
                    for (int i = 0; i < 2; ++i) {
                        finite_states = finite_states && std::isfinite(y[i]);
                        ydot[i] = -y[i];
                    }
                };
                if (lsodar) {
                    p.ng = 1;
                    p.roots = [](double, const double*, double* g) { g[0] = 1.0; };
                }
                Integration r(p, 0.0, y0);
                r.rtol = {1e-6};
                r.atol = {1e-6};
                r.jt = jt;
                r.iw(kIwMl) = 1;
                r.iw(kIwMu) = 1;
                const int istate = r.call(100.0, 1);
                EXPECT_EQ(istate, 2) << r.state.message;
                if (istate != 2) continue;
                EXPECT_EQ(r.t, 100.0);
                EXPECT_EQ(r.mused(), 2);
                EXPECT_GT(r.nje(), 0);
                for (int i = 0; i < 2; ++i) EXPECT_NEAR(r.y[i], y0[i] * std::exp(-100.0), 1e-6) << i;
                EXPECT_TRUE(finite_states);
            }
        }
    }
}

TEST(Dlsoda, MxstepOneTakesOneStepPerCall) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0});
    r.iopt = 1;
    r.iw(kIwMxstep) = 1;
    EXPECT_EQ(r.call(100.0, 1), -1);
    EXPECT_EQ(r.state.message, "MXSTEP steps taken on this call before reaching TOUT.");
    EXPECT_EQ(r.nst(), 1);
    EXPECT_EQ(r.t, r.rw(kRwTcur));
    EXPECT_GT(r.t, 0.0);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);

    r.istate = 2;
    EXPECT_EQ(r.call(100.0, 1), -1);
    EXPECT_EQ(r.nst(), 2);
    EXPECT_EQ(r.t, r.rw(kRwTcur));
}

TEST(Dlsoda, ZeroAbsoluteToleranceOnAZeroComponentEndsWithMinus6) {
    Problem p;
    p.n = 2;
    p.rhs = [](double, const double* y, double* ydot) {
        ydot[0] = -y[0];
        ydot[1] = 0.0;  // y2 stays exactly 0
    };
    Integration r(p, 0.0, {1.0, 0.0});
    r.itol = 2;
    r.rtol = {1e-6};
    r.atol = {1e-6, 1e-6};
    ASSERT_EQ(r.call(1.0, 1), 2);
    r.istate = 2;
    r.atol[1] = 0.0;  // taken up at the next weight update
    EXPECT_EQ(r.call(2.0, 1), -6);
    EXPECT_EQ(r.state.message, "EWT(i) became zero for some i during the integration.");
    EXPECT_EQ(r.t, r.rw(kRwTcur));
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-6);
    EXPECT_EQ(r.y[1], 0.0);
}

// Failures of the step core and of the accuracy test: the text, the outputs
// at TN, and the component that failed.
TEST(Dlsoda, StepFailuresReturnTheirTextAndTheSolutionAtTn) {
    {
        // y2 jumps at t = 0.5 and HMIN forbids the small steps that would
        // resolve it: the error test fails at HMIN.
        Problem p;
        p.n = 2;
        p.rhs = [](double t, const double*, double* ydot) {
            ydot[0] = 0.0;
            ydot[1] = t > 0.5 ? 1.0e8 : 0.0;
        };
        Integration r(p, 0.0, {1.0, 1.0});
        r.rtol = {1e-6};
        r.atol = {1e-6};
        r.iopt = 1;
        r.rw(kRwHmin) = 0.01;
        EXPECT_EQ(r.call(1.0, 1), -4);
        EXPECT_EQ(r.state.message, "Error test failed repeatedly or with ABS(H) = HMIN.");
        EXPECT_EQ(r.iw(kIwImxer), 2);
        EXPECT_EQ(r.t, r.rw(kRwTcur));
        EXPECT_LE(r.t, 0.5);
        EXPECT_EQ(r.y, (std::vector<double>{1.0, 1.0}));
    }
    {
        // A stiff second component with the first step held at HMIN: the
        // functional iteration of the Adams corrector diverges.
        Problem p;
        p.n = 2;
        p.rhs = [](double t, const double* y, double* ydot) {
            ydot[0] = -y[0];
            ydot[1] = -1.0e6 * (y[1] - std::cos(t));
        };
        Integration r(p, 0.0, {1.0, 0.0});
        r.rtol = {1e-6};
        r.atol = {1e-6};
        r.iopt = 1;
        r.rw(kRwH0) = 0.01;
        r.rw(kRwHmin) = 0.01;
        EXPECT_EQ(r.call(1.0, 1), -5);
        EXPECT_EQ(r.state.message, "Convergence failed repeatedly or with ABS(H) = HMIN.");
        EXPECT_EQ(r.iw(kIwImxer), 2);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.nst(), 0);
        EXPECT_EQ(r.y, (std::vector<double>{1.0, 0.0}));
    }
    {
        // Pure absolute tolerance on a growing solution: after some steps
        // UROUND * |y| / ATOL exceeds 1.
        Problem p;
        p.n = 1;
        p.rhs = [](double, const double* y, double* ydot) { ydot[0] = y[0]; };
        Integration r(p, 0.0, {1.0});
        r.rtol = {0.0};
        r.atol = {1e-15};
        EXPECT_EQ(r.call(10.0, 1), -2);
        EXPECT_EQ(r.state.message, "Too much accuracy requested for machine precision.");
        EXPECT_GT(r.nst(), 0);
        EXPECT_EQ(r.t, r.rw(kRwTcur));
        EXPECT_EQ(r.rw(kRwTolsf), 2.0 * kUround * std::abs(r.y[0]) / 1e-15);
        EXPECT_GT(r.rw(kRwTolsf), 2.0);
    }
}

TEST(Dlsoda, CallbackStopReturnsMinus8AndRefusesContinuation) {
    // A stop at the very first evaluation: nothing is written.
    {
        Problem p = decay();
        p.f_fail_at = 1;
        Integration r(p, 0.5, {2.0});
        EXPECT_EQ(r.call(1.0, 1), -8);
        EXPECT_EQ(r.t, 0.5);
        EXPECT_EQ(r.y[0], 2.0);
        EXPECT_EQ(r.state.message, "");
    }
    // A stop in the middle of an integration leaves the step half done: a
    // continuation is refused, a new start is accepted.
    Problem p = robertson();
    Integration r(p, 0.0, {1.0, 0.0, 0.0});
    use_robertson_tolerances(r);
    ASSERT_EQ(r.call(1.0, 1), 2);
    const double t_before = r.t;
    const int nst_before = r.nst();
    p.f_fail_at = p.f_calls + 5;
    r.istate = 2;
    EXPECT_EQ(r.call(10.0, 1), -8);
    EXPECT_EQ(r.t, t_before);
    EXPECT_EQ(r.nst(), nst_before);  // outputs not written
    EXPECT_EQ(r.state.message, "");
    r.istate = 2;
    EXPECT_EQ(r.call(10.0, 1), -3);
    EXPECT_EQ(r.state.message, "ISTATE > 1 but LSODA not initialized.");
    r.istate = 3;
    EXPECT_EQ(r.call(10.0, 1), -3);
    EXPECT_EQ(r.state.message, "ISTATE > 1 but LSODA not initialized.");

    r.istate = 1;
    r.t = 0.0;
    r.y = {1.0, 0.0, 0.0};
    ASSERT_EQ(r.call(40.0, 1), 2);
    EXPECT_NEAR(r.y[0] / kRobertson40[0], 1.0, 1e-4);
}

TEST(Dlsoda, Itask3StopsAtTheFirstStepPastTout) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0});
    ASSERT_EQ(r.call(1.0, 3), 2);
    EXPECT_GE(r.t, 1.0);
    EXPECT_EQ(r.t, r.rw(kRwTcur));
    EXPECT_LT(r.t - r.rw(kRwHu), 1.0);
    EXPECT_NEAR(r.y[0], std::exp(-r.t), 1e-7);
}

TEST(Dlsoda, CriticalTimeIsNeverPassed) {
    Problem p = decay();
    Integration r(p, 0.0, {1.0});
    // One step per call toward TCRIT = 1, as the runtime's bridge drives it.
    r.rw(kRwTcrit) = 1.0;
    int calls = 0;
    while (r.t < 1.0) {
        ASSERT_EQ(r.call(1.0, 5), 2) << r.state.message;
        r.istate = 2;
        ++calls;
        ASSERT_LE(p.f_max_t, 1.0);
    }
    EXPECT_EQ(r.t, 1.0);  // the hit is reported at TCRIT itself
    EXPECT_EQ(r.nst(), calls);
    EXPECT_NEAR(r.y[0], std::exp(-1.0), 1e-7);

    // Called again with TCRIT = TN: returns at once, without a step.
    const std::vector<double> y_at_tcrit = r.y;
    EXPECT_EQ(r.call(1.0, 5), 2);
    EXPECT_EQ(r.nst(), calls);
    EXPECT_EQ(r.t, 1.0);
    EXPECT_EQ(r.y, y_at_tcrit);

    // ITASK 4: output at TOUT before TCRIT, then stop at TCRIT.
    r.rw(kRwTcrit) = 1.5;
    ASSERT_EQ(r.call(1.2, 4), 2);
    EXPECT_EQ(r.t, 1.2);
    EXPECT_NEAR(r.y[0], std::exp(-1.2), 1e-7);
    ASSERT_EQ(r.call(1.5, 4), 2);
    EXPECT_EQ(r.t, 1.5);
    EXPECT_NEAR(r.y[0], std::exp(-1.5), 1e-7);
    EXPECT_LE(p.f_max_t, 1.5);
}

TEST(Dlsoda, OptionalInputs) {
    // The Adams order is capped by MXORDN; 20 means 12, as 0 does.
    auto max_order = [](int mxordn, int* nst) {
        Problem p = oscillator();
        Integration r(p, 0.0, {0.0, 1.0});
        r.iopt = 1;
        r.iw(kIwMxordn) = mxordn;
        int highest = 0;
        while (r.t < 10.0) {
            EXPECT_EQ(r.call(10.0, 2), 2);
            r.istate = 2;
            highest = std::max(highest, r.iw(kIwNqu));
        }
        *nst = r.nst();
        return highest;
    };
    int nst2 = 0, nst0 = 0, nst20 = 0;
    EXPECT_EQ(max_order(2, &nst2), 2);
    EXPECT_GT(max_order(0, &nst0), 2);
    max_order(20, &nst20);
    EXPECT_EQ(nst20, nst0);
    EXPECT_GT(nst2, nst0);

    // HMAX bounds every step, the first included.
    Problem p = decay();
    Integration r(p, 0.0, {1.0});
    r.rtol = {1e-3};  // loose enough for a computed first step above HMAX
    r.atol = {1e-3};
    r.iopt = 1;
    r.rw(kRwHmax) = 0.05;
    ASSERT_EQ(r.call(5.0, 2), 2);
    EXPECT_NEAR(r.rw(kRwHu), 0.05, 1e-16);
    r.istate = 2;
    while (r.t < 5.0) {
        ASSERT_EQ(r.call(5.0, 2), 2);
        EXPECT_LE(r.rw(kRwHu), 0.05 * (1.0 + 1e-15));
    }
}

// Work arrays long enough for Adams only: the run goes on until the first
// switch to BDF, which ends the call with -7 and the outputs at TN.
TEST(Dlsoda, ArraysTooShortForBdfEndTheCallAtTheSwitch) {
    struct Case {
        bool short_rwork;
        const char* message;
        std::string warning;
    } cases[] = {
        {true, "RWORK length too small to proceed.",
         line("DLSODA-  Warning.. RWORK length is sufficient for now, but") +
             line("      may not be later.  Integration will proceed anyway.") +
             line("      Length needed is LENRW = I1, while LRW = I2.") +
             "      In above message,  I1 =        58   I2 =        35\n"},
        {false, "IWORK length too small to proceed.",
         line("DLSODA-  Warning.. IWORK length is sufficient for now, but") +
             line("      may not be later.  Integration will proceed anyway.") +
             line("      Length needed is LENIW = I1, while LIW = I2.") +
             "      In above message,  I1 =        23   I2 =        20\n"},
    };
    for (const Case& c : cases) {
        for (int iprint : {0, 1}) {
            Problem p = robertson();
            Integration r(p, 0.0, {1.0, 0.0, 0.0});
            use_robertson_tolerances(r);
            r.state.iprint = iprint;
            r.iopt = 1;
            r.iw(kIwMxordn) = 1;  // Adams needs 20 + 2*3 + 9 = 35; BDF 20 + 18 + 11 + 9 = 58
            r.iw(kIwMxstep) = 100000;
            if (c.short_rwork) {
                r.lrw = 35;
            } else {
                r.liw = 20;
            }
            testing::internal::CaptureStdout();
            const int istate = r.call(40.0, 1);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(out, iprint == 1 ? c.warning : "");
            EXPECT_EQ(istate, -7);
            EXPECT_EQ(r.state.message, c.message);
            EXPECT_EQ(r.iw(kIwLenrw), 58);
            EXPECT_EQ(r.iw(kIwLeniw), 23);
            EXPECT_EQ(r.mused(), 1);
            EXPECT_EQ(r.mcur(), 2);
            EXPECT_EQ(r.t, r.rw(kRwTcur));
            EXPECT_EQ(r.t, r.rw(kRwTsw));
            EXPECT_GT(r.t, 0.0);
        }
    }
}

TEST(Dlsoda, SwitchNoticesOnlyWithIxpr) {
    for (int ixpr : {0, 1}) {
        Problem p = robertson();
        Integration r(p, 0.0, {1.0, 0.0, 0.0});
        use_robertson_tolerances(r);
        r.state.iprint = 1;  // warnings on; notices follow IXPR alone
        r.iopt = 1;
        r.iw(kIwIxpr) = ixpr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(r.call(40.0, 1), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        if (ixpr == 0) {
            EXPECT_EQ(out, "");
            continue;
        }
        const std::string first =
            line("DLSODA- A switch to the BDF (stiff) method has occurred") +
            line("     at T = R1,  tentative step size H = R2,  step NST = I1") +
            "      In above message,  I1 =";
        EXPECT_EQ(out.substr(0, first.size()), first);
        EXPECT_NE(out.find("\n      In above,  R1 ="), std::string::npos);
    }
    // Silent with IXPR 1 and printing off: the notice does not depend on iprint.
    Problem p = robertson();
    Integration r(p, 0.0, {1.0, 0.0, 0.0});
    use_robertson_tolerances(r);
    r.state.iprint = 0;
    r.iopt = 1;
    r.iw(kIwIxpr) = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(r.call(40.0, 1), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

TEST(Dlsoda, StepTooSmallForTWarning) {
    for (int iprint : {0, 1}) {
        Problem p;
        p.n = 1;
        p.rhs = [](double, const double*, double* ydot) { ydot[0] = 0.0; };
        Integration r(p, 1.0e20, {1.0});
        r.state.iprint = iprint;
        r.iopt = 1;
        r.rw(kRwH0) = 1.0;  // far below the spacing of doubles near 1e20
        r.iw(kIwMxhnil) = 1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.call(2.0e20, 2), 2);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string expected =
            line("DLSODA-  Warning..Internal T (=R1) and H (=R2) are") +
            line("      such that in the machine, T + H = T on the next step") +
            line("     (H = step size). Solver will continue anyway.") +
            "      In above,  R1 =  0.1000000000000D+21   R2 =  0.1000000000000D+01\n" +
            line("DLSODA-  Above warning has been issued I1 times.") +
            line("     It will not be issued again for this problem.") +
            "      In above message,  I1 =         1\n";
        EXPECT_EQ(out, iprint == 1 ? expected : "");
    }
}

// A stiff tridiagonal system y' = k A y whose solution is known from the
// eigenvectors of A: switching JT from a full to a band matrix in the middle
// of a BDF integration must use the band layout, inside the shorter array.
TEST(Dlsoda, MatrixTypeChangeDuringBdfUsesTheNewLayout) {
    constexpr int n = 10;
    constexpr double k = 1000.0;
    const double pi = std::acos(-1.0);
    auto mode = [&](int j, int i) { return std::sin(i * j * pi / (n + 1)); };
    auto lambda = [&](int j) {
        const double s = std::sin(j * pi / (2.0 * (n + 1)));
        return -4.0 * k * s * s;
    };
    auto exact = [&](double t, int i) {
        return std::exp(lambda(1) * t) * mode(1, i) + std::exp(lambda(n) * t) * mode(n, i);
    };
    Problem p;
    p.n = n;
    p.rhs = [](double, const double* y, double* ydot) {
        for (int i = 0; i < n; ++i) {
            const double left = i > 0 ? y[i - 1] : 0.0;
            const double right = i < n - 1 ? y[i + 1] : 0.0;
            ydot[i] = k * (left - 2.0 * y[i] + right);
        }
    };
    std::vector<double> y0(n);
    for (int i = 1; i <= n; ++i) y0[i - 1] = exact(0.0, i);
    Integration r(p, 0.0, y0);
    r.rtol = {1e-7};
    r.atol = {1e-10};
    while (r.mused() != 2) {
        ASSERT_EQ(r.call(1.0, 2), 2);
        r.istate = 2;
        ASSERT_LT(r.t, 1.0);
    }

    // Band of half-width 1: LENRW = 20 + max(13n, 6n + 4n + 2) + 3n.
    const int lrw_band = 20 + 13 * n + 3 * n;
    std::vector<double> rwork(lrw_band + 64, 1234.5);
    std::copy(r.rwork.begin(), r.rwork.begin() + lrw_band, rwork.begin());
    r.rwork = rwork;
    r.lrw = lrw_band;
    r.jt = 5;
    r.iw(kIwMl) = 1;
    r.iw(kIwMu) = 1;
    r.istate = 3;
    const double tout = r.t + 0.05;
    ASSERT_EQ(r.call(tout, 1), 2) << r.state.message;
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(r.y[i - 1], exact(tout, i), 2e-7) << i;
    for (int i = lrw_band; i < lrw_band + 64; ++i) ASSERT_EQ(r.rwork[i], 1234.5) << i;
    EXPECT_EQ(r.iw(kIwLenrw), lrw_band);
}

// Two integrations on two threads give exactly what they give one after the
// other.
TEST(Dlsoda, ConcurrentIntegrationsAreIndependent) {
    auto robertson_run = [](std::vector<double>& out) {
        Problem p = robertson();
        Integration r(p, 0.0, {1.0, 0.0, 0.0});
        use_robertson_tolerances(r);
        for (double tout = 0.4; tout <= 4.0e6; tout *= 10.0) {
            ASSERT_EQ(r.call(tout, 1), 2);
            r.istate = 2;
            out.insert(out.end(), r.y.begin(), r.y.end());
        }
        out.push_back(r.nst());
        out.push_back(r.nfe());
    };
    auto oscillator_run = [](std::vector<double>& out) {
        Problem p = oscillator();
        Integration r(p, 0.0, {0.0, 1.0});
        while (r.t < 50.0) {
            ASSERT_EQ(r.call(50.0, 2), 2);
            r.istate = 2;
            out.push_back(r.t);
            out.insert(out.end(), r.y.begin(), r.y.end());
        }
    };
    std::vector<double> a_alone, b_alone, a_threaded, b_threaded;
    robertson_run(a_alone);
    oscillator_run(b_alone);
    std::thread ta(robertson_run, std::ref(a_threaded));
    std::thread tb(oscillator_run, std::ref(b_threaded));
    ta.join();
    tb.join();
    ASSERT_EQ(a_alone.size(), a_threaded.size());
    ASSERT_EQ(b_alone.size(), b_threaded.size());
    EXPECT_EQ(std::memcmp(a_alone.data(), a_threaded.data(), a_alone.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(b_alone.data(), b_threaded.data(), b_alone.size() * sizeof(double)), 0);
}

}  // namespace
