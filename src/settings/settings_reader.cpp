#include "settings/settings_reader.h"

#include <array>
#include <cstddef>

#include "common/format.h"
#include "controller/value_conversion.h"
#include "link/line_driver.h"
#include "protocol/commands.h"
#include "protocol/setup_protocol.h"

namespace korvald {

namespace {

// The window's connect step; a port failure carries ErrorText as the window shows it.
LinkResult connect() {
    if (!adapterPort().isSerial) {
        return linkFailed(LinkFailure::Refused, "  PORT ?");
    }
    probeAnswer();
    LinkResult r = checkSetupMode();
    if (!r.ok() && r.portOrAdapter()) {
        r.text = errorText();
    }
    return r;
}

template <std::size_t N>
const char* listEntry(const std::array<const char*, N>& entries, int index) {
    return index >= 0 && index < static_cast<int>(N) ? entries[static_cast<std::size_t>(index)]
                                                     : "";
}

} // namespace

std::vector<SettingLine> settingsLinesFromCells(SettingsBlock source, const CellSource& cellAt,
                                                std::uint16_t version, int clockValue) {
    const bool active = source == SettingsBlock::Active;
    std::vector<SettingLine> lines;
    auto add = [&](const std::string& label, const std::string& value) {
        lines.push_back({label, trimmed(value)});
    };
    auto cell = [&](int c) { return cellAt(c); };
    auto field = [&](int offset, SettingsBlock block) { return cellAt(cellOf(offset, block)); };
    auto pulse = [&](int highCell, int lowCell) {
        std::uint8_t high = cell(highCell);
        std::uint8_t low = cell(lowCell);
        return pulseTextFromCount(wordOf(high, low));
    };
    if (active) {
        add("full speed", pulse(cells::kFullSpeedHigh, cells::kFullSpeedLow));
        add("neutral", pulse(cells::kNeutralHigh, cells::kNeutralLow));
        add("stop/ret.", pulse(cells::kStopHigh, cells::kStopLow));
        add("control speed (1 - 50)", formatText("%3d", cell(cells::kControlSpeed)));
    }
    std::uint8_t flags = field(offsets::kFlags, source);
    add("startup-power (1 - 50)", formatText("%3d", field(offsets::kStartupPower, source)));
    int brake = (flags & kFlagEmfBrake) != 0
                    ? brakeEntryFromCells(flags, field(offsets::kBrakeStrength, source))
                    : 0;
    // A cell value without a list entry leaves the window's list with no selection: blank.
    add("EMF brake", listEntry(kBrakeEntries, brake));
    add("timing", listEntry(kTimingEntries,
                            timingEntryFromCells(flags, field(offsets::kTimingCode, source))));
    PwmOption pwm = pwmOptionFromCode(clockValue, field(offsets::kPwmCode, source));
    add("Frequency", pwm == PwmOption::Freq7k8    ? kPwmText7k8
                     : pwm == PwmOption::Freq15k6 ? kPwmText15k6
                                                  : "");
    add("active free wheeling", onOff((flags & kFlagFreeWheeling) != 0));
    if (active) {
        add("forward / reverse", onOff((flags & kFlagReverse) != 0));
    }
    add("RPM limit (at 2 pole mot.)", onOff((flags & kFlagRpmLimit) != 0));
    // Keyed by what the value is, not by the unit text beside its field.
    add(kRpmLimitValueLabel, formatText("%4d", rpmLimitEntryFromCode(cell(cells::kRpmLimit))));
    bool blocked = version != kVersionWithoutBlockedMotor && (flags & kFlagBlockedMotor) != 0;
    add("blocked motor protect.", onOff(blocked));
    bool governor = active && (flags & kFlagGovernor) != 0;
    add("active RPM control", onOff(governor));
    if (governor && cell(cells::kGovernorMarker) == kGovernorMarkerValue) {
        std::uint8_t high = cell(cells::kGovernorHigh);
        std::uint8_t low = cell(cells::kGovernorLow);
        add("max. frequency", formatText("%4d", maxFrequencyFromGovernor(wordOf(high, low))));
    }
    std::uint8_t mode = field(offsets::kLowVoltageMode, source);
    add("Low Voltage Protection", mode == kModeIgnore        ? "ignore"
                                  : mode == kModeReducePower ? "reduce power"
                                  : mode == kModeSwitchOff   ? "switch off"
                                                             : "");
    if (mode != kModeIgnore) {
        std::uint8_t value = field(offsets::kLowVoltageValue, source);
        if (value == kLowVoltagePerCell) {
            add("0,8V/cell", "on");
        } else if (value == kLowVoltageLipo) {
            add("LiPo's", "on");
            add("numb.of LiPo's", formatText("%3d", cell(cells::kLipoCells)));
        } else {
            // As the window shows it: always on type 4's scale.
            add("fixed voltage", formatFixed(voltsFromLowVoltageValue(value, kTypeDigitThis), 1));
        }
    }
    bool overtemp = field(offsets::kOvertempSwitch, source) == kOvertempOn;
    add("overtemp. protect.", onOff(overtemp));
    add("Cut off at", temperatureText(cell(cells::kTemperatureCutoff)).text);
    return lines;
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

namespace {

// Connected and identified; the identification runs only on a link in setup mode.
SettingsReading connectAndIdentify(IdentifyFor purpose, SettingsBlock block, bool hold) {
    SettingsReading out;
    out.result = connect();
    if (out.result.ok()) {
        out.identity = identifyController(purpose, block);
        out.facts = out.identity.facts;
        if (hold) {
            holdIdentity(out.identity);
        }
        out.result = refusalResult(out.identity.refusal);
    }
    // A refusal made of cells a lost port read as 0 is the loss.
    out.result = linkHeld(out.result);
    return out;
}

} // namespace

SettingsReading identifyOnly(IdentifyFor purpose) {
    return connectAndIdentify(purpose, SettingsBlock::Active, false);
}

SettingsReading identifyAndHold(IdentifyFor purpose) {
    return connectAndIdentify(purpose, SettingsBlock::Active, true);
}

// Commands a read of the settings sends to a set-up controller, for its progress line.
constexpr std::size_t kSettingsReadCommands = 27;

SettingsReading readSettingsLines(SettingsBlock source) {
    const CountedProgress progress(kSettingsReadCommands);
    SettingsReading out = connectAndIdentify(IdentifyFor::Settings, source, false);
    if (out.result.ok()) {
        out.lines = settingsLinesFromCells(
            source, [](int c) { return readSetupCell(static_cast<std::uint8_t>(c)); },
            out.identity.held.versionWord, out.identity.held.clockMHz);
        // Nothing read over a lost link is data.
        out.result = readHeld();
    }
    out.result = linkHeld(out.result);
    if (!out.result.ok()) {
        out.lines.clear();
    }
    return out;
}

} // namespace korvald
