// The state record of the LSODA/LSODAR integrator.
//
// Everything the integrator carries from one step or one call to the next
// lives here, so the routines keep no static data and two objects never share
// anything. Every routine that works on a problem receives the record as its
// last argument. Arrays are 1-based (element 0 unused) so the routines read as
// the algorithm is written; two-dimensional arrays are stored column by column.
//
// Conventions of the whole integrator:
// - Routines take every argument by address, the record last, and keep nothing
//   else between calls; work arrays are the caller's, 1-based, at fixed
//   positions, read through FortranVector inside the bodies.
// - Callbacks are {function, context} pairs (lsoda_callbacks.h) that clear
//   ierr before each call; every routine tests ierr right after a callback.
// - A NaN in a norm never lets a test pass: norms propagate NaN and tests are
//   written as "norm <= bound" (or negated, "!(norm <= bound)" for failure).
// - Work-array lengths are computed in 64-bit integers; a length that does not
//   fit int32, or neq < 1, is refused with istate -3 and a message.
#pragma once

#include <string>

namespace odepack {

struct Lsoda_common_data {
    // ---- Printing and errors ----
    int iprint = 0;       // 1 prints warnings through xerrwd, 0 silent
    std::string message;  // error text stored by the driver (empty = none)
    int ierr = 0;         // the callbacks' error flag, tested after every callback

    // ---- Step core: coefficients and step data ----
    double CONIT = 0;        // convergence-test constant 0.5/(NQ+2)
    double CRATE = 0;        // estimated corrector convergence rate
    double EL[14] = {};      // EL(1..13): method coefficients of the current order
    double ELCO[13][14] = {};  // ELCO(1..13, 1..12) as ELCO[j][i]: coefficients of all orders
    double HOLD = 0;         // step size at the last return
    double RMAX = 0;         // largest step-size growth factor allowed now
    double TESCO[13][4] = {};  // TESCO(1..3, 1..12) as TESCO[j][i]: error-test constants
    double CCMAX = 0;        // allowed deviation of RC before a new matrix (0.3)
    double EL0 = 0;          // EL(1) at the last coefficient reset
    double H = 0;            // step size to be attempted next
    double HMIN = 0;         // smallest step magnitude
    double HMXI = 0;         // 1/HMAX (0 = no limit)
    double HU = 0;           // step size of the last successful step
    double RC = 0;           // ratio of H*EL(1) now to its value at the last matrix
    double TN = 0;           // time reached by the integrator
    double UROUND = 0;       // unit roundoff

    // ---- Limits and counters ----
    int INIT = 0;    // 0 until the problem is initialised
    int MXSTEP = 0;  // step limit per call
    int MXHNIL = 0;  // limit of the T + H = T warnings
    int NHNIL = 0;   // count of T + H = T occurrences
    int NSLAST = 0;  // NST at the start of the current call
    int NYH = 0;     // row count of the history array
    int IALTH = 0;   // steps until the next order or step change is considered
    int IPUP = 0;    // request for a new iteration matrix
    int LMAX = 0;    // MAXORD + 1
    int MEO = 0;     // not read or written by any routine
    int NQNYH = 0;   // NQ times NYH
    int NSLP = 0;    // NST at the last matrix evaluation
    int ICF = 0;     // corrector failure indicator
    int IERPJ = 0;   // matrix error indicator
    int IERSL = 0;   // solve error indicator
    int JCUR = 0;    // 1 while the matrix is current
    int JSTART = 0;  // step-core start and continuation flag
    int KFLAG = 0;   // step-core outcome
    int L = 0;       // NQ + 1

    // ---- Segment starts in RWORK and IWORK ----
    int LYH = 0, LEWT = 0, LACOR = 0, LSAVF = 0, LWM = 0, LIWM = 0;

    // ---- Method state ----
    int METH = 0;    // current method: 1 Adams, 2 BDF
    int MITER = 0;   // current iteration type
    int MAXORD = 0;  // largest order of the current method
    int MAXCOR = 0;  // corrector iterations per attempt (3)
    int MSBP = 0;    // steps between forced matrix evaluations (20)
    int MXNCF = 0;   // corrector failures allowed per step (10)
    int N = 0;       // number of equations in use
    int NQ = 0;      // current order
    int NST = 0;     // steps taken
    int NFE = 0;     // right-hand-side evaluations
    int NJE = 0;     // Jacobian evaluations
    int NQU = 0;     // order of the last successful step

    // ---- Automatic method switching ----
    double TSW = 0;        // time of the last method switch
    double CM1[13] = {};   // CM1(1..12): Adams error-conversion constants by order
    double CM2[6] = {};    // CM2(1..5): BDF error-conversion constants by order
    double PDEST = 0;      // estimate of the Lipschitz constant
    double PDLAST = 0;     // its previous value
    double RATIO = 0;      // switch threshold ratio (5)
    double PDNORM = 0;     // norm of the iteration matrix over abs(HL0)
    int INSUFR = 0;        // whether RWORK suffices for both methods
    int INSUFI = 0;        // whether IWORK suffices for both methods
    int IXPR = 0;          // 1 prints method-switch notices
    int ICOUNT = 0;        // steps until the next switch test
    int IRFLAG = 0;        // switch-test flag
    int JTYP = 0;          // the Jacobian type for the BDF method
    int MUSED = 0;         // method of the last successful step
    int MXORDN = 0;        // largest Adams order
    int MXORDS = 0;        // largest BDF order

    // ---- Root finding ----
    double ALPHA = 0;  // weight of the root finder's secant step
    double X2 = 0;     // the root finder's last trial point
    double T0 = 0;     // left end of the root search interval
    double TLAST = 0;  // T at the last return
    double TOUTC = 0;  // TOUT of the current call, for the root finder
    int LG0 = 0, LG1 = 0, LGX = 0;  // starts of the root work segments in RWORK
    int IMAX = 0;    // index of the root function chosen for the secant step
    int LAST = 0;    // which end of the search interval moved last
    int IRFND = 0;   // 1 when the last return was at a root
    int ITASKC = 0;  // ITASK of the current call
    int NGC = 0;     // NG in use
    int NGE = 0;     // root-function evaluations
};

}  // namespace odepack
