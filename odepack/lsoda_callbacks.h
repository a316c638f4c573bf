// Callbacks of the LSODA/LSODAR drivers.
//
// The drivers' F, JAC and G take every argument by address and have no
// context argument of their own, yet nothing may be shared between two
// integrator objects. Each callback is therefore a {function, context} pair
// built per call by the caller and handed down; the routines call it through
// operator(), which forwards the context first.
//
// operator() sets *ierr to 0 before every call: a callback that never writes
// the flag must not inherit a negative value from an earlier call.
#pragma once

namespace odepack {

struct LsodaF {
    void (*fn)(void* ctx, int* neq, double* t, double* y, double* ydot, int* ierr) = nullptr;
    void* ctx = nullptr;
    void operator()(int* neq, double* t, double* y, double* ydot, int* ierr) const {
        *ierr = 0;
        fn(ctx, neq, t, y, ydot, ierr);
    }
};

struct LsodaJac {
    void (*fn)(void* ctx, int* neq, double* t, double* y, int* ml, int* mu, double* pd, int* nrowpd,
               int* ierr) = nullptr;
    void* ctx = nullptr;
    void operator()(int* neq, double* t, double* y, int* ml, int* mu, double* pd, int* nrowpd,
                    int* ierr) const {
        *ierr = 0;
        fn(ctx, neq, t, y, ml, mu, pd, nrowpd, ierr);
    }
};

struct LsodaG {
    void (*fn)(void* ctx, int* neq, double* t, double* y, int* ng, double* gout, int* ierr) = nullptr;
    void* ctx = nullptr;
    void operator()(int* neq, double* t, double* y, int* ng, double* gout, int* ierr) const {
        *ierr = 0;
        fn(ctx, neq, t, y, ng, gout, ierr);
    }
};

}  // namespace odepack
