/*
 * Fills the main window from a simulated controller, changes some controls or held values, runs a
 * write and checks either the refusal or the cells that were sent. Entry checks run in a fixed
 * order before any traffic, and the first failure is the one shown. A read has to come first,
 * because a write needs the version word it leaves behind; prepare() does that for each test. The
 * controller identity and the held settings also steer the checks and some values sent, so tests
 * set them directly to imitate other controllers. The later tests cover refusals and faults that
 * occur around the sending itself.
 */
#include <gtest/gtest.h>

#include "test_main_fixture.h"

namespace korvald {
namespace {

using namespace mainids;

class MainWriteTest : public MainSettingsFixture {
  protected:
    // The default active set as read, the status field enabled to see whether a refusal clears it.
    void prepare() {
        // Drops what was recorded earlier, so that a test calling prepare() repeatedly sees the
        // results of its own round.
        forget();
        readDefault();
        dialogs.setEnabled(main, kStatusFieldId, true);
        // Taken after the read, which exchanges bytes itself; expectNothingSent() compares with
        // this count.
        bytesBefore = world.controller.bytesExchanged();
    }
    void pulses(const char* full, const char* neutral, const char* stop) {
        type(kFullSpeed, full);
        type(kNeutral, neutral);
        type(kStopReturn, stop);
    }
    // Governor settings that pass the governor checks.
    void governorReady() {
        // A click toggles, so this helper assumes RPM control is unticked. On a ticked box it
        // would switch the governor off.
        click(kActiveRpmControl);
        // Entry 0 is the brake setting the governor accepts; the preset's "medium" is refused.
        select(kEmfBrake, 0);
        setChecked(kOvertemp, false);
        mainSettingsState().governorValue = 304;
    }
    // Valid only while bytesBefore is current: after a successful write it has to be taken again,
    // or the earlier traffic would count.
    void expectNothingSent() { EXPECT_EQ(world.controller.bytesExchanged(), bytesBefore); }
    // Success means no box, "OK" in the status field, and that field disabled again after
    // prepare() enabled it.
    void expectWritten() {
        EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text;
        EXPECT_EQ(text(kStatusFieldId), "OK");
        EXPECT_FALSE(enabled(kStatusFieldId));
    }
    long bytesBefore = 0;
};

struct PulseCase {
    const char* full;
    const char* neutral;
    const char* stop;
    const char* refusal; // nullptr: written
};

// The limits lie just below the round numbers and are met by the single-precision entries.
TEST_F(MainWriteTest, PulseWidthsAtTheirLimits) {
    // Shows the tolerance on both sides of the messages' limits: 1.8 passes and 1.79 fails, but
    // stop 0.79 still passes and 0.78 fails. For the distance, 2.0 - 1.76 = 0.24 passes although
    // the message says 0.25, and 2.0 - 1.77 = 0.23 does not. Decimal commas are accepted, while
    // blanks and "nan" fail at the first check.
    const PulseCase cases[] = {
        {"1.8", "1.5", "1.1", nullptr},
        {"1,8", "1,5", "1,1", nullptr},
        {"1.79", "1.5", "1.1", "full speed 1.8 - 2.3 !"},
        {"2.3", "1.5", "1.1", nullptr},
        {"2.31", "1.5", "1.1", "full speed 1.8 - 2.3 !"},
        {" ", " ", " ", "full speed 1.8 - 2.3 !"},
        {"nan", "1.5", "1.1", "full speed 1.8 - 2.3 !"},
        {"1.9", "1.5", "0.79", nullptr},
        {"1.9", "1.5", "0.78", "stop 0.8 - 1.4 !"},
        {"2.0", "1.5", "1.4", nullptr},
        {"2.0", "1.5", "1.41", "stop 0.8 - 1.4 !"},
        {"2.0", "1.76", "1.1", nullptr},
        {"2.0", "1.77", "1.1", "neutral-full speed >= 0.25ms !"},
        {"1.9", "1.28", "1.2", nullptr},
        {"1.9", "1.279", "1.2", "neutral-stop >= 0.08ms !"},
        {"1.9", "1.48", "1.4", nullptr},
        {"1.9", "1.479", "1.4", "neutral-stop >= 0.08ms !"},
        // Above the stop limit before the difference is looked at.
        {"1.9", "1.5", "1.42", "stop 0.8 - 1.4 !"},
    };
    inWindow([&] {
        prepare();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.full) + " " + c.neutral + " " + c.stop);
            pulses(c.full, c.neutral, c.stop);
            // A marker text and an enabled field make any change by the refusal visible, since
            // both must be found unchanged.
            dialogs.setText(main, kStatusFieldId, "before");
            dialogs.setEnabled(main, kStatusFieldId, true);
            // Some cases in this loop do write, so the byte count is taken anew for each one.
            bytesBefore = world.controller.bytesExchanged();
            write();
            if (c.refusal == nullptr) {
                expectWritten();
            } else {
                expectBox("Error!", c.refusal, true);
                // These refusals leave the status field alone.
                EXPECT_EQ(text(kStatusFieldId), "before");
                EXPECT_TRUE(enabled(kStatusFieldId));
                expectNothingSent();
            }
            forget();
        }
    });
}

