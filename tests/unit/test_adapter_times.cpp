// The adapter estimate: the costs of an open port measured, a stand-in made from them, and the
// times a Read and an update take on that stand-in set against the real Read and update on the
// chip the costs came from. The estimate leaves the caller's port, session and folder alone.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "estimate/adapter_times.h"
#include "link/adapter_lines.h"
#include "link/batch_link.h"
#include "link/byte_exchange.h"
#include "link/line_driver.h"
#include "link/link.h"
#include "platform/platform.h"
#include "protocol/setup_protocol.h"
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
    return std::string(s.chip) + "_change" + std::to_string(std::lround(s.lineChangeMs * 10)) +
           "_poll" + std::to_string(std::lround(s.pollMs));
}

double secondsOf(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

class AdapterTimesTest : public SimFixture {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        home_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "korvald-times-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        start_ = pattern;
    }
    void TearDown() override {
        fs::current_path(home_);
        std::error_code ec;
        fs::remove_all(start_, ec);
        SimFixture::TearDown();
    }

    // A fresh session on a fresh controller behind the chip, as a new run of korvald-cli has it.
    void freshRun(sim::SimWorld& w) {
        resetSession();
        w.install();
        platform().dialogs = &dialogs;
        selectSerial("COM2");
    }

    double realRead(const sim::ChipModel& chip) {
        sim::SimWorld w;
        w.chip = chip;
        freshRun(w);
        uint64_t start = w.nowNs();
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        uint64_t end = w.nowNs();
        closeSerialPort();
        EXPECT_TRUE(r.result.ok()) << r.result.text << " / " << session().link.portReason;
        return secondsOf(end - start);
    }

    // An update of the first page, as korvald-cli update runs it.
    double realOnePageUpdate(const sim::ChipModel& chip) {
        sim::SimWorld w;
        w.chip = chip;
        freshRun(w);
        fs::current_path(start_);
        recordStartDirectory();
        std::string text;
        for (uint16_t a = 0; a < kPageSize; ++a) {
            text += plainRecordLine({a, static_cast<uint8_t>(a ^ 0x5A)}) + "\r\n";
        }
        testutil::writeFile(start_ / "V4012-4013.upd", text);
        UpdateByFile view((start_ / "V4012-4013.upd").string());
        uint64_t begin = w.nowNs();
        bool done = runFirmwareUpdate(view);
        uint64_t end = w.nowNs();
        closeSerialPort();
        fs::current_path(home_);
        EXPECT_TRUE(done) << (view.boxes.empty() ? session().link.portReason : view.boxes[0]);
        EXPECT_EQ(w.controller.flash[0x3F], 0x3F ^ 0x5A);
        return secondsOf(end - begin);
    }

    fs::path home_;
    fs::path start_;
};

class EstimateOnStandIn : public AdapterTimesTest, public ::testing::WithParamInterface<StandIn> {};

// What korvald-cli link-test does on a port, set against what the port then really takes.
TEST_P(EstimateOnStandIn, EstimateFromMeasuredCostsIsWithinAFifthOfTheRealRun) {
    const StandIn& s = GetParam();
    sim::ChipModel chip;
    ASSERT_TRUE(sim::chipModelFor(s.chip, s.lineChangeMs, s.pollMs, chip));
    world.chip = chip;
    ASSERT_TRUE(openSerialPort().ok());
    LinkCosts costs = measureLinkCosts();
    ASSERT_TRUE(costs.result.ok()) << costs.result.text;
    closeSerialPort();
    const double perCallUs = static_cast<double>(sim::kAccessNs) / 1000;
    EXPECT_NEAR(costs.lineChangeUs, static_cast<double>(chip.lineChangeNs) / 1000 + perCallUs,
                0.01 * costs.lineChangeUs + 0.01);
    EXPECT_NEAR(costs.statusQueryUs, static_cast<double>(chip.statusQueryNs) / 1000 + perCallUs,
                0.01 * costs.statusQueryUs + 0.01);
    EXPECT_EQ(costs.timing.driver, chip.driver);

    AdapterTimes estimate = estimateAdapterTimes(chipFromCosts(costs), 1);
    ASSERT_EQ(estimate.outcome, AdapterTimes::Outcome::Done) << estimate.reason;
    EXPECT_EQ(estimate.pagesRun, 1);

    double read = realRead(chip);
    EXPECT_NEAR(estimate.readSeconds, read, 0.2 * read) << "real read " << read << " s";
    double update = realOnePageUpdate(chip);
    EXPECT_NEAR(estimate.runSeconds, update, 0.2 * update) << "real update " << update << " s";
}

