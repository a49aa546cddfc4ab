/*
 * Drives the RPM control window against a simulated controller and checks what its fields,
 * buttons, boxes and beeps show. A test prepares motor data and governor cells, then gives open()
 * the steps to run while the window is up; values() reads the four result fields at once. Read has
 * to come before Calculate and Write, because both buttons stay disabled until a read succeeds.
 * Controller, dialogs and settings outlive a single open(), so tests that loop over cases compare
 * beep counts and reset what would carry over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governor/rpm_window.h"
#include "governor_window_fixture.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {
namespace {

using namespace rpmids;

class RpmWindowTest : public GovernorWindowFixture {
  protected:
    // The steps run while the window is up, so whatever a test needs from its fields has to be
    // checked or copied inside them, as frequency and ended are further down.
    void open(const std::function<void()>& steps) { run(runRpmControlWindow, steps); }

    // The four value fields: Hz, electrical RPM, motor RPM, rotor RPM.
    std::vector<std::string> values() {
        return {text(kFreqHz), text(kFreqRpm), text(kMotorRpm), text(kDesiredRotor)};
    }
    // The value is two bytes, high byte first: 0x0C and 0xAF together mean 0x0CAF, and the write
    // tests find them in cells 27 and 28.
    void setGovernorCells(int high, int low) { setCells(cells::kGovernorHigh, {high, low}); }
};

// Stored text is reformatted for display: the pole count is padded to two characters and 3.456 is
// rounded to 3.46. The value fields are really empty here, unlike the two blanks that a failed
// read leaves.
TEST_F(RpmWindowTest, OpeningShowsTheStoredMotorDataAndLeavesTheValuesEmpty) {
    setMotorData(4, "3.456");
    open([&] {
        EXPECT_EQ(text(kPoles), " 4");
        EXPECT_EQ(text(kGearRatio), "3.46");
        EXPECT_EQ(values(), (std::vector<std::string>{"", "", "", ""}));
        for (int id : {kCalculate, kWrite, kDesiredRotor, kFreqHz}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
        for (int id : {kPoles, kGearRatio, kSaveInput, kRead, kDone}) {
            EXPECT_TRUE(enabled(id)) << id;
        }
    });
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
}

// The cells and the clock decide the frequency; poles and ratio then turn it into speeds. The
// shown texts follow the order of values().
struct ReadCase {
    int high, low, clock, poles;
    const char* ratio;
    std::vector<std::string> shown;
};

TEST_F(RpmWindowTest, ReadShowsTheHeldFrequencyAndTheSpeedsItGives) {
    // With 2 poles and ratio 1.00 all three speeds are 60 times the frequency: 930 Hz gives 55800.
    // Numbers are padded to four characters, so a zero shows as three blanks and a digit.
    const ReadCase cases[] = {
        {0x0C, 0xAF, 16, 2, "1.00", {" 100", "6000", "6000", "6000"}},
        {0x01, 0x30, 16, 2, "1.00", {"1000", "60000", "60000", "60000"}},
        {0x00, 0x98, 8, 2, "1.00", {" 930", "55800", "55800", "55800"}},
        {0x00, 0x63, 16, 2, "1.00", {"2650", "159000", "159000", "159000"}},
        // Motor 2 x 6000 / 10; rotor 2 x trunc(6000 / 8.5) / 10 with integer division.
        {0x0C, 0xAF, 16, 10, "8.50", {" 100", "6000", "1200", " 141"}},
        {0xFF, 0xFF, 16, 2, "1.00", {"   0", "   0", "   0", "   0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << (c.high << 8 | c.low) << " at " << c.clock);
        identify(0x4012, 0x1F, static_cast<std::uint8_t>(c.clock));
        setGovernorCells(c.high, c.low);
        setMotorData(c.poles, c.ratio);
        // The beep count runs on from case to case, so the single beep of a successful read is
        // measured against the count before it.
        int beeps = dialogs.beeps;
        open([&] {
            click(kRead);
            EXPECT_EQ(values(), c.shown);
            EXPECT_TRUE(enabled(kCalculate));
            EXPECT_TRUE(enabled(kWrite));
            EXPECT_TRUE(enabled(kDesiredRotor));
        });
        EXPECT_EQ(dialogs.beeps, beeps + 1);
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_TRUE(writes.empty());
    }
}

TEST_F(RpmWindowTest, OnlyAValueAboveFFF0ClearsTheHeldGovernorValue) {
    // All three values show a frequency of 0, so only the held setting tells them apart: 0xFFF0
    // leaves 777 alone, 0xFFF1 is the first value that resets it to 0.
    const struct {
        int high, low;
        std::uint16_t held;
    } cases[] = {{0xFF, 0xF0, 777}, {0xFF, 0xF1, 0}, {0xFF, 0xFF, 0}};
    for (const auto& c : cases) {
        mainSettingsState().governorValue = 777;
        setGovernorCells(c.high, c.low);
        open([&] {
            click(kRead);
            EXPECT_EQ(text(kFreqHz), "   0");
        });
        EXPECT_EQ(mainSettingsState().governorValue, c.held) << std::hex << c.low;
    }
}

TEST_F(RpmWindowTest, ReadStopsAtAControllerNotSetUp) {
    // This marker value makes Read stop with a box that has no owner. The fields are blanked with
    // two spaces and the buttons stay disabled, so neither Calculate nor Write can follow.
    cell(cells::kSetupMarker) = 0x65;
    open([&] {
        click(kRead);
        EXPECT_EQ(values(), (std::vector<std::string>{"  ", "  ", "  ", "  "}));
        EXPECT_FALSE(enabled(kCalculate));
        EXPECT_FALSE(enabled(kWrite));
        EXPECT_FALSE(enabled(kDesiredRotor));
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"ERROR!|Available after setup with RC!"});
    EXPECT_EQ(dialogs.boxes[0].owner, kNoWindow);
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(RpmWindowTest, ReadStopsWhenTheControllerDoesNotAnswer) {
    world.controller.mode = sim::ControllerMode::Absent;
    open([&] {
        click(kRead);
        EXPECT_EQ(text(kFreqHz), "  ");
        EXPECT_FALSE(enabled(kWrite));
    });
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"ERROR!|no connection!"});
}

// Typed motor data that was not saved does not survive Read or Calculate: both put 10 poles back.
// Calculate with an empty rotor field is the exception, tested below, and leaves the typed count
// standing.
TEST_F(RpmWindowTest, EveryActionBringsBackTheStoredMotorData) {
    setMotorData(10, "8.50");
    open([&] {
        click(kRead);
        type(kPoles, "6");
        type(kGearRatio, "2,00");
        type(kDesiredRotor, "3000");
        click(kCalculate);
        EXPECT_EQ(text(kPoles), "10");
        EXPECT_EQ(text(kGearRatio), "8.50");
        type(kPoles, "6");
        click(kRead);
        EXPECT_EQ(text(kPoles), "10");
    });
}

struct CalculateCase {
    const char* rotor;
    int poles;
    const char* ratio;
    const char* motor;
    const char* electrical;
    const char* hz;
};

TEST_F(RpmWindowTest, CalculateDerivesTheSpeedsWithoutTheController) {
    // The calculation runs from rotor to frequency: 3000 times 8.50 is 25500 for the motor, times
    // 10 poles over 2 is 127500 electrical, over 60 is 2125 Hz. Fractions are cut off, so
    // 100000000 / 60 shows 1666666.
    const CalculateCase cases[] = {
        {"3000", 10, "8.50", "25500", "127500", "2125"},
        {"6000", 2, "1.00", "6000", "6000", " 100"},
        // The motor speed is held as single precision after it is shown: 99999999 becomes 1e8.
        {"99999999", 2, "1.00", "99999999", "100000000", "1666666"},
        // Eight digits are read from the field, the ninth is ignored.
        {"123456789", 2, "1.00", "12345678", "12345678", "205761"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotor);
        setMotorData(c.poles, c.ratio);
        open([&] {
            click(kRead);
            // The read that enables Calculate uses the link itself, so the byte count is taken
            // after it.
            long exchanged = world.controller.bytesExchanged();
            type(kDesiredRotor, c.rotor);
            click(kCalculate);
            EXPECT_EQ(text(kMotorRpm), c.motor);
            EXPECT_EQ(text(kFreqRpm), c.electrical);
            EXPECT_EQ(text(kFreqHz), c.hz);
            EXPECT_EQ(text(kDesiredRotor), c.rotor);
            EXPECT_EQ(world.controller.bytesExchanged(), exchanged);
        });
    }
}

TEST_F(RpmWindowTest, CalculateWithoutADesiredSpeedChangesNothing) {
    setGovernorCells(0x0C, 0xAF);
    statusLine().currentWindow = 77;
    open([&] {
        click(kRead);
        // An empty field is not a zero. Calculate then touches nothing, while a typed 0 is
        // calculated and gives 0 Hz, as the refused writes below show.
        type(kDesiredRotor, "");
        type(kPoles, "6");
        click(kCalculate);
        EXPECT_EQ(values(), (std::vector<std::string>{" 100", "6000", "6000", ""}));
        EXPECT_EQ(text(kPoles), "6");
        EXPECT_EQ(statusLine().currentWindow, 77);
    });
}

TEST_F(RpmWindowTest, CalculateAndWriteRecordTheWindowForStatusTextsButReadDoesNot) {
    // 77 is a marker, so any change shows that an action recorded its own window. It is set again
    // before Write because Calculate has already replaced it.
    statusLine().currentWindow = 77;
    open([&] {
        click(kRead);
        EXPECT_EQ(statusLine().currentWindow, 77);
        type(kDesiredRotor, "6000");
        click(kCalculate);
        EXPECT_EQ(statusLine().currentWindow, win);
        statusLine().currentWindow = 77;
        click(kWrite);
        EXPECT_EQ(statusLine().currentWindow, win);
    });
}

struct WriteCase {
    const char* rotor; // 2 poles, ratio 1.00: the frequency is rotor / 60
    int clock;
    int high, low;
    std::vector<std::string> shown;
};

TEST_F(RpmWindowTest, WriteStoresTheFrequencyAndShowsWhatTheControllerHolds) {
    // The controller holds coarser steps than the window calculates: 159960 asks for 2666 Hz, is
    // stored as 0x0063 and comes back as 2650, and the three speeds follow the value read back.
    const WriteCase cases[] = {
        {"6000", 16, 0x0C, 0xAF, {" 100", "6000", "6000", "6000"}},
        {"60000", 16, 0x01, 0x30, {"1000", "60000", "60000", "60000"}},
        {"60000", 8, 0x00, 0x98, {" 930", "55800", "55800", "55800"}},
        {"159960", 16, 0x00, 0x63, {"2650", "159000", "159000", "159000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotor << " at " << c.clock);
        identify(0x4012, 0x1F, static_cast<std::uint8_t>(c.clock));
        writes.clear();
        int frequency = 0;
        open([&] {
            click(kRead);
            type(kDesiredRotor, c.rotor);
            click(kCalculate);
            // Copied before Write replaces the field with the value read back. stoi skips the
            // leading blank of a padded number.
            frequency = std::stoi(text(kFreqHz));
            int beeps = dialogs.beeps;
            click(kWrite);
            EXPECT_EQ(values(), c.shown);
            EXPECT_EQ(dialogs.beeps, beeps + 1);
        });
        EXPECT_EQ(writes, (std::vector<int>{27, 28}));
        EXPECT_EQ(cell(27), c.high);
        EXPECT_EQ(cell(28), c.low);
        // The setting keeps the frequency asked for, not the one shown: for 60000 at clock 8 it is
        // 1000 while the field says 930.
        EXPECT_EQ(mainSettingsState().governorValue, frequency);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// The read-back after a write that a controller gone silent answers with zeros: no value shown,
// no beep, the box a silent controller gets.
TEST_F(RpmWindowTest, ControllerSilentAfterTheWriteShowsNoValue) {
    setGovernorCells(0x0C, 0xAF);
    open([&] {
        click(kRead);
        type(kDesiredRotor, "6000");
        click(kCalculate);
        dialogs.boxes.clear();
        const int beeps = dialogs.beeps;
        // Both cells written and echoed (8 bytes), then silence for the read-back.
        world.controller.faults.dropAfter = 8;
        click(kWrite);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"ERROR!|no connection!"});
        EXPECT_EQ(values(), (std::vector<std::string>{"  ", "  ", "  ", "  "}));
        EXPECT_EQ(dialogs.beeps, beeps);
    });
    EXPECT_EQ(cell(27), 0x0C);
}

TEST_F(RpmWindowTest, WriteRefusesFrequenciesOutside100To2666) {
    // 160020 / 60 is 2667, one above the highest frequency accepted, and 5940 / 60 is 99, one
    // below the lowest.
    const struct {
        const char* rotor;
        const char* hz;
        const char* box;
    } cases[] = {
        {"160020", "2667", "Error!|electr. frequ. motorphase max 2500 Hz!"},
        {"5940", "  99", "Error!|electr. frequ. motorphase min. 100 Hz!"},
        {"0", "   0", "Error!|electr. frequ. motorphase min. 100 Hz!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotor);
        // Read clears this 500, as the held cells lie above 0xFFF0. The 0 expected at the end
        // shows that the refused write stored nothing in its place.
        mainSettingsState().governorValue = 500;
        dialogs.boxes.clear();
        open([&] {
            click(kRead);
            type(kDesiredRotor, c.rotor);
            click(kCalculate);
            EXPECT_EQ(text(kFreqHz), c.hz);
            click(kWrite);
            EXPECT_EQ(text(kFreqHz), c.hz);
        });
        EXPECT_EQ(boxTexts(), std::vector<std::string>{c.box});
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(cell(27), 0xFF);
        EXPECT_EQ(mainSettingsState().governorValue, 0);
    }
}

TEST_F(RpmWindowTest, AWriteThatDoesNotVerifyStopsWithTwoBoxes) {
    // Only the low byte fails to verify. The high byte is written first and is not taken back, so
    // cell 27 keeps 0x0C although the write as a whole failed.
    world.controller.faults.cell = cells::kGovernorLow;
    open([&] {
        click(kRead);
        type(kDesiredRotor, "6000");
        click(kCalculate);
        int beeps = dialogs.beeps;
        click(kWrite);
        // Nothing is read back: the values stay as calculated.
        EXPECT_EQ(text(kFreqHz), " 100");
        EXPECT_EQ(dialogs.beeps, beeps);
    });
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"Error!|writing error!", "Error!|writing error!"}));
    EXPECT_EQ(writes, (std::vector<int>{27, 28}));
    EXPECT_EQ(cell(27), 0x0C);
}

TEST_F(RpmWindowTest, SaveInputStoresTheMotorDataOrRefusesAnOddPoleCount) {
    open([&] {
        type(kPoles, "12");
        type(kGearRatio, "2,5");
        click(kSaveInput);
        type(kPoles, "7");
        click(kSaveInput);
    });
    std::string stored = configBytes().substr(kPoleCountOffset);
    // The literal is split because "\0" followed directly by "2" would be read as one octal
    // escape. The length is given because the text holds zero bytes: four for the pole count, five
    // for the ratio. The refused 7 leaves the 12 in place.
    EXPECT_EQ(stored, std::string("12\0\0"
                                  "2.50\0",
                                  9));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Error!|number of poles : even!"});
}

TEST_F(RpmWindowTest, DoneAndTheCloseBoxEndTheWindowWithoutSendingAnything) {
    for (int id : {kDone, kEndCommand}) {
        bool ended = false;
        open([&] {
            // The flag is read inside the steps, while the window can still be looked up by its
            // handle.
            dialogs.command(win, id);
            ended = dialogs.window(win)->ended;
        });
        EXPECT_TRUE(ended) << id;
    }
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
}

} // namespace
} // namespace korvald
