#include "governor/rpm_window.h"

#include <cmath>
#include <cstdint>

#include "common/format.h"
#include "controller/cell_map.h"
#include "controller/held_values.h"
#include "controller/identity.h"
#include "controller/value_conversion.h"
#include "governor/field_numbers.h"
#include "link/line_driver.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
#include "ui/config_file.h"
#include "ui/link_report.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {

namespace {

using namespace rpmids;

// Two blanks empty a value field of this window.
constexpr const char* kBlank = "  ";
constexpr int kValueFields[] = {kFreqHz, kFreqRpm, kMotorRpm, kDesiredRotor};

// Above this the controller holds no governor frequency.
constexpr std::uint16_t kNoGovernorAbove = 0xFFF0;

// The frequency field holds whole hertz; a number takes at most 8 of its first 9 characters.
constexpr std::size_t kFieldChars = 9;
constexpr int kNumberWidth = 8;

// Electrical frequency per motor speed and pole: 1/120, as the single-precision constant.
constexpr float kHzPerPoleRpm = 1.0f / 120.0f;

int clockValue() {
    return controllerIdentity().clockMHz;
}

std::string wholeText(long long n) {
    return formatText("%4lld", n);
}

// A speed the user's entry made: shown truncated, whatever its size; only a product that left
// the range of numbers altogether has no value.
std::string truncatedText(double x) {
    if (!std::isfinite(x)) {
        return kNoValueText;
    }
    return formatFixed(std::trunc(x), 0, 4);
}

// Unsaved edits of the motor data give way to the stored values before every action.
MotorGearData showMotorData(Win w) {
    MotorGearData m = loadMotorGear();
    dialogs().setText(w, kPoles, formatText("%2d", static_cast<int>(m.poleCount)));
    dialogs().setText(w, kGearRatio, formatFixed(m.gearRatio, 2));
    dialogs().repaint(w);
    return m;
}

void blankValues(Win w) {
    for (int id : kValueFields) {
        dialogs().setText(w, id, kBlank);
    }
}

std::uint16_t readGovernorValue() {
    std::uint8_t high = readSetupCell(cells::kGovernorHigh);
    std::uint8_t low = readSetupCell(cells::kGovernorLow);
    return wordOf(high, low);
}

// f: the frequency in Hz as held (single precision) before its display step.
void showFrequency(Win w, float f, const MotorGearData& m) {
    f = displayStep(f);
    float e = static_cast<float>(static_cast<double>(f) * 60.0);
    // The highest frequency (value 0) times 60 stays below a million.
    int n = static_cast<int>(e);
    dialogs().setText(w, kFreqHz, wholeText(n / 60));
    dialogs().setText(w, kFreqRpm, wholeText(n));
    dialogs().setText(w, kMotorRpm, wholeText(motorSpeed(n, m.poleCount)));
    dialogs().setText(w, kDesiredRotor, wholeText(rotorSpeed(n, m.poleCount, m.gearRatio)));
}

float heldFrequency(std::uint16_t value) {
    return static_cast<float>(governorFrequency(value, clockValue()));
}

void readAction(Win w) {
    MotorGearData m = showMotorData(w);
    blankValues(w);
    dialogs().repaint(w);
    pauseMs(100);
    if (!setupModeReady()) {
        return;
    }
    const Refusal refusal = setupMarkerRefusal(readSetupCell(cells::kSetupMarker));
    if (refusal.refused()) {
        dialogs().messageBox(kNoWindow, refusal.text, "ERROR!", MessageButtons::Ok);
        return;
    }
    std::uint16_t value = readGovernorValue();
    if (!readHeldOrShown()) {
        return;
    }
    float f = 0.0f;
    if (value > kNoGovernorAbove) {
        mainSettingsState().governorValue = 0;
    } else {
        f = heldFrequency(value);
    }
    showFrequency(w, f, m);
    dialogs().setEnabled(w, kCalculate, true);
    dialogs().setEnabled(w, kWrite, true);
    dialogs().setEnabled(w, kDesiredRotor, true);
    dialogs().repaint(w);
    dialogs().beep();
}

void calculateAction(Win w) {
    // Without a desired speed there is nothing to calculate: the window stays as it is.
    std::optional<long long> rotor =
        scanDecimalField(dialogs().text(w, kDesiredRotor), kFieldChars, kNumberWidth);
    if (!rotor) {
        return;
    }
    statusLine().currentWindow = w;
    MotorGearData m = showMotorData(w);
    double s = static_cast<double>(*rotor) * static_cast<double>(m.gearRatio);
    dialogs().setText(w, kMotorRpm, truncatedText(s));
    double held = static_cast<float>(s);
    double poles = m.poleCount;
    dialogs().setText(w, kFreqRpm, truncatedText(poles * held * 0.5));
    dialogs().setText(w, kFreqHz, truncatedText(poles * held * static_cast<double>(kHzPerPoleRpm)));
    dialogs().repaint(w);
}

void writeAction(Win w) {
    statusLine().currentWindow = w;
    MotorGearData m = showMotorData(w);
    // A field without a number counts as 0, like every unreadable entry.
    long long frequency =
        scanDecimalField(dialogs().text(w, kFreqHz), kFieldChars, kNumberWidth).value_or(0);
    if (frequency > kHighestGovernorHz || frequency < kLowestGovernorHz) {
        const char* text = frequency > kHighestGovernorHz
                               ? "electr. frequ. motorphase max 2500 Hz!"
                               : "electr. frequ. motorphase min. 100 Hz!";
        dialogs().messageBox(kNoWindow, text, "Error!", MessageButtons::Ok);
        mainSettingsState().governorValue = 0;
        return;
    }
    mainSettingsState().governorValue = static_cast<std::uint16_t>(frequency);
    std::uint16_t value = governorValueFromFrequency(static_cast<int>(frequency), clockValue());
    if (writeSetupCell(cells::kGovernorHigh, highByte(value)) != 0 ||
        writeSetupCell(cells::kGovernorLow, lowByte(value)) != 0) {
        dialogs().messageBox(kNoWindow, "writing error!", "Error!", MessageButtons::Ok);
        return;
    }
    blankValues(w);
    dialogs().repaint(w);
    std::uint16_t written = readGovernorValue();
    // A controller that stopped answering reads 0: shown, it would look like the value written.
    if (!readHeldOrShown()) {
        return;
    }
    showFrequency(w, heldFrequency(written), m);
    dialogs().repaint(w);
    dialogs().beep();
}

struct RpmControlLogic : WindowLogic {
    void onInit(Win w) override { showMotorData(w); }

    // Text changes of the fields arrive here too; only the buttons act.
    void onCommand(Win w, int id) override {
        switch (id) {
        case kRead:
            readAction(w);
            return;
        case kCalculate:
            calculateAction(w);
            return;
        case kWrite:
            writeAction(w);
            return;
        case kSaveInput:
            saveMotorGear(dialogs().text(w, kPoles), dialogs().text(w, kGearRatio), w, kGearRatio);
            return;
        case kDone:
        case kEndCommand:
            dialogs().endWindow(w, id);
            return;
        default:
            return;
        }
    }
};

} // namespace

void runRpmControlWindow(Win main) {
    RpmControlLogic logic;
    dialogs().runModal(rpmControlTemplate(), main, logic);
}

} // namespace korvald
