#pragma once
// The main window's reactions to clicks on its options and to changes of the LiPo count: they
// keep the options, the held low-voltage value and the held LiPo count consistent between a read
// and a write. Nothing here talks to the controller.
#include "platform/dialogs.h"

namespace korvald {

// Runs the reaction of the control with this identifier; identifiers without one are ignored.
void reactToSettingsControl(Win main, int id);

} // namespace korvald
