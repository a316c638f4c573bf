// The first call refuses work arrays shorter than the problem needs before
// it reads or writes anything beyond their declared lengths: the cells behind
// LRW and LIW keep what the caller left there. A continuation call with such
// arrays is refused the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kGuard = 256;
constexpr double kRealSentinel = -7.25e77;
constexpr int kIntSentinel = -424242;

void decayResidual(double*, double* y, double* yp, double*, double* r, int*, double* ruser, int*) {
    const int n = static_cast<int>(*ruser);
    for (int i = 0; i < n; ++i) r[i] = yp[i] + y[i];
}

void identityPsol(int*, double*, double*, double*, double*, double*, double*, double*, double*, int*, double*,
                  double*, int* ier, double*, int*) {
    *ier = 0;
}

struct LengthCase {
    const char* name;
    int neq;
    bool krylov;
    int info11;      // consistent initial values wanted
    int lenwp;       // IWORK(27), Krylov only
    int leniwp;      // IWORK(28), Krylov only
    int lrw;         // declared lengths
    int liw;
    int message;     // 4 (RWORK) or 5 (IWORK)
    int needed;      // I1 of the message
    int nextMessage;  // of a continuation call with the same arrays
    int nextNeeded;
};

std::string lengthMessage(int message, int needed, int lrw, int liw) {
    return message == 4 ? line("DASKR--  RWORK LENGTH NEEDED, LENRW (=I1), EXCEEDS LRW (=I2)") + ints(needed, lrw)
                        : line("DASKR--  IWORK LENGTH NEEDED, LENIW (=I1), EXCEEDS LIW (=I2)") + ints(needed, liw);
}

TEST(DdaskrWorkLength, ShortArraysAreRefusedWithoutTouchingCellsBeyondThem) {
    const LengthCase cases[] = {
        // A negative preconditioner length would shrink the need below the
        // storage the method uses.
        {"negative real preconditioner length", 20, true, 0, -150, 0, 311, 40, 4, kIntMax, 4, kIntMax},
        {"negative integer preconditioner length", 20, true, 1, 0, -15, 461, 45, 5, kIntMax, 5, kIntMax},
        // A dense matrix of 46341^2 elements needs more than an int holds.
        {"need beyond an int", 46341, false, 0, 0, 0, kIntMax, 40, 4, kIntMax, 5, 40 + 46341},
        // Arrays too short for the fixed positions, with the defaults of the
        // initial-value calculation to store.
        {"arrays shorter than the fixed positions", 2, false, 1, 0, 0, 8, 10, 4, 82, 5, 40},
        {"real array shorter than the fixed positions", 2, false, 0, 0, 0, 8, 44, 4, 82, 4, 82},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int rcells = std::min(c.lrw, 1000);
        const int icells = std::min(c.liw, 1000);
        std::vector<double> rwork(rcells + kGuard, kRealSentinel);
        std::vector<int> iwork(icells + kGuard, kIntSentinel);
        std::fill(rwork.begin(), rwork.begin() + rcells, 0.0);
        std::fill(iwork.begin(), iwork.begin() + icells, 0);
        if (c.krylov) {
            iwork[26] = c.lenwp;
            iwork[27] = c.leniwp;
        }
        int info[20] = {};
        info[10] = c.info11;
        info[11] = c.krylov ? 1 : 0;
        int neq = c.neq;
        double t = 0.0;
        double tout = 1.0;
        std::vector<double> y(neq, 1.0);
        std::vector<double> yp(neq, -1.0);
        double rtol = 1e-6;
        double atol = 1e-8;
        int idid = 0;
        int lrw = c.lrw;
        int liw = c.liw;
        double ruser = neq;
        int iuser = 0;
        int nrt = 0;
        int rootflags = 0;

        CaptureStdout();
        daskr::ddaskr(decayResidual, &neq, &t, y.data(), yp.data(), &tout, info, &rtol, &atol, &idid, rwork.data(),
                      &lrw, iwork.data(), &liw, &ruser, &iuser, nullptr, identityPsol, nullptr, &nrt, &rootflags);
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(idid, -33);
        EXPECT_EQ(info[0], -1);
        EXPECT_EQ(t, 0.0);
        EXPECT_EQ(out, lengthMessage(c.message, c.needed, c.lrw, c.liw));
        EXPECT_TRUE(std::all_of(rwork.begin() + rcells, rwork.end(), [](double v) { return v == kRealSentinel; }));
        EXPECT_TRUE(std::all_of(iwork.begin() + icells, iwork.end(), [](int v) { return v == kIntSentinel; }));

        // Continuing the refused problem is refused by the lengths as well,
        // before anything beyond them is read.
        info[0] = 1;
        CaptureStdout();
        daskr::ddaskr(decayResidual, &neq, &t, y.data(), yp.data(), &tout, info, &rtol, &atol, &idid, rwork.data(),
                      &lrw, iwork.data(), &liw, &ruser, &iuser, nullptr, identityPsol, nullptr, &nrt, &rootflags);
        EXPECT_EQ(idid, -33);
        EXPECT_EQ(GetCapturedStdout(), lengthMessage(c.nextMessage, c.nextNeeded, c.lrw, c.liw));
        EXPECT_EQ(t, 0.0);
        EXPECT_TRUE(std::all_of(rwork.begin() + rcells, rwork.end(), [](double v) { return v == kRealSentinel; }));
        EXPECT_TRUE(std::all_of(iwork.begin() + icells, iwork.end(), [](int v) { return v == kIntSentinel; }));
    }
}

}  // namespace
}  // namespace daskr_test
