/*
 * Carries out the helpers the IDA runs share: flag checks that turn a negative SUNDIALS flag into
 * a named failure text, trace sampling, step-limit setup and the dense linear solver. Each helper
 * reports failure by returning false with message set, and the caller stops there. IdaObjects must
 * get its context first, since vectors, matrix and solver are all made in it, and the solver needs
 * y to exist.
 */
#include "ida_support.h"

#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "number_format.h"
#include "step_control.h"

namespace kalmo::ida {

bool checkFlag(int flag, std::string_view name, std::string& message) {
    // A success leaves message untouched.
    if (flag >= 0) return true;
    message.assign(name);
    message += " failed with IDA flag ";
    appendInteger(message, flag);
    return false;
}

void appendSample(KalmoIdaResult* result, double t, N_Vector y, int n) {
    if (result == nullptr || y == nullptr) return;
    const double* values = data(y);
    if (values == nullptr) return;
    auto& samples = result->samples;
    // Times that count as the same keep one sample, so a repeated return at one time adds nothing.
    if (!samples.empty() && sameTime(t, samples.back().t)) {
        samples.back().y.assign(values, values + n);
        return;
    }
    samples.push_back(KalmoIdaSample{t, std::vector<double>(values, values + n)});
}

bool createContext(IdaObjects& objects, std::string& message) {
    SUNContext context = nullptr;
    const int flag = sun::createContext(&context);
    // Owned before the flag is checked, so a context made despite a failing flag is still freed.
    objects.context.reset(context);
    return checkFlag(flag, "SUNContext_Create", message);
}

VectorHandle newVector(const IdaObjects& objects, int n) {
    return VectorHandle(N_VNew_Serial(n, objects.context.get()));
}

bool setStepLimits(void* ida, double t0, double t1, double h0, double hmin, double hmax, std::string& message) {
    const double span = t1 - t0;
    // Example: t0 = 0, t1 = 10, h0 = 50 gives an initial step of 10; a NaN or negative h0 sets
    // none.
    if (span > 0.0) {
        if (h0 > span) {
            if (!checkFlag(IDASetInitStep(ida, span), "IDASetInitStep", message)) return false;
        } else if (isFiniteValue(h0) && h0 > 0.0) {
            if (!checkFlag(IDASetInitStep(ida, h0), "IDASetInitStep", message)) return false;
        }
    }
    // With hmin = 20 over the span of 10, or any span <= 0, no smallest step is set.
    if (isFiniteValue(hmin) && hmin > 0.0 && hmin < span) {
        if (!checkFlag(IDASetMinStep(ida, hmin), "IDASetMinStep", message)) return false;
    }
    if (isFiniteValue(hmax) && hmax > 0.0) {
        if (!checkFlag(IDASetMaxStep(ida, hmax), "IDASetMaxStep", message)) return false;
    }
    return true;
}

bool withinStepLimit(void* ida, long carried, bool atEnd, std::string& message) {
    if (atEnd) return true;
    long steps = 0;
    IDAGetNumSteps(ida, &steps);
    // Example: carried = 400000 and 600000 steps here reach 1000000 and fail.
    if (steps + carried < kMaxSteps) return true;
    return checkFlag(IDA_TOO_MUCH_WORK, "IDASolve", message);
}

HeldDiagnostics::~HeldDiagnostics() {
    if (file_ == nullptr) return;
    // Closing the memory stream is what makes text_ and size_ hold the full text.
    std::fclose(file_);
    if (!succeeded_ && size_ > 0) std::fwrite(text_, 1, size_, stderr);
    std::free(text_);
}

void HeldDiagnostics::hold(void* ida) {
    if (file_ != nullptr) return;
    file_ = open_memstream(&text_, &size_);
    // If IDA cannot take the stream, it is undone and texts keep going to standard error.
    if (file_ != nullptr && !sun::setErrorFile(ida, file_)) {
        std::fclose(file_);
        std::free(text_);
        file_ = nullptr;
        text_ = nullptr;
        size_ = 0;
    }
}

bool attachDenseSolver(IdaObjects& objects, int n, std::string& message) {
    objects.matrix.reset(SUNDenseMatrix(n, n, objects.context.get()));
    // The solver is made only over an existing matrix; either failure gives one message.
    if (objects.matrix) objects.solver.reset(SUNLinSol_Dense(objects.y.get(), objects.matrix.get(), objects.context.get()));
    if (!objects.matrix || !objects.solver) {
        message = "IDA dense linear solver allocation failed";
        return false;
    }
    return checkFlag(IDASetLinearSolver(objects.ida(), objects.solver.get(), objects.matrix.get()),
                     "IDASetLinearSolver", message);
}

}  // namespace kalmo::ida
