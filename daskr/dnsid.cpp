// The Newton iteration of the direct method's initial-value calculation
// (dnsid), its line search (dlinsd) and the solved residual norm (dfnrmd).

#include <algorithm>
#include <cmath>

#include "ddaskr_initial.h"
#include "ddaskr_line_search.h"
#include "ddaskr_newton.h"
#include "ddaskr_step.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

using odepack::FortranVector;

namespace {

// The largest relative change of a component with constraint code +-2 in
// one Newton step.
constexpr double kRelaxfac = 0.4;

// The weighted norm of v, scaled to a change of YPRIME over the time scale
// when one is given.
double scaledNorm(int* neq, double* v, double* wt, double timescale, double matcoef) {
    double norm = ddwnrm(neq, v, wt, nullptr, nullptr);
    if (timescale > 0.0) norm *= timescale * std::abs(matcoef);
    return norm;
}

}  // namespace

void dnsid(double* tcur, double* y, double* yprime, int* neq, int* icoption, int* varkind,
           DdaskrResidual residual, double* wt, double* ruser, int* iuser, double* resval, double* trialstep,
           double* ytrial, double* yptrial, double* wmat, int* iwork, double* matcoef, double* timescale,
           double* ictol, double* ratemx, int* maxiter, double* steptol, int* constrflag, int* constrcode,
           int* result) {
    FortranVector<int> iw(iwork, kIwIcnosearch);
    const int n = *neq;
    int icnosearch = iw(kIwIcnosearch);
    double relaxfac = kRelaxfac;
    int ires = 0;

    // 1. The Newton step P (in RESVAL) and the norm at the given values.
    dslvd(neq, resval, wmat, iwork);
    double pnrm = ddwnrm(neq, resval, wt, ruser, iuser);
    double fnrm = pnrm;
    if (*timescale > 0.0) fnrm = pnrm * *timescale * std::abs(*matcoef);
    if (fnrm <= *ictol) return;

    for (int m = 0;;) {
        // 2. One damped step.
        iw(kIwNni) += 1;
        const double oldfnrm = fnrm;
        int lineResult = 0;
        dlinsd(neq, y, tcur, yprime, matcoef, timescale, resval, &pnrm, wt, &icnosearch, steptol, &lineResult,
               residual, &ires, wmat, iwork, &fnrm, icoption, varkind, trialstep, ytrial, yptrial, constrflag,
               constrcode, &relaxfac, ruser, iuser);

        // 3. The line search found no step.
        if (lineResult != 0) {
            *result = ires < -1 ? -1 : 3;
            return;
        }
        // 4. Converged.
        if (fnrm <= *ictol) return;

        // 5. The iteration limit.
        ++m;
        if (m >= *maxiter) {
            *result = fnrm / oldfnrm <= *ratemx ? 1 : 2;
            return;
        }
        // 6. The next Newton step is the solved residual at the new point.
        std::copy(trialstep, trialstep + n, resval);
        pnrm = fnrm;
    }
}

void dlinsd(int* neq, double* y, double* tcur, double* yprime, double* matcoef, double* timescale, double* p,
            double* pnrm, double* wt, int* icnosearch, double* steptol, int* result, DdaskrResidual residual,
            int* ires, double* wmat, int* iwork, double* fnrm, int* icoption, int* varkind, double* trialstep,
            double* ytrial, double* yptrial, int* constrflag, int* constrcode, double* relaxfac, double* ruser,
            int* iuser) {
    FortranVector<int> iw(iwork, kIwIcnosearch);
    const LineSearchArgs args{neq,       y,        yprime,   matcoef,     p,         pnrm,
                              *icnosearch, *steptol, iw(kIwIcprint), fnrm, icoption, varkind,
                              ytrial,    yptrial,  *constrflag, constrcode, relaxfac};
    *result = searchLine(kDlinsdTexts, args, [&](double& norm) {
        dfnrmd(neq, ytrial, tcur, yptrial, trialstep, matcoef, timescale, wt, residual, ires, &norm, wmat, iwork,
               ruser, iuser);
        iw(kIwNre) += 1;
        return *ires == 0;
    });
}

void dfnrmd(int* neq, double* y, double* tcur, double* yprime, double* r, double* matcoef, double* timescale,
            double* wt, DdaskrResidual residual, int* ires, double* fnorm, double* wmat, int* iwork, double* ruser,
            int* iuser) {
    *ires = 0;
    residual(tcur, y, yprime, matcoef, r, ires, ruser, iuser);
    if (*ires < 0) return;
    dslvd(neq, r, wmat, iwork);
    *fnorm = scaledNorm(neq, r, wt, *timescale, *matcoef);
}

}  // namespace daskr
