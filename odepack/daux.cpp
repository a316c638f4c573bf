#include "daux.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace odepack {

namespace {

// The message unit (-1: not chosen yet, 6: standard output) and the message
// flag (1 print, 0 silent), one pair per loaded library.
std::atomic<int> g_lunit{-1};
std::atomic<int> g_mesflg{1};

constexpr int kStandardOutput = 6;
constexpr int kUnitNotChosen = -1;

// The unit, after the first-use replacement of "not chosen" by the standard
// output. Every thread that races here stores the same value.
int current_unit() {
    int expected = kUnitNotChosen;
    g_lunit.compare_exchange_strong(expected, kStandardOutput);
    return g_lunit.load();
}

// Appends `text` right-aligned in a field of `width` characters.
void append_right_aligned(std::string& line, std::string_view text, std::size_t width) {
    if (text.size() < width) line.append(width - text.size(), ' ');
    line.append(text);
}

// Appends an integer as a 10-character field (I10): right-aligned, ten
// asterisks when the value needs more than ten characters.
void append_i10(std::string& line, int value) {
    constexpr std::size_t kWidth = 10;
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    if (text.size() > kWidth) {
        line.append(kWidth, '*');
    } else {
        append_right_aligned(line, text, kWidth);
    }
}

// Appends a real as a 21-character field (D21.13): sign, "0.", 13 rounded
// significant digits, then "D", the exponent's sign and two digits, or the
// sign and three digits without the letter when the exponent needs three.
// Formatting goes through std::to_chars, which ignores the host's locale.
void append_d21_13(std::string& line, double value) {
    constexpr std::size_t kWidth = 21;
    if (std::isnan(value)) {
        append_right_aligned(line, "NaN", kWidth);
        return;
    }
    if (std::isinf(value)) {
        append_right_aligned(line, value < 0 ? "-Infinity" : "Infinity", kWidth);
        return;
    }
    if (value == 0.0) {  // both zeros print unsigned
        append_right_aligned(line, "0.0000000000000D+00", kWidth);
        return;
    }
    // d.dddddddddddde[+-]XX[X]: 13 significant digits, correctly rounded.
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, 12);
    const char* e = sci;
    while (*e != 'e') ++e;
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, exponent);
    exponent += 1;  // 0.ddd form: one more than the d.ddd form

    char field[32];
    std::size_t k = 0;
    if (value < 0) field[k++] = '-';
    field[k++] = '0';
    field[k++] = '.';
    field[k++] = sci[0];
    for (const char* p = sci + 2; p < e; ++p) field[k++] = *p;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude <= 99) field[k++] = 'D';
    field[k++] = exponent < 0 ? '-' : '+';
    if (magnitude > 99) field[k++] = static_cast<char>('0' + magnitude / 100);
    field[k++] = static_cast<char>('0' + magnitude / 10 % 10);
    field[k++] = static_cast<char>('0' + magnitude % 10);
    append_right_aligned(line, std::string_view(field, k), kWidth);
}

// Writes one line whole: a single write of the text and its line end.
void write_line(std::string& line) {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

void xerrwd(std::string_view msg, int* /*nmes*/, int* /*nerr*/, int* level, int* ni, int* i1,
            int* i2, int* nr, double* r1, double* r2) {
    // No unit other than the standard output is ever opened, so every unit
    // number writes there.
    current_unit();
    if (g_mesflg.load() != 0) {
        std::string line;
        line.reserve(msg.size() + 2);
        line.push_back(' ');
        line.append(msg);
        write_line(line);

        if (*ni == 1 || *ni == 2) {
            line.assign("      In above message,  I1 =");
            append_i10(line, *i1);
            if (*ni == 2) {
                line.append("   I2 =");
                append_i10(line, *i2);
            }
            write_line(line);
        }
        if (*nr == 1) {
            line.assign("      In above message,  R1 =");
            append_d21_13(line, *r1);
            write_line(line);
        } else if (*nr == 2) {
            line.assign("      In above,  R1 =");
            append_d21_13(line, *r1);
            line.append("   R2 =");
            append_d21_13(line, *r2);
            write_line(line);
        }
        std::fflush(stdout);
    }
    if (*level == 2) std::exit(0);
}

int ixsav(int* isel, int* ivalue, int* iset) {
    std::atomic<int>* setting = nullptr;
    if (*isel == 1) {
        current_unit();
        setting = &g_lunit;
    } else if (*isel == 2) {
        setting = &g_mesflg;
    } else {
        return -1;
    }
    if (*iset != 0) return setting->exchange(*ivalue);
    return setting->load();
}

void xsetf(int* mflag) {
    if (*mflag == 0 || *mflag == 1) g_mesflg.store(*mflag);
}

void xsetun(int* lun) {
    if (*lun > 0) g_lunit.store(*lun);
}

double d1mach(int* /*idum*/) { return std::numeric_limits<double>::epsilon(); }

void dkrumsum(double* a, double* b, double* c) { *c = *a + *b; }

}  // namespace odepack
