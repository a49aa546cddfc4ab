// The link on the USB-serial chips people plug the adapter into, each a stand-in built from how
// its driver behaves: a Read, a settings load and an update give right values and the intended
// cells and flash, or fail naming the adapter; never a wrong value reported as done.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "controller/cell_map.h"
#include "estimate/adapter_times.h"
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

struct StandIn {
    const char* chip;
    double lineChangeMs;
    double pollMs;
};

std::string nameOf(const StandIn& s) {
    auto ms = [](double v) {
        std::string t = std::to_string(static_cast<int>(v * 10 + 0.5));
        return t;
    };
    return std::string(s.chip) + "_change" + ms(s.lineChangeMs) + "_poll" + ms(s.pollMs);
}

// Line changes from 0.1 ms to 2 ms, status caches polled every 1 to 16 ms.
std::vector<StandIn> standIns() {
    std::vector<StandIn> all;
    for (double change : {0.1, 1.0, 2.0}) {
        all.push_back({"ftdi", change, 0});
    }
    all.push_back({"cp210x", 1.5, 0});
    for (double poll : {1.0, 4.0, 16.0}) {
        for (double change : {0.1, 0.7, 2.0}) {
            all.push_back({"ch341", change, poll});
        }
    }
    for (double poll : {1.0, 8.0}) {
        all.push_back({"pl2303", 1.0, poll});
    }
    return all;
}

// What the simulated controller holds before each action, and what a native port reads of it.
struct Reference {
    std::vector<SettingLine> lines;
    std::string settingsText;
};

class AdapterClassTest : public SimFixture, public ::testing::WithParamInterface<StandIn> {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        reference_ = readOnNativePort();
        resetSession();
        selectSerial("COM2");
        world.applyPreset("default");
        const StandIn& s = GetParam();
        ASSERT_TRUE(sim::chipModelFor(s.chip, s.lineChangeMs, s.pollMs, world.chip));
    }

    Reference readOnNativePort() {
        sim::SimWorld native;
        native.install();
        Reference r;
        SettingsReading reading = readSettingsLines(SettingsBlock::Active);
        EXPECT_TRUE(reading.result.ok()) << reading.result.text;
        r.lines = reading.lines;
        SavedSettings saved = readUserSettings();
        EXPECT_TRUE(saved.result.ok()) << saved.result.text;
        r.settingsText = settingsFileText(saved.file);
        closeSerialPort();
        world.install();
        return r;
    }

    // A failure must name the adapter or the port, never blame the controller for bad samples.
    void expectNamedFailure(const LinkResult& r) {
        EXPECT_TRUE(r.failure == LinkFailure::PortLost || r.failure == LinkFailure::PortRefused)
            << r.text;
        EXPECT_NE(session().link.portReason, "");
    }

    Reference reference_;
};

TEST_P(AdapterClassTest, ReadGivesTheNativePortsValues) {
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    if (!r.result.ok()) {
        expectNamedFailure(r.result);
        return;
    }
    ASSERT_EQ(r.lines.size(), reference_.lines.size());
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        EXPECT_EQ(r.lines[i].label + " = " + r.lines[i].value,
                  reference_.lines[i].label + " = " + reference_.lines[i].value);
    }
    EXPECT_TRUE(timedInMicroseconds(theLink().timing));
}

TEST_P(AdapterClassTest, SettingsLoadWritesExactlyTheFilesCells) {
    auto& eeprom = world.controller.eeprom;
    const auto wanted = eeprom;
    eeprom[6] = 0x70;  // neutral 1.46 ms
    eeprom[19] = 7;    // timing
    eeprom[44] = 0x20; // memory 1's startup power
    eeprom[26] = 2;    // signal tolerance
    ParsedSettingsFile parsed = parseSettingsFile(reference_.settingsText);
    ASSERT_EQ(parsed.error, "");
    LoadPlan plan = planSettingsLoad(parsed.file);
    if (!plan.result.ok()) {
        expectNamedFailure(plan.result);
        return;
    }
    ASSERT_EQ(plan.writes.size(), 4u);
    LinkResult written = applySettingsLoad(plan);
    if (!written.ok()) {
        expectNamedFailure(written);
        return;
    }
    EXPECT_EQ(eeprom, wanted);
}

