// What the two runs of the IDA backend share: owners for the SUNDIALS objects
// of one call, the flag check that names the failing call, the trace
// samples, the step limits and the dense linear solver.
#pragma once

#include <ida/ida.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "kalmo_ida_backend.h"
#include "sundials_compat.h"

namespace kalmo::ida {

// Internal steps of one run, in one solver call or over a run that returns
// after every step or at roots.
constexpr long kMaxSteps = 1000000;

struct ContextFree {
    void operator()(SUNContext context) const { SUNContext_Free(&context); }
};
struct VectorDestroy {
    void operator()(N_Vector v) const { N_VDestroy(v); }
};
struct MatrixDestroy {
    void operator()(SUNMatrix a) const { SUNMatDestroy(a); }
};
struct LinearSolverFree {
    void operator()(SUNLinearSolver s) const { SUNLinSolFree(s); }
};
struct MemoryFree {
    void operator()(void* memory) const { IDAFree(&memory); }
};

using ContextHandle = std::unique_ptr<std::remove_pointer_t<SUNContext>, ContextFree>;
using VectorHandle = std::unique_ptr<std::remove_pointer_t<N_Vector>, VectorDestroy>;
using MatrixHandle = std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixDestroy>;
using LinearSolverHandle = std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, LinearSolverFree>;
using MemoryHandle = std::unique_ptr<void, MemoryFree>;

// Every SUNDIALS object of one call. Members are released in the reverse of
// their declaration order, on every way out: the IDA memory, the linear
// solver, the matrix, the vectors in the reverse of their creation, the
// context. A member never created is skipped.
struct IdaObjects {
    ContextHandle context;
    VectorHandle y;
    VectorHandle yp;
    VectorHandle id;    // DAE run only
    VectorHandle atol;  // DAE run only
    MatrixHandle matrix;
    LinearSolverHandle solver;
    MemoryHandle memory;

    void* ida() const { return memory.get(); }
};

// True for flag >= 0. A negative flag replaces message by
// "<name> failed with IDA flag <flag>" and gives false.
bool checkFlag(int flag, std::string_view name, std::string& message);

// Adds the sample (t, y) to result; a sample at the same time as the last
// one replaces that sample's state and keeps its time. Does nothing without
// a result or a vector.
void appendSample(KalmoIdaResult* result, double t, N_Vector y, int n);

inline double* data(N_Vector v) { return N_VGetArrayPointer(v); }

// Creates the call's context.
bool createContext(IdaObjects& objects, std::string& message);

// A serial vector of n values in the call's context; null when it cannot be made.
VectorHandle newVector(const IdaObjects& objects, int n);

// The initial step (limited to the span; none for a span <= 0 or an unusable
// h0), the smallest step (only below the span) and the largest step (only
// when > 0).
bool setStepLimits(void* ida, double t0, double t1, double h0, double hmin, double hmax, std::string& message);

// False, with the text of IDA's own step-limit failure in message, when the
// run has taken kMaxSteps steps (carried ones included) and stands short of
// the end time, so that a run that returns after every step is bounded as one
// call is.
bool withinStepLimit(void* ida, long carried, bool atEnd, std::string& message);

// IDA's own texts of one run, held back until the run ends and written to
// standard error only where it fails. A run that goes on past a failure of
// IDA (a jump of the residual in time) and succeeds writes nothing there;
// a run that fails shows every text IDA wrote. Where the texts cannot be
// held they go to standard error at once, as SUNDIALS sends them.
class HeldDiagnostics {
public:
    HeldDiagnostics() = default;
    HeldDiagnostics(const HeldDiagnostics&) = delete;
    HeldDiagnostics& operator=(const HeldDiagnostics&) = delete;
    // Writes the held texts to standard error unless the run succeeded.
    ~HeldDiagnostics();
    // Holds the texts of the IDA memory ida from now on.
    void hold(void* ida);
    // The run succeeded: the held texts are dropped.
    void succeeded() { succeeded_ = true; }

private:
    std::FILE* file_ = nullptr;
    char* text_ = nullptr;
    std::size_t size_ = 0;
    bool succeeded_ = false;
};

// The dense n x n matrix and its direct solver, attached to the IDA memory.
bool attachDenseSolver(IdaObjects& objects, int n, std::string& message);

}  // namespace kalmo::ida
