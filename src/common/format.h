#pragma once
// Number formatting as the windows show numbers. Fixed decimals round half away from zero on
// the exact binary value (glibc's printf rounds an exact tie to even: "%1.0f" of 112.5 is "112").
#include <string>

namespace korvald {

// "%<width>.<decimals>f" with ties rounded away from zero.
std::string formatFixed(double value, int decimals, int width = 1);

// printf-style formatting for whole numbers ("%3d", "%02X", "%4x", ...).
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A field's text without the blanks a fixed width put before or after it.
std::string trimmed(const std::string& text);

// A time still to wait as a person reads it: "40 s" under a minute, "17 min 34 s" from one on.
// A part of a second counts as a whole one, so a countdown reaches "0 s" only when it is done.
std::string minutesAndSeconds(double seconds);

} // namespace korvald
