#include "settings/main_write.h"

#include "controller/identity.h"

#include <optional>
#include <string>

#include "controller/held_values.h"
#include "controller/value_conversion.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "settings/main_entries.h"
#include "settings/main_read.h"
#include "settings/write_limits.h"
#include "ui/controls.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace writelimits;

using namespace mainids;
using namespace controls;

constexpr int kFirstTypeWithoutReducedGovernor = 8;
constexpr float kType2VoltsMin = 4.5f;
constexpr float kType2VoltsMax = 10.5f;
constexpr int kEightMHz = 8;

enum class Owner { Main, None };

// Everything the checks decide and the sending then writes.
struct WritePlan {
    std::uint16_t fullSpeedCount = 0;
    std::uint16_t stopCount = 0;
    std::uint16_t neutralCount = 0;
    std::optional<std::uint8_t> timingCode; // none: "auto"
    std::uint8_t flags = 0;
    std::uint8_t brakeStrength = 0;
    int controlSpeed = 0;
    std::uint8_t pwmCode = 0;
    std::uint8_t lowVoltageMode = 0;
    int cutoffDegrees = 0;
    int startupPower = 0;
    std::uint8_t rpmLimitCode = 0;
};

class Checks {
  public:
    Checks(Win w, SettingsBlock target) : w_(w), target_(target) {}

    // false: refused; the message has been shown.
    bool run(WritePlan& plan);

  private:
    // Shows the message; checks after which the status field is emptied say so. A value out of
    // its range names its field, which then gets the focus with its text selected.
    bool refuse(const char* message, const char* title, Owner owner, bool clearStatus,
                int field = kNoId) {
        dialogs().messageBox(owner == Owner::Main ? w_ : kNoWindow, message, title,
                             MessageButtons::Ok);
        if (clearStatus) {
            dialogs().setText(w_, kStatusFieldId, " ");
            dialogs().setEnabled(w_, kStatusFieldId, false);
        }
        if (field != kNoId) {
            dialogs().focusField(w_, field);
        }
        return false;
    }
    bool refuseInWindow(const char* message, int field = kNoId) {
        return refuse(message, "Error!", Owner::Main, true, field);
    }

    bool pulseWidths(WritePlan& plan);
    bool type4Entries(WritePlan& plan);
    bool governor();
    bool lowVoltage();
    bool frequency();
    bool remaining(WritePlan& plan);
    bool missingChoices(WritePlan& plan);

    Win w_;
    SettingsBlock target_;
    int type_ = typeDigit(controllerIdentity().versionWord);
};

// The field a pulse-width refusal is about: a width out of its range, else the neutral that is
// too close to one of them.
int pulseWidthField(float full, float stop) {
    if (full < kFullSpeedMin || full > kFullSpeedMax) {
        return kFullSpeed;
    }
    if (stop < kStopMin || stop > kStopMax) {
        return kStopReturn;
    }
    return kNeutral;
}

bool Checks::pulseWidths(WritePlan& plan) {
    float full = decimalEntryOrZero(text(w_, kFullSpeed));
    float stop = decimalEntryOrZero(text(w_, kStopReturn));
    float neutral = decimalEntryOrZero(text(w_, kNeutral));
    if (const char* failure = pulseWidthFailure(full, stop, neutral)) {
        return refuse(failure, "Error!", Owner::Main, false, pulseWidthField(full, stop));
    }
    plan.fullSpeedCount = pulseCountFromMs(full);
    plan.stopCount = pulseCountFromMs(stop);
    plan.neutralCount = pulseCountFromMs(neutral);
    return true;
}

