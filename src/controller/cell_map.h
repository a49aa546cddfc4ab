#pragma once
// The controller's EEPROM cells: where each setting lives, how it is encoded, and the identity of
// the connected controller. The windows convert through these functions and never encode a cell
// themselves.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "session/session.h"

namespace korvald {

// Cells that exist once. Block fields are reached through cellOf.
namespace cells {
inline constexpr int kStopLow = 4;
inline constexpr int kStopHigh = 5;
inline constexpr int kNeutralLow = 6;
inline constexpr int kNeutralHigh = 7;
inline constexpr int kFullSpeedLow = 8;
inline constexpr int kFullSpeedHigh = 9;
inline constexpr int kGovernorMarker = 11;
inline constexpr int kSetupMarker = 12;
inline constexpr int kLockBits = 13;
inline constexpr int kControlSpeed = 14;
inline constexpr int kCutoffTransmitter = 23;
inline constexpr int kCutoffOvertemperature = 24;
inline constexpr int kCutoffUndervoltage = 25;
inline constexpr int kSignalTolerance = 26;
inline constexpr int kGovernorHigh = 27;
inline constexpr int kGovernorLow = 28;
inline constexpr int kClock = 30;
inline constexpr int kFeatureByte = 31;
inline constexpr int kVersionHigh = 32;
inline constexpr int kVersionLow = 33;
inline constexpr int kCutoffBlockedMotor = 34;
inline constexpr int kFormatLevel = 35;
inline constexpr int kLipoCells = 36;
inline constexpr int kRpmLimit = 38;
inline constexpr int kTemperatureCutoff = 60;
} // namespace cells

// Offsets of the eight fields of a settings block.
namespace offsets {
inline constexpr int kFlags = 0;
inline constexpr int kPwmCode = 1; // also the empty marker of a model memory
inline constexpr int kBrakeStrength = 2;
inline constexpr int kTimingCode = 3;
inline constexpr int kStartupPower = 4;
inline constexpr int kOvertempSwitch = 5;
inline constexpr int kLowVoltageValue = 6;
inline constexpr int kLowVoltageMode = 7;
} // namespace offsets

// Flags byte (offset 0). Bit 1 is unused and written as 0.
inline constexpr std::uint8_t kFlagTimingFixed = 0x01;
inline constexpr std::uint8_t kFlagReverse = 0x04;
inline constexpr std::uint8_t kFlagRpmLimit = 0x08;
inline constexpr std::uint8_t kFlagFreeWheeling = 0x10;
inline constexpr std::uint8_t kFlagGovernor = 0x20;
inline constexpr std::uint8_t kFlagEmfBrake = 0x40;
inline constexpr std::uint8_t kFlagBlockedMotor = 0x80;

// Feature byte (cell 31): what the controller offers.
inline constexpr std::uint8_t kFeaturePwm15k6 = 0x01;
inline constexpr std::uint8_t kFeatureBlockedMotor = 0x02;
inline constexpr std::uint8_t kFeatureGovernor = 0x04;
inline constexpr std::uint8_t kFeatureReverse = 0x08;
inline constexpr std::uint8_t kFeatureFreeWheeling = 0x10;

// Lock byte (cell 13). Bit 0 is set while the RC setup is free; bit 1 is set while the test
// program is locked. The other bits belong to the firmware and are written back as read.
inline constexpr std::uint8_t kLockRcSetupFree = 0x01;
inline constexpr std::uint8_t kLockTestprogramLocked = 0x02;

inline constexpr std::uint8_t kSetupMarkerValue = 0x66;
inline constexpr std::uint8_t kGovernorMarkerValue = 0x55;
inline constexpr std::uint8_t kEmptyMemoryMarker = 0xFF;
// The tool's own version number, shown in the about box; it is also the highest settings-format
// level it can serve, as each format level came with the tool version that introduced it.
inline constexpr int kSoftwareVersion = 22;
inline constexpr int kMaxFormatLevel = kSoftwareVersion;
inline constexpr int kFirstFirmwareWithMemories = 3;

// Low-voltage value (offset 6): 1 to 254 is a fixed cut-off voltage.
inline constexpr std::uint8_t kLowVoltagePerCell = 255; // "0,8V/cell"
inline constexpr std::uint8_t kLowVoltageLipo = 0;      // "LiPo's", count in cell 36
// Low-voltage mode (offset 7).
inline constexpr std::uint8_t kModeIgnore = 1;
inline constexpr std::uint8_t kModeReducePower = 2;
inline constexpr std::uint8_t kModeSwitchOff = 3;
// Over-temperature switch (offset 5).
inline constexpr std::uint8_t kOvertempOn = 3;
inline constexpr std::uint8_t kOvertempOff = 1;

enum class SettingsBlock { Active, Memory1, Memory2 };

// The cell of a block field; -1 for an offset outside 0 to 7.
int cellOf(int offset, SettingsBlock block);

// A memory is empty when its PWM frequency cell holds 0xFF.
inline bool isEmptyMemory(std::uint8_t pwmCell) {
    return pwmCell == kEmptyMemoryMarker;
}

// ---- Version word and identity -------------------------------------------------------------

inline constexpr std::uint16_t kVersionRejected = 0xFFFF;
inline constexpr std::uint16_t kVersionNotSetUp = 0xFFFF; // as read from cells 32, 33
inline constexpr std::uint16_t kVersionValidMax = 40000;
inline constexpr std::uint16_t kVersionWithoutBlockedMotor = 0x4006;
inline constexpr int kTypeDigitThis = 4;
inline constexpr int kTypeDigitOther = 2;

// A 16-bit value of two cells, high byte in the lower cell.
inline std::uint16_t wordOf(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>(high << 8 | low);
}
inline std::uint16_t versionWord(std::uint8_t high, std::uint8_t low) {
    return wordOf(high, low);
}
inline int typeDigit(std::uint16_t version) {
    return version >> 12;
}
inline int firmwareNumber(std::uint16_t version) {
    return version & 0x0FFF;
}
// Above 40000 nothing valid has been read ("Read values first!").
inline bool nothingValidRead(std::uint16_t version) {
    return version > kVersionValidMax;
}
inline bool hasModelMemories(std::uint16_t version) {
    return firmwareNumber(version) >= kFirstFirmwareWithMemories;
}
// Version 0x4006 lacks blocked-motor protection whatever its feature byte says.
inline bool offersBlockedMotorProtection(std::uint16_t version, std::uint8_t featureByte) {
    return version != kVersionWithoutBlockedMotor && (featureByte & kFeatureBlockedMotor) != 0;
}

// What is held about the connected controller, once for all windows.
inline ControllerIdentity& controllerIdentity() {
    return session().identity;
}

// ---- The settings of one block as the main window handles them -----------------------------

struct SettingsImage {
    SettingsBlock block = SettingsBlock::Active;
    std::uint8_t flags = 0;
    std::uint8_t pwmCode = 0;
    std::uint8_t brakeStrength = 0;
    std::uint8_t timingCode = 0;
    std::uint8_t startupPower = 0;
    std::uint8_t overtempSwitch = 0;
    std::uint8_t lowVoltageValue = 0;
    std::uint8_t lowVoltageMode = 0;
    // Active set only.
    std::uint16_t fullSpeedCount = 0;
    std::uint16_t neutralCount = 0;
    std::uint16_t stopCount = 0;
    std::uint8_t controlSpeed = 0;
    std::uint8_t governorMarker = 0;
    std::uint16_t governorValue = 0;
    // Cells that exist once.
    std::uint8_t clockMHz = 0; // read only
    std::uint8_t lipoCells = 0;
    std::uint8_t rpmLimitCode = 0;
    std::uint8_t tempCutoffCode = 0;
};

// ---- Conversions between cells and what the window shows -----------------------------------

inline std::uint8_t highByte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word >> 8);
}
inline std::uint8_t lowByte(std::uint16_t word) {
    return static_cast<std::uint8_t>(word & 0xFF);
}

