// The "ida" method: an explicit ODE handed to IDA as y' - f(t, y) = 0.
#include "kalmo_ida_backend.h"

#include <nvector/nvector_serial.h>

#include <algorithm>
#include <exception>

#include "ida_support.h"
#include "run_clock.h"
#include "step_control.h"

namespace kalmo::ida {
namespace {

// User data of the residual: the model's derivative and its buffer. IDA
// steps on the time since the start of the run.
struct IdaOdeContext {
    KalmoModelSolverDerivative f;
    void* user;
    int n;
    kalmo::RunClock clock;
    std::vector<double> fvalues;
    // An exception of f, kept until IDA has returned: no exception may
    // travel through IDA's C code.
    std::exception_ptr error;
};

// r = y' - f(t, y). Any failure, an exception of f or a non-finite time,
// state or derivative included, is final for IDA (-1).
int residualCallback(sun::Real t, N_Vector y, N_Vector yp, N_Vector r, void* userData) {
    auto* context = static_cast<IdaOdeContext*>(userData);
    if (context == nullptr || context->f == nullptr) return -1;
    const double* yv = data(y);
    const double* ypv = data(yp);
    double* rv = data(r);
    if (yv == nullptr || ypv == nullptr || rv == nullptr) return -1;
    // A time or state IDA computed beyond the finite range never reaches the
    // model (y' does not: it only enters the residual).
    if (!isFiniteValue(t) || !isFiniteArray(yv, context->n)) return -1;
    double* fv = context->fvalues.data();
    std::fill_n(fv, context->n, 0.0);
    try {
        context->f(context->clock.at(t), yv, context->n, fv, context->user);
    } catch (...) {
        context->error = std::current_exception();
        return -1;
    }
    for (int i = 0; i < context->n; ++i) {
        if (!isFiniteValue(fv[i])) return -1;
        rv[i] = ypv[i] - fv[i];
    }
    return 0;
}

}  // namespace
}  // namespace kalmo::ida

KalmoIdaResult kalmoIdaIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                 double h0, double t1, double rtol, double hmin, double hmax, bool trace) {
    using namespace kalmo::ida;
    KalmoIdaResult result;
    result.t = t0;
    result.y.assign(y0, y0 + n);
    std::string& message = result.message;

    // The residual's user data outlives the SUNDIALS objects that point to it.
    const kalmo::RunClock clock{t0, t1};
    IdaOdeContext context{f, user, n, clock, {}, nullptr};
    IdaObjects objects;
    if (!createContext(objects, message)) return result;
    objects.y = newVector(objects, n);
    if (objects.y) objects.yp = newVector(objects, n);
    if (!objects.y || !objects.yp) {
        message = "IDA vector allocation failed";
        return result;
    }
    std::copy_n(y0, n, data(objects.y.get()));

    // Starting from y' = f(t0, y0) makes the initial values consistent.
    context.fvalues.assign(std::size_t(n), 0.0);
    f(t0, y0, n, context.fvalues.data(), user);
    if (!kalmo::isFiniteArray(context.fvalues.data(), n)) {
        message = "initial derivative contains NaN or Inf";
        return result;
    }
    std::copy_n(context.fvalues.data(), n, data(objects.yp.get()));

    objects.memory.reset(IDACreate(objects.context.get()));
    if (!objects.memory) {
        message = "IDACreate failed";
        return result;
    }
    void* ida = objects.ida();
    N_Vector y = objects.y.get();
    N_Vector yp = objects.yp.get();
    const double span = clock.span();
    if (!checkFlag(IDAInit(ida, &residualCallback, 0.0, y, yp), "IDAInit", message) ||
        !checkFlag(IDASetUserData(ida, &context), "IDASetUserData", message) ||
        !checkFlag(IDASStolerances(ida, rtol, rtol), "IDASStolerances", message) ||
        !checkFlag(IDASetMaxNumSteps(ida, kMaxSteps), "IDASetMaxNumSteps", message) ||
        !checkFlag(IDASetStopTime(ida, span), "IDASetStopTime", message) ||
        !setStepLimits(ida, 0.0, span, h0, hmin, hmax, message) || !attachDenseSolver(objects, n, message)) {
        return result;
    }

    if (trace) appendSample(&result, t0, y, n);
    // Without a trace one call runs to the stop time; with one, every
    // internal step comes back as a sample. A span whose end is the same time
    // as its start is already done; otherwise the end is judged on IDA's
    // clock, where the magnitude of t0 plays no part.
    const int task = trace ? IDA_ONE_STEP : IDA_NORMAL;
    bool atEnd = kalmo::reachedTime(t0, t1);
    while (!atEnd) {
        kalmo::sun::Real tret = 0.0;
        const int flag = IDASolve(ida, span, &tret, y, yp, task);
        // The failure of f, with its own text, is the run's failure.
        if (context.error) std::rethrow_exception(context.error);
        if (flag != IDA_SUCCESS && flag != IDA_TSTOP_RETURN) {
            checkFlag(flag, "IDASolve", message);
            return result;
        }
        result.t = clock.absolute(tret);
        atEnd = kalmo::reachedTime(tret, span);
        if (!trace) break;
        appendSample(&result, result.t, y, n);
        if (!withinStepLimit(ida, 0, atEnd, message)) return result;
    }

    const double* yEnd = data(y);
    result.y.assign(yEnd, yEnd + n);
    if (!atEnd) {
        message = "IDA stopped before the requested end time";
        return result;
    }
    long steps = 0;
    IDAGetNumSteps(ida, &steps);
    result.steps = steps;
    result.ok = true;
    return result;
}
