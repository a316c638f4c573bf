// What a failed call leaves behind: Y and YPRIME that belong to the returned
// T, and work arrays from which a continuation call can go on.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ddaskr_fixture.h"

namespace daskr_test {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A residual routine that fails while the iteration matrix is formed by
// differences leaves Y and YPRIME as the initial-value calculation was given
// them (they are consistent already, so no attempt moves them).
TEST(DdaskrFailureState, InitialValuesFailingWhileTheMatrixIsFormedKeepTheGivenValues) {
    struct Case {
        const char* name;
        bool band;
        int failingCall;  // the residual call that fails, 0 for every perturbed point
        int ires;
    };
    const Case cases[] = {
        {"dense, IRES = -2 at the first difference", false, 2, -2},
        {"band, IRES = -2 at the first difference", true, 2, -2},
        {"dense, IRES = -1 at every difference", false, 0, -1},
    };
    const std::vector<double> y0 = {1.0, 0.5};
    const std::vector<double> yp0 = {-0.5, 0.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem p = indexOne();
        const auto consistent = p.residual;
        p.residual = [&p, &c, &y0, consistent](double t, const double* y, const double* yp, double* r) {
            const bool perturbed = y[0] != y0[0] || y[1] != y0[1];
            if (c.failingCall == 0 ? perturbed : p.residualCalls == c.failingCall) return c.ires;
            return consistent(t, y, yp, r);
        };
        Integration r(p, 0.0, y0, yp0);
        r.inf(11) = 1;
        r.iw(41) = 1;
        r.iw(42) = -1;
        if (c.band) {
            r.inf(6) = 1;
            r.iw(1) = 1;
            r.iw(2) = 1;
        }
        CaptureStdout();
        EXPECT_EQ(r.call(1.0), -12);
        GetCapturedStdout();
        EXPECT_EQ(r.y, y0);
        EXPECT_EQ(r.yp, yp0);
    }
}

}  // namespace
}  // namespace daskr_test
