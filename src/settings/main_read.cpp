/*
 * Carries out a Read: readSettingsBlock checks port and setup mode, has the controller identified,
 * then paints the cells of the chosen set into the main window. Painting also feeds the session,
 * which holds the low-voltage value and, for the active set, the governor value. The steps depend
 * on their order, above all battery type, then low-voltage value, then mode, as the later ones
 * look at ticks left by the earlier. Whether the link held is judged last, and only then is Write
 * enabled, for the active set alone.
 */
#include "settings/main_read.h"

#include <string>

#include "common/format.h"
#include "controller/held_values.h"
#include "controller/value_conversion.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/commands.h"
#include "protocol/setup_protocol.h"
#include "settings/identification.h"
#include "settings/settings_reader.h"
#include "ui/controls.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace mainids;
using namespace controls;

// The fields cleared here are those showBlock fills from the active set alone, so its old figures
// cannot pass for the memory's. Write stays disabled afterwards, as showReadEnded enables it only
// for the active set.
void prepareForMemory(Win w, SettingsBlock source) {
    setText(w, kStatusFieldId,
            source == SettingsBlock::Memory1 ? "Speicher1 lesen" : "Speicher2 lesen");
    enable(w, kWrite, false);
    check(w, kActiveRpmControl, false);
    enable(w, kActiveRpmControl, false);
    blank(w, kMaxFrequency);
    enable(w, kMaxFrequency, false);
    blank(w, kControlSpeed);
    enable(w, kControlSpeed, false);
    check(w, kForwardReverse, false);
    enable(w, kForwardReverse, false);
    blank(w, kFullSpeed);
    blank(w, kNeutral);
    blank(w, kStopReturn);
    repaint(w);
}

void showPulseWidth(Win w, const BlockCells& c, int id, int highCell, int lowCell) {
    setText(w, id, pulseTextFromCount(wordOf(c(highCell), c(lowCell))));
}

// The battery buttons always follow the active set's low-voltage value, whatever the source.
void showBatteryType(Win w, const BlockCells& c) {
    std::uint8_t value = c(cellOf(offsets::kLowVoltageValue, SettingsBlock::Active));
    // Everything is cleared first, so a fixed voltage, which matches neither branch below, leaves
    // the battery buttons unticked and the LiPo count empty but enabled.
    blank(w, kLipoCount);
    check(w, kNimh610, false);
    check(w, kLipo23, false);
    check(w, kNimh616, false);
    blank(w, kFixedVoltage);
    check(w, kPerCell, false);
    check(w, kLipos, false);
    enable(w, kNimh616, true);
    enable(w, kLipoCount, true);
    // These two end unticked and disabled whatever is read, leaving kNimh616 as the one usable
    // battery button.
    enable(w, kNimh610, false);
    enable(w, kLipo23, false);
    if (value == kLowVoltagePerCell) {
        check(w, kNimh616, true);
        enable(w, kLipoCount, false);
    } else if (value == kLowVoltageLipo) {
        // A count of 3 is set as "  3". The text change may run lipoCountChanged, which accepts it
        // only because the identity is held by now.
        setText(w, kLipoCount, formatText("%3d", c(cells::kLipoCells)));
    }
}

void showGovernorOff(Win w) {
    check(w, kActiveRpmControl, false);
    setText(w, kMaxFrequency, "    ");
    enable(w, kMaxFrequency, false);
}

void showGovernor(Win w, const ControllerIdentity& id, const BlockCells& c, std::uint8_t flags) {
    enable(w, kActiveRpmControl, (id.featureByte & kFeatureGovernor) != 0);
    // Held whether or not the governor flag is set; a memory read skips this method and leaves the
    // earlier value in place.
    mainSettingsState().governorValue = wordOf(c(cells::kGovernorHigh), c(cells::kGovernorLow));
    if ((flags & kFlagGovernor) != 0) {
        check(w, kActiveRpmControl, true);
        int frequency = maxFrequencyFromGovernor(mainSettingsState().governorValue);
        // Without the marker the governor was never written from here: the field keeps its text.
        if (c(cells::kGovernorMarker) == kGovernorMarkerValue) {
            setText(w, kMaxFrequency, formatText("%4d", frequency));
        }
        repaint(w);
    } else {
        showGovernorOff(w);
    }
}

// The cut-off value as read; with "ignore" still selected from before, the boxes stay as the
// battery step left them.
void showLowVoltageValue(Win w, const BlockCells& c, SettingsBlock source) {
    std::uint8_t value = c(cellOf(offsets::kLowVoltageValue, source));
    // Held ahead of the early return, so the session follows the cell even when the boxes are left
    // alone.
    mainSettingsState().lowVoltageValue = value;
    if (checked(w, kIgnore)) {
        return;
    }
    if (value == kLowVoltagePerCell || value == kLowVoltageLipo) {
        check(w, kPerCell, value == kLowVoltagePerCell);
        check(w, kLipos, value == kLowVoltageLipo);
        blank(w, kFixedVoltage);
        enable(w, kFixedVoltage, false);
    } else {
        check(w, kPerCell, false);
        check(w, kLipos, false);
        enable(w, kFixedVoltage, true);
        // The identification's type check has passed by now, so the conversion can take
        // kTypeDigitThis as fixed.
        setText(w, kFixedVoltage, formatFixed(voltsFromLowVoltageValue(value, kTypeDigitThis), 1));
    }
}