TEST_F(MainWriteTest, PulseWidthsAreStoredAsCounts) {
    inWindow([&] {
        prepare();
        pulses("1.9", "1.5", "1,1");
        write();
        expectWritten();
        // A count is half a microsecond, so 1.9 ms would be 3800. The nearest single-precision
        // number lies just below 1.9, which gives 3799 = 0x0ED7, the high byte in the odd cell.
        // 1.5 is exact and 1.1 lies just above, giving 3000 and 2200.
        EXPECT_EQ(cell(9), 0x0E); // 3799 counts
        EXPECT_EQ(cell(8), 0xD7);
        EXPECT_EQ(cell(5) << 8 | cell(4), 2200);
        EXPECT_EQ(cell(7) << 8 | cell(6), 3000);
    });
}

// One way to make a write fail. Refusals differ in the box's title and owner and in whether the
// status field is blanked and disabled or left as it was, so all of these are listed per case.
struct CheckCase {
    const char* what;
    std::function<void()> arrange;
    const char* message;
    const char* title;
    bool ownedByMain;
    bool clearsStatus;
};

// Each case starts from an accepted default set and spoils it in arrange, so the expected message
// belongs to that change. A refusal must send nothing and leave the held low-voltage value alone.
TEST_F(MainWriteTest, EachCheckRefusesWithItsMessage) {
    const CheckCase cases[] = {
        {"cut-off below 60", [&] { type(kCutOff, "59"); }, "temperature from 60 to 130°C!",
         "ERROR!", false, false},
        {"cut-off above 130", [&] { type(kCutOff, "131"); }, "temperature from 60 to 130°C!",
         "ERROR!", false, false},
        {"cut-off empty", [&] { type(kCutOff, " "); }, "temperature from 60 to 130°C!", "ERROR!",
         false, false},
        {"cut-off not a number", [&] { type(kCutOff, ">130"); }, "temperature from 60 to 130°C!",
         "ERROR!", false, false},
        {"NiMH with a LiPo count", [&] { type(kLipoCount, "3"); }, "Lipolys or NiCd / NiMH?",
         "ERROR!", false, false},
        {"six LiPo cells",
         [&] {
             // With NiMH ticked a count is refused for the battery type, as in the case above;
             // unticking it leaves the number as the reason.
             setChecked(kNimh616, false);
             type(kLipoCount, "6");
         },
         "number of Lipolys 2 - 5!", "ERROR!", false, false},
        {"six LiPo cells with LiPo's",
         [&] {
             // Clicking "LiPo's" also resolves the conflict with the NiMH box, so no separate
             // unticking is needed. Setting the check mark directly does not do this, see the
             // fixed voltage test below.
             click(kLipos);
             type(kLipoCount, "6");
         },
         "number of Lipolys 2 - 5!", "ERROR!", false, false},
        {"one LiPo cell",
         [&] {
             setChecked(kNimh616, false);
             type(kLipoCount, "1");
         },
         "number of Lipolys 2 - 5!", "ERROR!", false, false},
        {"LiPo's without a count", [&] { click(kLipos); }, "number of Lipolys ?", "ERROR!", false,
         false},
        {"governor with the brake on", [&] { click(kActiveRpmControl); },
         "rpm control: break not possible!", "Error!", true, true},
        {"governor with no brake entry",
         [&] {
             // No selection counts as a brake that is not off, so it gets the same refusal as
             // "medium".
             click(kActiveRpmControl);
             select(kEmfBrake, -1);
         },
         "rpm control: break not possible!", "Error!", true, true},
        {"governor with over-temperature cut-off",
         [&] {
             // The over-temperature cut-off is still ticked from the preset; with the brake off it
             // is the next thing that stops the governor.
             click(kActiveRpmControl);
             select(kEmfBrake, 0);
         },
         "Overtemp. cutoff with RPM-controller not possible!", "Error!", true, true},
        {"governor without a value",
         [&] {
             governorReady();
             mainSettingsState().governorValue = 0;
         },
         "rpm control: values missing!", "Error!", true, true},
        {"governor value above 65000",
         [&] {
             // One above the highest accepted value; 65000 itself passes in the test of the
             // passing limits.
             governorReady();
             mainSettingsState().governorValue = 65001;
         },
         "rpm control: values missing!", "Error!", true, true},
        {"governor with switch off",
         [&] {
             governorReady();
             click(kSwitchOff);
         },
         "Low voltage cutoff with RPM-controller not possible!", "Error!", true, true},
        {"governor reducing power on a type 8",
         [&] {
             // The first digit of the version word selects the controller type. Reducing power
             // with the governor is accepted on the default type 4 and refused on type 8.
             governorReady();
             controllerIdentity().versionWord = 0x8012;
         },
         "Unterspg-Abregelung bei Drehzahlregelung nicht möglich!", "Error!", true, true},
        {"fixed voltage below 5.5",
         [&] {
             // Unticks "0,8V/cell", so that the fixed voltage is what gets checked. 5,4 lies just
             // below the limit and 5,5 passes.
             click(kPerCell);
             type(kFixedVoltage, "5,4");
         },
         "Limit: 5.5V - 20V!", "Error!", true, true},
        {"fixed voltage above 20",
         [&] {
             click(kPerCell);
             type(kFixedVoltage, "20.1");
         },
         "Limit: 5.5V - 20V!", "Error!", true, true},
        {"type 2 fixed voltage below 4.5",
         [&] {
             // Type 2 has its own voltage range, 4.5 to 10.5 V, so the same field is judged by the
             // version word held at the time of the write.
             click(kPerCell);
             controllerIdentity().versionWord = 0x2005;
             type(kFixedVoltage, "4,4");
         },
         "Limit: 4.5V - 10.5V!", "Error!", true, true},
        {"type 2 fixed voltage above 10.5",
         [&] {
             click(kPerCell);
             controllerIdentity().versionWord = 0x2005;
             type(kFixedVoltage, "10,6");
         },
         "Limit: 4.5V - 10.5V!", "Error!", true, true},
        {"15,6 kHz at 8 MHz",
         [&] {
             // Free wheeling is still ticked here, which would be refused with 15,6 kHz too.
             // Getting the 8 MHz message shows that the clock is checked first.
             click(kPwm156);
             controllerIdentity().clockMHz = 8;
         },
         "Frequency at 8 MHz not possible!", "Error!", true, true},
        {"nothing read", [&] { controllerIdentity().versionWord = 50000; }, "Read values first!",
         "Error!", false, true},
        {"15,6 kHz with free wheeling", [&] { click(kPwm156); },
         "Frequency possible only without active free wheeling!", "Error!", true, false},
        {"control speed empty", [&] { type(kControlSpeed, " "); }, "Softanlauf 1 - 50!", "Error!",
         true, true},
        {"control speed 51", [&] { type(kControlSpeed, "51"); }, "Softanlauf 1 - 50!", "Error!",
         true, true},
        {"no timing", [&] { select(kTiming, -1); }, "Timing?", "Error!", true, true},
        {"startup power 0", [&] { type(kStartupPower, "0"); }, "Leistung Anlauf 1 - 50!", "Error!",
         true, true},
        {"startup power 51", [&] { type(kStartupPower, "51"); }, "Leistung Anlauf 1 - 50!",
         "Error!", true, true},
        {"RPM limit empty", [&] { type(kRpmLimitField, " "); }, "RPM limit 7 - 78 !", "Error!",
         true, true},
        {"RPM limit not a number", [&] { type(kRpmLimitField, "x1"); }, "RPM limit 7 - 78 !",
         "Error!", true, true},
        {"RPM limit 0", [&] { type(kRpmLimitField, "0"); }, "RPM limit 7 - 78 !", "Error!", true,
         true},
        {"RPM limit 6", [&] { type(kRpmLimitField, "6"); }, "RPM limit 7 - 78 !", "Error!", true,
         true},
        {"RPM limit 79", [&] { type(kRpmLimitField, "79"); }, "RPM limit 7 - 78 !", "Error!", true,
         true},
        {"no frequency", [&] { setChecked(kPwm78, false); }, "Frequency?", "Error!", true, true},
        {"no low-voltage mode", [&] { setChecked(kReducePower, false); }, "Low Voltage?", "Error!",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both objects outlast the window, and several cases alter them, for example to type 2 or
        // 8 MHz.
        controllerIdentity() = ControllerIdentity{};
        mainSettingsState() = MainSettingsState{};
        inWindow([&] {
            prepare();
            c.arrange();
            forget();
            // Taken after arrange, so it is the value just before the write.
            std::uint8_t heldBefore = mainSettingsState().lowVoltageValue;
            write();
            expectBox(c.title, c.message, c.ownedByMain);
            EXPECT_EQ(text(kStatusFieldId), c.clearsStatus ? " " : "OK");
            EXPECT_EQ(enabled(kStatusFieldId), !c.clearsStatus);
            expectNothingSent();
            EXPECT_EQ(mainSettingsState().lowVoltageValue, heldBefore);
        });
    }
}

// The first check that fails is the one shown.
TEST_F(MainWriteTest, ChecksRunInTheirOrder) {
    inWindow([&] {
        prepare();
        click(kActiveRpmControl); // governor with the brake on
        type(kCutOff, "20");      // temperature cut-off
        write();
        expectBox("ERROR!", "temperature from 60 to 130°C!", false);
        forget();
        // Each round cures the fault just shown and adds one that is checked later. The older
        // fault must win again: first the governor over the startup power, then the startup power
        // over the RPM limit.
        type(kCutOff, "100");
        type(kStartupPower, "0"); // startup power
        write();
        expectBox("Error!", "rpm control: break not possible!", true);
        forget();
        setChecked(kActiveRpmControl, false);
        type(kRpmLimitField, "0"); // looked at after the startup power
        write();
        expectBox("Error!", "Leistung Anlauf 1 - 50!", true);
    });
}

TEST_F(MainWriteTest, PassingLimitsOfTheOtherChecks) {
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"cut-off 60", [&] { type(kCutOff, "60"); }},
        {"cut-off 130", [&] { type(kCutOff, "130"); }},
        {"fixed 5,5", [&] { click(kPerCell), type(kFixedVoltage, "5,5"); }},
        {"fixed 20", [&] { click(kPerCell), type(kFixedVoltage, "20"); }},
        {"RPM limit 7", [&] { type(kRpmLimitField, "7"); }},
        {"RPM limit 78", [&] { type(kRpmLimitField, "  78"); }},
        {"LiPo count 5", [&] { click(kLipos), type(kLipoCount, "5"); }},
        {"speeds 1 and 50", [&] { type(kControlSpeed, "1"), type(kStartupPower, "50"); }},
        {"governor reducing power",
         [&] {
             governorReady();
             mainSettingsState().governorValue = 65000;
         }},
        {"15,6 kHz without free wheeling", [&] { click(kPwm156), click(kFreeWheeling); }},
    };
    for (const auto& [what, arrange] : cases) {
        SCOPED_TRACE(what);
        // These writes succeed and change the controller's cells, so the preset is restored or the
        // next read would start from the previous case's settings.
        world.applyPreset("default");
        inWindow([&] {
            prepare();
            arrange();
            forget();
            write();
            expectWritten();
        });
    }
}

