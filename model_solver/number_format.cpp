#include "number_format.h"

#include <charconv>

namespace kalmo {

void appendNumber(std::string& text, double v) {
    // to_chars with a precision is defined as printf in the "C" locale.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6).ptr;
    text.append(buffer, end);
}

void appendInteger(std::string& text, std::int64_t v) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    text.append(buffer, end);
}

std::string formatNumber(double v) {
    std::string text;
    appendNumber(text, v);
    return text;
}

}  // namespace kalmo
