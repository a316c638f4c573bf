// The LSODA/LSODAR integrator object: option checks, work-array sizing and
// the calls of the drivers with callbacks bound to the object.
#include "odepack_mod.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "fortran_vector.h"
#include "lsoda_callbacks.h"
#include "lsoda_support.h"
#include "odepack.h"

namespace odepack {

namespace {

// The fixed part of both arrays; the arrays are never shorter, so the input
// positions exist even when the driver is about to refuse neq or ng.
constexpr std::int64_t kFixedLength = kRwWork - 1;

constexpr const char* kHaulted = "Integration was haulted in a user supplied subroutine by setting ierr < 0";

// The driver's callbacks: each reaches this object through its context and
// calls the object's procedure with the object in front.
void forwardF(void* ctx, int* neq, double* t, double* y, double* ydot, int* ierr) {
    auto* self = static_cast<Lsoda_class*>(ctx);
    if (self->f == nullptr) {
        *ierr = -1;
        return;
    }
    self->f(self, neq, t, y, ydot, ierr);
}

void forwardJac(void* ctx, int* neq, double* t, double* y, int* ml, int* mu, double* pd, int* nrowpd,
                int* ierr) {
    auto* self = static_cast<Lsoda_class*>(ctx);
    if (self->jac == nullptr) {
        *ierr = -1;
        return;
    }
    self->jac(self, neq, t, y, ml, mu, pd, nrowpd, ierr);
}

void forwardG(void* ctx, int* neq, double* t, double* y, int* ng, double* gout, int* ierr) {
    auto* self = static_cast<Lsoda_class*>(ctx);
    self->g(self, neq, t, y, ng, gout, ierr);  // forwarded only while g is set
}

}  // namespace

void lsoda_internal_error() {
    std::fputs("Internal LSODA error. The driver failed without giving a reason; please report this.\n",
               stdout);
    std::fflush(stdout);
    std::exit(1);
}

void Lsoda_class::lsoda_initialize(Lsoda_rhs f_, int neq_, const Lsoda_init_options& o, int& istate) {
    istate = 1;
    message.clear();
    auto refuse = [&](const char* text) {
        message = text;
        istate = -3;
    };

    neq = neq_;
    f = f_;

    if (o.ml.has_value() != o.mu.has_value()) {
        return refuse("lsoda_initialize: `ml` and `mu` must both be inputs");
    }
    const bool band = o.ml.has_value();
    if (o.jt) {
        if ((*o.jt == 1 || *o.jt == 4) && o.jac == nullptr) {
            return refuse("lsoda_initialize: if `jt` is 1 or 4, then `jac` must always be present");
        }
        if ((*o.jt == 4 || *o.jt == 5) && !band) {
            return refuse("lsoda_initialize: `jt` is 4 or 5, therefore, `ml` and `mu` must be inputs.");
        }
        jt = *o.jt;
        if (o.jac != nullptr) jac = o.jac;
    } else {
        jt = 2;
        if (o.jac != nullptr) {
            return refuse("lsoda_initialize: if `jac` is present, then `jt` must always be present");
        }
    }
    if (o.ng) {
        if (o.g == nullptr) return refuse("lsoda_initialize: `ng` is present but root function `g` is not.");
        g = o.g;
        ng = *o.ng;
        const auto count = static_cast<std::size_t>(std::max(ng, 0));
        root_flags.assign(count, 0);
        g_start.assign(count, 0.0);
    } else {
        if (o.g != nullptr) {
            return refuse("lsoda_initialize: Root function `g` is present but variable `ng` is not.");
        }
        ng = 0;
    }

    // Room for both methods with a full matrix, and for a band matrix of
    // 2 ml + mu + 1 rows under BDF, which is more when the band is wide. Band
    // widths the driver refuses add nothing: its own check reports them.
    const std::int64_t n64 = neq;
    std::int64_t perEquation = std::max<std::int64_t>(16, n64 + 9);
    if ((jt == 4 || jt == 5) && *o.ml >= 0 && *o.ml < neq && *o.mu >= 0 && *o.mu < neq) {
        perEquation = std::max<std::int64_t>(perEquation, 2 * std::int64_t{*o.ml} + *o.mu + 10);
    }
    const std::int64_t lrw64 = 22 + 3 * std::int64_t{ng} + n64 * perEquation;
    const std::int64_t liw64 = 20 + n64;
    constexpr std::int64_t kMaxLength = std::numeric_limits<int>::max();
    if (lrw64 > kMaxLength || liw64 > kMaxLength) {
        return refuse("lsoda_initialize: `neq` and `ng` need work arrays longer than the largest int32 length.");
    }
    lrw = static_cast<int>(lrw64);
    liw = static_cast<int>(liw64);
    rwork.assign(static_cast<std::size_t>(std::max(lrw64, kFixedLength)), 0.0);
    iwork.assign(static_cast<std::size_t>(std::max(liw64, kFixedLength)), 0);

    const FortranVector<double> rw(rwork.data(), static_cast<int>(rwork.size()));
    const FortranVector<int> iw(iwork.data(), static_cast<int>(iwork.size()));
    rw(kRwH0) = o.h0.value_or(0.0);
    rw(kRwHmax) = o.hmax.value_or(DBL_MAX);
    rw(kRwHmin) = o.hmin.value_or(0.0);

    if (o.iprint) {
        if (*o.iprint != 0 && *o.iprint != 1) return refuse("lsoda_initialize: `iprint` has an illegal value.");
        common_data.iprint = *o.iprint;
    } else {
        common_data.iprint = 1;
    }

    iw(kIwIxpr) = o.ixpr.value_or(0);
    iw(kIwMxstep) = o.mxstep.value_or(10000);
    iw(kIwMxhnil) = o.mxhnil.value_or(10);
    iw(kIwMxordn) = o.mxordn.value_or(12);
    iw(kIwMxords) = o.mxords.value_or(5);
    if (band) {
        iw(kIwMl) = *o.ml;
        iw(kIwMu) = *o.mu;
    }
}

void Lsoda_class::lsoda_integrate(std::span<double> y, double& t, double tout, double rtol,
                                  std::span<const double> atol, int itask, int& istate) {
    const LsodaF fwdF{&forwardF, this};
    const LsodaJac fwdJac{&forwardJac, this};
    const LsodaG fwdG{&forwardG, this};
    message.clear();
    common_data.message.clear();

    if (static_cast<std::int64_t>(y.size()) != neq) {
        message = "lsoda_integrate: `y` has the wrong dimension.";
        istate = -3;
        return;
    }
    int itol = 0;
    if (atol.size() == 1) {
        itol = 1;
    } else if (atol.size() == y.size()) {
        itol = 2;
    } else {
        message = "lsoda_integrate: `atol` can be size 1 or size neq.";
        istate = -3;
        return;
    }

    // The drivers take every argument by address; they read these copies, so
    // a callback cannot reach the object's own fields through them.
    int neqArg = neq;
    int iopt = 1;
    int lrwArg = lrw;
    int liwArg = liw;
    int jtArg = jt;
    double rtolArg = rtol;
    auto* atolArg = const_cast<double*>(atol.data());  // read only by the drivers

    if (g != nullptr) {
        int ngArg = ng;
        double tArg = t;
        int ierr = 0;
        // A first call with a NaN or infinite y goes straight to the driver,
        // which refuses it; g is not called with it.
        const bool refused =
            istate == 1 && !allFinite(y.data(), std::int64_t(y.size()));
        if (!refused) {
            g(this, &neqArg, &tArg, y.data(), &ngArg, g_start.data(), &ierr);
            // A value that is NaN or infinite stops the call as the driver's
            // root checks stop it.
            const bool finite =
                allFinite(g_start.data(), std::int64_t(g_start.size()));
            if (ierr < 0 || !finite) {
                message = kHaulted;
                istate = -8;
                return;
            }
        }
        dlsodar(fwdF, &neqArg, y.data(), &t, &tout, &itol, &rtolArg, atolArg, &itask, &istate, &iopt,
                rwork.data(), &lrwArg, iwork.data(), &liwArg, fwdJac, &jtArg, fwdG, &ngArg, root_flags.data(),
                common_data);
        if (istate == 3) {
            // Direction of each root, judged by the side the function came
            // from: its value at the start of the call, or, when it started
            // the call at zero (at the start of the problem, or at the root of
            // the last return), its value at the left end of the bracket that
            // held the root, which the driver leaves in G1. Zero there too
            // (a function that stays zero), the flag stays 1.
            const double* leftEnd = rwork.data() + (common_data.LG1 - 1);
            for (std::size_t i = 0; i < root_flags.size(); ++i) {
                if (root_flags[i] != 1) continue;
                const double from = g_start[i] != 0.0 ? g_start[i] : leftEnd[i];
                if (from > 0.0) root_flags[i] = -1;
            }
        }
    } else {
        dlsoda(fwdF, &neqArg, y.data(), &t, &tout, &itol, &rtolArg, atolArg, &itask, &istate, &iopt,
               rwork.data(), &lrwArg, iwork.data(), &liwArg, fwdJac, &jtArg, common_data);
    }

    if (istate >= 0) return;
    if (istate == -8) {
        message = kHaulted;
        return;
    }
    if (common_data.message.empty()) lsoda_internal_error();
    message = common_data.message;
}

void Lsoda_class::lsoda_info(double* h, double* tcur, double* tolsf, double* tsw, int* nst, int* nfe,
                             int* nje, int* nq, int* imxer, int* mcur) const {
    const Lsoda_common_data& s = common_data;
    if (h) *h = s.H;
    if (tcur) *tcur = s.TN;
    if (tolsf) *tolsf = rwork.size() >= kRwTolsf ? rwork[kRwTolsf - 1] : 0.0;
    if (tsw) *tsw = s.TSW;
    if (nst) *nst = s.NST;
    if (nfe) *nfe = s.NFE;
    if (nje) *nje = s.NJE;
    if (nq) *nq = s.NQ;
    if (imxer) *imxer = iwork.size() >= kIwImxer ? iwork[kIwImxer - 1] : 0;
    if (mcur) *mcur = s.METH;
}

}  // namespace odepack
