// Ports reached through the browser: the system's driver stands between us and the chip, so the
// class comes from measuring the port at open, never from the chip's name. Stand-ins of the
// chips as a browser may see them: fresh, answering from a polled packet, CTS stuck on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "link/line_driver.h"
#include "link/link.h"
#include "protocol/setup_protocol.h"
#include "settings/settings_reader.h"
#include "sim_fixture.h"

namespace korvald {
namespace {

enum class Outcome { Fresh, Cached, RefusedCts, NoAdapter };

struct WebChip {
    const char* name;
    const char* driver;
    double lineChangeMs;
    double statusMs;
    double pollMs; // 0: fresh
    bool ctsStuck;
    sim::AdapterState adapter;
    Outcome outcome;
};

sim::ChipModel chipOf(const WebChip& c) {
    auto ns = [](double ms) { return static_cast<uint64_t>(ms * 1e6 + 0.5); };
    sim::ChipModel m;
    m.driver = c.driver;
    m.lineChangeNs = ns(c.lineChangeMs);
    m.statusQueryNs = ns(c.statusMs);
    m.pollIntervalNs = ns(c.pollMs);
    m.ctsAlwaysOn = c.ctsStuck;
    return m;
}

const WebChip kChips[] = {
    {"ftdi_fresh", "web:ftdi", 1.0, 1.0, 0, false, sim::AdapterState::Present, Outcome::Fresh},
    {"cp210x_fresh", "web:cp210x", 2.0, 2.0, 0, false, sim::AdapterState::Present, Outcome::Fresh},
    {"builtin_fresh", "web:native", 0.05, 0.05, 0, false, sim::AdapterState::Present,
     Outcome::Fresh},
    // A vendor driver answering from the chip's last packet (16 ms latency timer).
    {"ftdi_last_packet", "web:ftdi", 1.0, 0.01, 16, false, sim::AdapterState::Present,
     Outcome::Cached},
    {"ch34x_cache4", "web:ch34x", 0.7, 0.01, 4, false, sim::AdapterState::Present, Outcome::Cached},
    {"pl2303_cache8", "web:pl2303", 1.0, 0.01, 8, false, sim::AdapterState::Present,
     Outcome::Cached},
    // A fast poll behind a slow query (the browser's round trip): the first query after a
    // change often finds the poll done, but not on every phase.
    {"pl2303_poll1_query03", "web:pl2303", 1.0, 0.3, 1, false, sim::AdapterState::Present,
     Outcome::Cached},
    {"pl2303_poll1_query06", "web:pl2303", 1.0, 0.6, 1, false, sim::AdapterState::Present,
     Outcome::Cached},
    {"ch34x_poll2_query05", "web:ch34x", 0.7, 0.5, 2, false, sim::AdapterState::Present,
     Outcome::Cached},
    {"acm_cts_stuck", "web:usb", 1.0, 1.0, 0, true, sim::AdapterState::Present,
     Outcome::RefusedCts},
    {"ch34x_cts_stuck", "web:ch34x", 0.7, 0.01, 4, true, sim::AdapterState::Present,
     Outcome::RefusedCts},
    {"ftdi_no_adapter", "web:ftdi", 1.0, 1.0, 0, false, sim::AdapterState::Absent,
     Outcome::NoAdapter},
};

class WebPortClassTest : public SimFixture, public ::testing::WithParamInterface<WebChip> {
  protected:
    void SetUp() override {
        SimFixture::SetUp();
        SettingsReading native = readSettingsLines(SettingsBlock::Active);
        ASSERT_TRUE(native.result.ok()) << native.result.text;
        reference_ = native.lines;
        closeSerialPort();
        restartsBefore_ = world.controller.restarts();
        resetSession();
        selectSerial("COM2");
        world.chip = chipOf(GetParam());
        world.adapter = GetParam().adapter;
    }
    std::vector<SettingLine> reference_;
    int restartsBefore_ = 0;
};

TEST_P(WebPortClassTest, ClassComesFromTheMeasurementAndTheReadHoldsToIt) {
    const WebChip& c = GetParam();
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    switch (c.outcome) {
    case Outcome::Fresh:
    case Outcome::Cached: {
        ASSERT_TRUE(r.result.ok()) << r.result.text << " / " << session().link.portReason;
        const PortTiming& t = theLink().timing;
        EXPECT_EQ(t.portClass,
                  c.outcome == Outcome::Fresh ? PortClass::UsbFresh : PortClass::UsbCached);
        EXPECT_EQ(readsTwice(t), c.outcome == Outcome::Cached);
        EXPECT_EQ(portClassName(t),
                  std::string(c.driver) + (c.outcome == Outcome::Cached ? "-cached" : ""));
        if (c.pollMs > 0) {
            // A sample shows the cache as the query reaches it: the settle time and the query's
            // own way there together cover a poll.
            EXPECT_GE(t.settleUs + static_cast<uint64_t>(c.statusMs * 1000),
                      static_cast<uint64_t>(c.pollMs * 1000));
        }
        ASSERT_EQ(r.lines.size(), reference_.size());
        for (std::size_t i = 0; i < r.lines.size(); ++i) {
            EXPECT_EQ(r.lines[i].value, reference_[i].value) << r.lines[i].label;
        }
        break;
    }
    case Outcome::RefusedCts: {
        EXPECT_EQ(r.result.failure, LinkFailure::PortRefused) << r.result.text;
        EXPECT_EQ(r.result.text, "COM-Init-Error!");
        const std::string& why = session().link.portReason;
        EXPECT_NE(why.find("CTS, the adapter's data line"), std::string::npos) << why;
        EXPECT_NE(why.find(c.driver), std::string::npos) << why;
        EXPECT_TRUE(r.lines.empty());
        EXPECT_FALSE(world.serial_.isOpen());
        // The controller was never let out of reset.
        EXPECT_EQ(world.controller.restarts(), restartsBefore_);
        break;
    }
    case Outcome::NoAdapter:
        EXPECT_EQ(r.result.failure, LinkFailure::NoAdapter) << r.result.text;
        EXPECT_EQ(r.result.text, "No Adaptor found at COM2\n");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, WebPortClassTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<WebChip>& info) {
                             return std::string(info.param.name);
                         });

// The port and clock as the link sees them, every call passed on to the simulation and logged
// in one timeline: which ports are let send ahead, and where the waits for the lines fall.
enum class Call { Open, Close, Line, Status, Ahead, Drain, SleepMs };

struct RecordingLines : SerialLines {
    explicit RecordingLines(SerialLines& inner, std::vector<Call>& log) : in(inner), log(log) {}
    bool open(const std::string& name) override {
        log.push_back(Call::Open);
        return in.open(name);
    }
    bool readSettings(SerialLineSettings& s) override { return in.readSettings(s); }
    bool writeSettings(const SerialLineSettings& s) override { return in.writeSettings(s); }
    bool setReadTimeouts(uint32_t a, uint32_t b, uint32_t c) override {
        return in.setReadTimeouts(a, b, c);
    }
    void close() override {
        log.push_back(Call::Close);
        in.close();
    }
    bool setRts(bool on) override { return line(&SerialLines::setRts, on); }
    bool setDtr(bool on) override { return line(&SerialLines::setDtr, on); }
    bool setBreak(bool on) override { return line(&SerialLines::setBreak, on); }
    bool modemStatus(uint32_t& status) override {
        log.push_back(Call::Status);
        return in.modemStatus(status);
    }
    void sendLinesAhead(bool on) override {
        if (on) {
            log.push_back(Call::Ahead);
        }
    }
    bool drain() override {
        log.push_back(Call::Drain);
        return drains++ != failDrain;
    }
    std::string deviceFor(const std::string& name) override { return in.deviceFor(name); }
    std::string describePort(const std::string& name) override { return in.describePort(name); }
    std::string callFailure() override { return drains > failDrain ? "the changes failed" : ""; }
    std::string driverOf(const std::string& name) override { return in.driverOf(name); }

