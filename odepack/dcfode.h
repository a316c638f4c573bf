// Method coefficients of the LSODA integrator.
//
// dcfode fills the corrector coefficients and error-test constants of every
// order of one method family: the Adams-Moulton methods of orders 1 to 12 or
// the backward differentiation formulas (BDF) of orders 1 to 5. sm1 bounds the
// Adams step-size ratio for stability.
#pragma once

namespace odepack {

// dcfode: coefficients of the method family meth (2 BDF; any other value
// Adams), in the state record's storage: elco[q][i] = ELCO(i,q), the
// Nordsieck corrector coefficients of order q (ELCO(2,q) = 1), i = 1..q+1;
// tesco[q][k] = TESCO(k,q), the error-test constants belonging to the orders
// q-1, q and q+1 (k = 1, 2, 3). Index 0 of both dimensions is unused. Entries
// that belong to no order of the family are left as they are.
void dcfode(int* meth, double (*elco)[14], double (*tesco)[4]);

// sm1(q), q = 1..12 (index 0 unused): sm1(q) / (|H| * Lipschitz estimate)
// bounds the Adams step-size ratio at order q.
inline constexpr double sm1[13] = {0.0,  0.5,  0.575, 0.55, 0.45,  0.35, 0.25,
                                   0.20, 0.15, 0.10,  0.075, 0.050, 0.025};

}  // namespace odepack