void showLowVoltageMode(Win w, const BlockCells& c, SettingsBlock source) {
    std::uint8_t mode = c(cellOf(offsets::kLowVoltageMode, source));
    check(w, kIgnore, false);
    check(w, kReducePower, false);
    check(w, kSwitchOff, false);
    // Taken from the boxes as showLowVoltageValue left them, so that step has to run first; a
    // fixed voltage leaves neither ticked.
    bool neitherTicked = !checked(w, kPerCell) && !checked(w, kLipos);
    switch (mode) {
    case kModeIgnore:
        check(w, kIgnore, true);
        enable(w, kPerCell, false);
        check(w, kPerCell, false);
        enable(w, kLipos, false);
        check(w, kLipos, false);
        blank(w, kFixedVoltage);
        enable(w, kFixedVoltage, false);
        // Replaces the value showLowVoltageValue has just held, so with "ignore" the session may
        // differ from the cell.
        mainSettingsState().lowVoltageValue = kLowVoltagePerCell;
        break;
    case kModeReducePower:
        enable(w, kPerCell, true);
        enable(w, kLipos, true);
        check(w, kReducePower, true);
        if (neitherTicked) {
            enable(w, kFixedVoltage, true);
        } else {
            blank(w, kFixedVoltage);
        }
        break;
    case kModeSwitchOff:
        enable(w, kPerCell, true);
        enable(w, kLipos, true);
        check(w, kSwitchOff, true);
        if (neitherTicked) {
            enable(w, kFixedVoltage, true);
        }
        break;
    // An unknown mode leaves the three mode options unticked and the voltage controls as they
    // were.
    default:
        break;
    }
}

// false: refused, the failure has been shown.
bool identified(Win w, SettingsBlock source) {
    const Identification id = identifyController(IdentifyFor::Settings, source);
    holdIdentity(id);
    if (!id.facts.version.empty()) {
        setText(w, kVersion, id.facts.version);
    }
    if (!id.ok()) {
        reportSettingsFailure(w, id.refusal.text.c_str());
        return false;
    }
    return true;
}

} // namespace

void reportSettingsFailure(Win w, const char* message) {
    // After a lost link the message is dropped: a refusal worked out from made-up bytes would only
    // mislead.
    if (!linkHeldOrShown()) {
        return;
    }
    showFailure(w, message, "");
}

