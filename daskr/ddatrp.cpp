// ddatrp: the interpolating polynomial of the last BDF step and its
// derivative, evaluated from the modified divided differences in HIST.
#include <algorithm>

#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranMatrix;
using odepack::FortranVector;

// Evaluates Y and YPRIME at TOUT as sums over the history columns, weighting column j by c and by
// d, the derivative of c with respect to TOUT.
void ddatrp(double* tcur, double* tout, double* yout, double* ypout, int* neq, int* kold, double* hist,
            double* hsum) {
    const int n = *neq;
    if (n <= 0) return;
    const int q = *kold;
    const FortranMatrix<double> phi(hist, n, std::max(q, 0) + 1);
    const FortranVector<double> psi(hsum, kCoefCount);
    const FortranVector<double> y(yout, n);
    const FortranVector<double> yp(ypout, n);

    for (int i = 1; i <= n; ++i) {
        y(i) = phi(i, 1);
        yp(i) = 0.0;
    }
    const double delta = *tout - *tcur;
    double c = 1.0;
    double d = 0.0;
    double gamma = q >= 1 ? delta / psi(1) : 0.0;
    for (int j = 2; j <= q + 1; ++j) {
        // Product rule on c: d picks up the old c over psi(j-1). With q = 1 and TOUT - TCUR =
        // psi(1), c = 1 and d = 1/psi(1), so Y = phi1 + phi2.
        d = d * gamma + c / psi(j - 1);
        c = c * gamma;
        // Only a following column needs a new factor.
        if (j <= q) gamma = (delta + psi(j - 1)) / psi(j);
        for (int i = 1; i <= n; ++i) {
            y(i) += c * phi(i, j);
            yp(i) += d * phi(i, j);
        }
    }
}

}  // namespace daskr