// Pulse widths count 0.5 us steps; shown in milliseconds ("%1.2f").
std::string pulseTextFromCount(std::uint16_t count);
// Entries outside 0 to 32.7675 ms (and NaN) are held at the nearest end of the 16-bit range.
std::uint16_t pulseCountFromMs(float ms);

// Fixed cut-off voltage. Type digit 2 has its own scale; every other type uses that of type 4.
float voltsFromLowVoltageValue(int value, int typeDigit);
// The integer part, plus 1 when the fraction is above 0.5. Volts whose value would fall outside
// 0 to 255 (and NaN) are held at the nearest end.
int lowVoltageValueFromVolts(float volts, int typeDigit);

// RPM limit: the whole number N shown before "0.000 rpm".
int rpmLimitEntryFromCode(std::uint8_t code);
// The code for an entry; the cell takes its low 8 bits (entries 7 to 78 fit a byte). No code for 0
// or for an entry whose N x 10000 leaves 32 bits.
std::optional<int> rpmLimitCodeFromEntry(int entry);

// Timing list, in this order; index 5 is "auto".
inline constexpr std::array<const char*, 6> kTimingEntries = {" 0°",   " 7,5°", "15,0°",
                                                              "22,5°", "30,0°", "auto"};
inline constexpr int kTimingAuto = 5;
int timingEntryFromCells(std::uint8_t flags, std::uint8_t timingCode);
// Index 0 to 4 gives a code; "auto" (and anything else) gives none and clears flags bit 0.
std::optional<std::uint8_t> timingCodeFromEntry(int index);

// "EMF brake" list, in this order.
inline constexpr std::array<const char*, 4> kBrakeEntries = {" off", "hard", "medium", "soft"};
// The list index; -1 (no selection) for a brake cell above 3 with the brake on.
int brakeEntryFromCells(std::uint8_t flags, std::uint8_t brakeStrength);
struct BrakeCells {
    std::uint8_t brakeStrength;
    bool emfBrake; // flags bit 6
};
// index -1 (nothing selected) gives 0xFF with the brake on.
BrakeCells brakeCellsFromEntry(int index);

// PWM frequency options of the main window.
enum class PwmOption { None, Freq7k8, Freq15k6 };
inline constexpr const char* kPwmText7k8 = "7,8 kHz";
inline constexpr const char* kPwmText15k6 = "15,6 kHz";
PwmOption pwmOptionFromCode(int clockMHz, std::uint8_t pwmCode);
// No code for no option, or for 15,6 kHz on an 8 MHz controller.
std::optional<std::uint8_t> pwmCodeFromOption(PwmOption option, int clockMHz);

// "max. frequency" in Hz, brought to its display step.
int maxFrequencyFromGovernor(std::uint16_t governorValue);

} // namespace korvald
