// Texts of the runtime: numbers, method labels, statuses and the per-thread
// last error with its truncation.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#include "comma_locale.h"
#include "kalmo_model_solver.h"
#include "number_format.h"
#include "solver_error.h"
#include "solver_front.h"
#include "solver_result.h"
#include "test_models.h"

namespace kalmo {
namespace {

// Each case is checked twice, against its literal text and against snprintf's "%g", so the table
// must agree with "%g". For example, 999999.5 rounds to six significant digits and becomes
// "1e+06", and 0.1 + 0.2 prints as "0.3" even though the sum is not exactly 0.3.
TEST(NumberFormat, WritesLikePercentGWithSixDigits) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},           {0.05, "0.05"},       {1e-9, "1e-09"},     {100000.0, "100000"},
        {1234567.0, "1.23457e+06"}, {1.0, "1"},     {-2.5, "-2.5"},      {0.0001, "0.0001"},
        {0.00012345678, "0.000123457"}, {0.1 + 0.2, "0.3"}, {999999.5, "1e+06"}, {1e300, "1e+300"},
        {123456.0, "123456"}, {-0.0, "-0"},         {3.14159265, "3.14159"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
        char reference[64];
        std::snprintf(reference, sizeof reference, "%g", c.value);
        EXPECT_EQ(formatNumber(c.value), reference);
    }
}

// The comma locale's scope ends before the comparison, but formatNumber runs inside it. Getting
// "0.05" rather than "0,05" shows the decimal separator does not follow the process locale.
// Without such a locale the test is skipped rather than passing with nothing checked.
TEST(NumberFormat, IgnoresTheProcessLocale) {
    std::string text;
    {
        const kalmo_test::CommaNumericLocale comma;
        if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma available";
        text = formatNumber(0.05);
    }
    EXPECT_EQ(text, "0.05");
}

// appendInteger appends to the string it is given and adds no separator. So the two calls yield
// "100000" followed by "-7", with the minus sign kept.
TEST(NumberFormat, WritesIntegersInDecimal) {
    std::string text;
    appendInteger(text, 100000);
    appendInteger(text, -7);
    EXPECT_EQ(text, "100000-7");
}

// A name is accepted only if it matches a known method once its case is folded. Surrounding
// spaces, extra characters or an unknown name such as "lsoda" fall back to "ode23s". A null
// record, a null name and an empty name do the same.
TEST(SolverLabel, NormalisesTheMethodName) {
    const struct {
        const char* name;  // the options' solver field; "<null record>" for no record at all
        const char* label;
    } cases[] = {
        {"<null record>", "ode23s"}, {nullptr, "ode23s"},  {"", "ode23s"},      {"LSODAR", "lsodar"},
        {"Ode45", "ode45"},          {"ode45s", "ode45s"}, {"rk4", "rk4"},      {"AUTO", "auto"},
        {"ida", "ida"},              {"DDASKR", "ddaskr"}, {"ode23s", "ode23s"}, {"lsoda", "ode23s"},
        {"ode54", "ode23s"},         {" rk4", "ode23s"},   {"rk4 ", "ode23s"},   {"ode45ss", "ode23s"},
        {"a-very-long-method-name", "ode23s"},
    };
    for (const auto& c : cases) {
        KalmoModelSolverOptions options{};
        options.solver = c.name;
        // "<null record>" is only a marker in the table and becomes a null options pointer. The
        // null check on c.name comes first because a std::string cannot be built from a null
        // pointer.
        const bool nullRecord = c.name != nullptr && std::string(c.name) == "<null record>";
        EXPECT_EQ(solverLabel(nullRecord ? nullptr : &options), c.label) << (c.name ? c.name : "(null)");
    }
}

// Both ends of the range go through formatNumber, so 1e-9 is written "1e-09" and 1234567 is
// written "1.23457e+06". An empty detail still leaves the trailing ": ".
TEST(SolverTexts, FormatsAMethodFailure) {
    EXPECT_EQ(formatSolverFailure("ode45", 0.0, 1e-9, "boom"), "solver ode45 failed in [0, 1e-09]: boom");
    EXPECT_EQ(formatSolverFailure("rk4", -2.5, 1234567.0, ""), "solver rk4 failed in [-2.5, 1.23457e+06]: ");
}

// 9 and -1 lie outside the named statuses. Casting them to the enum reaches the fallback,
// "Unknown".
TEST(SolverTexts, NamesEveryStatus) {
    const struct {
        int value;
        const char* name;
    } cases[] = {
        {0, "Success"},        {1, "InvalidInput"},          {2, "StepSizeTooSmall"},
        {3, "MaxStepsExceeded"}, {4, "MaxRejectedStepsExceeded"}, {5, "NonlinearNotConverged"},
        {6, "SingularMatrix"}, {7, "NonFiniteValue"},         {8, "FileWriteFailed"},
        {9, "Unknown"},        {-1, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(solverStatusToString(static_cast<SolverStatus>(c.value)), c.name);
}

// A text of 16383 characters is stored whole, and fail returns 0. One more character triggers
// truncation: the result keeps 16360 characters of the input plus the 23-character " [diagnostic
// truncated]", which is 16383 in all.
TEST(LastError, KeepsTextsThatFitAndTruncatesLongerOnes) {
    const std::string fits(16383, 'a');
    EXPECT_EQ(fail(fits), 0);
    EXPECT_EQ(std::string(kalmo_model_solver_last_error()), fits);

    const std::string tooLong(16384, 'b');
    fail(tooLong);
    const std::string stored = kalmo_model_solver_last_error();
    ASSERT_EQ(stored.size(), 16383u);
    EXPECT_EQ(stored.substr(0, 16360), tooLong.substr(0, 16360));
    EXPECT_EQ(stored.substr(16360), " [diagnostic truncated]");

    // After clearing, the last error is an empty C string, not null, which is what EXPECT_STREQ
    // requires.
    kalmo_model_solver_clear_error();
    EXPECT_STREQ(kalmo_model_solver_last_error(), "");
}

// The thread named fresh has never failed, so it sees "". Threads a and b then fail at the same
// time, each 200 times, and each still reads only its own last text. The main thread's text
// outlives them all.
TEST(LastError, IsKeptPerThread) {
    fail("main thread text");
    std::string seenFresh, seenA, seenB;
    std::thread fresh([&] { seenFresh = kalmo_model_solver_last_error(); });
    fresh.join();
    // Two threads fail at once with different requests and each reads its own text.
    std::thread a([&] {
        const double x0[1] = {1.0};
        double x1[1];
        // Thread a passes a null derivative with one state and thread b passes a callback with
        // zero states. They fail on different checks, so each message can be traced to its own
        // request.
        for (int i = 0; i < 200; ++i) kalmo_model_solver_integrate(nullptr, nullptr, nullptr, x0, 1, 0, 0, 1, x1);
        seenA = kalmo_model_solver_last_error();
    });
    std::thread b([&] {
        const double x0[1] = {1.0};
        double x1[1];
        for (int i = 0; i < 200; ++i) kalmo_model_solver_integrate(nullptr, kalmo_test::still, nullptr, x0, 0, 0, 0, 1, x1);
        seenB = kalmo_model_solver_last_error();
    });
    a.join();
    b.join();
    EXPECT_EQ(seenFresh, "");
    EXPECT_EQ(seenA, "solver derivative callback is null");
    EXPECT_EQ(seenB, "solver state count must be positive");
    EXPECT_STREQ(kalmo_model_solver_last_error(), "main thread text");
}

}  // namespace
}  // namespace kalmo
