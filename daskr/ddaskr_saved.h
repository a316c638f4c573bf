// The state of one root search of dkroots, carried between its calls from
// the JFLAG 0 call to the end of the search. The caller of the search owns
// it, so that searches of different problems never share it.
#pragma once

namespace daskr {

struct DkrootsSavedVariables {
    double alpha = 0.0;  // weight of the secant step
    double x2 = 0.0;     // the last trial point
    int imax = 0;        // function chosen for the secant step
    int last = 0;        // end replaced last: 1 the right end, 0 the left end
};

}  // namespace daskr
