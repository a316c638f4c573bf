// Whole DASKR runs with the Krylov method (INFO(12) = 1): the analytic
// solution of a linear system with and without a preconditioner set-up and
// with the user's Krylov settings, the work lengths, the failure codes of the
// method with their printed lines, the performance warnings, and the line
// search messages of the initial-value twin.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ddaskr.h"
#include "ddaskr_fixture.h"
#include "krylov_problem.h"

namespace daskr {
namespace {

using daskr_test::line;
using daskr_test::reals;
using test::decaySolution;
using test::decaySystem;
using test::LinearSystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// One problem run through ddaskr with the Krylov method, the work arrays of
// exactly the required lengths for PRECWORK of n doubles.
struct KrylovRun {
    LinearSystem sys;
    int n;
    double t = 0.0;
    std::vector<double> y, yp, rtol{1e-8}, atol{1e-8}, rwork;
    std::vector<int> iwork;
    std::array<int, 20> info{};
    int lrw = 0, liw = 0, idid = 0, nrt = 0, rootflag = 0;
    DdaskrJacobian jacobian = nullptr;
    DdaskrPsol psol = test::identityPsol;

    KrylovRun(LinearSystem s, std::vector<double> y0, std::vector<double> yp0)
        : sys(std::move(s)), n(sys.n()), y(std::move(y0)), yp(std::move(yp0)) {
        inf(12) = 1;
        size(std::min(5, n), std::min(5, n), 0);
    }
    ~KrylovRun() { test::g_system = nullptr; }

    // Work arrays for MAXL and KMP; lenid VARKIND entries in IWORK.
    void size(int maxl, int kmp, int lenid) {
        const int lenpd = (maxl + 3 + std::min(1, maxl - kmp)) * n + (maxl + 3) * maxl + 1 + n;
        lrw = 60 + n * (5 + 5) + lenpd;
        liw = 40 + lenid;
        rwork.assign(lrw, 0.0);
        iwork.assign(liw, 0);
        iw(27) = n;  // PRECWORK: the diagonal of the iteration matrix
    }
    int& inf(int i) { return info[i - 1]; }
    int& iw(int i) { return iwork[i - 1]; }
    double& rw(int i) { return rwork[i - 1]; }

