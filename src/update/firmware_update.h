#pragma once
// "Open Update File": chooses an update file, checks that it suits the connected controller and
// that every record in it is sound, then has the controller's firmware program it page by page.
#include <string>

#include "platform/dialogs.h"
#include "session/session.h"

namespace korvald {

inline FirmwareUpdateState& firmwareUpdateState() {
    return session().update;
}

// Shown when the chosen name does not end at its first ".upd": the cut would name another file.
inline constexpr const char* kNotAnUpdateFileText =
    "Not an update file:\nthe name must end in \".upd\", with no other \".upd\" in the path!";

// The whole update, run from the main window's menu; its outcome shows in the main window's
// status field and in message boxes.
void FirmwareUpdate(Win main);

} // namespace korvald
