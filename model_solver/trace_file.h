// Writes a trace to a tab-separated text file, for hosts and tools built on
// the runtime.
#pragma once

#include <string>
#include <vector>

#include "solver_result.h"

namespace kalmo {

// Creates or truncates the file at path and writes a header line ("t", then
// "x0", "x1", ... for the state values of the first sample, tab-separated)
// and one line per sample: its time and its own state values, numbers as
// %g with precision 6. Every line reaches the file once it is complete.
// Returns false, with a line on standard error, when samples is empty (no
// file is created), the file cannot be opened, or a line cannot be written
// or the file closed (what was written so far stays in the file).
bool writeToFile(const std::vector<StepData>& samples, const std::string& path);

}  // namespace kalmo
