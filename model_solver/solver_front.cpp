#include "solver_front.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <variant>

#include "fixed_rk4.h"
#include "kalmo_ddaskr_backend.h"
#include "kalmo_ida_backend.h"
#include "kalmo_lsodar_backend.h"
#include "number_format.h"
#include "ode23s.h"
#include "ode45.h"
#include "ode45s.h"
#include "solver_error.h"
#include "step_control.h"

namespace kalmo {
namespace {

constexpr std::string_view kMethodNames[] = {"auto", "ddaskr", "ida", "lsodar", "rk4", "ode45", "ode45s", "ode23s"};
constexpr std::string_view kDefaultMethod = "ode23s";
// "rk4" and "ddaskr" are never tried automatically.
constexpr std::string_view kAutoCandidates[] = {"lsodar", "ode45", "ode23s", "ida", "ode45s"};

constexpr double kDefaultTolerance = 1e-6;
constexpr int kDefaultIter = 6;
constexpr double kDefaultMinStep = 1e-12;

// One validated request with the option defaults applied.
struct Request {
    KalmoModelSolverDerivative f;
    void* user;
    const double* x0;
    int n;
    double t0;
    double tEnd;
    double tolerance;
    int iter;
    SolverOptions limits;
    bool traceWanted;
};

Request makeRequest(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                    const double* x0, int n, double t0, double tEnd, bool traceWanted) {
    Request q{f, user, x0, n, t0, tEnd, kDefaultTolerance, kDefaultIter, SolverOptions{}, traceWanted};
    q.limits.minStep = kDefaultMinStep;
    q.limits.maxStep = 0.0;
    if (options != nullptr) {
        if (isFiniteValue(options->tolerance) && options->tolerance > 0.0) q.tolerance = options->tolerance;
        if (options->iter > 0) q.iter = options->iter;
        if (isFiniteValue(options->minStep) && options->minStep > 0.0) q.limits.minStep = options->minStep;
        if (isFiniteValue(options->maxStep) && options->maxStep > 0.0) q.limits.maxStep = options->maxStep;
    }
    return q;
}

// What one method run left behind: a built-in result or a backend's record.
using MethodRun = std::variant<SolverResult, KalmoLsodarResult, KalmoIdaResult, KalmoDdaskrResult>;

// Runs one method. h0 is the start step, 0 when there is none: the backends
// then choose their own first step, "rk4" refuses to run (a fixed-step method
// cannot choose its step), and the adaptive methods start from a step
// estimated from the problem. The adaptive methods take the start step by
// reference and leave in it the step their run ended with; the others take it
// by value.
MethodRun runMethod(std::string_view method, const Request& q, double& h0) {
    const SolverOptions& so = q.limits;
    if (method == "lsodar") {
        return kalmoLsodarIntegrate(q.f, q.user, q.x0, q.n, q.t0, h0, q.tEnd, q.tolerance, so.minStep, so.maxStep,
                                    q.traceWanted);
    }
    if (method == "ida") {
        return kalmoIdaIntegrate(q.f, q.user, q.x0, q.n, q.t0, h0, q.tEnd, q.tolerance, so.minStep, so.maxStep,
                                 q.traceWanted);
    }
    if (method == "ddaskr") {
        return kalmoDdaskrIntegrate(q.f, q.user, q.x0, q.n, q.t0, h0, q.tEnd, q.tolerance, so.minStep, so.maxStep,
                                    q.traceWanted);
    }
    if (method == "rk4") return integrateFixedRk4(q.f, q.user, q.x0, q.n, q.t0, h0, q.tEnd, so);

    const DerivativeFunction F = [f = q.f, user = q.user, n = q.n](double t, const Eigen::VectorXd& x) {
        Eigen::VectorXd dx = Eigen::VectorXd::Zero(n);
        f(t, x.data(), n, dx.data(), user);
        return dx;
    };
    const Eigen::VectorXd x0 = Eigen::Map<const Eigen::VectorXd>(q.x0, q.n);
    const auto startStep = [&](int order) {
        if (h0 == 0.0) h0 = estimateStartStep(F, x0, q.t0, q.tEnd, q.tolerance, order, so);
    };
    if (method == "ode45") {
        startStep(kOde45ErrorOrder);
        return ODE45(F, x0, q.t0, h0, q.tEnd, q.tolerance, so);
    }
    if (method == "ode23s") {
        startStep(kOde23sErrorOrder);
        return ODE23s(F, x0, q.t0, h0, q.tEnd, q.tolerance, so);
    }
    startStep(kOde45sErrorOrder);
    return ODE45s(F, x0, q.t0, h0, q.tEnd, q.iter, q.tolerance, so);
}

// "solver <label> failed in [<a>, <b>]", the start of every method's failure text.
void appendFailurePrefix(std::string& text, std::string_view label, double a, double b) {
    text += "solver ";
    text += label;
    text += " failed in [";
    appendNumber(text, a);
    text += ", ";
    appendNumber(text, b);
    text += ']';
}

// The failure entry of a run that did not succeed; empty when it succeeded.
std::string runFailure(const SolverResult& r, std::string_view method, const Request& q) {
    std::string text;
    if (r.status == SolverStatus::Success) return text;
    appendFailurePrefix(text, method, q.t0, q.tEnd);
    text += " status=";
    text += solverStatusToString(r.status);
    text += " message=";
    text += r.message;
    text += " t=";
    appendNumber(text, r.t);
    text += " lastError=";
    appendNumber(text, r.lastError);
    text += " steps=";
    appendInteger(text, r.steps);
    text += " rejected=";
    appendInteger(text, r.rejected);
    return text;
}

template <class BackendResult>
std::string runFailure(const BackendResult& r, std::string_view method, const Request& q) {
    if (r.ok) return {};
    return formatSolverFailure(method, q.t0, q.tEnd, r.message);
}

// The final state: a built-in method's whole state, a backend's first n values.
std::span<const double> finalState(const SolverResult& r, int) { return {r.x.data(), std::size_t(r.x.size())}; }

template <class BackendResult>
std::span<const double> finalState(const BackendResult& r, int n) {
    return {r.y.data(), std::min(r.y.size(), std::size_t(n))};
}

const std::vector<StepData>& samplesOf(const SolverResult& r) { return r.trace; }
const std::vector<KalmoLsodarTraceSample>& samplesOf(const KalmoLsodarResult& r) { return r.trace; }
const std::vector<KalmoIdaSample>& samplesOf(const KalmoIdaResult& r) { return r.samples; }
const std::vector<KalmoDdaskrSample>& samplesOf(const KalmoDdaskrResult& r) { return r.samples; }

// The n state values of a sample, or null when it does not hold them.
const double* sampleState(const StepData& s, int n) { return s.x.size() == n ? s.x.data() : nullptr; }

template <class BackendSample>
const double* sampleState(const BackendSample& s, int n) {
    return s.y.size() >= std::size_t(n) ? s.y.data() : nullptr;
}

void addFailure(std::string& failures, std::string_view entry) {
    if (!failures.empty()) failures += " | ";
    failures += entry;
}

// Judges one finished run. A winner's state goes to xOut and its samples to
// the trace callback, and the entry's result comes back; a loser adds its
// failure to the list and gives nothing.
template <class Run>
std::optional<int> concludeRun(const Run& run, std::string_view method, const Request& q, double* xOut,
                               KalmoModelSolverTrace trace, void* traceUser, std::string& failures) {
    if (std::string failure = runFailure(run, method, q); !failure.empty()) {
        addFailure(failures, failure);
        return std::nullopt;
    }
    const std::span<const double> x = finalState(run, q.n);
    if (x.size() != std::size_t(q.n)) {
        addFailure(failures, formatSolverFailure(method, q.t0, q.tEnd, "result state size mismatch"));
        return std::nullopt;
    }
    if (!isFiniteArray(x.data(), q.n)) {
        addFailure(failures, formatSolverFailure(method, q.t0, q.tEnd, "result state contains NaN or Inf"));
        return std::nullopt;
    }

    std::copy(x.begin(), x.end(), xOut);
    if (trace == nullptr) return 1;
    const auto& samples = samplesOf(run);
    if (samples.empty()) {
        trace(q.t0, q.x0, q.n, traceUser);
        trace(q.tEnd, xOut, q.n, traceUser);
        return 1;
    }
    for (const auto& sample : samples) {
        const double* state = sampleState(sample, q.n);
        if (state == nullptr || !isFiniteArray(state, q.n)) {
            return fail(formatSolverFailure(method, q.t0, q.tEnd, "trace state contains NaN or Inf"));
        }
        trace(sample.t, state, q.n, traceUser);
    }
    return 1;
}

}  // namespace

std::int32_t maxEventsOf(const KalmoModelSolverOptions* options) {
    return options != nullptr && options->maxEvents > 0 ? options->maxEvents : kDefaultMaxEvents;
}

std::string_view solverLabel(const KalmoModelSolverOptions* options) {
    if (options == nullptr || options->solver == nullptr) return kDefaultMethod;
    // Lower-case byte by byte, as the "C" locale does; no name is longer than 6.
    char lowered[8];
    std::size_t length = 0;
    for (const char* c = options->solver; *c != '\0'; ++c, ++length) {
        if (length == sizeof lowered) return kDefaultMethod;
        lowered[length] = (*c >= 'A' && *c <= 'Z') ? char(*c - 'A' + 'a') : *c;
    }
    const std::string_view name(lowered, length);
    for (const std::string_view method : kMethodNames) {
        if (name == method) return method;
    }
    return kDefaultMethod;
}

std::string formatSolverFailure(std::string_view label, double a, double b, std::string_view message) {
    std::string text;
    appendFailurePrefix(text, label, a, b);
    text += ": ";
    text += message;
    return text;
}

bool checkIntegrationRequest(std::string_view label, KalmoModelSolverDerivative f, const double* x0, int n,
                             double t0, double tEnd, const double* xOut) {
    if (f == nullptr) return fail("solver derivative callback is null");
    if (x0 == nullptr) return fail("solver initial state pointer is null");
    if (xOut == nullptr) return fail("solver result state pointer is null");
    if (n < 1) return fail("solver state count must be positive");
    if (!isFiniteValue(t0) || !isFiniteValue(tEnd)) return fail("solver time range contains non-finite value");
    if (t0 > tEnd) return fail("solver end time is earlier than start time");
    if (!isFiniteArray(x0, n)) return fail(formatSolverFailure(label, t0, tEnd, "initial state contains NaN or Inf"));
    return true;
}

int integrateModel(const KalmoModelSolverOptions* options, KalmoModelSolverDerivative f, void* user,
                   const double* x0, int n, double t0, double h, double tEnd, double* xOut,
                   KalmoModelSolverTrace trace, void* traceUser) {
    clearLastError();
    const std::string_view label = solverLabel(options);
    if (!checkIntegrationRequest(label, f, x0, n, t0, tEnd, xOut)) return 0;

    // The caller's step when usable, else none (0).
    const double h0 = isFiniteValue(h) && h > 0.0 ? h : 0.0;
    if (h0 == 0.0 && t0 == tEnd) {
        std::copy_n(x0, n, xOut);
        if (trace != nullptr) trace(t0, x0, n, traceUser);
        return 1;
    }

    const Request q = makeRequest(options, f, user, x0, n, t0, tEnd, trace != nullptr);
    const std::span<const std::string_view> candidates =
        label == "auto" ? std::span<const std::string_view>(kAutoCandidates) : std::span(&label, 1);
    std::string failures;
    // The start step is shared by the candidates: an adaptive method leaves in
    // it the step it ended with, and the next candidate starts from there when
    // that step is usable.
    double step = h0;
    for (const std::string_view method : candidates) {
        // A step that an earlier method ended with below the smallest step (or
        // non-finite) would fail the next method at once: start it from h0.
        if (!(isFiniteValue(step) && step >= q.limits.minStep)) step = h0;
        std::optional<MethodRun> run;
        try {
            run.emplace(runMethod(method, q, step));
        } catch (const std::exception& e) {
            addFailure(failures, formatSolverFailure(method, t0, tEnd, e.what()));
            continue;
        } catch (...) {
            addFailure(failures, formatSolverFailure(method, t0, tEnd, "unknown exception"));
            continue;
        }
        const std::optional<int> result = std::visit(
            [&](const auto& r) { return concludeRun(r, method, q, xOut, trace, traceUser, failures); }, *run);
        if (result) return *result;
    }

    std::string text;
    if (label == "auto") {
        text = "auto solver failed";
    } else {
        text = "solver failed (";
        text += label;
        text += ')';
    }
    if (!failures.empty()) {
        text += ": ";
        text += failures;
    }
    return fail(text);
}

}  // namespace kalmo
