#include "common/format.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace korvald {

std::string formatFixed(double value, int decimals, int width) {
    if (!std::isfinite(value)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%*f", width, value);
        return buf;
    }
    // glibc prints the exact decimal expansion of a double when asked for enough digits
    // (1100 covers the smallest subnormal), so the tie can be judged on the true value.
    std::vector<char> exact(1400);
    std::snprintf(exact.data(), exact.size(), "%.1100f", std::fabs(value));
    std::string digits(exact.data());
    // Whatever the locale's decimal sign, it is the first character that is not a digit.
    std::size_t point = digits.find_first_not_of("0123456789");
    std::string whole = digits.substr(0, point);
    std::string frac = digits.substr(point + 1);
    std::string kept = whole + frac.substr(0, static_cast<std::size_t>(decimals));
    bool roundUp = frac[static_cast<std::size_t>(decimals)] >= '5';
    if (roundUp) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
            kept[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }
    std::size_t wholeLen = kept.size() - static_cast<std::size_t>(decimals);
    std::string out = kept.substr(0, wholeLen);
    if (decimals > 0) {
        out += '.';
        out += kept.substr(wholeLen);
    }
    bool zero = out.find_first_not_of("0.") == std::string::npos;
    if (std::signbit(value) && !(zero && value == 0.0)) {
        // printf keeps the sign of a negative number that rounds to zero ("-0.00").
        out.insert(out.begin(), '-');
    }
    if (static_cast<int>(out.size()) < width) {
        out.insert(0, static_cast<std::size_t>(width) - out.size(), ' ');
    }
    return out;
}

std::string formatText(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

std::string trimmed(const std::string& text) {
    std::size_t a = text.find_first_not_of(' ');
    std::size_t b = text.find_last_not_of(' ');
    return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

std::string minutesAndSeconds(double seconds) {
    // Far beyond any real wait; keeps the conversion below in range.
    constexpr double kLongest = 1e7;
    // A product of rounded step times lands a hair above a whole second; that hair is no second.
    constexpr double kHair = 1e-6;
    if (!(seconds > kHair)) { // also NaN
        return "0 s";
    }
    const auto whole = static_cast<long long>(std::ceil(std::min(seconds, kLongest) - kHair));
    if (whole < 60) {
        return std::to_string(whole) + " s";
    }
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

} // namespace korvald
