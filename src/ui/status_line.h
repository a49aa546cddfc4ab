#pragma once
// The window whose status field shows progress and failure texts.
#include <string>

#include "platform/dialogs.h"
#include "session/session.h"
#include "ui/window_templates.h"

namespace korvald {

inline StatusLine& statusLine() {
    return session().status;
}

// Cuts the text at its first character below a space or above 0x7F, pads it with eighty
// spaces, shows it in the current window's status field and repaints that window.
void showStatus(const std::string& text);

} // namespace korvald
