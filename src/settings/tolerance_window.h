#pragma once
// The signal tolerance window (title "Dialog"): reads the receiver signal tolerance (cell 26),
// lets the user choose one of the three and writes it back. It reports in its own status field.
#include <cstdint>

#include "platform/dialogs.h"

namespace korvald {

// Cell 26: 1 small, 2 medium, 3 high; anything else selects no option.
inline constexpr std::uint8_t kToleranceSmall = 1;
inline constexpr std::uint8_t kToleranceMedium = 2;
inline constexpr std::uint8_t kToleranceHigh = 3;

// The tolerance's name as korvald-cli and settings files give it: "low", "medium", "high", or
// "none" for a cell that holds none of them.
inline const char* toleranceName(std::uint8_t v) {
    return v == kToleranceSmall    ? "low"
           : v == kToleranceMedium ? "medium"
           : v == kToleranceHigh   ? "high"
                                   : "none";
}

// The option button of a cell value; kNoId for a value without one.
int toleranceOptionOf(std::uint8_t value);

// Runs the window modally over the main window.
void runSignalToleranceWindow(Win main);

} // namespace korvald