bool Checks::type4Entries(WritePlan& plan) {
    std::optional<int> degrees = wholeEntry(text(w_, kCutOff), 3);
    plan.cutoffDegrees = degrees.value_or(0);
    if (type_ != kTypeDigitThis) {
        return true;
    }
    if (const char* failure = cutoffFailure(degrees)) {
        return refuse(failure, "ERROR!", Owner::None, false, kCutOff);
    }
    int lipos = wholeEntry(text(w_, kLipoCount), 3).value_or(0);
    if (checked(w_, kNimh616) && lipos > 0) {
        return refuse("Lipolys or NiCd / NiMH?", "ERROR!", Owner::None, false);
    }
    if (const char* failure = lipoCountFailure(lipos)) {
        return refuse(failure, "ERROR!", Owner::None, false, kLipoCount);
    }
    if (checked(w_, kLipos) && lipos < kLipoMin) {
        return refuse("number of Lipolys ?", "ERROR!", Owner::None, false, kLipoCount);
    }
    return true;
}

bool Checks::governor() {
    if (!checked(w_, kActiveRpmControl)) {
        return true;
    }
    if (const char* failure =
            governorFailure(dialogs().listSelection(w_, kEmfBrake) != 0, checked(w_, kOvertemp),
                            mainSettingsState().governorValue, checked(w_, kSwitchOff))) {
        return refuseInWindow(failure);
    }
    if (checked(w_, kReducePower) && type_ >= kFirstTypeWithoutReducedGovernor) {
        return refuseInWindow("Unterspg-Abregelung bei Drehzahlregelung nicht möglich!");
    }
    return true;
}

// Also fixes the low-voltage value that will be written; with "ignore" the held one stays.
bool Checks::lowVoltage() {
    if (!checked(w_, kReducePower) && !checked(w_, kSwitchOff)) {
        return true;
    }
    bool perCell = checked(w_, kPerCell);
    bool lipos = checked(w_, kLipos);
    if (!perCell && !lipos) {
        float volts = decimalEntryOrZero(text(w_, kFixedVoltage));
        if (type_ == kTypeDigitOther && (volts < kType2VoltsMin || volts > kType2VoltsMax)) {
            return refuseInWindow("Limit: 4.5V - 10.5V!", kFixedVoltage);
        }
        if (type_ == kTypeDigitThis) {
            if (const char* failure = fixedVoltsFailure(volts)) {
                return refuseInWindow(failure, kFixedVoltage);
            }
        }
        mainSettingsState().lowVoltageValue =
            static_cast<std::uint8_t>(lowVoltageValueFromVolts(volts, type_));
    } else {
        mainSettingsState().lowVoltageValue = lipos ? kLowVoltageLipo : kLowVoltagePerCell;
    }
    return true;
}

bool Checks::frequency() {
    if (checked(w_, kPwm156) && controllerIdentity().clockMHz == kEightMHz) {
        return refuseInWindow("Frequency at 8 MHz not possible!");
    }
    if (nothingValidRead(controllerIdentity().versionWord)) {
        return refuse("Read values first!", "Error!", Owner::None, true);
    }
    if (checked(w_, kPwm156) && checked(w_, kFreeWheeling)) {
        return refuse("Frequency possible only without active free wheeling!", "Error!",
                      Owner::Main, false);
    }
    return true;
}

bool Checks::remaining(WritePlan& plan) {
    if (target_ == SettingsBlock::Active) {
        plan.controlSpeed = wholeEntry(text(w_, kControlSpeed), 3).value_or(0);
        if (const char* failure = controlSpeedFailure(plan.controlSpeed)) {
            return refuseInWindow(failure, kControlSpeed);
        }
    }
    int timing = dialogs().listSelection(w_, kTiming);
    if (timing < 0) {
        return refuseInWindow("Timing?");
    }
    plan.startupPower = wholeEntry(text(w_, kStartupPower), 3).value_or(0);
    if (const char* failure = startupPowerFailure(plan.startupPower)) {
        return refuseInWindow(failure, kStartupPower);
    }
    plan.timingCode = timingCodeFromEntry(timing);
    return true;
}

