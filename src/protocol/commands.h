#pragma once
// The controller firmware's setup commands: the bytes on the wire and the waits between them.
// The simulated controller is built from the same names, so the two cannot drift apart.
#include <cstdint>

namespace korvald::setup {

// ---- Bytes the PC sends ----
// Asks whether the controller is in its setup mode; sent twice, the second answer counts.
inline constexpr std::uint8_t kProbe = 0xFE;
inline constexpr std::uint8_t kReadCell = 0x55;
inline constexpr std::uint8_t kWriteCell = 0x56;
inline constexpr std::uint8_t kSelectPage = 0x57;
inline constexpr std::uint8_t kWritePage = 0x58;
inline constexpr std::uint8_t kLoadPageByte = 0x59;
// A page is programmed only after these two follow kWritePage, so one corrupted byte cannot
// program a page.
inline constexpr std::uint8_t kWritePageKey1 = 0x55;
inline constexpr std::uint8_t kWritePageKey2 = 0x33;
// Clocks the answer of the previous byte out.
inline constexpr std::uint8_t kFetch = 0x00;

// ---- Bytes the controller answers ----
// An idle controller in setup mode shifts this out; a device that echoes shows kProbe instead.
inline constexpr std::uint8_t kReady = 0xFD;

// ---- Waits ----
// The EEPROM latches an address or a value only this long after the byte that carries it.
inline constexpr std::uint32_t kCellByteWaitMs = 5;
// Storing a cell takes this long beyond the value's own latch time before the echo is ready.
inline constexpr std::uint32_t kCellStoreWaitMs = 20;
// Selecting a page clears the page buffer.
inline constexpr std::uint32_t kPageSelectWaitMs = 20;
// Programming a page of flash.
inline constexpr std::uint32_t kPageProgramWaitMs = 40;
// Between the bytes of the page commands the firmware only needs a short gap, counted in delay
// units (input samples), not milliseconds.
inline constexpr std::int32_t kPageByteGapUnits = 2;

// ---- Restarts ----
// Reset held, then released; the firmware boots and looks at its data input to decide whether
// to enter its setup mode.
inline constexpr std::uint32_t kSetupRestartHoldMs = 200;
inline constexpr std::uint32_t kUpdateRestartHoldMs = 100;
inline constexpr std::uint32_t kRestartSettleMs = 1000;

} // namespace korvald::setup
