/*
 * Runs reads of the active set or a model memory in a headless main window against a simulated
 * controller, then checks the controls, the message boxes and the state kept outside the window. A
 * test arranges the controller first, mostly by overwriting single cells with setCell, and then
 * calls read() inside inWindow, where the controls can be inspected. Accepted reads end with "OK"
 * in the status field; refused ones show a box and leave a particular version word behind. The
 * last test compares the window with the line-based reader, cell read by cell read and value by
 * value.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/format.h"
#include "settings/settings_reader.h"
#include "test_main_fixture.h"

namespace korvald {
namespace {

using namespace mainids;

class MainReadTest : public MainSettingsFixture {};

// Expected state of one control. The enabled and checked flags are compared even for text fields,
// so those rows carry false for checked.
struct ControlState {
    int id;
    const char* text; // nullptr: not compared
    bool enabled;
    bool checked;
};

// Uses EXPECT rather than ASSERT, so one wrong control does not hide the others; the control id is
// streamed because the loop gives the same source line for each failure.
void expectControls(HeadlessDialogs& d, Win w, const std::vector<ControlState>& want) {
    for (const auto& c : want) {
        if (c.text != nullptr) {
            EXPECT_EQ(d.text(w, c.id), c.text) << "control " << c.id;
        }
        EXPECT_EQ(d.isEnabled(w, c.id), c.enabled) << "control " << c.id;
        EXPECT_EQ(d.isChecked(w, c.id), c.checked) << "control " << c.id;
    }
}

// Pins what the unchanged default preset looks like after a read. Several other tests change one
// or two cells and rely on the remaining values being the ones listed here.
TEST_F(MainReadTest, ActiveSetOfTheDefaultControllerFillsEveryControl) {
    inWindow([&] {
        read();
        EXPECT_TRUE(dialogs.boxes.empty());
        expectControls(dialogs, main,
                       {
                           {kStatusFieldId, "OK", false, false},
                           {kVersion, "V 40.12-1F", true, false},
                           {kFullSpeed, "1.90", true, false},
                           {kNeutral, "1.50", true, false},
                           {kStopReturn, "1.10", true, false},
                           {kControlSpeed, " 20", true, false},
                           {kStartupPower, " 10", true, false},
                           {kPwm78, nullptr, true, true},
                           {kPwm156, nullptr, true, false},
                           {kFreeWheeling, nullptr, true, true},
                           {kForwardReverse, nullptr, true, false},
                           {kRpmLimit, nullptr, true, false},
                           {kRpmLimitField, "  78", false, false},
                           {kBlockedMotor, nullptr, true, true},
                           {kActiveRpmControl, nullptr, true, false},
                           {kMaxFrequency, "    ", false, false},
                           {kIgnore, nullptr, true, false},
                           {kReducePower, nullptr, true, true},
                           {kSwitchOff, nullptr, true, false},
                           {kPerCell, nullptr, true, true},
                           {kLipos, nullptr, true, false},
                           {kFixedVoltage, " ", false, false},
                           {kNimh616, nullptr, true, true},
                           {kNimh610, nullptr, false, false},
                           {kLipo23, nullptr, false, false},
                           {kLipoCount, " ", false, false},
                           {kOvertemp, nullptr, true, true},
                           {kCutOff, "100", true, false},
                           {kWrite, nullptr, true, false},
                       });
        // Timing and brake are compared by text alone; whether these two lists are enabled is not
        // checked here.
        EXPECT_EQ(text(kTiming), "15,0°");
        EXPECT_EQ(text(kEmfBrake), "medium");
        EXPECT_EQ(dialogs.beeps, 1);
        const ControllerIdentity& id = controllerIdentity();
        // The version text is built from these two values: 0x4012 and 0x1F appear as "V 40.12-1F".
        // The cells behind them are 32 (0x40), 33 (0x12) and 31 (0x1F), which the tests below
        // change.
        EXPECT_EQ(id.versionWord, 0x4012);
        EXPECT_EQ(id.featureByte, 0x1F);
        EXPECT_EQ(id.clockMHz, 16);
        // 255 is the low-voltage value that goes with the ticked "0,8V/cell" box.
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        // No usable governor value is stored in the preset. 0xFFFF is 65535, above the 65000 up to
        // which a write with RPM control is accepted.
        EXPECT_EQ(mainSettingsState().governorValue, 0xFFFF);
    });
}

TEST_F(MainReadTest, ModelMemoryReadLeavesTheActiveOnlyControlsBlankAndDisabled) {
    // Memory 1 holds a LiPo block with a fixed value of its own; the battery type follows cell 21.
    setCell(46, 151);
    // Mode 3 is "switch off", and the value 151 in cell 46 is shown as 12.0 V. Both differ from
    // the active set's mode and value, so the checks can tell which block was read.
    setCell(47, 3);
    inWindow([&] {
        // The active set is read first so that the fields hold real values such as "1.90"; the
        // blanks expected below then prove that the memory read clears them.
        readDefault();
        // Ticked by hand so that the expected unticked state shows the memory read resetting it,
        // not merely leaving it alone.
        click(kActiveRpmControl);
        read(SettingsBlock::Memory1);
        EXPECT_TRUE(dialogs.boxes.empty());
        expectControls(dialogs, main,
                       {
                           {kStatusFieldId, "OK", false, false},
                           {kFullSpeed, " ", true, false},
                           {kNeutral, " ", true, false},
                           {kStopReturn, " ", true, false},
                           {kControlSpeed, " ", false, false},
                           {kForwardReverse, nullptr, false, false},
                           {kActiveRpmControl, nullptr, false, false},
                           {kMaxFrequency, "    ", false, false},
                           {kWrite, nullptr, false, false},
                           {kNimh616, nullptr, true, true},
                           {kPerCell, nullptr, true, false},
                           {kFixedVoltage, "12.0", true, false},
                           {kSwitchOff, nullptr, true, true},
                           {kStartupPower, " 10", true, false},
                       });
        // The held value comes from the memory that was read (151), not from the active set read
        // before it (255).
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 151);
    });
}

// One controller state that makes a read fail, with what must remain afterwards. The version text
// tells how far the read got: it is empty when the read stops before the version is shown.
struct FailureCase {
    const char* what;
    std::vector<std::pair<int, int>> cells; // changed from the default preset
    SettingsBlock source;
    const char* message;
    std::uint16_t heldAfter; // 0: still the valid word read
    const char* version;     // "Version/Typ" afterwards
};

// Covers the refusals from the missing setup marker to the empty memories. A missing marker leaves
// 50000 and an unsuitable controller leaves 0xFFFF, both counting as nothing read, while a missing
// or empty memory keeps the valid version word.
TEST_F(MainReadTest, RefusedControllerShowsItsMessageOwnedByTheWindow) {
    const FailureCase cases[] = {
        {"setup marker missing",
         {{12, 0x65}},
         SettingsBlock::Active,
         "Available after setup with RC!",
         50000,
         ""},
        {"never set up",
         {{32, 0xFF}, {33, 0xFF}},
         SettingsBlock::Active,
         "Available after setup with RC!",
         0xFFFF,
         ""},
        {"other controller type",
         {{32, 0x20}},
         SettingsBlock::Active,
         "PC program not suitable,\nPlease download the compatible software !",
         0xFFFF,
         "V 20.12-1F"},
        {"newer settings format",
         {{35, 23}},
         SettingsBlock::Active,
         "Please download the latest version of this software!",
         0xFFFF,
         "V 40.12-1F"},
        {"firmware without memories",
         {{33, 0x02}},
         SettingsBlock::Memory1,
         "Function not available with \nthis version of controller!",
         0,
         "V 40.02-1F"},
        {"memory 2 empty", {}, SettingsBlock::Memory2, "Modellspeicher2 leer!", 0, "V 40.12-1F"},
        {"memory 1 empty",
         {{41, 0xFF}},
         SettingsBlock::Memory1,
         "Modellspeicher1 leer!",
         0,
         "V 40.12-1F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cells and identity outlast the window of one case, so both are put back. Otherwise a
        // changed cell or an old version word could decide the outcome of the next case.
        world.applyPreset("default");
        controllerIdentity() = ControllerIdentity{};
        for (auto [n, v] : c.cells) {
            setCell(n, v);
        }
        inWindow([&] {
            read(c.source);
            expectBox("Error", c.message, true);
            // A refused read fills the status field with 80 spaces, unlike the refused writes,
            // which mostly put a single space there.
            EXPECT_EQ(text(kStatusFieldId), std::string(80, ' '));
            EXPECT_FALSE(enabled(kStatusFieldId));
            EXPECT_FALSE(enabled(kWrite));
            EXPECT_EQ(text(kVersion), c.version);
            std::uint16_t held = controllerIdentity().versionWord;
            // The words differ between these cases, 0x4002 for the firmware without memories and
            // 0x4012 for the empty ones, so validity is tested instead of one number.
            if (c.heldAfter == 0) {
                EXPECT_FALSE(nothingValidRead(held));
            } else {
                EXPECT_EQ(held, c.heldAfter);
            }
            EXPECT_EQ(dialogs.beeps, 0);
            forget();
        });
    }
}

// Upper edge of the accepted settings format: 22 passes here, while 23 is refused in the table
// above.
TEST_F(MainReadTest, FormatLevel22IsAccepted) {
    setCell(35, 22);
    inWindow([&] {
        read();
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(text(kStatusFieldId), "OK");
    });
}

// The same firmware byte 0x02 is refused for memory 1 above. The limit concerns the memories, so
// the active set must still be readable and writable.
TEST_F(MainReadTest, FirmwareBelow3ReadsTheActiveSet) {
    setCell(33, 0x02);
    inWindow([&] {
        read();
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_TRUE(enabled(kWrite));
    });
}

// The byte counter staying at 0 proves that the port is checked before any traffic. The status
// field is still empty, so the refusal comes before that field is touched as well.
TEST_F(MainReadTest, ParallelAdapterIsRefusedBeforeAnythingIsSent) {
    selectParallel("0378", 0x378);
    inWindow([&] {
        read();
        expectBox("ERROR!", "  PORT ?", false);
        EXPECT_EQ(world.controller.bytesExchanged(), 0);
        EXPECT_EQ(text(kStatusFieldId), "");
    });
}

// With no controller answering, the version word is 50000, the value a write takes as "nothing
// read", and the fields keep their initial empty text instead of the " " a memory read puts there.
TEST_F(MainReadTest, FailedSetupCheckStopsTheRead) {
    world.controller.mode = sim::ControllerMode::Absent;
    inWindow([&] {
        read();
        expectBox("ERROR!", "no connection!", false);
        EXPECT_EQ(controllerIdentity().versionWord, 50000);
        EXPECT_EQ(text(kFullSpeed), "");
    });
}

// The read result depends on what was selected before. Without the click the same cells tick
// "0,8V/cell" and disable the fixed voltage; after it the mode changes to "reduce power", but both
// boxes stay unticked and the voltage field is open.
TEST_F(MainReadTest, IgnoreSelectedBeforeTheReadLeavesTheBoxesUnticked) {
    inWindow([&] {
        click(kIgnore);
        read();
        EXPECT_TRUE(checked(kReducePower));
        EXPECT_FALSE(checked(kIgnore));
        for (int id : {kPerCell, kLipos}) {
            EXPECT_FALSE(checked(id)) << id;
            EXPECT_TRUE(enabled(id)) << id;
        }
        EXPECT_TRUE(enabled(kFixedVoltage));
        EXPECT_EQ(text(kFixedVoltage), " ");
    });
}

// Cell 22 at 1 means "ignore". Cell 21 at 0 would otherwise stand for LiPo's, but in this mode 255
// is held instead of the 0 that was read, and the voltage controls are locked.
TEST_F(MainReadTest, IgnoreInTheBlockHoldsTheValueOf08VoltPerCell) {
    setCell(21, 0);
    setCell(22, 1);
    inWindow([&] {
        read();
        EXPECT_TRUE(checked(kIgnore));
        EXPECT_FALSE(checked(kLipos));
        EXPECT_FALSE(enabled(kLipos));
        EXPECT_FALSE(enabled(kPerCell));
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        // The battery type still follows cell 21: LiPo cells, their count shown.
        EXPECT_EQ(text(kLipoCount), "  3");
        EXPECT_EQ(mainSettingsState().lipoCount, 3);
    });
}

// Cell 10 carries the RPM control flag 0x20, cells 27 and 28 the value (0x01 << 8 | 0x30 = 304),
// and cell 11 the marker 0x55. The value is held with or without the marker; the marker decides
// whether the field is written.
TEST_F(MainReadTest, GovernorFrequencyIsShownOnlyWithTheMarker) {
    setCell(10, 0xD1 | 0x20);
    setCell(27, 0x01);
    setCell(28, 0x30); // 304: 999.1 Hz, shown in steps of 10
    inWindow([&] {
        // A text no read would produce, so finding it again proves that the field was not touched,
        // not even with the same value.
        dialogs.setText(main, kMaxFrequency, "keep");
        read();
        EXPECT_TRUE(checked(kActiveRpmControl));
        EXPECT_EQ(text(kMaxFrequency), "keep");
        EXPECT_EQ(mainSettingsState().governorValue, 304);
        setCell(11, 0x55);
        read();
        EXPECT_EQ(text(kMaxFrequency), "1000");
        EXPECT_FALSE(enabled(kMaxFrequency));
    });
}

// The default preset ticks and enables this control on 0x4012, so the firmware byte 0x06 alone
// makes the difference.
TEST_F(MainReadTest, Version4006NeverOffersBlockedMotorProtection) {
    setCell(33, 0x06);
    inWindow([&] {
        read();
        EXPECT_FALSE(checked(kBlockedMotor));
        EXPECT_FALSE(enabled(kBlockedMotor)); // as the template left it
    });
}

// A feature byte of 0 disables the five optional controls, yet the stored settings are still
// shown: 15,6 kHz stays ticked although it cannot be chosen.
TEST_F(MainReadTest, FeaturesEnableTheirOptions) {
    setCell(31, 0x00);
    setCell(18, 3);    // with timing fixed: " 7,5°"
    setCell(16, 9);    // 15,6 kHz at 16 MHz
    // Brake cell 7 has no list entry, so the selection becomes -1 instead of a neighbouring entry.
    setCell(17, 7);    // a brake cell beyond the list
    setCell(60, 0x16); // 128.33 degrees
    // 1 in cell 20 means the over-temperature cut-off is off. Its temperature is still displayed,
    // without decimals (128.33 gives "128"), in a disabled field.
    setCell(20, 1);
    inWindow([&] {
        read();
        for (int id : {kPwm156, kFreeWheeling, kForwardReverse, kBlockedMotor, kActiveRpmControl}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
        EXPECT_TRUE(checked(kPwm156));
        EXPECT_FALSE(checked(kPwm78));
        EXPECT_EQ(text(kTiming), " 7,5°");
        EXPECT_EQ(selection(kEmfBrake), -1);
        EXPECT_EQ(text(kCutOff), "128");
        EXPECT_FALSE(enabled(kCutOff));
    });
}

// What the window shows, under the labels korvald-cli prints.
std::map<std::string, std::string> windowLines(HeadlessDialogs& d, Win w) {
    // Controls pad their numbers, as in " 20" or "  78", so the texts are trimmed before they are
    // compared with the printed values.
    auto text = [&](int id) { return trimmed(d.text(w, id)); };
    auto on = [&](int id) { return std::string(onOff(d.isChecked(w, id))); };
    // Goes by the selected index, not the displayed text. No selection (-1) or an index past the
    // list gives an empty string instead of an access outside the entries.
    auto entry = [&](const auto& entries, int id) {
        const int i = d.listSelection(w, id);
        return i >= 0 && i < static_cast<int>(entries.size())
                   ? trimmed(entries[static_cast<std::size_t>(i)])
                   : std::string();
    };
    return {
        {"full speed", text(kFullSpeed)},
        {"neutral", text(kNeutral)},
        {"stop/ret.", text(kStopReturn)},
        {"control speed (1 - 50)", text(kControlSpeed)},
        {"startup-power (1 - 50)", text(kStartupPower)},
        {"EMF brake", entry(kBrakeEntries, kEmfBrake)},
        {"timing", entry(kTimingEntries, kTiming)},
        {"Frequency", d.isChecked(w, kPwm78)    ? kPwmText7k8
                      : d.isChecked(w, kPwm156) ? kPwmText15k6
                                                : ""},
        {"active free wheeling", on(kFreeWheeling)},
        {"forward / reverse", on(kForwardReverse)},
        {"RPM limit (at 2 pole mot.)", on(kRpmLimit)},
        {kRpmLimitValueLabel, text(kRpmLimitField)},
        {"blocked motor protect.", on(kBlockedMotor)},
        {"active RPM control", on(kActiveRpmControl)},
        {"max. frequency", text(kMaxFrequency)},
        {"Low Voltage Protection", d.isChecked(w, kIgnore)        ? "ignore"
                                   : d.isChecked(w, kReducePower) ? "reduce power"
                                   : d.isChecked(w, kSwitchOff)   ? "switch off"
                                                                  : ""},
        {"0,8V/cell", on(kPerCell)},
        {"LiPo's", on(kLipos)},
        {"numb.of LiPo's", text(kLipoCount)},
        {"fixed voltage", text(kFixedVoltage)},
        {"overtemp. protect.", on(kOvertemp)},
        {"Cut off at", text(kCutOff)},
    };
}

// The window's Read and korvald-cli's read are one read: the same cells in the same order, and
// every line the same as the control it names.
TEST_F(MainReadTest, TheWindowAndTheLinesShowOneRead) {
    // Settings that exist per block are given as offsets and resolved for the block under test;
    // the entries from cells:: are used as they are, whichever block is read.
    auto at = [](int offset, SettingsBlock b) { return cellOf(offset, b); };
    // Each case overwrites a few cells so that a different group of lines carries a value: LiPo's,
    // governor, ignored low voltage, a memory. In the governor case the flags become 0xD1 | 0x20 |
    // 0x40 | 0x08 = 0xF9.
    const struct {
        const char* what;
        SettingsBlock block;
        std::vector<std::pair<int, int>> cells; // changed from the default preset
        bool lipoCountNotShown;                 // the window follows the active set's battery
    } cases[] = {
        {"default active set", SettingsBlock::Active, {}, false},
        {"active set on LiPo's",
         SettingsBlock::Active,
         {{at(offsets::kLowVoltageValue, SettingsBlock::Active), 0}, {cells::kLipoCells, 4}},
         false},
        {"governor with its marker, brake and RPM limit",
         SettingsBlock::Active,
         {{at(offsets::kFlags, SettingsBlock::Active), 0xD1 | 0x20 | 0x40 | 0x08},
          {at(offsets::kBrakeStrength, SettingsBlock::Active), 2},
          {cells::kGovernorMarker, 0x55},
          {cells::kGovernorHigh, 0x01},
          {cells::kGovernorLow, 0x30},
          {cells::kRpmLimit, 40}},
         false},
        {"low voltage ignored",
         SettingsBlock::Active,
         {{at(offsets::kLowVoltageMode, SettingsBlock::Active), 1}},
         false},
        {"model memory 1", SettingsBlock::Memory1, {}, false},
        {"model memory on LiPo's, active set not",
         SettingsBlock::Memory1,
         {{at(offsets::kLowVoltageValue, SettingsBlock::Memory1), 0},
          {at(offsets::kLowVoltageMode, SettingsBlock::Memory1), 3},
          {cells::kLipoCells, 5}},
         true},
    };
    std::vector<int> reads;
    // Records the cell number of each read in the order the simulated controller serves it. The
    // same vector serves both readers, so it is cleared before each of them starts.
    world.controller.onEvent = [&](const sim::SimEvent& e) {
        if (e.kind == sim::SimEvent::CellRead) {
            reads.push_back(e.a);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.applyPreset("default");
        for (auto [cell, value] : c.cells) {
            setCell(cell, value);
        }
        reads.clear();
        const SettingsReading lines = readSettingsLines(c.block);
        ASSERT_TRUE(lines.result.ok()) << lines.result.text;
        std::vector<int> lineReads = reads;

        reads.clear();
        std::map<std::string, std::string> shown;
        inWindow([&] {
            read(c.block);
            // On failure ASSERT leaves just this lambda; shown then stays empty and the label
            // check below ends the test. boxes[0] is evaluated on failure alone, when a box
            // exists.
            ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
            shown = windowLines(dialogs, main);
        });
        // Comparing the sequences also catches a cell read twice or in another order, which the
        // displayed values would not reveal.
        EXPECT_EQ(lineReads, reads);

        for (const SettingLine& line : lines.lines) {
            // The lines report the stored count of 5, while the window leaves the field blank
            // because the active set is not on LiPo's. This is the one accepted difference, so the
            // general comparison is skipped.
            if (c.lipoCountNotShown && line.label == "numb.of LiPo's") {
                EXPECT_EQ(line.value, "5");
                EXPECT_EQ(shown[line.label], "");
                continue;
            }
            // Must come before the lookup: operator[] would insert an empty text for an unknown
            // label, and a line with an empty value would then match by accident.
            ASSERT_TRUE(shown.count(line.label) == 1) << line.label;
            EXPECT_EQ(line.value, shown[line.label]) << line.label;
        }
    }
}

} // namespace
} // namespace korvald
