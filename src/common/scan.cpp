#include "common/scan.h"

#include "common/hex.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace korvald {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c, int base) {
    int d = hexDigitValue(c);
    return d < base ? d : -1;
}

// Skips the blanks and the sign; returns the end of the field.
std::size_t fieldStart(const std::string& text, int width, std::size_t& i, bool& negative) {
    i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    std::size_t end =
        width > 0 ? std::min(text.size(), i + static_cast<std::size_t>(width)) : text.size();
    negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return end;
}

} // namespace

std::optional<long long> scanInteger(const std::string& text, int width, int base) {
    std::size_t i = 0;
    bool negative = false;
    std::size_t end = fieldStart(text, width, i, negative);
    // A 0x prefix counts only when a digit follows it; otherwise its 0 is the number.
    if (base == 16 && i + 2 < end && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digitValue(text[i + 2], base) >= 0) {
        i += 2;
    }
    // The magnitude stops growing at one past the largest value, so that it cannot wrap; every
    // digit of the field is still taken, as strtoll takes them.
    constexpr unsigned long long kBeyond = static_cast<unsigned long long>(LLONG_MAX) + 1;
    unsigned long long magnitude = 0;
    std::size_t digits = 0;
    for (; i < end; ++i, ++digits) {
        int d = digitValue(text[i], base);
        if (d < 0) {
            break;
        }
        auto b = static_cast<unsigned long long>(base);
        magnitude = magnitude > (kBeyond - static_cast<unsigned long long>(d)) / b
                        ? kBeyond
                        : magnitude * b + static_cast<unsigned long long>(d);
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (negative) {
        return magnitude >= kBeyond ? LLONG_MIN : -static_cast<long long>(magnitude);
    }
    return magnitude >= kBeyond ? LLONG_MAX : static_cast<long long>(magnitude);
}

std::optional<float> scanFloat(const std::string& text, int width) {
    std::size_t i = 0;
    bool negative = false;
    std::size_t end = fieldStart(text, width, i, negative);
    // Digits or a point must follow; from_chars would also take "inf" and "nan".
    if (i >= end || !(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) {
        return std::nullopt;
    }
    float value = 0.0f;
    auto result = std::from_chars(text.data() + i, text.data() + end, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace korvald
