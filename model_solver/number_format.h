// Numbers in the runtime's failure texts.
//
// Doubles are written as printf's %g with precision 6 (six significant
// digits, exponent form below 1e-4 and from 1e6 on, trailing zeros dropped),
// integers in plain decimal. Neither depends on the process locale: a host may
// have called setlocale, and the texts must read the same everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace kalmo {

// Appends v as %g with precision 6 ("0", "0.05", "1e-09", "1.23457e+06").
void appendNumber(std::string& text, double v);

// Appends v in decimal.
void appendInteger(std::string& text, std::int64_t v);

// v as %g with precision 6.
std::string formatNumber(double v);

}  // namespace kalmo