INSTANTIATE_TEST_SUITE_P(StandIns, EstimateOnStandIn,
                         ::testing::Values(StandIn{"native", 0, 0}, StandIn{"ftdi", 1, 0},
                                           StandIn{"ch341", 0.7, 4}, StandIn{"pl2303", 1, 1},
                                           StandIn{"ch341", 2, 16}),
                         [](const ::testing::TestParamInfo<StandIn>& info) {
                             return nameOf(info.param);
                         });

// link-test runs the estimate on a port it has open: afterwards that port, the session and the
// working directory must be as they were, and the port must still work.
TEST_F(AdapterTimesTest, EstimateLeavesTheCallersPortSessionAndFolderAlone) {
    ASSERT_TRUE(sim::chipModelFor("ftdi", 1, 0, world.chip));
    ASSERT_TRUE(openSerialPort().ok());
    const PortTiming timing = theLink().timing;
    controllerIdentity().versionWord = 0x1234;
    configFile().startDirectory = "/the/callers/start";
    fs::current_path(start_);
    const Platform before = platform();

    AdapterTimes t = estimateAdapterTimes(world.chip, 1);

    ASSERT_EQ(t.outcome, AdapterTimes::Outcome::Done) << t.reason;
    EXPECT_EQ(fs::current_path(), start_);
    EXPECT_EQ(platform().serial, before.serial);
    EXPECT_EQ(platform().ticks, before.ticks);
    EXPECT_EQ(platform().dialogs, before.dialogs);
    EXPECT_EQ(controllerIdentity().versionWord, 0x1234);
    EXPECT_EQ(configFile().startDirectory, "/the/callers/start");
    EXPECT_TRUE(lineDriver().serialOpen);
    EXPECT_EQ(theLink().timing.driver, timing.driver);
    EXPECT_EQ(theLink().timing.settleUs, timing.settleUs);
    EXPECT_EQ(std::distance(fs::directory_iterator(start_), fs::directory_iterator()), 0);
    int opens = world.serial_.opens;
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    EXPECT_TRUE(r.result.ok()) << r.result.text;
    EXPECT_FALSE(r.lines.empty());
    EXPECT_EQ(world.serial_.opens, opens); // the same open port, not one opened anew
}

// Every page is the same work, so a few pages give the whole update.
TEST_F(AdapterTimesTest, UpdateExtrapolatesLinearlyFromThePagesRun) {
    sim::ChipModel chip;
    ASSERT_TRUE(sim::chipModelFor("ch341", 0.7, 4, chip));
    AdapterTimes two = estimateAdapterTimes(chip, 2);
    AdapterTimes six = estimateAdapterTimes(chip, 6);
    ASSERT_EQ(two.outcome, AdapterTimes::Outcome::Done) << two.reason;
    ASSERT_EQ(six.outcome, AdapterTimes::Outcome::Done) << six.reason;
    EXPECT_EQ(two.pagesRun, 2);
    EXPECT_EQ(six.pagesRun, 6);
    EXPECT_NEAR(six.runSeconds - two.runSeconds, 4 * two.pageSeconds, 0.02 * 4 * two.pageSeconds);
    EXPECT_NEAR(two.updateSeconds, six.updateSeconds, 0.01 * six.updateSeconds);
    EXPECT_GT(two.updateSeconds, 250 * two.pageSeconds);
    EXPECT_DOUBLE_EQ(two.readSeconds, six.readSeconds);
}

