#pragma once
// The window whose status field (identifier 1044) shows progress and failure texts.
#include <string>

#include "platform/dialogs.h"

namespace korvald {

constexpr int kStatusFieldId = 1044;

struct StatusLine {
    Win currentWindow = kNoWindow;
};

StatusLine& statusLine();
void resetStatusLine();

// Cuts the text at its first character below a space or above 0x7F, pads it with eighty
// spaces, shows it in the current window's status field and repaints that window.
void showStatus(const std::string& text);

} // namespace korvald
