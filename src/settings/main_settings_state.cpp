/*
 * Keeps one instance, built on first use, that a reset overwrites in place.
 */
#include "settings/main_settings_state.h"

namespace korvald {

MainSettingsState& mainSettingsState() {
    static MainSettingsState state;
    return state;
}

void resetMainSettingsState() {
    mainSettingsState() = MainSettingsState{};
}

} // namespace korvald
