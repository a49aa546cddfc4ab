#pragma once
// The "Log File" window: reads the controller's cut-off counters and flight log, shows them in
// readable units, clears them, and keeps the motor data the speeds are shown with.
#include "platform/dialogs.h"

namespace korvald {

// Runs the window modally over the main window until "Done" or its close box.
void runLogFileWindow(Win main);

} // namespace korvald
