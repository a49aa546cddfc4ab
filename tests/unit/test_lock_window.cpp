/*
 * Drives the Lock Functions window over a simulated controller and follows the lock byte from cell
 * 13 to the window and back. Read identifies the controller first and then turns the cell into two
 * ticks; Write merges the ticks back into the cell. Controller memory, the held lock byte, beeps
 * and boxes outlast a window, so tests that loop reset what would carry over. Checks on controls
 * run inside the callback given to open, while the window exists; checks on memory and boxes
 * follow it.
 */
#include <gtest/gtest.h>

#include "owned_window_fixture.h"
#include "settings/lock_window.h"

namespace korvald {
namespace {

using namespace lockids;

class LockWindowTest : public OwnedWindowFixture {
  protected:
    uint8_t& cell(int n) { return world.controller.eeprom[static_cast<std::size_t>(n)]; }
    bool checked(Win w, int id) { return dialogs.isChecked(w, id); }
    bool enabled(Win w, int id) { return dialogs.isEnabled(w, id); }
    // Locked describes the window before a good read, when Write and both boxes are disabled
    // together. It says nothing of the lock bits in the controller.
    void expectLocked(Win w, bool locked) {
        EXPECT_EQ(enabled(w, kWrite), !locked);
        EXPECT_EQ(enabled(w, kLockRcSetup), !locked);
        EXPECT_EQ(enabled(w, kLockTestprogram), !locked);
    }
};

TEST_F(LockWindowTest, OpensWithOnlyReadAndEndUsable) {
    open(runLockFunctionsWindow, [&](Win w) {
        expectLocked(w, true);
        EXPECT_FALSE(checked(w, kLockRcSetup));
        EXPECT_FALSE(checked(w, kLockTestprogram));
        EXPECT_TRUE(enabled(w, kRead));
        EXPECT_TRUE(enabled(w, kEnd));
    });
    // Opening alone leaves the link untouched; the exchange starts with Read.
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
}

// Bit 0 is inverted: clear, it ticks the RC setup box. Bit 1 ticks the test program box when set.
// So 0x02 ticks both and 0x01 neither.
TEST_F(LockWindowTest, ReadTicksTheBoxesByTheirOppositeSenses) {
    struct Case {
        uint8_t lock;
        bool rcSetup, testprogram;
    };
    const Case cases[] = {{0x01, false, false},
                          {0x00, true, false},
                          {0x03, false, true},
                          {0x02, true, true},
                          {0xFC, true, false}}; // the other bits mean nothing to the boxes
    for (const Case& c : cases) {
        cell(13) = c.lock;
        dialogs.beeps = 0;
        open(runLockFunctionsWindow, [&](Win w) {
            dialogs.click(w, kRead);
            EXPECT_EQ(checked(w, kLockRcSetup), c.rcSetup) << int(c.lock);
            EXPECT_EQ(checked(w, kLockTestprogram), c.testprogram) << int(c.lock);
            expectLocked(w, false);
            EXPECT_EQ(mainText(mainids::kStatus), "ok");
            EXPECT_FALSE(dialogs.isEnabled(mainWin, mainids::kStatus));
            EXPECT_EQ(mainText(mainids::kVersion), "V 40.12-1F");
        });
        // The held byte is the whole cell, as 0xFC shows, not just the two bits behind the boxes.
        EXPECT_EQ(heldLockByte(), c.lock);
        EXPECT_EQ(dialogs.beeps, 1);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(LockWindowTest, ReadIdentifiesAnyControllerThatIsSetUpOrNot) {
    // Neither the setup marker nor the type digit is asked: a locked controller stays reachable.
    cell(12) = 0x00;
    // Cell 31 is the feature byte, cells 32 and 33 the version word, high byte first: 0x20 and
    // 0x05 give 0x2005, shown as 20.05.
    cell(31) = 0x0B;
    cell(32) = 0x20;
    cell(33) = 0x05;
    // 22 is the highest settings format this read accepts, so the format check stays out of the
    // way here.
    cell(35) = 22;
    open(runLockFunctionsWindow, [&](Win w) {
        dialogs.click(w, kRead);
        expectLocked(w, false);
        EXPECT_EQ(mainText(mainids::kVersion), "V 20.05-0B");
    });
    EXPECT_EQ(controllerIdentity().versionWord, 0x2005);
    EXPECT_EQ(controllerIdentity().featureByte, 0x0B);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Traced for 0xA6: bit 0 is clear and bit 1 set, so Read ticks both boxes. Unticking both sets bit
// 0 and clears bit 1, which gives 0xA5 with the upper six bits unchanged.
TEST_F(LockWindowTest, WriteChangesOnlyTheTwoLockBits) {
    struct Case {
        uint8_t read;
        bool rcSetup, testprogram;
        uint8_t written;
    };
    const Case cases[] = {
        {0xF0, false, false, 0xF1}, {0xFF, true, true, 0xFE},   {0x01, true, false, 0x00},
        {0x01, false, true, 0x03},  {0xA6, false, false, 0xA5},
    };
    for (const Case& c : cases) {
        cell(13) = c.read;
        writtenCells.clear();
        dialogs.beeps = 0;
        open(runLockFunctionsWindow, [&](Win w) {
            dialogs.click(w, kRead);
            // A click toggles, so a box is clicked only where Read left it in the other state.
            if (checked(w, kLockRcSetup) != c.rcSetup) {
                dialogs.click(w, kLockRcSetup);
            }
            if (checked(w, kLockTestprogram) != c.testprogram) {
                dialogs.click(w, kLockTestprogram);
            }
            // Read has already put "ok" here; blanking it makes the next "ok" the write's own.
            dialogs.setText(mainWin, mainids::kStatus, " ");
            dialogs.click(w, kWrite);
            EXPECT_EQ(mainText(mainids::kStatus), "ok");
            EXPECT_FALSE(dialogs.isEnabled(mainWin, mainids::kStatus));
        });
        EXPECT_EQ(cell(13), c.written) << int(c.read);
        EXPECT_EQ(writtenCells, std::vector<int>{13});
        // One beep for the read and one for the write.
        EXPECT_EQ(dialogs.beeps, 2);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(LockWindowTest, ControllerNotSetUpStopsWithTheHeldWordRejected) {
    world.applyPreset("blank");
    open(runLockFunctionsWindow, [&](Win w) {
        dialogs.click(w, kRead);
        expectLocked(w, true);
        EXPECT_NE(mainText(mainids::kStatus), "ok");
        EXPECT_EQ(mainText(mainids::kVersion), "");
    });
    expectBoxes({{"ERROR!", "Available after setup with RC!"}});
    EXPECT_EQ(controllerIdentity().versionWord, 0xFFFF);
    EXPECT_TRUE(nothingValidRead(controllerIdentity().versionWord));
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(LockWindowTest, NewerSettingsFormatStopsBeforeTheLockByte) {
    for (int level : {22, 23}) {
        cell(35) = static_cast<uint8_t>(level);
        cell(13) = 0x00;
        // 0x55 differs from the cell's 0x00, so it tells whether the read got as far as the lock
        // byte: it is replaced at level 22 and stays at 23.
        heldLockByte() = 0x55;
        dialogs.boxes.clear();
        open(runLockFunctionsWindow, [&](Win w) {
            dialogs.click(w, kRead);
            expectLocked(w, level > 22);
            EXPECT_EQ(checked(w, kLockRcSetup), level <= 22);
            EXPECT_EQ(mainText(mainids::kVersion), "V 40.12-1F");
        });
        if (level > 22) {
            expectBoxes({{"ERROR!", "Please download the latest version of this software!"}});
            EXPECT_EQ(heldLockByte(), 0x55);
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(heldLockByte(), 0x00);
        }
        // The word stays as read, unlike the main window's read.
        EXPECT_EQ(controllerIdentity().versionWord, 0x4012);
    }
}

TEST_F(LockWindowTest, FailedEchoShowsWritingErrorTwiceAndKeepsTheChoice) {
    // Cell 13 fails its check when written, while reading it still works. The boxes keep the
    // user's choice and Write stays enabled.
    world.controller.faults.cell = 13;
    open(runLockFunctionsWindow, [&](Win w) {
        dialogs.click(w, kRead);
        dialogs.click(w, kLockTestprogram);
        dialogs.click(w, kWrite);
        EXPECT_TRUE(checked(w, kLockTestprogram));
        EXPECT_FALSE(checked(w, kLockRcSetup));
        EXPECT_EQ(mainText(mainids::kStatus), " ");
        expectLocked(w, false);
    });
    expectBoxes({{"Error!", "writing error!"}, {"Error!", "writing error!"}});
    EXPECT_EQ(dialogs.beeps, 1); // the read's only
}

TEST_F(LockWindowTest, FailedLaterReadLeavesTheControlsAsTheyWere) {
    cell(13) = 0x02;
    open(runLockFunctionsWindow, [&](Win w) {
        dialogs.click(w, kRead);
        // The link answers nothing from here on, so the ticks checked below can only come from the
        // first read of 0x02.
        world.controller.faults.dropAfter = 0;
        dialogs.click(w, kRead);
        expectLocked(w, false);
        EXPECT_TRUE(checked(w, kLockRcSetup));
        EXPECT_TRUE(checked(w, kLockTestprogram));
    });
    expectBoxes({{"ERROR!", "no connection!"}});
}

TEST_F(LockWindowTest, WriteNeedsAFreshReadAtEachOpening) {
    open(runLockFunctionsWindow, [&](Win w) { dialogs.click(w, kRead); });
    open(runLockFunctionsWindow, [&](Win w) {
        expectLocked(w, true);
        // The earlier opening's read does not count for this one; click returns false on the
        // disabled button.
        EXPECT_FALSE(dialogs.click(w, kWrite));
    });
    EXPECT_TRUE(writtenCells.empty());
}

TEST_F(LockWindowTest, EndEscapeAndCloseBoxBlankTheMainStatus) {
    // "End", Escape and the close box all send the end command.
    for (bool byButton : {true, false}) {
        Win lock = kNoWindow;
        open(
            runLockFunctionsWindow,
            [&](Win w) {
                lock = w;
                // The read leaves "ok" in the main status, so the blank found after closing is the
                // work of the end command.
                dialogs.click(w, kRead);
                if (byButton) {
                    dialogs.click(w, kEnd);
                } else {
                    dialogs.command(w, kEndCommand);
                }
                EXPECT_TRUE(ended(w));
            },
            [&] { EXPECT_EQ(mainText(mainids::kStatus), " "); });
        // Shows that the steps really ran; otherwise their checks would be skipped unnoticed.
        EXPECT_NE(lock, kNoWindow);
    }
}

TEST_F(LockWindowTest, TheOkCommandDoesNotCloseTheWindow) {
    open(runLockFunctionsWindow, [&](Win w) {
        dialogs.command(w, kOkCommand);
        EXPECT_FALSE(ended(w));
    });
}

} // namespace
} // namespace korvald
