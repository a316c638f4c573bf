/*
 * Parses a scenario CSV line by line into three parallel vectors, validating every field, or
 * builds the default scenario. readScenarioCsv keeps times, inputs (three per sample) and line
 * numbers in step and throws "name:line: problem" at the first bad line.
 */
#include "replay_scenario.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace kalmo::host {
namespace {

constexpr int kFieldCount = 4;
constexpr std::string_view kHeader = "time,u0,u1,u2";

// CR is trimmed so CRLF files parse; an all-blank line becomes empty.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

ReplayScenario readScenarioCsv(std::istream& in, const std::string& name) {
    ReplayScenario scenario;
    std::string line;
    int lineNumber = 0;
    bool firstContent = true;
    while (std::getline(in, line)) {
        ++lineNumber;
        const auto fail = [&](const std::string& problem) {
            throw std::runtime_error(name + ":" + std::to_string(lineNumber) + ": " + problem);
        };
        const std::string_view content = trimmed(line);
        if (content.empty()) continue;
        // The header is accepted only as the first non-blank line; anywhere else it fails as a
        // non-number.
        const bool header = firstContent && content == kHeader;
        firstContent = false;
        if (header) continue;

        double values[kFieldCount];
        int fieldCount = 0;
        std::string_view rest = content;
        // Each pass takes the text up to the next comma. A fifth field breaks out with fieldCount
        // 5, so "1,2,3,4,5" reports "found 5 or more", while a trailing comma in "1,2,3," yields
        // an empty fourth field and a not-a-number error.
        for (bool more = true; more;) {
            const auto comma = rest.find(',');
            more = comma != std::string_view::npos;
            const std::string_view field = trimmed(rest.substr(0, comma));
            rest = more ? rest.substr(comma + 1) : std::string_view{};
            if (++fieldCount > kFieldCount) break;
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(),
                                                      values[fieldCount - 1]);
            if (field.empty() || error == std::errc::invalid_argument || end != field.data() + field.size()) {
                fail("value " + std::to_string(fieldCount) + " '" + std::string(field) + "' is not a number");
            }
            // An out-of-range value still consumes the whole field, so it passes the check above
            // and is reported here.
            if (error == std::errc::result_out_of_range) {
                fail("value " + std::to_string(fieldCount) + " '" + std::string(field) + "' is out of range");
            }
            // "nan" and "inf" parse, but no sample time or input may be one:
            // the replay would take a NaN input silently.
            if (!std::isfinite(values[fieldCount - 1])) {
                fail("value " + std::to_string(fieldCount) + " '" + std::string(field) + "' is not finite");
            }
        }
        if (fieldCount != kFieldCount) {
            fail("expected 4 values (time,u0,u1,u2), found " + std::to_string(fieldCount) +
                 (fieldCount > kFieldCount ? " or more" : ""));
        }
        // The cap keeps size()'s conversion to int exact.
        if (scenario.times.size() == static_cast<std::size_t>(INT_MAX)) fail("too many samples");
        scenario.times.push_back(values[0]);
        scenario.inputs.insert(scenario.inputs.end(), values + 1, values + kFieldCount);
        scenario.lines.push_back(lineNumber);
    }
    // bad() marks a real read error; the failbit set by getline at end of input is not one.
    if (in.bad()) throw std::runtime_error(name + ": read error after line " + std::to_string(lineNumber));
    return scenario;
}

ReplayScenario defaultScenario(int sampleCount) {
    constexpr double kDuration = 4.0;
    ReplayScenario scenario;
    scenario.times.reserve(static_cast<std::size_t>(sampleCount));
    scenario.inputs.reserve(3 * static_cast<std::size_t>(sampleCount));
    for (int k = 0; k < sampleCount; ++k) {
        // With 401 samples the spacing is 0.01 s; k=100 gives t=1.0, which falls in the 0.8 band
        // because the bounds are half-open.
        const double t = kDuration * k / (sampleCount - 1);
        const double u0 = t < 1.0 ? 0.0 : t < 2.0 ? 0.8 : t < 3.0 ? 0.0 : -0.8;
        scenario.times.push_back(t);
        scenario.inputs.insert(scenario.inputs.end(), {u0, 4.0, 0.0});
    }
    return scenario;
}

}  // namespace kalmo::host
