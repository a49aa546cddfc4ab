/*
 * Dispatches a click or text change in the main window to the reaction that brings the related
 * options into line. Ticks are both input and output: the toggles read a tick as the click left
 * it, the battery buttons as it stood before. The session's low-voltage value is updated as a
 * voltage source is chosen, and its LiPo count as text is typed. The PWM, voltage source, LiPo
 * count and battery reactions call settingsRead first and go no further when no valid read is
 * held.
 */
#include "settings/interlocks.h"

#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/held_values.h"
#include "platform/platform.h"
#include "settings/main_entries.h"
#include "ui/controls.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace mainids;
using namespace controls;

// The window in which a typed voltage is taken over when a cut-off mode is chosen; on a type-4
// controller a higher voltage is converted only by the write.
constexpr float kTakeOverMinVolts = 4.5f;
constexpr float kTakeOverMaxVolts = 10.5f;

// Derived from the held version word at each call, so it follows the latest identification.
int heldTypeDigit() {
    return typeDigit(controllerIdentity().versionWord);
}

// Returned by reference: assigning to it changes the session's value at once.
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

// The two boxes are set by hand to act as a pair. Without a valid read both end unticked, as the
// other one was cleared first.
void choosePwm(Win w, int clicked) {
    int other = clicked == kPwm78 ? kPwm156 : kPwm78;
    check(w, other, false);
    check(w, clicked, true);
    if (!settingsRead()) {
        check(w, clicked, false);
    }
}

// The held value and the ticks of kPerCell and kLipos stay as they are; those boxes are only
// disabled.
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
        // "9,0" is read as 9.0 and converted; "12" lies outside and leaves the held value as it
        // was. So does an empty field, which counts as 0, the usual case with kLipos ticked.
        if (volts >= kTakeOverMinVolts && volts <= kTakeOverMaxVolts) {
            heldLowVoltage() =
                static_cast<std::uint8_t>(lowVoltageValueFromVolts(volts, heldTypeDigit()));
        }
    }
    std::uint8_t value = heldLowVoltage();
    // Two values are markers instead of voltages; any other one means a fixed voltage and opens
    // the field.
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
    // Unticking only opens the voltage field; the held value stays until a typed voltage is taken
    // over.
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
    // Ticked after the LiPo count is blanked: that text change may run lipoCountChanged, which
    // unticks kNimh610 while a count above 0 is held.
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
    // Only the marker is stored here; the number of cells is kept apart in lipoCount.
    heldLowVoltage() = kLowVoltageLipo;
    repaint(w);
}

void lipoCountChanged(Win w) {
    if (!settingsRead()) {
        return;
    }
    // Text without a number keeps the earlier count: after "3", clearing the field leaves 3 held,
    // and the test below still sees that 3.
    if (auto count = wholeEntry(dialogs().text(w, kLipoCount), 3)) {
        mainSettingsState().lipoCount = *count;
    }
    if (mainSettingsState().lipoCount > 0) {
        check(w, kNimh610, false);
        repaint(w);
    }
}

// The battery-type buttons. Type 4 has "6-16 NiCd/NiMh": a click on the selected button switches
// to LiPo cells, on the unselected one back to NiCd/NiMH cells at 0.8 V per cell. The other type
// has "6-10 NiCd/NiMh" and "2-3 LiPo's" acting as a pair. Each change runs in the order given,
// since a text set here reaches the LiPo-count handler at once.
enum class Step { Tick, Untick, Blank, Enable, Disable, ShowLipoCount };

// What one click leads to: the value to hold, then the control changes in their order.
struct BatteryChoice {
    std::uint8_t lowVoltage;
    std::vector<std::pair<Step, int>> steps;
};

// whenSelected and whenNot refer to the button's tick before any step has run.
struct BatteryButton {
    int id;
    BatteryChoice whenSelected;
    BatteryChoice whenNot;
};

const BatteryButton kBatteryButtons[] = {
    {kNimh616,
     {kLowVoltageLipo,
      {{Step::Untick, kNimh616},
       {Step::Tick, kLipos},
       {Step::ShowLipoCount, kLipoCount},
       {Step::Untick, kPerCell},
       {Step::Blank, kFixedVoltage},
       {Step::Disable, kFixedVoltage},
       {Step::Enable, kLipoCount}}},
     {kLowVoltagePerCell,
      {{Step::Tick, kNimh616},
       {Step::Blank, kFixedVoltage},
       {Step::Blank, kLipoCount},
       {Step::Untick, kLipos},
       {Step::Tick, kPerCell},
       {Step::Disable, kLipoCount}}}},
    {kNimh610,
     {kLowVoltageLipo,
      {{Step::Untick, kNimh610},
       {Step::Tick, kLipo23},
       {Step::Tick, kLipos},
       {Step::Untick, kPerCell}}},
     {kLowVoltagePerCell,
      {{Step::Tick, kNimh610},
       {Step::Blank, kFixedVoltage},
       {Step::Blank, kLipoCount},
       {Step::Untick, kLipos},
       {Step::Untick, kLipo23},
       {Step::Tick, kPerCell}}}},
    {kLipo23,
     {kLowVoltagePerCell,
      {{Step::Tick, kNimh610},
       {Step::Untick, kLipo23},
       {Step::Untick, kLipos},
       {Step::Tick, kPerCell}}},
     {kLowVoltageLipo,
      {{Step::Untick, kNimh610},
       {Step::Blank, kFixedVoltage},
       {Step::Blank, kLipoCount},
       {Step::Tick, kLipos},
       {Step::Tick, kLipo23},
       {Step::Untick, kPerCell}}}},
};

void clickBatteryButton(Win w, const BatteryButton& button) {
    if (!settingsRead()) {
        return;
    }
    // Chosen ahead of the loop, since the steps change this same tick.
    const BatteryChoice& choice = checked(w, button.id) ? button.whenSelected : button.whenNot;
    heldLowVoltage() = choice.lowVoltage;
    for (const auto& [step, id] : choice.steps) {
        switch (step) {
        case Step::Tick:
            check(w, id, true);
            break;
        case Step::Untick:
            check(w, id, false);
            break;
        case Step::Blank:
            blank(w, id);
            break;
        case Step::Enable:
            enable(w, id, true);
            break;
        case Step::Disable:
            enable(w, id, false);
            break;
        case Step::ShowLipoCount:
            // A held 3 is set as "  3", which lipoCountChanged parses back to 3, so the nested
            // call leaves the count unchanged.
            dialogs().setText(w, id, formatText("%3d", mainSettingsState().lipoCount));
            break;
        }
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
    case kRpmLimit:
        // The field is usable only while its box is ticked; its text stays either way.
        enable(w, kRpmLimitField, checked(w, kRpmLimit));
        break;
    case kOvertemp:
        enable(w, kCutOff, checked(w, kOvertemp));
        break;
    case kActiveRpmControl:
        // Only unticking acts here, and it overwrites the field so that no old frequency stays
        // visible.
        if (!checked(w, kActiveRpmControl)) {
            dialogs().setText(w, kMaxFrequency, "         ");
            enable(w, kMaxFrequency, false);
        }
        break;
    default:
        // Each identifier appears once in the table, so one button at most reacts and an unknown
        // identifier does nothing.
        for (const BatteryButton& button : kBatteryButtons) {
            if (button.id == id) {
                clickBatteryButton(w, button);
            }
        }
        break;
    }
}

} // namespace korvald
