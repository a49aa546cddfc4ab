#pragma once
// The "Lock Functions" window: reads the lock byte (cell 13), lets the user lock the RC setup and
// the test program, and writes the byte back. It reports in the main window's status field.
#include <cstdint>

#include "controller/cell_map.h"
#include "controller/lock_and_tolerance.h"
#include "platform/dialogs.h"
#include "session/session.h"
#include "settings/identification.h"

namespace korvald {

// The lock byte from the last "Read" of the window; it outlives the window.
inline std::uint8_t& heldLockByte() {
    return session().held.lockByte;
}

// The identification of the lock and tolerance windows: "Version/Typ" shows what was read, a
// refusal is a box ("ERROR!"). false: refused.
bool identifiedFor(IdentifyFor purpose, Win main);

// Runs the window modally over the main window.
void runLockFunctionsWindow(Win main);

} // namespace korvald
