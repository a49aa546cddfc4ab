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

} // namespace korvald