TEST_P(AdapterClassTest, UpdateProgramsEveryRecordAndNothingElse) {
    fs::path home = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "korvald-class-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path start = pattern;
    fs::current_path(start);
    recordStartDirectory();
    std::string text;
    std::vector<UpdateRecord> records;
    for (uint16_t a : {0x00, 0x01, 0x3F, 0x40, 0x7E}) {
        records.push_back({a, static_cast<uint8_t>(a * 7 + 1)});
        text += plainRecordLine(records.back()) + "\r\n";
    }
    testutil::writeFile(start / "V4012-4013.upd", text);
    controllerIdentity().versionWord = 0x4012; // the settings were read

    UpdateByFile view((start / "V4012-4013.upd").string());
    bool done = runFirmwareUpdate(view);

    fs::current_path(home);
    fs::remove_all(start);
    if (!done) {
        expectNamedFailure(linkHeld());
        return;
    }
    EXPECT_TRUE(view.boxes.empty()) << view.boxes.front();
    for (const UpdateRecord& r : records) {
        EXPECT_EQ(world.controller.flash[r.address], r.data) << r.address;
    }
    int programmed = 0;
    for (int i = 0; i < sim::kFlashBytes; ++i) {
        programmed += world.controller.flash[static_cast<std::size_t>(i)] != 0xFF ? 1 : 0;
    }
    EXPECT_EQ(programmed, static_cast<int>(records.size()));
}

INSTANTIATE_TEST_SUITE_P(StandIns, AdapterClassTest, ::testing::ValuesIn(standIns()),
                         [](const ::testing::TestParamInfo<StandIn>& info) {
                             return nameOf(info.param);
                         });

class AdapterChipTest : public SimFixture {
  protected:
    void useChip(const char* name, double lineChangeMs, double pollMs) {
        ASSERT_TRUE(sim::chipModelFor(name, lineChangeMs, pollMs, world.chip));
    }
};

// The settle time must cover a whole poll of the status cache whatever the phase of the toggles,
// and a fresh status needs none at all.
TEST_F(AdapterChipTest, SettleTimeCoversTheStatusPollInterval) {
    for (double poll : {1.0, 2.0, 4.0, 8.0, 16.0}) {
        for (double change : {0.1, 0.7, 2.0}) {
            resetSession();
            selectSerial("COM2");
            useChip("ch341", change, poll);
            ASSERT_TRUE(openSerialPort().ok()) << poll;
            EXPECT_GE(theLink().timing.settleUs, static_cast<uint64_t>(poll * 1000))
                << "poll " << poll << " ms, change " << change << " ms";
            // The sweep finds the period itself: no more than the eighth margin over it.
            EXPECT_LE(theLink().timing.settleUs, static_cast<uint64_t>(poll * 1125) + 200);
            closeSerialPort();
        }
    }
    resetSession();
    selectSerial("COM2");
    useChip("ftdi", 1.0, 0);
    ASSERT_TRUE(openSerialPort().ok());
    EXPECT_EQ(theLink().timing.settleUs, 0u);
}

// The simulation's clock, which once holds the program up for a while at the n-th reading, as a
// busy machine does to a program between two of its calls.
struct HeldUpTicks : TickCounter {
    HeldUpTicks(TickCounter& inner, long at, uint64_t forUs) : inner(inner), at(at), forUs(forUs) {}
    uint32_t now() override { return inner.now(); }
    void sleepUntil(uint32_t deadlineMs) override { inner.sleepUntil(deadlineMs); }
    uint64_t nowUs() override {
        if (++reads == at) {
            inner.sleepUntilUs(inner.nowUs() + forUs);
        }
        return inner.nowUs();
    }
    void sleepUntilUs(uint64_t deadlineUs) override { inner.sleepUntilUs(deadlineUs); }
    TickCounter& inner;
    long at;
    uint64_t forUs;
    long reads = 0;
};