// Entries that would put a wrong byte into a cell: an RPM limit whose code does not fit the
// cell, and no frequency or low-voltage mode chosen (the byte sent before would take their place,
// and 0xFF in a frequency cell marks a model memory as empty).
bool Checks::missingChoices(WritePlan& plan) {
    std::optional<int> rpmLimit = wholeEntry(text(w_, kRpmLimitField), 8);
    if (const char* failure = rpmLimitFailure(rpmLimit)) {
        return refuseInWindow(failure, kRpmLimitField);
    }
    plan.rpmLimitCode = static_cast<std::uint8_t>(*rpmLimitCodeFromEntry(*rpmLimit));

    PwmOption option = checked(w_, kPwm78)    ? PwmOption::Freq7k8
                       : checked(w_, kPwm156) ? PwmOption::Freq15k6
                                              : PwmOption::None;
    std::optional<std::uint8_t> pwm = pwmCodeFromOption(option, controllerIdentity().clockMHz);
    if (!pwm) {
        return refuseInWindow("Frequency?");
    }
    plan.pwmCode = *pwm;

    if (checked(w_, kIgnore)) {
        plan.lowVoltageMode = kModeIgnore;
    } else if (checked(w_, kReducePower)) {
        plan.lowVoltageMode = kModeReducePower;
    } else if (checked(w_, kSwitchOff)) {
        plan.lowVoltageMode = kModeSwitchOff;
    } else {
        return refuseInWindow("Low Voltage?");
    }
    return true;
}

bool Checks::run(WritePlan& plan) {
    return pulseWidths(plan) && type4Entries(plan) && governor() && lowVoltage() && frequency() &&
           remaining(plan) && missingChoices(plan);
}

std::uint8_t flagsFromWindow(Win w, SettingsBlock target, const WritePlan& plan) {
    const bool active = target == SettingsBlock::Active;
    BrakeCells brake = brakeCellsFromEntry(dialogs().listSelection(w, kEmfBrake));
    std::uint8_t flags = 0;
    if (plan.timingCode) {
        flags |= kFlagTimingFixed;
    }
    // Reversing and the governor belong to the active set alone.
    if (active && checked(w, kForwardReverse)) {
        flags |= kFlagReverse;
    }
    if (checked(w, kRpmLimit)) {
        flags |= kFlagRpmLimit;
    }
    if (checked(w, kFreeWheeling)) {
        flags |= kFlagFreeWheeling;
    }
    if (active && checked(w, kActiveRpmControl)) {
        flags |= kFlagGovernor;
    }
    if (brake.emfBrake) {
        flags |= kFlagEmfBrake;
    }
    if (checked(w, kBlockedMotor)) {
        flags |= kFlagBlockedMotor;
    }
    return flags;
}

// The LiPo count to write; a number in the field also becomes the held count.
std::uint8_t lipoCountToWrite(Win w) {
    std::optional<int> count = wholeEntry(text(w, kLipoCount), 3);
    if (count) {
        mainSettingsState().lipoCount = *count;
        return static_cast<std::uint8_t>(*count);
    }
    if (typeDigit(controllerIdentity().versionWord) == kTypeDigitThis) {
        return 0;
    }
    return static_cast<std::uint8_t>(mainSettingsState().lipoCount);
}

// Writes the cells one by one; each write is verified by the controller's echo.
class Sender {
  public:
    // false: the echo was wrong and "writing error!" has been shown.
    bool send(int cell, std::uint8_t value) {
        last_ = value;
        return writeSetupCell(static_cast<std::uint8_t>(cell), value) == 0;
    }
    bool sendWord(int highCell, int lowCell, std::uint16_t count) {
        return send(highCell, highByte(count)) && send(lowCell, lowByte(count));
    }
    // The byte of the write before, which a cell without a value of its own receives.
    std::uint8_t last() const { return last_; }

  private:
    std::uint8_t last_ = 0;
};