// The order is high byte before low byte for full speed, stop and neutral, then the single cells,
// ending with the RPM limit in 38. Any added, dropped or moved cell fails here.
TEST_F(MainWriteTest, ActiveSetIsSentInItsOrder) {
    inWindow([&] {
        prepare();
        write();
        expectWritten();
        EXPECT_EQ(writes, (std::vector<int>{9, 8, 5, 4, 7, 6, 18, 10, 17, 14, 16, 22, 21, 36, 20,
                                            60, 19, 38}));
        // One beep comes from the read in prepare(), the other from the finished write.
        EXPECT_EQ(dialogs.beeps, 2);
        forget();
        governorReady();
        write();
        expectWritten();
        // The governor adds cell 11, its marker, directly before the flags in cell 10; the rest of
        // the order is unchanged.
        EXPECT_EQ(writes, (std::vector<int>{9, 8, 5, 4, 7, 6, 18, 11, 10, 17, 14, 16, 22, 21, 36,
                                            20, 60, 19, 38}));
        EXPECT_EQ(cell(11), 0x55);
        // Compared with the preset's 0xD1, the governor adds 0x20, and 0x40 is missing because the
        // brake is off.
        EXPECT_EQ(cell(10), 0x01 | 0x10 | 0x20 | 0x80);
    });
}

