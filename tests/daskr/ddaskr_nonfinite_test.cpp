// Non-finite values never pass a test of the integrator: a NaN or infinite
// norm fails the iteration, the error test or the line search that computes
// it, so the call ends with a failure code, after a bounded number of
// residual calls, and never returns a non-finite solution as a success.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// More residual calls than any of these runs needs: a search that does not
// end is stopped here by IRES = -2 and shows up in the count.
constexpr int kResidualCap = 20000;

struct NonFiniteCase {
    const char* name;
    std::function<Problem()> problem;
    double y0[2];
    double yp0[2];
    std::function<void(Integration&)> options;
    int idid;
    std::string lines;  // what the call prints, without the lines that carry T and H
};

// y' + y = 0, with the residual given by f.
Problem decayWith(std::function<double(double t, double y, double yp)> f) {
    Problem p;
    p.residual = [f](double t, const double* y, const double* yp, double* r) {
        r[0] = f(t, y[0], yp[0]);
        return 0;
    };
    return p;
}

// Consistent initial values of a system with an algebraic second component.
void consistentValues(Integration& r) {
    r.inf(11) = 1;
    r.iw(41) = 1;
    r.iw(42) = -1;
}

std::string refusedWeights() { return line("DASKR--  SOME ELEMENT OF WT IS .LE. 0.0"); }

// The first line of each failure and the lines without values that follow.
std::string nonlinearFailure() {
    return line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE") + line("DASKR--  NONLINEAR SOLVER FAILED TO CONVERGE") +
           line("DASKR--  REPEATEDLY OR WITH ABS(H)=HMIN");
}

std::string initialValuesFailure() {
    return line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE") +
           line("DASKR--  INITIAL (Y,YPRIME) COULD NOT BE COMPUTED");
}

// The printed text without the value lines of T and H.
std::string withoutValueLines(const std::string& out) {
    std::string kept;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        const std::string l = out.substr(start, end - start + 1);
        if (l.rfind("      In above", 0) != 0) kept += l;
        start = end + 1;
    }
    return kept;
}

TEST(DdaskrNonFinite, CallsEndWithTheirFailureCodes) {
    const NonFiniteCase cases[] = {
        {"residual NaN after t = 0.5",
         [] { return decayWith([](double t, double y, double yp) { return t > 0.5 ? kNaN : yp + y; }); },
         {1.0},
         {-1.0},
         [](Integration&) {},
         -7,
         nonlinearFailure()},
        {"initial Y NaN", [] { return decayWith([](double, double y, double yp) { return yp + y; }); }, {kNaN},
         {-1.0}, [](Integration&) {}, -33, refusedWeights()},
        // The failed first step leaves Y as it was given.
        {"initial YPRIME NaN", [] { return decayWith([](double, double y, double yp) { return yp + y; }); },
         {1.0},
         {kNaN},
         [](Integration&) {},
         -7,
         nonlinearFailure()},
        {"initial Y infinite", [] { return decayWith([](double, double y, double yp) { return yp + y; }); },
         {kInf},
         {-1.0},
         [](Integration&) {},
         -33,
         refusedWeights()},
        {"initial values with a NaN residual component",
         [] {
             Problem p = indexOne();
             p.residual = [](double, const double* y, const double* yp, double* r) {
                 r[0] = -y[0] + y[1] - yp[0];
                 r[1] = kNaN;
                 return 0;
             };
             return p;
         },
         {1.0, 0.5},
         {-0.5, 0.0},
         [](Integration& r) {
             consistentValues(r);
             r.inf(14) = 1;
         },
         -12,
         initialValuesFailure()},
        // The Newton step of the initial-value iteration is NaN in its second
        // component (the square root of a negative number).
        {"initial values with a NaN Newton step",
         [] {
             Problem p;
             p.neq = 2;
             p.residual = [](double, const double* y, const double* yp, double* r) {
                 r[0] = yp[0] + y[0];
                 r[1] = y[1] - std::sqrt(y[0] - 2.0);
                 return 0;
             };
             return p;
         },
         {1.0, 0.0},
         {0.0, 0.0},
         [](Integration& r) {
             consistentValues(r);
             r.inf(6) = 1;  // band, ML = MU = 0
         },
         -12,
         initialValuesFailure()},
        // The Newton step's weighted norm overflows.
        {"initial values with an infinite Newton step",
         [] { return decayWith([](double, double y, double yp) { return yp + y; }); },
         {2.0},
         {1.0859787597816119e307},
         [](Integration& r) {
             r.inf(11) = 1;
             r.iw(41) = 1;
         },
         -12,
         initialValuesFailure()},
    };
    for (const NonFiniteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = c.problem();
        auto residual = p.residual;
        p.residual = [&p, residual](double t, const double* y, const double* yp, double* r) {
            return p.residualCalls > kResidualCap ? -2 : residual(t, y, yp, r);
        };
        Integration r(p, 0.0, {c.y0, c.y0 + p.neq}, {c.yp0, c.yp0 + p.neq});
        c.options(r);
        CaptureStdout();
        const int idid = r.call(1.0);
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(idid, c.idid);
        EXPECT_EQ(withoutValueLines(out), c.lines);
        EXPECT_LT(p.residualCalls, 500);
        if (idid != -33) {
            for (double v : r.y) EXPECT_TRUE(std::isfinite(v));
        }
    }
}

// A continuation call toward a NaN or infinite TOUT is refused with T, Y and
// YPRIME as the last return left them, also after a return inside the last
// step, and the problem then goes on to a finite TOUT.
TEST(DdaskrNonFinite, ToutOfAContinuationCallIsRefused) {
    for (int oneStep = 0; oneStep <= 1; ++oneStep) {
        for (double tout : {kNaN, kInf, -kInf}) {
            SCOPED_TRACE(std::to_string(tout) + (oneStep ? " one step" : ""));
            Problem p = decayWith([](double, double y, double yp) { return yp + y; });
            Integration r(p, 0.0, {1.0}, {-1.0});
            r.inf(3) = oneStep;
            ASSERT_GT(r.call(0.3), 0);
            const double t = r.t;
            const double y = r.y[0];
            const double yp = r.yp[0];
            const int calls = p.residualCalls;
            CaptureStdout();
            EXPECT_EQ(r.call(tout), -33);
            EXPECT_EQ(GetCapturedStdout(), line("DASKR--  TOUT (=R1) OR T (=R2) IS NAN OR INFINITE") + reals(tout, t));
            EXPECT_EQ(r.t, t);
            EXPECT_EQ(r.y[0], y);
            EXPECT_EQ(r.yp[0], yp);
            EXPECT_EQ(p.residualCalls, calls);
            r.inf(1) = 1;
            int idid = 0;
            for (int n = 0; n < 1000 && (idid = r.call(1.0)) == 1; ++n) {
            }
            EXPECT_EQ(idid, 3);
            EXPECT_NEAR(r.y[0], std::exp(-1.0), 1.0e-5);
        }
    }
}

}  // namespace
}  // namespace daskr_test
