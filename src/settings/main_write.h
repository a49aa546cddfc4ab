#pragma once
// "Write" and the menu items "Modellspeicher 1/2 schreiben ": checks the main window's settings
// against the controller's limits and each other, then writes them into one settings block.
#include "controller/cell_map.h"
#include "platform/dialogs.h"

namespace korvald {

void writeSettingsBlock(Win main, SettingsBlock target);

} // namespace korvald
