#include "governor/field_numbers.h"

#include <algorithm>

namespace korvald {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') {
        d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
    }
    return d < base ? d : -1;
}

std::optional<long long> scanField(const std::string& text, std::size_t chars, int width,
                                   int base) {
    const std::string head = text.substr(0, chars);
    std::size_t i = 0;
    while (i < head.size() && isBlank(head[i])) {
        ++i;
    }
    const std::size_t end = std::min(head.size(), i + static_cast<std::size_t>(width));
    bool negative = false;
    if (i < end && (head[i] == '+' || head[i] == '-')) {
        negative = head[i] == '-';
        ++i;
    }
    // A 0x prefix counts only when a digit follows it; otherwise its 0 is the number.
    if (base == 16 && i + 2 < end && head[i] == '0' && (head[i + 1] == 'x' || head[i + 1] == 'X') &&
        digitValue(head[i + 2], base) >= 0) {
        i += 2;
    }
    long long value = 0;
    std::size_t digits = 0;
    for (; i < end; ++i, ++digits) {
        int d = digitValue(head[i], base);
        if (d < 0) {
            break;
        }
        value = value * base + d;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<long long> scanDecimalField(const std::string& text, std::size_t chars, int width) {
    return scanField(text, chars, width, 10);
}

std::optional<long long> scanHexField(const std::string& text, std::size_t chars, int width) {
    return scanField(text, chars, width, 16);
}

} // namespace korvald
