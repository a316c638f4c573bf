// The samples a host replays: times with three inputs each, read from a CSV
// file or built in.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace kalmo::host {

struct ReplayScenario {
    std::vector<double> times;
    std::vector<double> inputs;  // u0, u1, u2 of each sample, sample after sample
    std::vector<int> lines;      // the file line of each sample; empty for the built-in scenario

    int size() const { return static_cast<int>(times.size()); }
};

// Reads rows "time,u0,u1,u2" of finite decimal numbers (blank lines skipped,
// an optional first line "time,u0,u1,u2"). Throws std::runtime_error
// "<name>:<line>: <problem>" for the first malformed line; the problem names
// the value by its position ("value 2 'nan' is not finite").
ReplayScenario readScenarioCsv(std::istream& in, const std::string& name);

// Four seconds in `sampleCount` evenly spaced samples (at least 2) that make
// every model switch: u0 is 0, then 0.8 from 1 s (the relays and the
// three-position switch turn on), 0 from 2 s (they turn off) and -0.8 from
// 3 s (the three-position switch goes to -1); u1 = 4 fills the balance until
// the models switching on it relay; u2 = 0.
ReplayScenario defaultScenario(int sampleCount = 401);

}  // namespace kalmo::host
