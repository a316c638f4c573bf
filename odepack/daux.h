// Support routines shared by the LSODA/LSODAR and DASKR integrators: the
// diagnostic message writer with its process-wide unit and on/off flag, the
// access routines for those two settings, the unit roundoff as DASKR asks for
// it, and a sum routine.
//
// The unit and the flag are the only mutable process-wide state of the
// integrators. They are atomics: the one write the system performs (the
// first-use replacement of "no unit chosen" by the standard output) may happen
// on several threads at once, and every thread stores the same value.
#pragma once

#include <cstddef>
#include <string_view>

namespace odepack {

// A character buffer of fixed length as the legacy routines pass it to
// xerrwd: the text, blank-padded to Len characters (cut to Len if longer).
// Lives on the stack; meant for failure and warning paths only.
template <std::size_t Len>
class FixedText {
public:
    explicit FixedText(std::string_view text) {
        std::size_t k = 0;
        for (; k < Len && k < text.size(); ++k) chars_[k] = text[k];
        for (; k < Len; ++k) chars_[k] = ' ';
    }
    std::string_view view() const { return {chars_, Len}; }
    operator std::string_view() const { return view(); }

private:
    char chars_[Len];
};

// xerrwd: writes one diagnostic message to the message unit.
//   msg    the whole message buffer; every character is written, trailing
//          blanks included (use FixedText to pad a text to its buffer).
//   nmes   length of the text (not used; the buffer length counts).
//   nerr   message number (not used).
//   level  0 warning, 1 error, 2 fatal: after the lines, level 2 ends the
//          process with exit status 0 (also when printing is off).
//   ni     number of integer values to print (1 or 2; any other: none), i1, i2.
//   nr     number of real values to print (1 or 2; any other: none), r1, r2.
// Lines: " " + msg; then, by ni, "      In above message,  I1 =" + I10
// [+ "   I2 =" + I10]; then, by nr, "      In above message,  R1 =" + D21.13
// or "      In above,  R1 =" + D21.13 + "   R2 =" + D21.13. Each line is written
// whole; numbers are formatted without regard to the host's locale. Nothing
// is written while the message flag is 0.
// Every unit writes to the standard output: the system opens no other unit.
// An output error is not reported (the writer has no way to report one).
void xerrwd(std::string_view msg, int* nmes, int* nerr, int* level, int* ni, int* i1, int* i2,
            int* nr, double* r1, double* r2);

// ixsav: reads and optionally sets a message-writer setting.
//   isel  1 the unit (a unit still unchosen, -1, becomes 6 first), 2 the flag.
//   Returns the current value, then stores *ivalue when *iset is nonzero.
//   Any other selector changes nothing and returns -1.
int ixsav(int* isel, int* ivalue, int* iset);

// xsetf: sets the message flag to *mflag when it is 0 or 1; else ignored.
void xsetf(int* mflag);

// xsetun: sets the message unit to *lun when it is greater than 0; else ignored.
void xsetun(int* lun);

// d1mach: the unit roundoff 2^-52, whatever *idum holds (it is not read).
double d1mach(int* idum);

// dkrumsum: *c = *a + *b.
void dkrumsum(double* a, double* b, double* c);

}  // namespace odepack
