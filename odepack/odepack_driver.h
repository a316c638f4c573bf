// The body of the LSODA/LSODAR drivers, shared by dlsoda and dlsodar and split
// at its phase boundaries:
//   odepack_driver.cpp        entry, sequencing of the phases, the two drivers;
//   odepack_driver_input.cpp  input checks, optional inputs, work-array layout;
//   odepack_driver_start.cpp  first call: initial derivative, weights, first step;
//   odepack_driver_step.cpp   stop tests, the step loop with method switching,
//                             and the returns.
// Internal to the integrator; callers use odepack.h.
#pragma once

#include <string_view>

#include "fortran_vector.h"
#include "lsoda_callbacks.h"
#include "lsoda_common_data.h"

namespace odepack {

// The printed lines that differ between the two drivers.
struct DriverTexts {
    std::string_view rwork_warning;
    std::string_view iwork_warning;
    std::string_view tiny_step_warning;
    std::string_view tiny_step_count;
    std::string_view switch_to_bdf;
    std::string_view switch_to_adams;
};

// Whether a phase lets the call go on.
enum class Flow { Continue, Return };

// One driver call: its arguments and the values it works out on the way.
struct DriverCall {
    DriverCall(const LsodaF& f_, int* neq_, double* y_, double* t_, double tout_, int itol_,
               double* rtol_, double* atol_, int itask_, int* istate_, int iopt_, double* rwork_,
               int lrw_, int* iwork_, int liw_, const LsodaJac& jac_, int jt_, const LsodaG* g_,
               int ng_, int* jroot_, const DriverTexts& texts_, Lsoda_common_data& s_);

    const LsodaF& f;
    int* neq;
    double* y;
    double* t;
    double tout;
    int itol;
    double* rtol;
    double* atol;
    int itask;
    int* istate;
    int iopt;
    FortranVector<double> rwork;
    int lrw;
    FortranVector<int> iwork;
    int liw;
    const LsodaJac& jac;
    int jt;
    const LsodaG* g;  // null in dlsoda
    int ng;
    int* jroot;
    const DriverTexts& texts;
    Lsoda_common_data& s;

    double h0 = 0.0;     // first step size (ISTATE 1)
    double tcrit = 0.0;  // RWORK(1) for ITASK 4 and 5
    // Where the caller's Y is kept while the root finder may have moved Y;
    // a refusal (ISTATE -3) puts it back, since Y is not written then.
    const double* y_kept = nullptr;

    double rtol_i(int i) const { return itol >= 3 ? rtol[i - 1] : rtol[0]; }
    double atol_i(int i) const { return itol == 2 || itol == 4 ? atol[i - 1] : atol[0]; }
    double* yh(int j) const { return rwork.at(s.LYH + (j - 1) * s.NYH); }
    double* ewt() const { return rwork.at(s.LEWT); }
    double* savf() const { return rwork.at(s.LSAVF); }
    double* acor() const { return rwork.at(s.LACOR); }
};

// Returns (every one ends the call).
void refuse(DriverCall& c, std::string_view message);            // ISTATE -3, nothing written
void fail(DriverCall& c, int istate, std::string_view message);  // outputs at TN
void return_at(DriverCall& c, double t, int istate);             // Y already set; T = t
void return_current(DriverCall& c, double t);                    // Y = y(TN), T = t
void callback_stopped(DriverCall& c);                            // ISTATE -8

// Warning or notice line through xerrwd with a 60-character buffer.
void warn(std::string_view text, int ni = 0, int i1 = 0, int i2 = 0, int nr = 0, double r1 = 0.0,
          double r2 = 0.0);

// Phases.
Flow check_inputs(DriverCall& c);   // ISTATE 1 and 3
Flow lay_out_work(DriverCall& c);   // ISTATE 1 and 3
Flow start_problem(DriverCall& c);  // ISTATE 1
Flow stop_tests(DriverCall& c);     // ISTATE 2 and 3
void step_loop(DriverCall& c, bool first_call);

}  // namespace odepack
