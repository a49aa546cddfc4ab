#pragma once
// "blsetup.cfg": port name, last update path and motor data, each item at its own byte offset and
// rewritten in place. The file is opened (through the installed file store) and closed within
// each call.
#include <cstdint>
#include <string>

#include "platform/dialogs.h"
#include "session/session.h"

namespace korvald {

inline constexpr const char* kConfigFileName = "blsetup.cfg";

// Byte offsets of the items.
inline constexpr long kPortNameOffset = 0;
inline constexpr int kPortNameLength = 4;
inline constexpr long kLineEndOffset = 30;
inline constexpr long kUpdatePathOffset = 64;
inline constexpr int kUpdatePathPadding = 20;
inline constexpr long kPoleCountOffset = 256;
inline constexpr long kGearRatioOffset = 260;
// The longest update path whose NUL and padding still end before the pole count.
inline constexpr std::size_t kMaxUpdatePathLength = 171;

inline ConfigFile& configFile() {
    return session().config;
}
inline MotorGearData& motorGearData() {
    return session().config.motorGear;
}

// The working folder at start-up, as the installed places tell it; every later operation returns
// to it before opening the file.
void recordStartDirectory();

// Reads (and normalises) the stored port name, creating the file with a default when it is
// missing. Result may be empty (an existing empty file).
std::string loadPortName(PortAccess access);

// The port name loadPortName would give without parallel-port access, for a front end without
// windows: the file is neither created nor written.
std::string peekPortName();

// Writes the name at offset 0. 0 = written, 1 = the file could not be opened or written (nothing
// is reported: the program is ending).
int savePortName(const std::string& name);

// 0 = recorded; 1 = the file could not be opened (ErrorText set) or written, or the path is too
// long to end before the motor items (nothing written).
int recordUpdatePath(const std::string& path);

// Refreshes the held motor data from the file and writes them back in their stored form.
MotorGearData loadMotorGear();

// The motor data as loadMotorGear would read them from the file in the working directory, for a
// front end without windows: the file is neither created nor written, and a missing or unreadable
// file gives 2 poles and ratio 1.00.
MotorGearData peekMotorGear();

// Checks and stores the window's "number of poles" and "gearbox ratio 1:" texts. gearFieldId is
// the "gearbox ratio 1:" field of `window`, set to "   1" when the ratio falls back to 1.
// 0 = saved, 1 = refused or failed (with a message box).
int saveMotorGear(const std::string& poleText, const std::string& gearText, Win window,
                  int gearFieldId);

} // namespace korvald
