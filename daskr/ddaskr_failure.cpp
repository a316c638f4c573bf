// The diagnostics of the DASKR driver's failure exit, by IDID.

#include "ddaskr_driver.h"
#include "ddaskr_message.h"

namespace daskr {

namespace {

// The first line of most step failures; its sentence goes on in the lines that stepFailure prints
// after it.
constexpr std::string_view kAtTAndH = "DASKR--  AT T (=R1) AND STEPSIZE H (=R2) THE";
// The same first line without its trailing word, used by IDID -11 and -13, whose second line
// starts a sentence of its own.
constexpr std::string_view kAtTAndHShort = "DASKR--  AT T (=R1) AND STEPSIZE H (=R2)";

// The first line with T and H, then one or two lines without values.
void stepFailure(std::string_view first, int nerr, double tcur, double h, std::string_view second,
                 std::string_view third = {}) {
    // Message numbers run on from nerr. The first line carries T and H as R1 and R2, and each
    // later line takes the next number with no values, so 640 is followed by 641.
    ddaskrMessage(first, nerr, 0, 0, 0, 0, 2, tcur, h);
    ddaskrMessage(second, nerr + 1, 0);
    if (!third.empty()) ddaskrMessage(third, nerr + 2, 0);
}

}  // namespace

// Switches on -idid so the cases read as positive codes. IDID -1, and any code with no case of its
// own, falls to the default 500-step message, numbered 610 and 611.
void printFailure(int idid, double tcur, double h, double factor) {
    switch (-idid) {
        case 2:
            ddaskrMessage("DASKR--  AT T (=R1) TOO MUCH ACCURACY REQUESTED", 620, 0, 0, 0, 0, 1, tcur);
            ddaskrMessage("DASKR--  FOR PRECISION OF MACHINE. RTOL AND ATOL", 621, 0);
            // The factor R is the one by which RTOL and ATOL were scaled up, and it is printed as
            // the only value of the last line.
            ddaskrMessage("DASKR--  WERE INCREASED BY A FACTOR R (=R1)", 622, 0, 0, 0, 0, 1, factor);
            return;
        case 3:
            ddaskrMessage("DASKR--  AT T (=R1) SOME ELEMENT OF WT", 630, 0, 0, 0, 0, 1, tcur);
            ddaskrMessage("DASKR--  HAS BECOME .LE. 0.0", 631, 0);
            return;
        // IDID -4 prints nothing here.
        case 4:
            return;
        case 5:
            // Number 655 sits out of the otherwise rising order of the cases; its second line
            // prints as 656.
            stepFailure(kAtTAndH, 655, tcur, h, "DASKR--  PRECONDITIONER HAD REPEATED FAILURES.");
            return;
        case 6:
            stepFailure(kAtTAndH, 640, tcur, h, "DASKR--  ERROR TEST FAILED REPEATEDLY OR WITH ABS(H)=HMIN");
            return;
        case 7:
            stepFailure(kAtTAndH, 650, tcur, h, "DASKR--  NONLINEAR SOLVER FAILED TO CONVERGE",
                        "DASKR--  REPEATEDLY OR WITH ABS(H)=HMIN");
            return;
        case 8:
            stepFailure(kAtTAndH, 660, tcur, h, "DASKR--  ITERATION MATRIX IS SINGULAR.");
            return;
        case 9:
            stepFailure(kAtTAndH, 670, tcur, h, "DASKR--  NONLINEAR SOLVER COULD NOT CONVERGE.",
                        "DASKR--  ALSO, THE ERROR TEST FAILED REPEATEDLY.");
            return;
        case 10:
            stepFailure(kAtTAndH, 675, tcur, h, "DASKR--  NONLINEAR SYSTEM SOLVER COULD NOT CONVERGE",
                        "DASKR--  BECAUSE IRES WAS EQUAL TO MINUS ONE");
            return;
        case 11:
            stepFailure(kAtTAndHShort, 680, tcur, h, "DASKR--  IRES WAS EQUAL TO MINUS TWO");
            return;
        case 12:
            // The step size belongs to the second line here.
            ddaskrMessage(kAtTAndH, 685, 0);
            ddaskrMessage("DASKR--  INITIAL (Y,YPRIME) COULD NOT BE COMPUTED", 686, 0, 0, 0, 0, 2, tcur, h);
            return;
        case 13:
            stepFailure(kAtTAndHShort, 690, tcur, h, "DASKR--  IER WAS NEGATIVE FROM PSOL");
            return;
        case 14:
            stepFailure(kAtTAndH, 695, tcur, h, "DASKR--  LINEAR SYSTEM SOLVER COULD NOT CONVERGE.");
            return;
        default:
            ddaskrMessage("DASKR--  AT CURRENT T (=R1)  500 STEPS", 610, 0, 0, 0, 0, 1, tcur);
            ddaskrMessage("DASKR--  TAKEN ON THIS CALL BEFORE REACHING TOUT", 611, 0);
            return;
    }
}

}  // namespace daskr