TEST_F(MainWriteTest, ActiveSetValues) {
    inWindow([&] {
        prepare();
        click(kForwardReverse);
        click(kRpmLimit);
        type(kRpmLimitField, "60");
        select(kEmfBrake, 1); // hard
        select(kTiming, 4);   // 30,0°
        click(kPwm156);
        click(kFreeWheeling); // off, so 15,6 kHz passes
        click(kOvertemp);
        type(kCutOff, "110");
        type(kControlSpeed, "33");
        type(kStartupPower, "7");
        write();
        expectWritten();
        EXPECT_EQ(cell(18), 16);
        // Against 0xD1, forward / reverse adds 0x04 and the RPM limit 0x08, while switching off
        // free wheeling removes 0x10; the result is 0xCD.
        EXPECT_EQ(cell(10), 0x01 | 0x04 | 0x08 | 0x40 | 0x80);
        EXPECT_EQ(cell(17), 1);
        EXPECT_EQ(cell(14), 33);
        EXPECT_EQ(cell(16), 9);
        EXPECT_EQ(cell(22), 2);
        EXPECT_EQ(cell(21), 255);
        EXPECT_EQ(cell(36), 0); // empty count on a type-4 controller
        EXPECT_EQ(cell(20), 1);
        // The code falls as the temperature rises: 110 degrees is stored as 35, while the read
        // test shows 22 as 128 degrees.
        EXPECT_EQ(cell(60), 35);
        EXPECT_EQ(cell(19), 7);
        EXPECT_EQ(cell(38), 7); // 60 is stored as 7
    });
}