// Every cell but the RPM limit; false at the first failed verification.
bool sendBlock(Win w, SettingsBlock target, const WritePlan& plan) {
    const bool active = target == SettingsBlock::Active;
    Sender s;
    if (!s.sendWord(cells::kFullSpeedHigh, cells::kFullSpeedLow, plan.fullSpeedCount) ||
        !s.sendWord(cells::kStopHigh, cells::kStopLow, plan.stopCount) ||
        !s.sendWord(cells::kNeutralHigh, cells::kNeutralLow, plan.neutralCount)) {
        return false;
    }
    // With "auto" the controller ignores the timing cell; it gets whatever was sent last.
    if (!s.send(cellOf(offsets::kTimingCode, target), plan.timingCode.value_or(s.last()))) {
        return false;
    }
    if (active && checked(w, kActiveRpmControl) &&
        !s.send(cells::kGovernorMarker, kGovernorMarkerValue)) {
        return false;
    }
    BrakeCells brake = brakeCellsFromEntry(dialogs().listSelection(w, kEmfBrake));
    if (!s.send(cellOf(offsets::kFlags, target), flagsFromWindow(w, target, plan)) ||
        !s.send(cellOf(offsets::kBrakeStrength, target), brake.brakeStrength)) {
        return false;
    }
    if (active && !s.send(cells::kControlSpeed, static_cast<std::uint8_t>(plan.controlSpeed))) {
        return false;
    }
    return s.send(cellOf(offsets::kPwmCode, target), plan.pwmCode) &&
           s.send(cellOf(offsets::kLowVoltageMode, target), plan.lowVoltageMode) &&
           s.send(cellOf(offsets::kLowVoltageValue, target), mainSettingsState().lowVoltageValue) &&
           s.send(cells::kLipoCells, lipoCountToWrite(w)) &&
           s.send(cellOf(offsets::kOvertempSwitch, target),
                  checked(w, kOvertemp) ? kOvertempOn : kOvertempOff) &&
           s.send(cells::kTemperatureCutoff,
                  static_cast<std::uint8_t>(temperatureCode(plan.cutoffDegrees))) &&
           s.send(cellOf(offsets::kStartupPower, target),
                  static_cast<std::uint8_t>(plan.startupPower));
}

} // namespace

// Commands a Write sends, for its progress bar.
constexpr std::size_t kMainWriteCommands = 22;

void writeSettingsBlock(Win w, SettingsBlock target) {
    const CountedProgress progress(kMainWriteCommands);
    // Without memories these cells hold the flight log: refused as the memory read is.
    if (target != SettingsBlock::Active && !hasModelMemories(controllerIdentity().versionWord)) {
        reportSettingsFailure(w, refusalText(RefusalKind::NoMemories).c_str());
        return;
    }
    WritePlan plan;
    if (!Checks(w, target).run(plan)) {
        return;
    }
    if (!setupModeReady()) {
        return;
    }
    dialogs().repaint(w);
    dialogs().setText(w, kStatusFieldId, "writing.....");
    dialogs().setEnabled(w, kStatusFieldId, true);
    dialogs().repaint(w);

    if (target == SettingsBlock::Memory2 &&
        isEmptyMemory(readSetupCell(
            static_cast<std::uint8_t>(cellOf(offsets::kPwmCode, SettingsBlock::Memory1))))) {
        reportSettingsFailure(w, "Modellspeicher1 zuerst beschreiben!");
        return;
    }

    if (!sendBlock(w, target, plan)) {
        dialogs().setText(w, kStatusFieldId, " ");
        dialogs().setEnabled(w, kStatusFieldId, false);
        dialogs().repaint(w);
        return;
    }
    // The last cell's failure is shown twice, and the status field keeps "writing.....".
    if (writeSetupCell(cells::kRpmLimit, plan.rpmLimitCode) != 0) {
        dialogs().messageBox(kNoWindow, "writing error!", "Error!", MessageButtons::Ok);
        return;
    }

    dialogs().setText(w, kStatusFieldId, "OK");
    dialogs().setEnabled(w, kStatusFieldId, false);
    dialogs().repaint(w);
    dialogs().beep();
}

} // namespace korvald
