#include "governor/log_window.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/value_conversion.h"
#include "governor/field_numbers.h"
#include "governor/flight_log.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "ui/config_file.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace logids;

constexpr int kCounterFields[4] = {kTransmitterFailure, kOvertemperature, kUndervoltage,
                                   kBlockedMotor};

// Two blanks empty a value field of this window.
constexpr const char* kBlank = "  ";

// A counter takes at most the first 3 characters of its field, a deciding field its first 4.
constexpr int kCounterChars = 3;
constexpr int kDecidingChars = 4;

struct ClearedGroup {
    int decidingField;
    std::vector<int> cells;
    std::uint8_t value;
};

// "Write" clears each group, in this order, when its deciding field shows no number (or 0).
const ClearedGroup kClearedGroups[] = {
    {kMotorSpeed, {44, 45, 46, 47, 48, 49, 50, 51}, 0xFF},
    {kResetTemperature, {39, 40, 41, 42}, 0xFF},
    {kResetCurrent, {52, 53, 54, 55, 61, 62, 63}, 0x00},
};

// The log's values in the cells it shares with the model memories, as the window names them.
struct SharedCellField {
    int cell;
    const char* field;
};
const SharedCellField kSharedCellFields[] = {
    {40, "Flight B Max. Temp."},
    {41, "Flight C Max. Temp."},
    {42, "Temperature since Reset"},
    {44, "Flight A Prop-Speed"},
    {45, "Flight A Prop-Speed"},
    {46, "Flight B Prop-Speed"},
    {47, "Flight B Prop-Speed"},
    {50, "Motor Speed and Prop. Speed since Reset"},
    {51, "Motor Speed and Prop. Speed since Reset"},
    {52, "Flight A Max. Current"},
    {53, "Flight B Max. Current"},
    {54, "Flight C Max. Current"},
    {55, "Current since Reset"},
};

const char* sharedCellField(int cell) {
    for (const SharedCellField& f : kSharedCellFields) {
        if (f.cell == cell) {
            return f.field;
        }
    }
    return nullptr;
}

int heldTypeDigit() {
    return typeDigit(controllerIdentity().versionWord);
}

void setText(Win w, int id, const std::string& text) {
    dialogs().setText(w, id, text);
}

// The log shares cells 40 to 47 and 50 to 57 with the two model memories of newer firmware.
bool isModelMemoryCell(int cell) {
    for (int offset = 0; offset < 8; ++offset) {
        if (cell == cellOf(offset, SettingsBlock::Memory1) ||
            cell == cellOf(offset, SettingsBlock::Memory2)) {
            return true;
        }
    }
    return false;
}

void showMotorData(Win w, const MotorGearData& m) {
    setText(w, kPoles, formatText("%2d", static_cast<int>(m.poleCount)));
    setText(w, kGearRatio, formatFixed(m.gearRatio, 2));
}

// After a read the link lost on the way: what the fields show is not the controller's, and no
// button may write it back.
void refuseWritingMadeUpValues(Win w) {
    for (int id : {kReset, kSave, kWrite}) {
        dialogs().setEnabled(w, id, false);
    }
    dialogs().repaint(w);
}

void showRecord(Win w, const FlightLog& log) {
    const int tempFields[5] = {kFlightMaxTemp[0], kFlightMaxTemp[1], kFlightMaxTemp[2],
                               kResetTemperature, kAllTemperature};
    for (std::size_t i = 0; i < 5; ++i) {
        setText(w, tempFields[i], temperatureText(log.temperatures[i]).text);
    }
    showMotorData(w, log.motor);
    setText(w, kPropSpeed, kBlank);
    // Currents have no scale: their fields show no value.
    for (int id : {kFlightMaxCurrent[0], kFlightMaxCurrent[1], kFlightMaxCurrent[2], kResetCurrent,
                   kAllCurrent, kFlightCurrent[0], kFlightCurrent[1], kFlightCurrent[2]}) {
        setText(w, id, kNoValueText);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::uint16_t>& speed = log.flightSpeeds[i];
        setText(w, kFlightPropSpeed[i],
                speed ? propellerSpeedText(*speed, log.motor) : kNoValueText);
        setText(w, kFlightVolts[i], speed ? flightVoltsText(log.flightVolts[i]) : kNoValueText);
    }
    setText(w, kMotorSpeed,
            log.resetSpeed ? motorSpeedText(*log.resetSpeed, log.motor) : kNoValueText);
    setText(w, kPropSpeed,
            log.resetSpeed ? propellerSpeedText(*log.resetSpeed, log.motor) : kNoValueText);
}

void readAction(Win w) {
    if (!setupModeReady()) {
        return;
    }
    FlightLog log = readFlightLog(loadMotorGear);
    for (std::size_t i = 0; i < 4; ++i) {
        setText(w, kCounterFields[i], formatText("%2d", log.counters[i]));
    }
    if (log.hasRecord) {
        showRecord(w, log);
    }
    // A lost port shows its failure as the other windows do; a silent controller "no connection!".
    if (!readHeldOrShown()) {
        refuseWritingMadeUpValues(w);
        return;
    }
    switch (log.typeDigit) {
    case kTypeDigitOther:
        // The second controller type: its counters, and "Write" for them.
        for (int id : {kPropSpeed, kFlightMaxTemp[0], kFlightMaxCurrent[0], kFlightPropSpeed[0],
                       kPoles, kGearRatio, kMotorSpeed}) {
            dialogs().setEnabled(w, id, false);
        }
        dialogs().beep();
        dialogs().setEnabled(w, kWrite, true);
        dialogs().repaint(w);
        return;
    case kTypeDigitThis:
        pauseMs(100);
        for (int id : {kReset, kSave, kWrite, kPoles, kGearRatio}) {
            dialogs().setEnabled(w, id, true);
        }
        dialogs().repaint(w);
        dialogs().beep();
        return;
    default:
        // A type this window does not know: the counters are all it shows.
        return;
    }
}