    int call(double tout) {
        test::g_system = &sys;
        ddaskr(test::linearResidual, &n, &t, y.data(), yp.data(), &tout, info.data(), rtol.data(), atol.data(),
               &idid, rwork.data(), &lrw, iwork.data(), &liw, nullptr, nullptr, jacobian, psol, nullptr, &nrt,
               &rootflag);
        return idid;
    }
};

KrylovRun decayRun() {
    LinearSystem s = decaySystem();
    const Eigen::Vector3d y0(1.0, -2.0, 0.5);
    const Eigen::Vector3d yp0 = -s.K * y0;
    return KrylovRun(std::move(s), {y0(0), y0(1), y0(2)}, {yp0(0), yp0(1), yp0(2)});
}

TEST(DdaskrKrylovRun, LinearSystemMatchesItsAnalyticSolution) {
    struct Case {
        const char* name;
        int setup;                    // INFO(15)
        int maxl, kmp, nrmax;         // INFO(13) = 1 when maxl > 0
        double epli;
    };
    const Case cases[] = {
        {"defaults, no preconditioner", 0, 0, 0, 0, 0.0},
        {"defaults, diagonal preconditioner", 1, 0, 0, 0, 0.0},
        {"incomplete orthogonalisation", 1, 3, 1, 5, 0.05},
        {"one-dimensional Krylov space, many restarts", 1, 1, 1, 20, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KrylovRun r = decayRun();
        r.inf(15) = c.setup;
        if (c.setup == 1) {
            r.jacobian = jacobianRoutine(test::diagonalSetup);
            r.psol = test::diagonalPsol;
        }
        if (c.maxl > 0) {
            r.inf(13) = 1;
            r.size(c.maxl, c.kmp, 0);
            r.iw(24) = c.maxl;
            r.iw(25) = c.kmp;
            r.iw(26) = c.nrmax;
            r.rw(10) = c.epli;
        }
        CaptureStdout();
        for (const double tout : {0.25, 1.0}) {
            ASSERT_EQ(r.call(tout), 3);
            const Eigen::Vector3d exact = decaySolution(r.sys, Eigen::Vector3d(1.0, -2.0, 0.5), tout);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.y[i], exact(i), 1e-6) << i;
            const Eigen::Vector3d exactp = -r.sys.K * exact;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.yp[i], exactp(i), 1e-4) << i;
            r.inf(1) = 1;
        }
        GetCapturedStdout();  // performance warnings, if any, are tested below
        EXPECT_EQ(r.iw(18), r.lrw);  // LENRW
        EXPECT_EQ(r.iw(17), r.liw);  // LENIW
        EXPECT_EQ(r.iw(23), 1);
        EXPECT_EQ(r.iw(13), r.sys.setupCalls);
        EXPECT_EQ(r.iw(12), r.sys.residualCalls);
        EXPECT_EQ(r.iw(21), r.sys.psolCalls);
        if (c.setup == 1) {
            EXPECT_GE(r.iw(13), 1);
            EXPECT_LT(r.iw(13), r.iw(11));  // reused over several steps
        } else {
            EXPECT_EQ(r.iw(13), 0);
        }
        EXPECT_GE(r.iw(20), r.iw(19));  // at least one linear iteration per Newton iteration
    }
}

TEST(DdaskrKrylovRun, FailuresOfTheMethodEndWithTheirCodeAndLines) {
    // First step H0 = 1/1024 given; the call ends at T = 0. An unrecoverable
    // failure keeps the step size of the failed attempt; ten recoverable ones
    // leave a quarter of it ten times over.
    const double h0 = 1.0 / 1024.0;
    const double tenQuarters = h0 / 1048576.0;
    struct Case {
        const char* name;
        int setup, setupIer, psolStatus;
        int idid;
        std::string output;
        int setups;
    };
    const std::string at = "DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE";
    const Case cases[] = {
        {"set-up keeps failing", 1, 1, 0, -5,
         line(at) + reals(0.0, tenQuarters) + line("DASKR--  PRECONDITIONER HAD REPEATED FAILURES."), 10},
        {"PSOL fails for good", 0, 0, -1, -13,
         line("DASKR--  AT T (=R1) AND STEPSIZE H (=R2)") + reals(0.0, h0) +
             line("DASKR--  IER WAS NEGATIVE FROM PSOL"),
         0},
        {"PSOL keeps failing", 0, 0, 1, -14,
         line(at) + reals(0.0, tenQuarters) + line("DASKR--  LINEAR SYSTEM SOLVER COULD NOT CONVERGE."), 0},
        {"PSOL keeps failing with fresh preconditioners", 1, 0, 1, -14,
         line(at) + reals(0.0, tenQuarters) + line("DASKR--  LINEAR SYSTEM SOLVER COULD NOT CONVERGE."), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KrylovRun r = decayRun();
        r.inf(8) = 1;
        r.rw(3) = h0;
        r.inf(15) = c.setup;
        r.jacobian = jacobianRoutine(test::diagonalSetup);
        r.sys.setupIer = c.setupIer;
        if (c.psolStatus != 0) {
            r.psol = [](int*, double*, double*, double*, double*, double*, double*, double*, double*, int*,
                        double*, double*, int* ier, double*, int*) {
                ++test::g_system->psolCalls;
                *ier = test::g_system->psolStatus;
            };
            r.sys.psolStatus = c.psolStatus;
        }
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), c.idid);
        EXPECT_EQ(GetCapturedStdout(), c.output);
        EXPECT_EQ(r.t, 0.0);
        EXPECT_EQ(r.inf(1), -1);
        EXPECT_EQ(r.sys.setupCalls, c.setups);
        EXPECT_EQ(r.iw(11), 0);
    }
}

// The warnings of one call: each is three lines, the fixed first line, the
// line that names the measure, and the values T and the measure.
struct Warning {
    std::string measure;
    double t, value;
};

// D21.13 text ("0.1234567890123D+01") to its value.
double fortranReal(std::string field) {
    for (char& ch : field) {
        if (ch == 'D') ch = 'E';
    }
    return std::strtod(field.c_str(), nullptr);
}

