#pragma once
// The one read of a settings block: the cells the main window's Read takes, in its order, and
// the same refusals. The window paints from them (main_read); front ends that print
// (korvald-cli) get each setting as the label of its control and the text the window shows.
#include <array>
#include <bitset>
#include <cstddef>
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

// One block's cells as the read took them; a cell it did not take reads as erased (0xFF).
class BlockCells {
  public:
    std::uint8_t operator()(int cell) const;
    bool has(int cell) const;
    void take(int cell, std::uint8_t value);

  private:
    std::array<std::uint8_t, 256> values_{};
    std::bitset<256> taken_;
};

// Reads source's cells from a connected, identified controller. The active set's battery cells
// come first whatever the source, as the window has always shown its battery type from them.
BlockCells readBlockCells(SettingsBlock source);

// Commands a read of a block sends to a set-up controller, connection and identification
// included, for progress.
inline constexpr std::size_t kBlockReadCommands = 31;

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
