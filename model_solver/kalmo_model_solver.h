/* C interface of the model solver runtime.
 *
 * A host or a model includes this header to integrate a model given as
 * callbacks. Every entry point returns 1 on success and 0 on failure; the
 * reason is kept per thread and read with kalmo_model_solver_last_error().
 * The runtime is linked statically into each model library and none of these
 * symbols is exported from it. */
#ifndef KALMO_MODEL_SOLVER_H
#define KALMO_MODEL_SOLVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of one integration; a null pointer means all defaults. The runtime
 * never writes the record. */
typedef struct KalmoModelSolverOptions {
    const char* solver;        /* method name, case-insensitive; null/empty/unknown: "ode23s" */
    double tolerance;          /* relative and absolute tolerance (default 1e-6) */
    int32_t iter;              /* Newton iterations per implicit stage of "ode45s" (default 6) */
    double minStep;            /* smallest step (default 1e-12) */
    double maxStep;            /* largest step, 0 = no limit */
    double eventTolerance;     /* time tolerance of event location (default 1e-9) */
    int32_t maxEventIterations; /* iteration limit of locating one event (default 40) */
    int32_t maxEvents;         /* handled events per call (default 1000) */
    int32_t detectChattering;  /* nonzero enables the chattering check */
} KalmoModelSolverOptions;

/* dx = f(t, x); fills n values of dx. */
typedef void (*KalmoModelSolverDerivative)(double t, const double* x, int n, double* dx, void* user);
/* Fills ng event indicators; an event fires when one falls from > 0 to <= 0. */
typedef void (*KalmoModelSolverIndicator)(double t, const double* x, int n, double* g, int ng, void* user);
/* Applies the events whose indices (ascending) are in fired; changes x in
 * place; returns 0 on failure. */
typedef int (*KalmoModelSolverReinit)(double t, double* x, int n, const int* fired, int firedCount,
                                      void* user);
/* Receives one trace sample. */
typedef void (*KalmoModelSolverTrace)(double t, const double* x, int n, void* user);
/* r = F(t, y, yp) of an implicit system; returns 0 on failure. */
typedef int (*KalmoModelSolverResidual)(double t, const double* y, const double* yp, int n, double* r,
                                        void* user);

int kalmo_model_solver_integrate(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f,
                                 void* user, const double* x0, int n, double t0, double h, double tEnd,
                                 double* xOut);

int kalmo_model_solver_integrate_trace(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f,
                                       void* user, const double* x0, int n, double t0, double h, double tEnd,
                                       double* xOut, KalmoModelSolverTrace trace, void* traceUser);

int kalmo_model_solver_integrate_events(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f,
                                        void* user, KalmoModelSolverIndicator indicator,
                                        KalmoModelSolverReinit reinit, void* eventUser, int ng,
                                        const double* x0, int n, double t0, double h, double tEnd,
                                        double* xOut);

int kalmo_model_solver_integrate_events_trace(const KalmoModelSolverOptions* options,
                                              KalmoModelSolverDerivative f, void* user,
                                              KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit,
                                              void* eventUser, int ng, const double* x0, int n, double t0,
                                              double h, double tEnd, double* xOut, KalmoModelSolverTrace trace,
                                              void* traceUser);

int kalmo_model_solver_integrate_residual(const KalmoModelSolverOptions* options, KalmoModelSolverResidual res,
                                          void* user, const double* y0, const double* yp0, const int* id, int n,
                                          double t0, double dt, double t1, double* yOut, double* ypOut);

int kalmo_model_solver_integrate_residual_trace(const KalmoModelSolverOptions* options,
                                                KalmoModelSolverResidual res, void* user, const double* y0,
                                                const double* yp0, const int* id, int n, double t0, double dt,
                                                double t1, double* yOut, double* ypOut,
                                                KalmoModelSolverTrace trace, void* traceUser);

int kalmo_model_solver_integrate_residual_events(const KalmoModelSolverOptions* options,
                                                 KalmoModelSolverResidual res, void* user,
                                                 KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit,
                                                 void* eventUser, int ng, const double* y0, const double* yp0,
                                                 const int* id, int n, double t0, double dt, double t1,
                                                 double* yOut, double* ypOut);

int kalmo_model_solver_integrate_residual_events_trace(
    const KalmoModelSolverOptions* options, KalmoModelSolverResidual res, void* user,
    KalmoModelSolverIndicator indicator, KalmoModelSolverReinit reinit, void* eventUser, int ng,
    const double* y0, const double* yp0, const int* id, int n, double t0, double dt, double t1, double* yOut,
    double* ypOut, KalmoModelSolverTrace trace, void* traceUser);

/* The calling thread's last error text; "" after a successful call; never null. */
const char* kalmo_model_solver_last_error(void);
/* Empties the calling thread's last error text. */
void kalmo_model_solver_clear_error(void);

#ifdef __cplusplus
}
#endif

#endif
