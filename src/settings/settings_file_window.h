#pragma once
// "Save Settings..." and "Load Settings..." of the main window's "File" menu: the connected
// controller's settings into a settings file, or a settings file into the controller after the
// person has seen the differences; the window then reads back what the controller holds.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace korvald {

void saveSettingsFile(Win main);
void loadSettingsFile(Win main);

// The longest list of differences the question shows; the rest are counted.
inline constexpr std::size_t kShownDifferences = 30;

// The question before a load writes: the file's name, the warnings, the differences, and
// "Write these differences?".
std::string loadQuestion(const std::string& fileName, const std::vector<std::string>& warnings,
                         const std::vector<std::string>& differences);

} // namespace korvald
