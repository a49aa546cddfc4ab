#pragma once
// "Read" and the menu items "Modellspeicher 1/2 lesen": fills the main window from the active set
// or a model memory, and identifies the controller on the way.
#include "controller/cell_map.h"
#include "platform/dialogs.h"

namespace korvald {

void readSettingsBlock(Win main, SettingsBlock source);

// How a read or write that the controller refuses ends: the status field emptied, the message in
// a box titled "Error" owned by the main window.
void reportSettingsFailure(Win main, const char* message);

} // namespace korvald
