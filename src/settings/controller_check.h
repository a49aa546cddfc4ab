#pragma once
// The identification that the lock and tolerance windows run before they touch their own cell:
// version word, feature byte and settings-format level, shown in the main window's "Version/Typ".
#include <cstdint>
#include <string>

#include "platform/dialogs.h"

namespace korvald {

// "V 40.12-1F": version high and low byte, then the feature byte.
std::string versionTypText(std::uint8_t versionHigh, std::uint8_t versionLow,
                           std::uint8_t featureByte);

// Reads cells 32, 33, 31 and 35 and holds the version word and feature byte for all windows.
// 0: the controller can be served; 1: refused, the message has been shown. A controller that was
// never set up leaves the held word at 0xFFFF; a too new settings format keeps the word as read.
int identifyController(Win main);

} // namespace korvald