// A program held up while it measures a polled status (at any of its clock readings: before a
// query, inside one, or right after a line change) still finds the poll's period, not the period
// and the hold-up, nor less than the period.
TEST_F(AdapterChipTest, SettleTimeIsNotStretchedByTheProgramHeldUp) {
    for (long at : {40L, 41L, 150L, 151L, 400L, 401L, 900L, 901L, 1600L, 1601L, 2500L, 2501L}) {
        resetSession();
        selectSerial("COM2");
        useChip("ch341", 0.7, 4);
        HeldUpTicks held(world.ticks(), at, 6000);
        platform().ticks = &held;
        ASSERT_TRUE(openSerialPort().ok()) << at;
        EXPECT_GE(theLink().timing.settleUs, 4000u) << "held up at reading " << at;
        EXPECT_LE(theLink().timing.settleUs, 4000u * 9 / 8 + 200) << "held up at reading " << at;
        closeSerialPort();
        platform().ticks = &world.ticks();
    }
}

// On a USB-serial port every call is a transfer: a line already as wanted is not set again.
TEST_F(AdapterChipTest, LinesAlreadyAsWantedAreNotSetAgain) {
    useChip("ftdi", 1.0, 0);
    ASSERT_TRUE(testAdapter().ok());
    const struct {
        uint8_t byte;
        long changes;
    } cases[] = {
        {0xFF, 8 * 2}, // data stays high: clock up and down only
        {0x00, 8 * 4}, // data down before the clock, up again before the sample
        {0xF0, 4 * 2 + 4 * 4},
    };
    for (const auto& c : cases) {
        exchangeByte(0xFF); // leaves the data line high
        long before = world.counters.lineChanges;
        exchangeByte(c.byte);
        EXPECT_EQ(world.counters.lineChanges - before, c.changes) << int(c.byte);
    }
}

// Where every status query is a transfer of its own, each command takes the answer of its last
// byte only, the one it reads, and a page selection none; the controller still sees exactly the
// line changes of the native port, in their order.
TEST_F(AdapterChipTest, OnlyTheRepliesReadAreSampledAndTheLinesAreTheNativePorts) {
    struct Command {
        const char* name;
        std::function<void()> run;
        long bytes;
        long answeredBytes; // on a port where a sample is a call
    };
    const std::vector<Command> commands = {
        {"read cell", [] { EXPECT_EQ(readSetupCell(30), readSetupCell(30)); }, 6, 2},
        {"store cell", [] { EXPECT_TRUE(storeSetupCell(40, 0x5A).ok()); }, 4, 1},
        {"select page", [] { selectPage(3); }, 2, 0},
        {"load page byte", [] { EXPECT_TRUE(loadPageByte(7, 0xC3).ok()); }, 4, 2},
        {"write page", [] { EXPECT_TRUE(writePage(3).ok()); }, 4, 1},
    };
    std::vector<std::string> nativeEdges;
    for (const char* chip : {"native", "ftdi", "cp210x", "ch341", "pl2303"}) {
        resetSession();
        selectSerial("COM2");
        useChip(chip, 1.0, std::string(chip) == "ch341" ? 4 : 1);
        ASSERT_TRUE(checkSetupMode().ok()) << chip;
        const bool perCall = std::string(chip) != "native";
        const long reads = readsTwice(theLink().timing) ? 2 : 1;
        world.keepLineEdges = true;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Command& c = commands[i];
            world.lineEdges.clear();
            const LinkCalls before = theLink().calls;
            c.run();
            const LinkCalls d = callsBetween(before, theLink().calls);
            // A cell is read twice where the status is cached, by both of the test's reads.
            const long twice = i == 0 ? reads : 1;
            EXPECT_EQ(d.bytes, c.bytes * twice) << chip << " " << c.name;
            EXPECT_EQ(d.samples, 8 * (perCall ? c.answeredBytes : c.bytes) * twice)
                << chip << " " << c.name;
            EXPECT_EQ(d.samples + d.bitsUnanswered, d.bits) << chip << " " << c.name;
            if (!perCall) {
                nativeEdges.push_back(world.lineEdges);
                EXPECT_FALSE(world.lineEdges.empty());
                continue;
            }
            std::string expected;
            for (long n = 0; n < twice; ++n) {
                expected += nativeEdges[i];
            }
            EXPECT_EQ(world.lineEdges, expected) << chip << " " << c.name;
        }
        world.keepLineEdges = false;
        closeSerialPort();
    }
}

