// The LSODA/LSODAR integrator as an object.
//
// One Lsoda_class holds everything of one problem: the callbacks, the options,
// the driver's work arrays and the state record. Nothing is static, so any
// number of objects may integrate at once on different threads; one object
// belongs to one caller at a time.
//
// Use: lsoda_initialize once per problem, then lsoda_integrate with istate 1
// for the first call and 2 (or 3) for continuations. rwork and iwork may be
// written between calls at the driver's input positions (rwork(1) is TCRIT).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lsoda_common_data.h"

namespace odepack {

class Lsoda_class;

// The object's callbacks receive the object itself (with its dynamic type)
// in front of the driver's arguments; all arguments by address. A negative
// ierr stops the integration call at once with istate -8.
using Lsoda_rhs = void (*)(Lsoda_class* self, int* neq, double* t, double* y, double* dydt, int* ierr);
using Lsoda_jac = void (*)(Lsoda_class* self, int* neq, double* t, double* y, int* ml, int* mu,
                           double* pd, int* nrowpd, int* ierr);
using Lsoda_root = void (*)(Lsoda_class* self, int* neq, double* t, double* y, int* ng, double* gvals,
                            int* ierr);

// The optional arguments of lsoda_initialize, in their order. Each is absent
// unless set; absent is not the same as zero (an absent iprint means 1, an
// absent mxstep 10000). A null procedure is absent.
struct Lsoda_init_options {
    std::optional<double> h0, hmax, hmin;
    std::optional<int> iprint, ixpr, mxstep, mxhnil, mxordn, mxords;
    Lsoda_jac jac = nullptr;
    std::optional<int> jt;
    Lsoda_root g = nullptr;
    std::optional<int> ng;
    std::optional<int> ml, mu;
};

class Lsoda_class {
public:
    Lsoda_class() = default;
    Lsoda_class(const Lsoda_class&) = default;  // deep: arrays and texts are duplicated
    Lsoda_class& operator=(const Lsoda_class&) = default;
    Lsoda_class(Lsoda_class&&) = default;
    Lsoda_class& operator=(Lsoda_class&&) = default;
    virtual ~Lsoda_class() = default;

    // Copies the statistics into each argument that is not null; changes nothing.
    void lsoda_info(double* h = nullptr, double* tcur = nullptr, double* tolsf = nullptr,
                    double* tsw = nullptr, int* nst = nullptr, int* nfe = nullptr, int* nje = nullptr,
                    int* nq = nullptr, int* imxer = nullptr, int* mcur = nullptr) const;

    // Advances the problem: y (neq values) and t in/out, toward tout, with a
    // scalar rtol and an atol of 1 or neq values; itask and istate as the
    // driver takes them. A negative istate leaves the reason in message.
    void lsoda_integrate(std::span<double> y, double& t, double tout, double rtol,
                         std::span<const double> atol, int itask, int& istate);

    // Prepares the object for a new problem: istate 1, or -3 with message set
    // on a bad combination of options. Reuses nothing but the allocations.
    void lsoda_initialize(Lsoda_rhs f, int neq, const Lsoda_init_options& options, int& istate);

    std::string message;                  // error text of the last failing call (empty = none)
    int neq = 0;                          // number of equations
    Lsoda_rhs f = nullptr;                // right-hand side
    int jt = 0;                           // Jacobian type for the driver (1, 2, 4, 5)
    Lsoda_jac jac = nullptr;              // Jacobian for jt 1 and 4
    int ng = 0;                           // number of root functions
    Lsoda_root g = nullptr;               // root functions
    std::vector<int> root_flags;          // per root: 1 rising, -1 falling, 0 none (after istate 3)
    std::vector<double> g_start;          // root-function values at the start of the last call
    int lrw = 0;                          // length of rwork
    std::vector<double> rwork;            // the driver's RWORK, rwork[i - 1] = RWORK(i)
    int liw = 0;                          // length of iwork
    std::vector<int> iwork;               // the driver's IWORK, iwork[i - 1] = IWORK(i)
    Lsoda_common_data common_data;        // the driver's state record
};

// The stop after a driver failure without a stored reason, which only a
// broken driver produces: one line beginning "Internal LSODA error." on
// standard output, then exit status 1.
[[noreturn]] void lsoda_internal_error();

}  // namespace odepack
