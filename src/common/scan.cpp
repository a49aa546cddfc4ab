#include "common/scan.h"

#include "common/hex.h"

#include <locale.h>
#include <stdlib.h>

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

namespace detail {

bool decimalFloat(const char* first, const char* last, float& value) {
    auto digitAt = [&](const char* p) { return p < last && *p >= '0' && *p <= '9'; };
    const char* p = first;
    bool nonZero = false;
    bool anyDigit = false;
    for (; digitAt(p); ++p) {
        nonZero = nonZero || *p != '0';
        anyDigit = true;
    }
    if (p < last && *p == '.') {
        for (++p; digitAt(p); ++p) {
            nonZero = nonZero || *p != '0';
            anyDigit = true;
        }
    }
    if (!anyDigit) {
        return false;
    }
    // An exponent counts only with its digits, as from_chars takes it; never a hexadecimal form.
    if (p < last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < last && (*q == '+' || *q == '-')) {
            ++q;
        }
        if (digitAt(q)) {
            for (p = q; digitAt(p); ++p) {
            }
        }
    }
    const std::string number(first, p);
    // The C library rounds correctly; the "C" locale keeps the point the decimal sign.
    static const locale_t kC = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (kC == static_cast<locale_t>(nullptr)) {
        return false;
    }
    const float parsed = strtof_l(number.c_str(), nullptr, kC);
    // Beyond single precision, or below its smallest value: out of range, as from_chars says.
    if (!std::isfinite(parsed) || (parsed == 0.0f && nonZero)) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace detail

namespace {

// The decimal float at the start of [first, last); false for none or out of range.
bool parseDecimalFloat(const char* first, const char* last, float& value) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    return std::from_chars(first, last, value).ec == std::errc();
#else
    // A standard library without from_chars for floats (the browser build's).
    return detail::decimalFloat(first, last, value);
#endif
}

} // namespace

std::optional<float> scanFloat(const std::string& text, int width) {
    std::size_t i = 0;
    bool negative = false;
    std::size_t end = fieldStart(text, width, i, negative);
    // Digits or a point must follow; from_chars would also take "inf" and "nan".
    if (i >= end || !(text[i] == '.' || (text[i] >= '0' && text[i] <= '9'))) {
        return std::nullopt;
    }
    float value = 0.0f;
    if (!parseDecimalFloat(text.data() + i, text.data() + end, value) || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace korvald
