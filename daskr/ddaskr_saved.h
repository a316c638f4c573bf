// DASKR's process-wide saved variables: the driver's description of the
// problem of its last first call, and the root search carried between the
// calls of dkroots. One copy per loaded library; unlocked, so only one DASKR
// integration may run at a time in a process (the runtime's DDASKR backend
// holds its lock for the whole of every run).
#pragma once

namespace daskr {

// Written by every first call of ddaskr, read by its continuation calls.
struct DdaskrSavedVariables {
    int lid = 0;     // IWORK position of VARKIND
    int lenid = 0;   // length of the VARKIND block
    int nonneg = 0;  // 1 when nonnegativity is enforced in the steps
    int ncphi = 0;   // number of columns of HIST
};

// Carries one search of dkroots from its start to its end.
struct DkrootsSavedVariables {
    double alpha = 0.0;  // weight of the secant step
    double x2 = 0.0;     // the last trial point
    int imax = 0;        // function chosen for the secant step
    int last = 0;        // end replaced last: 1 the right end, 0 the left end
};

DdaskrSavedVariables& ddaskrSaved();
DkrootsSavedVariables& dkrootsSaved();

}  // namespace daskr
