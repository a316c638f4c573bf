// One diagnostic message of the DASKR integrator: its text in an
// 80-character buffer, blank-padded, through the message writer xerrwd,
// followed by the line of integer values and the line of real values that
// the counts ask for (ni, nr: 0, 1 or 2). Failure and warning paths only.
#pragma once

#include <string_view>

namespace daskr {

void ddaskrMessage(std::string_view text, int nerr, int level, int ni = 0, int i1 = 0, int i2 = 0, int nr = 0,
                   double r1 = 0.0, double r2 = 0.0);

}  // namespace daskr