namespace {

// The steps of a Read's painting, in the order the window has always shown them.

void showReadStarting(Win w, SettingsBlock source) {
    enable(w, kStatusFieldId, true);
    if (source == SettingsBlock::Active) {
        setText(w, kStatusFieldId, "einlesen......");
        enable(w, kControlSpeed, true);
        enable(w, kForwardReverse, true);
        repaint(w);
    } else {
        prepareForMemory(w, source);
    }
}

void showTimingAndFrequency(Win w, const ControllerIdentity& id, const BlockCells& c,
                            std::uint8_t flags, SettingsBlock source) {
    dialogs().setListSelection(
        w, kTiming, timingEntryFromCells(flags, c(cellOf(offsets::kTimingCode, source))));

    enable(w, kPwm156, (id.featureByte & kFeaturePwm15k6) != 0);
    // The code is judged together with the clock, which the identification has read by now.
    // Clearing both boxes means that a code matching neither option shows no frequency.
    PwmOption pwm = pwmOptionFromCode(id.clockMHz, c(cellOf(offsets::kPwmCode, source)));
    check(w, kPwm78, false);
    check(w, kPwm156, false);
    if (pwm == PwmOption::Freq7k8) {
        check(w, kPwm78, true);
    } else if (pwm == PwmOption::Freq15k6) {
        check(w, kPwm156, true);
    }
}

// The feature bit decides whether a box can be used, the flag whether it is ticked, so a flag set
// without its feature shows as ticked but disabled.
void showDirectionSwitches(Win w, const ControllerIdentity& id, std::uint8_t flags, bool active) {
    enable(w, kFreeWheeling, (id.featureByte & kFeatureFreeWheeling) != 0);
    check(w, kFreeWheeling, (flags & kFlagFreeWheeling) != 0);

    // For a memory set, prepareForMemory has already unticked and disabled this box.
    if (active) {
        enable(w, kForwardReverse, (id.featureByte & kFeatureReverse) != 0);
        check(w, kForwardReverse, (flags & kFlagReverse) != 0);
    }
}

void showRpmLimitAndBrake(Win w, const BlockCells& c, std::uint8_t flags, SettingsBlock source) {
    bool rpmLimit = (flags & kFlagRpmLimit) != 0;
    check(w, kRpmLimit, rpmLimit);
    enable(w, kRpmLimitField, rpmLimit);
    // The limit comes from the same cell for every set, only the flag from the chosen one. The
    // text is filled in even when the field is disabled.
    setText(w, kRpmLimitField, formatText("%4d", rpmLimitEntryFromCode(c(cells::kRpmLimit))));

    // With the flag off the list shows its entry 0 and the strength cell is not looked at.
    int brake = 0;
    if ((flags & kFlagEmfBrake) != 0) {
        brake = brakeEntryFromCells(flags, c(cellOf(offsets::kBrakeStrength, source)));
    }
    dialogs().setListSelection(w, kEmfBrake, brake);
}

void showBlockedMotor(Win w, const ControllerIdentity& id, std::uint8_t flags) {
    if (id.versionWord == kVersionWithoutBlockedMotor) {
        // For this version the feature bit is not consulted: the tick goes, and the box stays
        // enabled or disabled as it was.
        check(w, kBlockedMotor, false);
    } else {
        enable(w, kBlockedMotor, (id.featureByte & kFeatureBlockedMotor) != 0);
        check(w, kBlockedMotor, (flags & kFlagBlockedMotor) != 0);
    }
}

void showTemperatureAndPowers(Win w, const BlockCells& c, SettingsBlock source) {
    // Any value other than kOvertempOn counts as off. As with the RPM limit, the temperature
    // itself has one cell for all sets.
    bool overtemp = c(cellOf(offsets::kOvertempSwitch, source)) == kOvertempOn;
    check(w, kOvertemp, overtemp);
    setText(w, kCutOff, temperatureText(c(cells::kTemperatureCutoff)).text);
    enable(w, kCutOff, overtemp);

    if (source == SettingsBlock::Active) {
        setText(w, kControlSpeed, formatText("%3d", c(cells::kControlSpeed)));
    }
    setText(w, kStartupPower, formatText("%3d", c(cellOf(offsets::kStartupPower, source))));
}

void showBlock(Win w, const ControllerIdentity& id, const BlockCells& c, SettingsBlock source) {
    const bool active = source == SettingsBlock::Active;
    if (active) {
        showPulseWidth(w, c, kFullSpeed, cells::kFullSpeedHigh, cells::kFullSpeedLow);
        showPulseWidth(w, c, kNeutral, cells::kNeutralHigh, cells::kNeutralLow);
        showPulseWidth(w, c, kStopReturn, cells::kStopHigh, cells::kStopLow);
    }
    showBatteryType(w, c);

    const std::uint8_t flags = c(cellOf(offsets::kFlags, source));
    showTimingAndFrequency(w, id, c, flags, source);
    showDirectionSwitches(w, id, flags, active);
    showRpmLimitAndBrake(w, c, flags, source);
    showBlockedMotor(w, id, flags);
    if (active) {
        showGovernor(w, id, c, flags);
    } else {
        showGovernorOff(w);
    }
    showLowVoltageValue(w, c, source);
    showLowVoltageMode(w, c, source);
    showTemperatureAndPowers(w, c, source);
}

void showReadEnded(Win w, ControllerIdentity& id, bool active) {
    // A link lost on the way leaves made-up values in the fields: none of them may be written.
    if (!readHeldOrShown()) {
        // This changes the session's own identity, so the interlocks, which judge by this word
        // whether a read is held, see the rejection too.
        id.versionWord = kVersionRejected;
        enable(w, kWrite, false);
        blank(w, kStatusFieldId);
        enable(w, kStatusFieldId, false);
        repaint(w);
        return;
    }

    setText(w, kStatusFieldId, "OK");
    repaint(w);
    if (active) {
        enable(w, kWrite, true);
    }
    dialogs().beep();
    enable(w, kStatusFieldId, false);
}

} // namespace

void readSettingsBlock(Win w, SettingsBlock source) {
    // Named so that it lives to the end of the function; every return below then runs its
    // destructor.
    const CountedProgress progress(kBlockReadCommands);
    const bool active = source == SettingsBlock::Active;
    if (!serialPortChosen()) {
        return;
    }
    showReadStarting(w, source);

    // Two probe bytes first; their replies do not matter.
    probeAnswer();
    if (!setupModeReady()) {
        return;
    }
    // Has to succeed before any painting, since showBlock relies on the feature byte and clock
    // held here.
    if (!identified(w, source)) {
        return;
    }
    ControllerIdentity& id = controllerIdentity();

    blank(w, kStatusFieldId);
    showBlock(w, id, readBlockCells(source), source);
    // The fields are already painted when the link is judged; after a loss they keep their text,
    // and Write is disabled.
    showReadEnded(w, id, active);
}

} // namespace korvald
