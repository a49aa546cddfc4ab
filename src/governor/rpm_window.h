#pragma once
// The "RPM-Control" window: turns a desired rotor speed into the electrical frequency the governor
// holds, writes it to the controller and shows what the controller holds.
#include "platform/dialogs.h"

namespace korvald {

// The accepted governor frequencies in Hz (the upper message names 2500, the check allows 2666).
inline constexpr int kLowestGovernorHz = 100;
inline constexpr int kHighestGovernorHz = 2666;

// Runs the window modally over the main window until "Done" or its close box.
void runRpmControlWindow(Win main);

} // namespace korvald