TEST_F(MainWriteTest, ModelMemoryIsSentInItsOrderWithoutActiveOnlyFlags) {
    // The active set starts with forward / reverse and RPM control on, so their absence from the
    // memory's flags is a result of the write and not of the starting state.
    setCell(10, 0xD1 | 0x04 | 0x20);
    setCell(11, 0x55);
    setCell(27, 0x01);
    setCell(28, 0x30);
    inWindow([&] {
        prepare();
        ASSERT_TRUE(checked(kForwardReverse));
        ASSERT_TRUE(checked(kActiveRpmControl));
        governorReady();
        click(kActiveRpmControl); // it was ticked: governorReady unticked it
        ASSERT_TRUE(checked(kActiveRpmControl));
        write(SettingsBlock::Memory1);
        expectWritten();
        // Control speed (14) and the governor marker (11) are not sent for a memory. The pulse
        // widths and cells 36, 60 and 38 have no copy per memory, so this write changes them for
        // the active set as well.
        EXPECT_EQ(writes,
                  (std::vector<int>{9, 8, 5, 4, 7, 6, 43, 40, 42, 41, 47, 46, 36, 45, 60, 44, 38}));
        // Forward / reverse (0x04) and the governor (0x20) are left out although both boxes are
        // ticked. 0x40 is missing for another reason: governorReady() turned the brake off.
        EXPECT_EQ(cell(40), 0x01 | 0x10 | 0x80);
        EXPECT_EQ(cell(42), 0);
        EXPECT_EQ(cell(41), 10);
    });
}

