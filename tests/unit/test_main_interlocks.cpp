/*
 * Clicks and types in the simulated main window and checks which ticks, fields and held values the
 * settings reactions change. Each test runs its body through inWindow, since the controls can be
 * reached only while the window is open. Most bodies start with readDefault, which loads the
 * active settings and clears the message boxes; others leave out a successful read to see the
 * complaint. The reactions and the tests share mainSettingsState(), so a test can set a held value
 * directly and then watch what a click makes of it.
 */
#include <gtest/gtest.h>

#include "test_main_fixture.h"

namespace korvald {
namespace {

using namespace mainids;

class MainInterlocksTest : public MainSettingsFixture {};

TEST_F(MainInterlocksTest, FrequencyBeforeAReadIsUndone) {
    inWindow([&] {
        for (int id : {kPwm78, kPwm156}) {
            click(id);
            expectBox("Error!", "Read values first!", false);
            EXPECT_FALSE(checked(kPwm78));
            EXPECT_FALSE(checked(kPwm156));
            // expectBox demands exactly one box, so the list is cleared before the next button is
            // tried.
            forget();
        }
    });
}

// The same clicks that are undone before a read now hold, and each clears the other button.
TEST_F(MainInterlocksTest, FrequencyButtonsExcludeEachOther) {
    inWindow([&] {
        readDefault();
        click(kPwm156);
        EXPECT_TRUE(checked(kPwm156));
        EXPECT_FALSE(checked(kPwm78));
        click(kPwm78);
        EXPECT_TRUE(checked(kPwm78));
        EXPECT_FALSE(checked(kPwm156));
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

TEST_F(MainInterlocksTest, GuardedReactionsBeforeAReadOnlyComplain) {
    inWindow([&] {
        // The tick has already changed and stays; nothing else moves.
        click(kPerCell);
        expectBox("Error!", "Read values first!", false);
        EXPECT_TRUE(checked(kPerCell));
        EXPECT_TRUE(enabled(kFixedVoltage));
        forget();
        for (int id : {kLipos, kNimh616, kNimh610, kLipo23}) {
            click(id);
            expectBox("Error!", "Read values first!", false);
            EXPECT_FALSE(checked(kNimh616));
            EXPECT_FALSE(checked(kNimh610));
            EXPECT_FALSE(checked(kLipo23));
            forget();
        }
        // Every change of the LiPo count's text is guarded, also one made by the program.
        type(kLipoCount, "4");
        expectBox("Error!", "Read values first!", false);
        EXPECT_EQ(mainSettingsState().lipoCount, 0);
    });
}

TEST_F(MainInterlocksTest, ReactionsAfterARejectedControllerComplainToo) {
    // Set before the window reads, so that the read rejects the controller. The reactions must
    // then behave as if nothing had been read.
    setCell(32, 0x20);
    inWindow([&] {
        read();
        // Drops whatever the read itself showed, so that only the click's box is counted.
        forget();
        click(kPwm78);
        expectBox("Error!", "Read values first!", false);
        EXPECT_FALSE(checked(kPwm78));
    });
}

TEST_F(MainInterlocksTest, IgnoreDisablesTheBoxesAndKeepsTheirTicks) {
    inWindow([&] {
        readDefault();
        click(kIgnore);
        EXPECT_TRUE(checked(kIgnore));
        EXPECT_FALSE(checked(kReducePower));
        EXPECT_FALSE(enabled(kPerCell));
        EXPECT_FALSE(enabled(kLipos));
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_TRUE(checked(kPerCell));
        // Leaving kIgnore works out the fields again from the kept ticks: kPerCell is still
        // ticked, so kFixedVoltage stays disabled while the boxes come back.
        click(kSwitchOff);
        EXPECT_TRUE(checked(kSwitchOff));
        EXPECT_FALSE(checked(kIgnore));
        EXPECT_TRUE(enabled(kPerCell));
        EXPECT_TRUE(enabled(kLipos));
        EXPECT_TRUE(checked(kPerCell));
        EXPECT_FALSE(checked(kLipos));
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

struct TakeOverCase {
    const char* typed;
    int held; // the held value afterwards
    bool fieldEnabled;
};

// Only voltages from 4.5 to 10.5 are taken over, on a type-4 controller as well.
TEST_F(MainInterlocksTest, CutoffModeTakesOverATypedVoltageInsideItsWindow) {
    // Both limits belong to the window: "4,5" becomes 57 and "10.5" becomes 132. "4,4" and "10,51"
    // lie just outside and leave the held 151, as do texts without a number.
    const TakeOverCase cases[] = {
        {"12,0", 151, true}, {"8,0", 101, true},   {"4,5", 57, true}, {"10.5", 132, true},
        {"4,4", 151, true},  {"10,51", 151, true}, {" ", 151, true},  {"abc", 151, true},
    };
    // The cells must be set before readDefault, which takes the held values from them.
    setCell(21, 151);
    setCell(22, 3);
    inWindow([&] {
        readDefault();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            // Put back for each row, because a row such as "8,0" leaves 101 behind. From the
            // second row on kReducePower is already selected, and clicking it must still run the
            // reaction.
            mainSettingsState().lowVoltageValue = 151;
            type(kFixedVoltage, c.typed);
            click(kReducePower);
            EXPECT_EQ(mainSettingsState().lowVoltageValue, c.held);
            EXPECT_EQ(enabled(kFixedVoltage), c.fieldEnabled);
            EXPECT_FALSE(checked(kPerCell));
            EXPECT_FALSE(checked(kLipos));
            EXPECT_TRUE(checked(kReducePower));
            EXPECT_FALSE(checked(kSwitchOff));
        }
    });
}

TEST_F(MainInterlocksTest, CutoffModeShowsWhatTheHeldValueMeans) {
    inWindow([&] {
        readDefault();
        click(kIgnore);
        // A held 0 stands for LiPo cells and 255 for 0,8 V per cell. The typed "20" lies outside
        // the window, so it does not replace the 0, and the click ticks kLipos from the held
        // value.
        mainSettingsState().lowVoltageValue = 0;
        setChecked(kPerCell, false);
        type(kFixedVoltage, "20");
        click(kSwitchOff);
        EXPECT_FALSE(checked(kPerCell));
        EXPECT_TRUE(checked(kLipos));
        EXPECT_FALSE(enabled(kFixedVoltage));
        // With "0,8V/cell" ticked a typed voltage is not looked at.
        mainSettingsState().lowVoltageValue = 255;
        setChecked(kPerCell, true);
        type(kFixedVoltage, "8,0");
        click(kReducePower);
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        EXPECT_TRUE(checked(kPerCell));
        EXPECT_FALSE(checked(kLipos));
    });
}

TEST_F(MainInterlocksTest, PerCellAndLiposBoxes) {
    inWindow([&] {
        readDefault();
        // The default read leaves kPerCell ticked. Ticking kLipos clears it and holds 0; unticking
        // kLipos below then opens the field for a fixed voltage, as neither box is ticked.
        click(kLipos);
        EXPECT_FALSE(checked(kPerCell));
        EXPECT_FALSE(checked(kNimh616));
        EXPECT_TRUE(enabled(kLipoCount));
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 0);
        type(kLipoCount, "4");
        EXPECT_EQ(mainSettingsState().lipoCount, 4);
        click(kLipos);
        EXPECT_TRUE(enabled(kFixedVoltage));
        EXPECT_FALSE(enabled(kLipoCount));
        // Ticking kPerCell holds 255 and blanks both texts. Blanking the count is itself a change
        // of its text and runs that reaction too.
        click(kPerCell);
        EXPECT_TRUE(checked(kNimh616));
        EXPECT_FALSE(checked(kNimh610));
        EXPECT_EQ(text(kLipoCount), " ");
        EXPECT_EQ(text(kFixedVoltage), " ");
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        // An emptied count leaves the held one.
        EXPECT_EQ(mainSettingsState().lipoCount, 4);
        click(kPerCell);
        EXPECT_TRUE(enabled(kFixedVoltage));
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

TEST_F(MainInterlocksTest, Nimh616SwitchesBetweenNimhAndLipoCells) {
    inWindow([&] {
        readDefault();
        // Set only in the held state, so the "  3" expected below must have been written into the
        // field by the click.
        mainSettingsState().lipoCount = 3;
        ASSERT_TRUE(checked(kNimh616));
        // Clicking the selected button deselects it and goes over to LiPo cells, holding 0. The
        // next click finds it unselected and goes back to 255.
        click(kNimh616);
        EXPECT_FALSE(checked(kNimh616));
        EXPECT_TRUE(checked(kLipos));
        EXPECT_FALSE(checked(kPerCell));
        EXPECT_EQ(text(kLipoCount), "  3");
        EXPECT_TRUE(enabled(kLipoCount));
        EXPECT_FALSE(enabled(kFixedVoltage));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 0);
        click(kNimh616);
        EXPECT_TRUE(checked(kNimh616));
        EXPECT_FALSE(checked(kLipos));
        EXPECT_TRUE(checked(kPerCell));
        EXPECT_EQ(text(kLipoCount), " ");
        EXPECT_FALSE(enabled(kLipoCount));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

// A type-2 word can be held after another window read such a controller.
TEST_F(MainInterlocksTest, BatteryButtonsOfTheOtherControllerType) {
    inWindow([&] {
        // No read runs in this test, yet no complaint is expected: the held word is enough for the
        // guarded reactions.
        controllerIdentity().versionWord = 0x2005;
        dialogs.setEnabled(main, kNimh610, true);
        dialogs.setEnabled(main, kLipo23, true);
        // The four clicks try both buttons unselected and selected. Either button swaps the pair,
        // and the held value goes 0, 255, 0, 255.
        click(kLipo23); // not selected: LiPo cells
        EXPECT_TRUE(checked(kLipo23));
        EXPECT_FALSE(checked(kNimh610));
        EXPECT_TRUE(checked(kLipos));
        EXPECT_FALSE(checked(kPerCell));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 0);
        click(kLipo23); // selected: back to 0,8 V per cell
        EXPECT_TRUE(checked(kNimh610));
        EXPECT_FALSE(checked(kLipo23));
        EXPECT_TRUE(checked(kPerCell));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        click(kNimh610); // selected: LiPo cells
        EXPECT_FALSE(checked(kNimh610));
        EXPECT_TRUE(checked(kLipo23));
        EXPECT_TRUE(checked(kLipos));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 0);
        click(kNimh610); // not selected: 0,8 V per cell
        EXPECT_TRUE(checked(kNimh610));
        EXPECT_FALSE(checked(kLipo23));
        EXPECT_FALSE(checked(kLipos));
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 255);
        // Cleared by hand so that the click ticks kPerCell afresh. With this version word that
        // selects kNimh610, whereas after a default read it selects kNimh616.
        setChecked(kNimh610, false);
        setChecked(kPerCell, false);
        click(kPerCell);
        EXPECT_TRUE(checked(kNimh610));
        EXPECT_FALSE(checked(kNimh616));
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

TEST_F(MainInterlocksTest, LipoCountDeselectsNimh610) {
    inWindow([&] {
        readDefault();
        // Selected by hand, since the default read selects kNimh616. A count of 0 leaves the
        // button alone; "  3" deselects it and is held as 3.
        setChecked(kNimh610, true);
        type(kLipoCount, "0");
        EXPECT_TRUE(checked(kNimh610));
        type(kLipoCount, "  3");
        EXPECT_FALSE(checked(kNimh610));
        EXPECT_EQ(mainSettingsState().lipoCount, 3);
    });
}

TEST_F(MainInterlocksTest, FieldsFollowTheirTickBoxes) {
    inWindow([&] {
        readDefault();
        // After the default read kRpmLimit is unticked and kOvertemp ticked, so the first click
        // opens the one field and closes the other.
        click(kRpmLimit);
        EXPECT_TRUE(enabled(kRpmLimitField));
        click(kRpmLimit);
        EXPECT_FALSE(enabled(kRpmLimitField));
        click(kOvertemp);
        EXPECT_FALSE(enabled(kCutOff));
        click(kOvertemp);
        EXPECT_TRUE(enabled(kCutOff));
        // Text and enabling are set by hand to show what each click does. Ticking leaves "1000"
        // alone, unticking blanks and disables the field, and ticking again brings back neither.
        dialogs.setText(main, kMaxFrequency, "1000");
        dialogs.setEnabled(main, kMaxFrequency, true);
        click(kActiveRpmControl);
        EXPECT_EQ(text(kMaxFrequency), "1000");
        click(kActiveRpmControl);
        EXPECT_EQ(text(kMaxFrequency), "         ");
        EXPECT_FALSE(enabled(kMaxFrequency));
        click(kActiveRpmControl);
        EXPECT_EQ(text(kMaxFrequency), "         ");
        EXPECT_FALSE(enabled(kMaxFrequency));
        EXPECT_TRUE(dialogs.boxes.empty());
    });
}

} // namespace
} // namespace korvald
