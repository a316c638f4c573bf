// Reading replay scenarios, the built-in scenario and naming model libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_library.h"
#include "replay_scenario.h"

namespace kalmo::host {
namespace {

// The scenario is named s.csv, and every error message starts with that name.
ReplayScenario read(const std::string& text) {
    std::istringstream in(text);
    return readScenarioCsv(in, "s.csv");
}

// Only runtime_error is caught. Any other exception escapes and fails the test, and a successful
// parse returns "no error".
std::string readError(const std::string& text) {
    try {
        read(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ReplayScenarioTest, ReadsRowsWithOptionalHeaderBlankLinesAndLineEndings) {
    const ReplayScenario s = read("time,u0,u1,u2\r\n0,1,2,3\r\n\n  \n 0.5 , -1e-3,4 ,5\n1,2,3,4");
    EXPECT_EQ(s.times, (std::vector<double>{0.0, 0.5, 1.0}));
    ASSERT_EQ(s.inputs.size(), 9u);
    EXPECT_EQ(s.inputs[3], -1e-3);
    EXPECT_EQ(s.inputs[4], 4.0);
    EXPECT_EQ(s.inputs[5], 5.0);
    EXPECT_EQ(s.lines, (std::vector<int>{2, 5, 6}));
    EXPECT_EQ(s.size(), 3);
}

TEST(ReplayScenarioTest, EmptyFileIsAnEmptyScenario) {
    EXPECT_EQ(read("").size(), 0);
    // A header alone, with or without a trailing blank line, gives zero rows.
    EXPECT_EQ(read("time,u0,u1,u2\n\n").size(), 0);
}

TEST(ReplayScenarioTest, MalformedLinesAreNamed) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"0,1,2\n", "s.csv:1: expected 4 values (time,u0,u1,u2), found 3"},
        {"0,1,2,3\n1,1,2,3,4\n", "s.csv:2: expected 4 values (time,u0,u1,u2), found 5 or more"},
        {"0,1,2,3\n\n1,x,2,3\n", "s.csv:3: value 2 'x' is not a number"},
        {"0,1,,3\n", "s.csv:1: value 3 '' is not a number"},
        {"0,1,2,3 4\n", "s.csv:1: value 4 '3 4' is not a number"},
        {"0,1,2,+3\n", "s.csv:1: value 4 '+3' is not a number"},
        {"1e999,1,2,3\n", "s.csv:1: value 1 '1e999' is out of range"},
        {"0,1,2,3\n1,nan,2,3\n", "s.csv:2: value 2 'nan' is not finite"},
        {"0,1,2,-NaN\n", "s.csv:1: value 4 '-NaN' is not finite"},
        {"inf,1,2,3\n", "s.csv:1: value 1 'inf' is not finite"},
        {"0,1,-Infinity,3\n", "s.csv:1: value 3 '-Infinity' is not finite"},
        {"0,1,2,3\ntime,u0,u1,u2\n", "s.csv:2: value 1 'time' is not a number"},
        {"t,u0,u1,u2\n", "s.csv:1: value 1 't' is not a number"},
    };
    // Values are numbered from 1. A header is accepted only as the first line and only as this
    // exact text.
    for (const auto& c : cases) EXPECT_EQ(readError(c.text), c.error) << c.text;
}

TEST(ReplayScenarioTest, DefaultScenarioSpansFourSecondsWithTheInputSteps) {
    const ReplayScenario s = defaultScenario();
    // 401 samples cover 0 to 4 s, so sample k lies at k/100 s. The built-in scenario has no source
    // lines.
    ASSERT_EQ(s.size(), 401);
    EXPECT_TRUE(s.lines.empty());
    EXPECT_EQ(s.times.front(), 0.0);
    EXPECT_EQ(s.times.back(), 4.0);
    const auto u = [&s](int k, int i) { return s.inputs[3 * k + i]; };
    // Samples at 0.99, 1, 1.99, 2, 2.99 and 3 s.
    EXPECT_EQ(u(99, 0), 0.0);
    EXPECT_EQ(u(100, 0), 0.8);
    EXPECT_EQ(u(199, 0), 0.8);
    EXPECT_EQ(u(200, 0), 0.0);
    EXPECT_EQ(u(299, 0), 0.0);
    EXPECT_EQ(u(300, 0), -0.8);
    for (int k = 0; k < s.size(); ++k) {
        EXPECT_EQ(u(k, 1), 4.0);
        EXPECT_EQ(u(k, 2), 0.0);
        if (k > 0) {
            EXPECT_GT(s.times[k], s.times[k - 1]);
        }
    }
    // The argument sets the sample count, while the span still ends at 4 s.
    EXPECT_EQ(defaultScenario(2000).size(), 2000);
    EXPECT_EQ(defaultScenario(2000).times.back(), 4.0);
}

TEST(ModelLibraryTest, ArgumentsNameFilesOrDeliverables) {
    // A bare name maps into the library directory with .so appended, and a name containing a slash
    // is used as given. A bare .so name gets a ./ prefix.
    EXPECT_EQ(modelLibraryPath("command_relay_slow", "/b/lib"), "/b/lib/command_relay_slow.so");
    EXPECT_EQ(modelLibraryPath("./x", "/b/lib"), "./x");
    EXPECT_EQ(modelLibraryPath("/abs/m.so", "/b/lib"), "/abs/m.so");
    EXPECT_EQ(modelLibraryPath("m.so", "/b/lib"), "./m.so");
    for (const char* bad : {"", "a b", "..", "a;b"}) {
        EXPECT_THROW(modelLibraryPath(bad, "/b/lib"), std::runtime_error) << bad;
    }
}

TEST(ModelLibraryTest, MissingLibraryIsReportedWithItsPath) {
    try {
        // Construction throws, so FAIL runs only if the library loads.
        ModelLibrary library("/nonexistent/model.so");
        FAIL() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot load model library /nonexistent/model.so: ", 0), 0u)
            << e.what();
    }
}

}  // namespace
}  // namespace kalmo::host
