// The coefficients of the six-stage singly diagonally implicit method "ode45s".
//
// Stage i has the time t + c[i] h and the stage state
// x + h (a[i][0] K_1 + ... + a[i][i] K_(i+1)); every diagonal entry is gamma.
// The propagated solution y2 (weights w2) is of order 5, the embedded y1
// (weights w1) of order 4, and both leave out K_1.
//
// The method is usually quoted to 8 digits, which is not enough: with those
// values the weights sum to 1 - 4e-8, so even x' = 1 is not integrated exactly.
// The values below solve the order conditions to full precision:
// - gamma is the root near 0.278 of 120 g^5 - 600 g^4 + 600 g^3 - 200 g^2 + 25 g - 1;
// - c3 = -0.7 and c6 = 1 - gamma;
// - with these, the 17 conditions of order 5 for w2 and the 8 of order 4 for
//   w1 leave one free parameter, fixed by a65 = 0.75299105, and determine every
//   other coefficient.
// They agree with the 8-digit values to about one unit of the eighth decimal,
// except for w2's third weight, which is 0.00318654, not 0.00318645 as the
// 8-digit table transposes it.
// The nodes are the row sums, and the last weight of each set is the
// complement of the others, so that in floating point every row sums to its
// node and every weight set to 1 exactly (both sums taken from left to right).
#pragma once

namespace kalmo::sdirk45 {

inline constexpr int kStages = 6;

inline constexpr double kGamma = 0.27805384113645232493;

inline constexpr double a[kStages][kStages] = {
    {kGamma},
    {0.67128135434155720684, kGamma},
    {-2.0381001414835676845, 1.0600463003471153596, kGamma},
    {0.0074181737624044603966, -0.036828392398981220081, 0.0078937908052631453114, kGamma},
    {0.038805452796778220542, -0.033805313132641942982, 0.006081648037478060588, 0.53925854041623190511, kGamma},
    {-0.27675331846301512777, -0.63238911621964811324, 0.042384395998875253018, 0.55765930641088333813, 0.75299105,
     kGamma},
};

constexpr double rowSum(int i) {
    double sum = 0.0;
    for (int j = 0; j <= i; ++j) sum += a[i][j];
    return sum;
}

inline constexpr double c[kStages] = {rowSum(0), rowSum(1), rowSum(2), rowSum(3), rowSum(4), rowSum(5)};

// Weights of the propagated solution y2 and of the embedded solution y1.
inline constexpr double w2[kStages] = {
    0.0,
    -0.063187679158216891996,
    0.0031865394822054517048,
    0.56747397568814025448,
    0.57361772325148059616,
    1.0 - (((-0.063187679158216891996 + 0.0031865394822054517048) + 0.56747397568814025448) + 0.57361772325148059616),
};
inline constexpr double w1[kStages] = {
    0.0,
    -0.021850915502499714061,
    0.0035653880463645778182,
    0.56010911032549222746,
    1.0 - ((-0.021850915502499714061 + 0.0035653880463645778182) + 0.56010911032549222746),
    0.0,
};

}  // namespace kalmo::sdirk45
