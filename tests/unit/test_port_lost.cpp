// A serial line call failing in the middle of an action (the adapter pulled out): the action
// stops with its own failure, nothing read since is shown, "OK" never appears, and the next
// action opens the port again.
#include "protocol/setup_protocol.h"
#include "settings/settings_reader.h"
#include "test_main_fixture.h"

namespace korvald {
namespace {

using PortLostTest = MainSettingsFixture;

TEST_F(PortLostTest, ReadStopsWithThePortFailureAndTheNextReadReopens) {
    // In the first probes, in the restart, in the identity cells, among the settings cells.
    for (long calls : {3L, 600L, 5000L, 15000L}) {
        SCOPED_TRACE(calls);
        resetSession();
        selectSerial("COM2");
        world.serial_.close();
        world.serialCallsBeforeLoss = calls;
        inWindow([&] {
            type(mainids::kFullSpeed, "");
            read();
            EXPECT_EQ(world.serialCallsBeforeLoss, 0) << "the loss was never reached";
            EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Error|COM-Init-Error!"}));
            EXPECT_NE(text(kStatusFieldId), "OK");
            EXPECT_FALSE(enabled(mainids::kWrite));
            EXPECT_TRUE(portLost());
            EXPECT_FALSE(lineDriver().serialOpen);
            EXPECT_EQ(session().link.portReason, "simulated COM2: port lost");

            forget();
            world.serialCallsBeforeLoss = -1; // plugged in again
            int opens = world.serial_.opens;
            read();
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(text(kStatusFieldId), "OK");
            EXPECT_EQ(text(mainids::kFullSpeed), "1.90");
            EXPECT_EQ(world.serial_.opens, opens + 1);
            EXPECT_FALSE(portLost());
        });
        dialogs.boxes.clear();
    }
}

// Lost at each of the adapter test's four calls: neither "no adapter" nor a passed test.
TEST_F(PortLostTest, AdapterTestOnALostPortIsThePortFailure) {
    for (long calls : {0L, 1L, 2L, 3L}) {
        SCOPED_TRACE(calls);
        resetSession();
        selectSerial("COM2");
        world.serial_.close();
        world.serialCallsBeforeLoss = calls;
        LinkResult r = testAdapter();
        EXPECT_EQ(world.serialCallsBeforeLoss, 0) << "the loss was never reached";
        EXPECT_EQ(r.failure, LinkFailure::PortLost) << r.text;
        EXPECT_EQ(r.text, "COM-Init-Error!");
        EXPECT_FALSE(lineDriver().adapterVerified);
        world.serialCallsBeforeLoss = -1;
    }
}

TEST_F(PortLostTest, WriteStopsWithItsWritingErrorAndNoOk) {
    // Lost while connecting: the port failure; lost while cells are stored: the write's own.
    const std::pair<long, const char*> cases[] = {{100L, "Error|COM-Init-Error!"},
                                                  {3000L, "Error!|writing error!"}};
    for (const auto& [calls, box] : cases) {
        SCOPED_TRACE(calls);
        inWindow([&] {
            readDefault();
            world.serialCallsBeforeLoss = calls;
            type(mainids::kStartupPower, " 20");
            write();
            EXPECT_EQ(world.serialCallsBeforeLoss, 0) << "the loss was never reached";
            ASSERT_FALSE(dialogs.boxes.empty());
            EXPECT_EQ(boxTexts()[0], box);
            EXPECT_NE(text(kStatusFieldId), "OK");
            world.serialCallsBeforeLoss = -1;
            forget();
        });
    }
}

// A lost port reads 0 on every sample: a cell whose value is 0 must not pass as stored.
TEST_F(PortLostTest, StoreOfZeroOnALostPortIsNotTakenAsDone) {
    ASSERT_TRUE(openSerialPort().ok());
    world.serialCallsBeforeLoss = 0;
    LinkResult r = storeSetupCell(cells::kControlSpeed, 0);
    EXPECT_EQ(r.failure, LinkFailure::PortLost);
    EXPECT_EQ(r.text, "writing error!");
    EXPECT_EQ(readSetupCell(cells::kSetupMarker), 0);
    EXPECT_EQ(linkHeld().failure, LinkFailure::PortLost);
}

TEST_F(PortLostTest, SettingsReaderGivesNoLinesFromALostPort) {
    world.serialCallsBeforeLoss = 9000;
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    EXPECT_EQ(r.result.failure, LinkFailure::PortLost);
    EXPECT_TRUE(r.lines.empty());
}

// Lost in the read's closing probe itself: still the port's failure (status 3 in korvald-cli),
// not the controller's "no connection!".
TEST_F(PortLostTest, PortLostInTheClosingProbeIsThePortsFailure) {
    long before = world.counters.lineChanges + world.counters.inputSamples;
    ASSERT_TRUE(readSettingsLines(SettingsBlock::Active).result.ok());
    long whole = world.counters.lineChanges + world.counters.inputSamples - before;
    closeSerialPort();
    resetSession();
    selectSerial("COM2");
    world.applyPreset("default");
    world.serialCallsBeforeLoss = whole - 100; // inside the last of the probe's two bytes
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    EXPECT_EQ(world.serialCallsBeforeLoss, 0);
    EXPECT_EQ(r.result.failure, LinkFailure::PortLost) << r.result.text;
    EXPECT_TRUE(r.lines.empty());
}

TEST_F(PortLostTest, SettingsReaderShowsTheWindowsValuesAndRefusals) {
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    ASSERT_TRUE(r.result.ok()) << r.result.text;
    std::vector<std::string> lines;
    for (const SettingLine& l : r.lines) {
        lines.push_back(l.label + " = " + l.value);
    }
    for (const char* expected :
         {"full speed = 1.90", "neutral = 1.50", "stop/ret. = 1.10", "EMF brake = medium",
          "timing = 15,0°", "Frequency = 7,8 kHz", "overtemp. protect. = on", "Cut off at = 100",
          "Low Voltage Protection = reduce power"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    struct Case {
        SettingsBlock block;
        std::function<void()> change;
        const char* text;
    };
    const Case cases[] = {
        {SettingsBlock::Active, [&] { setCell(cells::kSetupMarker, 0); },
         "Available after setup with RC!"},
        {SettingsBlock::Active, [&] { setCell(cells::kFormatLevel, kMaxFormatLevel + 1); },
         "Please download the latest version of this software!"},
        {SettingsBlock::Memory2,
         [&] { setCell(cellOf(offsets::kPwmCode, SettingsBlock::Memory2), 0xFF); },
         "Modellspeicher2 leer!"},
        {SettingsBlock::Active, [&] { adapterPort().isSerial = false; }, "  PORT ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        world.applyPreset("default");
        selectSerial("COM2");
        c.change();
        SettingsReading refused = readSettingsLines(c.block);
        EXPECT_FALSE(refused.result.ok());
        EXPECT_EQ(refused.result.text, c.text);
        EXPECT_TRUE(refused.lines.empty());
    }
}

} // namespace
} // namespace korvald