std::vector<Warning> warningsIn(const std::string& output) {
    const std::string first = line("DASKR-- Warning. Poor iterative algorithm performance");
    std::vector<Warning> found;
    std::size_t pos = 0;
    while ((pos = output.find(first, pos)) != std::string::npos) {
        pos += first.size();
        const std::size_t end2 = output.find('\n', pos);
        const std::string second = output.substr(pos, end2 + 1 - pos);
        const std::size_t end3 = output.find('\n', end2 + 1);
        const std::string values = output.substr(end2 + 1, end3 - end2);
        // "      In above,  R1 =" D21.13 "   R2 =" D21.13
        const double r1 = fortranReal(values.substr(21, 21));
        const double r2 = fortranReal(values.substr(49, 21));
        EXPECT_EQ(values, reals(r1, r2));
        found.push_back({second, r1, r2});
        pos = end3 + 1;
    }
    return found;
}

std::string measureLine(const char* text) { return line(text); }

// A quotient formed in single precision and widened: its 13 printed digits
// agree with the float nearest to them.
bool isSinglePrecision(double printed) {
    return std::abs(printed - static_cast<double>(static_cast<float>(printed))) <= 1e-12 * std::abs(printed);
}

TEST(DdaskrKrylovRun, TooManyLinearIterationsAreWarnedAboutTenTimesPerCall) {
    // MAXL = 1 without a preconditioner: every linear solve needs several
    // restarted cycles, more than MAXL linear iterations per Newton iteration.
    KrylovRun r = decayRun();
    r.inf(13) = 1;
    r.size(1, 1, 0);
    r.iw(24) = 1;
    r.iw(25) = 1;
    r.iw(26) = 10;
    r.rw(10) = 0.05;
    for (int callNo = 0; callNo < 2; ++callNo) {
        SCOPED_TRACE(callNo);
        const int stepsBefore = r.iw(11);
        const double tBefore = r.t;
        CaptureStdout();
        ASSERT_EQ(r.call(callNo == 0 ? 1.0 : 2.0), 3);
        const std::string output = GetCapturedStdout();
        ASSERT_GE(r.iw(11) - stepsBefore, 21);  // enough steps for the cap to act
        const std::vector<Warning> warnings = warningsIn(output);
        ASSERT_EQ(warnings.size(), 10u);
        std::size_t expectedLength = 0;
        double previous = tBefore;
        for (const Warning& w : warnings) {
            EXPECT_EQ(w.measure, measureLine("      at T = R1. Average no. of linear iterations = R2"));
            EXPECT_GT(w.value, 1.0);  // above MAXL
            EXPECT_TRUE(isSinglePrecision(w.value)) << w.value;
            EXPECT_GT(w.t, previous);  // before successive steps
            EXPECT_LT(w.t, callNo == 0 ? 1.0 : 2.0);
            previous = w.t;
            expectedLength += 2 * 82 + reals(w.t, w.value).size();
        }
        EXPECT_EQ(output.size(), expectedLength);  // nothing else printed
        r.inf(1) = 1;
    }
}

TEST(DdaskrKrylovRun, RepeatedNonlinearFailuresAreWarnedAbout) {
    // Every other step attempt meets an unusable residual: as many nonlinear
    // failures as steps, a rate of 1 per step.
    KrylovRun r = decayRun();
    r.sys.failEveryOtherAttempt = true;
    CaptureStdout();
    r.call(1.0);
    const std::string output = GetCapturedStdout();
    const std::vector<Warning> warnings = warningsIn(output);
    ASSERT_FALSE(warnings.empty());
    for (const Warning& w : warnings) {
        EXPECT_EQ(w.measure, measureLine("      at T = R1. Nonlinear convergence failure rate = R2"));
        EXPECT_GT(w.value, 0.9);
        EXPECT_TRUE(isSinglePrecision(w.value)) << w.value;
        // T is the time of an accepted step, a time the residual was called at.
        bool seen = false;
        for (double t : r.sys.times) seen = seen || std::abs(t - w.t) <= 1e-12 * std::abs(t);
        EXPECT_TRUE(seen) << w.t;
    }
    EXPECT_LE(warnings.size(), 10u);
    EXPECT_GE(r.iw(11), 11);
    EXPECT_GE(r.iw(15), r.iw(11));
    // A quarter of the step at each failure, at most twice it at each step:
    // the step size halves until it falls below HMIN.
    EXPECT_EQ(r.idid, -10);
}

// ---- The initial-value twin's line search messages ----

