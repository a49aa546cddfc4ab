#pragma once
// The "Lock Functions" window: reads the lock byte (cell 13), lets the user lock the RC setup and
// the test program, and writes the byte back. It reports in the main window's status field.
#include <cstdint>

#include "controller/cell_map.h"
#include "platform/dialogs.h"
#include "session/session.h"
#include "settings/identification.h"

namespace korvald {

// The lock byte from the last "Read" of the window; it outlives the window.
inline std::uint8_t& heldLockByte() {
    return session().held.lockByte;
}

// What the lock byte says of the two lock functions.
inline bool rcSetupLocked(std::uint8_t lock) {
    return (lock & kLockRcSetupFree) == 0;
}
inline bool testprogramLocked(std::uint8_t lock) {
    return (lock & kLockTestprogramLocked) != 0;
}

// The lock byte with the two choices applied; bits 2 to 7 stay.
std::uint8_t lockByteWithChoices(std::uint8_t held, bool lockRcSetup, bool lockTestprogram);

// The identification of the lock and tolerance windows: "Version/Typ" shows what was read, a
// refusal is a box ("ERROR!"). false: refused.
bool identifiedFor(IdentifyFor purpose, Win main);

// Runs the window modally over the main window.
void runLockFunctionsWindow(Win main);

} // namespace korvald