// The account of the calls leaves nothing out: its lines add up to the run's own time on every
// per-call class, the Read and the pages alike, to within the clock's own reads (a wait of n ms
// ends on a tick, up to 1 ms early).
TEST_F(AdapterTimesTest, CallAccountAddsUpToTheRunsTime) {
    for (const StandIn& s :
         {StandIn{"native", 0, 0}, StandIn{"ftdi", 1, 0}, StandIn{"cp210x", 1.5, 0},
          StandIn{"ch341", 0.7, 4}, StandIn{"pl2303", 1, 1}}) {
        const std::string name = s.chip;
        sim::ChipModel chip;
        ASSERT_TRUE(sim::chipModelFor(name, s.lineChangeMs, s.pollMs, chip));
        AdapterTimes t = estimateAdapterTimes(chip, 1);
        ASSERT_EQ(t.outcome, AdapterTimes::Outcome::Done) << name << ": " << t.reason;
        auto sum = [&](const LinkCalls& c) {
            double ms = 0;
            for (const CallAccountLine& line : callAccount(c, chip)) {
                ms += line.ms;
            }
            return ms;
        };
        auto near = [&](const LinkCalls& c, double seconds) {
            const double ms = seconds * 1e3;
            EXPECT_GE(sum(c), ms * 0.99) << name;
            EXPECT_LE(sum(c), ms * 1.01 + static_cast<double>(c.waits)) << name;
        };
        near(t.readCalls, t.readSeconds);
        near(t.pageCalls, t.pageSeconds);
        EXPECT_EQ(t.pageCalls.bits, 8 * t.pageCalls.bytes) << name;
        // A programmed byte's two echoes are its only replies read; every other is on native.
        const double answered = static_cast<double>(t.pageCalls.samples) / t.pageCalls.bits;
        if (name == "native") {
            EXPECT_EQ(answered, 1.0) << name;
        } else {
            EXPECT_NEAR(answered, 0.5, 0.03) << name;
        }
        // Every bit raises the clock and lowers it; a cached status alone reads cells twice.
        EXPECT_EQ(t.pageCalls.clockChanges, 2 * t.pageCalls.bits) << name;
        EXPECT_EQ(t.readCalls.cellsReadAgain > 0, s.pollMs > 0) << name;
    }
}

// One byte on a port: each bit's calls as the wire needs them, and the no-ops counted apart.
TEST_F(AdapterTimesTest, CallsOfAByteAreTheWiresOwn) {
    ASSERT_TRUE(sim::chipModelFor("ftdi", 1, 0, world.chip));
    ASSERT_TRUE(openSerialPort().ok());
    lineDriver().adapterVerified = true;
    struct Case {
        std::uint8_t out;
        long dataChanges;
    };
    // From the released line: a 0 bit sets the line and releases it for the answer, a 1 needs
    // neither.
    for (const Case c : {Case{0xFF, 0}, Case{0x00, 16}, Case{0x0F, 8}, Case{0xAA, 8}}) {
        serialAdapterLines().setDataOut(true);
        const LinkCalls before = theLink().calls;
        (void)exchangeByte(c.out);
        const LinkCalls d = callsBetween(before, theLink().calls);
        EXPECT_EQ(d.bytes, 1) << int(c.out);
        EXPECT_EQ(d.bits, 8) << int(c.out);
        EXPECT_EQ(d.clockChanges, 16) << int(c.out);
        EXPECT_EQ(d.dataChanges, c.dataChanges) << int(c.out);
        EXPECT_EQ(d.statusReads, 8) << int(c.out);
        EXPECT_EQ(d.samples, 8) << int(c.out);
        EXPECT_EQ(d.unitSamples, 0) << int(c.out);
        // Each 1 bit asks for the line as it stands twice: set to the bit, released.
        EXPECT_EQ(d.linesAlreadySet, 2 * (8 - c.dataChanges / 2)) << int(c.out);
        // Sent without its answer: the same line calls, and no status read at all.
        serialAdapterLines().setDataOut(true);
        const LinkCalls sent = theLink().calls;
        sendByte(c.out);
        const LinkCalls u = callsBetween(sent, theLink().calls);
        EXPECT_EQ(u.clockChanges, 16) << int(c.out);
        EXPECT_EQ(u.dataChanges, c.dataChanges) << int(c.out);
        EXPECT_EQ(u.statusReads, 0) << int(c.out);
        EXPECT_EQ(u.bitsUnanswered, 8) << int(c.out);
        EXPECT_EQ(byteExchange().received, 0u) << int(c.out);
    }
}

