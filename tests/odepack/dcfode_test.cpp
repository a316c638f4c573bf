// Method coefficients against exact fractions computed here from the
// definitions of the Adams-Moulton and BDF correctors.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "dcfode.h"

namespace odepack {
namespace {

// Exact rational arithmetic, wide enough for order 12.
struct Rational {
    // Exact fractions kept reduced with a positive denominator; the __int128 fields hold products
    // of two long long values before reduction.
    __int128 num = 0, den = 1;
    Rational(long long n = 0, long long d = 1) : num(n), den(d) { reduce(); }
    // Builds from __int128 parts directly, so sums and products wider than long long reach reduce
    // intact.
    static Rational make(__int128 n, __int128 d) {
        Rational r;
        r.num = n;
        r.den = d;
        r.reduce();
        return r;
    }
    // Moves the sign to the numerator and divides out the Euclidean gcd of |num| and den; 0/5
    // gives a = 5 and becomes 0/1.
    void reduce() {
        if (den < 0) num = -num, den = -den;
        __int128 a = num < 0 ? -num : num, b = den;
        while (b != 0) {
            __int128 t = a % b;
            a = b;
            b = t;
        }
        if (a > 1) num /= a, den /= a;
    }
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};
Rational operator+(Rational a, Rational b) { return Rational::make(a.num * b.den + b.num * a.den, a.den * b.den); }
Rational operator*(Rational a, Rational b) { return Rational::make(a.num * b.num, a.den * b.den); }
Rational operator/(Rational a, Rational b) { return Rational::make(a.num * b.den, a.den * b.num); }

long long factorial(int k) { return k <= 1 ? 1 : k * factorial(k - 1); }

// Coefficients c(1..) of prod_{m=1}^{count} (x + m), c(i) multiplying x^(i-1).
std::vector<long long> shifted_product(int count) {
    // Each factor x + m adds m times the old coefficient in place and shifts it up one power;
    // count 2 goes {1} to {1, 1} to {2, 3, 1}, that is x^2 + 3x + 2.
    std::vector<long long> c = {0, 1};  // index 0 unused
    for (int m = 1; m <= count; ++m) {
        std::vector<long long> next(c.size() + 1, 0);
        for (std::size_t i = 1; i < c.size(); ++i) {
            next[i] += m * c[i];
            next[i + 1] += c[i];
        }
        c = next;
    }
    return c;
}

// Integral over [-1, 0] of x^p.
Rational monomial_integral(int p) { return Rational(p % 2 == 0 ? 1 : -1, p + 1); }

// Rows are the order q and are indexed from 1 like the columns, so row 0 and column 0 are never
// read.
struct Tables {
    double elco[13][14];
    double tesco[13][4];
};

// Marks every entry beforehand so that entries dcfode must leave alone can be checked exactly.
constexpr double kSentinel = -12345.0;

Tables run_dcfode(int meth) {
    Tables t;
    for (auto& col : t.elco)
        for (double& x : col) x = kSentinel;
    for (auto& col : t.tesco)
        for (double& x : col) x = kSentinel;
    dcfode(&meth, t.elco, t.tesco);
    return t;
}

// Relative tolerance 1e-14, taken as absolute when |want| is below 1.
void expect_close(double got, Rational want, const char* what, int q, int i) {
    const double w = want.value();
    EXPECT_NEAR(got, w, 1e-14 * std::max(1.0, std::fabs(w))) << what << "(" << i << "," << q << ")";
}

TEST(Dcfode, AdamsEveryOrder) {
    for (int meth : {1, 0, 7}) {  // any value other than 2 selects Adams
        const Tables t = run_dcfode(meth);
        // Order 1: explicit values.
        EXPECT_EQ(t.elco[1][1], 1.0);
        EXPECT_EQ(t.elco[1][2], 1.0);
        EXPECT_EQ(t.tesco[1][1], 0.0);
        EXPECT_EQ(t.tesco[1][2], 2.0);
        EXPECT_EQ(t.tesco[2][1], 1.0);
        EXPECT_EQ(t.tesco[12][3], 0.0);
        // For order q the Adams polynomial is p(x) = (x+1)...(x+q-1); pint and xpin are its
        // integrals over [-1, 0] with weights 1 and -x. For q = 2, p = x + 1 gives pint = 1/2 and
        // the trapezoidal coefficients 1/2, 1, 1/2.
        for (int q = 2; q <= 12; ++q) {
            const std::vector<long long> c = shifted_product(q - 1);
            const Rational inv_qm1_fact(1, factorial(q - 1));
            Rational pint, xpin;
            for (int i = 1; i <= q; ++i) {
                pint = pint + Rational(c[i]) * monomial_integral(i - 1);
                xpin = xpin + Rational(-c[i]) * monomial_integral(i);  // -x p(x)
            }
            expect_close(t.elco[q][1], pint * inv_qm1_fact, "ELCO", q, 1);
            EXPECT_EQ(t.elco[q][2], 1.0);
            for (int i = 2; i <= q; ++i)
                expect_close(t.elco[q][i + 1], Rational(c[i]) * inv_qm1_fact / Rational(i), "ELCO", q, i + 1);
            // For q = 2, xpin = 1/2 - 1/3 = 1/6 and g = 1/12, so tesco[2][2] and tesco[1][3] must
            // both be 12.
            const Rational g = xpin / Rational(factorial(q));
            expect_close(t.tesco[q][2], Rational(1) / g, "TESCO", q, 2);
            expect_close(t.tesco[q - 1][3], Rational(1) / g, "TESCO", q - 1, 3);
            if (q < 12) expect_close(t.tesco[q + 1][1], Rational(1) / (g * Rational(factorial(q + 1))), "TESCO", q + 1, 1);
            // Columns above q + 1 do not belong to order q and must keep the sentinel.
            for (int i = q + 2; i <= 13; ++i) EXPECT_EQ(t.elco[q][i], kSentinel);
        }
    }
}

// For BDF order q the polynomial is (x+1)...(x+q), scaled so its linear coefficient is 1; for q =
// 2 the coefficients 2, 3, 1 give 2/3, 1, 1/3, and with l0 = 2/3 tesco is 1, 4.5 and 6.
TEST(Dcfode, BdfEveryOrder) {
    const Tables t = run_dcfode(2);
    for (int q = 1; q <= 5; ++q) {
        const std::vector<long long> c = shifted_product(q);
        for (int i = 1; i <= q + 1; ++i) expect_close(t.elco[q][i], Rational(c[i], c[2]), "ELCO", q, i);
        const Rational l0(c[1], c[2]);
        expect_close(t.tesco[q][1], Rational(1, factorial(q - 1)), "TESCO", q, 1);
        expect_close(t.tesco[q][2], Rational(q + 1) / l0, "TESCO", q, 2);
        expect_close(t.tesco[q][3], Rational(q + 2) / l0, "TESCO", q, 3);
    }
    // Orders 6..12 belong to no BDF method and stay untouched.
    for (int q = 6; q <= 12; ++q) {
        EXPECT_EQ(t.elco[q][1], kSentinel);
        EXPECT_EQ(t.tesco[q][2], kSentinel);
    }
}

// Reference values known by hand.
TEST(Dcfode, KnownMethods) {
    const Tables adams = run_dcfode(1);
    const double adams3[] = {5.0 / 12, 1.0, 3.0 / 4, 1.0 / 6};
    for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(adams.elco[3][i], adams3[i - 1]);
    EXPECT_DOUBLE_EQ(adams.tesco[3][2], 24.0);
    // Order 2 is the trapezoidal rule.
    EXPECT_DOUBLE_EQ(adams.elco[2][1], 0.5);
    EXPECT_DOUBLE_EQ(adams.elco[2][3], 0.5);

    const Tables bdf = run_dcfode(2);
    const double bdf2[] = {2.0 / 3, 1.0, 1.0 / 3};
    for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(bdf.elco[2][i], bdf2[i - 1]);
    EXPECT_DOUBLE_EQ(bdf.tesco[2][1], 1.0);
    EXPECT_DOUBLE_EQ(bdf.tesco[2][2], 4.5);
    EXPECT_DOUBLE_EQ(bdf.tesco[2][3], 6.0);
    const double bdf3[] = {6.0 / 11, 1.0, 6.0 / 11, 1.0 / 11};
    for (int i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(bdf.elco[3][i], bdf3[i - 1]);
    // Order 1 is backward Euler.
    EXPECT_EQ(bdf.elco[1][1], 1.0);
    EXPECT_EQ(bdf.elco[1][2], 1.0);
}

// sm1 is indexed by order from 1 and compared exactly against each listed value.
TEST(Dcfode, StabilityBoundTable) {
    const double expected[] = {0.5, 0.575, 0.55, 0.45, 0.35, 0.25, 0.20, 0.15, 0.10, 0.075, 0.050, 0.025};
    for (int q = 1; q <= 12; ++q) EXPECT_EQ(sm1[q], expected[q - 1]);
}

}  // namespace
}  // namespace odepack
