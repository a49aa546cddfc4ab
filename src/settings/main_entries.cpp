#include "settings/main_entries.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace korvald {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<float> decimalEntry(const std::string& text) {
    std::string s = text;
    std::size_t comma = s.find(',');
    if (comma != std::string::npos) {
        s[comma] = '.';
    }
    std::size_t i = 0;
    while (i < s.size() && isBlank(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Digits or a point must follow; from_chars would also take "inf" and "nan", which no
    // check of the window can judge.
    if (i >= s.size() || !(isDigit(s[i]) || s[i] == '.')) {
        return std::nullopt;
    }
    float value = 0.0f;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
    (void)end;
    if (ec != std::errc{} || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

float decimalEntryOrZero(const std::string& text) {
    return decimalEntry(text).value_or(0.0f);
}

std::optional<int> wholeEntry(const std::string& text, int maxChars) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    std::size_t limit = i + static_cast<std::size_t>(maxChars);
    if (limit > text.size()) {
        limit = text.size();
    }
    bool negative = false;
    if (i < limit && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= limit || !isDigit(text[i])) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < limit && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<int>(negative ? -value : value);
}

} // namespace korvald
