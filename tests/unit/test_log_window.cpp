/*
 * Drives the Log File window over a simulated controller holding a known flight log, and checks
 * its Read, Reset, Write and Save. Read fills the fields from the cells. Write then goes by the
 * field texts to decide which groups of cells to clear, so what is shown is part of the data path.
 * The version word given to identify before a window opens decides how much is read and which
 * cells a write must spare. The CSV writer and the number scanner are also tested on their own,
 * without a window.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "governor/field_numbers.h"
#include "governor/flight_log.h"
#include "governor/log_window.h"
#include "governor_window_fixture.h"
#include "ui/status_line.h"
#include "ui/window_templates.h"

namespace korvald {
namespace {

using namespace logids;

// Both ends are included: range(39, 42) gives the four cells 39, 40, 41 and 42.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int c = from; c <= to; ++c) {
        out.push_back(c);
    }
    return out;
}

// The order of the parts is kept, since the tests compare the sequence of writes and not just the
// set of cells.
std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

class LogWindowTest : public GovernorWindowFixture {
  protected:
    void SetUp() override {
        GovernorWindowFixture::SetUp();
        // A flight log with a value in every cell; firmware 2 keeps no model memories there.
        identify(0x4002, 0x1F, 16);
        // Cut-off counters for transmitter failure, overtemperature and undervoltage. The
        // blocked-motor counter stands apart, in cell 34.
        setCells(23, {3, 1, 2});
        cell(34) = 4;
        // Flights A, B and C, then the maximum since reset, then the one over all flights. A
        // smaller value is hotter: 0x15 is 130 degrees and 0x7E is 60.
        setCells(39, {0x62, 0x2D, 0x15, 0x7E, 0x4D}); // 70, 100, 130, 60, 80 degrees
        // Two cells for each speed, high byte first: flights A, B and C, then the maximum since
        // reset. 0x0064 is 100; 0xFFFF marks flight C as erased.
        setCells(44, {0x00, 0x64, 0x00, 0x64, 0xFF, 0xFF, 0x00, 0x64});
        // Maximum currents. A write can clear cells 52 to 55, while cell 56 keeps its 14 even
        // after a reset.
        setCells(52, {10, 11, 12, 13, 14});
        // Voltages at prop. speed: 151 shows as 12.0 and 255 as 20.3. Flight C's is not read while
        // its speed is erased.
        setCells(57, {151, 255, 1});
        setCells(61, {20, 21, 22});
    }

    // The steps run while the window is open. The text helpers below read that same window, so
    // they belong inside the steps.
    void open(const std::function<void()>& steps) { run(runLogFileWindow, steps); }

    std::vector<std::string> texts(std::initializer_list<int> ids) {
        std::vector<std::string> out;
        for (int id : ids) {
            out.push_back(text(id));
        }
        return out;
    }
    std::vector<std::string> counters() {
        return texts({kTransmitterFailure, kOvertemperature, kUndervoltage, kBlockedMotor});
    }
    std::vector<std::string> flightSpeeds() {
        return texts({kFlightPropSpeed[0], kFlightPropSpeed[1], kFlightPropSpeed[2]});
    }
    std::vector<std::string> flightVolts() {
        return texts({kFlightVolts[0], kFlightVolts[1], kFlightVolts[2]});
    }
    std::vector<std::string> temperatures() {
        return texts({kFlightMaxTemp[0], kFlightMaxTemp[1], kFlightMaxTemp[2], kResetTemperature,
                      kAllTemperature});
    }
    std::vector<std::string> currents() {
        return texts({kFlightMaxCurrent[0], kFlightMaxCurrent[1], kFlightMaxCurrent[2],
                      kResetCurrent, kAllCurrent, kFlightCurrent[0], kFlightCurrent[1],
                      kFlightCurrent[2]});
    }
    // Gives what the cells hold now, in the order asked, whether or not a write touched them.
    std::vector<int> writtenValues(const std::vector<int>& cellsWritten) {
        std::vector<int> out;
        for (int c : cellsWritten) {
            out.push_back(cell(c));
        }
        return out;
    }
};

using Texts = std::vector<std::string>;

TEST_F(LogWindowTest, ReadOnTypeFourShowsTheWholeLog) {
    open([&] {
        EXPECT_FALSE(enabled(kReset));
        click(kRead);
        EXPECT_EQ(counters(), (Texts{" 3", " 1", " 2", " 4"}));
        EXPECT_EQ(temperatures(), (Texts{"70", "100", "130", "60", "80"}));
        EXPECT_EQ(text(kPoles), " 2");
        EXPECT_EQ(text(kGearRatio), "1.00");
        // The current cells hold values, yet the fields show dashes. Dashes are no number, which
        // is why a later write clears the currents.
        EXPECT_EQ(currents(), Texts(8, "------"));
        EXPECT_EQ(flightSpeeds(), (Texts{"159000", "159000", "------"}));
        EXPECT_EQ(flightVolts(), (Texts{"12.0", "20.3", "------"}));
        EXPECT_EQ(text(kMotorSpeed), "159000");
        EXPECT_EQ(text(kPropSpeed), "159000");
        for (int id : {kReset, kSave, kWrite, kPoles, kGearRatio, kRead, kDone}) {
            EXPECT_TRUE(enabled(id)) << id;
        }
        // These stay disabled whatever is read.
        EXPECT_FALSE(enabled(kAllTemperature));
        EXPECT_FALSE(enabled(kFlightCurrent[0]));
        EXPECT_FALSE(enabled(kFlightMaxCurrent[2]));
    });
    EXPECT_EQ(dialogs.beeps, 1);
    EXPECT_TRUE(dialogs.boxes.empty());
    // Reading changes no cell of the controller.
    EXPECT_TRUE(writes.empty());
}

struct SpeedCase {
    int clock, poles;
    const char* ratio;
    const char* motor;
    const char* prop;
};

// The electrical speed is brought to 159000 before it is divided. Ten poles are five pairs, so the
// motor turns at 159000 / 5 = 31800, and a ratio of 8.00 leaves 3975 for the propeller. Half the
// clock gives half the speed: 79500.
TEST_F(LogWindowTest, SpeedsFollowClockPolesAndGearbox) {
    const SpeedCase cases[] = {
        // Value 100: 2652.07 Hz, 159124 electrical, shown in steps of 1000.
        {16, 2, "1.00", "159000", "159000"},
        {8, 2, "1.00", "79500", "79500"},
        {16, 10, "8.00", "31800", "3975"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock << " MHz, " << c.poles << " poles");
        identify(0x4002, 0x1F, static_cast<std::uint8_t>(c.clock));
        setMotorData(c.poles, c.ratio);
        open([&] {
            click(kRead);
            EXPECT_EQ(text(kMotorSpeed), c.motor);
            EXPECT_EQ(text(kPropSpeed), c.prop);
            EXPECT_EQ(text(kFlightPropSpeed[0]), c.prop);
        });
    }
}

// The log a front end prints is the window's, field for field, and its CSV carries the same
// numbers; flight B's speed is erased in one case, the maximum since reset in another.
TEST_F(LogWindowTest, ThePrintedLogAndItsCsvShowTheWindowsTexts) {
    // The second case gives 159000 / 2 / 5 = 15900 for the motor. The propeller's 15900 / 8 =
    // 1987.5 loses its fraction and shows as 1987.
    const SpeedCase cases[] = {
        {16, 2, "1.00", "159000", "159000"},
        {8, 10, "8.00", "15900", "1987"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock << " MHz, " << c.poles << " poles");
        identify(0x4002, 0x1F, static_cast<std::uint8_t>(c.clock));
        setMotorData(c.poles, c.ratio);
        if (c.clock == 8) {
            // Cells 46 and 47 are flight B's speed. With them erased its voltage is not read
            // either, so both columns are empty in the CSV row expected below.
            setCells(46, {0xFF, 0xFF});
        }
        open([&] {
            click(kRead);
            std::vector<FlightLogField> fields = flightLogFields(readFlightLog(loadMotorGear));
            // The loop checks only the fields it is given, so this count is what catches a missing
            // one.
            ASSERT_EQ(fields.size(), 27u);
            for (const FlightLogField& f : fields) {
                // The group is tried first, since a label such as the maximum temperature stands
                // in several groups. The bare label is the fallback for controls named without
                // one.
                HeadlessDialogs::Control* shown = dialogs.find(win, f.group + "/" + f.label);
                if (shown == nullptr) {
                    shown = dialogs.find(win, f.label);
                }
                ASSERT_NE(shown, nullptr) << f.group << "/" << f.label;
                EXPECT_EQ(f.text, shown->text) << f.group << "/" << f.label;
            }
            std::string csv = flightLogCsv(fields);
            std::string flightB = c.clock == 8
                                      ? "Flight B,,,,100,,,,,\n"
                                      : "Flight B," + std::string(c.prop) + ",,20.3,100,,,,,\n";
            EXPECT_EQ(csv, "record,prop. speed (RPM),motor speed (RPM),voltage at prop. speed "
                           "(V),max. temperature (°C),cut-offs transmitter failure,cut-offs "
                           "overtemperature,cut-offs undervoltage,cut-offs blocked motor,max. "
                           "temperature off scale (below/above)\n"
                           "Flight A," +
                               std::string(c.prop) + ",,12.0,70,,,,,\n" + flightB +
                               "Flight C,,,,130,,,,,\n"
                               "since reset," +
                               c.prop + "," + c.motor +
                               ",,60,3,1,2,4,\n"
                               "all flights,,,,80,,,,,\n");
        });
    }
}

// A temperature the window shows beyond its scale is no number in the CSV: the cell is empty and
// the last column says which side; a reading on the scale's ends stays a number.
TEST(FlightLogCsv, ATemperatureBeyondTheScaleIsFlaggedNotWritten) {
    // A leading blank is dropped, so " 60" is written as 60. Dashes leave both the temperature and
    // the flag empty, as a missing reading lies on neither side of the scale.
    const struct {
        const char* shown;
        const char* row;
    } cases[] = {
        {"<60", "Flight A,,,,,,,,,below"}, {">130", "Flight A,,,,,,,,,above"},
        {" 60", "Flight A,,,,60,,,,,"},    {"130", "Flight A,,,,130,,,,,"},
        {"------", "Flight A,,,,,,,,,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string csv = flightLogCsv({{"Flight A", "Max. Temp.", c.shown, "°C"}});
        // Cuts out flight A's row up to its line end, so the header and the other rows do not
        // matter here.
        std::size_t start = csv.find("Flight A");
        ASSERT_NE(start, std::string::npos);
        EXPECT_EQ(csv.substr(start, csv.find('\n', start) - start), c.row);
    }
}

TEST_F(LogWindowTest, AnErasedFlightSpeedLeavesItsVoltageCellUnread) {
    // Each cell read is three byte exchanges; flight C is erased in the fixture's log.
    auto exchangedByRead = [&] {
        long before = world.controller.bytesExchanged();
        open([&] { click(kRead); });
        return world.controller.bytesExchanged() - before;
    };
    exchangedByRead(); // the first read also restarts the controller
    // Flight C gets a speed too, so this read fetches all three voltages.
    setCells(48, {0x00, 0x64});
    long allFlights = exchangedByRead();
    setCells(44, {0xFF, 0xFF, 0xFF, 0xFF});
    long onlyFlightC = exchangedByRead();
    // The speed cells are read in both runs. The two erased flights save one voltage cell each,
    // and 2 cells of 3 exchanges make 6.
    EXPECT_EQ(allFlights - onlyFlightC, 2 * 3);
}

TEST_F(LogWindowTest, ErasedMaximumShowsNoSpeed) {
    // Cells 50 and 51 feed both the motor and the propeller speed, so erasing them turns both
    // fields to dashes. For a temperature, a single 0xFF is enough.
    setCells(50, {0xFF, 0xFF});
    cell(42) = 0xFF;
    open([&] {
        click(kRead);
        EXPECT_EQ(text(kMotorSpeed), "------");
        EXPECT_EQ(text(kPropSpeed), "------");
        EXPECT_EQ(text(kResetTemperature), "------");
    });
}

TEST_F(LogWindowTest, ReadOnTypeTwoShowsTheCountersAndOffersWrite) {
    identify(0x2005, 0x1F, 16);
    open([&] {
        click(kRead);
        EXPECT_EQ(counters(), (Texts{" 3", " 1", " 2", " 4"}));
        // Empty means the field was never filled. It differs from the two blanks left by a reset
        // or a save, and from the dashes that stand for no value.
        EXPECT_EQ(flightSpeeds(), (Texts{"", "", ""}));
        for (int id : {kPropSpeed, kFlightMaxTemp[0], kFlightMaxCurrent[0], kFlightPropSpeed[0],
                       kPoles, kGearRatio, kMotorSpeed, kReset, kSave}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
        EXPECT_TRUE(enabled(kWrite));
        EXPECT_TRUE(enabled(kFlightPropSpeed[1]));
    });
    EXPECT_EQ(dialogs.beeps, 1);
}

TEST_F(LogWindowTest, ReadOnAnUnknownTypeEndsAfterTheCounters) {
    identify(0x3012, 0x1F, 16);
    open([&] {
        click(kRead);
        EXPECT_EQ(counters(), (Texts{" 3", " 1", " 2", " 4"}));
        EXPECT_EQ(text(kMotorSpeed), "");
        for (int id : {kReset, kSave, kWrite, kPoles}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
    });
    // The counters are shown, but the read ends there without a beep, without a box and with
    // nothing offered for writing.
    EXPECT_EQ(dialogs.beeps, 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(LogWindowTest, ReadStopsWhenTheControllerDoesNotAnswer) {
    world.controller.mode = sim::ControllerMode::Absent;
    open([&] {
        click(kRead);
        // Not even the first counter is filled when the controller stays silent.
        EXPECT_EQ(text(kTransmitterFailure), "");
        EXPECT_FALSE(enabled(kWrite));
    });
    EXPECT_EQ(boxTexts(), Texts{"ERROR!|no connection!"});
}

// The port lost during the read (the adapter pulled out): the port failure, as every other window
// shows it, and nothing to write.
TEST_F(LogWindowTest, PortLostDuringTheReadShowsThePortFailure) {
    identify(0x4012, 0x1F, 16);
    open([&] {
        click(kRead); // brings the controller into its setup mode
        dialogs.boxes.clear();
        const int beeps = dialogs.beeps;
        // Counts down with the serial calls. The controller is already in its setup mode, so no
        // restart uses up calls before the cells are reached.
        world.serialCallsBeforeLoss = 2000; // past the probes, among the cells
        click(kRead);
        // Guards the test itself: a read that needed fewer calls would finish before the loss, and
        // the checks below would not be about a lost port.
        EXPECT_EQ(world.serialCallsBeforeLoss, 0) << "the loss was never reached";
        EXPECT_EQ(boxTexts(), Texts{"Error|COM-Init-Error!"});
        EXPECT_EQ(dialogs.beeps, beeps);
        for (int id : {kReset, kSave, kWrite}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
    });
    EXPECT_TRUE(writes.empty());
}

// The names follow the cells that a write after Reset must spare: 44 to 47, 50 and 51 for speeds,
// 40 to 42 for temperatures, 52 to 55 for currents. Flight C's speed in 48 and 49 and flight A's
// temperature in 39 lie outside the memories. They are cleared and so not named.
constexpr const char* kKeptByTheMemories =
    "Some values were kept, as their cells hold the model memories:\n"
    "Flight A Prop-Speed\nFlight B Prop-Speed\nMotor Speed and Prop. Speed since Reset\n"
    "Flight B Max. Temp.\nFlight C Max. Temp.\nTemperature since Reset\n"
    "Flight A Max. Current\nFlight B Max. Current\nFlight C Max. Current\nCurrent since Reset";

// The writes are listed in the order they must happen: counters, speeds, temperatures, then
// currents.
struct ResetWriteCase {
    const char* what;
    std::uint16_t version;
    std::uint8_t features;
    std::vector<int> writes;
};

TEST_F(LogWindowTest, ResetThenWriteClearsTheLogInOrder) {
    // 0x1D is 0x1F without bit 1. Without that bit there is no blocked-motor counter, and cell 34
    // drops out of the list.
    const ResetWriteCase cases[] = {
        {"firmware 2", 0x4002, 0x1F,
         joined({{23, 24, 25, 34}, range(44, 51), range(39, 42), range(52, 55), {61, 62, 63}})},
        {"no blocked-motor counter", 0x4002, 0x1D,
         joined({{23, 24, 25}, range(44, 51), range(39, 42), range(52, 55), {61, 62, 63}})},
        // Cells 40 to 47 and 50 to 57 hold the model memories from firmware 3 on.
        {"model memories", 0x4012, 0x1F, {23, 24, 25, 34, 48, 49, 39, 61, 62, 63}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        identify(c.version, c.features, 16);
        // Cells 40 and 51 lie in the range of the model memories. Where the memories exist these
        // two values must survive the write; in the other cases both end as 0xFF.
        cell(40) = 0xD1;
        cell(51) = 0x00;
        writes.clear();
        open([&] {
            click(kRead);
            click(kReset);
            EXPECT_EQ(counters(), (Texts{" 0", " 0", " 0", " 0"}));
            // Reset puts zeros in the counters but blanks in the speeds. A blank field holds no
            // number, so the write clears its group.
            EXPECT_EQ(text(kMotorSpeed), "  ");
            EXPECT_EQ(flightSpeeds(), (Texts{"  ", "  ", "  "}));
            // The maximum over all flights outlasts a reset, both in the window and in cell 43.
            EXPECT_EQ(text(kAllTemperature), "80");
            click(kWrite);
        });
        EXPECT_EQ(writes, c.writes);
        for (int n : c.writes) {
            // Counters and currents are cleared to 0, speeds and temperatures to 0xFF.
            int expected = n <= 34 || n >= 52 ? 0x00 : 0xFF;
            EXPECT_EQ(cell(n), expected) << "cell " << n;
        }
        if (c.version == 0x4012) {
            EXPECT_EQ(cell(40), 0xD1);
            EXPECT_EQ(cell(51), 0x00);
        }
        EXPECT_EQ(cell(43), 0x4D);
        EXPECT_EQ(cell(56), 14);
        // The voltages are left in place in every case. They go unread once the speeds of their
        // flights are erased.
        EXPECT_EQ(writtenValues({57, 58, 59}), (std::vector<int>{151, 255, 1}));
        if (c.version == 0x4012) {
            EXPECT_EQ(boxTexts(), Texts{"Log File|" + std::string(kKeptByTheMemories)});
        } else {
            EXPECT_TRUE(dialogs.boxes.empty());
        }
        dialogs.boxes.clear();
    }
}

// With the memories in the log's cells, a write names the values it had to keep, in the order of
// the cleared groups, and only those of groups it clears.
TEST_F(LogWindowTest, WriteNamesTheValuesTheMemoriesKept) {
    identify(0x4012, 0x1F, 16);
    const struct {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> kept;
    } cases[] = {
        {"after a read: the currents only",
         [] {},
         {"Flight A Max. Current", "Flight B Max. Current", "Flight C Max. Current",
          "Current since Reset"}},
        {"speeds erased too",
         [&] {
             // The speed since reset decides for the whole speed group. Erasing it makes the write
             // clear all flights' speeds, and those in the memories' cells are then named as kept.
             // Flight C is not named, because cells 48 and 49 lie outside the memories.
             setCells(50, {0xFF, 0xFF});
         },
         {"Flight A Prop-Speed", "Flight B Prop-Speed", "Motor Speed and Prop. Speed since Reset",
          "Flight A Max. Current", "Flight B Max. Current", "Flight C Max. Current",
          "Current since Reset"}},
    };
    // A copy of the fixture's log to start each case from, as a write zeroes cells 61 to 63. A
    // case's own change has to come after the restore, or it would be undone.
    const auto log = world.controller.eeprom;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world.controller.eeprom = log;
        c.before();
        dialogs.boxes.clear();
        int beeps = 0;
        open([&] {
            click(kRead);
            // Taken between the two clicks, so the read's beep is not counted as the write's.
            beeps = dialogs.beeps;
            click(kWrite);
        });
        std::string text = "Some values were kept, as their cells hold the model memories:";
        for (const std::string& field : c.kept) {
            text += "\n" + field;
        }
        EXPECT_EQ(boxTexts(), Texts{"Log File|" + text});
        EXPECT_EQ(dialogs.beeps, beeps + 1);
        // Cell 52 belongs to the memories and keeps its 10. Cell 61 lies outside them and is
        // cleared along with the currents.
        EXPECT_EQ(cell(52), 10);
        EXPECT_EQ(cell(61), 0);
    }
}

TEST_F(LogWindowTest, WriteAfterReadKeepsWhatShowsNumbersAndClearsTheCurrents) {
    open([&] {
        click(kRead);
        click(kWrite);
    });
    // No cell from 39 to 51 is written, as the speeds and temperatures show numbers. The counters
    // are written back with the values shown, and the currents, all dashes, are cleared.
    EXPECT_EQ(writes, joined({{23, 24, 25, 34}, range(52, 55), {61, 62, 63}}));
    EXPECT_EQ(writtenValues({23, 24, 25, 34}), (std::vector<int>{3, 1, 2, 4}));
    EXPECT_EQ(cell(45), 0x64);
    EXPECT_EQ(cell(39), 0x62);
    EXPECT_EQ(dialogs.beeps, 2);
}

// One field decides for its whole group: the speed since reset for cells 44 to 51, the temperature
// since reset for 39 to 42. A temperature off the scale is shown with < or > before its digits, so
// it does not count as a number.
TEST_F(LogWindowTest, AGroupWhoseDecidingFieldShowsNoNumberIsCleared) {
    const struct {
        const char* what;
        int first;
        std::initializer_list<int> values;
        std::vector<int> cleared;
    } cases[] = {
        {"speed erased", 50, {0xFF, 0xFF}, range(44, 51)},
        {"hotter than the table", 42, {0x10}, range(39, 42)},
        {"colder than the table", 42, {0x90}, range(39, 42)},
    };
    const auto log = world.controller.eeprom;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the restore, the speeds erased in the first case would be cleared again in the
        // next ones, whose lists expect only temperatures.
        world.controller.eeprom = log;
        setCells(c.first, c.values);
        writes.clear();
        open([&] {
            click(kRead);
            click(kWrite);
        });
        EXPECT_EQ(writes, joined({{23, 24, 25, 34}, c.cleared, range(52, 55), {61, 62, 63}}));
    }
}

TEST_F(LogWindowTest, AWriteThatDoesNotVerifyEndsWriteWithASecondBox) {
    world.controller.faults.cell = 45;
    open([&] {
        click(kRead);
        click(kReset);
        int beeps = dialogs.beeps;
        click(kWrite);
        EXPECT_EQ(dialogs.beeps, beeps);
    });
    EXPECT_EQ(boxTexts(), (Texts{"Error!|writing error!", "ERROR|writing error!"}));
    // The failing cell 45 is tried and nothing after it. What was written before stays: cell 44 is
    // erased and cell 23 is zero, with no return to the old log.
    EXPECT_EQ(writes, (std::vector<int>{23, 24, 25, 34, 44, 45}));
    EXPECT_EQ(cell(44), 0xFF);
    EXPECT_EQ(cell(23), 0);
}

TEST_F(LogWindowTest, SaveBlanksTheSpeedsAndWaitsForTheNextRead) {
    open([&] {
        click(kRead);
        // An odd count is refused with a box, since poles come in pairs.
        type(kPoles, "7");
        click(kSave);
        // The fields are blanked although the 7 was refused, and they stay so until the next read.
        EXPECT_EQ(flightSpeeds(), (Texts{"  ", "  ", "  "}));
        EXPECT_EQ(flightVolts(), (Texts{"  ", "  ", "  "}));
        EXPECT_EQ(temperatures(), (Texts{"  ", "  ", "  ", "  ", "  "}));
        EXPECT_EQ(text(kMotorSpeed), "  ");
        EXPECT_EQ(text(kPropSpeed), "  ");
        EXPECT_EQ(currents(), Texts(8, "------"));
        for (int id : {kReset, kSave, kWrite}) {
            EXPECT_FALSE(enabled(id)) << id;
        }
        EXPECT_TRUE(enabled(kPoles));
        type(kPoles, "10");
        type(kGearRatio, "8");
        // Save is disabled by now, so the 10 and 8 just typed are not stored, and the read that
        // follows brings back the 2.
        EXPECT_FALSE(dialogs.click(win, kSave));
        click(kRead);
        EXPECT_EQ(text(kPoles), " 2");
        EXPECT_TRUE(enabled(kSave));
        type(kPoles, "10");
        type(kGearRatio, "8");
        click(kSave);
        click(kRead);
        // The stored 10 and 8 now enter the calculation: 159000 / 5 = 31800, and 31800 / 8 = 3975.
        EXPECT_EQ(text(kMotorSpeed), "31800");
        EXPECT_EQ(text(kPropSpeed), "3975");
    });
    EXPECT_EQ(boxTexts(), Texts{"Error!|number of poles : even!"});
    // Four bytes hold the pole count and five the ratio, typed as 8 but stored as 8.00. The length
    // 9 is given because the string would otherwise end at its first zero byte.
    EXPECT_EQ(configBytes().substr(kPoleCountOffset), std::string("10\0\0"
                                                                  "8.00\0",
                                                                  9));
}

TEST_F(LogWindowTest, DoneAndTheCloseBoxBlankTheStatusFieldOfTheCurrentWindow) {
    WindowTemplate host;
    host.title = "host";
    ControlSpec status;
    status.id = kStatusFieldId;
    status.kind = ControlKind::ReadOnlyEdit;
    host.controls.push_back(status);
    // The host ignores its commands, so a blanked status field can only be the log window's doing.
    struct Host : WindowLogic {
        void onCommand(Win, int) override {}
    } logic;
    for (int command : {kDone, kEndCommand}) {
        SCOPED_TRACE(command);
        std::string before, after;
        bool ended = false;
        Win hostWin = kNoWindow;
        // Entered twice, nested. The first entry is the host's; it opens the log window, which
        // enters the loop again. hostWin tells the two apart and starts empty for each command.
        dialogs.modalLoop = [&](Win w) {
            if (hostWin == kNoWindow) {
                hostWin = w;
                dialogs.setText(w, kStatusFieldId, "OK");
                statusLine().currentWindow = w;
                runLogFileWindow(w);
                dialogs.endWindow(w, 1);
                return;
            }
            // The texts are taken while both windows are open, and compared after runModal has
            // returned.
            before = dialogs.text(hostWin, kStatusFieldId);
            dialogs.command(w, command);
            after = dialogs.text(hostWin, kStatusFieldId);
            ended = dialogs.window(w)->ended;
        };
        dialogs.runModal(host, kNoWindow, logic);
        EXPECT_EQ(before, "OK");
        EXPECT_EQ(after, " ");
        EXPECT_TRUE(ended);
    }
    // Opening and closing the log window exchange nothing with the controller.
    EXPECT_EQ(world.controller.bytesExchanged(), 0);
}

// The width limits the digits taken: nine digits at width 8 give 12345678. Text that does not
// start with a number, such as blanks, dashes or ">130", gives no value instead of 0, which keeps
// it apart from a real zero like "   0".
TEST(FieldNumbers, ScanLikeTheWindowsFormats) {
    const struct {
        const char* text;
        std::size_t chars;
        int width;
        bool hex;
        std::optional<long long> value;
    } cases[] = {
        {" 12", 3, 3, false, 12},
        {"255", 3, 3, false, 255},
        {"1234", 3, 3, false, 123},
        {"  ", 3, 3, false, std::nullopt},
        {"-7", 3, 3, false, -7},
        {"123456789", 9, 8, false, 12345678},
        {"   2650", 9, 8, false, 2650},
        {"------", 4, 4, true, std::nullopt},
        {">130", 4, 4, true, std::nullopt},
        {"<60", 4, 4, true, std::nullopt},
        {"100", 4, 4, true, 0x100},
        {"31800", 4, 4, true, 0x3180},
        {"   0", 4, 4, true, 0},
        {"0x1f", 4, 4, true, 0x1F},
        {"0xg", 4, 4, true, 0},
        {"fF", 4, 4, true, 0xFF},
    };
    for (const auto& c : cases) {
        // The hexadecimal scan takes digits as they stand: "100" is 0x100, and "31800" cut to four
        // is 0x3180. A 0x prefix is accepted, and "0xg", with no digit after it, still gives 0.
        auto got = c.hex ? scanHexField(c.text, c.chars, c.width)
                         : scanDecimalField(c.text, c.chars, c.width);
        EXPECT_EQ(got, c.value) << c.text;
    }
}

} // namespace
} // namespace korvald
