#include "settings/interlocks.h"

#include <string>

#include "app/window_templates.h"
#include "common/format.h"
#include "platform/platform.h"
#include "settings/main_entries.h"
#include "settings/main_settings_state.h"
#include "settings/settings_layout.h"
#include "settings/window_controls.h"

namespace korvald {

namespace {

using namespace mainids;
using namespace controls;

// The window in which a typed voltage is taken over when a cut-off mode is chosen; on a type-4
// controller a higher voltage is converted only by the write.
constexpr float kTakeOverMinVolts = 4.5f;
constexpr float kTakeOverMaxVolts = 10.5f;

int heldTypeDigit() {
    return typeDigit(controllerIdentity().versionWord);
}

std::uint8_t& heldLowVoltage() {
    return mainSettingsState().lowVoltageValue;
}

// The options that depend on the controller's settings need a valid read first.
bool settingsRead() {
    if (nothingValidRead(controllerIdentity().versionWord)) {
        dialogs().messageBox(kNoWindow, "Read values first!", "Error!", MessageButtons::Ok);
        return false;
    }
    return true;
}

void choosePwm(Win w, int clicked) {
    int other = clicked == kPwm78 ? kPwm156 : kPwm78;
    check(w, other, false);
    check(w, clicked, true);
    if (!settingsRead()) {
        check(w, clicked, false);
    }
}

void chooseIgnore(Win w) {
    check(w, kIgnore, true);
    check(w, kReducePower, false);
    check(w, kSwitchOff, false);
    blank(w, kFixedVoltage);
    enable(w, kPerCell, false);
    enable(w, kLipos, false);
    enable(w, kFixedVoltage, false);
}

// "reduce power" and "switch off": a typed voltage inside the take-over window becomes the held
// value, and the boxes then show what the held value means.
void chooseCutoffMode(Win w, int clicked) {
    for (int id : {kIgnore, kReducePower, kSwitchOff}) {
        check(w, id, id == clicked);
    }
    enable(w, kPerCell, true);
    enable(w, kLipos, true);
    if (!checked(w, kPerCell)) {
        float volts = decimalEntryOrZero(dialogs().text(w, kFixedVoltage));
        if (volts >= kTakeOverMinVolts && volts <= kTakeOverMaxVolts) {
            heldLowVoltage() =
                static_cast<std::uint8_t>(lowVoltageValueFromVolts(volts, heldTypeDigit()));
        }
    }
    std::uint8_t value = heldLowVoltage();
    if (value == kLowVoltagePerCell || value == kLowVoltageLipo) {
        check(w, kPerCell, value == kLowVoltagePerCell);
        check(w, kLipos, value == kLowVoltageLipo);
        enable(w, kFixedVoltage, false);
    } else {
        check(w, kPerCell, false);
        check(w, kLipos, false);
        enable(w, kFixedVoltage, true);
    }
}

void togglePerCell(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (!checked(w, kPerCell)) {
        enable(w, kFixedVoltage, true);
        return;
    }
    enable(w, kFixedVoltage, false);
    blank(w, kFixedVoltage);
    heldLowVoltage() = kLowVoltagePerCell;
    check(w, kLipos, false);
    blank(w, kLipoCount);
    int type = heldTypeDigit();
    if (type == kTypeDigitThis) {
        check(w, kNimh616, true);
    } else if (type == kTypeDigitOther) {
        check(w, kNimh610, true);
    }
    repaint(w);
}

void toggleLipos(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (!checked(w, kLipos)) {
        enable(w, kFixedVoltage, true);
        enable(w, kLipoCount, false);
        return;
    }
    enable(w, kFixedVoltage, false);
    check(w, kPerCell, false);
    blank(w, kFixedVoltage);
    check(w, kNimh616, false);
    check(w, kNimh610, false);
    enable(w, kLipoCount, true);
    heldLowVoltage() = kLowVoltageLipo;
    repaint(w);
}

void lipoCountChanged(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (auto count = wholeEntry(dialogs().text(w, kLipoCount), 3)) {
        mainSettingsState().lipoCount = *count;
    }
    if (mainSettingsState().lipoCount > 0) {
        check(w, kNimh610, false);
        repaint(w);
    }
}

// Type 4: a click on the selected button switches to LiPo cells, on the unselected one back to
// NiCd/NiMH cells at 0.8 V per cell.
void clickNimh616(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (checked(w, kNimh616)) {
        heldLowVoltage() = kLowVoltageLipo;
        check(w, kNimh616, false);
        check(w, kLipos, true);
        dialogs().setText(w, kLipoCount, formatText("%3d", mainSettingsState().lipoCount));
        check(w, kPerCell, false);
        blank(w, kFixedVoltage);
        enable(w, kFixedVoltage, false);
        enable(w, kLipoCount, true);
    } else {
        heldLowVoltage() = kLowVoltagePerCell;
        check(w, kNimh616, true);
        blank(w, kFixedVoltage);
        blank(w, kLipoCount);
        check(w, kLipos, false);
        check(w, kPerCell, true);
        enable(w, kLipoCount, false);
    }
    repaint(w);
}

void clickNimh610(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (checked(w, kNimh610)) {
        heldLowVoltage() = kLowVoltageLipo;
        check(w, kNimh610, false);
        check(w, kLipo23, true);
        check(w, kLipos, true);
        check(w, kPerCell, false);
    } else {
        heldLowVoltage() = kLowVoltagePerCell;
        check(w, kNimh610, true);
        blank(w, kFixedVoltage);
        blank(w, kLipoCount);
        check(w, kLipos, false);
        check(w, kLipo23, false);
        check(w, kPerCell, true);
    }
    repaint(w);
}

void clickLipo23(Win w) {
    if (!settingsRead()) {
        return;
    }
    if (checked(w, kLipo23)) {
        heldLowVoltage() = kLowVoltagePerCell;
        check(w, kNimh610, true);
        check(w, kLipo23, false);
        check(w, kLipos, false);
        check(w, kPerCell, true);
    } else {
        heldLowVoltage() = kLowVoltageLipo;
        check(w, kNimh610, false);
        blank(w, kFixedVoltage);
        blank(w, kLipoCount);
        check(w, kLipos, true);
        check(w, kLipo23, true);
        check(w, kPerCell, false);
    }
    repaint(w);
}

} // namespace

void reactToSettingsControl(Win w, int id) {
    switch (id) {
    case kPwm78:
    case kPwm156:
        choosePwm(w, id);
        break;
    case kIgnore:
        chooseIgnore(w);
        break;
    case kReducePower:
    case kSwitchOff:
        chooseCutoffMode(w, id);
        break;
    case kPerCell:
        togglePerCell(w);
        break;
    case kLipos:
        toggleLipos(w);
        break;
    case kLipoCount:
        lipoCountChanged(w);
        break;
    case kNimh616:
        clickNimh616(w);
        break;
    case kNimh610:
        clickNimh610(w);
        break;
    case kLipo23:
        clickLipo23(w);
        break;
    case kRpmLimit:
        enable(w, kRpmLimitField, checked(w, kRpmLimit));
        break;
    case kOvertemp:
        enable(w, kCutOff, checked(w, kOvertemp));
        break;
    case kActiveRpmControl:
        if (!checked(w, kActiveRpmControl)) {
            dialogs().setText(w, kMaxFrequency, "         ");
            enable(w, kMaxFrequency, false);
        }
        break;
    default:
        break;
    }
}

} // namespace korvald
