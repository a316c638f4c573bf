// The description of one hybrid model: everything the replay driver needs to
// know about the model it runs, and the only part of a model library that
// differs from library to library.
#pragma once

#include <array>

namespace kalmo::models {

// The states and indicators of the largest model; the driver's scratch
// buffers have these sizes, so no callback allocates.
inline constexpr int kMaxStates = 7;
inline constexpr int kMaxIndicators = 3;
// Every model has three inputs and shows its first four states as outputs.
inline constexpr int kInputCount = 3;
inline constexpr int kOutputCount = 4;

// What one call of a model's equations evaluates besides the derivatives.
inline constexpr int kDerivativesMode = 0;  // derivatives only
inline constexpr int kIndicatorsMode = 1;   // also the event indicators into g
inline constexpr int kResetsMode = 2;       // also the resets of the flagged events, on x in place

// equations(t, u, x, dx, mode, g, flags): writes the n derivatives into dx in
// every mode, the ng indicators into g in the indicators mode, and in the
// resets mode applies the resets whose flag is set to x before it evaluates
// the derivatives. u holds the three inputs.
using EquationsFunction = void (*)(double t, const double* u, double* x, double* dx, int mode, double* g,
                                   const bool* flags);

struct HybridModel {
    int n = 0;                                // state count
    int ng = 0;                               // indicator count
    std::array<double, kMaxStates> initialState{};  // the first n are used
    EquationsFunction equations = nullptr;
};

// The model of this library, defined in the library's own folder.
const HybridModel& libraryModel();

}  // namespace kalmo::models
