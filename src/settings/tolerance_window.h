#pragma once
// The signal tolerance window (title "Dialog"): reads the receiver signal tolerance (cell 26),
// lets the user choose one of the three and writes it back. It reports in its own status field.
#include <cstdint>

#include "controller/lock_and_tolerance.h"
#include "platform/dialogs.h"

namespace korvald {

// The option button of a cell value; kNoId for a value without one.
int toleranceOptionOf(std::uint8_t value);

// Runs the window modally over the main window.
void runSignalToleranceWindow(Win main);

} // namespace korvald