    bool line(bool (SerialLines::*call)(bool), bool on) {
        log.push_back(Call::Line);
        return (in.*call)(on);
    }
    SerialLines& in;
    std::vector<Call>& log;
    int drains = 0;
    int failDrain = -1; // the drain (from 0) that reports a failed change
};

struct RecordingTicks : TickCounter {
    RecordingTicks(TickCounter& inner, std::vector<Call>& log) : in(inner), log(log) {}
    uint32_t now() override { return in.now(); }
    void sleepUntil(uint32_t deadlineMs) override {
        log.push_back(Call::SleepMs);
        in.sleepUntil(deadlineMs);
    }
    uint64_t nowUs() override { return in.nowUs(); }
    void sleepUntilUs(uint64_t deadlineUs) override { in.sleepUntilUs(deadlineUs); }
    TickCounter& in;
    std::vector<Call>& log;
};

class SendAheadTest : public WebPortClassTest {
  protected:
    void SetUp() override {
        WebPortClassTest::SetUp();
        platform().serial = &lines_;
        platform().ticks = &ticks_;
    }
    long count(Call c) const { return std::count(log_.begin(), log_.end(), c); }
    std::vector<Call> log_;
    RecordingLines lines_{world.serial_, log_};
    RecordingTicks ticks_{world.ticks_, log_};
};

// Only a port whose status was seen fresh, behind a USB chip the browser reaches, may send its
// changes ahead: a cached status needs its settle wait after each change's end, and the
// built-in port's calls are too quick for the controller's delay unit to be kept by the calls.
TEST_P(SendAheadTest, OnlyAFreshWebUsbPortSendsAheadAndEveryWaitFollowsTheLines) {
    const WebChip& c = GetParam();
    SettingsReading r = readSettingsLines(SettingsBlock::Active);
    const bool ahead = c.outcome == Outcome::Fresh && std::string(c.driver) != "web:native";
    EXPECT_EQ(count(Call::Ahead), ahead ? count(Call::Open) : 0);
    // Told after the lines were measured, before the controller is let out of reset.
    auto told = std::find(log_.begin(), log_.end(), Call::Ahead);
    if (ahead) {
        ASSERT_TRUE(r.result.ok()) << r.result.text;
        EXPECT_GT(std::count(log_.begin(), told, Call::Status), 4);
        EXPECT_EQ(world.controller.restarts(), restartsBefore_ + 1);
    }
    // Every millisecond wait starts only once the changes before it have reached the port.
    bool changed = false;
    long sleeps = 0;
    for (Call call : log_) {
        if (call == Call::Line) {
            changed = true;
        } else if (call == Call::Drain) {
            changed = false;
        } else if (call == Call::SleepMs) {
            EXPECT_FALSE(changed) << "a wait right after a change, without a drain";
            ++sleeps;
        }
    }
    if (c.outcome != Outcome::RefusedCts) {
        EXPECT_GT(sleeps, 0); // the adapter test's waits at least
    }
    // Each transaction ends once its changes stand, so none fails unseen after the last one.
    changed = false;
    for (Call call : log_) {
        if (call == Call::Line) {
            changed = true;
        } else if (call == Call::Drain || call == Call::Status) {
            changed = false;
        } else if (call == Call::Close && ahead) {
            EXPECT_FALSE(changed) << "closed with changes not drained";
        }
    }
    if (ahead) {
        EXPECT_GT(count(Call::Drain), count(Call::SleepMs)) << "no drain beside the waits'";
    }
}

// A drain that reports a change failed is the port lost: the action ends in the port failure,
// with what the port said, and no line is touched again.
using FailedDrainTest = SendAheadTest;

TEST_P(FailedDrainTest, IsThePortLost) {
    for (int at : {0, 1, 2, 5}) {
        SCOPED_TRACE(at);
        closeSerialPort();
        resetSession();
        selectSerial("COM2");
        log_.clear();
        lines_.drains = 0;
        lines_.failDrain = at;
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        ASSERT_GT(lines_.drains, at) << "the failing drain was never reached";
        EXPECT_FALSE(r.result.ok());
        EXPECT_EQ(r.result.text, "COM-Init-Error!");
        EXPECT_TRUE(r.lines.empty());
        EXPECT_TRUE(portLost());
        EXPECT_NE(session().link.portReason.find("port lost (the changes failed)"),
                  std::string::npos)
            << session().link.portReason;
        // After the failed drain: the port closed, and nothing else (the wait goes on).
        long drainsSeen = 0;
        auto failed = std::find_if(log_.begin(), log_.end(), [&](Call call) {
            return call == Call::Drain && drainsSeen++ == at;
        });
        ASSERT_NE(failed, log_.end());
        std::vector<Call> after;
        std::copy_if(failed + 1, log_.end(), std::back_inserter(after),
                     [](Call call) { return call != Call::SleepMs; });
        EXPECT_EQ(after, std::vector<Call>{Call::Close});
    }
    lines_.failDrain = -1;
}

INSTANTIATE_TEST_SUITE_P(Chips, SendAheadTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<WebChip>& info) {
                             return std::string(info.param.name);
                         });

std::vector<WebChip> freshChips() {
    std::vector<WebChip> out;
    std::copy_if(std::begin(kChips), std::end(kChips), std::back_inserter(out),
                 [](const WebChip& c) { return c.outcome == Outcome::Fresh; });
    return out;
}

INSTANTIATE_TEST_SUITE_P(FreshChips, FailedDrainTest, ::testing::ValuesIn(freshChips()),
                         [](const ::testing::TestParamInfo<WebChip>& info) {
                             return std::string(info.param.name);
                         });

// The desktop's own USB drivers wait for each change in the system call: never told.
// The simulation's clock with the browser's round trip in it: each reading comes a little late,
// by a different amount each time (a fixed sequence, so that a failure can be run again).
struct JitteredTicks : TickCounter {
    JitteredTicks(TickCounter& inner, uint32_t seed)
        : inner(inner), state(seed * 2654435761u + 1) {}
    uint32_t now() override { return inner.now(); }
    void sleepUntil(uint32_t deadlineMs) override { inner.sleepUntil(deadlineMs); }
    uint64_t nowUs() override {
        state = state * 1664525u + 1013904223u;
        inner.sleepUntilUs(inner.nowUs() + (state >> 16) % 350);
        return inner.nowUs();
    }
    void sleepUntilUs(uint64_t deadlineUs) override { inner.sleepUntilUs(deadlineUs); }
    TickCounter& inner;
    uint32_t state;
};

// With the round trip's jitter a fast poll is found done at the first query now and then; the
// measurement still finds it polled every time.
TEST_F(SimFixture, PolledStatusIsFoundPolledThroughAJitteredRoundTrip) {
    int fresh = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        resetSession();
        selectSerial("COM2");
        world.chip = chipOf({"pl2303", "web:pl2303", 1.0, 0.01, 1, false,
                             sim::AdapterState::Present, Outcome::Cached});
        JitteredTicks jittered(world.ticks(), seed);
        platform().ticks = &jittered;
        ASSERT_TRUE(openSerialPort().ok()) << seed;
        fresh += theLink().timing.portClass == PortClass::UsbFresh ? 1 : 0;
        closeSerialPort();
        platform().ticks = &world.ticks();
    }
    EXPECT_EQ(fresh, 0) << "of 150 opens";
}

