// The batch path through a model of an FTDI chip's synchronous bit-bang: the controller ends up
// with exactly the cells and flash the per-call path gives it, and a chip that is not as the path
// assumes (samples a step off, a device that cannot be opened) is left for the tty path.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "link/link.h"
#include "protocol/setup_protocol.h"
#include "settings/settings_file.h"
#include "settings/settings_reader.h"
#include "sim_fixture.h"
#include "test_files.h"
#include "ui/config_file.h"
#include "update/firmware_update.h"
#include "update/update_file.h"
#include "update_by_file.h"

namespace korvald {
namespace {

namespace fs = std::filesystem;

// What one path made of the controller: the lines it read, and its memories after a settings
// load and an update.
struct Outcome {
    std::vector<std::string> lines;
    std::array<uint8_t, sim::kCells> eeprom{};
    std::vector<uint8_t> flash;
    bool batch = false;
    bool updated = false;
};

class BatchLinkTest : public SimFixture {
  protected:
    Outcome runOn(const char* chip) {
        resetSession();
        selectSerial("COM2");
        world.applyPreset("default");
        world.controller.flash.assign(sim::kFlashBytes, 0xFF);
        EXPECT_TRUE(sim::chipModelFor(chip, 1.0, 0, world.chip));
        Outcome o;
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        EXPECT_TRUE(r.result.ok()) << chip << ": " << r.result.text;
        for (const SettingLine& l : r.lines) {
            o.lines.push_back(l.label + " = " + l.value);
        }
        o.batch = theLink().timing.batch;

        SavedSettings saved = readUserSettings();
        EXPECT_TRUE(saved.result.ok());
        saved.file.cells[6] = 0x70;  // neutral 1.46 ms
        saved.file.cells[19] = 7;    // timing
        saved.file.cells[26] = 2;    // signal tolerance
        saved.file.cells[44] = 0x20; // memory 1
        LoadPlan plan = planSettingsLoad(saved.file);
        EXPECT_TRUE(plan.result.ok()) << plan.result.text;
        EXPECT_TRUE(applySettingsLoad(plan).ok());

        fs::path home = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-batch-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        fs::path start = pattern;
        fs::current_path(start);
        recordStartDirectory();
        std::string text;
        for (int a = 0; a < 3 * sim::kPageBytes; a += 5) {
            text += plainRecordLine({static_cast<uint16_t>(a), static_cast<uint8_t>(a * 3 + 1)}) +
                    "\r\n";
        }
        testutil::writeFile(start / "V4012-4013.upd", text);
        controllerIdentity().versionWord = 0x4012;
        UpdateByFile view((start / "V4012-4013.upd").string());
        o.updated = runFirmwareUpdate(view);
        fs::current_path(home);
        fs::remove_all(start);
        closeSerialPort();
        o.eeprom = world.controller.eeprom;
        o.flash = world.controller.flash;
        return o;
    }
};

TEST_F(BatchLinkTest, ControllerEndsAsThePerCallPathLeavesIt) {
    Outcome perCall = runOn("ftdi");
    Outcome batch = runOn("ftdi-batch");
    EXPECT_FALSE(perCall.batch);
    EXPECT_TRUE(batch.batch);
    EXPECT_TRUE(perCall.updated);
    EXPECT_TRUE(batch.updated);
    EXPECT_EQ(batch.lines, perCall.lines);
    EXPECT_EQ(batch.eeprom, perCall.eeprom);
    EXPECT_EQ(batch.flash, perCall.flash);
    EXPECT_EQ(batch.eeprom[6], 0x70);
    EXPECT_EQ(batch.flash[5], 16);
    EXPECT_FALSE(world.bitbang_.isOpen()); // given back to the tty
}

// Samples a step late, a device the user may not open, a user who turned it off: the tty path
// runs, and the values are still right.
TEST_F(BatchLinkTest, ChipNotAsAssumedIsLeftToTheTtyPath) {
    const struct {
        const char* chip;
        std::string refusal;
        bool allowed;
    } cases[] = {
        {"ftdi-batch-shifted", "", true},
        {"ftdi-batch", "/dev/bus/usb/001/004: permission denied", true},
        {"ftdi-batch", "", false},
    };
    Outcome perCall = runOn("ftdi");
    for (const auto& c : cases) {
        resetSession();
        selectSerial("COM2");
        session().link.batchAllowed = c.allowed;
        world.applyPreset("default");
        ASSERT_TRUE(sim::chipModelFor(c.chip, 1.0, 0, world.chip));
        world.chip.bitbangRefusal = c.refusal;
        long exchanges = world.bitbang_.exchanges;
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        ASSERT_TRUE(r.result.ok()) << c.chip << ": " << r.result.text;
        EXPECT_FALSE(theLink().timing.batch) << c.chip;
        std::vector<std::string> lines;
        for (const SettingLine& l : r.lines) {
            lines.push_back(l.label + " = " + l.value);
        }
        EXPECT_EQ(lines, perCall.lines) << c.chip;
        EXPECT_FALSE(world.bitbang_.isOpen());
        // Only the path's own check went through the chip, never a command.
        EXPECT_LE(world.bitbang_.exchanges - exchanges, 1) << c.chip;
        closeSerialPort();
    }
}

TEST_F(BatchLinkTest, ChipLostMidWayIsAPortLossNotData) {
    ASSERT_TRUE(sim::chipModelFor("ftdi-batch", 1.0, 0, world.chip));
    ASSERT_TRUE(checkSetupMode().ok());
    ASSERT_TRUE(theLink().timing.batch);
    world.serialCallsBeforeLoss = 3;
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    EXPECT_EQ(r.result.failure, LinkFailure::PortLost);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_FALSE(world.bitbang_.isOpen());
}

} // namespace
} // namespace korvald
