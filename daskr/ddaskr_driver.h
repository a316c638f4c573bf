// The body of the DASKR driver, split at its phase boundaries:
//   ddaskr.cpp           entry, the order of the phases and the exits;
//   ddaskr_input.cpp     first-call checks, tolerance checks, work-array layout;
//   ddaskr_start.cpp     first-call initialisation: weights, first step size,
//                        consistent initial values, the initial root check;
//   ddaskr_continue.cpp  the continuation block before any step;
//   ddaskr_loop.cpp      the step loop with its stop tests and the Krylov
//                        performance warnings;
//   ddaskr_failure.cpp   the diagnostics of the failure exit.
// Internal to the integrator; callers use ddaskr.h.
#pragma once

#include <array>
#include <string_view>

#include "ddaskr_callbacks.h"
#include "ddaskr_work_layout.h"
#include "fortran_vector.h"

namespace daskr {

// Whether a phase lets the call go on.
enum class Flow { Continue, Return };

// One driver call: its arguments and what it works out on the way.
struct DdaskrCall {
    DdaskrCall(DdaskrResidual residual_, int* neq_, double* t_, double* y_, double* yprime_, double tout_,
               int* info_, double* rtol_, double* atol_, int* idid_, double* rwork_, int lrw_, int* iwork_,
               int liw_, double* ruser_, int* iuser_, DdaskrJacobian jacobian_, DdaskrPsol psol_,
               DdaskrRootfunc rootfunc_, int nrt_, int* rootflags_);

    // Arguments.
    DdaskrResidual residual;
    int* neq;
    double* t;
    double* y;
    double* yprime;
    double tout;
    odepack::FortranVector<int> info;
    double* rtol;
    double* atol;
    int* idid;
    odepack::FortranVector<double> rwork;
    int lrw;
    odepack::FortranVector<int> iwork;
    int liw;
    double* ruser;
    int* iuser;
    DdaskrJacobian jacobian;
    DdaskrPsol psol;
    DdaskrRootfunc rootfunc;
    int nrt;
    int* rootflags;

    // The integrator's time and step size; written to RWORK(4) and RWORK(3)
    // on return, so that a refused continuation leaves them as they were.
    double tcur = 0.0;
    double h = 0.0;
    double hmin = 0.0;
    double accuracyFactor = 0.0;  // R of IDID -2
    bool hasAlgebraic = true;     // some VARKIND is -1, or none is given
    bool callerValuesKept = false;  // Y, YPRIME kept in RESVAL, CORR (below)

    // The problem's description: worked out by its first call and kept in
    // IWORK(38) to IWORK(40); the column count follows from MAXORD and the
    // method.
    int lid = 0;     // IWORK position of VARKIND
    int lenid = 0;   // length of the VARKIND block
    int nonneg = 0;  // 1 when nonnegativity is enforced in the steps
    int ncphi = 0;   // number of columns of HIST

    // A first call whose arrays cannot hold even the fixed positions works on
    // a copy of the part that exists, so that its checks read and write
    // nothing beyond LRW and LIW; the length checks then refuse it and the
    // caller's arrays stay as they were.
    std::array<double, kRwFixedLength> rworkFixed;
    std::array<int, kIwFixedLength> iworkFixed;

    // Vector areas in RWORK (1-based positions).
    int lresval = 0;
    int lsavres = 0;  // the Krylov method's own; RESVAL again in the direct method
    int lcorr = 0;
    int lwt = 0;
    int letwt = 0;    // WT again unless the algebraic components leave the error test
    int lhist = 0;
    int lrootv0 = 0;
    int lrootv1 = 0;
    int lrootvx = 0;
    int lwmat = 0;

    // Counters at the start of the call, for the Krylov performance test.
    int nniAtCall = 0;
    int nliAtCall = 0;
    int ncfnAtCall = 0;
    int ncflAtCall = 0;
    int performanceWarnings = 0;

    bool krylov() const { return info(12) == 1; }
    double* rw(int position) const { return rwork.at(position); }
    double* resval() const { return rwork.at(lresval); }
    double* savres() const { return rwork.at(lsavres); }
    double* corr() const { return rwork.at(lcorr); }
    double* wt() const { return rwork.at(lwt); }
    double* etwt() const { return rwork.at(letwt); }
    double* hist(int column) const { return rwork.at(lhist + (column - 1) * *neq); }
    double* wmat() const { return rwork.at(lwmat); }
};

// Exits (every one ends the call).
void refuse(DdaskrCall& c, std::string_view text, int nerr, int level = 0, int ni = 0, int i1 = 0, int i2 = 0,
            int nr = 0, double r1 = 0.0, double r2 = 0.0);  // IDID -33, T, Y, YPRIME unchanged
void fail(DdaskrCall& c, int idid);                            // diagnostics, T = TCUR
void returnAt(DdaskrCall& c, int idid);                        // IDID 1 to 5, T already set
void returnAtRoot(DdaskrCall& c);                             // IDID 5 at ROOTT0, Y and YPRIME there
void interpolateAt(DdaskrCall& c, double x);                   // Y, YPRIME at x; T = x

// The root checks before a step may move Y and YPRIME; a refusal must leave
// them as the caller passed them. They are kept in RESVAL and CORR, which
// hold nothing between steps, and put back by refuse.
void keepCallerValues(DdaskrCall& c);
// Message 31 for irt -1 and -2 of dkrchek (a root function is zero at two
// very close times), message 32 for kIrtNotFinite (a value of a root
// function is NaN or infinite, near TCUR).
void refuseIllDefinedRoots(DdaskrCall& c, int irt);

// Message 33: TOUT or T is NaN or infinite.
void refuseNonFiniteTimes(DdaskrCall& c);

// The bound HMAX = RWORK(2) on a step size, with INFO(7) = 1.
void boundByHmax(const DdaskrCall& c, double& h);
// Whether TCUR has reached the stop time, to the resolution of the step.
bool reachedTstop(const DdaskrCall& c, double tstop);
// The return once TCUR has reached the stop time: at TSTOP with IDID 2 when
// it is TOUT itself, else at TOUT with IDID 3.
void returnAtReachedTstop(DdaskrCall& c, double tstop);

// Phases.
Flow checkFirstCall(DdaskrCall& c);      // first call only
Flow recallProblem(DdaskrCall& c);       // continuation calls only
// The problem's description in IWORK(38) to IWORK(40): cleared by every
// first call, recorded once its integration is set up; a continuation call
// finds it there or is refused.
void forgetProblem(DdaskrCall& c);
void recordProblem(DdaskrCall& c);
Flow checkTolerances(DdaskrCall& c);     // every call
void layOutVectors(DdaskrCall& c);       // every call
Flow startProblem(DdaskrCall& c);        // first call only
Flow continueProblem(DdaskrCall& c);     // continuation calls only
void stepLoop(DdaskrCall& c);

// Weights from the values in ysource: WT (reciprocal) and, when the
// algebraic components leave the error test, ETWT. Returns the index of the
// first weight <= 0, or 0.
int formWeights(DdaskrCall& c, double* ysource);

// The diagnostics of the failure exit for IDID (nothing for -4).
void printFailure(int idid, double tcur, double h, double factor);

}  // namespace daskr
