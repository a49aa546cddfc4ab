#pragma once
// Numbers taken back from the texts of the governor and flight-log windows, the way a scanf
// conversion with a field width takes them from the first characters of a field. Widths stay
// small (at most 15), so every number found fits.
#include <cstddef>
#include <optional>
#include <string>

namespace korvald {

// "%<width>d" over the first `chars` characters: leading blanks skipped, then at most `width`
// characters, a sign counting as one. nullopt when no digit is found.
std::optional<long long> scanDecimalField(const std::string& text, std::size_t chars, int width);

// "%<width>x" over the first `chars` characters: leading blanks skipped, then at most `width`
// characters holding an optional sign, an optional 0x prefix and the hexadecimal digits.
// nullopt when no digit is found.
std::optional<long long> scanHexField(const std::string& text, std::size_t chars, int width);

} // namespace korvald
