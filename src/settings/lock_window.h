#pragma once
// The "Lock Functions" window: reads the lock byte (cell 13), lets the user lock the RC setup and
// the test program, and writes the byte back. It reports in the main window's status field.
#include <cstdint>

#include "platform/dialogs.h"

namespace korvald {

// Lock byte bits. Bit 0 is set while the RC setup is free; bit 1 is set while the test program
// is locked. The other bits belong to the firmware and are written back as read.
inline constexpr std::uint8_t kLockRcSetupFree = 0x01;
inline constexpr std::uint8_t kLockTestprogramLocked = 0x02;

// The lock byte from the last "Read" of the window; it outlives the window.
std::uint8_t& heldLockByte();
void resetLockState();

// The lock byte with the two choices applied; bits 2 to 7 stay.
std::uint8_t lockByteWithChoices(std::uint8_t held, bool lockRcSetup, bool lockTestprogram);

// Runs the window modally over the main window.
void runLockFunctionsWindow(Win main);

} // namespace korvald
