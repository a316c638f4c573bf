// The bridge between the runtime and the LSODA object.
//
// kalmo_lsodar_integrate_c creates one LSODA object per call, initialises it
// once and advances it one internal step at a time to t1 (never beyond), so
// that every accepted step is counted and can be traced. Nothing survives
// the call; calls on different threads are independent.
#pragma once

#include "kalmo_model_solver.h"
#include "odepack_mod.h"

// Bridge statuses besides the object's own negative istate values.
inline constexpr int kKalmoLsodarSuccess = 2;
inline constexpr int kKalmoLsodarExcessiveWork = -1;   // the bridge's step limit was reached
inline constexpr int kKalmoLsodarIllegalInput = -3;    // bad arguments or step limits
inline constexpr int kKalmoLsodarNoProgress = -4;      // t stopped moving forward
inline constexpr int kKalmoLsodarNonFinite = -8;       // the derivative or the final state not finite
inline constexpr int kKalmoLsodarNoMemory = -10;       // working storage could not be allocated

// Accepted steps after which the bridge gives up with -1: the object takes one
// step per call, so its own per-call limit can never act.
inline constexpr int kKalmoLsodarMaxSteps = 1000000;

// The LSODA object of the bridge: the object plus the model's derivative and
// its user pointer (both null in a fresh object).
class Kalmo_lsodar_class : public odepack::Lsoda_class {
public:
    KalmoModelSolverDerivative rhs = nullptr;
    void* user = nullptr;
};

// The object's right-hand side: calls rhs(t, y, neq, dydt, user) of a
// Kalmo_lsodar_class; ierr 0 when every derivative is finite, else -1 (also
// for an object of another type, without rhs or with a y that is not finite,
// which is not handed to rhs).
void rhs_bridge(odepack::Lsoda_class* self, int* neq, double* t, double* y, double* dydt, int* ierr);

// One root function that is always 1: the object then runs the LSODAR
// driver, and never reports a root.
void dummy_root(odepack::Lsoda_class* self, int* neq, double* t, double* y, int* ng, double* gvals, int* ierr);

extern "C" {

// Integrates y' = rhs(t, y) from (t0, y0) to t1 into yout (n values).
// Tolerances: rtol (1e-6 when not finite and positive) for both the relative
// and the absolute tolerance. h0 is the first step (cut to t1 - t0; 0, NaN or
// negative lets the object choose), hmin and hmax the step limits (unusable
// values mean 0 and none). trace (may be null) receives (t0, y0) and every
// accepted step, one sample per time: far from zero, steps that end at the
// same double are traced once, the end (t1, y) always. *steps gets the
// accepted steps. Returns 2 on success, else
// a negative status: the object's istate (-1 to -8) or one of the bridge's
// own above. Never lets an exception out.
int kalmo_lsodar_integrate_c(KalmoModelSolverDerivative rhs, void* user, const double* y0, int n, double t0,
                             double h0, double t1, double rtol, double hmin, double hmax, double* yout,
                             KalmoModelSolverTrace trace, void* traceUser, int* steps);

}  // extern "C"