TEST_F(AdapterTimesTest, CdcAcmIsRefusedWithItsReason) {
    sim::ChipModel chip;
    ASSERT_TRUE(sim::chipModelFor("cdc_acm", 1, 0, chip));
    AdapterTimes t = estimateAdapterTimes(chip);
    EXPECT_EQ(t.outcome, AdapterTimes::Outcome::Refused);
    EXPECT_NE(t.reason.find("cdc_acm"), std::string::npos) << t.reason;
    EXPECT_NE(t.reason.find("CTS"), std::string::npos) << t.reason;
    EXPECT_EQ(t.readSeconds, 0);
    EXPECT_EQ(t.updateSeconds, 0);
}

TEST_F(AdapterTimesTest, ParallelAdapterRunsTheReadsCommandsWithoutTheRestart) {
    AdapterTimes parallel = estimateParallelTimes(1);
    AdapterTimes native = estimateAdapterTimes(sim::ChipModel{}, 1);
    ASSERT_EQ(parallel.outcome, AdapterTimes::Outcome::Done) << parallel.reason;
    ASSERT_EQ(native.outcome, AdapterTimes::Outcome::Done) << native.reason;
    // Its port costs next to nothing: only the restart (1.2 s) and the adapter test (0.3 s) are
    // missing, and a page is its two waits of 20 and 40 ms.
    EXPECT_NEAR(native.readSeconds - parallel.readSeconds, 1.5, 0.01);
    EXPECT_NEAR(parallel.pageSeconds, 0.060, 0.0005);
}

// In bit-bang the chip is out of its tty driver: measured through the link's own transfers, and
// estimated on a stand-in in bit-bang too.
TEST_F(AdapterTimesTest, FtdiInBitbangIsMeasuredAndEstimatedInBitbang) {
    ASSERT_TRUE(sim::chipModelFor("ftdi-batch", 1, 0, world.chip));
    ASSERT_TRUE(openSerialPort().ok());
    ASSERT_TRUE(theLink().timing.batch);
    LinkCosts costs = measureLinkCosts();
    ASSERT_TRUE(costs.result.ok()) << costs.result.text << " / " << session().link.portReason;
    EXPECT_EQ(portClassName(costs.timing), "ftdi-batch");
    // A transfer of one whole packet: its steps and the bus, no latency timer.
    const double transferUs =
        static_cast<double>(kBatchPacketSamples) * 1e6 / kBatchStepsPerSecond +
        static_cast<double>(sim::SimBitbang::kTransferNs) / 1000;
    EXPECT_NEAR(costs.lineChangeUs, transferUs, 0.05 * transferUs);
    EXPECT_NEAR(costs.statusQueryUs, transferUs, 0.05 * transferUs);
    closeSerialPort();
    sim::ChipModel chip = chipFromCosts(costs);
    EXPECT_TRUE(chip.syncBitbang);
    AdapterTimes estimate = estimateAdapterTimes(chip, 1);
    ASSERT_EQ(estimate.outcome, AdapterTimes::Outcome::Done) << estimate.reason;
    double read = realRead(world.chip);
    EXPECT_NEAR(estimate.readSeconds, read, 0.2 * read);
    // Not the call-by-call path, whose read takes seconds more.
    EXPECT_LT(estimate.readSeconds, 3.0);

    session().link.batchAllowed = false; // the user turned bit-bang off: so does the estimate
    AdapterTimes perCall = estimateAdapterTimes(chip, 1);
    ASSERT_EQ(perCall.outcome, AdapterTimes::Outcome::Done) << perCall.reason;
    EXPECT_GT(perCall.readSeconds, 1.2 * estimate.readSeconds);
}

TEST_F(AdapterTimesTest, FailingPortWhileMeasuredIsReportedAndClosed) {
    ASSERT_TRUE(sim::chipModelFor("ftdi", 1, 0, world.chip));
    ASSERT_TRUE(openSerialPort().ok());
    world.serialCallsBeforeLoss = 50; // pulled out among the line changes
    LinkCosts costs = measureLinkCosts();
    EXPECT_EQ(costs.result.failure, LinkFailure::PortLost);
    EXPECT_FALSE(lineDriver().serialOpen);
    EXPECT_EQ(costs.lineChangeUs, 0);
}

TEST_F(AdapterTimesTest, MeasuringLeavesRtsOffAndKnownToTheLink) {
    ASSERT_TRUE(sim::chipModelFor("ch341", 0.7, 4, world.chip));
    ASSERT_TRUE(openSerialPort().ok());
    ASSERT_TRUE(measureLinkCosts().result.ok());
    EXPECT_EQ(theLink().lines.rts, 0);
    EXPECT_FALSE(world.controller.inSetupMode());
    // The link's own line calls go on from the state measured: a Read still reads.
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    EXPECT_TRUE(r.result.ok()) << r.result.text << " / " << session().link.portReason;
}

