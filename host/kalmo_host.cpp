// Command-line host: loads one model library, replays a scenario through it
// and prints the outputs of every sample and the recorded events as CSV.
//
//   kalmo_host <model> [scenario.csv]
//
// <model> is a library file (a path with a '/' or a name ending in ".so") or
// the name of a deliverable built with the host. Without a scenario file the
// built-in default scenario is replayed.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "model_library.h"
#include "replay_scenario.h"
#include "standard_output.h"

namespace {

using kalmo::host::ModelLibrary;
using kalmo::host::ReplayScenario;
using kalmo::host::StandardOutput;

constexpr int kOutputCount = 4;
constexpr int kEventValueCount = 9;  // time, four outputs before, four after

// The shortest text that reads back as the same double.
std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void printRow(StandardOutput& out, const std::string& first, const double* values, int count) {
    std::string row = first;
    for (int i = 0; i < count; ++i) {
        row += ',';
        row += number(values[i]);
    }
    out.line(row);
}

// Where sample k came from, for messages.
std::string sampleLabel(const ReplayScenario& scenario, int k) {
    std::string label = "sample " + std::to_string(k) + " (time " + number(scenario.times[k]);
    if (!scenario.lines.empty()) label += ", line " + std::to_string(scenario.lines[k]);
    return label + ")";
}

int run(const std::string& model, const char* scenarioFile) {
    ReplayScenario scenario;
    if (scenarioFile == nullptr) {
        scenario = kalmo::host::defaultScenario();
    } else {
        std::ifstream in(scenarioFile);
        if (!in) {
            std::fprintf(stderr, "kalmo_host: cannot open scenario file %s\n", scenarioFile);
            return 1;
        }
        scenario = kalmo::host::readScenarioCsv(in, scenarioFile);
    }
    const ModelLibrary library(kalmo::host::modelLibraryPath(model, KALMO_MODEL_LIBRARY_DIR));

    // A row the replay did not reach keeps its NaNs; a written row never
    // holds one, since the library refuses non-finite outputs.
    const int count = scenario.size();
    std::vector<double> outputs(kOutputCount * static_cast<std::size_t>(count),
                                std::numeric_limits<double>::quiet_NaN());
    const int done = library.replay()(scenario.times.data(), scenario.inputs.data(), count, outputs.data());
    int written = 0;
    while (written < count && !std::isnan(outputs[kOutputCount * static_cast<std::size_t>(written)])) ++written;

    StandardOutput out;
    out.line("time,y0,y1,y2,y3");
    for (int k = 0; k < written; ++k) printRow(out, number(scenario.times[k]), &outputs[kOutputCount * k], kOutputCount);
    out.line("");
    out.line("event,time,before0,before1,before2,before3,after0,after1,after2,after3");
    const int events = library.eventCount()();
    for (int e = 0; e < events; ++e) {
        double values[kEventValueCount];
        for (int k = 0; k < kEventValueCount; ++k) values[k] = library.eventValue()(e, k);
        printRow(out, std::to_string(e), values, kEventValueCount);
    }
    const bool outputWritten = out.close();

    if (done == 0) {
        if (written < count) {
            std::fprintf(stderr, "kalmo_host: replay failed: %s was not written\n",
                         sampleLabel(scenario, written).c_str());
        } else {
            std::fprintf(stderr, "kalmo_host: replay failed\n");
        }
        return 1;
    }
    return outputWritten ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr,
                     "usage: kalmo_host <model> [scenario.csv]\n"
                     "  <model>: a model library file, or the name of a deliverable in %s\n"
                     "  scenario.csv: rows time,u0,u1,u2; without it a built-in scenario is replayed\n",
                     KALMO_MODEL_LIBRARY_DIR);
        return 2;
    }
    try {
        return run(argv[1], argc == 3 ? argv[2] : nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kalmo_host: %s\n", e.what());
        return 1;
    }
}
