#include "dintdy.h"

#include <cmath>
#include <string_view>

#include "daux.h"
#include "fortran_vector.h"
#include "time_direction.h"

namespace odepack {

namespace {

// Prints one line of an interpolation diagnostic (80-character buffer, level 0).
void report(std::string_view text, int nerr, int ni, int i1, int nr, double r1, double r2) {
    FixedText<80> msg(text);
    int nmes = static_cast<int>(text.size()), level = 0, i2 = 0;
    xerrwd(msg, &nmes, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2);
}

// (first) * (first+1) * ... * last, 1 for an empty range.
long long integer_product(int first, int last) {
    long long p = 1;
    for (int j = first; j <= last; ++j) p *= j;
    return p;
}

}  // namespace

void dintdy(double* t, int* k, double* yh, int* nyh, double* dky, int* iflag,
            Lsoda_common_data& state) {
    *iflag = 0;
    const int kk = *k, nq = state.NQ, l = state.L, n = state.N, ldyh = *nyh;
    if (kk < 0 || kk > nq) {
        if (state.iprint == 1) report("DINTDY-  K (=I1) illegal", 1, 1, kk, 0, 0.0, 0.0);
        *iflag = -1;
        return;
    }

    // The last step, widened at its old end by the roundoff slack. Written so
    // that a NaN time is refused too.
    const double tn = state.TN, hu = state.HU;
    const double tp = tn - hu - 100.0 * state.UROUND * std::copysign(std::fabs(tn) + std::fabs(hu), hu);
    const double tt = *t;
    if (!(signOfProduct(tt - tp, tt - tn) <= 0.0)) {
        if (state.iprint == 1) {
            report("DINTDY-  T (=R1) illegal", 2, 0, 0, 1, tt, 0.0);
            report("      T not in interval TCUR - HU (= R1) to TCUR (=R2)", 2, 0, 0, 2, tp, tn);
        }
        *iflag = -2;
        return;
    }

    // Horner evaluation of the k-th derivative of
    // sum_j YH(., j+1) * ((t - TN) / H)^j over j = NQ down to k.
    // The factor of column j+1 is j!/(j-k)!, an empty product (1) for k = 0.
    FortranVector<double> out(dky, n);
    FortranMatrix<double> hist(yh, ldyh, l);
    const double s = (tt - tn) / state.H;
    double c = static_cast<double>(integer_product(l - kk, nq));
    for (int i = 1; i <= n; ++i) out(i) = c * hist(i, l);
    for (int j = nq - 1; j >= kk; --j) {
        c = static_cast<double>(integer_product(j + 1 - kk, j));
        for (int i = 1; i <= n; ++i) out(i) = c * hist(i, j + 1) + s * out(i);
    }
    if (kk == 0) return;
    double hk = 1.0;
    for (int j = 0; j < kk; ++j) hk *= state.H;
    const double r = 1.0 / hk;
    for (int i = 1; i <= n; ++i) out(i) *= r;
}

}  // namespace odepack
