#pragma once
// The main window's read without a window: the same commands, the same refusals and the same
// conversions, giving each setting as the label of its control and the text the window shows.
// For front ends that print (korvald-cli); the windows use main_read.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "link/link_result.h"
#include "settings/identification.h"

namespace korvald {

// The RPM limit's number (thousands of rpm, the field before "0.000 rpm"), and the key files
// saved before it had its own name gave it.
inline constexpr const char* kRpmLimitValueLabel = "RPM limit (at 2 pole mot.) value";
inline constexpr const char* kRpmLimitValueOldLabel = "0.000 rpm";

struct SettingLine {
    std::string label;
    std::string value;
};

// result.text is the message the window would show ("  PORT ?", "Available after setup with
// RC!", a port failure, ...); lines are filled only when result.ok().
struct SettingsReading {
    LinkResult result;
    ControllerFacts facts;
    Identification identity;
    std::vector<SettingLine> lines;
};

// A block's lines from cells (cellAt gives a cell's value, read live or from a file), for a
// controller of the given version word and clock cell.
using CellSource = std::function<std::uint8_t(int)>;
std::vector<SettingLine> settingsLinesFromCells(SettingsBlock source, const CellSource& cellAt,
                                                std::uint16_t version, int clockValue);

// "on" / "off", as the lines show a switch.
const char* onOff(bool on);

// Connects (setup mode, restart where needed) and identifies the controller for purpose; a
// refusal is a Refused result with the window's text. identifyOnly leaves the held identity as
// it was (a read for a file or a command that only reports); identifyAndHold keeps what was
// found, as the windows' reads do, for a read that goes on with it (the flight log).
SettingsReading identifyOnly(IdentifyFor purpose = IdentifyFor::Report);
SettingsReading identifyAndHold(IdentifyFor purpose = IdentifyFor::Report);
SettingsReading readSettingsLines(SettingsBlock source);

} // namespace korvald
