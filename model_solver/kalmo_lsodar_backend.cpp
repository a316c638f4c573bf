// The "lsodar" method: argument checks, the bridge run, the samples and the
// status text.
#include "kalmo_lsodar_backend.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <utility>

#include "kalmo_lsodar_c_api.h"
#include "number_format.h"
#include "step_control.h"

namespace {

using kalmo::appendInteger;
using kalmo::isFiniteValue;

// What one backend call hands the bridge as user pointer of both callbacks:
// the model's derivative, the samples, and an exception a callback raised.
// Exceptions must not travel through the bridge's C boundary, so they are
// parked here and raised again once the bridge has returned.
struct CallContext {
    KalmoModelSolverDerivative f = nullptr;
    void* user = nullptr;
    int n = 0;
    std::vector<KalmoLsodarTraceSample> samples;
    std::exception_ptr error;
};

// The derivative as the bridge sees it. After an exception the derivative
// reads NaN, which makes the bridge stop the run at once.
void guardedDerivative(double t, const double* x, int n, double* dx, void* user) {
    auto* ctx = static_cast<CallContext*>(user);
    if (!ctx->error) {
        try {
            ctx->f(t, x, n, dx, ctx->user);
            return;
        } catch (...) {
            ctx->error = std::current_exception();
        }
    }
    std::fill(dx, dx + n, std::nan(""));
}

void collectTrace(double t, const double* y, int n, void* user) {
    auto* ctx = static_cast<CallContext*>(user);
    if (ctx == nullptr || y == nullptr || n != ctx->n || ctx->error) return;
    try {
        ctx->samples.push_back(KalmoLsodarTraceSample{t, std::vector<double>(y, y + n)});
    } catch (...) {
        ctx->error = std::current_exception();
    }
}

const char* statusText(int status) {
    switch (status) {
        case -1: return "excessive work: maximum internal step count was exceeded";
        case -2: return "requested accuracy is too strict for machine precision";
        case -3: return "illegal LSODAR input or inconsistent step limits";
        case -4: return "repeated local error-test failures or no forward progress";
        case -5: return "repeated corrector convergence failures";
        case -6: return "an error weight became zero";
        case -7: return "LSODAR work arrays were insufficient after method switching";
        case -8: return "model derivative callback returned NaN/Inf or requested termination";
        case kKalmoLsodarNoMemory: return "LSODAR could not allocate its working storage";
        default: return nullptr;
    }
}

// Appends v with 17 significant digits in the shortest general form, as a
// stream with precision 17 writes it, independent of the process locale.
void appendNumber17(std::string& text, double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    text.append(buf, res.ptr);
}

}  // namespace

KalmoLsodarResult kalmoLsodarIntegrate(KalmoModelSolverDerivative f, void* user, const double* y0, int n, double t0,
                                       double h0, double t1, double rtol, double hmin, double hmax, bool trace) {
    KalmoLsodarResult result;
    result.t = t0;
    if (y0 == nullptr || n <= 0 || f == nullptr) {
        result.status = -3;
        result.message = "invalid LSODAR callback or initial state";
        return result;
    }
    if (!isFiniteValue(t0) || !isFiniteValue(t1) || t0 > t1) {
        result.status = -3;
        result.message = "invalid LSODAR time interval";
        return result;
    }
    result.y.assign(y0, y0 + n);
    CallContext ctx;
    ctx.f = f;
    ctx.user = user;
    ctx.n = n;

    int steps = 0;
    const int status = kalmo_lsodar_integrate_c(&guardedDerivative, &ctx, y0, n, t0, h0, t1, rtol, hmin, hmax,
                                                result.y.data(), trace ? &collectTrace : nullptr,
                                                trace ? &ctx : nullptr, &steps);
    if (ctx.error) std::rethrow_exception(ctx.error);

    result.status = status;
    result.steps = steps;
    result.trace = std::move(ctx.samples);
    if (status > 0) {
        result.t = t1;
    } else if (!result.trace.empty()) {
        result.t = result.trace.back().t;
    }
    if (status > 0 && std::all_of(result.y.begin(), result.y.end(), isFiniteValue)) {
        result.ok = true;
        result.message = "success";
        return result;
    }

    if (const char* text = statusText(status)) {
        result.message = text;
    } else {
        result.message = "LSODAR returned status ";
        appendInteger(result.message, status);
    }
    if (!result.trace.empty()) {
        result.message += "; last accepted t=";
        appendNumber17(result.message, result.t);
        result.message += ", accepted steps=";
        appendInteger(result.message, result.steps);
    }
    return result;
}
