#pragma once
// How the main window takes numbers from its text fields, the way the C library's scanf reads
// them: leading blanks skipped, the longest number at the start taken, the rest ignored.
#include <optional>
#include <string>

namespace korvald {

// A decimal entry ("%f"), its first comma taken as the decimal point, rounded to single
// precision. No number (also "inf", "nan" and numbers beyond single precision): nullopt.
std::optional<float> decimalEntry(const std::string& text);
// As decimalEntry, with no number counting as 0.
float decimalEntryOrZero(const std::string& text);

// A whole number of at most maxChars characters, sign included ("%3d", "%8d").
std::optional<int> wholeEntry(const std::string& text, int maxChars);

} // namespace korvald
