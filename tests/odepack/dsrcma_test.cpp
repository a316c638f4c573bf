// Save and restore of the state record through plain arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsrcma.h"

namespace odepack {
namespace {

struct Arrays {
    std::vector<double> r;
    std::vector<int> i;
};

Arrays distinct_values(int nr, int ni) {
    Arrays a{std::vector<double>(nr), std::vector<int>(ni)};
    for (int k = 0; k < nr; ++k) a.r[k] = 0.5 + k;
    for (int k = 0; k < ni; ++k) a.i[k] = 1000 + k;
    // Values whose bits a careless copy would change.
    a.r[3] = -0.0;
    a.r[7] = std::numeric_limits<double>::quiet_NaN();
    a.r[11] = std::numeric_limits<double>::denorm_min();
    return a;
}

using Routine = void (*)(double*, int*, int*, Lsoda_common_data&);

// Restoring distinct values and saving them again gives the same arrays bit
// for bit: every slot maps to a field of its own.
TEST(Dsrcma, RoundTripIsBitExact) {
    struct Case {
        Routine routine;
        int nr, ni;
    } cases[] = {{dsrcma, kDsrcmaReals, kDsrcmaInts}, {dsrcar, kDsrcarReals, kDsrcarInts}};
    for (const Case& c : cases) {
        const Arrays in = distinct_values(c.nr, c.ni);
        Arrays work = in;
        Lsoda_common_data state;
        state.iprint = 1;
        state.message = "kept";
        state.ierr = -4;
        int restore = 2, save = 1;
        c.routine(work.r.data(), work.i.data(), &restore, state);
        EXPECT_EQ(state.iprint, 1);
        EXPECT_EQ(state.message, "kept");
        EXPECT_EQ(state.ierr, -4);

        Arrays out{std::vector<double>(c.nr, 9e9), std::vector<int>(c.ni, -1)};
        c.routine(out.r.data(), out.i.data(), &save, state);
        EXPECT_EQ(std::memcmp(out.r.data(), in.r.data(), sizeof(double) * c.nr), 0) << c.nr;
        EXPECT_EQ(out.i, in.i);
    }
}

// Where a few fields sit in the arrays.
TEST(Dsrcma, FieldPositions) {
    Lsoda_common_data s;
    s.CONIT = 1;
    s.EL[1] = 2;
    s.ELCO[2][3] = 3;   // ELCO(3,2)
    s.HOLD = 4;
    s.TESCO[5][2] = 5;  // TESCO(2,5)
    s.UROUND = 6;
    s.TSW = 7;
    s.CM2[5] = 8;
    s.PDNORM = 9;
    s.ALPHA = 10;
    s.TOUTC = 11;
    s.INIT = 1;
    s.LYH = 2;
    s.NQU = 3;
    s.INSUFR = 4;
    s.MXORDS = 5;
    s.LG0 = 6;
    s.NGE = 7;

    std::vector<double> r(kDsrcarReals, 0.0);
    std::vector<int> iv(kDsrcarInts, 0);
    int save = 0;
    dsrcar(r.data(), iv.data(), &save, s);
    const std::pair<int, double> reals[] = {
        {0, 1}, {2, 2}, {2 + 13 + 13 + 2, 3}, {2 + 13 + 156, 4}, {2 + 13 + 156 + 2 + 12 + 1, 5},
        {217, 6}, {218, 7}, {219 + 12 + 4, 8}, {239, 9}, {240, 10}, {244, 11}};
    for (auto [pos, value] : reals) EXPECT_EQ(r[pos], value) << pos;
    const std::pair<int, int> ints[] = {{0, 1}, {19, 2}, {36, 3}, {37, 4}, {45, 5}, {46, 6}, {54, 7}};
    for (auto [pos, value] : ints) EXPECT_EQ(iv[pos], value) << pos;

    // dsrcma stops before the root-finding part.
    std::vector<double> r2(kDsrcarReals, -1.0);
    std::vector<int> i2(kDsrcarInts, -1);
    dsrcma(r2.data(), i2.data(), &save, s);
    EXPECT_EQ(r2[239], 9.0);
    EXPECT_EQ(r2[240], -1.0);
    EXPECT_EQ(i2[45], 5);
    EXPECT_EQ(i2[46], -1);
}

}  // namespace
}  // namespace odepack
