#include "dsolsy.h"

#include "fortran_vector.h"
#include "lapack_lu.h"
#include "lsoda_work_layout.h"

namespace odepack {

void dsolsy(double* wm, int* iwm, double* x, double* /*tem*/, Lsoda_common_data& state) {
    state.IERSL = 0;
    const int n = state.N;
    const int nrhs = 1;
    FortranVector<int> iw(iwm, kIwmPivots - 1 + n);
    int info = 0;
    // A singular matrix was already reported by dprja, after which the step
    // core does not solve, so info is not examined.
    if (state.MITER == 4 || state.MITER == 5) {
        const int ml = iw(kIwmMl), mu = iw(kIwmMu);
        const int meband = 2 * ml + mu + 1;
        FortranVector<double> w(wm, meband * n + kWmMatrix - 1);
        dgbtrs_("N", &n, &ml, &mu, &nrhs, w.at(kWmMatrix), &meband, iw.at(kIwmPivots), x, &n,
                &info, 1);
    } else {
        FortranVector<double> w(wm, n * n + kWmMatrix - 1);
        dgetrs_("N", &n, &nrhs, w.at(kWmMatrix), &n, iw.at(kIwmPivots), x, &n, &info, 1);
    }
}

}  // namespace odepack