TEST_F(AdapterChipTest, CdcAcmIsRefusedBeforeThePortIsTouched) {
    useChip("cdc_acm", 1.0, 0);
    LinkResult r = checkSetupMode();
    EXPECT_EQ(r.failure, LinkFailure::PortRefused);
    EXPECT_EQ(r.text, "COM-Init-Error!");
    EXPECT_NE(session().link.portReason.find("cdc_acm"), std::string::npos);
    EXPECT_NE(session().link.portReason.find("CTS"), std::string::npos);
    EXPECT_EQ(world.serial_.opens, 0);
    EXPECT_EQ(world.counters.lineChanges, 0);
    EXPECT_EQ(world.controller.restarts(), 0);
}

TEST_F(AdapterChipTest, NoAdapterOnAUsbPortIsStillNoAdapter) {
    useChip("ch341", 0.7, 4);
    world.adapter = sim::AdapterState::Absent;
    LinkResult r = checkSetupMode();
    EXPECT_EQ(r.failure, LinkFailure::NoAdapter);
    EXPECT_EQ(r.text, "No Adaptor found at COM2\n");
}

TEST_F(AdapterChipTest, BreakThatEndsByItselfIsNamedWhenTheControllerStaysSilent) {
    useChip("ch341-pulse", 0.7, 4);
    LinkResult r = checkSetupMode();
    EXPECT_EQ(r.failure, LinkFailure::NoConnection);
    EXPECT_EQ(r.text, "no connection!");
    EXPECT_NE(session().link.portReason.find("cannot hold a break"), std::string::npos);
}

// A status that lags more than was measured: cells read twice disagree, or the controller seems
// silent; either way the failure names the adapter, and no wrong value is given.
TEST_F(AdapterChipTest, StatusLaggingItsMeasuredSettleGivesNoWrongValues) {
    SettingsReading reference = readSettingsLines(SettingsBlock::Active);
    ASSERT_TRUE(reference.result.ok());
    closeSerialPort();
    int failures = 0;
    for (uint64_t settleUs : {0, 300, 1500, 3000}) {
        resetSession();
        selectSerial("COM2");
        world.applyPreset("default");
        useChip("ch341", 0.7, 4);
        ASSERT_TRUE(openSerialPort().ok());
        theLink().timing.settleUs = settleUs; // the cache lags by up to 4 ms
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        closeSerialPort();
        if (r.result.ok()) {
            ASSERT_EQ(r.lines.size(), reference.lines.size());
            for (std::size_t i = 0; i < r.lines.size(); ++i) {
                EXPECT_EQ(r.lines[i].value, reference.lines[i].value) << r.lines[i].label;
            }
            continue;
        }
        ++failures;
        EXPECT_TRUE(r.lines.empty());
        EXPECT_NE(session().link.portReason.find("ch341"), std::string::npos)
            << settleUs << ": " << r.result.text << " / " << session().link.portReason;
    }
    EXPECT_GE(failures, 2); // the shortest fences cannot read this cache
}

} // namespace
} // namespace korvald