TEST(ChipFromCosts, GivesAStandInOfTheMeasuredClassAndCosts) {
    struct Case {
        PortClass portClass;
        const char* driver;
        uint64_t settleUs;
        double changeUs, statusUs;
        const char* chipDriver;
        uint64_t changeNs, statusNs, pollNs;
        bool ctsAlwaysOn;
    };
    const Case cases[] = {
        {PortClass::Native, "serial8250", 0, 2.5, 3.0, "serial8250", 2490, 2990, 0, false},
        {PortClass::Native, "", 0, 0.004, 0.004, "serial8250", 0, 0, 0, false},
        {PortClass::UsbFresh, "cp210x", 101, 1500, 1500, "cp210x", 1499990, 1499990, 0, false},
        {PortClass::UsbCached, "ch341", 6100, 700, 10, "ch341", 699990, 9990, 4000000, false},
        // Known only from its ttyUSB name: it must stay a cached class in the simulation.
        {PortClass::UsbCached, "usb_serial_simple", 1600, 1000, 20, "pl2303", 999990, 19990,
         1000000, false},
        {PortClass::CdcAcm, "cdc_acm", 0, 1000, 1000, "cdc_acm", 999990, 999990, 0, true},
    };
    for (const Case& c : cases) {
        LinkCosts costs;
        costs.timing.portClass = c.portClass;
        costs.timing.driver = c.driver;
        costs.timing.settleUs = c.settleUs;
        costs.lineChangeUs = c.changeUs;
        costs.statusQueryUs = c.statusUs;
        sim::ChipModel chip = chipFromCosts(costs);
        SCOPED_TRACE(c.driver);
        EXPECT_EQ(chip.driver, c.chipDriver);
        EXPECT_EQ(classifyPort(chip.driver, "simulated COM2"), c.portClass);
        EXPECT_EQ(chip.lineChangeNs, c.changeNs);
        EXPECT_EQ(chip.statusQueryNs, c.statusNs);
        EXPECT_EQ(chip.pollIntervalNs, c.pollNs);
        EXPECT_EQ(chip.ctsAlwaysOn, c.ctsAlwaysOn);
    }
}

TEST(ChipFromSpec, TakesAClassWithItsTypicalOrGivenTimes) {
    struct Case {
        const char* choice;
        const char* driver;
        uint64_t changeNs, pollNs;
    };
    const Case good[] = {
        {"native", "serial8250", 0, 0},         {"ftdi", "ftdi_sio", 1000000, 0},
        {"cp210x", "cp210x", 1500000, 0},       {"ch341", "ch341", 700000, 4000000},
        {"ch341:2", "ch341", 2000000, 4000000}, {"ch341:2:16", "ch341", 2000000, 16000000},
        {"pl2303", "pl2303", 1000000, 1000000}, {"ftdi:0.25", "ftdi_sio", 250000, 0},
        {"ftdi-batch", "ftdi_sio", 1000000, 0},
    };
    for (const Case& c : good) {
        sim::ChipModel chip;
        ASSERT_TRUE(chipFromChoice(c.choice, chip)) << c.choice;
        EXPECT_EQ(chip.driver, c.driver) << c.choice;
        EXPECT_EQ(chip.lineChangeNs, c.changeNs) << c.choice;
        EXPECT_EQ(chip.pollIntervalNs, c.pollNs) << c.choice;
    }
    sim::ChipModel cdc;
    ASSERT_TRUE(chipFromChoice("cdc_acm", cdc));
    EXPECT_TRUE(cdc.ctsAlwaysOn);
    for (const char* bad : {"", "usb", "FTDI", "ftdi:", "ftdi:x", "ftdi:1ms", "ch341:1:2:3",
                            "ch341:-1", "ch341:1:nan", "ftdi:1e9", ":1", "ftdi::1"}) {
        sim::ChipModel chip;
        chip.driver = "untouched";
        EXPECT_FALSE(chipFromChoice(bad, chip)) << bad;
        EXPECT_EQ(chip.driver, "untouched") << bad;
    }
}

} // namespace
} // namespace korvald
