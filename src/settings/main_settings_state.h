#pragma once
// Values the main window holds between its actions, shared with the governor window.
#include <cstdint>

namespace korvald {

struct MainSettingsState {
    // The last low-voltage value read or chosen.
    std::uint8_t lowVoltageValue = 0;
    // The last governor value read by the main window or set by the governor window.
    std::uint16_t governorValue = 0;
    // The LiPo count last entered or read.
    int lipoCount = 0;
};

MainSettingsState& mainSettingsState();
void resetMainSettingsState();

} // namespace korvald
