// The message writer: exact line format, number fields, the unit and flag
// settings, and independence from the host's numeric locale.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <locale>
#include <string>

#include "comma_locale.h"
#include "daux.h"

namespace odepack {
namespace {

// The arguments of xerrwd besides the text: ni and nr say how many of i1, i2 and of r1, r2 get a
// value line, and only the counts 1 and 2 print one, as ValueCountsSelectTheLines checks.
struct Values {
    int ni = 0, i1 = 0, i2 = 0, nr = 0;
    double r1 = 0, r2 = 0;
};

// Passes the text's own length as the message length and error number 1, every argument by
// pointer, and returns what xerrwd wrote to the standard output while it was captured.
template <std::size_t Len>
std::string print(std::string_view text, Values v, int level = 0) {
    FixedText<Len> msg(text);
    int nmes = static_cast<int>(text.size()), nerr = 1;
    testing::internal::CaptureStdout();
    xerrwd(msg, &nmes, &nerr, &level, &v.ni, &v.i1, &v.i2, &v.nr, &v.r1, &v.r2);
    return testing::internal::GetCapturedStdout();
}

// The expected message line: one blank, then the text padded with blanks to the whole buffer; for
// len 80 that is 81 characters and the line end.
std::string message_line(std::string_view text, std::size_t len) {
    std::string line(1, ' ');
    line += text;
    line.resize(len + 1, ' ');
    return line + "\n";
}

// Fixed prefixes of the value lines: 29 characters for the one-value forms, 21 for the shorter
// form used when two reals are printed.
const std::string kI1 = "      In above message,  I1 =";
const std::string kR1 = "      In above message,  R1 =";
const std::string kR12 = "      In above,  R1 =";

TEST(Xerrwd, MessageLineIsTheWholeBufferWithTrailingBlanks) {
    const std::string text = "DINTDY-  K (=I1) illegal";
    const std::string out = print<80>(text, {});
    EXPECT_EQ(out, message_line(text, 80));
    EXPECT_EQ(out.size(), 82u);  // 81 characters and the line end

    // A 60-character buffer, as the drivers pass it.
    EXPECT_EQ(print<60>("DLSODA-  Warning..", {}), message_line("DLSODA-  Warning..", 60));
}

// Integers take ten columns: INT_MAX fills them exactly, while INT_MIN needs eleven and prints as
// ten stars.
TEST(Xerrwd, IntegerLines) {
    struct Case {
        Values v;
        std::string line;
    } cases[] = {
        {{1, 13, 0}, kI1 + "        13"},
        {{1, -7, 99}, kI1 + "        -7"},
        {{1, INT_MAX, 0}, kI1 + "2147483647"},
        {{1, INT_MIN, 0}, kI1 + "**********"},
        {{2, -5, 2147483647}, kI1 + "        -5   I2 =2147483647"},
        {{2, 0, INT_MIN}, kI1 + "         0   I2 =**********"},
    };
    for (const Case& c : cases) {
        const std::string out = print<60>("M", c.v);
        EXPECT_EQ(out, message_line("M", 60) + c.line + "\n") << c.line;
    }
    // 29 characters of prefix and a ten-column field give 39; adding "   I2 =" and a second field
    // gives 56.
    EXPECT_EQ((kI1 + "        13").size(), 39u);
    EXPECT_EQ((kI1 + "        -5   I2 =2147483647").size(), 56u);
}

// D21.13 fields written out by hand from the format rules.
struct RealCase {
    double value;
    const char* field;
};
// Each field is 21 columns: sign, "0.", thirteen rounded digits, then the exponent, whose letter D
// is dropped once it needs three digits (1e99 gives +100, 9e98 gives D+99); infinities and NaN are
// right-aligned words.
const RealCase kRealCases[] = {
    {1.5, "  0.1500000000000D+01"},
    {-2.0e-7, " -0.2000000000000D-06"},
    {1.0e-300, "  0.1000000000000-299"},
    {-1.0e300, " -0.1000000000000+301"},
    {0.0, "  0.0000000000000D+00"},
    {2.0 / 3.0, "  0.6666666666667D+00"},
    {123456.789, "  0.1234567890000D+06"},
    {1.0e99, "  0.1000000000000+100"},
    {9.0e98, "  0.9000000000000D+99"},
    {std::numeric_limits<double>::max(), "  0.1797693134862+309"},
    {std::numeric_limits<double>::denorm_min(), "  0.4940656458412-323"},
    {std::numeric_limits<double>::infinity(), "             Infinity"},
    {-std::numeric_limits<double>::infinity(), "            -Infinity"},
    {std::numeric_limits<double>::quiet_NaN(), "                  NaN"},
};

void expect_real_lines() {
    const std::size_t n = std::size(kRealCases);
    for (std::size_t k = 0; k < n; ++k) {
        const RealCase& c = kRealCases[k];
        // Pairs each value with the next one as R2, wrapping NaN round to 1.5, so every field is
        // checked in both positions.
        const RealCase& next = kRealCases[(k + 1) % n];
        EXPECT_EQ(print<60>("M", {0, 0, 0, 1, c.value, 0}),
                  message_line("M", 60) + kR1 + c.field + "\n")
            << c.field;
        EXPECT_EQ(print<60>("M", {0, 0, 0, 2, c.value, next.value}),
                  message_line("M", 60) + kR12 + c.field + "   R2 =" + next.field + "\n")
            << c.field;
    }
}

TEST(Xerrwd, RealLines) {
    expect_real_lines();
    const std::string one = kR1 + "  0.1500000000000D+01";
    const std::string two = kR12 + "  0.1500000000000D+01   R2 = -0.2000000000000D-06";
    EXPECT_EQ(print<60>("M", {0, 0, 0, 2, 1.5, -2.0e-7}), message_line("M", 60) + two + "\n");
    // 29 + 21 = 50 for one real; 21 + 21 + 7 + 21 = 70 for two.
    EXPECT_EQ(one.size(), 50u);
    EXPECT_EQ(two.size(), 70u);
}

TEST(Xerrwd, ValueCountsSelectTheLines) {
    const std::string head = message_line("M", 60);
    // Both value lines: exactly three lines.
    EXPECT_EQ(print<60>("M", {2, 1, 2, 2, 1.5, 1.5}),
              head + kI1 + "         1   I2 =         2\n" + kR12 +
                  "  0.1500000000000D+01   R2 =  0.1500000000000D+01\n");
    // Counts outside 1..2 print no value line.
    EXPECT_EQ(print<60>("M", {3, 1, 2, 3, 1.5, 1.5}), head);
    EXPECT_EQ(print<60>("M", {-1, 1, 2, 0, 1.5, 1.5}), head);
}

// A facet that would write 1.5 as "1,5" and group 1234567 as "1.234.567" if the writer went
// through the C++ global locale.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// The default-constructed locale is a copy of the current global one; it is put back before the
// scope ends.
TEST(Xerrwd, NumbersIgnoreTheHostLocale) {
    const std::locale old_global;
    bool c_locale_set = false;
    {
        const kalmo_test::CommaNumericLocale comma;
        c_locale_set = comma.active();
        std::locale::global(std::locale(std::locale::classic(), new CommaPoint));

        expect_real_lines();
        EXPECT_EQ(print<60>("M", {2, 1234567, -1234567, 0, 0, 0}),
                  message_line("M", 60) + kI1 + "   1234567   I2 =  -1234567\n");

        std::locale::global(old_global);
    }
    // The checks above have run either way; the skip only reports that the C-locale half could not
    // be exercised.
    if (!c_locale_set) GTEST_SKIP() << "no comma-decimal C locale available; checked the C++ locale only";
}

// ixsav takes a selector (1 the unit, 2 the flag), a value and a set switch; with the switch 0 it
// only returns the current value, and the unit reads 6 here.
TEST(XerrwdSettings, FlagAndUnitSetters) {
    int unit_sel = 1, flag_sel = 2, other_sel = 3, value = 0, no = 0, yes = 1;
    EXPECT_EQ(ixsav(&unit_sel, &value, &no), 6);

    // Flag 2 and unit 0 are not accepted: both settings keep their values.
    int bad_flag = 2, bad_unit = 0;
    xsetf(&bad_flag);
    xsetun(&bad_unit);
    EXPECT_EQ(ixsav(&flag_sel, &value, &no), 1);
    EXPECT_EQ(ixsav(&unit_sel, &value, &no), 6);

    // An unknown selector changes nothing.
    int nine = 9;
    EXPECT_EQ(ixsav(&other_sel, &nine, &yes), -1);
    EXPECT_EQ(ixsav(&flag_sel, &value, &no), 1);
    EXPECT_EQ(ixsav(&unit_sel, &value, &no), 6);

    // Off: nothing is printed; ixsav reports the old value when it sets.
    int off = 0, on = 1;
    // The settings are shared by the whole process, so the test ends with flag 1 and unit 6, which
    // the printing tests expect; setting returns the previous value, here 0.
    xsetf(&off);
    EXPECT_EQ(print<60>("M", {2, 1, 2, 2, 1.0, 2.0}), "");
    EXPECT_EQ(ixsav(&flag_sel, &on, &yes), 0);
    EXPECT_EQ(print<60>("M", {}), message_line("M", 60));

    // Any unit writes to the standard output.
    int seven = 7;
    // Unit 7 is stored and reported, but the message still goes to the standard output.
    xsetun(&seven);
    EXPECT_EQ(ixsav(&unit_sel, &value, &no), 7);
    EXPECT_EQ(print<60>("M", {}), message_line("M", 60));
    int six = 6;
    EXPECT_EQ(ixsav(&unit_sel, &six, &yes), 7);
    EXPECT_EQ(ixsav(&unit_sel, &value, &no), 6);
}

// Run in a child process with fresh settings; exit 0 when the check holds.
[[noreturn]] void check_fresh_unit_query() {
    // Both queries must give 6: a query with set 0 stores nothing, not even the nine it passes.
    int sel = 1, nine = 9, no = 0;
    const int first = ixsav(&sel, &nine, &no);
    const int second = ixsav(&sel, &nine, &no);
    std::exit(first == 6 && second == 6 ? 0 : 1);
}

// After a first message the unit, never set, still reads 6.
[[noreturn]] void check_first_message_sets_the_unit() {
    int nmes = 1, nerr = 1, level = 0, zero = 0, sel = 1, no = 0;
    double r = 0;
    xerrwd(FixedText<10>("M"), &nmes, &nerr, &level, &zero, &zero, &zero, &zero, &r, &r);
    std::exit(ixsav(&sel, &zero, &no) == 6 ? 0 : 1);
}

TEST(XerrwdSettings, FreshLibraryStartsWithTheStandardOutput) {
    // The threadsafe style re-executes the test program for each child, so the child sees the
    // settings a fresh library starts with rather than those earlier tests left.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child re-executes: fresh settings
    EXPECT_EXIT(check_fresh_unit_query(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(check_first_message_sets_the_unit(), testing::ExitedWithCode(0), "");
}

TEST(XerrwdSettings, LevelTwoEndsTheProcessEvenWhenSilenced) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Level 2 must end the process with status 0 inside xerrwd whether printing is on or off;
    // reaching std::exit(3) would mean it returned.
    auto fatal = [](int flag) {
        xsetf(&flag);
        int nmes = 1, nerr = 1, level = 2, zero = 0;
        double r = 0;
        xerrwd(FixedText<10>("M"), &nmes, &nerr, &level, &zero, &zero, &zero, &zero, &r, &r);
        std::exit(3);  // not reached
    };
    EXPECT_EXIT(fatal(1), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(fatal(0), testing::ExitedWithCode(0), "");
}

// For IEEE doubles the halving stops at 2^-52, which d1mach must return for the argument 12345.
TEST(MachineConstants, UnitRoundoff) {
    // The smallest power of two u with 1 + u != 1, found by halving.
    double u = 1.0;
    while (1.0 + u / 2 != 1.0) u /= 2;
    int idum = 12345;
    EXPECT_EQ(d1mach(&idum), u);
    EXPECT_EQ(u, std::ldexp(1.0, -52));

    // dkrumsum stores a + b in its third argument; 0.25 + 1.5 = 1.75 is exact in binary.
    double a = 0.25, b = 1.5, c = 0;
    dkrumsum(&a, &b, &c);
    EXPECT_EQ(c, 1.75);
}

}  // namespace
}  // namespace odepack
