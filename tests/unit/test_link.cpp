/*
 * Checks how a byte is clocked out and read back over serial control lines or a parallel port, how
 * waits are measured, and how failures to open a port, find the adapter or reach the driver are
 * reported. Tests either use the simulated world of the fixture and its counters or put a local
 * stub into platform() before the call. The port choice, the adapter flag and the last error are
 * shared state behind lineDriver() and errorText(), so a test sets them first, runs the exchange
 * or open, and then inspects the recorded edges, counts or texts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim_fixture.h"
#include "ui/link_report.h"

namespace korvald {
namespace {

// A serial port whose CTS is fixed, recording the data bit at each rising clock edge.
struct RecordingSerial : SerialLines {
    bool cts = false;
    // While set, DSR reports the level of DTR, as modemStatus() works out. When clear, DSR stays
    // off.
    bool dsrFollows = true;
    // The last levels set. RTS acts as the clock and DTR as the data line.
    bool rts = false, dtr = false;
    std::vector<int> bitsAtRisingEdge;
    long samples = 0;
    // Counts calls that set a line, including those that leave its level as it was.
    long lineChanges = 0;
    bool open(const std::string&) override { return true; }
    bool readSettings(SerialLineSettings&) override { return true; }
    bool writeSettings(const SerialLineSettings&) override { return true; }
    bool setReadTimeouts(uint32_t, uint32_t, uint32_t) override { return true; }
    void close() override {}
    // Records DTR only when RTS goes from low to high, so setting a high clock high again adds no
    // bit. The data line must already hold its value at that moment.
    bool setRts(bool on) override {
        ++lineChanges;
        if (on && !rts) {
            bitsAtRisingEdge.push_back(dtr ? 1 : 0);
        }
        rts = on;
        return true;
    }
    bool setDtr(bool on) override {
        ++lineChanges;
        dtr = on;
        return true;
    }
    bool setBreak(bool) override {
        ++lineChanges;
        return true;
    }
    // Each call counts as one input sample, and CTS keeps the level the test chose whatever is
    // sent.
    bool modemStatus(uint32_t& s) override {
        ++samples;
        s = (cts ? kModemCtsOn : 0u) | (dsrFollows && dtr ? kModemDsrOn : 0u);
        return true;
    }
    std::string deviceFor(const std::string&) override { return ""; }
};

class LinkTest : public SimFixture {};

// 0xA5 is 1010 0101 in binary, which is the expected list read from left to right. The value sent
// must also still be in sendValue after the exchange.
TEST_F(LinkTest, SendsMostSignificantBitFirstAndLeavesClockLow) {
    RecordingSerial rec;
    platform().serial = &rec;
    exchangeByte(0xA5);
    EXPECT_EQ(rec.bitsAtRisingEdge, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_FALSE(rec.rts);
    EXPECT_EQ(byteExchange().sendValue, 0xA5u);
}

// The received bits come from CTS, so a fixed level gives eight equal bits whatever the sent byte,
// here 0x12.
TEST_F(LinkTest, ConstantDataInGivesAllOnesOrAllZeros) {
    RecordingSerial rec;
    platform().serial = &rec;
    rec.cts = true;
    EXPECT_EQ(exchangeByte(0x12), 0xFF);
    rec.cts = false;
    EXPECT_EQ(exchangeByte(0x12), 0x00);
}

// Input samples per byte: five per delay unit plus the eight bit samples.
TEST_F(LinkTest, ByteCostsItsDelayUnitsInInputSamples) {
    // With no controller, just the samples made by the exchange and its delays are counted. The
    // three totals are 173, 213 and 133. A verified adapter costs eight more delay units than the
    // plain serial line, one for each bit.
    world.controller.mode = sim::ControllerMode::Absent;
    ASSERT_TRUE(openSerialPort().ok());
    long before = world.counters.inputSamples;
    exchangeByte(0x00);
    EXPECT_EQ(world.counters.inputSamples - before, 33 * 5 + 8);

    lineDriver().adapterVerified = true;
    before = world.counters.inputSamples;
    exchangeByte(0x00);
    EXPECT_EQ(world.counters.inputSamples - before, 41 * 5 + 8);

    world.parallelDriver = true;
    selectParallel("0378", 0x378);
    before = world.counters.inputSamples;
    exchangeByte(0x00);
    EXPECT_EQ(world.counters.inputSamples - before, 25 * 5 + 8);
}

// A parallel port whose status register is fixed, recording every data-register write.
struct RecordingParallel : ParallelRegisters {
    uint8_t status = 0;
    std::vector<uint16_t> writes;
    bool driverPresent() override { return true; }
    bool write16(uint16_t, uint16_t value) override {
        writes.push_back(value);
        return true;
    }
    // Puts the status byte above the last data byte written, or above 0 before any write. A last
    // write of 0x03 with status 0x40 reads as 0x4003.
    bool read16(uint16_t, uint16_t& value) override {
        value = static_cast<uint16_t>((writes.empty() ? 0 : writes.back() & 0xFF) | status << 8);
        return true;
    }
};

TEST_F(LinkTest, ParallelBitsGoOutOnD0ClockedByD1WithResetHeld) {
    RecordingParallel rec;
    platform().parallel = &rec;
    selectParallel("0378", 0x378);
    rec.status = 0x40; // ACK, bit 14 of the 16-bit read
    EXPECT_EQ(exchangeByte(0xA5), 0xFF);
    std::vector<int> bitsAtRisingEdge;
    uint16_t previous = 0;
    // Finds rising edges by comparing bit 1 of each write with the write before, starting from a
    // low clock, and takes the data from bit 0.
    for (uint16_t v : rec.writes) {
        if ((v & 0x02) != 0 && (previous & 0x02) == 0) {
            bitsAtRisingEdge.push_back(v & 0x01);
        }
        EXPECT_EQ(v & ~0x03, 0) << "reset released or an unused bit set";
        previous = v;
    }
    EXPECT_EQ(bitsAtRisingEdge, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
    // Three register writes for each of the eight bits.
    EXPECT_EQ(rec.writes.size(), 24u);
    EXPECT_EQ(rec.writes.back() & 0x02, 0); // clock low at the end
    // 0xBF is the complement of 0x40, so this shows that no other status bit is taken for data.
    rec.status = 0xBF;                      // every status bit but ACK
    EXPECT_EQ(exchangeByte(0xFF), 0x00);
}

// All bits sent are 0, so a high data line at the end can come only from the extra step made for a
// verified adapter. The second exchange shows that the line stays low without it.
TEST_F(LinkTest, VerifiedAdapterRaisesDataAfterEachRisingEdge) {
    RecordingSerial rec;
    platform().serial = &rec;
    lineDriver().adapterVerified = true;
    exchangeByte(0x00);
    EXPECT_TRUE(rec.dtr); // step 5 leaves data out high
    lineDriver().adapterVerified = false;
    exchangeByte(0x00);
    EXPECT_FALSE(rec.dtr);
}

TEST_F(LinkTest, WaitsCountTicksAndSamples) {
    ASSERT_TRUE(openSerialPort().ok());
    long reads = world.counters.tickReads;
    // Even a wait of zero reads the counter twice, once for the start and once to compare.
    waitMs(0);
    EXPECT_EQ(world.counters.tickReads - reads, 2);

    uint32_t start = world.ticks().now();
    waitMs(150);
    EXPECT_GE(world.ticks().now() - start, 150u);

    // Counts of 0 and 1 both cost one unit of five samples, while the negative count further down
    // costs none.
    for (int32_t n : {0, 1}) {
        long before = world.counters.inputSamples;
        shortDelay(n);
        EXPECT_EQ(world.counters.inputSamples - before, 5) << n;
    }
    long before = world.counters.inputSamples;
    shortDelay(-3);
    EXPECT_EQ(world.counters.inputSamples, before);
}

TEST_F(LinkTest, WaitSurvivesTickCounterWrap) {
    struct WrappingTicks : TickCounter {
        // Starts 16 ticks before the counter returns to 0 and advances by one at each reading. A
        // wait of 40 would end at tick 0x18, which is smaller than the start, so comparing against
        // an end tick would stop at once. Unsigned subtraction gives the true distance across the
        // wrap.
        uint32_t t = 0xFFFFFFF0u;
        uint32_t now() override { return t++; }
    } ticks;
    platform().ticks = &ticks;
    waitMs(40);
    EXPECT_GE(static_cast<uint32_t>(ticks.t - 0xFFFFFFF0u), 40u);
    EXPECT_LT(static_cast<uint32_t>(ticks.t - 0xFFFFFFF0u), 50u);
}

struct AdapterCase {
    sim::AdapterState adapter;
    LinkFailure expected;
};

TEST_F(LinkTest, AdapterTestFollowsDsrBothWays) {
    const AdapterCase cases[] = {
        {sim::AdapterState::Present, LinkFailure::None},
        {sim::AdapterState::Absent, LinkFailure::NoAdapter},   // fails at the first check
        {sim::AdapterState::DsrStuck, LinkFailure::NoAdapter}, // fails at the second check
    };
    for (const auto& c : cases) {
        // Closes the port left by the row before, so that the adapter test opens it again with
        // this row's adapter.
        closeSerialPort();
        world.adapter = c.adapter;
        selectSerial("COM3");
        world.plugInto("COM3");
        LinkResult result = testAdapter();
        EXPECT_EQ(result.failure, c.expected);
        // The flag must be cleared by a failure as well, since the first row leaves it set.
        EXPECT_EQ(lineDriver().adapterVerified, c.expected == LinkFailure::None);
        if (c.expected != LinkFailure::None) {
            EXPECT_EQ(result.text, "No Adaptor found at COM3\n");
            EXPECT_EQ(errorText(), "No Adaptor found at COM3\n");
        }
    }
}

TEST_F(LinkTest, SecondOpenKeepsThePortAndItsSettings) {
    ASSERT_TRUE(openSerialPort().ok());
    EXPECT_EQ(world.serial_.settings.baud, 9600u);
    EXPECT_EQ(world.serial_.settings.dataBits, 8);
    // Changed by hand so that a second open that wrote the settings again would show as 9600.
    world.serial_.settings.baud = 1200;
    EXPECT_TRUE(openSerialPort().ok());
    EXPECT_EQ(world.serial_.opens, 1);
    EXPECT_EQ(world.serial_.settings.baud, 1200u);
}

// A serial port whose open fails at a chosen step: 1 open, 2 read, 3 write, 4 time-outs.
struct FailingSerial : RecordingSerial {
    // 0 lets all steps succeed.
    int failAt = 0;
    int opens = 0;
    // Counts attempts, including those that fail.
    bool open(const std::string&) override {
        ++opens;
        return failAt != 1;
    }
    bool readSettings(SerialLineSettings&) override { return failAt != 2; }
    bool writeSettings(const SerialLineSettings&) override { return failAt != 3; }
    bool setReadTimeouts(uint32_t, uint32_t, uint32_t) override { return failAt != 4; }
};

TEST_F(LinkTest, EachFailedOpenStepHasItsTextAndTheNextCallStartsAgain) {
    struct OpenCase {
        int step;
        LinkFailure failure;
        const char* text;
    };
    const OpenCase cases[] = {
        {1, LinkFailure::PortInit, "COM-Init-Error!"},
        {2, LinkFailure::PortSettingsRead, "Kann COM-Port Einstellung nicht lesen."},
        {3, LinkFailure::PortSettingsWrite, "Kann COM-Port Einstellung nicht schreiben."},
        {4, LinkFailure::PortTimeouts, "Kann TIMEOUTS nicht schreiben."},
    };
    // The stub is new for each step, so its count of opens starts at 0. It reaches 3 through the
    // failed open, the adapter test that tries again, and the final open that succeeds.
    for (const auto& [step, failure, text] : cases) {
        FailingSerial serial;
        platform().serial = &serial;
        serial.failAt = step;
        errorText() = "";
        LinkResult result = openSerialPort();
        EXPECT_EQ(result.failure, failure) << step;
        EXPECT_EQ(result.text, text) << step;
        EXPECT_TRUE(result.portOrAdapter()) << step;
        EXPECT_EQ(errorText(), text) << step;
        EXPECT_FALSE(lineDriver().serialOpen) << step;
        EXPECT_FALSE(testAdapter().ok()) << step; // the adapter test stops at the failed open
        EXPECT_EQ(errorText(), text) << step;
        serial.failAt = 0;
        EXPECT_TRUE(openSerialPort().ok()) << step;
        EXPECT_EQ(serial.opens, 3) << step;
        // Closed before the stub goes out of scope, so the next row does not find the port marked
        // as open.
        closeSerialPort();
    }
}

TEST_F(LinkTest, ParallelAdapterTestPassesWithoutTouchingThePort) {
    world.parallelDriver = true;
    selectParallel("0378", 0x378);
    EXPECT_TRUE(testAdapter().ok());
    // Neither the serial lines nor the inputs are used, so the test passes without any exchange.
    EXPECT_EQ(world.counters.lineChanges + world.counters.inputSamples, 0);
    EXPECT_FALSE(world.serial_.isOpen());
}

struct RecordingLogic : WindowLogic {
    void onCommand(Win, int) override {}
};

TEST_F(LinkTest, MissingDriverReportsEveryAccessAndClosesTheWindow) {
    world.parallelDriver = false;
    selectParallel("0378", 0x378);
    RecordingLogic logic;
    WindowTemplate t;
    t.title = "Main";
    int result = -1;
    showLinkNotices();
    // Runs in place of the window's message loop. Two writes and one read fail, which accounts for
    // the three boxes expected below.
    dialogs.modalLoop = [&](Win w) {
        statusLine().currentWindow = w;
        lineDriver().dataLatch = 1;
        writeDataRegister();
        writeDataRegister();
        readParallel();
    };
    // A known value, to show that a failed read leaves the last good one in place.
    lineDriver().lastRead = 0x1234;
    result = dialogs.runModal(t, kNoWindow, logic);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    for (const auto& box : dialogs.boxes) {
        EXPECT_EQ(box.text, "Error during driver access!");
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.owner, kNoWindow);
    }
    EXPECT_EQ(lineDriver().lastRead, 0x1234);
}

// Detection is repeated after the driver goes away, and the new answer must replace the earlier
// one.
TEST_F(LinkTest, PortAccessFollowsTheDriver) {
    world.parallelDriver = true;
    detectPortAccess();
    EXPECT_EQ(portAccess(), PortAccess::Driver);
    world.parallelDriver = false;
    detectPortAccess();
    EXPECT_EQ(portAccess(), PortAccess::None);
}

TEST_F(LinkTest, OpenFailureIsReportedAndRetried) {
    selectSerial("COM9");
    EXPECT_FALSE(openSerialPort().ok());
    EXPECT_EQ(errorText(), "COM-Init-Error!");
    EXPECT_FALSE(lineDriver().serialOpen);
    // The failed open left the port marked as closed, so choosing another port and calling again
    // is enough to recover.
    selectSerial("COM2");
    EXPECT_TRUE(openSerialPort().ok());
}

} // namespace
} // namespace korvald
