// Interpolation from a Nordsieck array built from known polynomials. The data
// are chosen so that every intermediate value is a short dyadic fraction:
// the interpolation must then be exact.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dintdy.h"

namespace odepack {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr int kN = 3;
constexpr int kNq = 4;

// Integer coefficients a[c][m] of component c's polynomial in t (degree kNq).
const long long kCoeff[kN][kNq + 1] = {
    {3, -2, 5, 1, -1},
    {0, 7, 0, -3, 2},
    {-4, 1, 1, 1, 1},
};

long long binomial(int m, int j) {
    long long b = 1;
    for (int k = 1; k <= j; ++k) b = b * (m - j + k) / k;
    return b;
}

// p_c^(k)(t) / k! = sum_m a_m C(m,k) t^(m-k): integer coefficients, exact in
// double for dyadic t.
double scaled_derivative(int c, int k, double t) {
    double sum = 0, power = 1;
    for (int m = k; m <= kNq; ++m) {
        sum += static_cast<double>(kCoeff[c][m] * binomial(m, k)) * power;
        power *= t;
    }
    return sum;
}

double derivative(int c, int k, double t) {
    double fact = 1;
    for (int j = 2; j <= k; ++j) fact *= j;
    return fact * scaled_derivative(c, k, t);
}

struct History {
    double tn, h, hu;
    std::vector<double> yh;  // kN rows, kNq + 1 columns: H^j / j! p^(j)(TN)
    Lsoda_common_data state;

    History(double tn_, double h_, double hu_) : tn(tn_), h(h_), hu(hu_), yh(kN * (kNq + 1)) {
        for (int j = 0; j <= kNq; ++j) {
            const double hj = std::pow(h, j);  // a power of two: exact
            for (int c = 0; c < kN; ++c) yh[c + j * kN] = hj * scaled_derivative(c, j, tn);
        }
        state.N = kN;
        state.NQ = kNq;
        state.L = kNq + 1;
        state.TN = tn;
        state.H = h;
        state.HU = hu;
        state.UROUND = kEps;
    }

    int call(double t, int k, std::vector<double>& dky) {
        int iflag = 99, nyh = kN;
        dky.assign(kN, -777.0);
        dintdy(&t, &k, yh.data(), &nyh, dky.data(), &iflag, state);
        return iflag;
    }

    double tp() const {
        return tn - hu - 100.0 * kEps * std::copysign(std::fabs(tn) + std::fabs(hu), hu);
    }
};

TEST(Dintdy, ExactForEveryDerivativeInsideTheLastStep) {
    // Forward and backward integration; H differs from HU after a step change.
    const History cases[] = {{2.0, 0.5, 0.5}, {2.0, 0.25, 0.5}, {-1.0, -0.25, -0.5}};
    for (History hist : cases) {
        for (double frac : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const double t = hist.tn - frac * hist.hu;
            for (int k = 0; k <= kNq; ++k) {
                std::vector<double> dky;
                ASSERT_EQ(hist.call(t, k, dky), 0);
                for (int c = 0; c < kN; ++c)
                    EXPECT_EQ(dky[c], derivative(c, k, t)) << "t " << t << " k " << k << " c " << c;
            }
        }
        // The old end of the interval is widened by the roundoff slack.
        std::vector<double> dky;
        EXPECT_EQ(hist.call(hist.tp(), 0, dky), 0);
        EXPECT_EQ(hist.call(hist.tn - hist.hu, 1, dky), 0);
    }
}

TEST(Dintdy, AtTnAndAtTheTopOrder) {
    History hist(2.0, 0.5, 0.5);
    std::vector<double> dky;
    ASSERT_EQ(hist.call(hist.tn, 0, dky), 0);
    for (int c = 0; c < kN; ++c) EXPECT_EQ(dky[c], hist.yh[c]);  // YH(:, 1) itself
    // K = NQ: NQ! * YH(:, NQ+1) / H^NQ wherever t lies.
    for (double t : {2.0, 1.75, 1.5}) {
        ASSERT_EQ(hist.call(t, kNq, dky), 0);
        for (int c = 0; c < kN; ++c) EXPECT_EQ(dky[c], 24.0 * hist.yh[c + kNq * kN] / std::pow(0.5, kNq));
    }
}

TEST(Dintdy, RefusesOrderAndTimeOutsideTheLastStep) {
    History hist(2.0, 0.5, 0.5);
    const std::vector<double> untouched(kN, -777.0);
    struct Case {
        double t;
        int k;
        int iflag;
    } cases[] = {
        {2.0, -1, -1},
        {2.0, kNq + 1, -1},
        {std::nextafter(2.0, 3.0), 0, -2},             // beyond TN, however little
        {std::nextafter(hist.tp(), 0.0), 0, -2},       // before the widened old end
        {std::numeric_limits<double>::quiet_NaN(), 0, -2},
        {5.0, 1, -2},
    };
    for (const Case& c : cases) {
        std::vector<double> dky;
        testing::internal::CaptureStdout();
        EXPECT_EQ(hist.call(c.t, c.k, dky), c.iflag) << c.t << " " << c.k;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // iprint 0: silent
        EXPECT_EQ(dky, untouched);
    }
    // Backward integration: t beyond TN means below it.
    History back(-1.0, -0.25, -0.5);
    std::vector<double> dky;
    EXPECT_EQ(back.call(std::nextafter(-1.0, -2.0), 0, dky), -2);
    EXPECT_EQ(back.call(-0.5 + 1e-3, 0, dky), -2);
}

std::string line80(const std::string& text) {
    std::string line = " " + text;
    line.resize(81, ' ');
    return line + "\n";
}

TEST(Dintdy, MessagesWhenPrinting) {
    History hist(1.0, 0.5, 0.5);
    hist.state.iprint = 1;
    std::vector<double> dky;

    testing::internal::CaptureStdout();
    EXPECT_EQ(hist.call(1.0, kNq + 1, dky), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line80("DINTDY-  K (=I1) illegal") + "      In above message,  I1 =         5\n");

    // TP = 0.5 - 100 * UROUND * 1.5, which rounds to 0.5 in 13 digits.
    testing::internal::CaptureStdout();
    EXPECT_EQ(hist.call(1.25, 0, dky), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              line80("DINTDY-  T (=R1) illegal") +
                  "      In above message,  R1 =  0.1250000000000D+01\n" +
                  line80("      T not in interval TCUR - HU (= R1) to TCUR (=R2)") +
                  "      In above,  R1 =  0.5000000000000D+00   R2 =  0.1000000000000D+01\n");
}

}  // namespace
}  // namespace odepack