// Automatic timing has no value of its own for cell 18. The cell is sent after cell 6, the low
// byte of neutral, and repeats that byte: 3000 = 0x0BB8 gives 0xB8. The cleared flag 0x01 is what
// marks the timing as automatic.
TEST_F(MainWriteTest, AutoTimingCellGetsTheByteSentBefore) {
    inWindow([&] {
        prepare();
        select(kTiming, kTimingAuto);
        type(kNeutral, "1.5"); // 3000 counts, low byte 0xB8
        write();
        expectWritten();
        EXPECT_EQ(cell(18), 0xB8);
        EXPECT_EQ(cell(10) & 0x01, 0);
    });
}

TEST_F(MainWriteTest, FixedVoltageBecomesTheHeldValue) {
    inWindow([&] {
        prepare();
        click(kSwitchOff);
        click(kPerCell); // unticked now
        type(kFixedVoltage, "12,0");
        write();
        expectWritten();
        // 12,0 V becomes 151, the same pair the memory read shows in the other direction, and mode
        // 3 is "switch off".
        EXPECT_EQ(cell(21), 151);
        EXPECT_EQ(cell(22), 3);
        // An accepted write updates the held value too, while a refused one leaves it alone.
        EXPECT_EQ(mainSettingsState().lowVoltageValue, 151);
        // "LiPo's" wins over "0,8V/cell".
        setChecked(kPerCell, true);
        // With both boxes ticked the cell receives 0 for LiPo's and not 255 for "0,8V/cell". NiMH
        // is unticked by hand, as the count of 3 would otherwise be refused.
        setChecked(kLipos, true);
        type(kLipoCount, "3");
        setChecked(kNimh616, false);
        write();
        expectWritten();
        EXPECT_EQ(cell(21), 0);
        EXPECT_EQ(cell(36), 3);
    });
}

TEST_F(MainWriteTest, IgnoreWritesTheHeldValueUnchanged) {
    inWindow([&] {
        prepare();
        click(kIgnore);
        // 140 matches neither 255 nor the voltage typed below, so finding it in cell 21 shows that
        // the held value was sent and the field ignored.
        mainSettingsState().lowVoltageValue = 140;
        type(kFixedVoltage, "8,0");
        write();
        expectWritten();
        EXPECT_EQ(cell(22), 1);
        EXPECT_EQ(cell(21), 140);
    });
}

// On type 2 an empty count field sends the held count, here 3, whereas type 4 sends 0 for it.
TEST_F(MainWriteTest, OtherTypeWritesTheHeldLipoCountForAnEmptyField) {
    inWindow([&] {
        prepare();
        controllerIdentity().versionWord = 0x2005;
        mainSettingsState().lipoCount = 3;
        type(kCutOff, " "); // not checked on this type: no code, the cell is erased
        write();
        expectWritten();
        EXPECT_EQ(cell(36), 3);
        EXPECT_EQ(cell(60), 0xFF);
    });
}

TEST_F(MainWriteTest, MemoryTwoNeedsMemoryOneWritten) {
    // 0xFF in memory 1's frequency cell marks that memory as empty, and memory 2 is not written
    // until memory 1 is filled.
    setCell(41, 0xFF);
    std::vector<std::string> statuses;
    dialogs.transcript = [&](const std::string& line) {
        // Matches at position 0, so just the lines that begin with "status" are kept.
        if (line.rfind("status", 0) == 0) {
            statuses.push_back(line);
        }
    };
    inWindow([&] {
        prepare();
        statuses.clear();
        write(SettingsBlock::Memory2);
        expectBox("Error", "Modellspeicher1 zuerst beschreiben!", true);
        EXPECT_TRUE(writes.empty());
        ASSERT_EQ(statuses.size(), 3u);
        // "writing....." appears before the refusal, so this check runs after the entry checks
        // have passed and the write has begun.
        EXPECT_NE(statuses[1].find("text=\"writing.....\""), std::string::npos) << statuses[1];
        EXPECT_EQ(text(kStatusFieldId), std::string(80, ' '));
        EXPECT_FALSE(enabled(kStatusFieldId));
        EXPECT_EQ(dialogs.beeps, 1); // the read's
    });
}

