// Ports reached through the browser: the system's driver stands between us and the chip, so the
// class comes from measuring the port at open, never from the chip's name. Stand-ins of the
// chips as a browser may see them: fresh, answering from a polled packet, CTS stuck on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
            EXPECT_GE(t.settleUs, static_cast<uint64_t>(c.pollMs * 1000));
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
