/*
 * Cuts the text to its first `chars` characters before scanInteger applies the width, so later
 * characters cannot affect the number.
 */
#include "governor/field_numbers.h"

#include "common/scan.h"

namespace korvald {

std::optional<long long> scanDecimalField(const std::string& text, std::size_t chars, int width) {
    return scanInteger(text.substr(0, chars), width, 10);
}

std::optional<long long> scanHexField(const std::string& text, std::size_t chars, int width) {
    return scanInteger(text.substr(0, chars), width, 16);
}

} // namespace korvald