void resetAction(Win w) {
    for (int id : kCounterFields) {
        setText(w, id, " 0");
    }
    setText(w, kPropSpeed, kBlank);
    setText(w, kMotorSpeed, kBlank);
    if (heldTypeDigit() != kTypeDigitThis) {
        return;
    }
    std::vector<int> blanked(std::begin(kFlightMaxTemp), std::end(kFlightMaxTemp));
    blanked.push_back(kResetTemperature);
    blanked.insert(blanked.end(), std::begin(kFlightMaxCurrent), std::end(kFlightMaxCurrent));
    blanked.push_back(kResetCurrent);
    blanked.insert(blanked.end(), std::begin(kFlightCurrent), std::end(kFlightCurrent));
    blanked.insert(blanked.end(), std::begin(kFlightPropSpeed), std::end(kFlightPropSpeed));
    blanked.insert(blanked.end(), std::begin(kFlightVolts), std::end(kFlightVolts));
    for (int id : blanked) {
        setText(w, id, kBlank);
    }
}

// false: the cell did not verify; both boxes have been shown.
bool writeLogCell(int cell, long long value) {
    if (writeSetupCell(static_cast<std::uint8_t>(cell), static_cast<std::uint32_t>(value)) == 0) {
        return true;
    }
    dialogs().messageBox(kNoWindow, "writing error!", "ERROR", MessageButtons::Ok);
    return false;
}

void writeAction(Win w) {
    if (!setupModeReady()) {
        return;
    }
    const bool blockedMotor = (controllerIdentity().featureByte & kFeatureBlockedMotor) != 0;
    for (int i = 0; i < (blockedMotor ? 4 : 3); ++i) {
        std::optional<long long> count =
            scanDecimalField(dialogs().text(w, kCounterFields[i]), kCounterChars, kCounterChars);
        // A field without a number leaves the controller's counter as it is.
        if (count && !writeLogCell(logcells::kCounters[i], *count)) {
            return;
        }
    }
    // The fields whose values stay because the model memories live in their cells.
    std::vector<std::string> kept;
    if (heldTypeDigit() == kTypeDigitThis) {
        const bool memoriesShareCells = hasModelMemories(controllerIdentity().versionWord);
        for (const ClearedGroup& group : kClearedGroups) {
            std::optional<long long> shown = scanHexField(dialogs().text(w, group.decidingField),
                                                          kDecidingChars, kDecidingChars);
            if (shown && *shown != 0) {
                continue;
            }
            for (int cell : group.cells) {
                if (memoriesShareCells && isModelMemoryCell(cell)) {
                    const char* field = sharedCellField(cell);
                    if (field != nullptr && (kept.empty() || kept.back() != field)) {
                        kept.emplace_back(field);
                    }
                    continue;
                }
                if (!writeLogCell(cell, group.value)) {
                    return;
                }
            }
        }
    }
    dialogs().beep();
    if (!kept.empty()) {
        std::string text = "Some values were kept, as their cells hold the model memories:";
        for (const std::string& field : kept) {
            text += "\n" + field;
        }
        dialogs().messageBox(kNoWindow, text, "Log File", MessageButtons::Ok);
    }
}

void saveAction(Win w) {
    for (int id : {kReset, kSave, kWrite}) {
        dialogs().setEnabled(w, id, false);
    }
    std::vector<int> blanked = {kPropSpeed, kMotorSpeed};
    blanked.insert(blanked.end(), std::begin(kFlightPropSpeed), std::end(kFlightPropSpeed));
    blanked.insert(blanked.end(), std::begin(kFlightMaxTemp), std::end(kFlightMaxTemp));
    blanked.push_back(kResetTemperature);
    blanked.push_back(kAllTemperature);
    blanked.insert(blanked.end(), std::begin(kFlightVolts), std::end(kFlightVolts));
    for (int id : blanked) {
        setText(w, id, kBlank);
    }
    dialogs().repaint(w);
    saveMotorGear(dialogs().text(w, kPoles), dialogs().text(w, kGearRatio), w, kGearRatio);
}

void doneAction(Win w, int id) {
    Win current = statusLine().currentWindow;
    if (current != kNoWindow) {
        dialogs().setText(current, kStatusFieldId, " ");
        dialogs().repaint(current);
    }
    dialogs().endWindow(w, id);
}

struct LogFileLogic : WindowLogic {
    // Text changes of the fields arrive here too; only the buttons act.
    void onCommand(Win w, int id) override {
        switch (id) {
        case kRead:
            readAction(w);
            return;
        case kReset:
            resetAction(w);
            return;
        case kWrite:
            writeAction(w);
            return;
        case kSave:
            saveAction(w);
            return;
        case kDone:
        case kEndCommand:
            doneAction(w, id);
            return;
        default:
            return;
        }
    }
};

} // namespace

void runLogFileWindow(Win main) {
    LogFileLogic logic;
    dialogs().runModal(logFileTemplate(), main, logic);
}

} // namespace korvald
