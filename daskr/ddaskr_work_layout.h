// Fixed positions (1-based) in DASKR's work arrays RWORK and IWORK. Every
// routine of the integrator finds the state of a problem at these positions;
// the vector areas start at kRwVectors and kIwConstrCode and are laid out by
// the driver.
#pragma once

namespace daskr {

// RWORK
inline constexpr int kRwTstop = 1;        // TSTOP (input with INFO(4) = 1)
inline constexpr int kRwHmax = 2;         // HMAX (input with INFO(7) = 1)
inline constexpr int kRwH = 3;            // H0 in (INFO(8) = 1); the step size to try next
inline constexpr int kRwTcur = 4;         // TCUR, the time reached by the integrator
inline constexpr int kRwMatcoef = 5;      // MATCOEF, coefficient of the iteration matrix
inline constexpr int kRwMatcoefold = 6;   // MATCOEFOLD, MATCOEF of the matrix in WMAT
inline constexpr int kRwHprev = 7;        // HPREV, step size of the last accepted step
inline constexpr int kRwConvfac = 8;      // CONVFAC, convergence factor of the Newton iteration
inline constexpr int kRwRoundoff = 9;     // ROUNDOFF, the unit roundoff
inline constexpr int kRwEpli = 10;        // EPLI, Krylov linear tolerance factor
inline constexpr int kRwSqrtneq = 11;     // SQRTNEQ = sqrt(NEQ)
inline constexpr int kRwRsqrtneq = 12;    // RSQRTNEQ = 1/sqrt(NEQ)
inline constexpr int kRwConvtol = 13;     // CONVTOL, Newton convergence tolerance (0.33)
inline constexpr int kRwSteptol = 14;     // STEPTOL of the initial-value calculation
inline constexpr int kRwIctolfac = 15;    // ICTOLFAC of the initial-value calculation
inline constexpr int kRwAcoef = 21;       // ACOEF(1..6)
inline constexpr int kRwBcoef = 27;       // BCOEF(1..6)
inline constexpr int kRwGcoef = 33;       // GCOEF(1..6)
inline constexpr int kRwHsum = 39;        // HSUM(1..6)
inline constexpr int kRwScoef = 45;       // SCOEF(1..6)
inline constexpr int kRwRoott0 = 51;      // ROOTT0, left end of the root search
inline constexpr int kRwTlast = 52;       // TLAST, T at the last successful return
inline constexpr int kRwTroot = 53;       // T of the last return at a root (IDID = 5)
inline constexpr int kRwVectors = 61;     // start of the vector areas
inline constexpr int kCoefCount = 6;      // length of each coefficient block
inline constexpr int kRwFixedLength = 60;  // RWORK(1..60): the fixed positions

// IWORK
inline constexpr int kIwMl = 1;           // ML, lower bandwidth
inline constexpr int kIwMu = 2;           // MU, upper bandwidth
inline constexpr int kIwMaxord = 3;       // MAXORD
inline constexpr int kIwMtype = 4;        // matrix type: 1, 2 dense; 4, 5 band (2, 5 by differences)
inline constexpr int kIwMatstate = 5;     // MATSTATE
inline constexpr int kIwPhase = 6;        // PHASE
inline constexpr int kIwKord = 7;         // KORD, order of the next step
inline constexpr int kIwKordold = 8;      // KORDOLD, order of the last accepted step
inline constexpr int kIwNconst = 9;       // NCONST
inline constexpr int kIwNstAtCall = 10;   // IWORK(11) at the start of the current call
inline constexpr int kIwNst = 11;         // steps taken
inline constexpr int kIwNre = 12;         // RESIDUAL calls
inline constexpr int kIwNje = 13;         // iteration matrices formed (Krylov: JACOBIAN calls)
inline constexpr int kIwNetf = 14;        // error-test failures
inline constexpr int kIwNcfn = 15;        // nonlinear convergence failures
inline constexpr int kIwNcfl = 16;        // linear convergence failures
inline constexpr int kIwLeniw = 17;       // LENIW, IWORK length required
inline constexpr int kIwLenrw = 18;       // LENRW, RWORK length required
inline constexpr int kIwNni = 19;         // nonlinear iterations
inline constexpr int kIwNli = 20;         // linear iterations
inline constexpr int kIwNps = 21;         // PSOL calls
inline constexpr int kIwLenpd = 22;       // LENPD, length of the matrix in WMAT
inline constexpr int kIwKrylov = 23;      // 1 when the Krylov method is selected
inline constexpr int kIwMaxl = 24;        // MAXL
inline constexpr int kIwKmp = 25;         // KMP
inline constexpr int kIwNrmax = 26;       // NRMAX
inline constexpr int kIwLenwp = 27;       // length of PRECWORK
inline constexpr int kIwLeniwp = 28;      // length of PRECIWORK
inline constexpr int kIwPrecwork = 29;    // WMAT position of PRECWORK
inline constexpr int kIwPivots = 30;      // IWORK position of the pivots (direct) or PRECIWORK (Krylov)
inline constexpr int kIwIcprint = 31;     // ICPRINT
inline constexpr int kIwIcmaxiter = 32;   // ICMAXITER
inline constexpr int kIwIcmaxmat = 33;    // ICMAXMAT
inline constexpr int kIwIcmaxh = 34;      // ICMAXH
inline constexpr int kIwIcnosearch = 35;  // ICNOSEARCH
inline constexpr int kIwNrtCalls = 36;    // ROOTFUNC calls
inline constexpr int kIwRootFound = 37;   // 1 after a return at a root
// The description of the problem that its first call works out and its
// continuation calls read back, so that problems never share it.
inline constexpr int kIwLid = 38;         // IWORK position of VARKIND
inline constexpr int kIwLenid = 39;       // length of the VARKIND block
inline constexpr int kIwNonneg = 40;      // 1 when nonnegativity is enforced in the steps
inline constexpr int kIwConstrCode = 41;  // start of CONSTRCODE, then VARKIND, then pivots or PRECIWORK
inline constexpr int kIwFixedLength = 40;  // IWORK(1..40): the fixed positions

// Controls of the initial-value calculation when the caller gives none
// (INFO(17) = 0): ICMAXITER and ICMAXMAT for the direct and the Krylov
// method, ICMAXH, ICTOLFAC, and STEPTOL as ROUNDOFF to this power.
inline constexpr int kDefaultIcmaxiterDirect = 5;
inline constexpr int kDefaultIcmaxiterKrylov = 15;
inline constexpr int kDefaultIcmaxmatDirect = 6;
inline constexpr int kDefaultIcmaxmatKrylov = 2;
inline constexpr int kDefaultIcmaxh = 5;
inline constexpr double kDefaultIctolfac = 0.01;
inline constexpr double kDefaultSteptolPower = 0.6667;

}  // namespace daskr
