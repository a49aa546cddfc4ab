/*
 * Drives the signal tolerance window through simulated dialogs and a simulated controller. Each
 * test opens the window with a lambda that clicks controls and checks the dialog while it is up;
 * cells, message boxes and beeps that must hold afterwards are checked once the call is over. The
 * choice lives in cell 26 as 1, 2 or 3. Write starts out disabled and a successful read enables
 * it, so the tests that write click Read first.
 */
#include <gtest/gtest.h>

#include "owned_window_fixture.h"
#include "settings/tolerance_window.h"

namespace korvald {
namespace {

using namespace toleranceids;

class ToleranceWindowTest : public OwnedWindowFixture {
  protected:
    // Returns a reference, so a test can preset a cell and later see what the window wrote there.
    // The number must be a valid index: the cast would turn a negative one into a huge offset.
    uint8_t& cell(int n) { return world.controller.eeprom[static_cast<std::size_t>(n)]; }
    // Which of the three options is selected, as the cell value they stand for (0: none).
    int selection(Win w) {
        // The count exposes a state that the value alone would hide: with kSmall and kHigh both
        // checked, value ends as 3 but count is 2, so the result is -1, which no test expects.
        int value = 0, count = 0;
        const int ids[] = {kSmall, kMedium, kHigh};
        for (int i = 0; i < 3; ++i) {
            if (dialogs.isChecked(w, ids[i])) {
                value = i + 1;
                ++count;
            }
        }
        return count > 1 ? -1 : value;
    }
    std::string status(Win w) { return dialogs.text(w, kStatus); }
};

TEST_F(ToleranceWindowTest, OpensWithNothingSelectedAndAbbrechenHidden) {
    open(runSignalToleranceWindow, [&](Win w) {
        EXPECT_EQ(dialogs.window(w)->title, "Dialog");
        EXPECT_EQ(selection(w), 0);
        EXPECT_FALSE(dialogs.isEnabled(w, kWrite));
        EXPECT_FALSE(dialogs.isEnabled(w, kStatus));
        EXPECT_EQ(status(w), "");
        EXPECT_FALSE(dialogs.control(w, kAbbrechen)->visible);
        EXPECT_FALSE(dialogs.click(w, kAbbrechen));
    });
}

TEST_F(ToleranceWindowTest, ReadSelectsTheOptionOfTheCell) {
    // Pairs of cell value and expected selection. The neighbours of the valid range, 0 and 4, and
    // the 0xFF of an erased cell must select nothing.
    const std::pair<uint8_t, int> cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 0}, {4, 0}, {0xFF, 0}};
    for (const auto& [value, expected] : cases) {
        cell(26) = value;
        // Beeps add up over the fixture's life; without the reset the second round would end with
        // 2 instead of 1.
        dialogs.beeps = 0;
        open(runSignalToleranceWindow, [&](Win w) {
            dialogs.click(w, kHigh); // a choice from before the read goes
            dialogs.click(w, kRead);
            EXPECT_EQ(selection(w), expected) << int(value);
            // A cell outside 1 to 3 still counts as a good read, so an option can then be chosen
            // and written over it.
            EXPECT_TRUE(dialogs.isEnabled(w, kWrite)) << int(value);
            EXPECT_EQ(status(w), "ok");
            EXPECT_FALSE(dialogs.isEnabled(w, kStatus));
            EXPECT_EQ(mainText(mainids::kVersion), "V 40.12-1F");
        });
        EXPECT_EQ(dialogs.beeps, 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(ToleranceWindowTest, OptionsSelectOneAtATime) {
    open(runSignalToleranceWindow, [&](Win w) {
        dialogs.click(w, kSmall);
        EXPECT_EQ(selection(w), 1);
        dialogs.click(w, kHigh);
        EXPECT_EQ(selection(w), 3);
        dialogs.click(w, kMedium);
        EXPECT_EQ(selection(w), 2);
    });
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
}

TEST_F(ToleranceWindowTest, ParallelAdapterAnswersComportAndSendsNothing) {
    world.parallelDriver = true;
    selectParallel("0378", 0x378);
    open(runSignalToleranceWindow, [&](Win w) {
        dialogs.click(w, kRead);
        EXPECT_FALSE(dialogs.isEnabled(w, kWrite));
    });
    expectBoxes({{"ERROR!", "COMPORT?"}});
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
    // Together with the byte count this shows that the refusal comes before the line is touched at
    // all.
    EXPECT_EQ(world.counters.lineChanges, 0);
}

TEST_F(ToleranceWindowTest, RefusalsOfTheRead) {
    struct Case {
        const char* what;
        int cellNo;
        uint8_t value;
        const char* text;
        // The word held before each read is 0x4012, so that value here means it was not replaced;
        // 0xFFFF and 0x4013 were taken from the controller.
        uint16_t heldWord;
        const char* version;
    };
    const Case cases[] = {
        // Refused before the version word is read: the held word and "Version/Typ" stay.
        {"not set up", 12, 0x65, "Available after setup with RC!", 0x4012, ""},
        {"no version", 32, 0xFF, "Available after setup with RC!", 0xFFFF, ""},
        {"newer format", 35, 23, "Please download the latest version of this software!", 0x4013,
         "V 40.13-1F"},
    };
    for (const Case& c : cases) {
        world.applyPreset("default");
        // Cell 33 is the low byte of the version word. With 0x13 it differs from the held 0x4012,
        // so a read that gets that far is visible as 0x4013.
        cell(33) = c.cellNo == 32 ? 0xFF : 0x13;
        cell(c.cellNo) = c.value;
        controllerIdentity().versionWord = 0x4012;
        dialogs.boxes.clear();
        dialogs.beeps = 0;
        open(runSignalToleranceWindow, [&](Win w) {
            dialogs.click(w, kRead);
            EXPECT_FALSE(dialogs.isEnabled(w, kWrite)) << c.what;
            EXPECT_EQ(selection(w), 0) << c.what;
            EXPECT_NE(status(w), "ok") << c.what;
            EXPECT_EQ(mainText(mainids::kVersion), c.version) << c.what;
        });
        expectBoxes({{"ERROR!", c.text}});
        EXPECT_EQ(controllerIdentity().versionWord, c.heldWord) << c.what;
        EXPECT_EQ(dialogs.beeps, 0) << c.what;
    }
}

TEST_F(ToleranceWindowTest, HighIsWrittenAsThreeAndReadBack) {
    cell(26) = 1;
    open(runSignalToleranceWindow, [&](Win w) {
        dialogs.click(w, kRead);
        dialogs.click(w, kHigh);
        dialogs.click(w, kWrite);
        EXPECT_EQ(status(w), "ok");
        EXPECT_FALSE(dialogs.isEnabled(w, kStatus));
        EXPECT_TRUE(dialogs.isEnabled(w, kWrite));
        // Moves the selection off the written option, so the 3 found after the next read must come
        // from the cell.
        dialogs.click(w, kSmall);
        dialogs.click(w, kRead);
        EXPECT_EQ(selection(w), 3);
    });
    EXPECT_EQ(cell(26), 3);
    EXPECT_EQ(writtenCells, std::vector<int>{26});
    // One beep each for the first read, the write and the second read.
    EXPECT_EQ(dialogs.beeps, 3);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(ToleranceWindowTest, WriteWithNoOptionIsRefusedAndTouchesNothing) {
    cell(26) = 0;
    open(runSignalToleranceWindow, [&](Win w) {
        dialogs.click(w, kRead);
        // Taken after the read, which exchanges bytes itself, so the comparison covers the click
        // on Write alone.
        long bytes = world.controller.bytesExchanged();
        dialogs.click(w, kWrite);
        EXPECT_EQ(world.controller.bytesExchanged(), bytes);
        EXPECT_EQ(status(w), "ok");
    });
    expectBoxes({{"ERROR!", "Please select a signal tolerance first!"}});
    EXPECT_EQ(cell(26), 0);
    EXPECT_TRUE(writtenCells.empty());
}

TEST_F(ToleranceWindowTest, FailedEchoShowsOneBoxAndBlanksTheStatus) {
    // Spoils the write to this cell but not the read of it: the single beep at the end belongs to
    // the read.
    world.controller.faults.cell = 26;
    open(runSignalToleranceWindow, [&](Win w) {
        dialogs.click(w, kRead);
        dialogs.click(w, kMedium);
        dialogs.click(w, kWrite);
        EXPECT_EQ(selection(w), 2);
        EXPECT_EQ(status(w), " ");
        EXPECT_FALSE(dialogs.isEnabled(w, kStatus));
        EXPECT_TRUE(dialogs.isEnabled(w, kWrite));
    });
    expectBoxes({{"Error!", "writing error!"}});
    EXPECT_EQ(dialogs.beeps, 1);
}

TEST_F(ToleranceWindowTest, OkEscapeAndCloseBoxCloseAndBlankTheMainStatus) {
    for (int command : {kOkCommand, kEndCommand}) {
        open(
            runSignalToleranceWindow,
            [&](Win w) {
                // Gives the main status a text first; otherwise the blank expected after closing
                // might have been there all along.
                dialogs.setText(mainWin, mainids::kStatus, "OK");
                if (command == kOkCommand) {
                    dialogs.click(w, kOk);
                } else {
                    dialogs.command(w, command);
                }
                EXPECT_TRUE(ended(w));
            },
            [&] { EXPECT_EQ(mainText(mainids::kStatus), " "); });
    }
}

} // namespace
} // namespace korvald