// y1' = -y1 + y2, 0 = y2 - y1/2 with y1 = 2 given: y2 = 1, y1' = -1.
KrylovRun indexOneRun(int printLevel) {
    LinearSystem s;
    s.K = Eigen::Matrix2d{{-1.0, 1.0}, {-0.5, 1.0}};
    s.M = Eigen::Matrix2d{{-1.0, 0.0}, {0.0, 0.0}};
    s.g = Eigen::Vector2d::Zero();
    KrylovRun r(std::move(s), {2.0, 0.0}, {0.0, 0.0});
    r.size(2, 2, 2);
    r.iw(41) = 1;   // VARKIND: y1 differential
    r.iw(42) = -1;  // y2 algebraic
    r.inf(11) = 1;
    r.inf(14) = 1;
    r.inf(18) = printLevel;
    r.psol = test::exactPsol;
    return r;
}

struct SearchLine {
    int number;
    std::vector<double> values;
};

// The line-search messages: each text line followed by its values line.
std::vector<SearchLine> searchLines(const std::string& output) {
    struct Text {
        int number;
        const char* text;
    };
    const Text texts[] = {
        {921, "------ IN ROUTINE DLINSK-- PNRM = (R1)"},
        {922, "------ CONSTRAINT VIOL., PNRM = (R1), INDEX = (I1)"},
        {923, "------ MIN. LAMBDA = (R1)"},
        {924, "------ LAMBDA = (R1)"},
        {925, "------ NORM(F1) = (R1),  NORM(F1NEW) = (R2)"},
        {926, "------ LEAVING ROUTINE DLINSK, FNRM = (R1)"},
    };
    std::vector<SearchLine> found;
    std::istringstream in(output);
    std::string text, values;
    while (std::getline(in, text) && std::getline(in, values)) {
        int number = 0;
        for (const Text& t : texts) {
            if (text + "\n" == line(t.text)) number = t.number;
        }
        EXPECT_NE(number, 0) << text;
        SearchLine l{number, {}};
        if (number == 925) {
            l.values = {fortranReal(values.substr(21, 21)), fortranReal(values.substr(49, 21))};
            EXPECT_EQ(values + "\n", reals(l.values[0], l.values[1]));
        } else {
            l.values = {fortranReal(values.substr(29, 21))};
            EXPECT_EQ(values + "\n", reals(l.values[0]));
        }
        found.push_back(l);
    }
    return found;
}

TEST(DdaskrKrylovRun, InitialValueLineSearchPrintsByItsLevel) {
    for (const int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        KrylovRun r = indexOneRun(level);
        CaptureStdout();
        ASSERT_EQ(r.call(1.0), 4);
        const std::string output = GetCapturedStdout();
        EXPECT_EQ(r.y[0], 2.0);
        EXPECT_NEAR(r.y[1], 1.0, 1e-6);
        EXPECT_NEAR(r.yp[0], -1.0, 1e-4);
        const std::vector<SearchLine> lines = searchLines(output);
        if (level == 0) {
            EXPECT_TRUE(output.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().number, 926);
        if (level == 1) {
            for (const SearchLine& l : lines) EXPECT_EQ(l.number, 926);
            continue;
        }
        // Level 2: each search reads 921, 923, pairs of 924 and 925, then 926.
        const double steptol = std::pow(0x1p-52, 0.6667);
        std::size_t k = 0;
        while (k < lines.size()) {
            ASSERT_EQ(lines[k].number, 921);
            ASSERT_EQ(lines[k + 1].number, 923);
            // The smallest step length is STEPTOL / PNRM.
            EXPECT_NEAR(lines[k + 1].values[0] * lines[k].values[0], steptol, 1e-11 * steptol);
            k += 2;
            double lambda = 2.0;
            double f1new = 0.0;
            while (lines[k].number == 924) {
                EXPECT_EQ(lines[k].values[0], lambda / 2.0);  // halved from 1
                lambda = lines[k].values[0];
                ASSERT_EQ(lines[k + 1].number, 925);
                f1new = lines[k + 1].values[1];
                k += 2;
            }
            ASSERT_EQ(lines[k].number, 926);
            // The accepted norm is the one whose half square was printed last.
            EXPECT_NEAR(lines[k].values[0], std::sqrt(2.0 * f1new), 1e-12 * lines[k].values[0]);
            ++k;
        }
    }
}

}  // namespace
}  // namespace daskr
