#pragma once
// Numbers taken from texts the way the C library's scanf conversions take them: leading blanks
// skipped, then at most `width` characters (a sign counting as one), the rest ignored. Unlike
// scanf these never depend on the process locale: the decimal sign is always a point.
#include <optional>
#include <string>

namespace korvald {

// "%<width>d" (base 10) or "%<width>x" (base 16, with an optional 0x prefix); width 0 means no
// limit. A value beyond long long saturates at LLONG_MAX or LLONG_MIN, as strtoll does: still a
// number found, and one that a caller's range check refuses. nullopt when no digit is found.
std::optional<long long> scanInteger(const std::string& text, int width, int base = 10);

// "%<width>f"; width 0 means no limit. Infinities, NaN and numbers beyond single precision count
// as no number: no check or computation of the windows can judge them.
std::optional<float> scanFloat(const std::string& text, int width = 0);

namespace detail {
// What std::from_chars gives for a float in [first, last) in its general format, for a standard
// library that lacks it: the longest decimal number at the start, correctly rounded; false for
// none (also for "inf" and "nan"), or for a value beyond single precision or rounding to zero.
// Exposed so that the tests hold it against from_chars where both exist.
bool decimalFloat(const char* first, const char* last, float& value);
} // namespace detail

} // namespace korvald