// Below firmware 3 the memories' cells hold the flight log: a memory write is refused as the
// memory read is, before anything is sent.
TEST_F(MainWriteTest, MemoryWriteIsRefusedOnFirmwareWithoutMemories) {
    const struct {
        std::uint16_t version;
        SettingsBlock target;
        bool refused;
    } cases[] = {
        {0x4002, SettingsBlock::Memory1, true}, {0x4002, SettingsBlock::Memory2, true},
        {0x4000, SettingsBlock::Memory1, true}, {0x4003, SettingsBlock::Memory2, false},
        {0x4002, SettingsBlock::Active, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.version << " block " << static_cast<int>(c.target));
        inWindow([&] {
            prepare();
            // Set after prepare(), because the read there stores the simulated controller's own
            // version word.
            controllerIdentity().versionWord = c.version;
            writes.clear();
            const int beeps = dialogs.beeps;
            write(c.target);
            if (c.refused) {
                expectBox("Error", "Function not available with \nthis version of controller!",
                          true);
                expectNothingSent();
                EXPECT_EQ(text(kStatusFieldId), std::string(80, ' '));
                EXPECT_FALSE(enabled(kStatusFieldId));
                EXPECT_EQ(dialogs.beeps, beeps);
            } else {
                expectWritten();
                EXPECT_EQ(writes.back(), 38);
            }
        });
    }
}

TEST_F(MainWriteTest, FailedVerificationInTheMiddleEndsTheWrite) {
    // Cell 43 is the first one belonging to memory 1 itself. The pulse widths before it have
    // already been sent and are not put back, as the list of writes ends with 43.
    world.controller.faults.cell = 43;
    inWindow([&] {
        prepare();
        write(SettingsBlock::Memory1);
        expectBox("Error!", "writing error!", false);
        EXPECT_EQ(writes, (std::vector<int>{9, 8, 5, 4, 7, 6, 43}));
        EXPECT_EQ(text(kStatusFieldId), " ");
        EXPECT_FALSE(enabled(kStatusFieldId));
    });
}

// A fault in cell 38 behaves differently from one in the middle: two identical boxes appear, and
// the status field stays enabled with "writing.....". The single beep is the read's, so the
// success beep does not follow.
TEST_F(MainWriteTest, FailedVerificationOfTheLastCellIsShownTwice) {
    world.controller.faults.cell = 38;
    inWindow([&] {
        prepare();
        write();
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        for (const auto& box : dialogs.boxes) {
            EXPECT_EQ(box.text, "writing error!");
            EXPECT_EQ(box.title, "Error!");
            EXPECT_EQ(box.owner, kNoWindow);
        }
        EXPECT_EQ(writes.back(), 38);
        EXPECT_EQ(text(kStatusFieldId), "writing.....");
        EXPECT_TRUE(enabled(kStatusFieldId));
        EXPECT_EQ(dialogs.beeps, 1);
    });
}

TEST_F(MainWriteTest, FailedSetupCheckSendsNothing) {
    inWindow([&] {
        prepare();
        // The controller disappears after the read, so the entry checks have valid data and the
        // write gets as far as the setup check.
        world.controller.mode = sim::ControllerMode::Absent;
        world.controller.setReset(false, world.nowNs()); // out of setup mode
        write();
        // ASSERT ends the lambda here if no box was shown, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(dialogs.boxes.empty());
        EXPECT_EQ(dialogs.boxes.back().text, "no connection!");
        EXPECT_TRUE(writes.empty());
    });
}

} // namespace
} // namespace korvald
