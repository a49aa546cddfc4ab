/*
 * Connects to the controller, identifies it, reads one settings block cell by cell and turns the
 * cells into label and value lines. Data passes from readBlockCells, which decides from cells
 * already read which others to fetch, through BlockCells to settingsLinesFromCells, which asks for
 * cells under matching conditions. A condition changed in one of the two has to change in the
 * other, or a line is made from a cell that was not read. The link is checked again after the
 * cells are in, and lines made over a lost link are dropped.
 */
#include "settings/settings_reader.h"

#include <array>
#include <cstddef>
#include <functional>

#include "common/format.h"
#include "controller/value_conversion.h"
#include "link/line_driver.h"
#include "protocol/commands.h"
#include "protocol/setup_protocol.h"

namespace korvald {

namespace {

// The window's connect step; a port failure carries ErrorText as the window shows it.
LinkResult connect() {
    // Refused before anything is sent, as the steps below need a serial port.
    if (!adapterPort().isSerial) {
        return linkFailed(LinkFailure::Refused, "  PORT ?");
    }
    probeAnswer();
    // The setup mode check alone decides the result; the probe before it contributes no value
    // here.
    LinkResult r = checkSetupMode();
    if (!r.ok() && r.portOrAdapter()) {
        r.text = errorText();
    }
    return r;
}

// The sign is tested before the cast, since -1 as a size_t would be a huge index. With three
// entries, 0 to 2 give a text, and -1 or 3 gives "".
template <std::size_t N>
const char* listEntry(const std::array<const char*, N>& entries, int index) {
    return index >= 0 && index < static_cast<int>(N) ? entries[static_cast<std::size_t>(index)]
                                                     : "";
}

} // namespace

// The array starts out as zeros, so the taken bit is what tells a cell read as 0 from one not
// read.
std::uint8_t BlockCells::operator()(int cell) const {
    return has(cell) ? values_[static_cast<std::size_t>(cell)] : 0xFF;
}

bool BlockCells::has(int cell) const {
    return cell >= 0 && cell < static_cast<int>(values_.size()) &&
           taken_.test(static_cast<std::size_t>(cell));
}

// at() throws for a cell outside 0 to 255, a negative one included, before the bit is set. Taking
// a cell again replaces its value.
void BlockCells::take(int cell, std::uint8_t value) {
    values_.at(static_cast<std::size_t>(cell)) = value;
    taken_.set(static_cast<std::size_t>(cell));
}

BlockCells readBlockCells(SettingsBlock source) {
    const bool active = source == SettingsBlock::Active;
    BlockCells c;
    auto read = [&](int cell) {
        std::uint8_t value = readSetupCell(static_cast<std::uint8_t>(cell));
        c.take(cell, value);
        return value;
    };
    // Maps an offset within a block to the cell of the source block; cells read through read()
    // directly have one fixed place for all blocks.
    auto readField = [&](int offset) { return read(cellOf(offset, source)); };

    if (active) {
        for (int cell : {cells::kFullSpeedHigh, cells::kFullSpeedLow, cells::kNeutralHigh,
                         cells::kNeutralLow, cells::kStopHigh, cells::kStopLow}) {
            read(cell);
        }
    }
    // With the active block as source this cell is read again further down, and the later value is
    // the one kept.
    const bool activeLipo =
        read(cellOf(offsets::kLowVoltageValue, SettingsBlock::Active)) == kLowVoltageLipo;
    if (activeLipo) {
        read(cells::kLipoCells);
    }
    const std::uint8_t flags = readField(offsets::kFlags);
    readField(offsets::kTimingCode);
    readField(offsets::kPwmCode);
    read(cells::kRpmLimit);
    // The strength is fetched only with the brake flag set, the same test under which
    // settingsLinesFromCells asks for it.
    if ((flags & kFlagEmfBrake) != 0) {
        readField(offsets::kBrakeStrength);
    }
    if (active) {
        read(cells::kGovernorHigh);
        read(cells::kGovernorLow);
        // The marker needs the governor flag, while the two value cells before it are read either
        // way.
        if ((flags & kFlagGovernor) != 0) {
            read(cells::kGovernorMarker);
        }
    }
    const bool sourceLipo = readField(offsets::kLowVoltageValue) == kLowVoltageLipo;
    readField(offsets::kLowVoltageMode);
    readField(offsets::kOvertempSwitch);
    read(cells::kTemperatureCutoff);
    if (active) {
        read(cells::kControlSpeed);
    }
    readField(offsets::kStartupPower);
    // A memory on LiPo's under an active set that is not: the window does not show the count,
    // the lines do.
    if (sourceLipo && !activeLipo) {
        read(cells::kLipoCells);
    }
    return c;
}

// Values are trimmed as they are added, so a count of 5 formatted as "  5" is stored as "5". Lines
// that do not apply are left out, so callers find a setting by its label, not by its position.
std::vector<SettingLine> settingsLinesFromCells(SettingsBlock source, const CellSource& cellAt,
                                                std::uint16_t version, int clockValue) {
    const bool active = source == SettingsBlock::Active;
    std::vector<SettingLine> lines;
    auto add = [&](const std::string& label, const std::string& value) {
        lines.push_back({label, trimmed(value)});
    };
    auto cell = [&](int c) { return cellAt(c); };
    auto field = [&](int offset, SettingsBlock block) { return cellAt(cellOf(offset, block)); };
    // The two cells go into locals first because the evaluation order of function arguments is not
    // fixed, and cellAt may be a live read.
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
    // With the brake flag clear the first list entry is taken and the strength cell is not asked
    // for, as the read may have skipped it.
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
    // On the version without this protection the flag bit is disregarded and the line says "off".
    bool blocked = version != kVersionWithoutBlockedMotor && (flags & kFlagBlockedMotor) != 0;
    add("blocked motor protect.", onOff(blocked));
    // A memory block reports "off" whatever its flag says, which also keeps the governor cells,
    // read for the active set only, from being asked for.
    bool governor = active && (flags & kFlagGovernor) != 0;
    add("active RPM control", onOff(governor));
    // Without the expected marker the frequency line is left out, though RPM control still shows
    // "on".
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
    // Ignore mode has no value line. An unknown mode leaves the line above blank but still gets
    // its value line here.
    if (mode != kModeIgnore) {
        std::uint8_t value = field(offsets::kLowVoltageValue, source);
        if (value == kLowVoltagePerCell) {
            add("0,8V/cell", "on");
        } else if (value == kLowVoltageLipo) {
            add("LiPo's", "on");
            // The count has been read whenever this is reached: readBlockCells takes it if either
            // the active set or the source is on LiPo's.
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

SettingsReading readSettingsLines(SettingsBlock source) {
    // Created before the connection so that the connect and identify commands count towards the
    // total as well.
    const CountedProgress progress(kBlockReadCommands);
    SettingsReading out = connectAndIdentify(IdentifyFor::Settings, source, false);
    if (out.result.ok()) {
        const BlockCells cells = readBlockCells(source);
        // cref keeps the std::function from copying the whole cell table; cells outlives the call.
        out.lines = settingsLinesFromCells(source, std::cref(cells), out.identity.held.versionWord,
                                           out.identity.held.clockMHz);
        // Nothing read over a lost link is data.
        out.result = readHeld();
    }
    // Checked once more so that a link lost during the cell reads turns into a failure, which then
    // empties the lines.
    out.result = linkHeld(out.result);
    if (!out.result.ok()) {
        out.lines.clear();
    }
    return out;
}

} // namespace korvald