TEST_F(SimFixture, DesktopPortsNeverSendAhead) {
    std::vector<Call> log;
    RecordingLines lines{world.serial_, log};
    platform().serial = &lines;
    for (const char* chip : {"ftdi", "cp210x", "native"}) {
        SCOPED_TRACE(chip);
        ASSERT_TRUE(sim::chipModelFor(chip, 1, 0, world.chip));
        closeSerialPort();
        resetSession();
        selectSerial("COM2");
        SettingsReading r = readSettingsLines(SettingsBlock::Active);
        ASSERT_TRUE(r.result.ok()) << r.result.text;
        EXPECT_EQ(std::count(log.begin(), log.end(), Call::Ahead), 0);
        EXPECT_GT(std::count(log.begin(), log.end(), Call::Drain), 0);
    }
}

// The desktop's drivers keep their named classes; only "web:" ports are measured.
TEST(PortClassNames, DesktopDriversKeepTheirClasses) {
    const struct {
        const char* driver;
        const char* device;
        PortClass want;
    } cases[] = {
        {"ftdi_sio", "/dev/ttyUSB0", PortClass::UsbFresh},
        {"cp210x", "/dev/ttyUSB0", PortClass::UsbFresh},
        {"ch341", "/dev/ttyUSB0", PortClass::UsbCached},
        {"pl2303", "/dev/ttyUSB0", PortClass::UsbCached},
        {"cdc_acm", "/dev/ttyACM0", PortClass::CdcAcm},
        {"serial8250", "/dev/ttyS0", PortClass::Native},
        {"", "/dev/ttyUSB3", PortClass::UsbCached},
        {"", "/dev/ttyS1", PortClass::Native},
        {"web:ftdi", "FTDI USB-serial", PortClass::UsbCached},
        {"web:native", "built-in serial port", PortClass::UsbCached},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyPort(c.driver, c.device), c.want) << c.driver << " " << c.device;
    }
}

} // namespace
} // namespace korvald
