// Fixed positions (1-based) inside the iteration-matrix work areas WM (a
// segment of RWORK) and IWM (IWORK from its first element).
#pragma once

namespace odepack {

inline constexpr int kWmSrur = 1;     // WM(1): sqrt(UROUND), the difference increment scale
inline constexpr int kWmMatrix = 3;   // WM(3...): the iteration matrix and its LU factors
inline constexpr int kIwmMl = 1;      // IWM(1): lower half-bandwidth ML
inline constexpr int kIwmMu = 2;      // IWM(2): upper half-bandwidth MU
inline constexpr int kIwmPivots = 21; // IWM(21...): pivot indices of the factorisation

}  // namespace odepack
