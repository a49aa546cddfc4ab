#pragma once
// Values the main window holds between its actions, shared with the governor and lock windows.
#include "session/session.h"

namespace korvald {

inline MainSettingsState& mainSettingsState() {
    return session().held;
}

} // namespace korvald
